// Rectangles: the fixed cases, Substract4 on random small-integer rectangles
// checked exactly, and the integer conversions at and beyond the int32 range.
#include <gtest/gtest.h>
#include <limits.h>
#include <math.h>

#include <random>
#include <vector>

#include "kv_matrix.h"
#include "kv_rect.h"

namespace {

// Expected values come in the order of the rectangle's own fields: left, top, right, bottom here,
// but left, right, bottom, top in the float overload.
bool Same(const KV_RECT& r, int l, int t, int rr, int b) {
    return r.left == l && r.top == t && r.right == rr && r.bottom == b;
}
bool Same(const CKV_FloatRect& r, float l, float rr, float b, float t) {
    return r.left == l && r.right == rr && r.bottom == b && r.top == t;
}
// The type of r picks the overload. On failure r is evaluated again for each printed field, so it
// should be an expression without side effects.
#define EXPECT_RECT(r, ...)           \
    EXPECT_TRUE(Same(r, __VA_ARGS__)) \
        << (r).left << "," << (r).top << "," << (r).right << "," << (r).bottom

TEST(Rect, Intervals) {
    float low = 9, high = 9;
    // Intervals that only touch do not intersect, and the outputs keep their old values.
    EXPECT_FALSE(GetIntersection(0, 1, 1, 2, low, high));
    EXPECT_EQ(low, 9);
    EXPECT_TRUE(GetIntersection(0, 2, 1, 3, low, high));
    EXPECT_EQ(low, 1);
    EXPECT_EQ(high, 2);
}

TEST(Rect, IntRectangles) {
    KV_RECT r = {0, 0, 10, 10};
    // Unlike the bare intervals, rectangles that touch at x = 10 keep a result of zero width; one
    // unit further apart, in the next case, everything becomes 0.
    r.Intersect(KV_RECT{10, 5, 20, 20});
    EXPECT_RECT(r, 10, 5, 10, 10);
    r = {0, 0, 10, 10};
    r.Intersect(KV_RECT{11, 0, 20, 10});
    EXPECT_RECT(r, 0, 0, 0, 0);
    r = {10, 0, 0, 10};
    r.Intersect(KV_RECT{20, 12, 5, 2});  // both reversed
    EXPECT_RECT(r, 5, 2, 10, 10);
    r = {10, 0, 0, 10};
    r.Union(KV_RECT{20, 12, 5, 2});
    EXPECT_RECT(r, 0, 0, 20, 12);
    r = {5, 5, 8, 8};
    r.Union(KV_RECT{0, 0, 0, 0});  // an all-zero rectangle takes part
    EXPECT_RECT(r, 0, 0, 8, 8);

    // Valid asks whether width and height fit an int: 1 - INT_MIN is 2^31 + 1 and does not, while
    // -1 - INT_MIN is exactly INT_MAX and does. A reversed rectangle passes if its negative size
    // fits.
    EXPECT_FALSE((KV_RECT{INT_MIN, 0, 1, 1}).Valid());
    EXPECT_TRUE((KV_RECT{INT_MIN, 0, -1, 1}).Valid());
    EXPECT_TRUE((KV_RECT{10, 0, 0, 1}).Valid());
    EXPECT_FALSE((KV_RECT{0, INT_MAX, 0, INT_MIN}).Valid());
}

TEST(Rect, FloatRectangles) {
    // The int rectangle's top, its smaller y, becomes the float rectangle's bottom.
    CKV_FloatRect f(KV_RECT{1, 2, 3, 4});
    EXPECT_RECT(f, 1, 3, 2, 4);
    // Both rectangles are reversed in one direction and are still compared as the same area. Edges
    // count as inside.
    EXPECT_TRUE(CKV_FloatRect(0, 10, 10, 0).Contains(CKV_FloatRect(10, 0, 0, 10)));
    EXPECT_TRUE(CKV_FloatRect(0, 10, 0, 10).Contains(10, 0));
    EXPECT_FALSE(CKV_FloatRect(0, 10, 0, 10).Contains(10.01f, 0));
    CKV_FloatRect i(0, 10, 0, 10);
    i.Intersect(CKV_FloatRect(10, 20, 5, 20));
    EXPECT_RECT(i, 10, 10, 5, 10);
    i = CKV_FloatRect(0, 10, 0, 10);
    i.Intersect(CKV_FloatRect(10.5f, 20, 0, 10));
    EXPECT_RECT(i, 0, 0, 0, 0);

    CKV_PSVTemplate<float> pts[3] = {{3, 4}, {-1, 7}, {2, -2}};
    CKV_FloatRect box(9, 9, 9, 9);
    // With no points the box is reset to zeros instead of keeping its nines.
    box.GetBBox(pts, 0);
    EXPECT_RECT(box, 0, 0, 0, 0);
    box.GetBBox(pts, 1);
    EXPECT_RECT(box, 3, 3, 4, 4);
    box.GetBBox(pts, 3);
    EXPECT_RECT(box, -1, 3, -2, 7);

    CKV_FloatRect h(0.5f, 2.5f, 0.5f, 2.5f);
    EXPECT_RECT(h.GetOutterRect(), 0, 0, 3, 3);
    EXPECT_RECT(h.GetInnerRect(), 1, 1, 2, 2);
    // Rounding inwards takes 0.2 up to 1 and 0.8 down to 0, and the crossed edges come back in
    // order as 0 and 1.
    EXPECT_RECT(CKV_FloatRect(0.2f, 0.8f, 0.2f, 0.8f).GetInnerRect(), 0, 0, 1, 1);

    // The width is rounded up and the start then chosen for the best fit: 0.3 to 2.6 is 2.3 wide
    // and becomes 0 to 3, while 0.7 to 2.6 is nearer to 1 to 3 than to 0 to 2. For 0.5 to 1.5 both
    // 0 to 1 and 1 to 2 are equally near, and the lower wins.
    struct Closest {
        float low, high;
        int from, to;
    } closest[] = {{0.3f, 2.6f, 0, 3}, {0.7f, 2.6f, 1, 3}, {0.5f, 1.5f, 0, 1}, {2, -1.5f, -1, 2}};
    for (const Closest& c : closest) {
        KV_RECT r = CKV_FloatRect(c.low, c.high, c.low, c.high).GetClosestRect();
        EXPECT_EQ(r.left, c.from) << c.low << ".." << c.high;
        EXPECT_EQ(r.right, c.to) << c.low << ".." << c.high;
        EXPECT_EQ(r.top, c.from);
        EXPECT_EQ(r.bottom, c.to);
    }
}

// Beyond int32 the conversions saturate; NaN gives 0.
TEST(Rect, ConversionsAtTheInt32Range) {
    const float inf = INFINITY, nan = NAN;
    CKV_FloatRect big(-3e9f, 3e9f, -inf, inf);
    EXPECT_RECT(big.GetOutterRect(), INT_MIN, INT_MIN, INT_MAX, INT_MAX);
    EXPECT_RECT(big.GetInnerRect(), INT_MIN, INT_MIN, INT_MAX, INT_MAX);
    KV_RECT wide = CKV_FloatRect(-3e9f, 3e9f, -3e9f, 3e9f).GetClosestRect();
    EXPECT_RECT(wide, INT_MIN, INT_MIN, INT_MAX, INT_MAX);
    big.GetClosestRect();  // no undefined conversion (UBSan watches)
    // Only the right side is a number, so it alone survives the conversion.
    CKV_FloatRect odd(nan, 5, nan, nan);
    EXPECT_RECT(odd.GetOutterRect(), 0, 0, 5, 0);
    KV_RECT c = odd.GetClosestRect();
    EXPECT_EQ(c.top, 0);
    EXPECT_EQ(c.bottom, 0);
    // Start + size past int32 saturates instead of wrapping.
    KV_RECT far = CKV_FloatRect(2.1e9f, 4.2e9f, -2.1e9f, 2.1e9f).GetClosestRect();
    EXPECT_EQ(far.left, 2100000000);
    EXPECT_EQ(far.right, INT_MAX);
    // The height of 4.2e9 does not fit an int32 although both ends do, so the size must not be cut
    // before the end is formed.
    EXPECT_EQ(far.top, -2100000000);
    EXPECT_EQ(far.bottom, 2100000000);

    // The int rectangle's far corner is formed in 64 bits.
    CKV_Matrix identity;
    // The far corner lies 990 beyond INT_MAX; added up as int it would wrap and could make the
    // width negative.
    CKV_RTemplate<int> r = {INT_MAX - 10, INT_MAX - 10, 1000, 1000};
    identity.TransformRect(r);
    EXPECT_GE(r.width, 0);
    KV_RECT k = {0, 0, 10, 20};
    identity.TransformRect(k);
    EXPECT_RECT(k, 0, 0, 10, 20);
}

TEST(Rect, Substract4FixedCases) {
    CKV_FloatRect pieces[4];
    CKV_FloatRect r(0, 10, 0, 10);
    CKV_FloatRect cut(2, 4, 3, 6);
    // The order of the pieces is fixed: the left strip at full height, the part above the cut, the
    // part to its right, the part below it. Their areas 20 + 32 + 36 + 6 make 94, which is 100
    // less the cut's 6.
    ASSERT_EQ(r.Substract4(cut, pieces), 4);
    EXPECT_RECT(pieces[0], 0, 2, 0, 10);
    EXPECT_RECT(pieces[1], 2, 10, 6, 10);
    EXPECT_RECT(pieces[2], 4, 10, 0, 6);
    EXPECT_RECT(pieces[3], 2, 4, 0, 3);
    CKV_FloatRect all(0, 10, 0, 10);
    EXPECT_EQ(r.Substract4(all, pieces), 0);
    // This cut covers the whole height and the left half, so only the strip to its right remains.
    CKV_FloatRect tall(-5, 5, -5, 20);
    ASSERT_EQ(r.Substract4(tall, pieces), 1);
    EXPECT_RECT(pieces[0], 5, 10, 0, 10);
    CKV_FloatRect reversed(4, 2, 6, 3);  // normalised in place
    r.Substract4(reversed, pieces);
    EXPECT_RECT(reversed, 2, 4, 3, 6);
}

// Needs sides in order; a rectangle reversed in one direction would give a negative area.
float Area(const CKV_FloatRect& r) {
    return (r.right - r.left) * (r.top - r.bottom);
}
// Rectangles that share just an edge count as 0, because GetIntersection refuses touching
// intervals.
float Overlap(CKV_FloatRect a, const CKV_FloatRect& b) {
    float lx, hx, ly, hy;
    if (!GetIntersection(a.left, a.right, b.left, b.right, lx, hx) ||
        !GetIntersection(a.bottom, a.top, b.bottom, b.top, ly, hy))
        return 0;
    return (hx - lx) * (hy - ly);
}

TEST(Rect, Substract4OnRandomRectangles) {
    std::mt19937 rng(4);
    // Whole numbers from -12 to 12 keep every area at 576 or less and exact in float, so the sums
    // can be compared for equality. The narrow range also makes shared edges and empty rectangles
    // frequent.
    auto coord = [&] { return (float)((int)(rng() % 25) - 12); };
    for (int round = 0; round < 20000; ++round) {
        CKV_FloatRect r(coord(), coord(), coord(), coord());
        CKV_FloatRect cut(coord(), coord(), coord(), coord());
        CKV_FloatRect pieces[4];
        // Has to come before the area checks, since it puts the sides in order in place and the
        // helpers rely on that.
        int n = r.Substract4(cut, pieces);
        ASSERT_GE(n, 0);
        ASSERT_LE(n, 4);
        float sum = 0;
        for (int i = 0; i < n; ++i) {
            const CKV_FloatRect& p = pieces[i];
            if (Area(p) == 0)
                continue;  // an emptied or zero-width piece covers nothing
            ASSERT_TRUE(r.Contains(p)) << round;
            ASSERT_EQ(Overlap(p, cut), 0) << round << " piece " << i << " overlaps the cut";
            for (int j = 0; j < i; ++j)
                ASSERT_EQ(Overlap(p, pieces[j]), 0) << round << " pieces " << j << "," << i;
            sum += Area(p);
        }
        // The pieces lie inside r, miss the cut and do not overlap each other; if their areas also
        // add up to what is left, they cover the remainder completely.
        ASSERT_EQ(sum, Area(r) - Overlap(r, cut)) << round;
    }
}

// The numbers after the rectangles are the tolerance for the matching edges, the largest gap, and
// the direction: 1 for one above the other, 0 for side by side. Here b starts 2 above a, so a gap
// of 2 is accepted and 1 is not. A negative tolerance or another direction is refused.
TEST(Rect, Adjacency) {
    CKV_FloatRect a(0, 10, 0, 10), b(0, 10, 12, 22);
    EXPECT_TRUE(KV_IsRectAdjacent(a, b, 0, 2, 1));
    EXPECT_FALSE(KV_IsRectAdjacent(a, b, 0, 1, 1));
    EXPECT_FALSE(KV_IsRectAdjacent(a, b, 0, 2, 0));
    EXPECT_TRUE(KV_IsRectAdjacent(a, CKV_FloatRect(12, 22, 0, 10), 0, 2, 0));
    EXPECT_TRUE(KV_IsRectAdjacent(a, CKV_FloatRect(2, 3, 2, 3), 0, 0, 1));     // contained
    EXPECT_FALSE(KV_IsRectAdjacent(CKV_FloatRect(10, 0, 0, 10), b, 0, 2, 1));  // reversed
    EXPECT_FALSE(KV_IsRectAdjacent(a, b, -1, 2, 1));
    EXPECT_FALSE(KV_IsRectAdjacent(a, b, 0, 2, 2));
    EXPECT_TRUE(KV_IsRectAdjacent(a, CKV_FloatRect(1, 11, 5, 15), 1, 0, 1));   // overlapping
    EXPECT_FALSE(KV_IsRectAdjacent(a, CKV_FloatRect(1, 13, 5, 15), 1, 0, 1));  // widths differ
}

}  // namespace
