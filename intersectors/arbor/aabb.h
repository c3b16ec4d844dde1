#pragma once

#include "gabletypes/vec.h"

#include <algorithm>
#include <cmath>
#include <limits>

// An axis-aligned box in float or double. The empty box has every minimum at
// the largest finite value and every maximum at the lowest, so that a union
// with it gives the other box; a box is empty when min.x > max.x.
template <class T>
struct AABB
{
    GableMath::Vec3<T> min{std::numeric_limits<T>::max()};
    GableMath::Vec3<T> max{std::numeric_limits<T>::lowest()};

    AABB() = default;
    AABB(const GableMath::Vec3<T>& lo, const GableMath::Vec3<T>& hi) : min(lo), max(hi) {}

    static AABB empty() { return AABB(); }

    bool isEmpty() const { return min.x > max.x; }

    void extend(const GableMath::Vec3<T>& p)
    {
        min = GableMath::Vec3<T>(std::min(min.x, p.x), std::min(min.y, p.y), std::min(min.z, p.z));
        max = GableMath::Vec3<T>(std::max(max.x, p.x), std::max(max.y, p.y), std::max(max.z, p.z));
    }
    void extend(const AABB& b)
    {
        if (b.isEmpty())
            return;
        if (isEmpty()) {
            *this = b;
            return;
        }
        extend(b.min);
        extend(b.max);
    }
    static AABB unite(const AABB& a, const AABB& b)
    {
        AABB r = a;
        r.extend(b);
        return r;
    }

    GableMath::Vec3<T> center() const { return (min + max) * T(0.5); }
    GableMath::Vec3<T> extent() const { return max - min; }
    T surfaceArea() const
    {
        if (isEmpty())
            return T(0);
        GableMath::Vec3<T> d = extent();
        return T(2) * (d.x * d.y + d.y * d.z + d.z * d.x);
    }
    bool operator==(const AABB& o) const { return min == o.min && max == o.max; }
};

// A double box as a float box rounded to nearest, the min and max of each
// axis being the smaller and larger of the two rounded bounds.
inline AABB<float> toFloatBox(const AABB<double>& b)
{
    if (b.isEmpty())
        return AABB<float>();
    AABB<float> r;
    for (int a = 0; a < 3; ++a) {
        float lo = static_cast<float>(b.min[a]);
        float hi = static_cast<float>(b.max[a]);
        r.min[a] = std::min(lo, hi);
        r.max[a] = std::max(lo, hi);
    }
    return r;
}

// The nearest float at or below (at or above) v. A v beyond the float range
// converts to the infinity on its side, and a step back from the wrong one
// gives the largest float.
inline float roundedDown(double v)
{
    float f = static_cast<float>(v);
    if (static_cast<double>(f) > v)
        f = std::nextafter(f, -std::numeric_limits<float>::infinity());
    return f;
}

inline float roundedUp(double v)
{
    float f = static_cast<float>(v);
    if (static_cast<double>(f) < v)
        f = std::nextafter(f, std::numeric_limits<float>::infinity());
    return f;
}

// A double box as the smallest float box around it: each bound rounded
// outwards to the nearest float on its side, so that the float box holds
// every point of the double one.
inline AABB<float> toOutwardFloatBox(const AABB<double>& b)
{
    if (b.isEmpty())
        return AABB<float>();
    AABB<float> r;
    for (int a = 0; a < 3; ++a) {
        r.min[a] = roundedDown(b.min[a]);
        r.max[a] = roundedUp(b.max[a]);
    }
    return r;
}

inline AABB<double> toDoubleBox(const AABB<float>& b)
{
    if (b.isEmpty())
        return AABB<double>();
    AABB<double> r;
    for (int a = 0; a < 3; ++a) {
        double lo = b.min[a];
        double hi = b.max[a];
        r.min[a] = std::min(lo, hi);
        r.max[a] = std::max(lo, hi);
    }
    return r;
}
