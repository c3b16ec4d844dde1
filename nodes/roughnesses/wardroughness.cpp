#include "nodes/roughnesses/wardroughness.h"

#include <cmath>

namespace {
constexpr double pi = 3.141592653589793;
constexpr double sqrtPi = 1.7724538509055159;
} // namespace

float WardRoughness::hpdf(const Vec3f& hIn, float angle, const ShaderContext& ctx) const
{
    const Vec3f& s = sampledSide(ctx);
    if (hIn.z <= 0.f)
        return 0.f;
    const Axes a = axes(ctx);
    const bool anisotropic = m_nv != nullptr;
    const Vec3f h = anisotropic && angle != 0.f ? turned(hIn, angle) : hIn;
    const double c = h.z, c2 = c * c, c4 = c2 * c2;
    const double tan2 = (static_cast<double>(h.x) * h.x + static_cast<double>(h.y) * h.y) / c2;
    float d;
    if (!anisotropic) {
        const double alpha2 = static_cast<double>(a.u) * a.u;
        d = std::exp(static_cast<float>(-tan2 / alpha2)) / static_cast<float>(pi * alpha2 * c4);
    } else if (1.0 - c2 == 0.0) {
        d = static_cast<float>(1.0 / (pi * a.u * a.v));
    } else {
        d = std::exp(static_cast<float>(-tan2 * azimuthFactor(h, a))) / static_cast<float>(pi * a.u * a.v * c4);
    }
    // Smith masking of a Beckmann surface in the rational form of nu =
    // 1 / (alpha tan(theta_s)); infinite nu (s along the normal) gives 1.
    const float nu = static_cast<float>(1.0 / std::sqrt(maskingRoughness2(s, a, anisotropic))) *
                     (s.z < 0.f ? -1.f : 1.f);
    const double g = 2.0 / (1.0 + std::erf(nu) + std::exp(-nu * nu) / (sqrtPi * nu));
    return static_cast<float>(d * g);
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
