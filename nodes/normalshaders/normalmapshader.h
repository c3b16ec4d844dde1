#pragma once

#include "nodes/normalshaders/imagenormalshader.h"

// Reads the tangent-space normal stored in an image's pixels (type
// "normalmap"); the multiplier scales its tangential part.
class NormalMapShader : public DeclaredNode<NormalMapShader, AbstractNormalShader>
{
public:
    static constexpr const char* typeNameStatic = "normalmap";

    explicit NormalMapShader(const std::string& name);

    static void declareParameters(Declaration& d);
    // Also "uvscale" (a diagonal uvtran), never listed.
    bool setParameter(const std::string& name, const GableTypes::Value& value) override;
    bool prepareType(const PrepareData& data) const override;
    Vec3f valueTS(const ShaderContext& ctx) const override;

    UvTransformedMap& mapData() { return m_map; }
    const UvTransformedMap& mapData() const { return m_map; }

private:
    mutable UvTransformedMap m_map{1.f};
    mutable ImageNormalSource m_source;
};
