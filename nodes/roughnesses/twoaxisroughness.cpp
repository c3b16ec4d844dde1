/*
 * Holds the preparation and the shared arithmetic of distributions with one or two roughness axes.
 * prepareType caches both shaders, and whether m_nv is null then decides between the isotropic and
 * anisotropic paths here and in derived classes. The masking helpers take the distribution's own
 * masking function as an argument, so a model supplies just that formula.
 */
#include "nodes/roughnesses/twoaxisroughness.h"

#include <cmath>
#include <utility>

TwoAxisRoughness::TwoAxisRoughness(const std::string& name) : AbstractRoughness(name)
{
    addScalarChild("nu", 0.1f);
    addChild("scalarshader", "nv");
}

bool TwoAxisRoughness::prepareType(const PrepareData&) const
{
    m_nu = scalarChild("nu");
    m_nv = scalarChild("nv");
    // Both models take their roughness into [0.0001, 1].
    for (const auto& [child, shader] : {std::pair{"nu", m_nu}, std::pair{"nv", m_nv}})
        warnOutside(shader, child, 0.f, 1.f, "below 0 it acts as 0.0001 (a mirror), above 1 as 1");
    // A missing "nv" is valid and means isotropic; a missing "nu" fails, since axes() dereferences
    // it unconditionally.
    return m_nu != nullptr;
}

bool TwoAxisRoughness::isFlatSpecular(const ShaderContext& ctx) const
{
    // Must test the raw values: after clamping, neither could be 0.
    return m_nu->value(ctx) == 0.f && (!m_nv || m_nv->value(ctx) == 0.f);
}

float TwoAxisRoughness::anisotropicAzimuth(float v, const Axes& a)
{
    // Stretches the azimuth toward the rougher axis: au = 0.1, av = 0.2 and v = 0.125 give tan = 1
    // and atan(2) = 1.107.
    const double t = std::tan(6.283185307179586 * v);
    return static_cast<float>(std::atan(static_cast<double>(a.v / a.u) * t));
}

float TwoAxisRoughness::azimuthFactor(float phi, const Axes& a)
{
    const float c = std::cos(phi), s = std::sin(phi);
    return c * c / (a.u * a.u) + s * s / (a.v * a.v);
}

double TwoAxisRoughness::azimuthFactor(const Vec3f& h, const Axes& a)
{
    // The same difference that projectedDensity tests for zero before it calls this, so the
    // divisions below are defined there.
    const double r2 = 1.0 - static_cast<double>(h.z) * h.z;
    const double cos2 = static_cast<double>(h.x) * h.x / r2;
    const double sin2 = static_cast<double>(h.y) * h.y / r2;
    return cos2 / (static_cast<double>(a.u) * a.u) + sin2 / (static_cast<double>(a.v) * a.v);
}

double TwoAxisRoughness::maskingRoughness2(const Vec3f& sIn, const Axes& a, bool anisotropic, float angle)
{
    const Vec3f s = anisotropic && angle != 0.f ? turned(sIn, angle) : sIn;
    // For a direction in the surface plane z2 is 0 and the quotient infinite, which a masking such
    // as 2 / (1 + sqrt(1 + x)) turns into 0.
    const double z2 = static_cast<double>(s.z) * s.z;
    const double x2 = static_cast<double>(s.x) * s.x, y2 = static_cast<double>(s.y) * s.y;
    // tan^2(theta) (cos^2(phi) au^2 + sin^2(phi) av^2) = (x^2 au^2 + y^2 av^2) / z^2.
    return (x2 * a.u * a.u + y2 * a.v * a.v) / z2;
}

float TwoAxisRoughness::maskedValue(float density, float angle, const ShaderContext& ctx,
                                    double (*masking)(double)) const
{
    // Zero, negative and NaN densities pass through unchanged, without evaluating the masking.
    if (!(density > 0.f))
        return density;
    const Axes a = axes(ctx);
    const bool anisotropic = m_nv != nullptr;
    const double m = masking(maskingRoughness2(ctx.kEt(), a, anisotropic, angle)) *
                     masking(maskingRoughness2(ctx.kLt(), a, anisotropic, angle));
    return static_cast<float>(density * m);
}

AbstractRoughness::Vec3f TwoAxisRoughness::fromAngles(float theta, float phi)
{
    const float st = std::sin(theta);
    return Vec3f(st * std::cos(phi), st * std::sin(phi), std::cos(theta));
}
