#pragma once

#include "nodes/roughnesses/abstractroughness.h"
#include "nodes/scalarshaders/abstractscalarshader.h"

// What the Trowbridge-Reitz and Ward models share: the roughness along the
// first tangent direction from the child "nu" (uniform 0.1, required) and,
// when the slot "nv" holds a scalar shader, the roughness along the second
// one (empty by default: isotropic).
//
// Anisotropic half vectors are built in the frame of the anisotropy axes
// and turned into the tangent frame by -w; hpdf turns h back by +a (the
// sense of the Ashikhmin-Shirley model). Roughness values enter hpdf and
// the samplers clamped to [1e-4, 1]; isFlatSpecular sees them raw.
class TwoAxisRoughness : public AbstractRoughness
{
public:
    explicit TwoAxisRoughness(const std::string& name);

    bool prepareType(const PrepareData& data) const override;
    bool isFlatSpecular(const ShaderContext& ctx) const override;
    bool isAnisotropic() const override { return m_nv != nullptr; }

    // Values above 1 act as 1, anything else as max(1e-4, value).
    static float clampRoughness(float r) { return r > 1.f ? 1.f : (r > 1e-4f ? r : 1e-4f); }

protected:
    struct Axes
    {
        float u; // along x
        float v; // along y (equal to u when isotropic)
    };
    Axes axes(const ShaderContext& ctx) const
    {
        const float u = clampRoughness(m_nu->value(ctx));
        return Axes{u, m_nv ? clampRoughness(m_nv->value(ctx)) : u};
    }
    // The azimuth atan((av/au) tan(2 pi v)), principal value (x >= 0).
    static float anisotropicAzimuth(float v, const Axes& a);
    // cos^2(phi)/au^2 + sin^2(phi)/av^2 for an azimuth phi.
    static float azimuthFactor(float phi, const Axes& a);
    // The same from the components of a unit vector off the pole; the
    // caller handles the pole (1 - c^2 = 0).
    static double azimuthFactor(const Vec3f& h, const Axes& a);
    // alpha_s^2 tan^2(theta_s) of a direction s, alpha_s^2 = cos^2(phi_s)
    // au^2 + sin^2(phi_s) av^2 the squared roughness along the azimuth of s
    // in the frame of the anisotropy axes (s turned by +angle, as hpdf turns
    // h): the argument of Smith's masking of s. 0 along the normal.
    static double maskingRoughness2(const Vec3f& s, const Axes& a, bool anisotropic, float angle);
    // D(h) cos(theta_h) (the density the sampler draws) of h, turned by
    // +angle into the frame of the anisotropy axes when anisotropic, for
    // the distribution d(tan^2(theta_h) Q) / (pi au av c^4) with
    // Q = cos^2(phi)/au^2 + sin^2(phi)/av^2; 0 for h.z <= 0.
    template <class Shape>
    double projectedDensity(const Vec3f& h, float angle, const Axes& a, Shape shape) const;
    // (sin t cos p, sin t sin p, cos t).
    static Vec3f fromAngles(float theta, float phi);

    // The density times the masking of both directions of the vertex:
    // hvalue of both models.
    float maskedValue(float density, float angle, const ShaderContext& ctx, double (*masking)(double)) const;

    mutable const AbstractScalarShader* m_nu = nullptr;
    mutable const AbstractScalarShader* m_nv = nullptr;
};

template <class Shape>
double TwoAxisRoughness::projectedDensity(const Vec3f& hIn, float angle, const Axes& a, Shape shape) const
{
    if (hIn.z <= 0.f)
        return 0.0;
    const bool anisotropic = m_nv != nullptr;
    const Vec3f h = anisotropic && angle != 0.f ? turned(hIn, angle) : hIn;
    const double c = h.z, c2 = c * c, c4 = c2 * c2;
    const double r2 = static_cast<double>(h.x) * h.x + static_cast<double>(h.y) * h.y;
    const double area = 3.141592653589793 * a.u * a.v;
    if (anisotropic && 1.0 - c2 == 0.0)
        return 1.0 / area; // the pole: no azimuth
    const double q = anisotropic ? azimuthFactor(h, a) : 1.0 / (static_cast<double>(a.u) * a.u);
    return shape(r2 / c2 * q) / (area * c4) * c;
}
