#pragma once

#include <cmath>

#include "gabletypes/vec.h"

// Turns about the z axis of a tangent frame by the azimuth of a direction:
// the frame in which a known direction lies in the x-z plane (x >= 0), where
// isotropic tables hold the other direction. A known direction along z has
// no azimuth and turns nothing.
namespace AzimuthFrame {

// x turned about z by minus the azimuth of p.
inline GableMath::Vec3<float> into(const GableMath::Vec3<float>& p, const GableMath::Vec3<float>& x)
{
    const float r = std::sqrt(p.x * p.x + p.y * p.y);
    if (!(r > 0.f))
        return x;
    return GableMath::Vec3<float>((p.x * x.x + p.y * x.y) / r, (p.x * x.y - p.y * x.x) / r, x.z);
}

// x turned about z by the azimuth of p.
inline GableMath::Vec3<float> outOf(const GableMath::Vec3<float>& p, const GableMath::Vec3<float>& x)
{
    const float r = std::sqrt(p.x * p.x + p.y * p.y);
    if (!(r > 0.f))
        return x;
    return GableMath::Vec3<float>((p.x * x.x - p.y * x.y) / r, (p.y * x.x + p.x * x.y) / r, x.z);
}

} // namespace AzimuthFrame
