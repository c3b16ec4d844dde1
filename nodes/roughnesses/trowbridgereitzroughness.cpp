#include "nodes/roughnesses/trowbridgereitzroughness.h"

#include <cmath>

namespace {

// 1 / (1 + x)^2: the Trowbridge-Reitz distribution as a function of
// x = tan^2(theta_h) Q.
double ggxShape(double x) { return 1.0 / ((1.0 + x) * (1.0 + x)); }

// Smith's masking of a direction for the Trowbridge-Reitz distribution,
// G1 = 2 / (1 + sqrt(1 + alpha_s^2 tan^2(theta_s))): 1 along the normal.
double ggxMasking(double m2) { return 2.0 / (1.0 + std::sqrt(1.0 + m2)); }

} // namespace

float TrowbridgeReitzRoughness::hpdf(const Vec3f& h, float angle, const ShaderContext& ctx) const
{
    return static_cast<float>(projectedDensity(h, angle, axes(ctx), ggxShape));
}

float TrowbridgeReitzRoughness::hvalue(const Vec3f& h, float angle, const ShaderContext& ctx) const
{
    return maskedValue(hpdf(h, angle, ctx), angle, ctx, ggxMasking);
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
