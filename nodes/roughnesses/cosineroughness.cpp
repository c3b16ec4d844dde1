/*
 * Samples and evaluates a cosine lobe around the normal, without using the rotation angle or the
 * context.
 */
#include "nodes/roughnesses/cosineroughness.h"

#include <cmath>

float CosineRoughness::hpdf(const Vec3f& h, float, const ShaderContext&) const
{
    const float c = h.z;
    if (c < 0.f)
        return 0.f;
    // Holds the density at its pole value when rounding lifts h.z above 1.
    if (c > 1.f)
        return invPi;
    return static_cast<float>(c * 0.3183098861837907);
}

AbstractRoughness::Vec3f CosineRoughness::sampleHpdf(float u, float v, float, const ShaderContext&) const
{
    const float phi = 6.2831855f * u;
    const float z0 = 1.f - v;
    const float r0 = std::sqrt(1.f - z0 * z0);
    // For v = 0.75, z is 0.5 and k * r0 is 0.866.
    const float z = std::sqrt(z0);
    // k r0 = sqrt(v): (sqrt(v) cos phi, sqrt(v) sin phi, sqrt(1 - v)).
    const float k = static_cast<float>(1.0 / std::sqrt(1.0 + z0));
    return Vec3f(k * r0 * std::cos(phi), k * r0 * std::sin(phi), z);
}
