/*
 * Turns the slope of an image into a tilted tangent-space normal. Preparation computes the tangent
 * matrix and resolves the image's texture data, both of which evaluation depends on. Evaluation
 * samples the gradient at the transformed coordinates, scales it, lets the instance convert it to
 * tangent space and finally applies the matrix.
 */
#include "nodes/normalshaders/bumpmapnormalshader.h"

#include <cmath>

#include "core/instance.h"
#include "textures/texturedata.h"

BumpMapNormalShader::BumpMapNormalShader(const std::string& name) : DeclaredNode(name)
{
    addChild(AbstractSceneNode::createObject("image", "file", "image"), false);
}

void BumpMapNormalShader::declareParameters(Declaration& d)
{
    declareUvTransformedMapParameters<BumpMapNormalShader>(d, 0.3);
}

bool BumpMapNormalShader::setParameter(const std::string& name, const GableTypes::Value& value)
{
    if (name == "uvscale")
        return m_map.setUvScale(value);
    return DeclaredNode::setParameter(name, value);
}

bool BumpMapNormalShader::prepareType(const PrepareData&) const
{
    // The multiplier stays out of the matrix because valueTS already applies it to the gradient;
    // passing true would count it twice.
    m_map.computeTangentMatrix(false, "BumpMapNormalShader");
    return m_source.prepare(*this, "BumpMapNormalShader");
}

AbstractNormalShader::Vec3f BumpMapNormalShader::valueTS(const ShaderContext& ctx) const
{
    const Bounce& b = ctx.bounce();
    GableMath::Vec2<float> p(-0.f, -0.f);
    if (b.instance) {
        GableMath::Vec2<float> g = m_source.store()->differential(m_map.transformed(ctx.uv()));
        const float m = m_map.multiplier();
        g = GableMath::Vec2<float>((m * g.x) * 0.01f, (m * g.y) * 0.01f);
        const GableMath::Vec2<float> q = b.instance->uvBumpTS(b, g);
        // Negated so that the normal leans away from rising values. Without an instance p stays
        // zero and the normal is untilted before the matrix is applied.
        p = GableMath::Vec2<float>(-q.x, -q.y);
    }
    Vec3f t(p.x, p.y, 1.f);
    const float len = std::sqrt(t.x * t.x + t.y * t.y + t.z * t.z);
    if (len > 0.f)
        t = Vec3f(t.x / len, t.y / len, t.z / len);
    return m_map.applyK(t);
}
