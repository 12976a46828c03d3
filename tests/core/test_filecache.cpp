// The file cache and the cached reader: every underlying read recorded by a
// double, a model of the sorted stamped table predicting every load, failing
// reads, a file cut short under the reader, and a real file.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "filecache_tools.h"
#include "kv_file.h"
#include "kv_filecache.h"
#include "stream_tools.h"

using kvtest::FailNthAllocator;
using Reads = std::vector<std::pair<int64, size_t>>;

namespace {

std::string Bytes(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    std::mt19937 rng(seed);
    for (auto& c : s)
        c = (char)rng();
    return s;
}

// A reader over a recording file with its own chunk memory.
struct Fixture {
    RecordingFile file;
    std::vector<uint8> memory;
    CKV_CachedFileRead* reader = new CKV_CachedFileRead;

    Fixture(size_t fileSize, int32 chunkSize, int32 count) : file(Bytes(fileSize, 7)) {
        memory.resize((size_t)chunkSize * count);
        EXPECT_TRUE(reader->Init(chunkSize, count, memory.data()));
        EXPECT_TRUE(reader->AttachFile(&file, false));
    }
    ~Fixture() { reader->Release(); }
    CKV_FileCache& Cache() { return reader->m_pData->m_Cache; }
    std::vector<int64> Offsets() {
        std::vector<int64> v;
        for (int i = 0; i < Cache().m_nUsed; i++)
            v.push_back(Cache().m_pChunks[i].m_nOffset);
        return v;
    }
    bool Read(int64 offset, size_t n) {
        std::vector<uint8> b(n ? n : 1);
        bool ok = reader->ReadBlock(b.data(), offset, n);
        if (ok) {
            EXPECT_EQ(0, memcmp(b.data(), file.bytes.data() + offset, n)) << offset;
        }
        return ok;
    }
};

TEST(FileCache, EvictionOrder) {
    Fixture f(10000, 4096, 2);
    EXPECT_TRUE(f.Read(0, 10));
    EXPECT_TRUE(f.Read(5000, 10));
    EXPECT_TRUE(f.Read(9000, 10));
    EXPECT_EQ(f.file.reads, (Reads{{0, 4096}, {4096, 4096}, {8192, 1808}}));
    EXPECT_EQ(f.Offsets(), (std::vector<int64>{4096, 8192}));
    EXPECT_TRUE(f.Read(100, 10));
    EXPECT_EQ(f.file.reads.back(), (std::pair<int64, size_t>(0, 4096)));
    EXPECT_EQ(f.Offsets(), (std::vector<int64>{0, 8192}));
    // Hits read nothing more.
    f.file.reads.clear();
    EXPECT_TRUE(f.Read(8200, 100));
    EXPECT_TRUE(f.Read(4000, 96));
    EXPECT_TRUE(f.file.reads.empty());
}

TEST(FileCache, ReadAcrossChunks) {
    Fixture f(20000, 4096, 4);
    EXPECT_TRUE(f.Read(2048, 8192));
    EXPECT_EQ(f.file.reads, (Reads{{0, 4096}, {4096, 4096}, {8192, 4096}}));
    EXPECT_EQ(f.reader->GetPosition(), 2048 + 8192);
    // The last chunk of a 5000-byte file holds 904 bytes.
    Fixture g(5000, 4096, 2);
    EXPECT_TRUE(g.Read(4500, 500));
    EXPECT_EQ(g.file.reads, (Reads{{4096, 904}}));
    EXPECT_TRUE(g.Read(0, 5000));
    EXPECT_FALSE(g.Read(1, 5000));
    EXPECT_EQ(g.reader->GetPosition(), 5000);
    EXPECT_TRUE(g.reader->IsEOF());
}

TEST(FileCache, ReaderContract) {
    CKV_CachedFileRead* r = new CKV_CachedFileRead;
    RecordingFile file(Bytes(10000, 1)), other(Bytes(300, 2));
    uint8 b[16];
    // Before Init and before a file.
    EXPECT_FALSE(r->AttachFile(&file, false));
    EXPECT_FALSE(r->PreCache(0, 1));
    EXPECT_TRUE(r->IsEOF());
    EXPECT_EQ(r->GetSize(), 0);
    EXPECT_EQ(r->GetPosition(), 0);
    EXPECT_FALSE(r->ReadBlock(b, (int64)0, 1));
    // A chunk size below 4096 turns caching off: reads go straight through.
    ASSERT_TRUE(r->Init(1000, 4, nullptr));
    EXPECT_FALSE(r->Init(4096, 4, nullptr));
    EXPECT_EQ(r->ReadBlock(b, 16), 0u);
    ASSERT_TRUE(r->AttachFile(&file, false));
    EXPECT_EQ(r->ReadBlock(b, 16), 16u);
    EXPECT_EQ(file.reads, (Reads{{0, 16}}));
    EXPECT_FALSE(r->PreCache(0, 1));
    EXPECT_FALSE(r->IsEOF());
    // The reader never writes.
    EXPECT_FALSE(r->WriteBlock(b, (int64)0, 1));
    EXPECT_FALSE(r->WriteBlock(b, 1));
    EXPECT_FALSE(r->Flush());
    EXPECT_FALSE(r->SetSubRange(0, 1));
    // Another file: the position stays; IsEOF is equality.
    ASSERT_TRUE(r->AttachFile(&other, true));
    EXPECT_EQ(r->GetPosition(), 16);
    EXPECT_EQ(r->GetSize(), 300);
    EXPECT_FALSE(r->ReadBlock(b, (int64)-1, 1));
    EXPECT_FALSE(r->ReadBlock(b, (int64)0, 0));
    EXPECT_TRUE(r->ReadBlock(b, (int64)290, 10));
    EXPECT_TRUE(r->IsEOF());
    ASSERT_TRUE(r->AttachFile(&file, false));  // the owned one is released
    EXPECT_EQ(other.released, 1);
    EXPECT_FALSE(r->IsEOF());  // 300 is not 10000
    r->Release();
    EXPECT_EQ(file.released, 0);

    // Chunk memory with caching off fails Init.
    CKV_CachedFileRead* q = new CKV_CachedFileRead;
    uint8 mem[4000];
    EXPECT_FALSE(q->Init(1000, 4, mem));
    q->Release();
}

TEST(FileCache, PreCacheAndStamps) {
    Fixture f(5000, 4096, 4);
    EXPECT_FALSE(f.reader->PreCache(5000, 1));
    EXPECT_FALSE(f.reader->PreCache(-1, 1));
    EXPECT_FALSE(f.reader->PreCache(0, 0));
    EXPECT_TRUE(f.reader->PreCache(0, 3));
    EXPECT_EQ(f.file.reads, (Reads{{0, 4096}, {4096, 904}}));
    EXPECT_EQ(f.Cache().m_nLastUsed, 0);

    // A count-0 read still finds and stamps its chunk.
    CKV_FileCache& c = f.Cache();
    uint32 before = c.m_dwCounter;
    uint8 b[1];
    EXPECT_TRUE(c.ReadBlock(&f.file, b, 4100, 0));
    EXPECT_EQ(c.m_dwCounter, before + 1);
    EXPECT_EQ(c.m_pChunks[1].m_dwStamp, before + 1);
    EXPECT_EQ(c.m_nLastUsed, 1);
    // FindMiniRefChunk ties to the lowest index: entries 2 and 3 hold 0.
    EXPECT_EQ(c.FindMiniRefChunk(), 2);

    // InitChunk refuses what it cannot describe.
    CKV_FileCache bad;
    uint8 mem[16];
    EXPECT_TRUE(bad.InitChunk(4096, 4, nullptr));
    EXPECT_FALSE(bad.InitChunk(-4096, 4, mem));
    EXPECT_FALSE(bad.InitChunk(4096, -1, mem));
    EXPECT_FALSE(bad.InitChunk(4096, 0, mem));
    FailNthAllocator alloc;
    alloc.failAt = 1;
    CKV_FileCache refused(&alloc);
    EXPECT_FALSE(refused.InitChunk(4096, 2, mem));
    EXPECT_EQ(refused.m_pChunks, nullptr);
}

TEST(FileCache, FailedLoadsAreNotEntered) {
    Fixture f(20000, 4096, 2);
    EXPECT_TRUE(f.Read(0, 10));
    EXPECT_TRUE(f.Read(4096, 10));
    // The load of 8192 evicts 0 and fails: no stale chunk, position kept.
    f.file.failAt = 8192;
    EXPECT_FALSE(f.Read(8200, 10));
    EXPECT_EQ(f.reader->GetPosition(), 4106);
    EXPECT_EQ(f.Offsets(), (std::vector<int64>{4096}));
    // The next read tries again and the earlier chunks read right.
    f.file.failAt = -1;
    EXPECT_TRUE(f.Read(8200, 10));
    EXPECT_TRUE(f.Read(0, 4096));
    EXPECT_TRUE(f.Read(4096, 100));
    // A fresh entry whose load fails stays free.
    Fixture g(9000, 4096, 4);
    g.file.failAll = true;
    EXPECT_FALSE(g.Read(0, 1));
    EXPECT_EQ(g.Cache().m_nUsed, 0);
    g.file.failAll = false;
    EXPECT_TRUE(g.Read(0, 9000));
    // A failure in the middle of a read across chunks fails the read.
    Fixture h(20000, 4096, 8);
    h.file.failAt = 8192;
    EXPECT_FALSE(h.Read(4000, 9000));
    h.file.failAt = -1;
    EXPECT_TRUE(h.Read(4000, 9000));
}

TEST(FileCache, FileCutShortUnderTheReader) {
    Fixture f(20000, 4096, 4);
    EXPECT_TRUE(f.Read(0, 20000));
    f.file.bytes.resize(3000);
    EXPECT_EQ(f.reader->GetSize(), 3000);
    EXPECT_FALSE(f.Read(5000, 10));
    EXPECT_TRUE(f.Read(100, 10));
    // Straight to the cache: a chunk at or past the new end cannot load.
    CKV_FileCache& c = f.Cache();
    c.Clear();
    uint8 b[10];
    EXPECT_FALSE(c.ReadBlock(&f.file, b, 8200, 10));
    EXPECT_EQ(c.m_nUsed, 0);
    EXPECT_EQ(f.reader->ReadBlock(b, 10), 10u);  // at 110, inside the new size
}

// The table as a plain list: (offset, stamp) sorted by offset.
struct CacheModel {
    int64 chunk;
    size_t count;
    int64 size;
    // Wide stamps that never wrap: the true least-recently-used order.
    uint64 counter = 0;
    std::vector<std::pair<int64, uint64>> table;
    Reads loads;

    void Use(int64 off) {
        for (auto& e : table) {
            if (e.first == off) {
                e.second = ++counter;
                return;
            }
        }
        if (table.size() == count) {
            size_t v = 0;
            for (size_t i = 1; i < table.size(); i++)
                if (table[i].second < table[v].second)
                    v = i;
            table.erase(table.begin() + v);
        }
        loads.emplace_back(off, (size_t)std::min<int64>(chunk, size - off));
        auto it = table.begin();
        while (it != table.end() && it->first < off)
            ++it;
        table.insert(it, {off, ++counter});
    }
    void Read(int64 off, size_t n) {
        int64 first = off / chunk * chunk;
        int64 last = n ? (off + (int64)n - 1) / chunk * chunk : first;
        for (int64 c = first; c <= last; c += chunk)
            Use(c);
    }
};

TEST(FileCache, ModelPredictsEveryLoad) {
    for (uint32 seed = 1; seed <= 40; seed++) {
        std::mt19937 rng(seed);
        int32 chunk = 4096 << (rng() % 3);
        int32 count = 1 + rng() % 6;
        size_t size = 1 + rng() % 100000;
        Fixture f(size, chunk, count);
        CacheModel m{chunk, (size_t)count, (int64)size, 0, {}, {}};
        if (seed % 4 == 0) {
            // Near the wrap of the use counter: renumbering keeps the order.
            f.Cache().m_dwCounter = UINT32_MAX - 5;
            m.counter = UINT32_MAX - 5;
        }
        for (int i = 0; i < 300; i++) {
            int64 off = (int64)(rng() % size);
            size_t n = 1 + rng() % (rng() % 4 == 0 ? 20000 : 200);
            if ((size_t)off + n > size)
                n = size - (size_t)off;
            ASSERT_TRUE(f.Read(off, n));
            m.Read(off, n);
            ASSERT_EQ(f.file.reads, m.loads) << "seed " << seed << " read " << i;
        }
    }
}

TEST(FileCache, RealFileThroughTheReader) {
    kvtest::TempDir dir;
    std::string data = Bytes(300001, 5);
    ASSERT_TRUE(kvtest::PutFile(dir / "f.bin", data));
    IKV_FileRead* file = KV_CreateFileRead((dir / "f.bin").c_str());
    ASSERT_NE(file, nullptr);
    std::vector<uint8> memory(8192 * 3);
    CKV_CachedFileRead* r = new CKV_CachedFileRead;
    ASSERT_TRUE(r->Init(8192, 3, memory.data()));
    ASSERT_TRUE(r->AttachFile(file, true));
    std::string got;
    uint8 buf[1000];
    size_t n;
    int guard = 0;
    while ((n = r->ReadBlock(buf, 777)) > 0 && guard++ < 1000)
        got.append((char*)buf, n);
    EXPECT_EQ(got, data);
    EXPECT_TRUE(r->IsEOF());
    r->Release();  // releases the file too
}

TEST(FileCache, AllocatorReader) {
    FailNthAllocator alloc;
    void* p = alloc.Alloc(&alloc, sizeof(CKV_CachedFileRead));
    CKV_CachedFileRead* r = new (p) CKV_CachedFileRead;
    std::vector<uint8> memory(4096 * 2);
    ASSERT_TRUE(r->Init(4096, 2, memory.data(), &alloc));
    RecordingFile file(Bytes(9000, 3));
    ASSERT_TRUE(r->AttachFile(&file, false));
    uint8 b[100];
    EXPECT_TRUE(r->ReadBlock(b, (int64)8900, 100));
    EXPECT_EQ(r->Retain(), r);
    r->Release();
    r->Release();
    EXPECT_EQ(alloc.live, 0);
}

}  // namespace
