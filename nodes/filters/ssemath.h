#pragma once

#include <immintrin.h>

// Four-lane single-precision logarithm and exponential (Cephes polynomials),
// used by the tone-mapping filters in place of the C library's functions.
//
// sse_log_ps: -inf at 0, NaN below 0 and for NaN, +inf at +inf.
// sse_exp_ps: +inf above 88.37626, 0 below -88.37626, NaN kept.
namespace FilterMath {

inline __m128 sse_log_ps(__m128 x)
{
    const __m128 input = x;
    const __m128 one = _mm_set1_ps(1.f);
    // Denormals are read as the smallest normal number: the tone mappers
    // only need the logarithm of luminances.
    x = _mm_max_ps(x, _mm_castsi128_ps(_mm_set1_epi32(0x00800000)));
    __m128i emm0 = _mm_srli_epi32(_mm_castps_si128(x), 23);
    x = _mm_and_ps(x, _mm_castsi128_ps(_mm_set1_epi32(~0x7f800000)));
    x = _mm_or_ps(x, _mm_set1_ps(0.5f));
    emm0 = _mm_sub_epi32(emm0, _mm_set1_epi32(0x7f));
    __m128 e = _mm_add_ps(_mm_cvtepi32_ps(emm0), one);

    const __m128 mask = _mm_cmplt_ps(x, _mm_set1_ps(0.707106781186547524f));
    __m128 tmp = _mm_and_ps(x, mask);
    x = _mm_sub_ps(x, one);
    e = _mm_sub_ps(e, _mm_and_ps(one, mask));
    x = _mm_add_ps(x, tmp);
    const __m128 z = _mm_mul_ps(x, x);

    __m128 y = _mm_set1_ps(7.0376836292E-2f);
    y = _mm_fmadd_ps(y, x, _mm_set1_ps(-1.1514610310E-1f));
    y = _mm_fmadd_ps(y, x, _mm_set1_ps(1.1676998740E-1f));
    y = _mm_fmadd_ps(y, x, _mm_set1_ps(-1.2420140846E-1f));
    y = _mm_fmadd_ps(y, x, _mm_set1_ps(1.4249322787E-1f));
    y = _mm_fmadd_ps(y, x, _mm_set1_ps(-1.6668057665E-1f));
    y = _mm_fmadd_ps(y, x, _mm_set1_ps(2.0000714765E-1f));
    y = _mm_fmadd_ps(y, x, _mm_set1_ps(-2.4999993993E-1f));
    y = _mm_fmadd_ps(y, x, _mm_set1_ps(3.3333331174E-1f));
    y = _mm_mul_ps(_mm_mul_ps(y, x), z);
    y = _mm_fmadd_ps(e, _mm_set1_ps(-2.12194440e-4f), y);
    y = _mm_fnmadd_ps(z, _mm_set1_ps(0.5f), y);
    x = _mm_add_ps(x, y);
    x = _mm_fmadd_ps(e, _mm_set1_ps(0.693359375f), x);

    const __m128 inf = _mm_set1_ps(__builtin_inff());
    x = _mm_blendv_ps(x, _mm_sub_ps(_mm_setzero_ps(), inf), _mm_cmpeq_ps(input, _mm_setzero_ps()));
    x = _mm_blendv_ps(x, inf, _mm_cmpeq_ps(input, inf));
    // Below zero, or NaN.
    x = _mm_blendv_ps(x, _mm_set1_ps(__builtin_nanf("")), _mm_cmpnge_ps(input, _mm_setzero_ps()));
    return x;
}

inline __m128 sse_exp_ps(__m128 x)
{
    const __m128 input = x;
    const __m128 one = _mm_set1_ps(1.f);
    const __m128 hi = _mm_set1_ps(88.3762626647949f);
    const __m128 lo = _mm_set1_ps(-88.3762626647949f);
    x = _mm_min_ps(x, hi);
    x = _mm_max_ps(x, lo);

    __m128 fx = _mm_fmadd_ps(x, _mm_set1_ps(1.44269504088896341f), _mm_set1_ps(0.5f));
    __m128 tmp = _mm_cvtepi32_ps(_mm_cvttps_epi32(fx));
    fx = _mm_sub_ps(tmp, _mm_and_ps(_mm_cmpgt_ps(tmp, fx), one)); // floor
    x = _mm_fnmadd_ps(fx, _mm_set1_ps(0.693359375f), x);
    x = _mm_fnmadd_ps(fx, _mm_set1_ps(-2.12194440e-4f), x);
    const __m128 z = _mm_mul_ps(x, x);

    __m128 y = _mm_set1_ps(1.9875691500E-4f);
    y = _mm_fmadd_ps(y, x, _mm_set1_ps(1.3981999507E-3f));
    y = _mm_fmadd_ps(y, x, _mm_set1_ps(8.3334519073E-3f));
    y = _mm_fmadd_ps(y, x, _mm_set1_ps(4.1665795894E-2f));
    y = _mm_fmadd_ps(y, x, _mm_set1_ps(1.6666665459E-1f));
    y = _mm_fmadd_ps(y, x, _mm_set1_ps(5.0000001201E-1f));
    y = _mm_fmadd_ps(y, z, x);
    y = _mm_add_ps(y, one);

    // 2^n in two steps, so that n = -127 (x at the lower bound) stays exact.
    const __m128i n = _mm_cvttps_epi32(fx);
    const __m128i half = _mm_srai_epi32(n, 1);
    const __m128 p1 = _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(half, _mm_set1_epi32(0x7f)), 23));
    const __m128 p2 =
        _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(_mm_sub_epi32(n, half), _mm_set1_epi32(0x7f)), 23));
    y = _mm_mul_ps(_mm_mul_ps(y, p1), p2);

    y = _mm_blendv_ps(y, _mm_set1_ps(__builtin_inff()), _mm_cmpgt_ps(input, hi));
    y = _mm_blendv_ps(y, _mm_setzero_ps(), _mm_cmplt_ps(input, lo));
    y = _mm_blendv_ps(y, input, _mm_cmpunord_ps(input, input));
    return y;
}

} // namespace FilterMath
