// Buffer archives: a recording DoWork over a table of buffer and block
// sizes, failing DoWork, numbers against coreutils printf, and the file
// archive on real files and on a stream double that counts its releases.
#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "kv_bufferarchive.h"
#include "stream_tools.h"

using kvtest::FailNthAllocator;
using kvtest::RunCapture;

namespace {

struct Recording : IKV_BufferArchive {
    std::vector<std::string> runs;
    int failOn = -1;  // the run with this index fails
    Recording(int size, _IKV_Allocator* a = nullptr) : IKV_BufferArchive(size, a) {}
    bool DoWork(const void* data, size_t size) override {
        runs.push_back(data ? std::string((const char*)data, size) : std::string());
        // The chunk is stored before the verdict, so a failed run is in the list too. With failOn
        // = 1 the second call fails; -1 matches no index.
        return (int)runs.size() - 1 != failOn;
    }
    std::string Joined() const {
        std::string s;
        for (const auto& r : runs)
            s += r;
        return s;
    }
};

// Release only counts, so a test can keep reading the stream after the archive has let it go.
struct CountingStream : IKV_StreamWrite {
    std::string bytes;
    int releases = 0, flushes = 0;
    bool fail = false;
    void Release() override { releases++; }
    bool WriteBlock(const void* data, size_t size) override {
        if (fail)
            return false;
        bytes.append((const char*)data, size);
        return true;
    }
    bool Flush() override {
        flushes++;
        return !fail;
    }
};

TEST(BufferArchive, DocumentedSplit) {
    Recording a(4);
    // Ten bytes through a buffer of four make two full runs and leave 10 - 8 = 2 waiting.
    EXPECT_EQ(a.AppendBlock("abcdefghij", 10), 10);
    EXPECT_EQ(a.runs, (std::vector<std::string>{"abcd", "efgh"}));
    EXPECT_EQ(a.m_Length, 2);
    EXPECT_TRUE(a.Flush());
    EXPECT_EQ(a.runs.back(), "ij");
    EXPECT_EQ(a.m_Length, 0);

    Recording b(8);
    // Nothing to append returns 0 and does not even allocate the buffer; a size past int32 or a
    // buffer of size 0 returns -1.
    EXPECT_EQ(b.AppendBlock("x", 0), 0);
    EXPECT_EQ(b.AppendBlock(nullptr, 5), 0);
    EXPECT_EQ(b.m_pBuffer, nullptr);
    EXPECT_EQ(b.AppendBlock("x", (size_t)1 << 31), -1);
    Recording none(0);
    EXPECT_EQ(none.AppendBlock("x", 1), -1);
}

TEST(BufferArchive, BufferAndBlockSizes) {
    std::mt19937 rng(3);
    for (int bufSize : {1, 4, 4096}) {
        for (int m : {1, 2, 3}) {
            for (int delta : {-1, 0, 1}) {
                // Blocks lie one below, at and one above a multiple of the buffer: 3, 4, 5, 7, 8,
                // 9 and so on for a buffer of 4. Only buffer 1 with m = 1 and delta = -1 gives 0.
                size_t block = (size_t)(bufSize * m + delta);
                if (block == 0)
                    continue;
                SCOPED_TRACE(std::to_string(bufSize) + " " + std::to_string(block));
                Recording a(bufSize);
                std::string all;
                for (int k = 0; k < 3; k++) {
                    std::string data(block, '\0');
                    for (char& c : data)
                        c = (char)('a' + rng() % 26);
                    ASSERT_EQ(a.AppendBlock(data.data(), data.size()), (int32)block);
                    all += data;
                    // Every run is a full buffer; what is left waits.
                    for (const auto& r : a.runs)
                        ASSERT_EQ(r.size(), (size_t)bufSize);
                    // With a buffer of 4 and blocks of 5, the three rounds leave 1, 2 and 3 bytes.
                    ASSERT_EQ((size_t)a.m_Length, all.size() % bufSize);
                    ASSERT_LT(a.m_Length, bufSize);
                }
                a.Flush();
                EXPECT_EQ(a.Joined(), all);
            }
        }
    }
}

TEST(BufferArchive, FailingWork) {
    Recording a(4);
    a.failOn = 1;
    // The second run fails, so the append stops there and "ij" is not kept either.
    EXPECT_EQ(a.AppendBlock("abcdefghij", 10), -1);
    EXPECT_EQ(a.runs, (std::vector<std::string>{"abcd", "efgh"}));
    EXPECT_EQ(a.m_Length, 0);  // the buffered bytes are gone
    EXPECT_EQ(a.AppendBlock("kl", 2), 2);
    EXPECT_EQ(a.m_Length, 2);
    // Two runs are already recorded, so index 2 is the Flush of "kl". A failing Flush still
    // empties the buffer.
    a.failOn = 2;
    EXPECT_FALSE(a.Flush());
    EXPECT_EQ(a.m_Length, 0);

    FailNthAllocator alloc;
    // The buffer is allocated by the first append, which fails here; the next append tries again.
    // The allocator is declared before the archive so that it outlives it.
    alloc.failAt = 1;
    Recording b(16, &alloc);
    EXPECT_EQ(b.AppendByte('x'), -1);
    EXPECT_EQ(b.AppendByte('x'), 1);
    b.Clear();
    EXPECT_EQ(b.m_pBuffer, nullptr);
    EXPECT_EQ(b.AppendString("later"), 5);
    // The buffer is released with the object even without Clear.
}

TEST(BufferArchive, NumbersBesidePrintf) {
    std::mt19937_64 rng(11);
    std::vector<uint32> dwords = {0, 1, 9, 10, 2147483647u, 2147483648u, 4294967295u};
    std::vector<long long> wides = {0, -5, 5, INT64_MAX, INT64_MIN, -1};
    for (int i = 0; i < 60; i++) {
        // Random shifts spread the values over short and long numbers instead of mostly ten
        // digits.
        dwords.push_back((uint32)rng() >> (rng() % 32));
        wides.push_back((long long)(rng() >> (rng() % 64)) * (rng() % 2 ? 1 : -1));
    }
    // Going through env runs the printf program rather than the shell's builtin; it repeats the
    // format for each argument.
    std::string cmd = "env printf '%u\\n'";
    for (uint32 v : dwords)
        cmd += " " + std::to_string(v);
    cmd += "; env printf '%lld\\n'";
    for (long long v : wides)
        cmd += " '" + std::to_string(v) + "'";
    std::string want = RunCapture(cmd);
    // Seven bytes are fewer than the ten digits of 4294967295, so numbers get split across runs.
    Recording a(7);
    for (uint32 v : dwords) {
        ASSERT_GT(a.AppendDWord(v), 0);
        a.AppendByte('\n');
    }
    for (long long v : wides) {
        ASSERT_GT(a.AppendInt64(v), 0);
        a.AppendByte('\n');
    }
    a.Flush();
    EXPECT_EQ(a.Joined(), want);
    Recording b(64);
    b.AppendDWord(4294967295u);
    b.AppendInt64(-5);
    b.AppendDWord(0);
    b.Flush();
    EXPECT_EQ(b.Joined(), "4294967295-50");
}

TEST(FileBufferArchive, Streams) {
    CKV_FileBufferArchive* a = new CKV_FileBufferArchive(4);
    // No file: bytes may wait, the append that fills the buffer fails.
    EXPECT_EQ(a->AppendBlock("abc", 3), 3);
    EXPECT_EQ(a->AppendBlock("d", 1), -1);
    EXPECT_FALSE(a->Flush());
    EXPECT_FALSE(a->AttachFile((IKV_StreamWrite*)nullptr, true));
    EXPECT_FALSE(a->AttachFile((const char*)nullptr));

    CountingStream first, second, third;
    ASSERT_TRUE(a->AttachFile(&first, false));
    ASSERT_TRUE(a->AttachFile(&second, true));
    EXPECT_EQ(first.releases, 0);  // not taken over: kept
    ASSERT_TRUE(a->AttachFile(&second, true));
    EXPECT_EQ(second.releases, 0);  // the same stream again is not let go
    EXPECT_EQ(a->AppendString("hello"), 5);
    // The fourth byte fills the buffer and sends "hell"; the "o" waits for Flush, which also
    // flushes the stream.
    EXPECT_EQ(second.bytes, "hell");
    EXPECT_TRUE(a->Flush());
    EXPECT_EQ(second.bytes, "hello");
    EXPECT_EQ(second.flushes, 1);
    ASSERT_TRUE(a->AttachFile(&third, true));
    EXPECT_EQ(second.releases, 1);
    third.fail = true;
    // Four bytes fill the buffer and hit the failing write at once, while "ab" only waits and
    // fails at Flush.
    EXPECT_EQ(a->AppendString("wxyz"), -1);
    EXPECT_EQ(a->AppendString("ab"), 2);
    EXPECT_FALSE(a->Flush());
    EXPECT_EQ(a->m_Length, 0);
    third.fail = false;
    EXPECT_EQ(a->AppendString("zz"), 2);
    delete a;  // waiting bytes are dropped, the taken-over stream released
    EXPECT_EQ(third.bytes, "");
    EXPECT_EQ(third.releases, 1);
}

TEST(FileBufferArchive, RealFiles) {
    kvtest::TempDir dir;
    std::string path = dir / "out.txt";
    ASSERT_TRUE(kvtest::PutFile(path, "old content that must go"));
    CKV_FileBufferArchive* a = new CKV_FileBufferArchive(5);
    ASSERT_TRUE(a->AttachFile(path.c_str()));
    a->AppendString("n=");
    a->AppendDWord(4294967295u);
    a->AppendByte(' ');
    a->AppendInt64(-42);
    EXPECT_TRUE(a->Flush());
    EXPECT_EQ(kvtest::GetFile(path), "n=4294967295 -42");
    // Waiting bytes stay for the file attached next.
    a->AppendString("wait");
    // Widening char by char is right only for an ASCII path.
    std::wstring wide(path.begin(), path.end());
    wide += L"2";
    ASSERT_TRUE(a->AttachFile(wide.c_str()));  // releases the first file
    // The waiting "wait" and "second" make 10 bytes, two full buffers of 5, so everything is
    // written without a Flush.
    a->AppendString("second");
    EXPECT_EQ(a->m_Length, 0);
    a->AppendString("xy");  // dropped with the archive
    // A failed attach has already let go of the former file and leaves none in its place.
    EXPECT_FALSE(a->AttachFile((dir / "no/such/dir").c_str()));
    EXPECT_EQ(a->m_pFile, nullptr);
    delete a;
    EXPECT_EQ(kvtest::GetFile(path), "n=4294967295 -42");
    EXPECT_EQ(kvtest::GetFile(path + "2"), "waitsecond");
}

}  // namespace
