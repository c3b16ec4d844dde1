#include "nodes/roughnesses/trowbridgereitzroughness.h"

#include "gabletypes/fastmath.h"

#include <cmath>

namespace {

// 1 / (1 + x)^2: the Trowbridge-Reitz distribution as a function of
// x = tan^2(theta_h) Q.
double ggxShape(double x) { return 1.0 / ((1.0 + x) * (1.0 + x)); }

// Smith's masking of a direction for the Trowbridge-Reitz distribution,
// G1 = 2 / (1 + sqrt(1 + alpha_s^2 tan^2(theta_s))): 1 along the normal.
double ggxMasking(double m2) { return 2.0 / (1.0 + std::sqrt(1.0 + m2)); }

// The isotropic D(h) cos(theta_h) of roughness a: with x = tan^2 / a^2,
// 1 / ((1 + x)^2 pi a^2 c^4) c = a^2 c / (pi (a^2 c^2 + s^2)^2), s^2 the
// squared length of h across the normal; one division where the shape,
// its argument and the area take three. 0 for h.z <= 0.
double isotropicDensity(const GableMath::Vec3<float>& h, double a)
{
    if (h.z <= 0.f)
        return 0.0;
    const double c = h.z;
    const double s2 = static_cast<double>(h.x) * h.x + static_cast<double>(h.y) * h.y;
    const double a2 = a * a;
    const double q = a2 * (c * c) + s2;
    return a2 * c / (3.141592653589793 * (q * q));
}

// G1(s) of an isotropic roughness a with tan^2 = r^2 / z^2:
// 2 / (1 + sqrt(1 + a^2 r^2 / z^2)) = 2 |z| / (|z| + sqrt(z^2 + a^2 r^2)).
// Both directions' factors over one division.
double isotropicMasking(const GableMath::Vec3<float>& e, const GableMath::Vec3<float>& l, double a)
{
    const double a2 = a * a;
    const double ez = std::fabs(static_cast<double>(e.z)), lz = std::fabs(static_cast<double>(l.z));
    const double er = static_cast<double>(e.x) * e.x + static_cast<double>(e.y) * e.y;
    const double lr = static_cast<double>(l.x) * l.x + static_cast<double>(l.y) * l.y;
    const double se = ez + std::sqrt(ez * ez + a2 * er);
    const double sl = lz + std::sqrt(lz * lz + a2 * lr);
    return 4.0 * ez * lz / (se * sl);
}

} // namespace

float TrowbridgeReitzRoughness::hpdf(const Vec3f& h, float angle, const ShaderContext& ctx) const
{
    if (!m_nv)
        return static_cast<float>(isotropicDensity(h, axes(ctx).u));
    return static_cast<float>(projectedDensity(h, angle, axes(ctx), ggxShape));
}

float TrowbridgeReitzRoughness::hvalue(const Vec3f& h, float angle, const ShaderContext& ctx) const
{
    if (!m_nv) {
        const double a = axes(ctx).u;
        const float density = static_cast<float>(isotropicDensity(h, a));
        if (!(density > 0.f))
            return density;
        return static_cast<float>(density * isotropicMasking(ctx.kEt(), ctx.kLt(), a));
    }
    return maskedValue(hpdf(h, angle, ctx), angle, ctx, ggxMasking);
}

AbstractRoughness::Vec3f TrowbridgeReitzRoughness::sampleHpdf(float u, float v, float w,
                                                               const ShaderContext& ctx) const
{
    const Axes a = axes(ctx);
    if (!m_nv) {
        // tan^2(theta) = a^2 u / (1 - u): cos^2 = (1 - u) / (1 - u + a^2 u)
        // and sin^2 = a^2 u / (1 - u + a^2 u), over one division and without
        // the angle itself.
        const float a2u = a.u * a.u * u;
        const float inv = 1.f / ((1.f - u) + a2u);
        const float cosTheta = std::sqrt((1.f - u) * inv);
        const float sinTheta = std::sqrt(a2u * inv);
        float sinPhi, cosPhi;
        FastMath::sincos(FastMath::Constants<float>::twoPi * v, &sinPhi, &cosPhi);
        return Vec3f(sinTheta * cosPhi, sinTheta * sinPhi, cosTheta);
    }
    const float phi = anisotropicAzimuth(v, a);
    const float q = azimuthFactor(phi, a);
    const float tanTheta = std::sqrt(u) / std::sqrt((1.f - u) * q);
    const Vec3f h = fromAngles(std::atan(tanTheta), phi);
    return w != 0.f ? turned(h, -w) : h;
}
