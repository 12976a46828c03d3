// The compact maps: the composite hash against python3, entry layout, reuse
// of free entries, colliding keys kept apart, and the sorted number map
// beside std::map.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "base_tools.h"
#include "kv_cmap.h"

namespace {

typedef CKV_CMapByteStringToPtr::_Entry Entry;

// Turns a small number into a pointer value that is only stored and compared, never dereferenced.
void* P(uintptr_t v) {
    return reinterpret_cast<void*>(v);
}
// Passes the length explicitly, because the random keys can contain zero bytes.
CKV_ByteStringC V(const std::string& s) {
    return CKV_ByteStringC(s.data(), (int)s.size());
}
// Reads a slot of the buffer directly, free slots included, so tests can check the layout that
// Lookup hides.
Entry* At(const CKV_CMapByteStringToPtr& m, int i) {
    return static_cast<Entry*>(m.m_Buffer.GetAt(i));
}

TEST(CMapByteStringToPtr, CompositeHashAgainstPython) {
    // The low half is the times-31 hash: 97*961 + 98*31 + 99 = 96354 = 0x17862, cut to 0x7862. The
    // high half comes from a second hash.
    EXPECT_EQ(CKV_CMapByteStringToPtr::CompositeHash("abc"), 0x31017862u);
    EXPECT_EQ(CKV_CMapByteStringToPtr::CompositeHash("a"), 97u);
    EXPECT_EQ(CKV_CMapByteStringToPtr::CompositeHash(""), 0u);

    std::mt19937 rng(5);
    std::vector<std::string> keys;
    std::string script = "M=0xFFFFFFFF\nkeys=[";
    for (int i = 0; i < 400; ++i) {
        std::string k;
        int n = 1 + rng() % 30;
        // About two thirds of the bytes are 0x80 or above, where hashing them as signed or
        // unsigned gives different results.
        for (int j = 0; j < n; ++j)
            k += (char)(rng() % 3 ? 0x80 + rng() % 128 : rng() % 128);
        keys.push_back(k);
        script += "bytes.fromhex('" + kvtest::Hex(k.data(), k.size()) + "'),";
    }
    // Bytes count as signed and sums wrap at 32 bits. The multiplier a changes after each byte.
    // The result takes bits 0-15 from lo and bits 16-30 from h, so bit 31 is always clear and no
    // key can hash to 0xFFFFFFFF, the value held by free entries.
    script +=
        "]\n"
        "def s8(b): return b-256 if b>127 else b\n"
        "for k in keys:\n"
        "    lo=0\n"
        "    for b in k: lo=(lo*31+s8(b))&M\n"
        "    h=0; a=63689\n"
        "    for b in k:\n"
        "        h=(h*a+s8(b))&M; a=(a*378551)&M\n"
        "    print((lo&0xFFFF)|(h&0x7FFF0000))\n";
    int status = 0;
    std::vector<std::string> lines = kvtest::SplitLines(kvtest::RunPython(script, &status));
    ASSERT_EQ(status, 0);
    ASSERT_EQ(lines.size(), keys.size());
    for (size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(std::to_string(CKV_CMapByteStringToPtr::CompositeHash(V(keys[i]))), lines[i]);
}

TEST(CMapByteStringToPtr, EntriesInlineOutsideFreeAndReused) {
    kvtest::CountingAllocator alloc;
    CKV_CMapByteStringToPtr m(&alloc);
    m.SetAt("abc", P(1));
    m.SetAt("abc", P(2));
    EXPECT_EQ(m.GetCount(), 1);
    void* v = nullptr;
    EXPECT_TRUE(m.Lookup("abc", v));
    EXPECT_EQ(v, P(2));

    m.SetAt("eleven byte", P(11));
    m.SetAt("twelve bytes", P(12));
    // Up to eleven bytes fit inside the entry, and the marker is then the key length itself.
    EXPECT_EQ(At(m, 1)->m_Marker, 11);
    EXPECT_EQ(memcmp(At(m, 1)->m_Key, "eleven byte", 11), 0);
    Entry* outside = At(m, 2);
    // From twelve bytes on, marker 255 says that the key lies in a separate allocation; m_Key then
    // starts with the length, high byte first, so 12 reads as 0, 12.
    EXPECT_EQ(outside->m_Marker, 255);
    EXPECT_EQ(outside->m_Key[0], 0);
    EXPECT_EQ(outside->m_Key[1], 12);
    EXPECT_EQ(outside->m_Hash, CKV_CMapByteStringToPtr::CompositeHash("twelve bytes"));

    // A removed entry keeps its place and is reused by the next new key.
    int outsideFrees = alloc.frees;
    m.RemoveKey("twelve bytes");
    // The one extra free is the outside copy of the key; the slot itself stays in the buffer.
    EXPECT_EQ(alloc.frees, outsideFrees + 1);
    EXPECT_EQ(At(m, 2)->m_Marker, 254);
    EXPECT_EQ(At(m, 2)->m_Hash, 0xFFFFFFFFu);
    EXPECT_EQ(m.GetCount(), 2);
    m.RemoveKey("abc");
    m.RemoveKey("not there");
    EXPECT_EQ(m.GetCount(), 1);
    // Slots 0 and 2 are both free now; the new key takes the first of them and the buffer does not
    // grow.
    m.SetAt("new", P(3));
    EXPECT_EQ(m.m_Buffer.GetSize(), 3);
    EXPECT_EQ(At(m, 0)->m_Marker, 3);
    EXPECT_EQ(m.GetCount(), 2);

    // The walk skips free entries and ends with 0.
    std::vector<std::string> walked;
    KV_POSITION pos = m.GetStartPosition();
    // The limit of ten turns a walk that never ends into a failed comparison instead of a hang.
    while (pos && walked.size() < 10) {
        CKV_ByteString k;
        m.GetNextAssoc(pos, k, v);
        walked.push_back(k.GetCStr());
    }
    EXPECT_EQ(walked, (std::vector<std::string>{"new", "eleven byte"}));

    m.RemoveKey("new");
    m.RemoveKey("eleven byte");
    // Three slots remain, but all are free, so there is no position to start from.
    EXPECT_EQ(m.GetStartPosition(), nullptr);
    EXPECT_EQ(m.m_Buffer.GetSize(), 3);
    pos = nullptr;
    EXPECT_EQ(m.GetNextValue(pos), nullptr);
}

// With duplicates in the map, Lookup returns the earliest one, and RemoveKey frees only that one,
// which uncovers the next.
TEST(CMapByteStringToPtr, AddValueAppendsWithoutLooking) {
    CKV_CMapByteStringToPtr m;
    m.AddValue("k", P(1));
    m.AddValue("k", P(2));
    m.RemoveKey("x");
    EXPECT_EQ(m.GetCount(), 2);
    void* v = nullptr;
    EXPECT_TRUE(m.Lookup("k", v));
    EXPECT_EQ(v, P(1));
    m.RemoveKey("k");
    EXPECT_TRUE(m.Lookup("k", v));
    EXPECT_EQ(v, P(2));
}

TEST(CMapByteStringToPtr, RefusedKeys) {
    kvtest::CountingAllocator alloc;
    CKV_CMapByteStringToPtr m(&alloc);
    // One byte more than a 16-bit length can express; 65535 below is the longest key accepted.
    std::string longKey(65536, 'x');
    m.SetAt(V(longKey), P(1));
    m.AddValue(V(longKey), P(1));
    EXPECT_EQ(m.GetCount(), 0);
    std::string maxKey(65535, 'y');
    m.SetAt(V(maxKey), P(2));
    CKV_ByteString k;
    void* v = nullptr;
    KV_POSITION pos = m.GetStartPosition();
    m.GetNextAssoc(pos, k, v);
    EXPECT_EQ(k.GetLength(), 65535);
    EXPECT_EQ(v, P(2));

    // An outside copy that cannot be allocated: the entry is not stored,
    // neither into a free entry nor appended.
    m.RemoveKey(V(maxKey));
    // Slot 0 is free at this point, so SetAt could reuse it while AddValue would append. Both keys
    // are too long to be stored inline and need the allocation that now fails.
    alloc.fail = true;
    m.SetAt("a key of more than eleven bytes", P(3));
    m.AddValue("another key of more than eleven bytes", P(4));
    alloc.fail = false;
    EXPECT_EQ(m.GetCount(), 0);
    EXPECT_FALSE(m.Lookup("a key of more than eleven bytes", v));
    EXPECT_EQ(m.m_Buffer.GetSize(), 1);
}

// Two keys with one composite hash, found by a birthday search, stay two keys.
TEST(CMapByteStringToPtr, CollidingKeysKeptApart) {
    // Remembers the first key seen for each hash. With 31 usable bits, an evenly spread hash would
    // collide after about 58,000 keys, so the limit of two million leaves ample room.
    std::unordered_map<uint32, std::string> seen;
    std::string a, b;
    for (uint32 i = 0; i < 2000000 && a.empty(); ++i) {
        std::string k = "key" + std::to_string(i);
        uint32 h = CKV_CMapByteStringToPtr::CompositeHash(V(k));
        auto it = seen.find(h);
        if (it != seen.end()) {
            a = it->second;
            b = k;
        } else {
            seen.emplace(h, k);
        }
    }
    ASSERT_FALSE(a.empty()) << "no collision found";
    // Both keys have at most ten bytes and are stored inline; with equal hashes, only comparing
    // the key bytes can tell them apart.
    CKV_CMapByteStringToPtr m;
    m.SetAt(V(a), P(1));
    m.SetAt(V(b), P(2));
    EXPECT_EQ(m.GetCount(), 2);
    void* v = nullptr;
    EXPECT_TRUE(m.Lookup(V(a), v));
    EXPECT_EQ(v, P(1));
    EXPECT_TRUE(m.Lookup(V(b), v));
    EXPECT_EQ(v, P(2));
    m.RemoveKey(V(b));
    EXPECT_TRUE(m.Lookup(V(a), v));
    EXPECT_EQ(v, P(1));
    EXPECT_FALSE(m.Lookup(V(b), v));
}

TEST(CMapByteStringToPtr, RandomOperationsBesideStdMap) {
    std::mt19937 rng(9);
    CKV_CMapByteStringToPtr m;
    std::map<std::string, void*> ref;
    for (int step = 0; step < 6000; ++step) {
        unsigned r = rng();
        // Up to 19 copies of a byte from 0x7C to 0x83, then a number below 60. Lengths run from 1
        // to 21, crossing the inline limit of eleven, and the bytes cross the sign boundary at
        // 0x80.
        std::string k(r % 20, (char)(0x7C + (r >> 8) % 8));
        k += std::to_string((r >> 12) % 60);
        if (r % 3) {
            m.SetAt(V(k), P(step));
            ref[k] = P(step);
        } else {
            m.RemoveKey(V(k));
            ref.erase(k);
        }
    }
    EXPECT_EQ(m.GetCount(), (int)ref.size());
    std::map<std::string, void*> walked;
    KV_POSITION pos = m.GetStartPosition();
    while (pos && walked.size() <= ref.size()) {
        CKV_ByteString k;
        void* v;
        m.GetNextAssoc(pos, k, v);
        // Collected in a std::map because the walk follows slot order, not key order.
        walked[std::string(k.GetCStr(), k.GetLength())] = v;
    }
    EXPECT_EQ(walked, ref);
}

TEST(CMapDWordToDWord, SortedPairs) {
    CKV_CMapDWordToDWord m;
    EXPECT_EQ(m.GetStartPosition(), nullptr);
    m.SetAt(5, 50);
    m.SetAt(1, 10);
    m.SetAt(3, 30);
    m.SetAt(3, 33);
    const uint32 want[] = {1, 10, 3, 33, 5, 50};
    // Three pairs of eight bytes, key before value: the second SetAt for 3 replaced the value in
    // place.
    ASSERT_EQ(m.m_Buffer.GetSize(), 24);
    EXPECT_EQ(memcmp(m.m_Buffer.GetBuffer(), want, sizeof(want)), 0);
    // The largest unsigned key; compared as signed it would be -1 and sort before 1.
    m.SetAt(0xFFFFFFFF, 1);
    uint32 v = 0;
    EXPECT_TRUE(m.Lookup(0xFFFFFFFF, v));
    EXPECT_EQ(v, 1u);
    EXPECT_TRUE(m.Lookup(1, v));
    EXPECT_EQ(v, 10u);
    EXPECT_FALSE(m.Lookup(2, v));

    // Sizes whose bytes pass int32 change nothing.
    m.EstimateSize(0x10000000, 0x10000000);
    // 0x10000000 pairs of eight bytes make 0x80000000 bytes, one more than int32 can hold.
    EXPECT_EQ(m.m_Buffer.GetAllocSize() < 0x7FFFFFF8, true);
    int before = m.m_Buffer.GetAllocSize();
    m.EstimateSize(100, 10);
    EXPECT_GE(m.m_Buffer.GetAllocSize(), 800);
    EXPECT_GE(m.m_Buffer.GetAllocSize(), before);
}

TEST(CMapDWordToDWord, RandomBesideStdMap) {
    std::mt19937 rng(11);
    CKV_CMapDWordToDWord m;
    std::map<uint32, uint32> ref;
    for (int i = 0; i < 5000; ++i) {
        uint32 r = rng();
        // At most 4000 distinct keys, so many of the 5000 writes replace a value. Half the range
        // has the top bit set, which exposes signed comparison.
        uint32 key = (r & 1 ? 0x80000000u : 0) | (rng() % 2000);
        m.SetAt(key, r);
        ref[key] = r;
        uint32 probe = (rng() & 1 ? 0x80000000u : 0) | (rng() % 2000);
        uint32 v = 0;
        auto it = ref.find(probe);
        ASSERT_EQ(m.Lookup(probe, v), it != ref.end());
        if (it != ref.end()) {
            ASSERT_EQ(v, it->second);
        }
    }
    std::vector<std::pair<uint32, uint32>> walked;
    KV_POSITION pos = m.GetStartPosition();
    while (pos && walked.size() <= ref.size()) {
        uint32 k, v;
        m.GetNextAssoc(pos, k, v);
        walked.emplace_back(k, v);
    }
    EXPECT_EQ(pos, nullptr);
    // std::map iterates in ascending unsigned order, so comparing vectors checks the order of the
    // walk as well as its content.
    std::vector<std::pair<uint32, uint32>> want(ref.begin(), ref.end());
    EXPECT_EQ(walked, want);
}

}  // namespace
