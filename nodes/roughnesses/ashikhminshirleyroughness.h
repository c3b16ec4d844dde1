#pragma once

#include "nodes/roughnesses/abstractroughness.h"

// The anisotropic cosine-power distribution of Ashikhmin and Shirley (type
// "ashikhminshirley", the class's default type): density
// sqrt((nu + 1)(nv + 1)) / (2 pi) cos(theta_h)^(nu cos^2 phi + nv sin^2 phi)
// with the exponents of the children "nu" (uniform 50000) and "nv" (uniform
// 1000). Always anisotropic; its sampler turns its result by -w and hpdf
// turns h by +a, so hpdf is the sampler's density in any rotated frame.
// Both use the exponents as given, or their absolute values when either is
// below -1 (no lobe of such an exponent has a finite integral).
class AshikhminShirleyRoughness : public DeclaredNode<AshikhminShirleyRoughness, AbstractRoughness>
{
public:
    static constexpr const char* typeNameStatic = "ashikhminshirley";
    explicit AshikhminShirleyRoughness(const std::string& name);

    bool prepareType(const PrepareData& data) const override;
    float hpdf(const Vec3f& h, float angle, const ShaderContext& ctx) const override;
    Vec3f sampleHpdf(float u, float v, float w, const ShaderContext& ctx) const override;
    bool isAnisotropic() const override { return true; }

private:
    // The exponents of the lobe at ctx, the same for the density and the
    // sampler.
    void exponents(const ShaderContext& ctx, float* nu, float* nv) const;

    mutable const AbstractScalarShader* m_nu = nullptr;
    mutable const AbstractScalarShader* m_nv = nullptr;
};
