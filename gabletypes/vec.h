/*
 * Gives componentwise arithmetic, dot products and component access for vectors of two, three and
 * four components of a type T. The binary operators return new values and leave their operands
 * alone; in Vec3 and Vec4 the compound operators assign the result of the binary ones, so a
 * right-hand side that is the vector itself is read in full before anything is written. Conversion
 * between component types is explicit, which keeps a loss of precision visible where it happens.
 * Indexes are not range-checked: one past the end selects the last component.
 */
#pragma once

// Small vectors of the maths library: Vec2, Vec3 (x, y, z in four lanes, the
// fourth kept at zero so that a float vector fills one 128-bit register) and
// Vec4 (four components; over SSVec it is a Stokes vector I, Q, U, V).

#include <cmath>
#include <cstddef>
#include <type_traits>

namespace GableMath {

// The argument becomes a double before the multiplication, so an int of 50000 gives 2.5e9 without
// integer overflow.
inline double sq(double x) { return x * x; }

template <class T>
struct Vec2 {
    T x{}, y{};

    constexpr Vec2() = default;
    constexpr Vec2(T x_, T y_) : x(x_), y(y_) {}
    template <class U>
    constexpr explicit Vec2(Vec2<U> const& o) : x(static_cast<T>(o.x)), y(static_cast<T>(o.y)) {}

    T& operator[](std::size_t i) { return i == 0 ? x : y; }
    T operator[](std::size_t i) const { return i == 0 ? x : y; }

    Vec2 operator+(Vec2 const& b) const { return Vec2(x + b.x, y + b.y); }
    Vec2 operator-(Vec2 const& b) const { return Vec2(x - b.x, y - b.y); }
    Vec2 operator*(T s) const { return Vec2(x * s, y * s); }
    Vec2 operator/(T s) const { return Vec2(x / s, y / s); }
    Vec2 operator-() const { return Vec2(-x, -y); }
    Vec2& operator+=(Vec2 const& b) { x = x + b.x; y = y + b.y; return *this; }
    Vec2& operator-=(Vec2 const& b) { x = x - b.x; y = y - b.y; return *this; }
    // The factor is taken by value because x is overwritten first: (2, 3) *= v.x gives (4, 6),
    // where a reference to v.x would give (4, 12).
    Vec2& operator*=(T s) { x = x * s; y = y * s; return *this; }
    // An exact comparison without tolerance; a vector with a NaN component is unequal even to
    // itself.
    bool operator==(Vec2 const& b) const { return x == b.x && y == b.y; }
    bool operator!=(Vec2 const& b) const { return !(*this == b); }

    T dot(Vec2 const& b) const { return x * b.x + y * b.y; }
    T squareLength() const { return x * x + y * y; }
    T length() const { return std::sqrt(squareLength()); }
};

// With a 4-byte T the four lanes take 16 bytes aligned to 16; with double they take 32 bytes at
// the alignment of double.
template <class T>
struct alignas(sizeof(T) == 4 ? 16 : alignof(T)) Vec3 {
    T x{}, y{}, z{};
    // The constructors leave this to its initialiser and the operators never compute it. That
    // matters for division, where 0 / 0 would turn the lane into NaN. Code that writes four lanes
    // through data() must put zero here.
    T pad{}; // the fourth lane, always zero

    constexpr Vec3() = default;
    constexpr Vec3(T x_, T y_, T z_) : x(x_), y(y_), z(z_) {}
    // Explicit, so that a plain number is not silently turned into a vector.
    constexpr explicit Vec3(T v) : x(v), y(v), z(v) {}
    template <class U>
    constexpr explicit Vec3(Vec3<U> const& o) : x(static_cast<T>(o.x)), y(static_cast<T>(o.y)), z(static_cast<T>(o.z)) {}

    T& operator[](std::size_t i) { return i == 0 ? x : (i == 1 ? y : z); }
    T operator[](std::size_t i) const { return i == 0 ? x : (i == 1 ? y : z); }
    T* data() { return &x; }
    T const* data() const { return &x; }

    Vec3 operator+(Vec3 const& b) const { return Vec3(x + b.x, y + b.y, z + b.z); }
    Vec3 operator-(Vec3 const& b) const { return Vec3(x - b.x, y - b.y, z - b.z); }
    Vec3 operator*(Vec3 const& b) const { return Vec3(x * b.x, y * b.y, z * b.z); }
    Vec3 operator/(Vec3 const& b) const { return Vec3(x / b.x, y / b.y, z / b.z); }
    Vec3 operator*(T s) const { return Vec3(x * s, y * s, z * s); }
    Vec3 operator/(T s) const { return Vec3(x / s, y / s, z / s); }
    Vec3 operator-() const { return Vec3(-x, -y, -z); }
    Vec3& operator+=(Vec3 const& b) { return *this = *this + b; }
    Vec3& operator-=(Vec3 const& b) { return *this = *this - b; }
    Vec3& operator*=(Vec3 const& b) { return *this = *this * b; }
    Vec3& operator*=(T s) { return *this = *this * s; }
    Vec3& operator/=(T s) { return *this = *this / s; }
    bool operator==(Vec3 const& b) const { return x == b.x && y == b.y && z == b.z; }
    bool operator!=(Vec3 const& b) const { return !(*this == b); }

    T dot(Vec3 const& b) const { return x * b.x + y * b.y + z * b.z; }
    // Right-handed: (1, 0, 0) cross (0, 1, 0) gives (0, 0, 1), and swapping the operands flips the
    // sign.
    Vec3 cross(Vec3 const& b) const { return Vec3(y * b.z - z * b.y, z * b.x - x * b.z, x * b.y - y * b.x); }
    T squareLength() const { return x * x + y * y + z * z; }
    T length() const { return std::sqrt(squareLength()); }
    // The vector divided by its length; the zero vector stays zero.
    Vec3 normalized() const
    {
        T l = length();
        // (0, 3, 4) has length 5 and gives (0, 0.6, 0.8). The comparison is also false for a NaN
        // length, so such a vector comes back unchanged.
        return l > T(0) ? *this / l : *this;
    }
    // fmax passes over a NaN when the other operand is a number: (NaN, 2, 1) gives 2.
    T maxComponent() const { return std::fmax(x, std::fmax(y, z)); }
    T minComponent() const { return std::fmin(x, std::fmin(y, z)); }
};

// T is deduced from both operands and must agree, so a float vector needs a float factor: 2.0f * v
// compiles, 2.0 * v does not.
template <class T>
inline Vec3<T> operator*(T s, Vec3<T> const& v) { return v * s; }
template <class T>
inline T dot(Vec3<T> const& a, Vec3<T> const& b) { return a.dot(b); }
template <class T>
inline Vec3<T> cross(Vec3<T> const& a, Vec3<T> const& b) { return a.cross(b); }

template <class T>
struct alignas(sizeof(T) == 4 ? 16 : alignof(T)) Vec4 {
    T x{}, y{}, z{}, w{};

    constexpr Vec4() = default;
    constexpr Vec4(T x_, T y_, T z_, T w_) : x(x_), y(y_), z(z_), w(w_) {}
    template <class U>
    constexpr explicit Vec4(Vec4<U> const& o)
        : x(static_cast<T>(o.x)), y(static_cast<T>(o.y)), z(static_cast<T>(o.z)), w(static_cast<T>(o.w)) {}

    T& operator[](std::size_t i) { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }
    // Returns a reference, unlike Vec2 and Vec3, so reading a component that is itself a whole
    // spectrum copies nothing.
    T const& operator[](std::size_t i) const { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }
    T* data() { return &x; }
    T const* data() const { return &x; }

    Vec4 operator+(Vec4 const& b) const { return Vec4(x + b.x, y + b.y, z + b.z, w + b.w); }
    Vec4 operator-(Vec4 const& b) const { return Vec4(x - b.x, y - b.y, z - b.z, w - b.w); }
    Vec4 operator*(Vec4 const& b) const { return Vec4(x * b.x, y * b.y, z * b.z, w * b.w); }
    // The factor may have another type than T, such as a plain number against a spectrum; the
    // products must convert to T. For a Vec4 operand the componentwise overload above wins, since
    // a non-template is preferred.
    template <class S>
    Vec4 operator*(S const& s) const { return Vec4(x * s, y * s, z * s, w * s); }
    Vec4& operator+=(Vec4 const& b) { return *this = *this + b; }
    Vec4& operator-=(Vec4 const& b) { return *this = *this - b; }
    template <class S>
    Vec4& operator*=(S const& s) { return *this = *this * s; }

    T dot(Vec4 const& b) const { return x * b.x + y * b.y + z * b.z + w * b.w; }
};

} // namespace GableMath
