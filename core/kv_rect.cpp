/*
 * Orders, clips, joins, subtracts and rounds rectangles whose edges may arrive reversed. Intersect
 * and Union put their own edges in order first and read the argument through Min and Max, so the
 * argument stays as it was. Conversions to integers apply floorf or ceilf and then saturate, and
 * they return the smaller edge first. The float rectangle's bottom becomes the integer rectangle's
 * top, since both hold the smaller y.
 */
#include "kv_rect.h"

#include <math.h>

#include "kv_matrix.h"

namespace {

template <class T>
inline T Min(T a, T b) {
    return a < b ? a : b;
}
template <class T>
inline T Max(T a, T b) {
    return a > b ? a : b;
}
template <class T>
inline void Order(T& low, T& high) {
    if (low > high) {
        T t = low;
        low = high;
        high = t;
    }
}

// An integral float to int32, saturating; NaN gives 0.
int32 SaturateInt(float v) {
    // NaN has to go first: it fails both range tests below and would reach the cast, which is
    // undefined for it.
    if (isnan(v))
        return 0;
    if (v <= -2147483648.0f)
        return INT32_MIN;
    // INT32_MAX has no exact float, so the test uses 2147483648; the largest float below that is
    // 2147483520, which the cast can hold.
    if (v >= 2147483648.0f)
        return INT32_MAX;
    return static_cast<int32>(v);
}

int32 SaturateInt64(int64 v) {
    return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : static_cast<int32>(v);
}

// An integral float to int64, kept well inside the int64 range so that sums
// of two cannot overflow; NaN gives 0.
int64 WideInt(float v) {
    const float kLimit = 4611686018427387904.0f;  // 2^62
    if (isnan(v))
        return 0;
    if (v <= -kLimit)
        return -(static_cast<int64>(1) << 62);
    if (v >= kLimit)
        return static_cast<int64>(1) << 62;
    return static_cast<int64>(v);
}

// One axis of GetClosestRect; start and size are added in 64 bits and the
// ends saturate at the int32 range.
void ClosestInterval(float low, float high, int32& from, int32& to) {
    // The length is rounded up, then the start is chosen between the two neighbours of low. For
    // 1.4 to 3.2 the size is 2; starting at 1 costs 0.2 + 0.4 and starting at 2 costs 0.8 + 0.6,
    // so the result is 1 to 3.
    float sizeF = ceilf(high - low);
    int64 size = WideInt(sizeF);
    float f = floorf(low), c = ceilf(low);
    float errorF = fabsf(high - f - sizeF) + (low - f);
    float errorC = fabsf(high - c - sizeF) + (c - low);
    int64 start = WideInt(errorF > errorC ? c : f);
    // A reversed input has a negative size, which moves from down instead of to up: 5 to 2 gives
    // size -3 and the interval 2 to 5.
    from = SaturateInt64(start + (size < 0 ? size : 0));
    to = SaturateInt64(start + (size > 0 ? size : 0));
}

KV_RECT Ordered(int32 x1, int32 x2, int32 y1, int32 y2) {
    KV_RECT r = {x1, y1, x2, y2};
    r.Normalize();
    return r;
}

}  // namespace

bool GetIntersection(float low1, float high1, float low2, float high2, float& low, float& high) {
    // On false, low and high keep whatever the caller had in them.
    if (low2 >= high1 || low1 >= high2)
        return false;
    low = Max(low1, low2);
    high = Min(high1, high2);
    return true;
}

// ---------------------------------------------------------------- KV_RECT

void KV_RECT::Normalize() {
    Order(left, right);
    Order(top, bottom);
}

void KV_RECT::Intersect(const KV_RECT& other) {
    Normalize();
    left = Max(left, Min(other.left, other.right));
    top = Max(top, Min(other.top, other.bottom));
    right = Min(right, Max(other.left, other.right));
    bottom = Min(bottom, Max(other.top, other.bottom));
    if (left > right || top > bottom)
        left = top = right = bottom = 0;
}

// An all-zero rectangle counts as the point at the origin, not as nothing: joining 10,10,20,20
// with it gives 0,0,20,20.
void KV_RECT::Union(const KV_RECT& other) {
    Normalize();
    left = Min(left, Min(other.left, other.right));
    top = Min(top, Min(other.top, other.bottom));
    right = Max(right, Max(other.left, other.right));
    bottom = Max(bottom, Max(other.top, other.bottom));
}

bool KV_RECT::Valid() const {
    // Widened before subtracting: 2000000000 - (-2000000000) would overflow int32, but here gives
    // 4000000000 and so false.
    int64 w = static_cast<int64>(right) - left;
    int64 h = static_cast<int64>(bottom) - top;
    return w >= INT32_MIN && w <= INT32_MAX && h >= INT32_MIN && h <= INT32_MAX;
}

// ---------------------------------------------------------------- CKV_FloatRect

CKV_FloatRect::CKV_FloatRect(const KV_RECT& rect)
    : left(static_cast<float>(rect.left)),
      right(static_cast<float>(rect.right)),
      bottom(static_cast<float>(rect.top)),
      top(static_cast<float>(rect.bottom)) {}

void CKV_FloatRect::Normalize() {
    Order(left, right);
    Order(bottom, top);
}

void CKV_FloatRect::Intersect(const CKV_FloatRect& other) {
    Normalize();
    left = Max(left, Min(other.left, other.right));
    bottom = Max(bottom, Min(other.bottom, other.top));
    right = Min(right, Max(other.left, other.right));
    top = Min(top, Max(other.bottom, other.top));
    if (left > right || bottom > top)
        left = right = bottom = top = 0;
}

void CKV_FloatRect::Union(const CKV_FloatRect& other) {
    Normalize();
    left = Min(left, Min(other.left, other.right));
    bottom = Min(bottom, Min(other.bottom, other.top));
    right = Max(right, Max(other.left, other.right));
    top = Max(top, Max(other.bottom, other.top));
}

bool CKV_FloatRect::Contains(const CKV_FloatRect& other) const {
    return Min(left, right) <= Min(other.left, other.right) &&
           Max(other.left, other.right) <= Max(left, right) &&
           Min(bottom, top) <= Min(other.bottom, other.top) &&
           Max(other.bottom, other.top) <= Max(bottom, top);
}

bool CKV_FloatRect::Contains(float x, float y) const {
    return Min(left, right) <= x && x <= Max(left, right) && Min(bottom, top) <= y &&
           y <= Max(bottom, top);
}

void CKV_FloatRect::UpdateRect(float x, float y) {
    left = Min(left, x);
    right = Max(right, x);
    bottom = Min(bottom, y);
    top = Max(top, y);
}

void CKV_FloatRect::GetBBox(const CKV_PSVTemplate<float>* points, int count) {
    if (count < 1 || !points) {
        left = right = bottom = top = 0;
        return;
    }
    // Seeded from the first point and not from zero, so that the origin is not drawn into the box.
    left = right = points[0].x;
    bottom = top = points[0].y;
    for (int i = 1; i < count; ++i)
        UpdateRect(points[i].x, points[i].y);
}

KV_RECT CKV_FloatRect::GetOutterRect() const {
    return Ordered(SaturateInt(floorf(left)), SaturateInt(ceilf(right)),
                   SaturateInt(floorf(bottom)), SaturateInt(ceilf(top)));
}

KV_RECT CKV_FloatRect::GetInnerRect() const {
    // Rounds inwards: 1.2..3.7 becomes 2..3, where GetOutterRect gives 1..4.
    return Ordered(SaturateInt(ceilf(left)), SaturateInt(floorf(right)), SaturateInt(ceilf(bottom)),
                   SaturateInt(floorf(top)));
}

KV_RECT CKV_FloatRect::GetClosestRect() const {
    KV_RECT r;
    ClosestInterval(left, right, r.left, r.right);
    ClosestInterval(bottom, top, r.top, r.bottom);
    return r;
}

int CKV_FloatRect::Substract4(CKV_FloatRect& cut, CKV_FloatRect* pieces) {
    Normalize();
    cut.Normalize();
    // Takes a full-height strip left of the cut, then what is above, right of and below it. For
    // 0..10 by 0..10 and a cut of x 2..6, y 3..7, the pieces are x 0..2, y 0..10; x 2..10, y
    // 7..10; x 6..10, y 0..7; and x 2..6, y 0..3.
    const float L = left, R = right, B = bottom, T = top;
    const float l = cut.left, r = cut.right, b = cut.bottom, t = cut.top;
    int n = 0;
    if (l > L)
        pieces[n++] = CKV_FloatRect(L, l, B, T);
    if (R > l && T > t)
        pieces[n++] = CKV_FloatRect(l, R, t, T);
    if (t > B && R > r)
        pieces[n++] = CKV_FloatRect(r, R, B, t);
    if (b > B)
        pieces[n++] = CKV_FloatRect(l, r, B, b);
    // A cut that sticks out makes pieces that do too, so they are clipped here. One wholly outside
    // turns into all zeros but still counts in n.
    for (int i = 0; i < n; ++i) {
        pieces[i].Normalize();
        pieces[i].Intersect(*this);
    }
    return n;
}

void CKV_FloatRect::Transform(const CKV_Matrix* matrix) {
    if (matrix)
        matrix->TransformRect(left, right, top, bottom);
}

bool KV_IsRectAdjacent(const CKV_FloatRect& r1, const CKV_FloatRect& r2, float align_tolerance,
                       float distance_tolerance, int direction) {
    // Written as a negated test so that a NaN edge is refused too, as is a rectangle of zero width
    // or height.
    if (!(r1.left < r1.right && r1.bottom < r1.top && r2.left < r2.right && r2.bottom < r2.top))
        return false;
    if (!(align_tolerance >= 0 && distance_tolerance >= 0) || (direction != 0 && direction != 1))
        return false;
    if (r1.Contains(r2) || r2.Contains(r1))
        return true;
    // Alignment along x for direction 1, along y for direction 0.
    float a1 = direction ? r1.left : r1.bottom, a2 = direction ? r1.right : r1.top;
    float b1 = direction ? r2.left : r2.bottom, b2 = direction ? r2.right : r2.top;
    // Centres may differ by the tolerance and lengths by twice that, which keeps matching edges
    // within two tolerances of each other.
    if (fabsf((a1 + a2) * 0.5f - (b1 + b2) * 0.5f) > align_tolerance)
        return false;
    if (fabsf((a2 - a1) - (b2 - b1)) > 2 * align_tolerance)
        return false;
    float d1 = direction ? r1.bottom : r1.left, d2 = direction ? r1.top : r1.right;
    float e1 = direction ? r2.bottom : r2.left, e2 = direction ? r2.top : r2.right;
    // Stays 0 when the two overlap or touch along this axis, so they pass even with a zero
    // distance_tolerance.
    float gap = 0;
    if (e1 > d2)
        gap = e1 - d2;
    else if (d1 > e2)
        gap = d1 - e2;
    return gap <= distance_tolerance;
}
