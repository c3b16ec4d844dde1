#pragma once

#include "gabletypes/vec.h"

#include <cstdint>

class Bounce;
class Instance;

// A half-line with double-precision origin and direction, float copies of
// both, precomputed inverse directions and a hit record kept as ratios:
// the accepted range is tMinNum / tMinDen < t < tNum / hitDen, and a hit's
// surface parameters are uNum / hitDen and vNum / hitDen. A denominator of 0
// makes a bound infinite. Intersection routines compare by cross
// multiplication and never divide.
class Ray
{
public:
    GableMath::Vec3<double> origin;
    GableMath::Vec3<double> direction;
    GableMath::Vec3<double> inverseDirection;
    GableMath::Vec3<float> originF;
    GableMath::Vec3<float> directionF;
    GableMath::Vec3<float> inverseDirectionF;
    double tMinNum = 0.0;
    double tMinDen = 1.0;
    double uNum = 0.0;
    double vNum = 0.0;
    double tNum = 1.0;
    double hitDen = 0.0;
    Instance* hitInstance = nullptr;
    int32_t hitPrimitive = 0;

    Ray() = default;
    Ray(const GableMath::Vec3<double>& o, const GableMath::Vec3<double>& d) { set(o, d); }
    Ray(const GableMath::Vec3<double>& o, const GableMath::Vec3<float>& d)
    {
        set(o, GableMath::Vec3<double>(d));
    }
    Ray(const GableMath::Vec3<float>& o, const GableMath::Vec3<float>& d)
    {
        set(GableMath::Vec3<double>(o), GableMath::Vec3<double>(d));
    }

    // True once something was hit.
    bool hasHit() const { return hitDen != 0.0; }

    // Lets the hit instance fill the vertex from this ray's hit; nothing
    // happens without a hit instance.
    void setBounceCollided(Bounce* bounce) const;

private:
    void set(const GableMath::Vec3<double>& o, const GableMath::Vec3<double>& d)
    {
        origin = o;
        direction = d;
        inverseDirection = GableMath::Vec3<double>(1.0 / d.x, 1.0 / d.y, 1.0 / d.z);
        originF = GableMath::Vec3<float>(origin);
        directionF = GableMath::Vec3<float>(direction);
        inverseDirectionF = GableMath::Vec3<float>(inverseDirection);
    }
};
