// The 2-D affine matrix and a small general 3x3 matrix. A point (x, y) maps
// to (a x + c y + e, b x + d y + f); applying M first and N second is M x N.
// With prepended false a new matrix N is applied after this one (this x N),
// with it true before (N x this). Integer forms transform in single precision
// and round with KVSYS_round.
#ifndef KV_MATRIX_H
#define KV_MATRIX_H

#include "kv_base.h"
#include "kv_rect.h"

class CKV_Matrix {
public:
    CKV_Matrix() : a(1), b(0), c(0), d(1), e(0), f(0) {}
    CKV_Matrix(float a1, float b1, float c1, float d1, float e1, float f1)
        : a(a1), b(b1), c(c1), d(d1), e(e1), f(f1) {}

    void Set(float a1, float b1, float c1, float d1, float e1, float f1);
    void Set(const float* six);
    void SetIdentity() { Set(1, 0, 0, 1, 0, 0); }

    void Concat(const CKV_Matrix& n, bool prepended = false);
    void Concat(float a1, float b1, float c1, float d1, float e1, float f1, bool prepended = false);
    // A matrix whose determinant is exactly 0 leaves this unchanged.
    void SetReverse(const CKV_Matrix& m);
    void ConcatInverse(const CKV_Matrix& m, bool prepended = false);
    void Translate(float x, float y, bool prepended = false);
    void Scale(float sx, float sy, bool prepended = false);
    void Rotate(float radians, bool prepended = false);
    void RotateAt(float radians, float x, float y, bool prepended = false);
    void Shear(float alpha, float beta, bool prepended = false);
    void MatchRect(const CKV_FloatRect& dest, const CKV_FloatRect& src);

    bool IsInvertible() const;
    bool Is90Rotated() const;
    bool IsScaled() const;
    float GetXUnit() const;
    float GetYUnit() const;
    float GetUnitArea() const;
    CKV_FloatRect GetUnitRect() const;
    void GetUnitRect(CKV_RTemplate<float>& rect) const;
    void GetUnitParallelogram(CKV_PRLTemplate<float>& p) const;

    void TransformPoint(float& x, float& y) const;
    void TransformPoint(int& x, int& y) const;
    void TransformPoints(CKV_PSVTemplate<float>* points, int count) const;
    void TransformPoints(CKV_PSVTemplate<int>* points, int count) const;
    void TransformVector(CKV_VTemplate<float>& v) const;
    void TransformVector(CKV_VTemplate<int>& v) const;
    float TransformXDistance(float dx) const;
    int TransformXDistance(int dx) const;
    float TransformYDistance(float dy) const;
    int TransformYDistance(int dy) const;
    float TransformDistance(float dx, float dy) const;
    int TransformDistance(int dx, int dy) const;
    // (GetXUnit() + GetYUnit()) x distance x 0.5.
    float TransformDistance(float distance) const;
    void TransformParallelogram(CKV_PRLTemplate<float>& p) const;
    void TransformParallelogram(CKV_PRLTemplate<int>& p) const;
    // The box of the four corners: left/right the smallest/largest x,
    // bottom/top the smallest/largest y.
    void TransformRect(float& left, float& right, float& top, float& bottom) const;
    void TransformRect(CKV_RTemplate<float>& rect) const;
    void TransformRect(CKV_RTemplate<int>& rect) const;
    // A normalised rectangle stays normalised (top the smallest y).
    void TransformRect(KV_RECT& rect) const;
    void TransformRoundRect(CKV_RRTemplate<float>& rect) const;
    void TransformRoundRect(CKV_RRTemplate<int>& rect) const;

    float a, b, c, d, e, f;
};

struct CKV_Vector_3by1 {
    CKV_Vector_3by1() : a(0), b(0), c(0) {}
    CKV_Vector_3by1(float a1, float b1, float c1) : a(a1), b(b1), c(c1) {}

    float a, b, c;
};

// Nine floats, row by row.
struct CKV_Matrix_3by3 {
    CKV_Matrix_3by3() : a(0), b(0), c(0), d(0), e(0), f(0), g(0), h(0), i(0) {}
    CKV_Matrix_3by3(float a1, float b1, float c1, float d1, float e1, float f1, float g1, float h1,
                    float i1)
        : a(a1), b(b1), c(c1), d(d1), e(e1), f(f1), g(g1), h(h1), i(i1) {}

    // All zeros when the determinant's magnitude is below 1e-7.
    CKV_Matrix_3by3 Inverse() const;
    CKV_Matrix_3by3 Multiply(const CKV_Matrix_3by3& m) const;
    CKV_Vector_3by1 TransformVector(const CKV_Vector_3by1& v) const;

    float a, b, c, d, e, f, g, h, i;
};

#endif  // KV_MATRIX_H
