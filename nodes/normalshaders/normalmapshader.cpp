/*
 * Reads a normal from an image pixel: preparation folds the texture transform into K and finds the
 * pixel store, then valueTS looks up the transformed coordinates and applies K. It dereferences
 * the store unchecked, so prepareType must have returned true first.
 */
#include "nodes/normalshaders/normalmapshader.h"

#include "textures/texturedata.h"

NormalMapShader::NormalMapShader(const std::string& name) : DeclaredNode(name)
{
    addChild(AbstractSceneNode::createObject("image", "file", "image"), false);
}

void NormalMapShader::declareParameters(Declaration& d) { declareUvTransformedMapParameters<NormalMapShader>(d, 1.0); }

bool NormalMapShader::setParameter(const std::string& name, const GableTypes::Value& value)
{
    // Caught here because uvscale is not a declared parameter.
    if (name == "uvscale")
        return m_map.setUvScale(value);
    return DeclaredNode::setParameter(name, value);
}

bool NormalMapShader::prepareType(const PrepareData&) const
{
    m_map.computeTangentMatrix(true, "NormalMapShader");
    return m_source.prepare(*this, "NormalMapShader");
}

AbstractNormalShader::Vec3f NormalMapShader::valueTS(const ShaderContext& ctx) const
{
    // Both wrap flags: the coordinates are reduced to [0, 1) first.
    const Vec3f n = m_source.store()->getNormalNearest(m_map.transformed(ctx.uv()), 3);
    return m_map.applyK(n);
}
