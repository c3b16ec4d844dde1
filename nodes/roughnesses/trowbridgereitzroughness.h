#pragma once

#include "nodes/roughnesses/twoaxisroughness.h"

// The Trowbridge-Reitz (GGX) distribution, isotropic or anisotropic
// (type "trowbridge"). hpdf is D(h) cos(theta_h), the density its sampler
// draws; hvalue is hpdf times Smith's masking G1(kE) G1(kL) of the
// vertex's two directions, G1(s) = 2 / (1 + sqrt(1 + alpha_s^2
// tan^2(theta_s))) (1 along the normal).
class TrowbridgeReitzRoughness : public DeclaredNode<TrowbridgeReitzRoughness, TwoAxisRoughness>
{
public:
    static constexpr const char* typeNameStatic = "trowbridge";
    using DeclaredNode::DeclaredNode;

    float hpdf(const Vec3f& h, float angle, const ShaderContext& ctx) const override;
    float hvalue(const Vec3f& h, float angle, const ShaderContext& ctx) const override;
    // Isotropic: azimuth 2 pi v, tan(theta) = alpha sqrt(u / (1 - u)).
    Vec3f sampleHpdf(float u, float v, float w, const ShaderContext& ctx) const override;
};
