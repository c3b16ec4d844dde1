#pragma once

// Matrices of the maths library.
// - Mat2<T>: four entries, row by row (a b / c d).
// - Mat3<T>: three column vectors; M(r, c) is component r of column c and a
//   matrix applies to a column vector (M * v). Nine-number lists and the text
//   form run row by row.
// - Mat4<float>: four row vectors; M * v takes the dot product of each row.
// - Mat4<T> for spectral vectors: sixteen entries row by row, the Mueller
//   matrices of polarised light (members in mueller.h).

#include "gabletypes/vec.h"

#include <array>
#include <string>

namespace GableMath {

template <class T>
struct Mat2 {
    T m[4] = {T(1), T(0), T(0), T(1)};

    Mat2() = default;
    Mat2(T a, T b, T c, T d) : m{a, b, c, d} {}

    T& operator()(int r, int c) { return m[2 * r + c]; }
    T operator()(int r, int c) const { return m[2 * r + c]; }
    Vec2<T> operator*(Vec2<T> const& v) const { return Vec2<T>(m[0] * v.x + m[1] * v.y, m[2] * v.x + m[3] * v.y); }
    Mat2 operator*(Mat2 const& b) const
    {
        return Mat2(m[0] * b.m[0] + m[1] * b.m[2], m[0] * b.m[1] + m[1] * b.m[3],
                    m[2] * b.m[0] + m[3] * b.m[2], m[2] * b.m[1] + m[3] * b.m[3]);
    }
    T determinant() const { return m[0] * m[3] - m[1] * m[2]; }
    // "%G %G %G %G" in storage order.
    std::string toString() const;
};

template <class T>
struct Mat3 {
    Vec3<T> c[3] = {Vec3<T>(1, 0, 0), Vec3<T>(0, 1, 0), Vec3<T>(0, 0, 1)};

    Mat3() = default;
    Mat3(Vec3<T> const& c0, Vec3<T> const& c1, Vec3<T> const& c2) : c{c0, c1, c2} {}
    // Entries row by row.
    Mat3(T m00, T m01, T m02, T m10, T m11, T m12, T m20, T m21, T m22)
        : c{Vec3<T>(m00, m10, m20), Vec3<T>(m01, m11, m21), Vec3<T>(m02, m12, m22)} {}
    template <class U>
    explicit Mat3(Mat3<U> const& o) : c{Vec3<T>(o.c[0]), Vec3<T>(o.c[1]), Vec3<T>(o.c[2])} {}

    static Mat3 identity() { return Mat3(); }
    static Mat3 diagonal(T a, T b, T d) { return Mat3(a, 0, 0, 0, b, 0, 0, 0, d); }
    // Nine numbers row by row.
    static Mat3 fromRows(T const* v) { return Mat3(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]); }
    std::array<T, 9> toRows() const
    {
        return {(*this)(0, 0), (*this)(0, 1), (*this)(0, 2), (*this)(1, 0), (*this)(1, 1),
                (*this)(1, 2), (*this)(2, 0), (*this)(2, 1), (*this)(2, 2)};
    }

    T& operator()(int r, int col) { return c[col][r]; }
    T operator()(int r, int col) const { return c[col][r]; }
    Vec3<T> const& column(int i) const { return c[i]; }
    Vec3<T> row(int r) const { return Vec3<T>(c[0][r], c[1][r], c[2][r]); }

    Vec3<T> operator*(Vec3<T> const& v) const { return c[0] * v.x + c[1] * v.y + c[2] * v.z; }
    Mat3 operator*(Mat3 const& b) const { return Mat3(*this * b.c[0], *this * b.c[1], *this * b.c[2]); }
    Mat3 operator*(T s) const { return Mat3(c[0] * s, c[1] * s, c[2] * s); }
    Mat3 operator+(Mat3 const& b) const { return Mat3(c[0] + b.c[0], c[1] + b.c[1], c[2] + b.c[2]); }
    Mat3 operator-(Mat3 const& b) const { return Mat3(c[0] - b.c[0], c[1] - b.c[1], c[2] - b.c[2]); }
    Mat3& operator*=(Mat3 const& b) { return *this = *this * b; }
    bool operator==(Mat3 const& b) const { return c[0] == b.c[0] && c[1] == b.c[1] && c[2] == b.c[2]; }
    bool operator!=(Mat3 const& b) const { return !(*this == b); }

    Mat3 transposed() const { return transposedFromColumns(); }
    T trace() const { return c[0].x + c[1].y + c[2].z; }
    // Expanded along the first column.
    T determinant() const
    {
        auto const& m = *this;
        return m(0, 0) * (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1)) - m(1, 0) * (m(0, 1) * m(2, 2) - m(0, 2) * m(2, 1)) +
               m(2, 0) * (m(0, 1) * m(1, 2) - m(0, 2) * m(1, 1));
    }
    // The adjugate divided by the determinant (exact division); a singular
    // matrix gives infinite or NaN entries.
    Mat3 inverted() const
    {
        auto const& m = *this;
        Mat3 adj(m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1), m(0, 2) * m(2, 1) - m(0, 1) * m(2, 2),
                 m(0, 1) * m(1, 2) - m(0, 2) * m(1, 1), m(1, 2) * m(2, 0) - m(1, 0) * m(2, 2),
                 m(0, 0) * m(2, 2) - m(0, 2) * m(2, 0), m(0, 2) * m(1, 0) - m(0, 0) * m(1, 2),
                 m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0), m(0, 1) * m(2, 0) - m(0, 0) * m(2, 1),
                 m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0));
        T det = m(0, 0) * adj(0, 0) + m(1, 0) * adj(0, 1) + m(2, 0) * adj(0, 2);
        for (auto& col : adj.c) {
            col.x = col.x / det;
            col.y = col.y / det;
            col.z = col.z / det;
        }
        return adj;
    }
    // Nine entries row by row, "%G" each, single blanks between.
    std::string toString() const;

private:
    Mat3 transposedFromColumns() const { return Mat3(c[0].x, c[0].y, c[0].z, c[1].x, c[1].y, c[1].z, c[2].x, c[2].y, c[2].z); }
};

template <class T>
inline Mat3<T> operator*(T s, Mat3<T> const& m) { return m * s; }

// Sixteen entries row by row; used over spectral vectors as a Mueller matrix
// (see mueller.h for its members).
template <class T>
struct Mat4 {
    T e[16];

    Mat4() = default; // entries as T leaves them
    T& operator()(int r, int c) { return e[4 * r + c]; }
    T const& operator()(int r, int c) const { return e[4 * r + c]; }

    void setMuellerF(T const& f);
    void setMuellerSP(T const& s, T const& p);
    template <class C>
    void setMuellerComplexSP(C const& s, C const& p);
    void setMuellerDepolarized(T const& v);
    template <class S>
    void rotateMuellerLeft(Vec2<S> const& cs);
    template <class S>
    void rotateMuellerRight(Vec2<S> const& cs);
    Vec4<T> multiply(Vec4<T> const& v) const;
    Vec4<T> transposedMultiply(Vec4<T> const& v) const;
    Mat4& operator*=(Mat4 const& b);
    Mat4 operator*(Mat4 const& b) const
    {
        Mat4 r(*this);
        r *= b;
        return r;
    }
    Mat4 inverted() const;
};

// The 4x4 float matrix of instances and polarisers: four row vectors.
template <>
struct Mat4<float> {
    Vec4<float> r[4] = {Vec4<float>(1, 0, 0, 0), Vec4<float>(0, 1, 0, 0), Vec4<float>(0, 0, 1, 0), Vec4<float>(0, 0, 0, 1)};

    Mat4() = default;
    Mat4(Vec4<float> const& r0, Vec4<float> const& r1, Vec4<float> const& r2, Vec4<float> const& r3) : r{r0, r1, r2, r3} {}
    static Mat4 identity() { return Mat4(); }

    float& operator()(int row, int c) { return r[row][c]; }
    float operator()(int row, int c) const { return r[row][c]; }

    Mat4 operator*(Mat4 const& b) const;
    Mat4& operator*=(Mat4 const& b);
    Vec4<float> operator*(Vec4<float> const& v) const;
    // this = other * this
    Mat4& leftMultiply(Mat4 const& other);
    // Cramer's rule in four-lane arithmetic with a refined reciprocal of the
    // determinant; a singular matrix gives NaN everywhere.
    Mat4 inverted() const;
    bool operator==(Mat4 const& b) const;
};

} // namespace GableMath
