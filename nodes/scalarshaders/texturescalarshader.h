#pragma once

#include "nodes/scalarshaders/abstractscalarshader.h"
#include "nodes/scalarshaders/imagescalarlookup.h"

// One channel of an image addressed by the texture coordinates of the
// shading point (type "texture"): a roughness, weight or exponent that
// varies over a surface. The picture is the fixed child "image".
class TextureScalarShader : public DeclaredNode<TextureScalarShader, AbstractScalarShader>
{
public:
    static constexpr const char* typeNameStatic = "texture";

    explicit TextureScalarShader(const std::string& name);

    static void declareParameters(Declaration& d);
    // Also "uvscale", a diagonal transform; never listed, never written.
    bool setParameter(const std::string& name, const GableTypes::Value& value) override;
    bool prepareType(const PrepareData& data) const override;

    float value(const ShaderContext& ctx) const override;

    ImageScalarLookup& lookupData() { return m_lookup; }
    const ImageScalarLookup& lookupData() const { return m_lookup; }

private:
    // Filled by prepareType (the image, store and channel index).
    mutable ImageScalarLookup m_lookup;
};
