#pragma once

#include "nodes/roughnesses/twoaxisroughness.h"

// The Ward distribution, an isotropic or anisotropic Beckmann lobe (type
// "ward"). hpdf is D(h) times the Beckmann-Smith masking of the direction
// on the sampled side (1 along the normal); the sampler draws h with
// density D(h) cos(theta_h).
class WardRoughness : public DeclaredNode<WardRoughness, TwoAxisRoughness>
{
public:
    static constexpr const char* typeNameStatic = "ward";
    using DeclaredNode::DeclaredNode;

    float hpdf(const Vec3f& h, float angle, const ShaderContext& ctx) const override;
    // Isotropic: azimuth 2 pi v, tan^2(theta) = -alpha^2 ln u.
    Vec3f sampleHpdf(float u, float v, float w, const ShaderContext& ctx) const override;
};
