// File access, handles, file streams, path operations and folders, checked
// against stat(2), cmp, truncate and python3's os module.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base_tools.h"
#include "stream_tools.h"
#include "kv_file.h"

using kvtest::CountingAllocator;
using kvtest::RunCapture;
using kvtest::RunPython;
using kvtest::SplitLines;

namespace {

// Gives each test a fresh temporary folder and a umask of 022, so that expected permissions don't
// depend on the shell that started the run. Every path a test uses should go through P(), because
// only m_Dir is removed afterwards.
class FileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // umask() returns the mask it replaces. TearDown puts that one back, so a test may change
        // the mask without affecting the tests after it.
        m_OldMask = umask(022);
        const char* tmp = getenv("TMPDIR");
        m_Dir = std::string(tmp ? tmp : "/tmp") + "/kvfileXXXXXX";
        // mkdtemp writes the chosen name over the six X's, which is why it gets the string's own
        // writable buffer. From here on m_Dir holds the real path.
        ASSERT_NE(mkdtemp(&m_Dir[0]), nullptr);
    }
    void TearDown() override {
        // A folder without write permission can't be emptied, so chmod runs first. The semicolon
        // lets rm run even when chmod fails.
        RunCapture("chmod -R u+w '" + m_Dir + "' 2>/dev/null; rm -rf '" + m_Dir + "'");
        umask(m_OldMask);
    }
    std::string P(const std::string& name) const { return m_Dir + "/" + name; }
    // Creates the file or empties an existing one, whose permission bits then stay as they were. A
    // failed ASSERT returns from this helper only, not from the calling test.
    void Put(const std::string& name, const std::string& bytes) const {
        FILE* f = fopen(P(name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    std::string Get(const std::string& name) const { return kvtest::GetFile(P(name)); }
    // Follows links, drops the file type bits and keeps the permission bits. A path that can't be
    // read gives -1, which matches no expected mode.
    static int Mode(const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? (int)(st.st_mode & 07777) : -1;
    }

    std::string m_Dir;
    mode_t m_OldMask;
};

// Each byte depends only on its index, so the first 1000 bytes of Digits(5000) equal Digits(1000).
// The short write tests rely on this to check what reached the disk.
std::string Digits(size_t n) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; i++)
        s[i] = (char)('0' + i % 10);
    return s;
}

}  // namespace

// ---- the access and its handles ----

TEST_F(FileTest, AccessOpensOnceAndReportsClosedState) {
    Put("one", "first");
    Put("two", "second");
    IKVCRT_FileAccess* a = KVCRT_FileAccess_Create(nullptr);
    ASSERT_NE(a, nullptr);
    // Before Open the position is -1, while the size and the byte counts are 0 and the yes-or-no
    // calls give false.
    EXPECT_EQ(a->GetPosition(), -1);
    EXPECT_EQ(a->SetPosition(0), -1);
    EXPECT_EQ(a->GetSize(), 0);
    char buf[16];
    EXPECT_EQ(a->Read(buf, 4), 0u);
    EXPECT_EQ(a->ReadPos(buf, 4, 0), 0u);
    EXPECT_EQ(a->Write("x", 1), 0u);
    EXPECT_FALSE(a->Flush());
    EXPECT_FALSE(a->Truncate(0));

    ASSERT_TRUE(a->Open(CKV_ByteStringC(P("one").c_str()), KV_FILEOPEN_ReadOnly));
    // An access that is already open refuses a second Open and keeps its first file: the read
    // below still gets "first", not "second".
    EXPECT_FALSE(a->Open(CKV_ByteStringC(P("two").c_str()), KV_FILEOPEN_ReadOnly));
    EXPECT_EQ(a->Read(buf, sizeof buf), 5u);
    EXPECT_EQ(std::string(buf, 5), "first");
    int fd = static_cast<CKVCRT_FileAccess_Posix*>(a)->m_nFD;
    // With close-on-exec set, a program started through exec doesn't inherit the descriptor.
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    a->Close();
    // The second Close finds the access closed already and must do no harm.
    a->Close();
    a->Release(nullptr);

    // An allocator gives the memory and takes it back.
    CountingAllocator alloc;
    _KV_HFILE* h = KV_File_Open(P("two").c_str(), KV_FILEOPEN_ReadOnly, &alloc);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(KV_File_GetSize(h), 6);
    // Ten bytes are asked for at offset 2 of "second", and only "cond" is left, so 4 come back.
    // The position moves to 2 + 4 = 6.
    EXPECT_EQ(KV_File_ReadPos(h, buf, 10, 2), 4u);
    EXPECT_EQ(KV_File_GetPosition(h), 6);
    EXPECT_EQ(KV_File_ReadPos(h, buf, 1, 6), 0u);  // at the end
    EXPECT_EQ(KV_File_ReadPos(h, buf, 1, -1), 0u);
    KV_File_Close(h, &alloc);
    EXPECT_EQ(alloc.allocs, 1);
    EXPECT_EQ(alloc.frees, 1);
    EXPECT_EQ(KV_File_Open(P("missing").c_str(), KV_FILEOPEN_ReadOnly, &alloc), nullptr);
    // The failed open above must give back whatever it took. The totals are compared, not a fixed
    // number, so it may allocate or not.
    EXPECT_EQ(alloc.allocs, alloc.frees);
}

TEST_F(FileTest, NamesAreCountedAndRefusedWithAZero) {
    Put("abc", "ABC");
    std::string full = P("abcXYZ");
    // The view stops before "XYZ": the file opened is "abc".
    _KV_HFILE* h =
        KV_File_Open(CKV_ByteStringC(full.c_str(), (int)full.size() - 3), KV_FILEOPEN_ReadOnly);
    // No file called "abcXYZ" exists, so a non-null handle proves that the length was honoured and
    // not the terminator.
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(KV_File_GetSize(h), 3);
    KV_File_Close(h);

    // The explicit 4 keeps the zero in the string; without it the constructor would stop there and
    // add nothing. As "abc" exists, a name cut at the zero would open or delete a real file.
    std::string withZero = P("abc") + std::string("\0def", 4);
    CKV_ByteStringC z(withZero.c_str(), (int)withZero.size());
    EXPECT_EQ(KV_File_Open(z, KV_FILEOPEN_ReadOnly), nullptr);
    // Mode 0 creates missing files, so this also shows that a refused name isn't created.
    EXPECT_EQ(KV_File_Open(z, 0), nullptr);
    EXPECT_FALSE(KV_File_Exist(z));
    EXPECT_FALSE(KV_File_Delete(z));
    std::wstring wz(withZero.begin(), withZero.end());
    EXPECT_EQ(KV_File_Open(CKV_WideStringC(wz.c_str(), (int)wz.size()), 0), nullptr);
    EXPECT_EQ(Get("abc"), "ABC");
    // The casts pick the narrow and the wide overload, since a bare nullptr fits both.
    EXPECT_EQ(KV_CreateFileStream((const char*)nullptr, 0), nullptr);
    EXPECT_EQ(KV_CreateFileStream((const wchar_t*)nullptr, 0), nullptr);

    // A wide name goes out as UTF-8.
    setlocale(LC_ALL, "C");
    Put("\xc3\xa9t\xc3\xa9", "summer");
    // The three wide characters of the name become five bytes: U+00E9 is c3 a9, twice, with a
    // plain t between. The "C" locale set above must not affect this.
    std::wstring wide = std::wstring(m_Dir.begin(), m_Dir.end()) + L"/\u00e9t\u00e9";
    h = KV_File_Open(CKV_WideStringC(wide.c_str()), KV_FILEOPEN_ReadOnly);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(KV_File_GetSize(h), 6);
    KV_File_Close(h);
    EXPECT_TRUE(KV_File_Exist(CKV_WideStringC(wide.c_str())));
}

TEST_F(FileTest, ModesAndPermissionsUnderTheUmask) {
    // Both start at -1, so an output the call left unset would show.
    int flags = -1, perm = -1;
    // Read-only wins over truncate: no O_TRUNC appears, and the permission is 0 because nothing
    // can be created.
    KVCRT_Posix_GetFileMode(KV_FILEOPEN_ReadOnly | KV_FILEOPEN_Truncate, flags, perm);
    EXPECT_EQ(flags, O_RDONLY);
    EXPECT_EQ(perm, 0);
    KVCRT_Posix_GetFileMode(0, flags, perm);
    EXPECT_EQ(flags, O_RDWR | O_CREAT);
    EXPECT_EQ(perm, 0644);
    // The extra 0x100 leaves no trace in the resulting flags.
    KVCRT_Posix_GetFileMode(KV_FILEOPEN_Truncate | 0x100, flags, perm);
    EXPECT_EQ(flags, O_RDWR | O_CREAT | O_TRUNC);

    // The expected mode is the requested one without the mask's bits: 0644 under 077 gives 0600,
    // and 0755 gives 0700. The row with mask 0 shows that the library itself asks for 0644 and
    // 0755, not 0666 and 0777.
    struct Case {
        mode_t mask;
        int file;
        int folder;
    } cases[] = {{022, 0644, 0755}, {077, 0600, 0700}, {0, 0644, 0755}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        umask(c.mask);
        // The tag is the mask in decimal, so 022, 077 and 0 give "18", "63" and "0", and no case
        // meets another's files.
        std::string tag = std::to_string(c.mask);
        _KV_HFILE* h = KV_File_Open(P("f" + tag).c_str(), 0);
        ASSERT_NE(h, nullptr);
        // The file needs some bytes, because KV_File_Copy refuses an empty source.
        EXPECT_EQ(KV_File_Write(h, "data", 4), 4u);
        KV_File_Close(h);
        EXPECT_EQ(Mode(P("f" + tag)), c.file);
        EXPECT_TRUE(KV_File_Copy(P("f" + tag).c_str(), P("c" + tag).c_str()));
        EXPECT_EQ(Mode(P("c" + tag)), c.file);
        EXPECT_TRUE(KV_CreateFolder(P("d" + tag).c_str()));
        EXPECT_EQ(Mode(P("d" + tag)), c.folder);
    }
    umask(022);
    // Truncate empties, read-only ignores it, read-only needs the file.
    Put("t", "12345");
    _KV_HFILE* h = KV_File_Open(P("t").c_str(), KV_FILEOPEN_ReadOnly | KV_FILEOPEN_Truncate);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(KV_File_GetSize(h), 5);
    EXPECT_EQ(KV_File_Write(h, "x", 1), 0u);
    KV_File_Close(h);
    h = KV_File_Open(P("t").c_str(), KV_FILEOPEN_Truncate);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(KV_File_GetSize(h), 0);
    // Writing at offset 3 of an empty file leaves a gap that reads as three zeros, and the
    // position ends at 3 + 2 = 5. Truncating to 4 then cuts off the "b", which leaves the four
    // bytes checked below.
    EXPECT_EQ(KV_File_WritePos(h, "ab", 2, 3), 2u);
    EXPECT_EQ(KV_File_GetPosition(h), 5);
    EXPECT_TRUE(KV_File_Flush(h));
    EXPECT_TRUE(KV_File_Truncate(h, 4));
    EXPECT_EQ(KV_File_SetPosition(h, 1), 1);
    KV_File_Close(h);
    EXPECT_EQ(Get("t"), std::string("\0\0\0a", 4));
    EXPECT_EQ(KV_File_Open(P("nothing").c_str(), KV_FILEOPEN_ReadOnly), nullptr);
}

// Short writes are made real by a file size limit in a child process. The
// copy that fails part-way there leaves no partial destination behind.
TEST_F(FileTest, ShortWritesAreReportedUnderAFileSizeLimitAndAFailedCopyLeavesNoPartialFile) {
    Put("big", Digits(5000));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // By default SIGXFSZ kills the process. Once it is ignored, a write crossing the limit
        // comes back short and the next one fails, which is the case to be tested.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl = {1000, 1000};
        setrlimit(RLIMIT_FSIZE, &rl);
        // A failed gtest check in the child would not reach the parent, so each failed step sets
        // its own bit and the exit status carries them. A status of 10, for example, means that
        // steps 2 and 8 failed.
        int bad = 0;
        _KV_HFILE* h = KV_File_Open(P("limited").c_str(), KV_FILEOPEN_Truncate);
        std::string data = Digits(5000);
        if (!h || KV_File_Write(h, data.data(), data.size()) != 1000)
            bad |= 1;
        KV_File_Close(h);
        IKV_FileStream* s = KV_CreateFileStream(P("limited2").c_str(), KV_FILEOPEN_Truncate);
        if (!s || s->WriteBlock(data.data(), data.size()) || s->WriteBlock(data.data(), 0, 1200))
            bad |= 2;
        // Ten bytes at offset 0 are within the limit, so the stream must still work after its two
        // failed writes.
        if (s && !s->WriteBlock(data.data(), 0, 10))
            bad |= 4;
        if (s)
            s->Release();
        if (KV_File_Copy(P("big").c_str(), P("copy").c_str()))
            bad |= 8;
        // _exit leaves at once, without running exit handlers or flushing stdio buffers copied
        // from the parent.
        _exit(bad);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // WEXITSTATUS means something only after a normal exit, so death by a signal is ruled out
    // first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Get("limited"), Digits(1000));
    EXPECT_FALSE(KV_File_Exist(P("copy").c_str()));
}

namespace {

// volatile sig_atomic_t is the type a signal handler may write while the interrupted code reads
// it.
volatile sig_atomic_t g_Alarms = 0;

void OnAlarm(int) {
    g_Alarms = g_Alarms + 1;
}

}  // namespace

// A FIFO fed in pieces while a timer interrupts the reader again and again.
TEST_F(FileTest, ReadsLoopOverPiecesAndSignals) {
    ASSERT_EQ(mkfifo(P("fifo").c_str(), 0600), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Opening a FIFO for writing waits for a reader, so the child stops here until the parent
        // opens the other end. The parent does that before it starts the timer.
        int fd = open(P("fifo").c_str(), O_WRONLY);
        std::string data = Digits(3000);
        // Six pieces of 500 bytes with 15 ms after each spread the data over some 90 ms. With an
        // alarm every 2 ms, the reader is interrupted many times while it waits.
        for (int i = 0; i < 6 && fd >= 0; i++) {
            if (write(fd, data.data() + i * 500, 500) != 500)
                _exit(1);
            usleep(15000);
        }
        _exit(0);
    }
    _KV_HFILE* h = KV_File_Open(P("fifo").c_str(), KV_FILEOPEN_ReadOnly);
    ASSERT_NE(h, nullptr);
    struct sigaction sa, old;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = OnAlarm;  // no SA_RESTART: a blocked read returns EINTR
    sigaction(SIGALRM, &sa, &old);
    g_Alarms = 0;
    struct itimerval it = {{0, 2000}, {0, 2000}};
    setitimer(ITIMER_REAL, &it, nullptr);
    std::string buf(3000, 0);
    // A single call has to gather all 3000 bytes, carrying on after each partial read and each
    // EINTR.
    size_t n = KV_File_Read(h, &buf[0], buf.size());
    struct itimerval off = {{0, 0}, {0, 0}};
    // The timer stops before the old handler returns. In the other order a late SIGALRM could meet
    // the default action and end the process.
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old, nullptr);
    EXPECT_EQ(n, 3000u);
    EXPECT_EQ(buf, Digits(3000));
    EXPECT_GT(g_Alarms, 5);
    KV_File_Close(h);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(status, 0);
}

// ---- file streams ----

TEST_F(FileTest, StreamFactoriesAndSubRange) {
    EXPECT_EQ(KV_CreateFileRead(P("missing").c_str()), nullptr);
    IKV_FileWrite* w = KV_CreateFileWrite(P("new").c_str());
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->GetSize(), 0);
    w->Release();
    EXPECT_EQ(Get("new"), "");
    Put("full", "old");
    w = KV_CreateFileWrite(P("full").c_str());
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->GetSize(), 0);
    EXPECT_TRUE(w->WriteBlock("01234", 5));
    EXPECT_TRUE(w->WriteBlock("56789", 5));
    EXPECT_TRUE(w->Flush());
    w->Release();
    EXPECT_EQ(Get("full"), "0123456789");

    IKV_FileRead* e = KV_CreateFileRead(P("new").c_str());
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->IsEOF());
    e->Release();

    IKV_FileStream* s = KV_CreateFileStream(P("full").c_str(), 0);
    ASSERT_NE(s, nullptr);
    // A range may be empty and start exactly at the end: 10 + 0 is within the 10 bytes. The next
    // one needs 5 + 6 = 11 and is refused.
    EXPECT_TRUE(s->SetSubRange(10, 0));
    EXPECT_FALSE(s->SetSubRange(5, 6));
    EXPECT_FALSE(s->SetSubRange(-1, 2));
    EXPECT_FALSE(s->SetSubRange(2, -1));
    // Offset plus size would overflow int64 here and in the next line. Both must be refused, not
    // wrapped into a small or negative end.
    EXPECT_FALSE(s->SetSubRange(INT64_MAX, 10));
    EXPECT_FALSE(s->SetSubRange(1, INT64_MAX));
    ASSERT_TRUE(s->SetSubRange(2, 4));
    EXPECT_EQ(s->GetSize(), 4);
    EXPECT_EQ(s->GetPosition(), 0);
    char buf[100];
    // The range covers file bytes 2 to 5 and positions count from its start, so a request for 100
    // bytes gets 4.
    EXPECT_EQ(s->ReadBlock(buf, 100), 4u);
    EXPECT_EQ(std::string(buf, 4), "2345");
    EXPECT_EQ(s->ReadBlock(buf, 100), 0u);
    EXPECT_TRUE(s->IsEOF());
    EXPECT_TRUE(s->ReadBlock(buf, (int64)0, 4));
    EXPECT_EQ(std::string(buf, 4), "2345");
    // A positioned read succeeds only when every byte lies in the range: 1 + 4 = 5 passes its size
    // of 4.
    EXPECT_FALSE(s->ReadBlock(buf, (int64)1, 4));
    EXPECT_FALSE(s->ReadBlock(buf, (int64)-1, 1));
    EXPECT_FALSE(s->ReadBlock(buf, INT64_MAX, 2));
    EXPECT_FALSE(s->ReadBlock(buf, (int64)1, SIZE_MAX));
    // An append inside the range lands at its end; positioned writes are
    // not held in it.
    EXPECT_TRUE(s->WriteBlock("ab", 2));
    // Offsets still count from the range's start, so offset 6 is file offset 2 + 6 = 8, past the
    // range's end. The "ab" above went to 6 and 7, which makes the file "012345abXY".
    EXPECT_TRUE(s->WriteBlock("XY", (int64)6, 2));
    s->ClearSubRange();
    EXPECT_EQ(s->GetSize(), 10);
    // The position counts from the file's start again: the last write ended at 8 + 2 = 10.
    EXPECT_EQ(s->GetPosition(), 10);
    // Without a range an append goes to the end wherever the position is.
    EXPECT_TRUE(static_cast<IKV_FileRead*>(s)->ReadBlock(buf, (int64)0, 1));
    EXPECT_TRUE(s->WriteBlock("!", 1));
    EXPECT_FALSE(s->ReadBlock(buf, (int64)0, 20));  // short: not every byte
    // Retain adds a reference to the same object, so two releases are needed. The second goes
    // through the write interface and must end that same stream.
    IKV_FileStream* again = s->Retain();
    EXPECT_EQ(again, s);
    s->Release();
    static_cast<IKV_FileWrite*>(again)->Release();
    EXPECT_EQ(Get("full"), "012345abXY!");

    // A stream made through an allocator returns all of it.
    CountingAllocator alloc;
    s = KV_CreateFileStream(P("full").c_str(), KV_FILEOPEN_ReadOnly, &alloc);
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(s->WriteBlock("z", 1));
    s->Release();
    EXPECT_EQ(alloc.allocs, 2);
    EXPECT_EQ(alloc.frees, 2);
}

TEST_F(FileTest, SubRangeNearTheEndOfAFiveGigabyteSparseFile) {
    std::string path = P("sparse");
    int status = 0;
    RunCapture("truncate -s 5G '" + path + "'", &status);
    ASSERT_EQ(status, 0);
    // Five gigabytes is 5368709120, more than 32 bits hold. The LL suffix makes the shift itself
    // 64 bits wide.
    const int64 size = 5LL << 30;
    IKV_FileStream* s = KV_CreateFileStream(path.c_str(), 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetSize(), size);
    EXPECT_TRUE(s->WriteBlock("tail", size - 4, 4));
    ASSERT_TRUE(s->SetSubRange(size - 10, 10));
    char buf[32];
    EXPECT_EQ(s->ReadBlock(buf, sizeof buf), 10u);
    // The range starts 10 bytes before the end and "tail" fills the last 4, so it sits at offsets
    // 6 to 9 of the range.
    EXPECT_EQ(std::string(buf + 6, 4), "tail");
    EXPECT_TRUE(s->ReadBlock(buf, (int64)6, 4));
    EXPECT_EQ(std::string(buf, 4), "tail");
    EXPECT_FALSE(s->ReadBlock(buf, (int64)7, 4));
    EXPECT_FALSE(s->ReadBlock(buf, INT64_MAX - 2, 4));
    EXPECT_FALSE(s->SetSubRange(size - 10, 11));
    EXPECT_TRUE(s->SetSubRange(size, 0));
    s->Release();
}

TEST_F(FileTest, PathHolder) {
    EXPECT_EQ(KV_CreateDefaultFileAccess(CKV_WideStringC(L"")), nullptr);
    Put("held", "content");
    std::wstring wpath(m_Dir.begin(), m_Dir.end());
    wpath += L"/held";
    CountingAllocator alloc;
    IKV_FileAccess* fa = KV_CreateDefaultFileAccess(CKV_WideStringC(wpath.c_str()), &alloc);
    ASSERT_NE(fa, nullptr);
    CKV_WideString got;
    fa->GetPath(got);
    EXPECT_TRUE(CKV_WideStringC(got) == CKV_WideStringC(wpath.c_str()));
    EXPECT_EQ(fa->Retain(), fa);
    // Drops the reference that Retain added; the holder lives on to create the stream.
    fa->Release();
    IKV_FileStream* s = fa->CreateFileStream(KV_FILEOPEN_ReadOnly);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetSize(), 7);
    // The holder goes before its stream. The stream must not depend on it, and the allocation
    // totals balance only after both are gone.
    fa->Release();
    s->Release();
    EXPECT_EQ(alloc.allocs, alloc.frees);
    // A zero inside the held path is refused, not cut short.
    std::wstring cut = wpath + std::wstring(L"\0x", 2);
    fa = KV_CreateDefaultFileAccess(CKV_WideStringC(cut.c_str(), (int)cut.size()));
    // Creating the holder succeeds even with the zero in its path; the refusal comes when a stream
    // is asked for. Since "held" exists, a shortened path would have opened it.
    ASSERT_NE(fa, nullptr);
    EXPECT_EQ(fa->CreateFileStream(KV_FILEOPEN_ReadOnly), nullptr);
    fa->Release();
}

// ---- path operations ----

TEST_F(FileTest, CopyMoveDelete) {
    Put("empty", "");
    EXPECT_FALSE(KV_File_Copy(P("empty").c_str(), P("e2").c_str()));
    EXPECT_FALSE(KV_File_Exist(P("e2").c_str()));
    EXPECT_FALSE(KV_File_Copy(P("missing").c_str(), P("e3").c_str()));

    Put("src", Digits(70000));
    EXPECT_TRUE(KV_File_Copy(P("src").c_str(), P("dst").c_str()));
    int status = 0;
    RunCapture("cmp -s '" + P("src") + "' '" + P("dst") + "'", &status);
    EXPECT_EQ(status, 0);
    // A copy over a longer file leaves nothing of it behind.
    Put("long", Digits(100000));
    std::string src = P("src"), dst = P("long");
    std::wstring wsrc(src.begin(), src.end()), wdst(dst.begin(), dst.end());
    EXPECT_TRUE(KV_File_Copy(CKV_WideStringC(wsrc.c_str()), CKV_WideStringC(wdst.c_str())));
    EXPECT_EQ(Get("long"), Digits(70000));

    // Onto itself, under its own name, a link or a path with "./": refused, kept.
    ASSERT_EQ(symlink(P("src").c_str(), P("ln").c_str()), 0);
    ASSERT_EQ(link(P("src").c_str(), P("hard").c_str()), 0);
    // Comparing the path strings would catch only the first of these four names for one file.
    // Opening the destination with truncation before noticing would destroy the source.
    for (std::string to : {P("src"), P("ln"), P("hard"), m_Dir + "/./src"}) {
        SCOPED_TRACE(to);
        EXPECT_FALSE(KV_File_Copy(P("src").c_str(), to.c_str()));
        EXPECT_EQ(Get("src"), Digits(70000));
    }

    EXPECT_TRUE(KV_File_Move(P("dst").c_str(), P("moved").c_str()));
    EXPECT_FALSE(KV_File_Exist(P("dst").c_str()));
    EXPECT_EQ(Get("moved"), Digits(70000));
    EXPECT_FALSE(KV_File_Move(P("moved").c_str(), P("no/such/folder/x").c_str()));
    // The delete succeeds only because the failed move above left its source in place.
    EXPECT_TRUE(KV_File_Delete(P("moved").c_str()));
    EXPECT_FALSE(KV_File_Delete(P("moved").c_str()));
    EXPECT_FALSE(KV_File_Exist(P("moved").c_str()));
}

namespace {

// Names in the folder other than "." and "..", sorted (python3's os).
std::vector<std::string> FolderNames(const std::string& dir) {
    // The path goes into the script between single quotes and the output is split by line, so
    // neither the folder's path nor the names may contain quotes, backslashes or line breaks.
    return SplitLines(RunPython("import os\nfor n in sorted(os.listdir('" + dir + "')): print(n)"));
}

}  // namespace

// A source that is not a regular file is refused before the destination is
// touched: an existing destination keeps its bytes, a missing one is not made.
TEST_F(FileTest, CopyOfAFolderOrAFifoLeavesTheDestinationAlone) {
    ASSERT_EQ(mkdir(P("folder").c_str(), 0755), 0);
    // A plain open of a FIFO for reading waits for a writer, and none ever comes here. The copy
    // has to refuse it without such a wait.
    ASSERT_EQ(mkfifo(P("fifo").c_str(), 0644), 0);
    for (const char* source : {"folder", "fifo"}) {
        SCOPED_TRACE(source);
        Put("kept", Digits(5000));
        // A newly made file would get 0644, so 0640 reveals a destination that was replaced
        // instead of left alone.
        ASSERT_EQ(chmod(P("kept").c_str(), 0640), 0);
        EXPECT_FALSE(KV_File_Copy(P(source).c_str(), P("kept").c_str()));
        EXPECT_EQ(Get("kept"), Digits(5000));
        EXPECT_EQ(Mode(P("kept")), 0640);
        EXPECT_FALSE(KV_File_Copy(P(source).c_str(), P("made").c_str()));
        EXPECT_FALSE(KV_File_Exist(P("made").c_str()));
    }
    EXPECT_EQ(FolderNames(m_Dir), (std::vector<std::string>{"fifo", "folder", "kept"}));
}

// A copy that fails part-way (a file size limit in a child process) leaves the
// old destination whole and nothing beside it; one that succeeds replaces the
// destination, keeping its permission, and also leaves nothing beside it.
TEST_F(FileTest, CopyThatFailsPartWayKeepsTheOldDestination) {
    Put("big", Digits(70000));
    Put("dest", "old bytes of the destination");
    ASSERT_EQ(chmod(P("dest").c_str(), 0600), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        // The limit of 40000 falls inside the 70000 bytes, so the copy starts and then fails. It
        // binds the child alone, which lets the parent's later copy go through.
        struct rlimit rl = {40000, 40000};
        setrlimit(RLIMIT_FSIZE, &rl);
        _exit(KV_File_Copy(P("big").c_str(), P("dest").c_str()) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the limited copy reported success";
    EXPECT_EQ(Get("dest"), "old bytes of the destination");
    EXPECT_EQ(Mode(P("dest")), 0600);
    EXPECT_EQ(FolderNames(m_Dir), (std::vector<std::string>{"big", "dest"}));

    EXPECT_TRUE(KV_File_Copy(P("big").c_str(), P("dest").c_str()));
    RunCapture("cmp -s '" + P("big") + "' '" + P("dest") + "'", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Mode(P("dest")), 0600);
    EXPECT_EQ(FolderNames(m_Dir), (std::vector<std::string>{"big", "dest"}));

    // Through a link, the file it names is replaced; the link stays a link.
    Put("target", "old");
    ASSERT_EQ(symlink(P("target").c_str(), P("link").c_str()), 0);
    EXPECT_TRUE(KV_File_Copy(P("big").c_str(), P("link").c_str()));
    EXPECT_EQ(Get("target"), Digits(70000));
    struct stat st;
    // lstat looks at the link itself, where stat would follow it and report the target.
    ASSERT_EQ(lstat(P("link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// ---- folders ----

TEST_F(FileTest, FoldersAgainstPython) {
    ASSERT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr);
    EXPECT_EQ(KV_GetFolderSeparator(), '/');
    std::string root = P("list");
    std::wstring wroot(root.begin(), root.end());
    EXPECT_TRUE(KV_CreateFolder(CKV_WideStringC(wroot.c_str())));
    EXPECT_FALSE(KV_CreateFolder(CKV_WideStringC(wroot.c_str())));  // exists
    EXPECT_FALSE(KV_CreateFolder((root + "/a/b").c_str()));         // no parents
    EXPECT_TRUE(KV_CreateFolder(CKV_WideStringC((wroot + L"/\u30d5\u30a9\u30eb\u30c0").c_str())));
    EXPECT_TRUE(KV_CreateFolder((root + "/sub").c_str()));
    Put("list/\xc3\xa9t\xc3\xa9.txt", "x");
    Put("list/plain", "y");
    // The link leads to a folder, yet the script below counts only real folders, so the library
    // must report it as no folder.
    ASSERT_EQ(symlink((root + "/sub").c_str(), (root + "/link").c_str()), 0);
    ASSERT_EQ(mkfifo((root + "/pipe").c_str(), 0600), 0);
    EXPECT_TRUE(KV_IsFilePathExist(CKV_WideStringC((wroot + L"/\u00e9t\u00e9.txt").c_str())));
    EXPECT_FALSE(KV_IsFilePathExist(CKV_WideStringC((wroot + L"/none").c_str())));

    int status = 0;
    // os.listdir leaves out "." and "..", but KV_GetNextFile returns them, so the script adds
    // both. It prints each name with 1 for a folder or 0, the format the loop below builds.
    std::string expected = RunPython(
        "import os, sys\n"
        "root = sys.argv[1] if len(sys.argv) > 1 else " +
            std::string("'") + root +
            "'\n"
            "names = ['.', '..'] + os.listdir(root)\n"
            "for n in sorted(names):\n"
            "    p = os.path.join(root, n)\n"
            "    print(n, int(os.path.isdir(p) and not os.path.islink(p)))\n",
        &status);
    ASSERT_EQ(status, 0);

    // The same folder is read once with narrow and once with wide names, and both passes must give
    // the same list.
    for (int wide = 0; wide < 2; wide++) {
        SCOPED_TRACE(wide);
        _KV_HFOLDER* f = wide ? KV_OpenFolder(wroot.c_str()) : KV_OpenFolder(root.c_str());
        ASSERT_NE(f, nullptr);
        std::vector<std::string> lines;
        bool folder = false;
        // The folder has 8 entries with "." and "..", so 100 rounds are ample. The bound ends the
        // loop even if the listing never reports its end.
        for (int guard = 0; guard < 100; guard++) {
            std::string name;
            if (wide) {
                CKV_WideString w;
                if (!KV_GetNextFile(f, w, folder, root.c_str()))
                    break;
                name = CKV_ByteString::FromUnicode(w).GetCStr();
            } else {
                CKV_ByteString b;
                if (!KV_GetNextFile(f, b, folder, root.c_str()))
                    break;
                name = b.GetCStr();
            }
            lines.push_back(name + " " + (folder ? "1" : "0"));
        }
        KV_CloseFolder(f);
        std::sort(lines.begin(), lines.end());
        std::vector<std::string> want = SplitLines(expected);
        // Python sorted the bare names, while here whole lines are compared. Sorting both lists
        // the same way removes that difference and the unspecified order in which a folder is
        // read.
        std::sort(want.begin(), want.end());
        EXPECT_EQ(lines, want);
    }
    EXPECT_EQ(KV_OpenFolder((root + "/plain").c_str()), nullptr);
    EXPECT_EQ(KV_OpenFolder((const char*)nullptr), nullptr);
    CKV_ByteString n;
    bool folder;
    EXPECT_FALSE(KV_GetNextFile(nullptr, n, folder, root.c_str()));
    KV_CloseFolder(nullptr);
    // The locale belongs to the whole process, so it is set back for the tests that follow.
    setlocale(LC_ALL, "C");
}
