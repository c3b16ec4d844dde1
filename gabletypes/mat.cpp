/*
 * Implements text output for small matrices and the SSE arithmetic of the 4x4 float matrix. That
 * matrix is handled as four rows, each loaded into one register, and products are built row by row
 * from a shared helper. Results are gathered in a separate local matrix, so an operand may be the
 * same object as the target. The inverse comes from 2x2 minors and an approximate reciprocal of
 * the determinant, so it isn't rounded exactly.
 */
#include "gabletypes/mat.h"

#include <cstdio>
#include <immintrin.h>

#include "platform/numeric.h"

namespace GableMath {

template <>
std::string Mat2<float>::toString() const
{
    char buf[128];
    // Has to be alive while snprintf runs, as the decimal point of printf follows the numeric
    // locale.
    platform::CNumericScope cNumbers;
    std::snprintf(buf, sizeof buf, "%G %G %G %G", double(m[0]), double(m[1]), double(m[2]), double(m[3]));
    return buf;
}

template <class T>
static std::string mat3Text(Mat3<T> const& m)
{
    // %G writes six significant digits, at most 13 characters for a double such as -1.23457E-308.
    // Nine of them with eight blanks and the NUL take 126 bytes.
    char buf[256];
    platform::CNumericScope cNumbers;
    std::snprintf(buf, sizeof buf, "%G %G %G %G %G %G %G %G %G", double(m(0, 0)), double(m(0, 1)), double(m(0, 2)),
                  double(m(1, 0)), double(m(1, 1)), double(m(1, 2)), double(m(2, 0)), double(m(2, 1)), double(m(2, 2)));
    return buf;
}

template <>
std::string Mat3<float>::toString() const
{
    return mat3Text(*this);
}

template <>
std::string Mat3<double>::toString() const
{
    return mat3Text(*this);
}

// The aligned load and store need addresses that are multiples of 16, so Vec4<float> must keep
// that alignment; a misaligned one can crash.
static inline __m128 load(Vec4<float> const& v) { return _mm_load_ps(v.data()); }
static inline void store(Vec4<float>& v, __m128 x) { _mm_store_ps(v.data(), x); }

// Computes row vector a times the matrix with rows b: a.x * b[0] + a.y * b[1] + a.z * b[2] + a.w *
// b[3]. That is one whole row of a product, without any sums across lanes.
static inline __m128 rowTimes(__m128 const* b, Vec4<float> const& a)
{
    __m128 s = _mm_mul_ps(_mm_set1_ps(a.x), b[0]);
    s = _mm_add_ps(s, _mm_mul_ps(_mm_set1_ps(a.y), b[1]));
    s = _mm_add_ps(s, _mm_mul_ps(_mm_set1_ps(a.z), b[2]));
    return _mm_add_ps(s, _mm_mul_ps(_mm_set1_ps(a.w), b[3]));
}

Mat4<float> Mat4<float>::operator*(Mat4<float> const& b) const
{
    __m128 br[4] = {load(b.r[0]), load(b.r[1]), load(b.r[2]), load(b.r[3])};
    Mat4<float> out;
    for (int i = 0; i < 4; ++i)
        store(out.r[i], rowTimes(br, r[i]));
    return out;
}

Mat4<float>& Mat4<float>::operator*=(Mat4<float> const& b)
{
    *this = *this * b;
    return *this;
}

// Treats v as a column: each result element is the dot product of one row with v.
Vec4<float> Mat4<float>::operator*(Vec4<float> const& v) const
{
    Vec4<float> out;
    for (int i = 0; i < 4; ++i) {
        __m128 p = _mm_mul_ps(load(r[i]), load(v));
        // Two horizontal adds sum the four lanes: (1, 2, 3, 4) becomes (3, 7, 3, 7) and then 10 in
        // each lane. They need SSE3.
        p = _mm_hadd_ps(p, p);
        p = _mm_hadd_ps(p, p);
        out[i] = _mm_cvtss_f32(p);
    }
    return out;
}

// The result is other * this, the reverse order of operator*=.
Mat4<float>& Mat4<float>::leftMultiply(Mat4<float> const& other)
{
    // Copies first, so that other may be this matrix itself.
    *this = Mat4<float>(other) * Mat4<float>(*this);
    return *this;
}

bool Mat4<float>::operator==(Mat4<float> const& b) const
{
    // Compares exactly, without a tolerance. Since NaN equals nothing, a matrix that holds one is
    // not even equal to itself.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (!(r[i][j] == b.r[i][j]))
                return false;
    return true;
}

Mat4<float> Mat4<float>::inverted() const
{
    // Cramer's rule: 2x2 minors of the row pairs (0, 1) and (2, 3), four
    // lanes at a time, give the adjugate rows; the determinant is the dot
    // product of the first row with its cofactors.
    __m128 r0 = load(r[0]), r1 = load(r[1]), r2 = load(r[2]), r3 = load(r[3]);
    // Lanes (a b c d) of r0, (e f g h) of r1: minors of columns (0,1) (0,2) (0,3) (1,2) (1,3) (2,3).
    auto minors = [](__m128 p, __m128 q, __m128& m0, __m128& m1) {
        // m0 = (01, 02, 03, 12), m1 = (13, 23, -, -)
        __m128 pa = _mm_shuffle_ps(p, p, _MM_SHUFFLE(1, 0, 0, 0));
        // _MM_SHUFFLE lists the lanes from last to first, so this picks lanes 1, 2, 3, 2. With 0,
        // 0, 0, 1 from the other row, the products pair up as columns 01, 02, 03 and 12.
        __m128 qb = _mm_shuffle_ps(q, q, _MM_SHUFFLE(2, 3, 2, 1));
        __m128 pb = _mm_shuffle_ps(p, p, _MM_SHUFFLE(2, 3, 2, 1));
        __m128 qa = _mm_shuffle_ps(q, q, _MM_SHUFFLE(1, 0, 0, 0));
        m0 = _mm_sub_ps(_mm_mul_ps(pa, qb), _mm_mul_ps(pb, qa));
        __m128 pc = _mm_shuffle_ps(p, p, _MM_SHUFFLE(0, 0, 2, 1));
        __m128 qd = _mm_shuffle_ps(q, q, _MM_SHUFFLE(0, 0, 3, 3));
        __m128 pd = _mm_shuffle_ps(p, p, _MM_SHUFFLE(0, 0, 3, 3));
        __m128 qc = _mm_shuffle_ps(q, q, _MM_SHUFFLE(0, 0, 2, 1));
        m1 = _mm_sub_ps(_mm_mul_ps(pc, qd), _mm_mul_ps(pd, qc));
    };
    __m128 a0, a1, b0, b1;
    minors(r0, r1, a0, a1);
    minors(r2, r3, b0, b1);
    float s[6], c[6];
    // _mm_store_ps needs the 16-byte alignment, which t + 4 shares. t[6] and t[7] receive the two
    // unused lanes of the second register.
    alignas(16) float t[8];
    _mm_store_ps(t, a0);
    _mm_store_ps(t + 4, a1);
    s[0] = t[0]; s[1] = t[1]; s[2] = t[2]; s[3] = t[3]; s[4] = t[4]; s[5] = t[5];
    _mm_store_ps(t, b0);
    _mm_store_ps(t + 4, b1);
    c[0] = t[0]; c[1] = t[1]; c[2] = t[2]; c[3] = t[3]; c[4] = t[4]; c[5] = t[5];
    // s: minors of rows 0,1 for column pairs 01 02 03 12 13 23; c: rows 2,3.
    auto const& m = *this;
    Mat4<float> adj;
    // The adjugate is the transposed cofactor matrix: adj(i, j) leaves out row j and column i,
    // with a minus where i + j is odd. Columns 0 and 1 leave out row 0 or 1 and use the minors c
    // of rows 2 and 3; columns 2 and 3 use s.
    adj(0, 0) = m(1, 1) * c[5] - m(1, 2) * c[4] + m(1, 3) * c[3];
    adj(0, 1) = -m(0, 1) * c[5] + m(0, 2) * c[4] - m(0, 3) * c[3];
    adj(0, 2) = m(3, 1) * s[5] - m(3, 2) * s[4] + m(3, 3) * s[3];
    adj(0, 3) = -m(2, 1) * s[5] + m(2, 2) * s[4] - m(2, 3) * s[3];
    adj(1, 0) = -m(1, 0) * c[5] + m(1, 2) * c[2] - m(1, 3) * c[1];
    adj(1, 1) = m(0, 0) * c[5] - m(0, 2) * c[2] + m(0, 3) * c[1];
    adj(1, 2) = -m(3, 0) * s[5] + m(3, 2) * s[2] - m(3, 3) * s[1];
    adj(1, 3) = m(2, 0) * s[5] - m(2, 2) * s[2] + m(2, 3) * s[1];
    adj(2, 0) = m(1, 0) * c[4] - m(1, 1) * c[2] + m(1, 3) * c[0];
    adj(2, 1) = -m(0, 0) * c[4] + m(0, 1) * c[2] - m(0, 3) * c[0];
    adj(2, 2) = m(3, 0) * s[4] - m(3, 1) * s[2] + m(3, 3) * s[0];
    adj(2, 3) = -m(2, 0) * s[4] + m(2, 1) * s[2] - m(2, 3) * s[0];
    adj(3, 0) = -m(1, 0) * c[3] + m(1, 1) * c[1] - m(1, 2) * c[0];
    adj(3, 1) = m(0, 0) * c[3] - m(0, 1) * c[1] + m(0, 2) * c[0];
    adj(3, 2) = -m(3, 0) * s[3] + m(3, 1) * s[1] - m(3, 2) * s[0];
    adj(3, 3) = m(2, 0) * s[3] - m(2, 1) * s[1] + m(2, 2) * s[0];
    // Uses the first column of adj, so it must come after those elements and before the scaling
    // below.
    float det = m(0, 0) * adj(0, 0) + m(0, 1) * adj(1, 0) + m(0, 2) * adj(2, 0) + m(0, 3) * adj(3, 0);
    // Reciprocal estimate refined by one Newton-Raphson step: 2r - det r^2.
    float rc = _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(det)));
    // With det = 4 and an estimate of 0.2499 the step gives 0.4998 - 0.2498 = 0.25 nearly. For det
    // = 0 the estimate is infinite and the step yields NaN, which then fills the whole result;
    // callers get no other sign of a singular matrix.
    rc = (rc + rc) - det * (rc * rc);
    __m128 k = _mm_set1_ps(rc);
    for (int i = 0; i < 4; ++i)
        store(adj.r[i], _mm_mul_ps(load(adj.r[i]), k));
    return adj;
}

} // namespace GableMath
