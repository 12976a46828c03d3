// Matrices against QTransform (random matrices and points, to a relative
// 1e-5) and the 3x3 inverse against exact fractions in python3.
#include <QPointF>
#include <QRectF>
#include <QTransform>
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "base_tools.h"
#include "kv_matrix.h"

namespace {

// CKV_Matrix's six coefficients go straight into QTransform's (m11, m12, m21, m22, dx, dy) order.
// Both treat points as row vectors, x' = a*x + c*y + e, so nothing is transposed.
QTransform Q(const CKV_Matrix& m) {
    return QTransform(m.a, m.b, m.c, m.d, m.e, m.f);
}

::testing::AssertionResult Near(double got, double want, double scale) {
    // A scale of 2000 allows 0.02 even when the wanted value is near zero, where cancellation of
    // large terms leaves float error. The 1.0 keeps the tolerance from vanishing for small values.
    double tol = 1e-5 * std::max({1.0, fabs(want), scale});
    // A NaN fails this comparison, so it is reported as a mismatch.
    if (fabs(got - want) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << got << " vs " << want << " (tolerance " << tol << ")";
}

void ExpectSame(const CKV_Matrix& m, const QTransform& q, double scale) {
    EXPECT_TRUE(Near(m.a, q.m11(), scale));
    EXPECT_TRUE(Near(m.b, q.m12(), scale));
    EXPECT_TRUE(Near(m.c, q.m21(), scale));
    EXPECT_TRUE(Near(m.d, q.m22(), scale));
    EXPECT_TRUE(Near(m.e, q.dx(), scale));
    EXPECT_TRUE(Near(m.f, q.dy(), scale));
}

TEST(Matrix, FixedCases) {
    CKV_Matrix r;
    // x' = 2x + 6 inverts to x = x'/2 - 3, and y' = 4y + 8 to y = y'/4 - 2. The numbers are exact
    // in binary, so plain equality holds.
    r.SetReverse(CKV_Matrix(2, 0, 0, 4, 6, 8));
    EXPECT_EQ(r.a, 0.5f);
    EXPECT_EQ(r.d, 0.25f);
    EXPECT_EQ(r.e, -3);
    EXPECT_EQ(r.f, -2);
    CKV_Matrix keep(1, 2, 3, 4, 5, 6);
    // The determinant 1*4 - 2*2 is 0. SetReverse must then leave its target untouched.
    keep.SetReverse(CKV_Matrix(1, 2, 2, 4, 0, 0));
    EXPECT_EQ(keep.a, 1);
    EXPECT_EQ(keep.f, 6);
    CKV_Matrix self(2, 0, 0, 4, 6, 8);
    // Source and target are the same object, so the translation has to be worked out from the old
    // coefficients, not from ones already overwritten.
    self.SetReverse(self);
    EXPECT_EQ(self.e, -3);
    CKV_Matrix ci(1, 2, 3, 4, 5, 6);
    ci.ConcatInverse(CKV_Matrix(1, 2, 2, 4, 0, 0));  // singular: the identity is concatenated
    EXPECT_EQ(ci.a, 1);
    EXPECT_EQ(ci.f, 6);

    CKV_Matrix s;
    s.Scale(2, 2);
    // Appended, the translation comes last: (1, 1) scales to (2, 2), then moves to (12, 2).
    s.Translate(10, 0);
    float x = 1, y = 1;
    s.TransformPoint(x, y);
    EXPECT_EQ(x, 12);
    EXPECT_EQ(y, 2);
    CKV_Matrix p;
    p.Scale(2, 2);
    // Prepended, the translation comes first: (1, 1) moves to (11, 1), then scales to (22, 2).
    p.Translate(10, 0, true);
    x = 1, y = 1;
    p.TransformPoint(x, y);
    EXPECT_EQ(x, 22);
    EXPECT_EQ(y, 2);

    CKV_Matrix rot;
    rot.Rotate((float)M_PI / 2);
    x = 1, y = 0;
    rot.TransformPoint(x, y);
    EXPECT_NEAR(x, 0, 1e-6);
    EXPECT_NEAR(y, 1, 1e-6);

    // The two matrices differ only in d, with determinants of about 0.00009 and 0.0001, which pins
    // the cut-off between them.
    EXPECT_FALSE(CKV_Matrix(0.01f, 0, 0, 0.009f, 0, 0).IsInvertible());
    EXPECT_TRUE(CKV_Matrix(0.01f, 0, 0, 0.01f, 0, 0).IsInvertible());
    EXPECT_TRUE(CKV_Matrix(0, 1, -1, 0, 0, 0).Is90Rotated());
    EXPECT_TRUE(CKV_Matrix(2, 0, 0, 3, 0, 0).IsScaled());
    CKV_Matrix r45;
    r45.Rotate((float)M_PI / 4);
    EXPECT_FALSE(r45.Is90Rotated());
    EXPECT_FALSE(r45.IsScaled());
    EXPECT_NEAR(r45.TransformXDistance(1.0f), 1, 1e-6);

    CKV_Matrix mr;
    // The destination comes first and the source second, so a = 100/1 and d = 50/1.
    mr.MatchRect(CKV_FloatRect(0, 100, 0, 50), CKV_FloatRect(0, 1, 0, 1));
    EXPECT_EQ(mr.a, 100);
    EXPECT_EQ(mr.d, 50);
    EXPECT_EQ(mr.e, 0);
    // The source has no width to divide by, so a falls back to 1 and e is 7 - 3*1 = 4.
    mr.MatchRect(CKV_FloatRect(7, 100, 0, 50), CKV_FloatRect(3, 3, 0, 1));
    EXPECT_EQ(mr.a, 1);
    EXPECT_EQ(mr.e, 4);

    CKV_Matrix sc;
    sc.Scale(2, 4);
    // The factor is the mean of the two axis scales: 10 * (2 + 4) / 2 = 30.
    EXPECT_EQ(sc.TransformDistance(10.0f), 30);
    CKV_Matrix half;
    half.Scale(0.5f, 0.5f);
    int ix = 3, iy = -3;
    // 1.5 and -1.5 round away from zero, to 2 and -2.
    half.TransformPoint(ix, iy);
    EXPECT_EQ(ix, 2);
    EXPECT_EQ(iy, -2);

    KV_RECT k = {0, 0, 10, 20};
    CKV_Matrix flip;
    flip.Scale(1, -1);
    // The flip sends y 0..20 to 0..-20. The result is put back in order, so top is the smaller
    // value.
    flip.TransformRect(k);
    EXPECT_EQ(k.left, 0);
    EXPECT_EQ(k.top, -20);
    EXPECT_EQ(k.right, 10);
    EXPECT_EQ(k.bottom, 0);

    CKV_RRTemplate<float> rr = {0, 0, 10, 10, 1, 1};
    sc.TransformRoundRect(rr);
    EXPECT_EQ(rr.width, 20);
    EXPECT_EQ(rr.height, 40);
    EXPECT_EQ(rr.radiusX, 2);
    EXPECT_EQ(rr.radiusY, 4);
    CKV_RTemplate<float> unit;
    sc.GetUnitRect(unit);
    EXPECT_EQ(unit.width, 2);
    EXPECT_EQ(unit.height, 4);
}

TEST(Matrix, AgainstQTransform) {
    std::mt19937 rng(8);
    std::uniform_real_distribution<float> coef(-10, 10), coord(-100, 100);
    for (int round = 0; round < 3000; ++round) {
        CKV_Matrix m(coef(rng), coef(rng), coef(rng), coef(rng), coord(rng), coord(rng));
        CKV_Matrix n(coef(rng), coef(rng), coef(rng), coef(rng), coord(rng), coord(rng));
        // With these ranges a mapped coordinate can reach 10*100 + 10*100 + 100 = 2100, hence a
        // scale of that size.
        const double scale = 2000;

        CKV_Matrix app = m;
        // False appends: m applies first, then n, which Qt writes as Q(m) * Q(n). True swaps the
        // two.
        app.Concat(n, false);
        ExpectSame(app, Q(m) * Q(n), scale * 10);
        CKV_Matrix pre = m;
        pre.Concat(n, true);
        ExpectSame(pre, Q(n) * Q(m), scale * 10);

        float det = m.a * m.d - m.b * m.c;
        // Dividing by a determinant near zero magnifies float rounding beyond the tolerance, so
        // such matrices are skipped.
        if (fabsf(det) > 1) {
            CKV_Matrix inv;
            inv.SetReverse(m);
            ExpectSame(inv, Q(m).inverted(), scale);
        }

        float x = coord(rng), y = coord(rng);
        QPointF qp = Q(m).map(QPointF(x, y));
        m.TransformPoint(x, y);
        EXPECT_TRUE(Near(x, qp.x(), scale));
        EXPECT_TRUE(Near(y, qp.y(), scale));

        float l = coord(rng), t = coord(rng), w = fabsf(coord(rng)), h = fabsf(coord(rng));
        QRectF qr = Q(m).mapRect(QRectF(l, t, w, h));
        float left = l, right = l + w, top = t, bottom = t + h;
        // The smaller y goes in as top, but the result comes back with top as the largest y and
        // bottom as the smallest.
        m.TransformRect(left, right, top, bottom);
        EXPECT_TRUE(Near(left, qr.left(), scale));
        EXPECT_TRUE(Near(right, qr.right(), scale));
        EXPECT_TRUE(Near(bottom, qr.top(), scale));  // the smallest y
        EXPECT_TRUE(Near(top, qr.bottom(), scale));
        CKV_RTemplate<float> rt = {l, t, w, h};
        m.TransformRect(rt);
        EXPECT_TRUE(Near(rt.left, qr.left(), scale));
        EXPECT_TRUE(Near(rt.top, qr.top(), scale));
        EXPECT_TRUE(Near(rt.width, qr.width(), scale));
        EXPECT_TRUE(Near(rt.height, qr.height(), scale));
        // Stops at the first bad round, so one fault doesn't print thousands of failures.
        if (::testing::Test::HasFailure())
            break;
    }
}

TEST(Matrix, ThreeByThree) {
    // The determinant is 5e-8, which Inverse treats as singular and answers with all zeros.
    CKV_Matrix_3by3 tiny(5e-8f, 0, 0, 0, 1, 0, 0, 0, 1);
    CKV_Matrix_3by3 z = tiny.Inverse();
    // Reading the entries through a pointer relies on the nine floats lying back to back from a to
    // i.
    const float* zf = &z.a;
    for (int k = 0; k < 9; ++k)
        EXPECT_EQ(zf[k], 0);
    CKV_Matrix_3by3 id(1, 0, 0, 0, 1, 0, 0, 0, 1);
    CKV_Matrix_3by3 m(1, 2, 3, 4, 5, 6, 7, 8, 10);
    CKV_Matrix_3by3 p = m.Multiply(id);
    EXPECT_EQ(memcmp(&p, &m, sizeof(m)), 0);
    // The vector is a column: 1 - 3 = -2, 4 - 6 = -2, 7 - 10 = -3.
    CKV_Vector_3by1 v = m.TransformVector(CKV_Vector_3by1(1, 0, -1));
    EXPECT_EQ(v.a, -2);
    EXPECT_EQ(v.b, -2);
    EXPECT_EQ(v.c, -3);

    // Small-integer matrices, inverted exactly by python3's fractions.
    std::mt19937 rng(6);
    std::vector<CKV_Matrix_3by3> ms;
    std::string script = "from fractions import Fraction as F\nms=[";
    for (int k = 0; k < 300; ++k) {
        float e[9];
        std::string row = "[";
        for (float& x : e) {
            // Entries run from -9 to 9, so determinant terms are whole numbers a float holds
            // exactly. A singular matrix gives exactly 0 and any other at least 1 in size, so both
            // sides agree on which are singular.
            x = (float)((int)(rng() % 19) - 9);
            row += std::to_string((int)x) + ",";
        }
        ms.emplace_back(e[0], e[1], e[2], e[3], e[4], e[5], e[6], e[7], e[8]);
        script += row + "],";
    }
    // Prints one line per matrix: the word singular, or the adjugate over the determinant in row
    // order, divided exactly before the conversion to float.
    script +=
        "]\n"
        "for m in ms:\n"
        "    a,b,c,d,e,f,g,h,i=[F(x) for x in m]\n"
        "    det=a*(e*i-f*h)+b*(f*g-d*i)+c*(d*h-e*g)\n"
        "    if det==0: print('singular'); continue\n"
        "    adj=[e*i-f*h,c*h-b*i,b*f-c*e,f*g-d*i,a*i-c*g,c*d-a*f,d*h-e*g,b*g-a*h,a*e-b*d]\n"
        "    print(' '.join(repr(float(x/det)) for x in adj))\n";
    int status = 0;
    std::vector<std::string> lines = kvtest::SplitLines(kvtest::RunPython(script, &status));
    ASSERT_EQ(status, 0);
    // The loop below pairs lines with matrices by index, so a missing line must stop the test
    // here.
    ASSERT_EQ(lines.size(), ms.size());
    for (size_t k = 0; k < ms.size(); ++k) {
        CKV_Matrix_3by3 inv = ms[k].Inverse();
        const float* got = &inv.a;
        if (lines[k] == "singular") {
            for (int j = 0; j < 9; ++j)
                EXPECT_EQ(got[j], 0);
            continue;
        }
        std::vector<double> want;
        size_t pos = 0;
        while (pos < lines[k].size()) {
            size_t end = lines[k].find(' ', pos);
            if (end == std::string::npos)
                end = lines[k].size();
            want.push_back(std::stod(lines[k].substr(pos, end - pos)));
            // After the last number, pos passes the end of the line and ends the loop.
            pos = end + 1;
        }
        ASSERT_EQ(want.size(), 9u);
        for (int j = 0; j < 9; ++j)
            EXPECT_TRUE(Near(got[j], want[j], 0)) << "matrix " << k << " entry " << j;
    }
}

}  // namespace
