#pragma once

#include <algorithm>
#include <cmath>

// Sine and cosine, arctangent, arc sine and arc cosine without a library
// call, for the per-sample maps between numbers, angles and directions: each
// is a short chain of multiplications and additions (with at most one
// division or square root) and no table. Their largest absolute errors
// against the library's double-precision results, rounding included, as
// tests/gabletypes/fastmath_test.cpp measures them over dense sweeps:
//
//   sincos<double>   2e-15 on [0, 2 pi), 4e-15 on [-4 pi, 8 pi); the pair
//                    (cos, sin) of unit length within 2.3e-16
//   sincos<float>    6e-7 on [0, 2 pi) (mostly the rounding of the angle's
//                    folding; it grows with the angle's size)
//   sincosHalfTurn<double>  2e-15 on [-pi/2, pi/2], (cos, sin) of unit
//                    length within 2.3e-16
//   atanTurnsUnit    3e-8 turn (1 turn = 2 pi)
//   atan2Turns,
//   atan2TurnsQuadrant  5e-8 turn, exact on the axes
//   acos             4e-7 (2 ulp near acos = 2), exact 0 at 1 and pi in
//                    float at -1
//   asin             3e-7, odd, exact 0 at 0 and +-pi/2 in float at +-1
namespace FastMath {

template <typename T>
struct Constants;

template <>
struct Constants<float>
{
    static constexpr int terms = 6; // x^2 ... x^12
    static constexpr float twoOverPi = 0.63661977f;
    static constexpr float invTwoPi = 0.15915494f;
    static constexpr float twoPi = 6.2831855f;
    static constexpr float pi = 3.14159274f;
    static constexpr float halfPi = 1.57079637f;
};

template <>
struct Constants<double>
{
    static constexpr int terms = 10; // x^2 ... x^20
    static constexpr double twoOverPi = 0.63661977236758134;
    static constexpr double invTwoPi = 0.15915494309189535;
    static constexpr double twoPi = 6.283185307179586;
    static constexpr double pi = 3.141592653589793;
    static constexpr double halfPi = 1.5707963267948966;
};

namespace Detail {

// The series' coefficients (-1)^k / (2k)! and (-1)^k / (2k+1)!, k = 1..terms,
// so that the evaluation multiplies instead of dividing by every term.
template <typename T>
struct Series
{
    static constexpr int n = Constants<T>::terms;
    T cosine[n];
    T sine[n];
    constexpr Series() : cosine(), sine()
    {
        double c = 1.0, s = 1.0;
        for (int k = 1; k <= n; ++k) {
            c = -c / double((2 * k) * (2 * k - 1));
            s = -s / double((2 * k + 1) * (2 * k));
            cosine[k - 1] = T(c);
            sine[k - 1] = T(s);
        }
    }
};

template <typename T>
inline constexpr Series<T> series{};

// Both series at x, in Horner's scheme from the highest term down.
template <typename T>
inline void seriesAt(T x, T* sine, T* cosine)
{
    constexpr int n = Constants<T>::terms;
    const T x2 = x * x;
    const Series<T>& k = series<T>;
    T c = k.cosine[n - 1];
    T s = k.sine[n - 1];
    for (int i = n - 2; i >= 0; --i) {
        c = c * x2 + k.cosine[i];
        s = s * x2 + k.sine[i];
    }
    *cosine = c * x2 + T(1);
    *sine = x + x * (s * x2);
}

} // namespace Detail

// Sine and cosine of phi: the angle is folded into [0, pi/2] and both
// functions are evaluated there by their Taylor series (up to x^12 in single
// precision, x^20 in double precision), then the quadrant sets the signs.
// The series run in Horner's scheme over precomputed coefficients. The
// results lie in [-1, 1]; the folding in turns keeps the error for angles
// beyond the first turn, but its rounding grows with the angle's size.
template <typename T>
inline void sincos(T phi, T* sine, T* cosine)
{
    using C = Constants<T>;
    const int q = int(std::floor(phi * C::twoOverPi));
    const T turns = phi * C::invTwoPi;
    const T f = turns - std::nearbyint(turns);
    const T h = T(0.25) - std::fabs(std::fabs(f) - T(0.25));
    T s, c;
    Detail::seriesAt(C::twoPi * h, &s, &c);
    if (c > T(1))
        c = T(1);
    if (s < T(0))
        s = T(0);
    if ((q ^ (q >> 1)) & 1)
        c = -c;
    if (q & 2)
        s = -s;
    *sine = s;
    *cosine = c;
}

// Sine and cosine of x in [-pi/2, pi/2] (a latitude): sincos's series at x
// itself, without folding the angle into a quadrant (the folding's steps
// and its rounding), the sine odd in x, the cosine non-negative. Beyond that
// range, sincos.
template <typename T>
inline void sincosHalfTurn(T x, T* sine, T* cosine)
{
    using C = Constants<T>;
    if (!(std::fabs(x) <= C::halfPi)) {
        sincos(x, sine, cosine);
        return;
    }
    T s, c;
    Detail::seriesAt(x, &s, &c);
    *sine = std::clamp(s, T(-1), T(1));
    *cosine = std::clamp(c, T(0), T(1));
}

// atan(t) / (2 pi) for t in [0, 1]: an odd minimax polynomial of degree 15
// (8 coefficients, Horner's scheme), 0 at 0.
inline float atanTurnsUnit(float t)
{
    const float s = t * t;
    float p = -0.00064530416f;
    p = p * s + 0.0034795972f;
    p = p * s - 0.008898722f;
    p = p * s + 0.015346033f;
    p = p * s - 0.022136271f;
    p = p * s + 0.031745944f;
    p = p * s - 0.053046122f;
    p = p * s + 0.15915483f;
    return p * t;
}

// atan2(y, x) / (2 pi) for y >= 0 and x >= 0, in [0, 1/4]; 0 when both are
// 0. The ratio of the smaller to the larger lies in [0, 1]; the octant is
// unfolded by a reflection, exact at 0 and 1/4 turn.
inline float atan2TurnsQuadrant(float y, float x)
{
    const float lo = std::min(y, x), hi = std::max(y, x);
    const float a = hi > 0.f ? atanTurnsUnit(lo / hi) : 0.f;
    return y > x ? 0.25f - a : a;
}

// atan2(y, x) / (2 pi) in [-1/2, 1/2], as the library's in every quadrant:
// the sign of y (also of a zero) gives the result's sign, a negative x (not
// -0) reflects the quadrant's angle about 1/4 turn; exact on the axes.
inline float atan2Turns(float y, float x)
{
    const float a = atan2TurnsQuadrant(std::fabs(y), std::fabs(x));
    const float r = std::signbit(x) ? 0.5f - a : a;
    return std::copysign(r, y);
}

// The arc cosine of x in [-1, 1] (beyond it, as at the nearer end) as
// sqrt(1 - |x|) times a polynomial of degree 7 in |x| (within 2.2e-8 in exact
// arithmetic; its constant term is pi / 2 rounded to float, so that
// acos(0) is), reflected about pi / 2 for x < 0.
inline float acos(float x)
{
    const float ax = std::min(std::fabs(x), 1.0f);
    float p = -0.0012624911f;
    p = p * ax + 0.0066700901f;
    p = p * ax - 0.0170881256f;
    p = p * ax + 0.0308918810f;
    p = p * ax - 0.0501743046f;
    p = p * ax + 0.0889789874f;
    p = p * ax - 0.2145988016f;
    p = p * ax + 1.57079637f; // pi / 2 in float: asin(0) = 0
    const float r = std::sqrt(1.0f - ax) * p;
    return x < 0.0f ? Constants<float>::pi - r : r;
}

// The arc sine of x in [-1, 1] (beyond it, as at the nearer end):
// pi / 2 - acos(|x|) with the sign of x.
inline float asin(float x)
{
    return std::copysign(Constants<float>::halfPi - acos(std::fabs(x)), x);
}

} // namespace FastMath
