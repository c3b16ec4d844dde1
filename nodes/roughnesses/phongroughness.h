#pragma once

#include "nodes/roughnesses/abstractroughness.h"

// The cosine-power lobe (n + 1)/(2 pi) cos^n(theta_h) with the exponent n
// of the child "exponent" (uniform 5000 by default); hpdf is the density
// of the sampler. Never flat, however large n is.
class PhongRoughness : public DeclaredNode<PhongRoughness, AbstractRoughness>
{
public:
    static constexpr const char* typeNameStatic = "phong";
    explicit PhongRoughness(const std::string& name);

    bool prepareType(const PrepareData& data) const override;
    float hpdf(const Vec3f& h, float angle, const ShaderContext& ctx) const override;
    // Azimuth 2 pi u, cos(theta) = (1 - v)^(1/(n+1)).
    Vec3f sampleHpdf(float u, float v, float w, const ShaderContext& ctx) const override;
    bool isAnisotropic() const override { return false; }

private:
    mutable const AbstractScalarShader* m_exponent = nullptr;
};
