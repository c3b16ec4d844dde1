#pragma once

#include "nodes/normalshaders/imagenormalshader.h"

// Tilts the normal against the gradient of an image's values (type
// "bumpmap", the class's default type). The strength is the multiplier and
// does not depend on the size of the surface or on a uniform scale of the
// texture coordinates.
class BumpMapNormalShader : public DeclaredNode<BumpMapNormalShader, AbstractNormalShader>
{
public:
    static constexpr const char* typeNameStatic = "bumpmap";

    explicit BumpMapNormalShader(const std::string& name);

    static void declareParameters(Declaration& d);
    // Also "uvscale" (a diagonal uvtran), never listed.
    bool setParameter(const std::string& name, const GableTypes::Value& value) override;
    bool prepareType(const PrepareData& data) const override;
    Vec3f valueTS(const ShaderContext& ctx) const override;

    UvTransformedMap& mapData() { return m_map; }
    const UvTransformedMap& mapData() const { return m_map; }

private:
    mutable UvTransformedMap m_map{0.3f};
    mutable ImageNormalSource m_source;
};
