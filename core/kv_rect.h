// Integer and float rectangles, and the small shape templates shared with the
// matrices. KV_RECT's top is its smaller y; CKV_FloatRect's bottom is its
// smaller y (y grows upwards). Edges are inclusive. Every float-to-int
// conversion rounds with KVSYS_round or saturates at the int32 range, NaN to 0.
#ifndef KV_RECT_H
#define KV_RECT_H

#include "kv_base.h"

class CKV_Matrix;

template <class T>
struct CKV_PSVTemplate {
    T x, y;
};

template <class T>
struct CKV_VTemplate {
    T x, y;
};

// Origin, first edge U and second edge V.
template <class T>
struct CKV_PRLTemplate {
    CKV_PSVTemplate<T> origin;
    CKV_VTemplate<T> U;
    CKV_VTemplate<T> V;
};

// Top is the smaller y.
template <class T>
struct CKV_RTemplate {
    T left, top, width, height;
};

template <class T>
struct CKV_RRTemplate {
    T left, top, width, height;
    T radiusX, radiusY;
};

// Touching intervals do not intersect here (unlike the rectangles' Intersect).
bool GetIntersection(float low1, float high1, float low2, float high2, float& low, float& high);

struct KV_RECT {
    int32 left, top, right, bottom;

    void Normalize();
    // An empty result makes all four fields 0; touching gives zero width.
    void Intersect(const KV_RECT& other);
    void Union(const KV_RECT& other);
    // Both differences fit in int32.
    bool Valid() const;
};

class CKV_FloatRect {
public:
    CKV_FloatRect() : left(0), right(0), bottom(0), top(0) {}
    CKV_FloatRect(float l, float r, float b, float t) : left(l), right(r), bottom(b), top(t) {}
    explicit CKV_FloatRect(const KV_RECT& rect);

    void Normalize();
    void Intersect(const CKV_FloatRect& other);
    void Union(const CKV_FloatRect& other);
    // Neither rectangle needs to be normalised.
    bool Contains(const CKV_FloatRect& other) const;
    bool Contains(float x, float y) const;
    // For a normalised rectangle.
    void UpdateRect(float x, float y);
    void GetBBox(const CKV_PSVTemplate<float>* points, int count);

    KV_RECT GetOutterRect() const;
    KV_RECT GetInnerRect() const;
    KV_RECT GetClosestRect() const;

    // Normalises this and cut in place; writes up to 4 pieces covering this
    // less cut and returns their number.
    int Substract4(CKV_FloatRect& cut, CKV_FloatRect* pieces);
    void Transform(const CKV_Matrix* matrix);

    float left, right, bottom, top;
};

// Refuses reversed rectangles; direction 1 asks whether they sit one above
// the other (aligned in x), 0 whether side by side (aligned in y).
bool KV_IsRectAdjacent(const CKV_FloatRect& r1, const CKV_FloatRect& r2, float align_tolerance,
                       float distance_tolerance, int direction);

#endif  // KV_RECT_H
