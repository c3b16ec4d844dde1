#include "nodes/roughnesses/twoaxisroughness.h"

#include <cmath>

TwoAxisRoughness::TwoAxisRoughness(const std::string& name) : AbstractRoughness(name)
{
    addScalarChild("nu", 0.1f);
    addChild("scalarshader", "nv");
}

bool TwoAxisRoughness::prepareType(const PrepareData&) const
{
    m_nu = scalarChild("nu");
    m_nv = scalarChild("nv");
    return m_nu != nullptr;
}

bool TwoAxisRoughness::isFlatSpecular(const ShaderContext& ctx) const
{
    return m_nu->value(ctx) == 0.f && (!m_nv || m_nv->value(ctx) == 0.f);
}

float TwoAxisRoughness::anisotropicAzimuth(float v, const Axes& a)
{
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
    const double r2 = 1.0 - static_cast<double>(h.z) * h.z;
    const double cos2 = static_cast<double>(h.x) * h.x / r2;
    const double sin2 = static_cast<double>(h.y) * h.y / r2;
    return cos2 / (static_cast<double>(a.u) * a.u) + sin2 / (static_cast<double>(a.v) * a.v);
}

double TwoAxisRoughness::maskingRoughness2(const Vec3f& s, const Axes& a, bool anisotropic)
{
    const double sin2 = static_cast<double>(s.x) * s.x + static_cast<double>(s.y) * s.y;
    const double tan2 = sin2 / (static_cast<double>(s.z) * s.z);
    if (!anisotropic)
        return static_cast<double>(a.u) * a.u * tan2;
    const double w = static_cast<double>(s.z) * s.z * a.u * a.u + sin2 * a.v * a.v;
    return tan2 * w;
}

AbstractRoughness::Vec3f TwoAxisRoughness::fromAngles(float theta, float phi)
{
    const float st = std::sin(theta);
    return Vec3f(st * std::cos(phi), st * std::sin(phi), std::cos(theta));
}
