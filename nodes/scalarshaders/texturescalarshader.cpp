/*
 * Reads a scalar from an image child: preparation fills the lookup from this node, and each
 * evaluation then passes it the uv of the shading point.
 */
#include "nodes/scalarshaders/texturescalarshader.h"

#include "core/bounce.h"

TextureScalarShader::TextureScalarShader(const std::string& name) : DeclaredNode(name)
{
    addChild(AbstractSceneNode::createObject("image", "file", "image"), false);
}

void TextureScalarShader::declareParameters(Declaration& d) { declareImageScalarParameters<TextureScalarShader>(d); }

bool TextureScalarShader::setParameter(const std::string& name, const GableTypes::Value& value)
{
    // Caught before the declared parameters, so this name never reaches DeclaredNode and success
    // or failure is the lookup's own.
    if (name == "uvscale")
        return m_lookup.setUvScale(value);
    return DeclaredNode::setParameter(name, value);
}

bool TextureScalarShader::prepareType(const PrepareData&) const { return m_lookup.prepare(*this); }

float TextureScalarShader::value(const ShaderContext& ctx) const
{
    // The third texture coordinate w is 1, so a2 and a5 translate.
    const GableMath::Vec2<float> uv = ctx.uv();
    return m_lookup.lookup(uv.x, uv.y);
}
