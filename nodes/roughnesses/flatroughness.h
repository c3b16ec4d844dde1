#pragma once

#include "nodes/roughnesses/abstractroughness.h"

// A perfectly smooth surface (type "flat", read as "zero" from older
// documents): callers take the specular path.
class FlatRoughness : public DeclaredNode<FlatRoughness, AbstractRoughness>
{
public:
    static constexpr const char* typeNameStatic = "flat";
    using DeclaredNode::DeclaredNode;

    float hpdf(const Vec3f&, float, const ShaderContext&) const override { return 0.f; }
    Vec3f sampleHpdf(float, float, float, const ShaderContext&) const override { return Vec3f(0.f, 0.f, 1.f); }
    bool isFlatSpecular(const ShaderContext&) const override { return true; }
    bool isAnisotropic() const override { return false; }
};
