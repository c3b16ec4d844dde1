#include "nodes/roughnesses/wardroughness.h"

#include <cmath>

namespace {

constexpr double sqrtPi = 1.7724538509055159;

// exp(-x): the Beckmann distribution as a function of x = tan^2(theta_h) Q.
double wardShape(double x) { return std::exp(static_cast<float>(-x)); }

// Smith's masking of a direction for the Beckmann distribution in the
// rational form of nu = 1 / (alpha_s tan(theta_s)): 2 / (1 + erf(nu) +
// exp(-nu^2) / (sqrt(pi) nu)); 1 along the normal (nu infinite). The side
// of the direction plays no part (|tan|).
double wardMasking(double m2)
{
    if (!(m2 > 0.0))
        return 1.0;
    const float nu = static_cast<float>(1.0 / std::sqrt(m2));
    return 2.0 / (1.0 + std::erf(nu) + std::exp(-nu * nu) / (sqrtPi * nu));
}

} // namespace

float WardRoughness::hpdf(const Vec3f& h, float angle, const ShaderContext& ctx) const
{
    return static_cast<float>(projectedDensity(h, angle, axes(ctx), wardShape));
}

float WardRoughness::hvalue(const Vec3f& h, float angle, const ShaderContext& ctx) const
{
    return maskedValue(hpdf(h, angle, ctx), angle, ctx, wardMasking);
}

AbstractRoughness::Vec3f WardRoughness::sampleHpdf(float u, float v, float w, const ShaderContext& ctx) const
{
    const Axes a = axes(ctx);
    const float lnU = std::log(u); // -infinity at u = 0: a grazing vector
    if (!m_nv) {
        const float phi = static_cast<float>(6.283185307179586 * v);
        return fromAngles(std::atan(a.u * std::sqrt(-lnU)), phi);
    }
    const float phi = anisotropicAzimuth(v, a);
    const float q = azimuthFactor(phi, a);
    const Vec3f h = fromAngles(std::atan(std::sqrt(-lnU / q)), phi);
    return w != 0.f ? turned(h, -w) : h;
}
