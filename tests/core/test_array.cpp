// The basic array (contiguous, growable) and the segmented array (units that
// never move).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "kv_array.h"

namespace {

// Records the sizes of every allocation and reallocation; can refuse them.
struct RecordingAllocator : _IKV_Allocator {
    std::vector<size_t> sizes;
    // Counts blocks handed out and not yet given back. Resizing an existing block leaves it alone,
    // so the tests can read it as the number of blocks an array holds at that moment.
    long live = 0;
    bool refuse = false;
    static RecordingAllocator* Self(_IKV_Allocator* a) {
        return static_cast<RecordingAllocator*>(a);
    }
    static void* DoAlloc(_IKV_Allocator* a, size_t n) {
        // The size goes into the log before the refusal check, so a refused request is still
        // recorded. LargestBlock depends on this to tell a request the allocator turned down from
        // one that never reached it.
        Self(a)->sizes.push_back(n);
        if (Self(a)->refuse)
            return nullptr;
        Self(a)->live++;
        return malloc(n);
    }
    static void* DoAllocDebug(_IKV_Allocator* a, size_t n, const char*, int) {
        return DoAlloc(a, n);
    }
    static void* DoRealloc(_IKV_Allocator* a, void* p, size_t n) {
        Self(a)->sizes.push_back(n);
        // Returning null without touching p follows the rule of realloc: after a failure the old
        // block is still valid and still belongs to the caller.
        if (Self(a)->refuse)
            return nullptr;
        // Reallocating from null creates a block, so it counts as a new one.
        if (!p)
            Self(a)->live++;
        return realloc(p, n);
    }
    static void* DoReallocDebug(_IKV_Allocator* a, void* p, size_t n, const char*, int) {
        return DoRealloc(a, p, n);
    }
    static void DoFree(_IKV_Allocator* a, void* p) {
        if (p)
            Self(a)->live--;
        free(p);
    }
    // The base is a table of function pointers, so the five entries must be filled before an array
    // uses it. Each function gets the base pointer back and casts it down to reach the log and the
    // switches.
    RecordingAllocator() {
        AllocDebug = DoAllocDebug;
        Alloc = DoAlloc;
        ReallocDebug = DoReallocDebug;
        Realloc = DoRealloc;
        Free = DoFree;
    }
};

// Writes base + i into each byte of unit i, so that reading one byte is enough to tell which unit
// it came from. With base 10, unit 4 holds 14.
void Fill(CKV_BasicArray& a, uint8 base) {
    for (int i = 0; i < a.GetSize(); i++)
        memset(a.GetDataPtr(i), base + i, a.GetUnitSize());
}

uint8 First(const CKV_BasicArray& a, int i) {
    return *a.GetDataPtr(i);
}

}  // namespace

TEST(BasicArray, UnitSizeLimits) {
    struct {
        int given, unit;
    } cases[] = {{8, 8}, {0x10000000, 0x10000000}, {0x10000001, 4}, {-8, 4}, {1, 1}};
    for (auto c : cases) {
        CKV_BasicArray a(c.given, nullptr);
        EXPECT_EQ(a.GetUnitSize(), c.unit) << c.given;
    }
    // A unit size of 0 makes no usable array.
    CKV_BasicArray zero(0, nullptr);
    EXPECT_FALSE(zero.SetSize(1, -1));
    EXPECT_EQ(zero.GetDataPtr(0), nullptr);
}

TEST(BasicArray, SetSizeGrowthSteps) {
    RecordingAllocator rec;
    CKV_BasicArray a(8, &rec);
    // The first block is exactly what was asked; then 4 units at a time
    // while fewer than 32 are in use, then an eighth of the units in use.
    ASSERT_TRUE(a.SetSize(3, -1));
    ASSERT_TRUE(a.SetSize(4, -1));
    ASSERT_TRUE(a.SetSize(32, -1));
    ASSERT_TRUE(a.SetSize(33, -1));
    // From 3 units a request for 4 adds a step of 4, giving 7. A request for 32 is beyond 7 + 4,
    // so it gets exactly 32. The request for 33 then adds 32 / 8 = 4 units, giving 36.
    std::vector<size_t> want = {3 * 8, 7 * 8, 32 * 8, 36 * 8};
    EXPECT_EQ(rec.sizes, want);
    EXPECT_EQ(a.m_nMaxSize, 36);

    // 40 units in a block of 40: one more reallocates to 45, units 40..44 zero.
    CKV_BasicArray b(8, &rec);
    ASSERT_TRUE(b.SetSize(40, -1));
    Fill(b, 1);
    // Clears the log so that the next check sees the growth alone and not the first block.
    rec.sizes.clear();
    ASSERT_TRUE(b.SetSize(41, -1));
    EXPECT_EQ(rec.sizes, std::vector<size_t>{45 * 8});
    for (int i = 40; i < 45; i++)
        for (int k = 0; k < 8; k++)
            EXPECT_EQ(b.m_pData[i * 8 + k], 0) << i;

    // A fixed step and the cap of 1024 units.
    CKV_BasicArray c(1, &rec);
    // The step of 3 is kept by the array: the next call passes -1, which leaves the step as it is,
    // and 10 + 3 gives 13.
    ASSERT_TRUE(c.SetSize(10, 3));
    rec.sizes.clear();
    ASSERT_TRUE(c.SetSize(11, -1));
    EXPECT_EQ(rec.sizes, std::vector<size_t>{13});
    CKV_BasicArray d(1, &rec);
    // An eighth of 20000 is 2500, which is above the cap, so the block grows by 1024.
    ASSERT_TRUE(d.SetSize(20000, -1));
    rec.sizes.clear();
    ASSERT_TRUE(d.SetSize(20001, -1));
    EXPECT_EQ(rec.sizes, std::vector<size_t>{20000 + 1024});
}

TEST(BasicArray, ShrinkAndRegrowClearsUnits) {
    CKV_BasicArray a(4, nullptr);
    ASSERT_TRUE(a.SetSize(10, -1));
    Fill(a, 1);
    uint8* data = a.m_pData;
    ASSERT_TRUE(a.SetSize(2, -1));
    EXPECT_EQ(a.m_pData, data) << "shrinking keeps the block";
    // The block is still large enough, so nothing needs to be allocated here. The units that come
    // back into use must be cleared, or the old values 3 to 10 would show again.
    ASSERT_TRUE(a.SetSize(10, -1));
    EXPECT_EQ(First(a, 1), 2);
    for (int i = 2; i < 10; i++)
        EXPECT_EQ(First(a, i), 0) << i;
    // Unlike a shrink to 2, a size of 0 gives the block up.
    ASSERT_TRUE(a.SetSize(0, -1));
    EXPECT_EQ(a.m_pData, nullptr);
    EXPECT_EQ(a.m_nMaxSize, 0);
}

// A refused size, and a failed reallocation, leave the array as it was.
TEST(BasicArray, RefusedSizeKeepsTheUnits) {
    CKV_BasicArray a(8, nullptr);
    ASSERT_TRUE(a.SetSize(5, -1));
    Fill(a, 10);
    // With 8-byte units, 33554433 is one unit over 256 MiB, and 0x7FFFFFFF units would not fit a
    // 32-bit byte count. Both must be turned down before the current units are touched.
    for (int bad : {-1, 33554433, 0x7FFFFFFF}) {
        EXPECT_FALSE(a.SetSize(bad, -1)) << bad;
        ASSERT_EQ(a.GetSize(), 5);
        EXPECT_EQ(First(a, 4), 14);
    }
    RecordingAllocator rec;
    CKV_BasicArray b(8, &rec);
    ASSERT_TRUE(b.SetSize(4, -1));
    Fill(b, 1);
    // Going from 4 to 100 units needs a larger block, so this reaches the allocator and fails
    // there. The size may change only after the new block is in hand.
    rec.refuse = true;
    EXPECT_FALSE(b.SetSize(100, -1));
    EXPECT_EQ(b.GetSize(), 4);
    EXPECT_EQ(First(b, 3), 4);
    rec.refuse = false;

    CKV_BasicArray c(8, &rec);
    // Here there is no earlier block to fall back on, so the failure must leave a null pointer
    // together with size 0.
    rec.refuse = true;
    EXPECT_FALSE(c.SetSize(4, -1));
    EXPECT_EQ(c.m_pData, nullptr);
    EXPECT_EQ(c.GetSize(), 0);
}

TEST(BasicArray, LargestBlock) {
    // Exactly 256 MiB passes the limit and is asked of the allocator (which
    // refuses here, to spare the memory); one unit more is refused at once.
    RecordingAllocator rec;
    rec.refuse = true;
    CKV_BasicArray a(8, &rec);
    EXPECT_FALSE(a.SetSize(33554432, -1));
    EXPECT_EQ(rec.sizes, std::vector<size_t>{0x10000000});
    rec.sizes.clear();
    EXPECT_FALSE(a.SetSize(33554433, -1));
    // An empty log shows that the limit is checked before the allocator is called.
    EXPECT_TRUE(rec.sizes.empty());
    EXPECT_EQ(a.GetSize(), 0);
}

TEST(BasicArray, InsertRemoveAndCopy) {
    CKV_BasicArray a(2, nullptr);
    ASSERT_TRUE(a.SetSize(5, -1));
    Fill(a, 1);
    // An index past the end is allowed: the size becomes index + count, 10 + 2 = 12, and the gap 5
    // to 9 is cleared along with the two new units.
    uint8* p = a.InsertSpaceAt(10, 2);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p, a.GetDataPtr(10));
    EXPECT_EQ(a.GetSize(), 12);
    for (int i = 5; i < 12; i++)
        EXPECT_EQ(First(a, i), 0) << i;

    CKV_BasicArray b(2, nullptr);
    ASSERT_TRUE(b.SetSize(5, -1));
    Fill(b, 1);
    // Inside the array the units from index 1 on move up by two, and the two opened units are
    // cleared instead of keeping what was there.
    p = b.InsertSpaceAt(1, 2);
    ASSERT_NE(p, nullptr);
    uint8 want[] = {1, 0, 0, 2, 3, 4, 5};
    ASSERT_EQ(b.GetSize(), 7);
    for (int i = 0; i < 7; i++)
        EXPECT_EQ(First(b, i), want[i]) << i;

    CKV_BasicArray five(2, nullptr);
    ASSERT_TRUE(five.SetSize(5, -1));
    Fill(five, 1);
    struct {
        // Units 3 to 5 reach one past the end, and a count of 0 is refused too. The last two pairs
        // overflow an int when index and count are added, so a plain sum would wrap to a negative
        // end and look valid.
        int index, count;
    } refused[] = {{3, 3}, {-1, 1}, {0, 0}, {3, 0x7FFFFFFF}, {0x7FFFFFFF, 0x7FFFFFFF}};
    for (auto r : refused)
        EXPECT_FALSE(five.RemoveAt(r.index, r.count)) << r.index << "," << r.count;
    EXPECT_EQ(five.GetSize(), 5);
    // 3 + 2 ends exactly at the size, which is the furthest a removal may reach.
    EXPECT_TRUE(five.RemoveAt(3, 2));
    EXPECT_EQ(five.GetSize(), 3);
    EXPECT_TRUE(five.RemoveAt(0, 1));
    EXPECT_EQ(First(five, 0), 2);
    // Takes the last four of 1, 0, 0, 2, 3, 4, 5 and leaves 1, 0, 0, which the copies below start
    // from.
    EXPECT_TRUE(b.RemoveAt(3, 4));
    EXPECT_EQ(b.GetSize(), 3);
    EXPECT_EQ(b.InsertSpaceAt(0x7FFFFFFF, 1), nullptr) << "index + count overflows";
    EXPECT_EQ(b.InsertSpaceAt(1, 0x7FFFFFFF), nullptr);
    EXPECT_EQ(b.InsertSpaceAt(-1, 1), nullptr);
    EXPECT_EQ(b.GetSize(), 3);

    CKV_BasicArray c(b, nullptr);
    EXPECT_EQ(c.GetSize(), 3);
    EXPECT_EQ(First(c, 2), 0);
    // The source is also the array that grows, so its block may move before the units are copied.
    // The result must be 1, 0, 0, 1, 0, 0.
    EXPECT_TRUE(c.Append(c));
    EXPECT_EQ(c.GetSize(), 6);
    EXPECT_EQ(First(c, 3), 1);
    EXPECT_TRUE(c.InsertAt(1, &b));
    EXPECT_EQ(c.GetSize(), 9);
    EXPECT_EQ(First(c, 1), 1);
    // A null source is an error, while an empty array below is accepted and adds nothing.
    EXPECT_FALSE(c.InsertAt(0, nullptr));
    CKV_BasicArray empty(2, nullptr);
    EXPECT_TRUE(c.InsertAt(0, &empty));
    EXPECT_TRUE(c.Copy(empty));
    EXPECT_EQ(c.GetSize(), 0);
    EXPECT_EQ(c.GetDataPtr(0), nullptr);
}

TEST(BasicArray, TypedForm) {
    CKV_ArrayTemplate<int> a;
    for (int i = 0; i < 100; i++)
        ASSERT_TRUE(a.Add(i * 3));
    EXPECT_EQ(a.GetSize(), 100);
    EXPECT_EQ(a[99], 297);
    EXPECT_EQ(a.Find(30), 10);
    // Inserts the value -1 twice at the front, so the old first value, 0, moves to index 2.
    EXPECT_TRUE(a.InsertAt(0, -1, 2));
    EXPECT_EQ(a.GetAt(1), -1);
    EXPECT_EQ(a.GetAt(2), 0);
    // Writing past the end grows the array to index + 1 units. The units between the old end and
    // index 200 read as 0.
    EXPECT_TRUE(a.SetAtGrow(200, 7));
    EXPECT_EQ(a.GetSize(), 201);
    EXPECT_EQ(a.GetAt(150), 0);
    EXPECT_EQ(a.GetAt(1000), 0);
}

// ---------------------------------------------------------------- segmented array

TEST(SegmentedArray, GrowsInDepthAndUnitsStayPut) {
    RecordingAllocator rec;
    {
        CKV_BaseSegmentedArray s(24, 16, 4, &rec);
        std::vector<uint8*> units;
        struct {
            int count, depth;
        } steps[] = {{16, 0}, {17, 1}, {64, 1}, {65, 2}, {256, 2}, {257, 3}, {1500, 4}};
        for (auto st : steps) {
            while ((int)units.size() < st.count) {
                uint8* u = static_cast<uint8*>(s.Add());
                ASSERT_NE(u, nullptr);
                // Filling all 24 bytes makes an overlap between neighbours visible: the check of
                // byte 23 below would find another unit's number.
                memset(u, (int)(units.size() & 0xFF), 24);
                units.push_back(u);
            }
            EXPECT_EQ(s.GetIndexDepth(), st.depth) << st.count;
        }
        for (size_t i = 0; i < units.size(); i++) {
            // The addresses were saved while the tree was still growing. Finding the same ones at
            // the end shows that added levels did not move units.
            ASSERT_EQ(s.GetAt((int)i), units[i]) << i;
            EXPECT_EQ(units[i][23], (uint8)(i & 0xFF)) << i;
        }
        EXPECT_EQ(s.GetAt(-1), nullptr);
        EXPECT_EQ(s.GetAt((int)units.size()), nullptr);
    }
    // Must come after the inner scope, because the tree is freed when s is destroyed.
    EXPECT_EQ(rec.live, 0) << "the tree is freed whole";
}

TEST(SegmentedArray, DeleteMovesUnitsDownAndReleasesSegments) {
    RecordingAllocator rec;
    CKV_BaseSegmentedArray s(24, 16, 4, &rec);
    for (int i = 0; i < 20; i++)
        *static_cast<uint8*>(s.Add()) = (uint8)i;
    long before = rec.live;
    // The 20 units fill one segment and 4 places of a second. Removing the first 4 copies later
    // values down, so unit 0 now reads 4, and the 16 left fit in the first segment. Addresses stay
    // fixed but the values behind them do not.
    s.Delete(0, 4);
    EXPECT_EQ(s.GetSize(), 16);
    EXPECT_EQ(s.GetIndexDepth(), 1);
    EXPECT_EQ(rec.live, before - 1) << "the second segment is released";
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(*static_cast<uint8*>(s.GetAt(i)), i + 4) << i;
    s.Delete(10, 7);  // beyond the count: nothing
    s.Delete(-1, 1);
    EXPECT_EQ(s.GetSize(), 16);
    // Adding again reuses the index block.
    for (int i = 0; i < 5; i++)
        ASSERT_NE(s.Add(), nullptr);
    EXPECT_EQ(s.GetSize(), 21);
    s.Delete(0, 21);
    EXPECT_EQ(s.GetSize(), 0);
    ASSERT_NE(s.Add(), nullptr);
    // s is still alive when the count is checked, so RemoveAll itself has to free the index blocks
    // and segments.
    s.RemoveAll();
    EXPECT_EQ(rec.live, 0);
}

TEST(SegmentedArray, IterateStopsAtTheFirstRefusal) {
    // With 3 units per segment and 2 entries per index block, 20 units need 7 segments, so the
    // walk has to go down through several index levels and still keep the order.
    CKV_BaseSegmentedArray s(4, 3, 2, nullptr);
    for (int i = 0; i < 20; i++)
        *static_cast<uint8*>(s.Add()) = (uint8)(i + 1);
    struct Seen {
        std::vector<int> order;
        uint8 stop;
    } seen{{}, 7};
    // The lambda captures nothing, so it can be passed as a plain function. Its state travels
    // through param instead.
    auto cb = [](void* param, void* unit) {
        Seen* st = static_cast<Seen*>(param);
        uint8 v = *static_cast<uint8*>(unit);
        st->order.push_back(v);
        return v != st->stop;
    };
    void* hit = s.Iterate(cb, &seen);
    // Value 7 sits at index 6. Iterate returns the unit whose callback gave false, and that unit
    // is counted among the 7 seen.
    EXPECT_EQ(hit, s.GetAt(6));
    EXPECT_EQ(seen.order.size(), 7u);
    seen.order.clear();
    // The stored values are 1 to 20, so 0 stops nothing and the walk ends with null.
    seen.stop = 0;
    EXPECT_EQ(s.Iterate(cb, &seen), nullptr);
    ASSERT_EQ(seen.order.size(), 20u);
    for (int i = 0; i < 20; i++)
        EXPECT_EQ(seen.order[i], i + 1);
    CKV_BaseSegmentedArray empty(4, 3, 2, nullptr);
    EXPECT_EQ(empty.Iterate(cb, &seen), nullptr);
}

TEST(SegmentedArray, UnusableSizesAreRefused) {
    struct {
        int unit, seg, index;
    } cases[] = {{0, 16, 4}, {8, 0, 4}, {8, -3, 4}, {8, 16, 1}, {8, 16, 0}};
    for (auto c : cases) {
        CKV_BaseSegmentedArray s(c.unit, c.seg, c.index, nullptr);
        EXPECT_EQ(s.Add(), nullptr) << c.unit << "," << c.seg << "," << c.index;
        EXPECT_EQ(s.GetSize(), 0);
    }
}

TEST(SegmentedArray, FailedAddKeepsTheArray) {
    RecordingAllocator rec;
    // Two segments of 2 units under one index block of 2 entries are full at 4 units, so the fifth
    // Add has to ask for memory.
    CKV_BaseSegmentedArray s(8, 2, 2, &rec);
    for (int i = 0; i < 4; i++)
        *static_cast<uint8*>(s.Add()) = (uint8)i;
    rec.refuse = true;
    EXPECT_EQ(s.Add(), nullptr);
    EXPECT_EQ(s.GetSize(), 4);
    rec.refuse = false;
    // Repeating the same Add with memory available shows that the failed one left the tree usable.
    EXPECT_NE(s.Add(), nullptr);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(*static_cast<uint8*>(s.GetAt(i)), i);
}
