#pragma once

#include "nodes/roughnesses/twoaxisroughness.h"

// The Trowbridge-Reitz (GGX) distribution, isotropic or anisotropic
// (type "trowbridge"). hpdf is D(h) times the masking term
// 1 / (1 + sqrt(1 + alpha^2 tan^2(theta_s))) of the direction s on the
// sampled side of the vertex (1/2 along the normal); the sampler draws h
// with density D(h) cos(theta_h).
class TrowbridgeReitzRoughness : public DeclaredNode<TrowbridgeReitzRoughness, TwoAxisRoughness>
{
public:
    static constexpr const char* typeNameStatic = "trowbridge";
    using DeclaredNode::DeclaredNode;

    float hpdf(const Vec3f& h, float angle, const ShaderContext& ctx) const override;
    // Isotropic: azimuth 2 pi v, tan(theta) = alpha sqrt(u / (1 - u)).
    Vec3f sampleHpdf(float u, float v, float w, const ShaderContext& ctx) const override;
};
