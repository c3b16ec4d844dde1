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
    // s.z^2 au^2 + sin^2(theta_s) av^2 times tan^2(theta_s), the
    // anisotropic roughness seen by the masking of the sampled side; its
    // polar angle, not its azimuth, weighs the two values.
    static double maskingRoughness2(const Vec3f& s, const Axes& a, bool anisotropic);
    // (sin t cos p, sin t sin p, cos t).
    static Vec3f fromAngles(float theta, float phi);

    mutable const AbstractScalarShader* m_nu = nullptr;
    mutable const AbstractScalarShader* m_nv = nullptr;
};
