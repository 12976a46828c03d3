// The chained hash maps: allocation points, hashes (python3 as oracle), a
// randomized run beside std::unordered_map, walk order and allocation failure.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "base_tools.h"
#include "kv_map.h"

namespace {

// Records the size of every block it hands out and which are still live; can
// be told to refuse from the n-th allocation on.
struct SizedAllocator : _IKV_Allocator {
    // Refused requests are recorded too, so a position in this list is the number of the request,
    // whether or not it was granted.
    std::vector<size_t> sizes;
    // Blocks handed out and not yet freed. An empty set means that the map has given everything
    // back.
    std::set<void*> live;
    int refuseFrom = -1;  // index into sizes from which allocations fail
    static SizedAllocator* Self(_IKV_Allocator* a) { return static_cast<SizedAllocator*>(a); }
    static void* DoAlloc(_IKV_Allocator* a, size_t n) {
        SizedAllocator* s = Self(a);
        s->sizes.push_back(n);
        // The current request is already in sizes at this point. With refuseFrom at 1, the first
        // request sees size 1 and is granted, the second sees 2 and fails, and so do later ones
        // until the field is set back to -1.
        if (s->refuseFrom >= 0 && (int)s->sizes.size() > s->refuseFrom)
            return nullptr;
        void* p = malloc(n);
        s->live.insert(p);
        return p;
    }
    static void DoFree(_IKV_Allocator* a, void* p) {
        // Freeing null is allowed and not counted. Any other pointer must still be in live, so a
        // second free of the same block fails the test.
        if (p) {
            EXPECT_EQ(Self(a)->live.erase(p), 1u) << "freed a block it did not hand out";
        }
        free(p);
    }
    // The base is a table of function pointers, not virtual methods, and each function gets the
    // allocator as its first argument. Self may cast it down because these functions are only
    // installed here, in a SizedAllocator.
    SizedAllocator() {
        Alloc = DoAlloc;
        AllocDebug = [](_IKV_Allocator* a, size_t n, const char*, int) { return DoAlloc(a, n); };
        Realloc = [](_IKV_Allocator*, void*, size_t) -> void* {
            ADD_FAILURE() << "maps never reallocate";
            return nullptr;
        };
        ReallocDebug = [](_IKV_Allocator*, void*, size_t, const char*, int) -> void* {
            ADD_FAILURE() << "maps never reallocate";
            return nullptr;
        };
        Free = DoFree;
    }
};

// Makes keys and values out of plain numbers. They point to nothing, so a map may store and
// compare them but must not follow them.
void* P(uintptr_t v) {
    return reinterpret_cast<void*>(v);
}

// Size of one entry block: a pointer followed by ten entries. It holds only for maps built with a
// block size of 10.
const size_t kPtrBlock = sizeof(void*) + 10 * sizeof(CKV_MapPtrToPtr::CAssoc);

static_assert(!std::is_copy_constructible<CKV_MapPtrToPtr>::value, "a copy would free twice");
static_assert(!std::is_copy_assignable<CKV_MapPtrToPtr>::value, "a copy would free twice");
static_assert(!std::is_copy_constructible<CKV_MapByteStringToPtr>::value, "");
static_assert(!std::is_copy_assignable<CKV_MapByteStringToPtr>::value, "");

TEST(MapPtrToPtr, TablesAndBlocksAtTheirGrowthAndReleasePoints) {
    SizedAllocator alloc;
    {
        CKV_MapPtrToPtr m(10, &alloc);
        EXPECT_EQ(m.GetHashTableSize(), 16u);
        void* v;
        // Lookup and removal must cope with a map that has no table yet, and neither may allocate
        // one.
        EXPECT_FALSE(m.Lookup(P(1), v));
        EXPECT_FALSE(m.RemoveKey(P(1)));
        EXPECT_TRUE(alloc.sizes.empty());

        m[P(1)] = P(100);
        // The first insertion asks for the table and then for an entry block. The order matters to
        // the failure tests, which refuse one or the other by its number.
        EXPECT_EQ(alloc.sizes, (std::vector<size_t>{16 * sizeof(void*), kPtrBlock}));
        for (uintptr_t k = 2; k <= 10; ++k)
            m[P(k)] = P(k);
        EXPECT_EQ(alloc.sizes.size(), 2u);
        m[P(11)] = P(11);  // the 11th entry needs a second block
        EXPECT_EQ(alloc.sizes.size(), 3u);
        EXPECT_EQ(alloc.sizes[2], kPtrBlock);
        EXPECT_EQ(alloc.live.size(), 3u);

        // Removing the last entry releases the table and both blocks at once, without waiting for
        // RemoveAll or the destructor.
        for (uintptr_t k = 1; k <= 11; ++k)
            EXPECT_TRUE(m.RemoveKey(P(k)));
        EXPECT_TRUE(alloc.live.empty());
        EXPECT_EQ(m.GetCount(), 0);
        EXPECT_EQ(m.GetStartPosition(), nullptr);

        // Fill to 16 entries: 16 buckets stay; the 17th call doubles even
        // though it finds an existing key.
        for (uintptr_t k = 1; k <= 16; ++k)
            m[P(k)] = P(k);
        EXPECT_EQ(m.GetHashTableSize(), 16u);
        // Forgetting the earlier requests leaves just those of the next call. The single one
        // expected is the larger table, so doubling moves the 16 entries without new entry blocks.
        alloc.sizes.clear();
        m[P(5)] = P(55);
        EXPECT_EQ(m.GetHashTableSize(), 32u);
        EXPECT_EQ(alloc.sizes, (std::vector<size_t>{32 * sizeof(void*)}));
        EXPECT_EQ(m.GetCount(), 16);
        EXPECT_EQ(m.GetValueAt(P(5)), P(55));

        // The size survives RemoveAll and is allocated again at the next insertion.
        m.RemoveAll();
        EXPECT_TRUE(alloc.live.empty());
        alloc.sizes.clear();
        m[P(7)] = P(7);
        EXPECT_EQ(alloc.sizes[0], 32 * sizeof(void*));
    }
    EXPECT_TRUE(alloc.live.empty());
}

TEST(MapPtrToPtr, GrowthStopsAboveTenThousandBuckets) {
    CKV_MapPtrToPtr m(10);
    for (uintptr_t k = 0; k < 40000; ++k)
        m[P(k * 16)] = P(k);
    // The table doubles from 16 up to 8192, which is still below ten thousand, and so once more to
    // 16384. There it stays, although 40000 entries give long chains.
    EXPECT_EQ(m.GetHashTableSize(), 16384u);
    EXPECT_EQ(m.GetCount(), 40000);
    for (uintptr_t k = 0; k < 40000; k += 997)
        EXPECT_EQ(m.GetValueAt(P(k * 16)), P(k));

    CKV_MapByteStringToPtr s(10);
    // Starting at exactly 10000 shows which side of the limit that value is on: it still doubles
    // once, and 20000 is then final.
    s.InitHashTable(10000, true);
    for (int k = 0; k < 30000; ++k)
        s[CKV_ByteString::FormatInteger(k)] = P(k);
    EXPECT_EQ(s.GetHashTableSize(), 20000u);
}

TEST(MapPtrToPtr, InitHashTable) {
    SizedAllocator alloc;
    CKV_MapPtrToPtr m(10, &alloc);
    // With false only the size is noted and the table waits for the first insertion. With true, as
    // in the next call, it is allocated at once.
    m.InitHashTable(64, false);
    EXPECT_TRUE(alloc.sizes.empty());
    EXPECT_EQ(m.GetHashTableSize(), 64u);
    // Zero keeps the size rather than making every bucket a modulo by zero.
    m.InitHashTable(0, true);
    EXPECT_EQ(m.GetHashTableSize(), 64u);
    EXPECT_EQ(alloc.sizes, (std::vector<size_t>{64 * sizeof(void*)}));
    m[P(3)] = P(3);
    EXPECT_EQ(m.GetValueAt(P(3)), P(3));
    // A map holding entries keeps its table.
    m.InitHashTable(8, true);
    EXPECT_EQ(m.GetHashTableSize(), 64u);
    EXPECT_EQ(m.GetValueAt(P(3)), P(3));
}

TEST(Maps, FailedAllocationGivesScratchValue) {
    // Table refused.
    {
        SizedAllocator alloc;
        alloc.refuseFrom = 0;
        CKV_MapPtrToPtr m(10, &alloc);
        // operator[] has to return something assignable even when it cannot insert. The 9 goes
        // into a scratch value and the map stays empty.
        m[P(1)] = P(9);
        EXPECT_EQ(m.GetCount(), 0);
        EXPECT_EQ(m.GetStartPosition(), nullptr);
        void* v = nullptr;
        EXPECT_FALSE(m.Lookup(P(1), v));
        // The 9 written above must not show through here, so the scratch value has to be cleared
        // on each failure and not just once.
        EXPECT_EQ(m[P(1)], nullptr) << "the scratch value starts null on every failed call";
        alloc.refuseFrom = -1;
        m[P(1)] = P(9);
        EXPECT_EQ(m.GetCount(), 1);
        EXPECT_EQ(m.GetValueAt(P(1)), P(9));
    }
    // Table granted, entry block refused.
    {
        SizedAllocator alloc;
        // Request 0, the table, is granted and request 1, the entry block, is refused. The map
        // then has a table without entries and must still answer lookups and accept a later
        // insertion.
        alloc.refuseFrom = 1;
        CKV_MapByteStringToPtr m(10, &alloc);
        m["key"] = P(9);
        EXPECT_EQ(m.GetCount(), 0);
        void* v = nullptr;
        EXPECT_FALSE(m.Lookup("key", v));
        alloc.refuseFrom = -1;
        m["key"] = P(4);
        EXPECT_EQ(m.GetCount(), 1);
        EXPECT_TRUE(m.Lookup("key", v));
        EXPECT_EQ(v, P(4));
    }
    // A refused doubling keeps the old table working.
    {
        SizedAllocator alloc;
        // A block size of 100 leaves room for all 17 entries in the first block, so the only
        // request after the refusal starts is the one for the larger table.
        CKV_MapPtrToPtr m(100, &alloc);
        for (uintptr_t k = 0; k < 16; ++k)
            m[P(k)] = P(k);
        // The current number of requests is the index of the next one, so the very next allocation
        // fails.
        alloc.refuseFrom = (int)alloc.sizes.size();
        m[P(100)] = P(100);
        EXPECT_EQ(m.GetHashTableSize(), 16u);
        EXPECT_EQ(m.GetCount(), 17);
        EXPECT_EQ(m.GetValueAt(P(100)), P(100));
    }
}

TEST(Maps, NullPositionDoesNothing) {
    CKV_MapPtrToPtr m;
    m[P(1)] = P(2);
    KV_POSITION pos = nullptr;
    // Recognizable values that must still be there after the call, since a null position may not
    // touch its output arguments.
    void* key = P(77);
    void* value = P(78);
    m.GetNextAssoc(pos, key, value);
    EXPECT_EQ(key, P(77));
    EXPECT_EQ(value, P(78));
    EXPECT_EQ(m.GetCurrentAssoc(pos), nullptr);

    CKV_MapByteStringToPtr s;
    s["a"] = P(2);
    CKV_ByteString skey("keep");
    s.GetNextAssoc(pos, skey, value);
    EXPECT_EQ(skey, "keep");
    EXPECT_EQ(value, P(78));
    EXPECT_EQ(s.GetNextValue(pos), nullptr);
}

TEST(Maps, NewAssocAndFreeAssoc) {
    SizedAllocator alloc;
    CKV_MapByteStringToPtr m(4, &alloc);
    CKV_MapByteStringToPtr::CAssoc* a = m.NewAssoc();
    // NewAssoc counts the entry at once, though no key has been set, and returns it with an empty
    // key and a null value.
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(m.GetCount(), 1);
    EXPECT_TRUE(a->key.IsEmpty());
    EXPECT_EQ(a->value, nullptr);
    a->key = "owned by the entry, released by FreeAssoc";
    // This was the only entry, so releasing it also returns the map's memory, and a must not be
    // used afterwards.
    m.FreeAssoc(a);
    EXPECT_EQ(m.GetCount(), 0);
    EXPECT_TRUE(alloc.live.empty());

    CKV_MapPtrToPtr p(4, &alloc);
    // A second entry keeps the count above zero, so FreeAssoc gives back just b and the map with
    // its other entry stays usable.
    p[P(1)] = P(1);
    CKV_MapPtrToPtr::CAssoc* b = p.NewAssoc();
    EXPECT_EQ(p.GetCount(), 2);
    EXPECT_EQ(b->key, nullptr);
    p.FreeAssoc(b);
    EXPECT_EQ(p.GetCount(), 1);
    EXPECT_EQ(p.GetValueAt(P(1)), P(1));
}

// Fixed values of the two hashes, then the same formulas in python3 over random keys.
TEST(Maps, HashesAgainstPython) {
    CKV_MapPtrToPtr m;
    // The key is taken as 16-bit words from the low end: 4, 3, 2, 1. ((4 * 1313 + 3) * 1313 + 2) *
    // 1313 + 1 is 9059459722, which leaves 469525130 modulo 2^32.
    EXPECT_EQ(m.HashKey(P(0x0001000200030004ull)), 469525130u);
    EXPECT_EQ(m.HashKey(P(0x0001000200030004ull)) % 16, 10u);
    CKV_MapByteStringToPtr s;
    // Each step multiplies by 31 and adds the byte: 97, then 97 * 31 + 98 = 3105, then 3105 * 31 +
    // 99 = 96354.
    EXPECT_EQ(s.HashKey("abc"), 96354u);
    EXPECT_EQ(s.HashKey(""), 0u);
    // The byte must count as 255. Taken as a signed char it would be -1 and give 4294967295.
    EXPECT_EQ(s.HashKey(CKV_ByteStringC("\xFF", 1)), 255u);

    std::mt19937_64 rng(12);
    std::vector<uint64> keys;
    std::vector<std::string> strs;
    std::string script = "import sys\nM=0xFFFFFFFF\nkeys=[";
    for (int i = 0; i < 300; ++i) {
        keys.push_back(rng());
        script += std::to_string(keys.back()) + ",";
    }
    script += "]\nstrs=[";
    for (int i = 0; i < 300; ++i) {
        std::string t;
        int n = rng() % 40;
        for (int j = 0; j < n; ++j)
            t += (char)(rng() & 0xFF);
        strs.push_back(t);
        // Hex keeps quotes, newlines and zero bytes from breaking the generated script.
        script += "bytes.fromhex('" + kvtest::Hex(t.data(), t.size()) + "'),";
    }
    script +=
        "]\n"
        "for k in keys:\n"
        "    w=[(k>>s)&0xFFFF for s in (0,16,32,48)]\n"
        "    print((((w[0]*1313+w[1])*1313+w[2])*1313+w[3])&M)\n"
        "for t in strs:\n"
        "    h=0\n"
        "    for b in t: h=(h*31+b)&M\n"
        "    print(h)\n";
    int status = 0;
    std::vector<std::string> lines = kvtest::SplitLines(kvtest::RunPython(script, &status));
    ASSERT_EQ(status, 0);
    // The script prints 300 lines for the pointer keys and then 300 for the strings. The loops
    // below index by that layout, so the count is checked first.
    ASSERT_EQ(lines.size(), 600u);
    for (int i = 0; i < 300; ++i)
        EXPECT_EQ(std::to_string(m.HashKey(P(keys[i]))), lines[i]) << keys[i];
    for (int i = 0; i < 300; ++i)
        EXPECT_EQ(std::to_string(s.HashKey(CKV_ByteStringC(strs[i].data(), (int)strs[i].size()))),
                  lines[300 + i]);
}

// Walks a map completely, checking that the walk ends with a null position.
template <class Map, class Key>
std::vector<std::pair<Key, void*>> Walk(const Map& m) {
    std::vector<std::pair<Key, void*>> out;
    KV_POSITION pos = m.GetStartPosition();
    // The size limit ends the walk one entry past the count, so a chain that loops back on itself
    // fails the check below instead of running forever.
    while (pos && out.size() <= (size_t)m.GetCount()) {
        Key k;
        void* v;
        m.GetNextAssoc(pos, k, v);
        out.emplace_back(k, v);
    }
    EXPECT_EQ(pos, nullptr);
    return out;
}

std::string Str(const CKV_ByteString& s) {
    return std::string(s.GetCStr(), s.GetLength());
}

TEST(Maps, RandomOperationsBesideStdMaps) {
    std::mt19937 rng(7);
    CKV_MapPtrToPtr pm(7);
    CKV_MapByteStringToPtr sm(3);
    std::unordered_map<void*, void*> pref;
    std::unordered_map<std::string, void*> sref;
    auto strKey = [&](unsigned r) {
        std::string k;
        for (unsigned i = 0; i < r % 5; ++i)
            k += (char)(0x7E + (r >> (4 + i * 3)) % 4);  // bytes around 0x80, some collide
        return k;
    };
    for (int step = 0; step < 60000; ++step) {
        unsigned r = rng();
        // Of ten values four insert or overwrite, three remove and three look up, so the maps grow
        // but keep losing entries as well.
        int op = r % 10;
        // Only 3000 pointer keys exist, all multiples of 8, so over 60000 steps the same keys are
        // often overwritten, removed and found again.
        void* pk = P((r >> 8) % 3000 * 8);
        std::string sk = strKey(r >> 4) + std::to_string((r >> 16) % 500);
        CKV_ByteStringC skc(sk.data(), (int)sk.size());
        void* val = P(step + 1);
        if (op < 4) {
            pm[pk] = val;
            pref[pk] = val;
            sm[skc] = val;
            sref[sk] = val;
        } else if (op < 7) {
            EXPECT_EQ(pm.RemoveKey(pk), pref.erase(pk) == 1);
            EXPECT_EQ(sm.RemoveKey(skc), sref.erase(sk) == 1);
        } else {
            void* v = nullptr;
            auto pi = pref.find(pk);
            EXPECT_EQ(pm.Lookup(pk, v), pi != pref.end());
            if (pi != pref.end()) {
                EXPECT_EQ(v, pi->second);
            }
            auto si = sref.find(sk);
            EXPECT_EQ(sm.Lookup(skc, v), si != sref.end());
            if (si != sref.end()) {
                EXPECT_EQ(v, si->second);
            }
        }
        // Stops at the first step where the counts part, since later differences would only follow
        // from that one.
        ASSERT_EQ(pm.GetCount(), (int)pref.size());
        ASSERT_EQ(sm.GetCount(), (int)sref.size());
        if (step % 5000 == 4999) {
            auto pw = Walk<CKV_MapPtrToPtr, void*>(pm);
            std::unordered_map<void*, void*> seen(pw.begin(), pw.end());
            // The sizes are compared separately because building seen merges repeated keys, which
            // would hide an entry visited twice.
            EXPECT_EQ(pw.size(), pref.size());
            EXPECT_EQ(seen, pref);
            auto sw = Walk<CKV_MapByteStringToPtr, CKV_ByteString>(sm);
            std::unordered_map<std::string, void*> sseen;
            for (auto& e : sw)
                sseen[Str(e.first)] = e.second;
            EXPECT_EQ(sw.size(), sref.size());
            EXPECT_EQ(sseen, sref);
        }
    }
}

// Without growth (the count stays below the table size) the walk is bucket
// by bucket, newest first within a bucket; removals do not disturb the rest.
TEST(Maps, WalkOrderIsByBucketNewestFirst) {
    std::mt19937 rng(3);
    for (int round = 0; round < 20; ++round) {
        const uint32 size = 17 + round;
        CKV_MapPtrToPtr pm(5);
        CKV_MapByteStringToPtr sm(5);
        pm.InitHashTable(size, false);
        sm.InitHashTable(size, false);
        // Holds the step at which each key was inserted. Overwriting a present key leaves it
        // alone, because the entry keeps its place in the chain.
        std::map<void*, int> pseq;
        std::map<std::string, int> sseq;
        for (int i = 0; i < 200; ++i) {
            void* pk = P(rng() % 64);
            // One letter out of five, repeated one to three times, gives 15 possible keys. That is
            // below the smallest table of 17, so the size guard never turns a string key away.
            std::string sk(1 + rng() % 3, (char)('a' + rng() % 5));
            CKV_ByteStringC skc(sk.data(), (int)sk.size());
            if (rng() % 3 == 0) {
                pm.RemoveKey(pk);
                pseq.erase(pk);
                sm.RemoveKey(skc);
                sseq.erase(sk);
            } else {
                // A new key is taken only while the count stays below the table size: with 17
                // buckets the 16th entry is accepted and a 17th is not. Keys already present do
                // not raise the count and are always let through.
                if (pseq.size() + 1 < size || pseq.count(pk)) {
                    if (!pseq.count(pk))
                        pseq[pk] = i;
                    pm[pk] = pk;
                }
                if (sseq.size() + 1 < size || sseq.count(sk)) {
                    if (!sseq.count(sk))
                        sseq[sk] = i;
                    sm[skc] = nullptr;
                }
            }
        }
        // The model below computes buckets with the original size, so it is valid only if neither
        // table has grown.
        ASSERT_EQ(pm.GetHashTableSize(), size);
        ASSERT_EQ(sm.GetHashTableSize(), size);
        std::vector<std::pair<std::pair<uint32, int>, void*>> pmodel;
        // Sorting by bucket and then by negated step puts newer entries first: in bucket 3, steps
        // 5 and 40 become (3, -5) and (3, -40), and the second sorts ahead.
        for (auto& e : pseq)
            pmodel.push_back({{pm.HashKey(e.first) % size, -e.second}, e.first});
        std::sort(pmodel.begin(), pmodel.end());
        auto pw = Walk<CKV_MapPtrToPtr, void*>(pm);
        ASSERT_EQ(pw.size(), pmodel.size());
        for (size_t i = 0; i < pw.size(); ++i)
            EXPECT_EQ(pw[i].first, pmodel[i].second) << "round " << round << " at " << i;

        std::vector<std::pair<std::pair<uint32, int>, std::string>> smodel;
        for (auto& e : sseq)
            smodel.push_back(
                {{sm.HashKey(CKV_ByteStringC(e.first.data(), (int)e.first.size())) % size,
                  -e.second},
                 e.first});
        std::sort(smodel.begin(), smodel.end());
        auto sw = Walk<CKV_MapByteStringToPtr, CKV_ByteString>(sm);
        ASSERT_EQ(sw.size(), smodel.size());
        for (size_t i = 0; i < sw.size(); ++i)
            EXPECT_EQ(Str(sw[i].first), smodel[i].second) << "round " << round << " at " << i;
    }
}

TEST(MapByteStringToPtr, KeysAreBytesWithTheirLength) {
    CKV_MapByteStringToPtr m;
    // Comparing up to the first zero byte would merge these two keys and the plain "a" below into
    // one. The empty key counts as a key of its own.
    m[CKV_ByteStringC("a\0b", 3)] = P(1);
    m[CKV_ByteStringC("a\0c", 3)] = P(2);
    m[CKV_ByteStringC("a", 1)] = P(3);
    m[CKV_ByteStringC()] = P(4);
    EXPECT_EQ(m.GetCount(), 4);
    void* v = nullptr;
    EXPECT_TRUE(m.Lookup(CKV_ByteStringC("a\0c", 3), v));
    EXPECT_EQ(v, P(2));
    EXPECT_TRUE(m.Lookup("", v));
    EXPECT_EQ(v, P(4));
    // 99 is no valid index in a table of 16, so the check shows that GetAssocAt sets the bucket
    // even when the key is missing.
    unsigned int bucket = 99;
    EXPECT_EQ(m.GetAssocAt(CKV_ByteStringC("zz"), bucket), nullptr);
    EXPECT_EQ(bucket, m.HashKey("zz") % 16);
    // The stored bucket follows the table when it grows.
    for (int i = 0; i < 100; ++i)
        m[CKV_ByteString::FormatInteger(i)] = P(i);
    KV_POSITION pos = m.GetStartPosition();
    while (pos) {
        // Nothing else in the loop moves pos, so this call both returns the entry and advances to
        // the next.
        CKV_MapByteStringToPtr::CAssoc* a = m.GetCurrentAssoc(pos);
        ASSERT_NE(a, nullptr);
        // nHashValue holds the bucket index, not the full hash, so it has to be worked out again
        // for each entry whenever the table grows.
        EXPECT_EQ(a->nHashValue, m.HashKey(a->key) % m.GetHashTableSize());
    }
}

}  // namespace
