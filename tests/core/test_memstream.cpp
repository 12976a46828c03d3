// Memory streams in both layouts: the documented cases, a randomized run
// beside a std::vector model, allocators that fail at every growth step,
// caller buffers that must not be reallocated, and eight threads.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <deque>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kv_memstream.h"
#include "memstream_model.h"
#include "stream_tools.h"

using kvtest::FailNthAllocator;

namespace {

// The same n and seed give the same bytes, so a failing run can be repeated. The seed has only 32
// bits, so the upper half of the constant survives the XOR and x is not zero, a state xorshift
// can't leave.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
    // xorshift, 8 bytes a step: fast enough under the sanitizers.
    std::vector<uint8_t> v(n);
    uint64_t x = 0x9E3779B97F4A7C15ull ^ seed;
    for (size_t i = 0; i < n; i += 8) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        // The last step copies only what is left, so the vector isn't overrun: with n = 10, the
        // step at i = 8 copies 2 bytes.
        memcpy(&v[i], &x, n - i < 8 ? n - i : 8);
    }
    return v;
}

// Returns what the current sub-range covers, because both GetSize and positioned reads go by it;
// callers that want all the data clear the range first. An empty stream is not read, since a read
// of zero bytes returns false.
std::vector<uint8_t> Contents(IKV_MemoryStream* s) {
    std::vector<uint8_t> out((size_t)s->GetSize());
    if (!out.empty()) {
        EXPECT_TRUE(s->ReadBlock(out.data(), (int64)0, out.size()));
    }
    return out;
}

// The parameter is true for the contiguous layout and false for the chunked one. Expectations that
// don't branch on it must hold for both.
class MemStreamLayout : public ::testing::TestWithParam<bool> {};

TEST_P(MemStreamLayout, DocumentedCases) {
    bool contiguous = GetParam();
    IKV_MemoryStream* s = KV_CreateMemoryStream(contiguous);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->IsContiguous(), contiguous);
    EXPECT_EQ(s->FirstBlock(), nullptr);
    EXPECT_TRUE(s->IsEOF());

    // 70000 bytes cross the first block's border at 65536 in chunked layout.
    std::vector<uint8_t> big = Pattern(70000, 1);
    ASSERT_TRUE(s->WriteBlock(big.data(), (int64)0, big.size()));
    EXPECT_EQ(s->GetSize(), 70000);
    EXPECT_EQ(s->GetPosition(), 70000);
    EXPECT_TRUE(s->IsEOF());
    // The interface hides the block table and the capacity, so the tests cast to the concrete
    // class to look at them.
    auto* ms = static_cast<CKV_MemoryStream*>(s);
    if (contiguous) {
        EXPECT_EQ(ms->m_Blocks.GetSize(), 1);
        // Capacity grows in whole steps of 65536, so 70000 bytes need at least 131072. The exact
        // figure is left open here, while the chunked layout must have exactly two blocks.
        EXPECT_EQ(ms->m_nTotalSize % 65536, 0u);
    } else {
        EXPECT_EQ(ms->m_Blocks.GetSize(), 2);
        EXPECT_EQ(ms->m_nTotalSize, 131072u);
    }
    std::vector<uint8_t> back(70000);
    ASSERT_TRUE(s->ReadBlock(back.data(), (int64)0, back.size()));
    EXPECT_EQ(back, big);

    // Reads at and past the end.
    uint8_t b[100];
    // The two read forms treat the end differently. A sequential read returns the bytes it got,
    // here none. A positioned read is all or nothing: 69990 + 11 is one byte past 70000, so it
    // fails and leaves the position where it was.
    EXPECT_EQ(s->ReadBlock(b, sizeof b), 0u);
    EXPECT_FALSE(s->ReadBlock(b, (int64)69990, 11));
    EXPECT_EQ(s->GetPosition(), 70000);
    EXPECT_FALSE(s->ReadBlock(b, (int64)-1, 1));
    EXPECT_FALSE(s->ReadBlock(nullptr, (int64)0, 1));
    EXPECT_FALSE(s->ReadBlock(b, (int64)0, 0));
    EXPECT_FALSE(s->WriteBlock(nullptr, (int64)0, 1));
    EXPECT_FALSE(s->WriteBlock(b, (int64)0, 0));
    EXPECT_FALSE(s->WriteBlock(b, (int64)-5, 1));
    // Offset + count that would wrap.
    EXPECT_FALSE(s->ReadBlock(b, (int64)INT64_MAX, 2));
    // Added as 64-bit values, INT64_MAX + SIZE_MAX comes out as INT64_MAX - 1, and INT64_MAX + 2
    // in the read above turns negative. A bounds check on the plain sum could therefore be fooled.
    EXPECT_FALSE(s->WriteBlock(b, (int64)INT64_MAX, SIZE_MAX));
    EXPECT_TRUE(s->Flush());
    s->Release();
}

TEST_P(MemStreamLayout, SkippedBytesReadAsZero) {
    // Dirty the heap so a fresh block is unlikely to be zero by chance.
    for (int i = 0; i < 8; i++) {
        void* p = malloc(65536);
        memset(p, 0xAB, 65536);
        free(p);
    }
    IKV_MemoryStream* s = KV_CreateMemoryStream(GetParam());
    // Sets the block size to the size of the dirtied heap blocks, which makes it likely that the
    // stream gets one of them. Bytes 0 to 99 then read as zero only if the stream clears the gap
    // itself.
    s->ReserveGrowth(65536, 65536);
    uint8_t one = 7;
    ASSERT_TRUE(s->WriteBlock(&one, (int64)100, 1));
    EXPECT_EQ(s->GetSize(), 101);
    std::vector<uint8_t> got = Contents(s);
    std::vector<uint8_t> want(101, 0);
    want[100] = 7;
    EXPECT_EQ(got, want);
    // A second gap over a block border of the chunked layout.
    ASSERT_TRUE(s->WriteBlock(&one, (int64)140000, 1));
    got = Contents(s);
    // The model's resize keeps the first 101 bytes, including the 7 at 100, and zeroes the rest.
    // The gap from 101 to 139999 crosses the borders at 65536 and 131072, so the clearing has to
    // span three chunked blocks.
    want.resize(140001, 0);
    want[140000] = 7;
    EXPECT_EQ(got, want);
    s->Release();
}

TEST_P(MemStreamLayout, SubRange) {
    IKV_MemoryStream* s = KV_CreateMemoryStream(GetParam());
    const char* ten = "0123456789";
    ASSERT_TRUE(s->WriteBlock(ten, 10));
    EXPECT_FALSE(s->SetSubRange(-1, 2));
    // Start plus length may reach the data size but not pass it: 5 + 6 = 11 is refused for 10
    // bytes, while 10 + 0 below is a valid empty range.
    EXPECT_FALSE(s->SetSubRange(5, 6));
    EXPECT_FALSE(s->SetSubRange(2, -1));
    EXPECT_TRUE(s->SetSubRange(10, 0));
    ASSERT_TRUE(s->SetSubRange(2, 4));
    EXPECT_EQ(s->GetPosition(), 0);
    EXPECT_EQ(s->GetSize(), 4);
    char b[100] = {};
    EXPECT_EQ(s->ReadBlock(b, 100), 4u);
    EXPECT_EQ(std::string(b, 4), "2345");
    EXPECT_EQ(s->ReadBlock(b, 100), 0u);
    EXPECT_TRUE(s->IsEOF());
    // Positioned reads are bounded by the data size only.
    EXPECT_TRUE(s->ReadBlock(b, (int64)3, 4));
    EXPECT_EQ(std::string(b, 4), "5678");
    EXPECT_FALSE(s->ReadBlock(b, (int64)5, 4));
    // Writes shift by the start and are not bounded by the range; the
    // appending form writes at the range's end.
    ASSERT_TRUE(s->WriteBlock("xy", 2));
    s->ClearSubRange();
    EXPECT_EQ(s->GetSize(), 10);
    EXPECT_EQ(s->GetPosition(), 8);
    std::vector<uint8_t> all = Contents(s);
    EXPECT_EQ(std::string(all.begin(), all.end()), "012345xy89");
    s->Release();
}

TEST_P(MemStreamLayout, ReserveGrowth) {
    IKV_MemoryStream* s = KV_CreateMemoryStream(GetParam());
    auto* ms = static_cast<CKV_MemoryStream*>(s);
    s->ReserveGrowth(10, 100);
    EXPECT_EQ(ms->m_nGrowSize, 4096u);
    // The capacity still reads 0 after a reservation in both layouts, although the contiguous
    // stream already has its block. A non-null FirstBlock therefore doesn't mean that the capacity
    // is non-zero.
    EXPECT_EQ(ms->m_nTotalSize, 0u);
    EXPECT_EQ(s->FirstBlock() != nullptr, GetParam());
    ASSERT_TRUE(s->WriteBlock("abc", 3));
    EXPECT_EQ(ms->m_nTotalSize, 4096u);
    s->ReserveGrowth(0, 100000);
    // A chunked stream with blocks keeps its grow size.
    EXPECT_EQ(ms->m_nGrowSize, GetParam() ? 100000u : 4096u);
    std::vector<uint8_t> big = Pattern(300000, 2);
    // In the chunked layout this append starts at byte 3 of a 4096-byte block and ends at 300003,
    // so it is split over 74 blocks. A wrong offset at a border would show up in the comparison.
    ASSERT_TRUE(s->WriteBlock(big.data(), big.size()));
    std::vector<uint8_t> got = Contents(s);
    ASSERT_EQ(got.size(), 300003u);
    EXPECT_TRUE(std::equal(big.begin(), big.end(), got.begin() + 3));
    s->Release();
}

INSTANTIATE_TEST_SUITE_P(Layouts, MemStreamLayout, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return std::string(i.param ? "Contiguous" : "Chunked");
                         });

TEST(MemStream, ContiguousGrowthIsGeometric) {
    IKV_MemoryStream* s = KV_CreateMemoryStream(true);
    auto* ms = static_cast<CKV_MemoryStream*>(s);
    std::vector<uint8_t> chunk(4096, 1);
    int moves = 0;
    uint8* last = nullptr;
    for (int i = 0; i < 1024; i++) {  // 4 MiB
        ASSERT_TRUE(s->WriteBlock(chunk.data(), chunk.size()));
        // Counts changes of address, with the first allocation as one; a realloc that extends in
        // place is not counted. Doubling from 64 KiB to 4 MiB passes through seven sizes, whereas
        // fixed 64 KiB steps could move the block up to 64 times.
        if (s->FirstBlock() != last)
            moves++, last = s->FirstBlock();
    }
    EXPECT_GE(ms->m_nTotalSize, 4u << 20);
    EXPECT_LE(moves, 8);  // 64 KiB doubling up to 4 MiB
    s->Release();
}

TEST(MemStream, CallerBuffer) {
    // A 16-byte buffer on the stack, not owned: a write past it fails and
    // writes nothing (AddressSanitizer would see a realloc of stack memory).
    uint8_t stack[16];
    memset(stack, 'a', sizeof stack);
    IKV_MemoryStream* s = KV_CreateMemoryStream(stack, sizeof stack, false);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->IsContiguous());
    EXPECT_EQ(s->GetSize(), 16);
    EXPECT_EQ(s->FirstBlock(), stack);
    EXPECT_TRUE(s->WriteBlock("XY", (int64)14, 2));
    // 14 + 3 = 17 doesn't fit in 16 bytes, and the stream may not reallocate memory it doesn't
    // own. The write fails as a whole, so the "XY" written before stays and the position remains
    // 16.
    EXPECT_FALSE(s->WriteBlock("XYZ", (int64)14, 3));
    EXPECT_FALSE(s->WriteBlock("Q", 1));
    EXPECT_EQ(s->GetSize(), 16);
    EXPECT_EQ(s->GetPosition(), 16);
    EXPECT_EQ(std::string((char*)stack, 16), "aaaaaaaaaaaaaaXY");
    EXPECT_EQ(s->FirstBlock(), stack);

    // Adopting an owned heap buffer leaves the stack alone; a later adoption
    // frees the owned one (LeakSanitizer would report it otherwise).
    uint8_t* heap = (uint8_t*)malloc(8);
    memcpy(heap, "12345678", 8);
    // Passing true hands the block over: from here the stream may reallocate or free it, so the
    // test doesn't use heap again.
    s->AdoptBuffer(heap, 8, true);
    EXPECT_EQ(s->GetSize(), 8);
    EXPECT_TRUE(s->WriteBlock("9", 1));  // owned: it may grow
    EXPECT_EQ(s->GetSize(), 9);
    uint8_t other[4] = {'w', 'x', 'y', 'z'};
    s->AdoptBuffer(other, 4, false);
    EXPECT_EQ(Contents(s), std::vector<uint8_t>({'w', 'x', 'y', 'z'}));

    // Disown: the caller takes the block; the stream is chunked and empty.
    EXPECT_EQ(s->FirstBlock(), other);
    s->DisownBuffer();
    EXPECT_FALSE(s->IsContiguous());
    EXPECT_EQ(s->GetSize(), 0);
    EXPECT_EQ(s->FirstBlock(), nullptr);
    s->AdoptBuffer(other, 4, false);  // nothing on a chunked stream
    EXPECT_EQ(s->GetSize(), 0);
    ASSERT_TRUE(s->WriteBlock("hello", 5));
    EXPECT_EQ(Contents(s), std::vector<uint8_t>({'h', 'e', 'l', 'l', 'o'}));
    s->Release();

    // An owned caller buffer is freed with the stream; one the caller keeps
    // by disowning is not.
    uint8_t* kept = (uint8_t*)malloc(32);
    IKV_MemoryStream* t = KV_CreateMemoryStream(kept, 32, true);
    ASSERT_TRUE(t->WriteBlock("grow past", (int64)30, 9));
    // The write ends at 30 + 9 = 39, past the 32 bytes, so the block had to grow and may have
    // moved. The pointer is fetched again, and before DisownBuffer, because FirstBlock is null
    // afterwards.
    kept = t->FirstBlock();
    t->DisownBuffer();
    t->Release();
    free(kept);
}

TEST(MemStream, AllocatorStreamAndRetain) {
    FailNthAllocator alloc;
    IKV_MemoryStream* s = KV_CreateMemoryStream(false, &alloc);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(s->WriteBlock(Pattern(200000, 3).data(), 200000));
    // Retain returns the same object and adds a reference, so two Release calls are needed. The
    // first must leave the blocks allocated, and the second, made through the write interface,
    // must return all of them to the allocator.
    EXPECT_EQ(s->Retain(), s);
    IKV_FileWrite* w = s;
    EXPECT_TRUE(w->WriteBlock("z", 1));  // the write side appends too
    EXPECT_EQ(s->GetSize(), 200001);
    s->Release();
    EXPECT_GT(alloc.live, 0);
    w->Release();
    EXPECT_EQ(alloc.live, 0);
}

// Runs one operation sequence against the stream and the model and
// compares every result.
void RunRandom(uint32_t seed, bool contiguous, _IKV_Allocator* pAlloc) {
    // Each choice comes from this one generator, so a seed fixes the whole run. Adding, removing
    // or reordering a draw changes what every seed tests.
    std::mt19937 rng(seed);
    IKV_MemoryStream* s = KV_CreateMemoryStream(contiguous, pAlloc);
    MemStreamModel m;
    m.contiguous = contiguous;
    // They stay here until the run ends, after the final Release, since the stream may still point
    // into one of them.
    std::deque<std::vector<uint8_t>> lent;  // caller buffers the stream does not own
    for (int step = 0; step < 400; step++) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step));
        int op = rng() % 12;
        // One size in eight goes up to 99999 and can cross block borders; the others are 0 to 299,
        // so zero-length calls come up too.
        size_t n = rng() % 8 == 0 ? rng() % 100000 : rng() % 300;
        int64_t size = m.GetSize();
        // On a stream that isn't empty, three offsets in four fall between 0 and size + 63, which
        // gives overlaps, appends and short gaps. The others are 0 to 69 whatever the size.
        int64_t off = size > 0 && rng() % 4 ? (int64_t)(rng() % (uint64_t)(size + 64)) : rng() % 70;
        // At least one byte is allocated, so a zero-length call still gets a real pointer and
        // tests the count, not a null buffer.
        std::vector<uint8_t> buf = Pattern(n ? n : 1, rng());
        std::vector<uint8_t> got(n ? n : 1), want;
        switch (op) {
            case 0:
            case 1:
                ASSERT_EQ(s->WriteBlock(buf.data(), (int64)off, n), m.Write(off, buf.data(), n));
                break;
            case 2:
                ASSERT_EQ(s->WriteBlock(buf.data(), n), m.Append(buf.data(), n));
                break;
            case 3:
            case 4: {
                bool ok = m.ReadAt(off, n, want);
                ASSERT_EQ(s->ReadBlock(got.data(), (int64)off, n), ok);
                if (ok) {
                    ASSERT_TRUE(memcmp(got.data(), want.data(), n) == 0);
                }
                break;
            }
            case 5: {
                size_t k = m.ReadSeq(n, want);
                ASSERT_EQ(s->ReadBlock(got.data(), n), k);
                if (k) {
                    ASSERT_TRUE(memcmp(got.data(), want.data(), k) == 0);
                }
                break;
            }
            case 6: {
                // Both values run from -1 to two above the last index, for example -1 to 11 for 10
                // bytes, so ranges invalid at either end occur beside valid ones.
                int64_t a = (int64_t)(rng() % (uint64_t)(m.data.size() + 3)) - 1;
                int64_t b = (int64_t)(rng() % (uint64_t)(m.data.size() + 3)) - 1;
                ASSERT_EQ(s->SetSubRange(a, b), m.SetSubRange(a, b));
                break;
            }
            case 7:
                s->ClearSubRange();
                m.ClearSubRange();
                break;
            case 8:
                // The model has no matching call, because a reservation changes only capacity. The
                // checks after the switch would catch any effect on size, position or layout.
                s->ReserveGrowth(rng() % 10000, rng() % 100000);
                break;
            case 9:
                // A chunked stream ignores AdoptBuffer, so an owned buffer passed to one would be
                // left without an owner.
                if (rng() % 4 == 0 && m.contiguous) {
                    bool own = rng() % 2;
                    std::vector<uint8_t> p = Pattern(rng() % 5000, rng());
                    uint8_t* mem;
                    if (own) {
                        // An owned buffer must come from the stream's own allocator, which will
                        // later free or grow it. The extra byte keeps the allocation non-empty
                        // when the pattern has length 0.
                        mem = (uint8_t*)KVMEM_AllocatorAlloc(pAlloc, p.size() + 1);
                    } else {
                        lent.push_back(std::vector<uint8_t>(p.size() + 1));
                        mem = lent.back().data();
                    }
                    memcpy(mem, p.data(), p.size());
                    s->AdoptBuffer(mem, p.size(), own);
                    m.Adopt(p.data(), p.size(), own);
                }
                break;
            case 10:
                if (rng() % 8 == 0 && m.contiguous) {
                    // The pointer and the ownership flag are read before disowning, since the
                    // stream gives up its block there. An owned block then has to be freed by this
                    // function, while a lent one still belongs to the deque. The stream is chunked
                    // afterwards, so cases 9 and 10 do nothing for the rest of the run.
                    uint8* first = s->FirstBlock();
                    bool owned = m.owns;
                    s->DisownBuffer();
                    if (owned && first)
                        KVMEM_AllocatorFree(pAlloc, first);
                    m.Disown();
                }
                break;
            default:
                ASSERT_EQ(s->IsEOF(), m.IsEOF());
                break;
        }
        ASSERT_EQ(s->GetSize(), m.GetSize());
        ASSERT_EQ(s->GetPosition(), m.GetPosition());
        ASSERT_EQ(s->IsContiguous(), m.contiguous);
    }
    // A sub-range left over from the last steps would limit Contents to a part of the data, so it
    // is cleared on both sides before the final comparison.
    s->ClearSubRange();
    m.ClearSubRange();
    EXPECT_EQ(Contents(s), m.data);
    s->Release();
}

TEST(MemStream, RandomBesideModel) {
    for (uint32_t seed = 1; seed <= 24; seed++) {
        RunRandom(seed, seed % 2 == 0, nullptr);
        // A failed ASSERT returns only from RunRandom, so the loop has to stop by itself.
        if (HasFatalFailure())
            return;
    }
    FailNthAllocator alloc;
    RunRandom(99, true, &alloc);
    RunRandom(100, false, &alloc);
    EXPECT_EQ(alloc.live, 0);
}

// One growth road per row; the allocator refuses its n-th call for every n
// the road makes, and the stream must keep what it had.
struct GrowthRoad {
    const char* name;
    bool contiguous;
    // When set, ReserveGrowth(100, 4096) runs before the first write, which gives the chunked
    // roads 4096-byte blocks.
    bool reserve;
    size_t first;  // bytes written before the failing step
    size_t second;
};

TEST(MemStream, FailedGrowthKeepsContent) {
    // In the last row, 40 small blocks exist before the failing write and 100 more are needed, so
    // that the block table has to grow as well as the data.
    const GrowthRoad roads[] = {
        {"contiguous first block", true, false, 0, 10},
        {"contiguous realloc", true, false, 70000, 200000},
        {"contiguous reserved block", true, true, 0, 10000},
        {"chunked first blocks", false, false, 0, 200000},
        {"chunked more blocks", false, false, 70000, 300000},
        {"chunked table growth", false, true, 4096 * 40, 4096 * 100},
    };
    for (const GrowthRoad& r : roads) {
        SCOPED_TRACE(r.name);
        for (int n = 1; n < 400; n++) {
            FailNthAllocator alloc;
            IKV_MemoryStream* s = KV_CreateMemoryStream(r.contiguous, &alloc);
            ASSERT_NE(s, nullptr);
            if (r.reserve)
                s->ReserveGrowth(100, 4096);
            std::vector<uint8_t> a = Pattern(r.first, n), b = Pattern(r.second, n + 1000);
            if (r.first) {
                ASSERT_TRUE(s->WriteBlock(a.data(), a.size()));
            }
            // Counting starts from the calls already made, so creation, reservation and the first
            // write are not refused. Only the n-th allocation of the write under test is.
            alloc.failAt = alloc.calls + n;
            std::vector<uint8_t> want = a;
            bool ok = s->WriteBlock(b.data(), b.size());
            bool failed = alloc.failures > 0;
            // Guards against a row that tests nothing: if even the first call isn't refused, the
            // write needed no memory.
            if (n == 1) {
                EXPECT_TRUE(failed) << "the road makes no allocation";
            }
            // A refusal at any point must fail the whole write, and the size and content checks
            // below then expect the old data without a partly appended tail.
            EXPECT_EQ(ok, !failed) << n;
            if (ok)
                want.insert(want.end(), b.begin(), b.end());
            EXPECT_EQ(s->GetSize(), (int64)want.size()) << n;
            EXPECT_EQ(Contents(s), want) << n;
            // The next try, with the allocator willing, succeeds.
            alloc.failAt = 0;
            // This appends b in both cases, so after a successful first write the stream holds it
            // twice. After a failed one it shows that no half-made growth was left behind.
            ASSERT_TRUE(s->WriteBlock(b.data(), b.size())) << n;
            want.insert(want.end(), b.begin(), b.end());
            EXPECT_EQ(Contents(s), want) << n;
            auto* ms = static_cast<CKV_MemoryStream*>(s);
            if (!r.contiguous) {
                // Chunked blocks all have the same size, so capacity is the block count times the
                // grow size. A failed growth that counted blocks it didn't get would break this.
                EXPECT_EQ(ms->m_nTotalSize, (size_t)ms->m_Blocks.GetSize() * ms->m_nGrowSize);
            }
            s->Release();
            EXPECT_EQ(alloc.live, 0);
            // A road with three allocations is refused at n = 1, 2 and 3 and gets through at n =
            // 4, which ends the loop.
            if (!failed)
                break;  // n is past the last call the road makes
        }
    }
}

TEST(MemStream, EightThreads) {
    for (bool contiguous : {true, false}) {
        IKV_MemoryStream* s = KV_CreateMemoryStream(contiguous);
        const int kThreads = 8, kRecords = 2000;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; t++) {
            threads.emplace_back([s, t] {
                // Each thread holds its own reference and drops it at its end, so the counter is
                // also used by eight threads at once.
                IKV_FileStream* mine = s->Retain();
                uint8_t rec[16];
                for (int i = 0; i < kRecords; i++) {
                    memset(rec, 'A' + t, sizeof rec);
                    // A record holds its index in bytes 0 to 3 and the thread's letter in bytes 4
                    // to 15. The index overwrites the start of the letters, so it has to be copied
                    // second.
                    memcpy(rec, &i, sizeof i);
                    mine->WriteBlock(rec, sizeof rec);
                    uint8_t back[16];
                    // Other threads may append between this call and the read, but nothing shrinks
                    // the stream, so the offset stays valid. A size of 48 gives (3 - 1) * 16 = 32,
                    // the last whole record at that moment.
                    int64 size = mine->GetSize();
                    if (size >= 16)
                        mine->ReadBlock(back, (int64)(size / 16 - 1) * 16, 16);
                }
                mine->Release();
            });
        }
        for (auto& th : threads)
            th.join();
        // 8 * 2000 * 16 is 256000 bytes, enough to make both layouts grow several times while the
        // threads run. A lost or overlapping append would make the size smaller.
        ASSERT_EQ(s->GetSize(), (int64)kThreads * kRecords * 16);
        // Every record arrived whole, and each thread's in order.
        std::vector<uint8_t> all = Contents(s);
        std::vector<int> next(kThreads, 0);
        for (size_t r = 0; r < all.size(); r += 16) {
            // The thread is taken from the record's last byte, and its range is checked before it
            // is used as an index into next.
            int t = all[r + 15] - 'A';
            ASSERT_GE(t, 0);
            ASSERT_LT(t, kThreads);
            int i;
            memcpy(&i, &all[r], sizeof i);
            // next[t] is the index expected from thread t. Records of different threads may mix
            // freely, but a repeated, missing or swapped one of the same thread fails here.
            ASSERT_EQ(i, next[t]++);
            for (int k = 4; k < 16; k++)
                ASSERT_EQ(all[r + k], 'A' + t);
        }
        s->Release();
    }
}

}  // namespace
