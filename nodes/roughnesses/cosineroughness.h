/*
 * Declares a stateless roughness that overrides only density, sampler and anisotropy, so hvalue
 * falls back to hpdf and isFlatSpecular to false, as the base defines them.
 */
#pragma once

#include "nodes/roughnesses/abstractroughness.h"

// Half vectors with density cos(theta_h)/pi; no parameters, no children.
class CosineRoughness : public DeclaredNode<CosineRoughness, AbstractRoughness>
{
public:
    static constexpr const char* typeNameStatic = "cosine";
    using DeclaredNode::DeclaredNode;

    float hpdf(const Vec3f& h, float angle, const ShaderContext& ctx) const override;
    Vec3f sampleHpdf(float u, float v, float w, const ShaderContext& ctx) const override;
    bool isAnisotropic() const override { return false; }
};
