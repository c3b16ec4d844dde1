#pragma once

// A complex quantity at the eight wavelengths of a packet (a complex
// refractive index, a Fresnel amplitude): the real part followed by the
// imaginary part, lane k of both being the number of wavelength k.
// SSVecComplexT works over SSVec or its scalar twin SSVecScalar.

#include "gabletypes/ssvec.h"

template <class V>
class SSVecComplexT {
public:
    V re;
    V im;

    SSVecComplexT() = default; // both parts uninitialised
    SSVecComplexT(V const& real, V const& imag) : re(real), im(imag) {}
    explicit SSVecComplexT(V const& real) : re(real), im(0.0f) {}

    // (a + ib)(c + id) = (ac - bd) + i(ad + bc)
    SSVecComplexT operator*(SSVecComplexT const& w) const
    {
        return SSVecComplexT(re * w.re - im * w.im, re * w.im + im * w.re);
    }
    SSVecComplexT& operator*=(SSVecComplexT const& w) { return *this = *this * w; }
    SSVecComplexT operator+(SSVecComplexT const& w) const { return SSVecComplexT(re + w.re, im + w.im); }
    SSVecComplexT operator-(SSVecComplexT const& w) const { return SSVecComplexT(re - w.re, im - w.im); }
    SSVecComplexT operator*(V const& s) const { return SSVecComplexT(re * s, im * s); }
    SSVecComplexT operator-() const { return SSVecComplexT(-re, -im); }
    SSVecComplexT conj() const { return SSVecComplexT(re, -im); }

    // re^2 + im^2
    V norm() const { return re * re + im * im; }
    V abs() const { return V::sqrt(norm()); }
    // 1/z with the reciprocal estimate of |z|^2.
    SSVecComplexT rcp() const
    {
        V r = norm().rcp();
        return SSVecComplexT(re * r, (-im) * r);
    }
    // The principal square root; where the real part of the root is not
    // positive (z real and <= 0, or NaN) the imaginary part is sqrt|z|.
    SSVecComplexT sqrt() const
    {
        V m = V::sqrt(re * re + im * im);
        V r = V::sqrt((re + m) * 0.5f);
        V i = V::muxGreater(r, V(0.0f), im / (r + r), V::sqrt(m));
        return SSVecComplexT(r, i);
    }
    // e^re (cos im + i sin im)
    SSVecComplexT exp() const
    {
        V e = V::exp(re);
        V s, c;
        im.sincos(&s, &c);
        return SSVecComplexT(e * c, e * s);
    }

    static SSVecComplexT muxGreater(V const& a, V const& b, SSVecComplexT const& x, SSVecComplexT const& y)
    {
        return SSVecComplexT(V::muxGreater(a, b, x.re, y.re), V::muxGreater(a, b, x.im, y.im));
    }
    static SSVecComplexT muxGreaterOrEqual(V const& a, V const& b, SSVecComplexT const& x, SSVecComplexT const& y)
    {
        return SSVecComplexT(V::muxGreaterOrEqual(a, b, x.re, y.re), V::muxGreaterOrEqual(a, b, x.im, y.im));
    }
};

using SSVecComplex = SSVecComplexT<SSVec>;
using SSVecComplexScalar = SSVecComplexT<SSVecScalar>;
