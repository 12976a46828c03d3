/*
 * Builds, combines, inverts and applies 2-D affine matrices, with a small general 3x3 type at the
 * end. Building methods change the object in place; Rotate, Shear and ConcatInverse go through
 * Concat, while Translate and Scale update the affected terms directly. The transform methods
 * leave the matrix alone and write back to their arguments or return a distance. Points use all
 * six terms, vectors and distances only a to d, and a rectangle becomes the box around its four
 * transformed corners.
 */
#include "kv_matrix.h"

#include <math.h>

#include "kv_system.h"

namespace {

// The axis cases skip the squaring, so they stay exact and cannot overflow: (1e20, 0) gives 1e20,
// although 1e20 squared exceeds a float.
inline float Length(float x, float y) {
    if (y == 0)
        return fabsf(x);
    if (x == 0)
        return fabsf(y);
    return sqrtf(x * x + y * y);
}

inline float Min4(float p, float q, float r, float s) {
    float m = p < q ? p : q;
    m = m < r ? m : r;
    return m < s ? m : s;
}
inline float Max4(float p, float q, float r, float s) {
    float m = p > q ? p : q;
    m = m > r ? m : r;
    return m > s ? m : s;
}

}  // namespace

void CKV_Matrix::Set(float a1, float b1, float c1, float d1, float e1, float f1) {
    a = a1;
    b = b1;
    c = c1;
    d = d1;
    e = e1;
    f = f1;
}

void CKV_Matrix::Set(const float* six) {
    if (six)
        Set(six[0], six[1], six[2], six[3], six[4], six[5]);
}

// The left factor acts on a point first. With this a scale by 2 and other a shift of 10 in x,
// appending gives e = 10, while prepending gives e = 20 because the shift is scaled too.
void CKV_Matrix::Concat(const CKV_Matrix& other, bool prepended) {
    const CKV_Matrix n = other;  // other may be this matrix
    const CKV_Matrix m = *this;
    // The product l * r; prepending swaps the factors.
    const CKV_Matrix& l = prepended ? n : m;
    const CKV_Matrix& r = prepended ? m : n;
    a = l.a * r.a + l.b * r.c;
    b = l.a * r.b + l.b * r.d;
    c = l.c * r.a + l.d * r.c;
    d = l.c * r.b + l.d * r.d;
    e = l.e * r.a + l.f * r.c + r.e;
    f = l.e * r.b + l.f * r.d + r.f;
}

void CKV_Matrix::Concat(float a1, float b1, float c1, float d1, float e1, float f1,
                        bool prepended) {
    Concat(CKV_Matrix(a1, b1, c1, d1, e1, f1), prepended);
}

// Works from a copy, since other may be this matrix. For a = 2, d = 4, e = 10, f = 20 the
// determinant is 8 and the result is a = 0.5, d = 0.25, e = -5, f = -5, which takes (12, 24) back
// to (1, 1).
void CKV_Matrix::SetReverse(const CKV_Matrix& other) {
    const CKV_Matrix m = other;
    float det = m.a * m.d - m.b * m.c;
    if (det == 0)
        return;
    a = m.d / det;
    b = -m.b / det;
    c = -m.c / det;
    d = m.a / det;
    e = (m.c * m.f - m.d * m.e) / det;
    f = -(m.a * m.f - m.b * m.e) / det;
}

// inverse starts as the identity, so an m with determinant 0 leaves this matrix unchanged.
void CKV_Matrix::ConcatInverse(const CKV_Matrix& m, bool prepended) {
    CKV_Matrix inverse;
    inverse.SetReverse(m);
    Concat(inverse, prepended);
}

// A prepended shift passes through the linear part first; an appended one is simply added to the
// result.
void CKV_Matrix::Translate(float x, float y, bool prepended) {
    if (prepended) {
        e += a * x + c * y;
        f += b * x + d * y;
    } else {
        e += x;
        f += y;
    }
}

// Appending scales the outputs: a, c, e by sx and b, d, f by sy. Prepending scales the inputs: a,
// b by sx and c, d by sy, leaving the translation alone.
void CKV_Matrix::Scale(float sx, float sy, bool prepended) {
    a *= sx;
    d *= sy;
    if (prepended) {
        b *= sx;
        c *= sy;
    } else {
        b *= sy;
        c *= sx;
        e *= sx;
        f *= sy;
    }
}

void CKV_Matrix::Rotate(float radians, bool prepended) {
    float cosValue = cosf(radians);
    float sinValue = sinf(radians);
    Concat(cosValue, sinValue, -sinValue, cosValue, 0, 0, prepended);
}

void CKV_Matrix::RotateAt(float radians, float x, float y, bool prepended) {
    Translate(x, y, prepended);
    Rotate(radians, prepended);
    Translate(-x, -y, prepended);
}

// Both arguments are angles in radians: y gains x * tan(alpha) and x gains y * tan(beta).
void CKV_Matrix::Shear(float alpha, float beta, bool prepended) {
    Concat(1, KVSYS_tan(alpha), KVSYS_tan(beta), 1, 0, 0, prepended);
}

// Replaces the whole matrix with a scale and shift taking src onto dest. Mapping x from 0..100 to
// 10..60 gives a = 0.5 and e = 10. A source side shorter than 0.001 keeps scale 1, which avoids
// dividing by almost nothing, and is only shifted.
void CKV_Matrix::MatchRect(const CKV_FloatRect& dest, const CKV_FloatRect& src) {
    float sx = src.left - src.right;
    float sy = src.bottom - src.top;
    a = fabsf(sx) < 0.001f ? 1 : (dest.left - dest.right) / sx;
    d = fabsf(sy) < 0.001f ? 1 : (dest.bottom - dest.top) / sy;
    b = c = 0;
    e = dest.left - src.left * a;
    f = dest.bottom - src.bottom * d;
}

// The threshold is absolute: a uniform scale of 0.005 has determinant 0.000025 and counts as not
// invertible, though SetReverse, which rejects only 0, would still invert it.
bool CKV_Matrix::IsInvertible() const {
    return fabsf(a * d - b * c) >= 0.0001f;
}

// Multiplying by 1000 instead of dividing copes with zero terms. A 45 degree rotation satisfies
// neither this test nor IsScaled.
bool CKV_Matrix::Is90Rotated() const {
    return fabsf(b) > fabsf(1000 * a) && fabsf(c) > fabsf(1000 * d);
}

bool CKV_Matrix::IsScaled() const {
    return fabsf(a) > fabsf(1000 * b) && fabsf(d) > fabsf(1000 * c);
}

float CKV_Matrix::GetXUnit() const {
    return Length(a, b);
}

float CKV_Matrix::GetYUnit() const {
    return Length(c, d);
}

float CKV_Matrix::GetUnitArea() const {
    return fabsf(a * d - b * c);
}

CKV_FloatRect CKV_Matrix::GetUnitRect() const {
    CKV_FloatRect r(0, 1, 0, 1);
    r.Transform(this);
    return r;
}

void CKV_Matrix::GetUnitRect(CKV_RTemplate<float>& rect) const {
    CKV_FloatRect r = GetUnitRect();
    rect.left = r.left;
    rect.top = r.bottom;
    rect.width = r.right - r.left;
    rect.height = r.top - r.bottom;
}

void CKV_Matrix::GetUnitParallelogram(CKV_PRLTemplate<float>& p) const {
    p.origin.x = e;
    p.origin.y = f;
    p.U.x = a;
    p.U.y = b;
    p.V.x = c;
    p.V.y = d;
}

void CKV_Matrix::TransformPoint(float& x, float& y) const {
    float x1 = a * x + c * y + e;
    float y1 = b * x + d * y + f;
    x = x1;
    y = y1;
}

void CKV_Matrix::TransformPoint(int& x, int& y) const {
    float fx = static_cast<float>(x), fy = static_cast<float>(y);
    TransformPoint(fx, fy);
    x = KVSYS_round(fx);
    y = KVSYS_round(fy);
}

void CKV_Matrix::TransformPoints(CKV_PSVTemplate<float>* points, int count) const {
    for (int k = 0; points && k < count; ++k)
        TransformPoint(points[k].x, points[k].y);
}

void CKV_Matrix::TransformPoints(CKV_PSVTemplate<int>* points, int count) const {
    for (int k = 0; points && k < count; ++k)
        TransformPoint(points[k].x, points[k].y);
}

// Leaves out e and f, because a direction or size does not move with the origin.
void CKV_Matrix::TransformVector(CKV_VTemplate<float>& v) const {
    float x1 = a * v.x + c * v.y;
    float y1 = b * v.x + d * v.y;
    v.x = x1;
    v.y = y1;
}

void CKV_Matrix::TransformVector(CKV_VTemplate<int>& v) const {
    CKV_VTemplate<float> w = {static_cast<float>(v.x), static_cast<float>(v.y)};
    TransformVector(w);
    v.x = KVSYS_round(w.x);
    v.y = KVSYS_round(w.y);
}

// The result is never negative, whatever the sign of dx: a = 3, b = 4, dx = -2 gives 10.
float CKV_Matrix::TransformXDistance(float dx) const {
    return Length(a * dx, b * dx);
}

int CKV_Matrix::TransformXDistance(int dx) const {
    return KVSYS_round(TransformXDistance(static_cast<float>(dx)));
}

float CKV_Matrix::TransformYDistance(float dy) const {
    return Length(c * dy, d * dy);
}

int CKV_Matrix::TransformYDistance(int dy) const {
    return KVSYS_round(TransformYDistance(static_cast<float>(dy)));
}

float CKV_Matrix::TransformDistance(float dx, float dy) const {
    return Length(a * dx + c * dy, b * dx + d * dy);
}

int CKV_Matrix::TransformDistance(int dx, int dy) const {
    return KVSYS_round(TransformDistance(static_cast<float>(dx), static_cast<float>(dy)));
}

float CKV_Matrix::TransformDistance(float distance) const {
    return (GetXUnit() + GetYUnit()) * distance * 0.5f;
}

void CKV_Matrix::TransformParallelogram(CKV_PRLTemplate<float>& p) const {
    TransformPoint(p.origin.x, p.origin.y);
    TransformVector(p.U);
    TransformVector(p.V);
}

void CKV_Matrix::TransformParallelogram(CKV_PRLTemplate<int>& p) const {
    TransformPoint(p.origin.x, p.origin.y);
    TransformVector(p.U);
    TransformVector(p.V);
}

// All four corners are needed, since a rotation can make any of them the extreme. With a = 0, b =
// 1, c = -1, d = 0, the box x 0..2, y 0..1 becomes x -1..0, y 0..2.
void CKV_Matrix::TransformRect(float& left, float& right, float& top, float& bottom) const {
    float x[4] = {left, left, right, right};
    float y[4] = {top, bottom, top, bottom};
    for (int k = 0; k < 4; ++k)
        TransformPoint(x[k], y[k]);
    left = Min4(x[0], x[1], x[2], x[3]);
    right = Max4(x[0], x[1], x[2], x[3]);
    bottom = Min4(y[0], y[1], y[2], y[3]);
    top = Max4(y[0], y[1], y[2], y[3]);
}

void CKV_Matrix::TransformRect(CKV_RTemplate<float>& rect) const {
    float left = rect.left, right = rect.left + rect.width;
    float top = rect.top, bottom = rect.top + rect.height;
    TransformRect(left, right, top, bottom);
    // bottom now holds the smallest y, top the largest.
    rect.left = left;
    rect.top = bottom;
    rect.width = right - left;
    rect.height = top - bottom;
}

void CKV_Matrix::TransformRect(CKV_RTemplate<int>& rect) const {
    // The far corner in 64 bits: left + width may pass int32.
    float left = static_cast<float>(rect.left);
    float right = static_cast<float>(static_cast<int64>(rect.left) + rect.width);
    float top = static_cast<float>(rect.top);
    float bottom = static_cast<float>(static_cast<int64>(rect.top) + rect.height);
    TransformRect(left, right, top, bottom);
    rect.left = KVSYS_round(left);
    rect.top = KVSYS_round(bottom);
    // The size is rounded from the unrounded edges, so left + width may differ by one from the
    // rounded right edge. The KV_RECT form rounds each edge instead.
    rect.width = KVSYS_round(right - left);
    rect.height = KVSYS_round(top - bottom);
}

void CKV_Matrix::TransformRect(KV_RECT& rect) const {
    float left = static_cast<float>(rect.left), right = static_cast<float>(rect.right);
    float top = static_cast<float>(rect.top), bottom = static_cast<float>(rect.bottom);
    TransformRect(left, right, top, bottom);
    rect.left = KVSYS_round(left);
    rect.right = KVSYS_round(right);
    rect.top = KVSYS_round(bottom);
    rect.bottom = KVSYS_round(top);
}

namespace {

// The float and int forms alike: the box as a rectangle, the radii as distances.
template <class T>
void TransformRoundRectOf(const CKV_Matrix& m, CKV_RRTemplate<T>& rect) {
    CKV_RTemplate<T> r = {rect.left, rect.top, rect.width, rect.height};
    m.TransformRect(r);
    rect.left = r.left;
    rect.top = r.top;
    rect.width = r.width;
    rect.height = r.height;
    // T selects the float or the rounding int overload; the radii do not depend on the box just
    // computed.
    rect.radiusX = m.TransformXDistance(rect.radiusX);
    rect.radiusY = m.TransformYDistance(rect.radiusY);
}

}  // namespace

void CKV_Matrix::TransformRoundRect(CKV_RRTemplate<float>& rect) const {
    TransformRoundRectOf(*this, rect);
}

void CKV_Matrix::TransformRoundRect(CKV_RRTemplate<int>& rect) const {
    TransformRoundRectOf(*this, rect);
}

// ---------------------------------------------------------------- CKV_Matrix_3by3

CKV_Matrix_3by3 CKV_Matrix_3by3::Inverse() const {
    // ca, cb and cc are the cofactors of the first row; they give the determinant and, divided by
    // it, the first column of the inverse. For diagonal 2, 4, 1 the determinant is 8 and the
    // inverse diagonal 0.5, 0.25, 1.
    float ca = e * i - f * h, cb = f * g - d * i, cc = d * h - e * g;
    float det = a * ca + b * cb + c * cc;
    if (fabs(static_cast<double>(det)) < 1e-7)
        return CKV_Matrix_3by3();
    return CKV_Matrix_3by3(ca / det, (c * h - b * i) / det, (b * f - c * e) / det, cb / det,
                           (a * i - c * g) / det, (c * d - a * f) / det, cc / det,
                           (b * g - a * h) / det, (a * e - b * d) / det);
}

// Computes this x m. Since TransformVector treats v as a column, m acts first, the reverse of the
// factor order in CKV_Matrix.
CKV_Matrix_3by3 CKV_Matrix_3by3::Multiply(const CKV_Matrix_3by3& m) const {
    return CKV_Matrix_3by3(
        a * m.a + b * m.d + c * m.g, a * m.b + b * m.e + c * m.h, a * m.c + b * m.f + c * m.i,
        d * m.a + e * m.d + f * m.g, d * m.b + e * m.e + f * m.h, d * m.c + e * m.f + f * m.i,
        g * m.a + h * m.d + i * m.g, g * m.b + h * m.e + i * m.h, g * m.c + h * m.f + i * m.i);
}

CKV_Vector_3by1 CKV_Matrix_3by3::TransformVector(const CKV_Vector_3by1& v) const {
    return CKV_Vector_3by1(a * v.a + b * v.b + c * v.c, d * v.a + e * v.b + f * v.c,
                           g * v.a + h * v.b + i * v.c);
}
