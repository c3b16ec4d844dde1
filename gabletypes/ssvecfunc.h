#pragma once

// Lane-level building blocks of the spectral sample vectors: the constants of
// the exponential, sine and cosine approximations and the one-lane forms of
// every operation whose result depends on more than plain IEEE arithmetic.
// The eight-lane AVX2 code in ssvec.h and the portable scalar code in
// SSVecScalar give the same bits lane for lane; these helpers are where the
// scalar side reproduces what the vector instructions do.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE__)
#include <immintrin.h>
#endif

namespace SSVecFunc {

// Exponential (Cephes single-precision range reduction and polynomial).
inline constexpr float EXP_HI_PS = 88.3762626647949f;
inline constexpr float EXP_LO_PS = -88.3762626647949f;
inline constexpr float LOG2EF_PS = 1.44269504088896341f;
inline constexpr float HALF_PS = 0.5f;
inline constexpr float ONE_PS = 1.0f;
inline constexpr float EXP_C1_PS = 0.693359375f;
inline constexpr float EXP_C2_PS = -2.12194440e-4f;
inline constexpr float EXP_P0_PS = 1.9875691500e-4f;
inline constexpr float EXP_P1_PS = 1.3981999507e-3f;
inline constexpr float EXP_P2_PS = 8.3334519073e-3f;
inline constexpr float EXP_P3_PS = 4.1665795894e-2f;
inline constexpr float EXP_P4_PS = 1.6666665459e-1f;
inline constexpr float EXP_P5_PS = 5.0000001201e-1f;
inline constexpr float PLUS_INF_PS = std::numeric_limits<float>::infinity();

// Sine and cosine: the angle is reduced by whole turns with 2 pi split in
// three parts (the first exact in products with small turn counts), then
// folded into [0, pi/2] and fed to the two Taylor series.
inline constexpr float INV_TWO_PI_PS = 0.15915494309189535f;
inline constexpr float TWO_PI_C1_PS = 6.28125f;
inline constexpr float TWO_PI_C2_PS = 0x1.fb5444p-10f;
inline constexpr float TWO_PI_C3_PS = 0x1.68c234p-37f;
inline constexpr float PI_HI_PS = 0x1.921fb6p+1f;
inline constexpr float PI_LO_PS = -0x1.777a5cp-24f;
inline constexpr float HALF_PI_PS = 1.57079637f;
inline constexpr uint32_t FABSMASK_PS = 0x7FFFFFFFu;
inline constexpr uint32_t SIGNMASK_PS = 0x80000000u;
// Cosine series factors: each term is the previous one times z / ((2k-1)(2k)).
inline constexpr float COS_COEF_PS[6] = {1.0f / 2.0f, 1.0f / 12.0f, 1.0f / 30.0f,
                                         1.0f / 56.0f, 1.0f / 90.0f, 1.0f / 132.0f};
// Sine series factors: each term is the previous one times z / ((2k)(2k+1)).
inline constexpr float SIN_COEF_PS[6] = {1.0f / 6.0f, 1.0f / 20.0f, 1.0f / 42.0f,
                                         1.0f / 72.0f, 1.0f / 110.0f, 1.0f / 156.0f};

// 2^-31, the scale of the packet-wavelength codes.
inline constexpr float PACKET_SCALE_PS = 4.656612873077392578125e-10f;

inline uint32_t bits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

inline float fromBits(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

// The x86 maximum and minimum: the first operand when the comparison holds,
// else the second (so a NaN in either operand gives the second).
inline float maxLane(float a, float b) { return a > b ? a : b; }
inline float minLane(float a, float b) { return a < b ? a : b; }

// Float to 32-bit integer as the vector conversions do it: values outside the
// range (and NaN) give the "integer indefinite" 0x80000000.
inline int32_t toInt32Truncated(float f)
{
    if (f >= -2147483648.0f && f < 2147483648.0f)
        return static_cast<int32_t>(f);
    return std::numeric_limits<int32_t>::min();
}

// Rounding to an integral float, independent of the current rounding mode.
inline float floorLane(float f) { return std::floor(f); }

inline float roundEvenLane(float f)
{
    if (!(std::fabs(f) < 8388608.0f)) // already integral, infinite or NaN
        return f;
    float r = std::floor(f);
    float d = f - r; // exact for |f| < 2^23
    if (d > 0.5f || (d == 0.5f && std::fmod(r, 2.0f) != 0.0f))
        r += 1.0f;
    if (r == 0.0f)
        r = std::copysign(0.0f, f);
    return r;
}

// The processor's reciprocal estimate (relative error at most 1.5 * 2^-12).
// The scalar instruction uses the same table as the packed one, so both paths
// agree bit for bit on the same machine.
inline float rcpLane(float x)
{
#if defined(__SSE__)
    return _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(x)));
#else
    // Portable stand-in: the exact reciprocal with its fraction cut to 12 bits.
    float r = 1.0f / x;
    if (!std::isfinite(r) || r == 0.0f)
        return r;
    return fromBits(bits(r) & 0xFFFFF800u);
#endif
}

// One lane of the exponential; the packed code performs exactly these steps.
inline float expLane(float x)
{
    float xc = minLane(maxLane(x, EXP_LO_PS), EXP_HI_PS);
    float t = std::fma(xc, LOG2EF_PS, HALF_PS);
    float tr = static_cast<float>(toInt32Truncated(t));
    float fx = tr > t ? tr - ONE_PS : tr - 0.0f;
    float r = std::fma(-fx, EXP_C1_PS, xc);
    r = std::fma(-fx, EXP_C2_PS, r);
    float y = EXP_P0_PS;
    y = std::fma(y, r, EXP_P1_PS);
    y = std::fma(y, r, EXP_P2_PS);
    y = std::fma(y, r, EXP_P3_PS);
    y = std::fma(y, r, EXP_P4_PS);
    y = std::fma(y, r, EXP_P5_PS);
    float r2 = r * r;
    y = std::fma(y, r2, r);
    y = y + ONE_PS;
    uint32_t e = (static_cast<uint32_t>(toInt32Truncated(fx)) + 127u) << 23;
    y = y * fromBits(e);
    if (x > EXP_HI_PS)
        y = PLUS_INF_PS;
    if (x < EXP_LO_PS)
        y = 0.0f;
    if (x != x)
        y = x;
    return y;
}

// One lane of the sine and the cosine; the packed code performs exactly these
// steps. r = x - n 2 pi lies in [-pi, pi]; theta is |r| folded into
// [0, pi/2], so that |cos x| = cos theta and |sin x| = sin theta; the signs
// follow from the fold (cosine) and the sign of r (sine).
inline void sinCosLane(float x, float* s, float* c)
{
    float n = static_cast<float>(toInt32Truncated(roundEvenLane(x * INV_TWO_PI_PS)));
    float r = std::fma(-n, TWO_PI_C1_PS, x);
    r = std::fma(-n, TWO_PI_C2_PS, r);
    r = std::fma(-n, TWO_PI_C3_PS, r);
    float a = fromBits(bits(r) & FABSMASK_PS);
    bool folded = a > HALF_PI_PS;
    float theta = folded ? (PI_HI_PS - a) + PI_LO_PS : a;
    float z = theta * theta;
    float k = z * COS_COEF_PS[0];
    float cv = ONE_PS - k;
    k = k * z * COS_COEF_PS[1];
    cv = cv + k;
    k = k * z * COS_COEF_PS[2];
    cv = cv - k;
    k = k * z * COS_COEF_PS[3];
    cv = cv + k;
    k = k * z * COS_COEF_PS[4];
    cv = cv - k;
    cv = std::fma(k * z, COS_COEF_PS[5], cv);
    float b = theta * z * SIN_COEF_PS[0];
    float sv = theta - b;
    b = b * z * SIN_COEF_PS[1];
    sv = sv + b;
    b = b * z * SIN_COEF_PS[2];
    sv = sv - b;
    b = b * z * SIN_COEF_PS[3];
    sv = sv + b;
    b = b * z * SIN_COEF_PS[4];
    sv = sv - b;
    sv = std::fma(b * z, SIN_COEF_PS[5], sv);
    *c = fromBits(bits(cv) ^ (folded ? SIGNMASK_PS : 0u));
    *s = fromBits(bits(sv) ^ (bits(r) & SIGNMASK_PS));
}

} // namespace SSVecFunc
