#include "nodes/roughnesses/trowbridgereitzroughness.h"

#include <cmath>

namespace {
constexpr double pi = 3.141592653589793;
}

float TrowbridgeReitzRoughness::hpdf(const Vec3f& hIn, float angle, const ShaderContext& ctx) const
{
    const Vec3f& s = sampledSide(ctx);
    if (hIn.z <= 0.f)
        return 0.f;
    const Axes a = axes(ctx);
    const bool anisotropic = m_nv != nullptr;
    const Vec3f h = anisotropic && angle != 0.f ? turned(hIn, angle) : hIn;
    const double c = h.z, c2 = c * c, c4 = c2 * c2;
    const double r2 = static_cast<double>(h.x) * h.x + static_cast<double>(h.y) * h.y;
    double d;
    if (!anisotropic) {
        const double alpha2 = static_cast<double>(a.u) * a.u;
        const double k = 1.0 + r2 / c2 / alpha2;
        d = 1.0 / (c4 * pi * alpha2 * k * k);
    } else if (1.0 - c2 == 0.0) {
        d = 1.0 / (pi * a.u * a.v);
    } else {
        const double k = 1.0 + r2 / c2 * azimuthFactor(h, a);
        d = 1.0 / (pi * a.u * a.v * c4 * k * k);
    }
    const float m = static_cast<float>(1.0 / (1.0 + std::sqrt(1.0 + maskingRoughness2(s, a, anisotropic))));
    return static_cast<float>(d) * m;
}

AbstractRoughness::Vec3f TrowbridgeReitzRoughness::sampleHpdf(float u, float v, float w,
                                                               const ShaderContext& ctx) const
{
    const Axes a = axes(ctx);
    if (!m_nv) {
        const float phi = static_cast<float>(6.283185307179586 * v);
        const float tanTheta = a.u * std::sqrt(u) / std::sqrt(1.f - u);
        return fromAngles(std::atan(tanTheta), phi);
    }
    const float phi = anisotropicAzimuth(v, a);
    const float q = azimuthFactor(phi, a);
    const float tanTheta = std::sqrt(u) / std::sqrt((1.f - u) * q);
    const Vec3f h = fromAngles(std::atan(tanTheta), phi);
    return w != 0.f ? turned(h, -w) : h;
}
