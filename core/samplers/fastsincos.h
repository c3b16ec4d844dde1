#pragma once

#include <cmath>

// Sine and cosine of an angle in [0, 2*pi) for the sampling maps: the angle is
// folded into [0, pi/2] and both functions are evaluated there by their
// Taylor series (up to x^12 in single precision, x^20 in double precision),
// then the quadrant sets the signs. The series run in Horner's scheme over
// precomputed coefficients: a chain of multiply-adds, no division.
namespace FastSinCos {

template <typename T>
struct Constants;

template <>
struct Constants<float>
{
    static constexpr int terms = 6; // x^2 ... x^12
    static constexpr float twoOverPi = 0.63661977f;
    static constexpr float invTwoPi = 0.15915494f;
    static constexpr float twoPi = 6.2831855f;
};

template <>
struct Constants<double>
{
    static constexpr int terms = 10; // x^2 ... x^20
    static constexpr double twoOverPi = 0.63661977236758134;
    static constexpr double invTwoPi = 0.15915494309189535;
    static constexpr double twoPi = 6.283185307179586;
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

} // namespace Detail

template <typename T>
inline void sincos(T phi, T* sine, T* cosine)
{
    using C = Constants<T>;
    const int q = int(std::floor(phi * C::twoOverPi));
    const T turns = phi * C::invTwoPi;
    const T f = turns - std::nearbyint(turns);
    const T h = T(0.25) - std::fabs(std::fabs(f) - T(0.25));
    const T x = C::twoPi * h;
    const T x2 = x * x;

    // Horner's scheme from the highest term down.
    const Detail::Series<T>& k = Detail::series<T>;
    T c = k.cosine[C::terms - 1];
    T s = k.sine[C::terms - 1];
    for (int i = C::terms - 2; i >= 0; --i) {
        c = c * x2 + k.cosine[i];
        s = s * x2 + k.sine[i];
    }
    c = c * x2 + T(1);
    s = x + x * (s * x2);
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

} // namespace FastSinCos
