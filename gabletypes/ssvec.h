/*
 * Carries eight floats through arithmetic, elementary functions, comparisons and reductions,
 * either in one AVX2 register or in a plain float array. SSVec hands its register straight to the
 * intrinsics, and its exp, sin and cos go through the packed kernels further down, which share
 * their constants with the per-lane helpers of ssvecfunc.h. SSVecScalar answers the same calls
 * with loops, so templates such as Mat4<T> accept either class. Rounding and NaN results depend on
 * the order of operations and operands, so a change of order in one class needs the same change in
 * the other.
 */
#pragma once

// SSVec: one quantity at the eight wavelengths of a light packet, lane 0
// first, processed with 256-bit AVX2 + FMA instructions. SSVecScalar has the
// same interface and gives the same bits lane for lane with plain scalar
// code; it is the reference the vector code is tested and measured against,
// and the form to use on a processor without 256-bit vectors.
//
// Every operation works lane by lane unless it says otherwise.

#include "gabletypes/ssvecfunc.h"

#include <cstdint>

#if !defined(__AVX2__) || !defined(__FMA__)
#error "SSVec needs AVX2 and FMA (-mavx2 -mfma); use SSVecScalar on other processors"
#endif
#include <immintrin.h>

// True when the processor runs AVX2 and FMA3 code. The library checks this
// once when it is loaded and stops with a message on stderr if not.
bool ssvecCpuSupported();
// Referencing the check from every user keeps it in every program that links
// the spectral vector code.
bool ssvecCpuCheckLinked();
// The value is true on every processor and tells nothing about the hardware. What counts is the
// call: it makes each including object refer to ssvec.cpp, so a static link pulls that object in
// together with its start-up constructor. A plain constant here would let the linker drop the
// check.
inline const bool ssvecCpuCheck = ssvecCpuCheckLinked();

class SSVecScalar;

// Objects must sit on 32-byte boundaries because the compiler may use aligned moves for them.
// Float arrays passed by pointer need no alignment, since the members load and store them with the
// unaligned forms.
class alignas(32) SSVec {
public:
    SSVec() = default; // lanes uninitialised
    // Deliberately usable as an implicit conversion, so a plain float can stand where a vector
    // argument is expected. The pointer and register constructors are explicit.
    SSVec(float v) : m(_mm256_set1_ps(v)) {}
    explicit SSVec(float const* p) : m(_mm256_loadu_ps(p)) {}
    explicit SSVec(__m256 v) : m(v) {}
    static SSVec fromLanes(float l0, float l1, float l2, float l3, float l4, float l5, float l6, float l7)
    {
        // setr takes its arguments in lane order, so l0 lands in lane 0; the set form without the
        // r would reverse them.
        return SSVec(_mm256_setr_ps(l0, l1, l2, l3, l4, l5, l6, l7));
    }

    void setUnif(float v) { m = _mm256_set1_ps(v); }
    void set(float const* p) { m = _mm256_loadu_ps(p); }
    void setZero() { m = _mm256_setzero_ps(); }
    void setOne() { m = _mm256_set1_ps(1.0f); }
    void store(float* p) const { _mm256_storeu_ps(p, m); }

    // Returns a copy of the lane; i must be 0 to 7 and is not checked.
    float operator[](int i) const { return m[i]; }
    // GCC and Clang give vector types the alias set of their elements.
    float& operator[](int i) { return reinterpret_cast<float*>(&m)[i]; }
    void setLane(int i, float v) { m[i] = v; }
    __m256 simd() const { return m; }

    SSVec& operator+=(SSVec const& b) { m = _mm256_add_ps(m, b.m); return *this; }
    SSVec& operator-=(SSVec const& b) { m = _mm256_sub_ps(m, b.m); return *this; }
    SSVec& operator*=(SSVec const& b) { m = _mm256_mul_ps(m, b.m); return *this; }
    SSVec& operator+=(float v) { m = _mm256_add_ps(m, _mm256_set1_ps(v)); return *this; }
    SSVec& operator-=(float v) { m = _mm256_sub_ps(m, _mm256_set1_ps(v)); return *this; }
    SSVec& operator*=(float v) { m = _mm256_mul_ps(m, _mm256_set1_ps(v)); return *this; }

    SSVec operator+(SSVec const& b) const { return SSVec(_mm256_add_ps(m, b.m)); }
    SSVec operator-(SSVec const& b) const { return SSVec(_mm256_sub_ps(m, b.m)); }
    SSVec operator*(SSVec const& b) const { return SSVec(_mm256_mul_ps(m, b.m)); }
    SSVec operator/(SSVec const& b) const { return SSVec(_mm256_div_ps(m, b.m)); }
    SSVec operator+(float v) const { return SSVec(_mm256_add_ps(m, _mm256_set1_ps(v))); }
    SSVec operator-(float v) const { return SSVec(_mm256_sub_ps(m, _mm256_set1_ps(v))); }
    SSVec operator*(float v) const { return SSVec(_mm256_mul_ps(m, _mm256_set1_ps(v))); }
    SSVec operator/(float v) const { return SSVec(_mm256_div_ps(m, _mm256_set1_ps(v))); }
    // Flips the sign bit: 0 becomes -0, NaN stays NaN.
    SSVec operator-() const { return SSVec(_mm256_xor_ps(m, _mm256_set1_ps(-0.0f))); }

    void add(float const* p) { m = _mm256_add_ps(m, _mm256_loadu_ps(p)); }
    // this + v*s, one fused multiply-add.
    void addMul(SSVec const& v, float s) { m = _mm256_fmadd_ps(v.m, _mm256_set1_ps(s), m); }
    // (this + a*s) + b*t, two fused multiply-adds, the a term first.
    void addMul2(SSVec const& a, float s, SSVec const& b, float t)
    {
        // The inner fused step finishes before the outer one starts, giving two roundings in a
        // fixed order. Exchanging the a and b terms can change the last bit.
        m = _mm256_fmadd_ps(b.m, _mm256_set1_ps(t), _mm256_fmadd_ps(a.m, _mm256_set1_ps(s), m));
    }
    void setMul(SSVec const& v, float s) { m = _mm256_mul_ps(v.m, _mm256_set1_ps(s)); }
    // a*s + b*t: b*t rounded, then a*s fused onto it.
    void setAddMul2(SSVec const& a, float s, SSVec const& b, float t)
    {
        m = _mm256_fmadd_ps(a.m, _mm256_set1_ps(s), _mm256_mul_ps(b.m, _mm256_set1_ps(t)));
    }

    // The processor's reciprocal estimate, no refining step: within
    // rcpRelativeError of 1 / x, by a table that differs between processor
    // models.
    SSVec rcp() const { return SSVec(_mm256_rcp_ps(m)); }
    // The bound is relative, about 0.000366: for x = 4 the estimate may differ from 0.25 by up to
    // about 0.00009.
    static constexpr float rcpRelativeError = 1.5f / 4096.f;
    // Limited to [0, 1]; NaN stays NaN.
    SSVec clamped01() const
    {
        // The packed min and max return their second operand when either one is NaN. Keeping m
        // second in the inner call, and that result second in the outer one, lets NaN through;
        // swapped operands would turn it into 0 or 1.
        return SSVec(_mm256_min_ps(_mm256_set1_ps(1.0f), _mm256_max_ps(_mm256_setzero_ps(), m)));
    }
    // Lanes below 0 become 0; NaN and -0 stay.
    void clamp0() { m = _mm256_max_ps(_mm256_setzero_ps(), m); }

    // True when every lane of this - b is zero (+0 equals -0; NaN is unequal).
    bool operator==(SSVec const& b) const
    {
        // Because the test is on the difference, two infinities of the same sign compare unequal:
        // inf - inf is NaN.
        __m256 d = _mm256_sub_ps(m, b.m);
        // movemask gathers one bit per lane, so 0xFF means that all eight comparisons held.
        return _mm256_movemask_ps(_mm256_cmp_ps(d, _mm256_setzero_ps(), _CMP_EQ_OQ)) == 0xFF;
    }
    // True when every lane equals v.
    bool operator==(float v) const
    {
        // Compares directly instead of subtracting, so lanes holding infinity do equal an infinite
        // v.
        return _mm256_movemask_ps(_mm256_cmp_ps(m, _mm256_set1_ps(v), _CMP_EQ_OQ)) == 0xFF;
    }
    // True as soon as one lane differs, not only when all do; a NaN lane is enough.
    bool operator!=(SSVec const& b) const { return !(*this == b); }
    bool operator!=(float v) const { return !(*this == v); }

    // ((l0 + l4) + (l1 + l5)) + ((l2 + l6) + (l3 + l7))
    float sum() const
    {
        // Adds the upper half onto the lower, then neighbours twice. Lanes 1 to 8 give 6, 8, 10,
        // 12, then 14 and 22, then 36.
        __m128 s = _mm_add_ps(_mm256_castps256_ps128(m), _mm256_extractf128_ps(m, 1));
        s = _mm_hadd_ps(s, s);
        s = _mm_hadd_ps(s, s);
        return _mm_cvtss_f32(s);
    }
    float sumProd(SSVec const& b) const { return SSVec(_mm256_mul_ps(m, b.m)).sum(); }
    float hmax() const
    {
        // Folds the register three times: upper half onto lower, then lanes 2 and 3 onto 0 and 1,
        // then lane 1 onto 0, which ends up with the maximum. NaN is treated by position, as the
        // second operand wins: a NaN in lane 0 gives way to lane 4, while one in lane 7 reaches
        // the result.
        __m128 h = _mm_max_ps(_mm256_castps256_ps128(m), _mm256_extractf128_ps(m, 1));
        h = _mm_max_ps(h, _mm_shuffle_ps(h, h, _MM_SHUFFLE(1, 0, 3, 2)));
        h = _mm_max_ps(h, _mm_shuffle_ps(h, h, _MM_SHUFFLE(2, 3, 0, 1)));
        return _mm_cvtss_f32(h);
    }
    float hmin() const
    {
        // Same folds as hmax. Lanes 3, 9, 4, 7, 5, 2, 8, 6 give 3, 2, 4, 6, then 3 and 2, then 2.
        __m128 h = _mm_min_ps(_mm256_castps256_ps128(m), _mm256_extractf128_ps(m, 1));
        h = _mm_min_ps(h, _mm_shuffle_ps(h, h, _MM_SHUFFLE(1, 0, 3, 2)));
        h = _mm_min_ps(h, _mm_shuffle_ps(h, h, _MM_SHUFFLE(2, 3, 0, 1)));
        return _mm_cvtss_f32(h);
    }
    // Geometric mean by nested square roots of lane products.
    float geomAvg() const
    {
        // Taking a root after each product keeps intermediates near the size of the lanes. Eight
        // lanes of 1e10 would multiply to 1e80, beyond float, but each pair gives 1e20 and its
        // root is 1e10 again. A pair product must still fit in a float, and a negative one yields
        // NaN.
        __m128 s = _mm_sqrt_ps(_mm_mul_ps(_mm256_castps256_ps128(m), _mm256_extractf128_ps(m, 1)));
        __m128 u = _mm_sqrt_ps(_mm_mul_ps(s, _mm_movehl_ps(s, s))); // u0 = sqrt(s0 s2), u1 = sqrt(s1 s3)
        // Only lane 0 matters from here: the shuffle brings u1 there, and the ss forms work on
        // that lane alone.
        __m128 r = _mm_sqrt_ss(_mm_mul_ss(u, _mm_shuffle_ps(u, u, _MM_SHUFFLE(1, 1, 1, 1))));
        return _mm_cvtss_f32(r);
    }

    static SSVec sqrt(SSVec const& a) { return SSVec(_mm256_sqrt_ps(a.m)); }
    static SSVec exp(SSVec const& a);
    static SSVec sin(SSVec const& a);
    static SSVec cos(SSVec const& a);
    // exp(-d*v): the transmittance of absorption coefficients v over d.
    static SSVec absorb(SSVec const& v, float d) { return exp(SSVec(_mm256_mul_ps(_mm256_set1_ps(-d), v.m))); }
    // Argument order matters for NaN: max(NaN, 1) is 1 but max(1, NaN) is NaN, because b is
    // returned whenever the lanes cannot be ordered. min behaves the same way.
    static SSVec max(SSVec const& a, SSVec const& b) { return SSVec(_mm256_max_ps(a.m, b.m)); }
    static SSVec min(SSVec const& a, SSVec const& b) { return SSVec(_mm256_min_ps(a.m, b.m)); }
    // x where a > b (a >= b), else y; a NaN in a or b selects y.
    static SSVec muxGreater(SSVec const& a, SSVec const& b, SSVec const& x, SSVec const& y)
    {
        // blendv takes its second argument where the mask is set, hence y before x. The ordered
        // comparison is false for NaN, which is how such lanes fall to y.
        return SSVec(_mm256_blendv_ps(y.m, x.m, _mm256_cmp_ps(a.m, b.m, _CMP_GT_OQ)));
    }
    static SSVec muxGreaterOrEqual(SSVec const& a, SSVec const& b, SSVec const& x, SSVec const& y)
    {
        return SSVec(_mm256_blendv_ps(y.m, x.m, _mm256_cmp_ps(a.m, b.m, _CMP_GE_OQ)));
    }
    // The eight stratified wavelengths of packet code u (below 2^29) in [lo, hi].
    static SSVec packetWavelengths(uint32_t u, float lo, float hi);

    // Sine to *s and cosine to *c in one pass.
    void sincos(SSVec* s, SSVec* c) const;

private:
    // Lane 0 is the lowest element, the one stored at the lowest address.
    __m256 m;
};

inline SSVec operator+(float v, SSVec const& a) { return a + v; }
inline SSVec operator*(float v, SSVec const& a) { return a * v; }
inline SSVec operator-(float v, SSVec const& a) { return SSVec(v) - a; }
// A true division, not the rcp estimate, so the quotient is correctly rounded.
inline SSVec operator/(float v, SSVec const& a) { return SSVec(v) / a; }

namespace SSVecFunc {

// Writes x as n * ln 2 + r with n the nearest integer, evaluates a polynomial for e^r and scales
// by 2^n. For x = 1, n is 1 and r about 0.307, so the result is about 1.359 * 2 = 2.718. The
// unclamped x is kept for the special cases at the end.
inline __m256 expPacked(__m256 x)
{
    const __m256 one = _mm256_set1_ps(ONE_PS);
    // Clamping keeps n within reach of the exponent arithmetic below. It also replaces NaN by the
    // lower limit, because max returns its second operand then, so the integer conversions see
    // finite numbers only.
    __m256 xc = _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(EXP_LO_PS)), _mm256_set1_ps(EXP_HI_PS));
    __m256 t = _mm256_fmadd_ps(xc, _mm256_set1_ps(LOG2EF_PS), _mm256_set1_ps(HALF_PS));
    __m256 tr = _mm256_cvtepi32_ps(_mm256_cvttps_epi32(t));
    // The conversion truncates toward zero, so negative t needs a step down to become a floor. For
    // x = -1, t is about -0.94 and truncates to 0; as 0 > t, one is subtracted and n becomes -1.
    __m256 fx = _mm256_sub_ps(tr, _mm256_and_ps(_mm256_cmp_ps(tr, t, _CMP_GT_OQ), one));
    // n * ln 2 is subtracted in two parts, so that r keeps low bits which a single float constant
    // would lose.
    __m256 r = _mm256_fnmadd_ps(fx, _mm256_set1_ps(EXP_C1_PS), xc);
    r = _mm256_fnmadd_ps(fx, _mm256_set1_ps(EXP_C2_PS), r);
    __m256 y = _mm256_set1_ps(EXP_P0_PS);
    y = _mm256_fmadd_ps(y, r, _mm256_set1_ps(EXP_P1_PS));
    y = _mm256_fmadd_ps(y, r, _mm256_set1_ps(EXP_P2_PS));
    y = _mm256_fmadd_ps(y, r, _mm256_set1_ps(EXP_P3_PS));
    y = _mm256_fmadd_ps(y, r, _mm256_set1_ps(EXP_P4_PS));
    y = _mm256_fmadd_ps(y, r, _mm256_set1_ps(EXP_P5_PS));
    // The polynomial so far covers the terms from r squared upward. Adding r and then 1 last
    // brings the largest terms in at the end, which limits rounding error.
    y = _mm256_fmadd_ps(y, _mm256_mul_ps(r, r), r);
    y = _mm256_add_ps(y, one);
    // Builds 2^n by writing n + 127 into the exponent field: n = 1 gives 128 << 23, the bit
    // pattern of 2.0. This holds for n from -126 to 127 only.
    __m256i e = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvttps_epi32(fx), _mm256_set1_epi32(127)), 23);
    y = _mm256_mul_ps(y, _mm256_castsi256_ps(e));
    // The range tests use x, since xc has been clamped and can never lie outside the limits.
    y = _mm256_blendv_ps(y, _mm256_set1_ps(PLUS_INF_PS), _mm256_cmp_ps(x, _mm256_set1_ps(EXP_HI_PS), _CMP_GT_OQ));
    y = _mm256_blendv_ps(y, _mm256_setzero_ps(), _mm256_cmp_ps(x, _mm256_set1_ps(EXP_LO_PS), _CMP_LT_OQ));
    return _mm256_blendv_ps(y, x, _mm256_cmp_ps(x, x, _CMP_UNORD_Q));
}

// Subtracts the nearest multiple of 2 pi, folds the rest into 0 to pi/2, sums both series there
// and puts the signs back. For x = 4, r is about -2.283 and theta about 0.858; the fold negates
// the cosine to -0.654 and the sign of r makes the sine -0.757.
inline void sinCosPacked(__m256 x, __m256* s, __m256* c)
{
    const __m256 signMask = _mm256_castsi256_ps(_mm256_set1_epi32(static_cast<int>(SIGNMASK_PS)));
    // The number of whole turns passes through a 32-bit integer, so it must stay below 2^31 in
    // magnitude.
    __m256 n = _mm256_cvtepi32_ps(_mm256_cvttps_epi32(
        _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(INV_TWO_PI_PS)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC)));
    // Three successively applied parts of 2 pi, each fused, preserve digits that cancel when x is
    // close to a multiple of 2 pi.
    __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(TWO_PI_C1_PS), x);
    r = _mm256_fnmadd_ps(n, _mm256_set1_ps(TWO_PI_C2_PS), r);
    r = _mm256_fnmadd_ps(n, _mm256_set1_ps(TWO_PI_C3_PS), r);
    __m256 a = _mm256_andnot_ps(signMask, r);
    __m256 folded = _mm256_cmp_ps(a, _mm256_set1_ps(HALF_PI_PS), _CMP_GT_OQ);
    // Uses sin(pi - a) = sin(a) and cos(pi - a) = -cos(a), so only the cosine needs a sign change
    // for folded lanes. Pi is split in two, and the small part is added after the subtraction so
    // that it is not lost.
    __m256 theta = _mm256_blendv_ps(
        a, _mm256_add_ps(_mm256_sub_ps(_mm256_set1_ps(PI_HI_PS), a), _mm256_set1_ps(PI_LO_PS)), folded);
    __m256 z = _mm256_mul_ps(theta, theta);
    // k holds the current series term, and every later term is made from it by a factor z and a
    // coefficient. The coefficients are thus ratios of neighbouring terms: in a Taylor series,
    // going from z/2 to z*z/24 takes z/12. The signs alternate through the sub and add calls.
    __m256 k = _mm256_mul_ps(z, _mm256_set1_ps(COS_COEF_PS[0]));
    __m256 cv = _mm256_sub_ps(_mm256_set1_ps(ONE_PS), k);
    k = _mm256_mul_ps(_mm256_mul_ps(k, z), _mm256_set1_ps(COS_COEF_PS[1]));
    cv = _mm256_add_ps(cv, k);
    k = _mm256_mul_ps(_mm256_mul_ps(k, z), _mm256_set1_ps(COS_COEF_PS[2]));
    cv = _mm256_sub_ps(cv, k);
    k = _mm256_mul_ps(_mm256_mul_ps(k, z), _mm256_set1_ps(COS_COEF_PS[3]));
    cv = _mm256_add_ps(cv, k);
    k = _mm256_mul_ps(_mm256_mul_ps(k, z), _mm256_set1_ps(COS_COEF_PS[4]));
    cv = _mm256_sub_ps(cv, k);
    cv = _mm256_fmadd_ps(_mm256_mul_ps(k, z), _mm256_set1_ps(COS_COEF_PS[5]), cv);
    // Same scheme for the sine, with theta as the leading term and b as the running one.
    __m256 b = _mm256_mul_ps(_mm256_mul_ps(theta, z), _mm256_set1_ps(SIN_COEF_PS[0]));
    __m256 sv = _mm256_sub_ps(theta, b);
    b = _mm256_mul_ps(_mm256_mul_ps(b, z), _mm256_set1_ps(SIN_COEF_PS[1]));
    sv = _mm256_add_ps(sv, b);
    b = _mm256_mul_ps(_mm256_mul_ps(b, z), _mm256_set1_ps(SIN_COEF_PS[2]));
    sv = _mm256_sub_ps(sv, b);
    b = _mm256_mul_ps(_mm256_mul_ps(b, z), _mm256_set1_ps(SIN_COEF_PS[3]));
    sv = _mm256_add_ps(sv, b);
    b = _mm256_mul_ps(_mm256_mul_ps(b, z), _mm256_set1_ps(SIN_COEF_PS[4]));
    sv = _mm256_sub_ps(sv, b);
    sv = _mm256_fmadd_ps(_mm256_mul_ps(b, z), _mm256_set1_ps(SIN_COEF_PS[5]), sv);
    *c = _mm256_xor_ps(cv, _mm256_and_ps(folded, signMask));
    *s = _mm256_xor_ps(sv, _mm256_and_ps(r, signMask));
}

} // namespace SSVecFunc

inline SSVec SSVec::exp(SSVec const& a) { return SSVec(SSVecFunc::expPacked(a.m)); }

inline SSVec SSVec::sin(SSVec const& a)
{
    // Both results are computed and one is dropped; code that needs the two should call sincos.
    __m256 s, c;
    SSVecFunc::sinCosPacked(a.m, &s, &c);
    return SSVec(s);
}

inline SSVec SSVec::cos(SSVec const& a)
{
    __m256 s, c;
    SSVecFunc::sinCosPacked(a.m, &s, &c);
    return SSVec(c);
}

inline void SSVec::sincos(SSVec* s, SSVec* c) const
{
    // The register is passed by value, so s or c may point to this object. They must be two
    // different objects.
    SSVecFunc::sinCosPacked(m, &s->m, &c->m);
}

inline SSVec SSVec::packetWavelengths(uint32_t u, float lo, float hi)
{
    // Lane k takes the k-th eighth of the range: k * 2^28 | floor(u / 2).
    static const __m256i laneOffsets = _mm256_setr_epi32(0, 1 << 28, 2 << 28, 3 << 28, 4 << 28, 5 << 28, 6 << 28, 7 << 28);
    // With u below 2^29, u >> 1 stays below 2^28 and cannot touch the lane number in bits 28 to
    // 30. For u = 2^28 the low part is 2^27, which puts each lane in the middle of its eighth. Bit
    // 31 stays clear, so the signed conversion below sees no negative code.
    __m256i code = _mm256_or_si256(laneOffsets, _mm256_set1_epi32(static_cast<int>(u >> 1)));
    float scale = (hi - lo) * SSVecFunc::PACKET_SCALE_PS;
    // Conversion to float keeps 24 significant bits, so the highest codes round up: 2^31 - 1
    // becomes 2^31.
    return SSVec(_mm256_fmadd_ps(_mm256_cvtepi32_ps(code), _mm256_set1_ps(scale), _mm256_set1_ps(lo)));
}

// The portable scalar form of SSVec: same interface, same lane results.
class alignas(32) SSVecScalar {
public:
    SSVecScalar() = default;
    SSVecScalar(float v) { setUnif(v); }
    explicit SSVecScalar(float const* p) { set(p); }
    explicit SSVecScalar(SSVec const& v) { v.store(l); }
    static SSVecScalar fromLanes(float l0, float l1, float l2, float l3, float l4, float l5, float l6, float l7)
    {
        SSVecScalar r;
        float v[8] = {l0, l1, l2, l3, l4, l5, l6, l7};
        r.set(v);
        return r;
    }
    SSVec toSSVec() const { return SSVec(l); }

    void setUnif(float v) { for (float& x : l) x = v; }
    void set(float const* p) { for (int i = 0; i < 8; ++i) l[i] = p[i]; }
    void setZero() { setUnif(0.0f); }
    void setOne() { setUnif(1.0f); }
    void store(float* p) const { for (int i = 0; i < 8; ++i) p[i] = l[i]; }

    float operator[](int i) const { return l[i]; }
    float& operator[](int i) { return l[i]; }
    void setLane(int i, float v) { l[i] = v; }

    SSVecScalar& operator+=(SSVecScalar const& b) { for (int i = 0; i < 8; ++i) l[i] = l[i] + b.l[i]; return *this; }
    SSVecScalar& operator-=(SSVecScalar const& b) { for (int i = 0; i < 8; ++i) l[i] = l[i] - b.l[i]; return *this; }
    SSVecScalar& operator*=(SSVecScalar const& b) { for (int i = 0; i < 8; ++i) l[i] = l[i] * b.l[i]; return *this; }
    SSVecScalar& operator+=(float v) { return *this += SSVecScalar(v); }
    SSVecScalar& operator-=(float v) { return *this -= SSVecScalar(v); }
    SSVecScalar& operator*=(float v) { return *this *= SSVecScalar(v); }

    SSVecScalar operator+(SSVecScalar const& b) const { SSVecScalar r(*this); return r += b; }
    SSVecScalar operator-(SSVecScalar const& b) const { SSVecScalar r(*this); return r -= b; }
    SSVecScalar operator*(SSVecScalar const& b) const { SSVecScalar r(*this); return r *= b; }
    SSVecScalar operator/(SSVecScalar const& b) const
    {
        SSVecScalar r;
        for (int i = 0; i < 8; ++i) r.l[i] = l[i] / b.l[i];
        return r;
    }
    SSVecScalar operator+(float v) const { return *this + SSVecScalar(v); }
    SSVecScalar operator-(float v) const { return *this - SSVecScalar(v); }
    SSVecScalar operator*(float v) const { return *this * SSVecScalar(v); }
    SSVecScalar operator/(float v) const { return *this / SSVecScalar(v); }
    SSVecScalar operator-() const
    {
        SSVecScalar r;
        // Flips the bit instead of computing 0 - x, which would give +0 for +0 where the vector
        // form gives -0.
        for (int i = 0; i < 8; ++i) r.l[i] = SSVecFunc::fromBits(SSVecFunc::bits(l[i]) ^ 0x80000000u);
        return r;
    }

    void add(float const* p) { *this += SSVecScalar(p); }
    // std::fma rounds once, like the vector instruction; a separate product and sum could differ
    // in the last bit.
    void addMul(SSVecScalar const& v, float s) { for (int i = 0; i < 8; ++i) l[i] = std::fma(v.l[i], s, l[i]); }
    void addMul2(SSVecScalar const& a, float s, SSVecScalar const& b, float t)
    {
        for (int i = 0; i < 8; ++i) l[i] = std::fma(b.l[i], t, std::fma(a.l[i], s, l[i]));
    }
    void setMul(SSVecScalar const& v, float s) { *this = v * s; }
    void setAddMul2(SSVecScalar const& a, float s, SSVecScalar const& b, float t)
    {
        for (int i = 0; i < 8; ++i) l[i] = std::fma(a.l[i], s, b.l[i] * t);
    }

    SSVecScalar rcp() const { return map(SSVecFunc::rcpLane); }
    SSVecScalar clamped01() const
    {
        SSVecScalar r;
        // The lane stays the second argument in both calls, matching the operand order of the
        // packed form.
        for (int i = 0; i < 8; ++i) r.l[i] = SSVecFunc::minLane(1.0f, SSVecFunc::maxLane(0.0f, l[i]));
        return r;
    }
    void clamp0() { for (float& x : l) x = SSVecFunc::maxLane(0.0f, x); }

    bool operator==(SSVecScalar const& b) const
    {
        // Subtracts as the vector form does, so equal infinities count as different here too.
        for (int i = 0; i < 8; ++i)
            if (!(l[i] - b.l[i] == 0.0f)) return false;
        return true;
    }
    bool operator==(float v) const
    {
        for (int i = 0; i < 8; ++i)
            if (!(l[i] == v)) return false;
        return true;
    }
    bool operator!=(SSVecScalar const& b) const { return !(*this == b); }
    bool operator!=(float v) const { return !(*this == v); }

    // The grouping must follow the packed reduction because float addition is not associative.
    // With l0 = 1e8, l1 = 1, l4 = -1e8 and the rest 0 this gives 1, whereas adding from left to
    // right gives 0.
    float sum() const { return ((l[0] + l[4]) + (l[1] + l[5])) + ((l[2] + l[6]) + (l[3] + l[7])); }
    float sumProd(SSVecScalar const& b) const { return (*this * b).sum(); }
    float hmax() const { return reduce(SSVecFunc::maxLane); }
    float hmin() const { return reduce(SSVecFunc::minLane); }
    float geomAvg() const
    {
        // Pairs the lanes as the vector form does, so every product and root is rounded at the
        // same point.
        float s[4];
        for (int i = 0; i < 4; ++i) s[i] = std::sqrt(l[i] * l[i + 4]);
        float u0 = std::sqrt(s[0] * s[2]);
        float u1 = std::sqrt(s[1] * s[3]);
        return std::sqrt(u0 * u1);
    }

    // The lambda picks the float overload; the overloaded name std::sqrt could not be deduced as
    // the argument of map.
    static SSVecScalar sqrt(SSVecScalar const& a) { return a.map([](float x) { return std::sqrt(x); }); }
    static SSVecScalar exp(SSVecScalar const& a) { return a.map(SSVecFunc::expLane); }
    static SSVecScalar sin(SSVecScalar const& a) { SSVecScalar s, c; a.sincos(&s, &c); return s; }
    static SSVecScalar cos(SSVecScalar const& a) { SSVecScalar s, c; a.sincos(&s, &c); return c; }
    static SSVecScalar absorb(SSVecScalar const& v, float d) { return exp(SSVecScalar(-d) * v); }
    static SSVecScalar max(SSVecScalar const& a, SSVecScalar const& b) { return zip(a, b, SSVecFunc::maxLane); }
    static SSVecScalar min(SSVecScalar const& a, SSVecScalar const& b) { return zip(a, b, SSVecFunc::minLane); }
    static SSVecScalar muxGreater(SSVecScalar const& a, SSVecScalar const& b, SSVecScalar const& x, SSVecScalar const& y)
    {
        SSVecScalar r;
        for (int i = 0; i < 8; ++i) r.l[i] = a.l[i] > b.l[i] ? x.l[i] : y.l[i];
        return r;
    }
    static SSVecScalar muxGreaterOrEqual(SSVecScalar const& a, SSVecScalar const& b, SSVecScalar const& x, SSVecScalar const& y)
    {
        SSVecScalar r;
        for (int i = 0; i < 8; ++i) r.l[i] = a.l[i] >= b.l[i] ? x.l[i] : y.l[i];
        return r;
    }
    static SSVecScalar packetWavelengths(uint32_t u, float lo, float hi)
    {
        SSVecScalar r;
        float scale = (hi - lo) * SSVecFunc::PACKET_SCALE_PS;
        for (uint32_t k = 0; k < 8; ++k) {
            // The shift is done on an unsigned value, and k of at most 7 keeps the result below
            // 2^31, so the cast preserves it. The limit on u is the same as in the vector form.
            int32_t code = static_cast<int32_t>((k << 28) | (u >> 1));
            r.l[k] = std::fma(static_cast<float>(code), scale, lo);
        }
        return r;
    }
    void sincos(SSVecScalar* s, SSVecScalar* c) const
    {
        for (int i = 0; i < 8; ++i) SSVecFunc::sinCosLane(l[i], &s->l[i], &c->l[i]);
    }

private:
    template <class F>
    SSVecScalar map(F f) const
    {
        SSVecScalar r;
        for (int i = 0; i < 8; ++i) r.l[i] = f(l[i]);
        return r;
    }
    // Passes the lane of a first; min and max rely on that order when a lane is NaN.
    template <class F>
    static SSVecScalar zip(SSVecScalar const& a, SSVecScalar const& b, F f)
    {
        SSVecScalar r;
        for (int i = 0; i < 8; ++i) r.l[i] = f(a.l[i], b.l[i]);
        return r;
    }
    // Halves, then pairs, then neighbours, as the packed reduction does.
    template <class F>
    float reduce(F f) const
    {
        // The lower lane is the first argument at every stage, so that ties and NaN resolve as in
        // the register folds.
        float h[4];
        for (int i = 0; i < 4; ++i) h[i] = f(l[i], l[i + 4]);
        float p0 = f(h[0], h[2]);
        float p1 = f(h[1], h[3]);
        return f(p0, p1);
    }

    float l[8];
};

inline SSVecScalar operator+(float v, SSVecScalar const& a) { return a + v; }
inline SSVecScalar operator*(float v, SSVecScalar const& a) { return a * v; }
inline SSVecScalar operator-(float v, SSVecScalar const& a) { return SSVecScalar(v) - a; }
inline SSVecScalar operator/(float v, SSVecScalar const& a) { return SSVecScalar(v) / a; }
