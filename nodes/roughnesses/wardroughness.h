#pragma once

#include "nodes/roughnesses/twoaxisroughness.h"

// The Ward distribution, an isotropic or anisotropic Beckmann lobe (type
// "ward"). hpdf is D(h) cos(theta_h), the density its sampler draws; hvalue
// is hpdf times the Beckmann-Smith masking G1(kE) G1(kL) of the vertex's
// two directions (each 1 along the normal).
class WardRoughness : public DeclaredNode<WardRoughness, TwoAxisRoughness>
{
public:
    static constexpr const char* typeNameStatic = "ward";
    using DeclaredNode::DeclaredNode;

    float hpdf(const Vec3f& h, float angle, const ShaderContext& ctx) const override;
    float hvalue(const Vec3f& h, float angle, const ShaderContext& ctx) const override;
    // Isotropic: azimuth 2 pi v, tan^2(theta) = -alpha^2 ln u.
    Vec3f sampleHpdf(float u, float v, float w, const ShaderContext& ctx) const override;
};
