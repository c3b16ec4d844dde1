#pragma once

#include "nodes/roughnesses/abstractroughness.h"

// The Beckmann distribution with slope parameter alpha (child "roughness",
// uniform 0.1 by default). hpdf is D(h) cos(theta_h), exactly the density
// of the sampler; a roughness of 0 is the flat surface.
class BeckmannRoughness : public DeclaredNode<BeckmannRoughness, AbstractRoughness>
{
public:
    static constexpr const char* typeNameStatic = "beckmann";
    explicit BeckmannRoughness(const std::string& name);

    bool prepareType(const PrepareData& data) const override;
    float hpdf(const Vec3f& h, float angle, const ShaderContext& ctx) const override;
    // Azimuth 2 pi u, tan^2(theta) = -alpha^2 ln(1 - v).
    Vec3f sampleHpdf(float u, float v, float w, const ShaderContext& ctx) const override;
    bool isFlatSpecular(const ShaderContext& ctx) const override;
    bool isAnisotropic() const override { return false; }

private:
    mutable const AbstractScalarShader* m_roughness = nullptr;
};
