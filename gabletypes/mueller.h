#pragma once

// Mueller matrices and Stokes vectors over spectral vectors: lane k of all
// sixteen entries is the Mueller matrix at wavelength k of the packet. Row
// and column 0 belong to the intensity I, 1, 2, 3 to Q, U, V. The members
// work over SSVec and over its scalar twin SSVecScalar alike.

#include "gabletypes/mat.h"
#include "gabletypes/ssvec.h"
#include "gabletypes/ssveccomplex.h"
#include "gabletypes/vec.h"

#include <cmath>

namespace GableMath {

using MuellerMatrix = Mat4<SSVec>;
using StokesVector = Vec4<SSVec>;

// A non-polarising factor f on the diagonal.
template <class T>
void Mat4<T>::setMuellerF(T const& f)
{
    const T zero(0.0f);
    for (auto& x : e)
        x = zero;
    e[0] = e[5] = e[10] = e[15] = f;
}

// An interface with intensity coefficients s and p.
template <class T>
void Mat4<T>::setMuellerSP(T const& s, T const& p)
{
    const T zero(0.0f);
    for (auto& x : e)
        x = zero;
    T a = (s + p) * 0.5f;
    T b = (s - p) * 0.5f;
    T c = T::sqrt(p * s);
    e[0] = e[5] = a;
    e[1] = e[4] = b;
    e[10] = e[15] = c;
}

// An interface with complex amplitude coefficients s and p.
template <class T>
template <class C>
void Mat4<T>::setMuellerComplexSP(C const& s, C const& p)
{
    const T zero(0.0f);
    for (auto& x : e)
        x = zero;
    T ns = s.norm();
    T np = p.norm();
    T a = (ns + np) * 0.5f;
    T b = (ns - np) * 0.5f;
    C spc = s * C(p.re, -p.im);
    e[0] = e[5] = a;
    e[1] = e[4] = b;
    e[10] = e[15] = spc.re;
    e[11] = -spc.im;
    e[14] = spc.im;
}

// A total depolariser: only m00.
template <class T>
void Mat4<T>::setMuellerDepolarized(T const& v)
{
    const T zero(0.0f);
    for (auto& x : e)
        x = zero;
    e[0] = v;
}

// this = R * this, R the rotation of the Stokes frame by phi, given as
// (cos phi, sin phi).
template <class T>
template <class S>
void Mat4<T>::rotateMuellerLeft(Vec2<S> const& cs)
{
    S c2 = std::fma(cs.x + cs.x, cs.x, S(-1));
    S s2 = (cs.x * cs.y) * S(2);
    for (int j = 0; j < 4; ++j) {
        T a = e[4 + j];
        T b = e[8 + j];
        e[4 + j] = a * c2 + b * s2;
        e[8 + j] = (-a) * s2 + b * c2;
    }
}

// this = this * R.
template <class T>
template <class S>
void Mat4<T>::rotateMuellerRight(Vec2<S> const& cs)
{
    S c2 = std::fma(cs.x + cs.x, cs.x, S(-1));
    S s2 = (cs.x * cs.y) * S(2);
    for (int i = 0; i < 4; ++i) {
        T a = e[4 * i + 1];
        T b = e[4 * i + 2];
        e[4 * i + 1] = a * c2 - b * s2;
        e[4 * i + 2] = a * s2 + b * c2;
    }
}

template <class T>
Vec4<T> Mat4<T>::multiply(Vec4<T> const& v) const
{
    Vec4<T> out;
    for (int i = 0; i < 4; ++i)
        out[i] = ((e[4 * i] * v.x + e[4 * i + 1] * v.y) + e[4 * i + 2] * v.z) + e[4 * i + 3] * v.w;
    return out;
}

template <class T>
Vec4<T> Mat4<T>::transposedMultiply(Vec4<T> const& v) const
{
    Vec4<T> out;
    for (int i = 0; i < 4; ++i)
        out[i] = ((e[i] * v.x + e[4 + i] * v.y) + e[8 + i] * v.z) + e[12 + i] * v.w;
    return out;
}

// this = this * b; b must be another matrix than this one.
template <class T>
Mat4<T>& Mat4<T>::operator*=(Mat4<T> const& b)
{
    for (int r = 0; r < 4; ++r) {
        T row[4];
        for (int c = 0; c < 4; ++c)
            row[c] = ((e[4 * r] * b.e[c] + e[4 * r + 1] * b.e[4 + c]) + e[4 * r + 2] * b.e[8 + c]) + e[4 * r + 3] * b.e[12 + c];
        for (int c = 0; c < 4; ++c)
            e[4 * r + c] = row[c];
    }
    return *this;
}

// The adjugate times the reciprocal estimate of the determinant, lane by
// lane; a lane with a singular matrix gets non-finite entries.
template <class T>
Mat4<T> Mat4<T>::inverted() const
{
    T const* m = e;
    Mat4<T> o;
    T* inv = o.e;
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] + m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] - m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] + m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] - m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] - m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] + m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] - m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] + m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] + m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] - m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] + m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] - m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] - m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] + m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] - m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] + m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
    T det = ((m[0] * inv[0] + m[1] * inv[4]) + m[2] * inv[8]) + m[3] * inv[12];
    T r = det.rcp();
    for (auto& x : o.e)
        x = x * r;
    return o;
}

} // namespace GableMath
