/*
 * Forwards both shading calls to one entry of a child list. Preparation caches the scalar shader
 * and the entries, and choice turns the scalar's value into an index, where -1 means the normal
 * stays unperturbed.
 */
#include "nodes/normalshaders/switchnormalshader.h"

#include <climits>
#include <cmath>

#include "nodes/scalarshaders/uniformscalarshader.h"

SwitchNormalShader::SwitchNormalShader(const std::string& name) : DeclaredNode(name)
{
    addChildList("normalshader", "normalshader");
    addChild(std::make_shared<UniformScalarShader>("switch", 0.5f), false);
}

bool SwitchNormalShader::prepareType(const PrepareData&) const
{
    m_switch = getEffectiveChild<AbstractScalarShader>("switch").get();
    m_entries = getEffectiveChildPtrList<AbstractNormalShader>();
    return true;
}

int SwitchNormalShader::choice(const ShaderContext& ctx) const
{
    const int c = static_cast<int>(m_entries.size());
    if (c <= 0 || !m_switch)
        return -1;
    // With 3 entries, 0.5 gives floor(1.5) = 1; a value of 1 gives 3, which the clamp below brings
    // back to 2.
    const float k = std::floor(static_cast<float>(c) * m_switch->value(ctx));
    // Not-a-number and values outside the int range become INT_MIN.
    const int i = k >= -2147483648.f && k < 2147483648.f ? static_cast<int>(k) : INT_MIN;
    return i > c - 1 ? c - 1 : (i > 0 ? i : 0);
}

AbstractNormalShader::Vec3f SwitchNormalShader::valueTS(const ShaderContext& ctx) const
{
    const int i = choice(ctx);
    return i < 0 ? Vec3f(0.f, 0.f, 1.f) : m_entries[static_cast<size_t>(i)]->valueTS(ctx);
}

AbstractNormalShader::Vec3f SwitchNormalShader::shadeWS(const ShaderContext& ctx, const Vec3f& n) const
{
    // Evaluated afresh for this call, so the scalar shader runs again here.
    const int i = choice(ctx);
    return i < 0 ? n : m_entries[static_cast<size_t>(i)]->shadeWS(ctx, n);
}
