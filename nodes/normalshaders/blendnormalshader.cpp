/*
 * Mixes the normals of two neighbouring list entries, chosen and weighted by a scalar shader.
 * Preparation has to succeed first, since it caches the plain child pointers that evaluation
 * dereferences without checks. Both evaluation methods pass their own operation to one shared
 * template, so tangent-space and world-space normals are weighted alike.
 */
#include "nodes/normalshaders/blendnormalshader.h"

#include <algorithm>
#include <cmath>

#include "nodes/normalshaders/uniformnormalshader.h"
#include "nodes/scalarshaders/uniformscalarshader.h"

BlendNormalShader::BlendNormalShader(const std::string& name) : DeclaredNode(name)
{
    addChildList("normalshader", "normalshader");
    addChild(std::make_shared<UniformScalarShader>("blend", 0.5f), false);
}

bool BlendNormalShader::prepareType(const PrepareData&) const
{
    m_blend = getEffectiveChild<AbstractScalarShader>("blend").get();
    m_entries = getEffectiveChildPtrList<AbstractNormalShader>();
    if (m_entries.empty()) {
        // Made through the registry like a document node; the family's own
        // class stands in when the family is not registered.
        Ptr entry = createObject("normalshader", "uniform", "default");
        if (!entry)
            entry = std::make_shared<UniformNormalShader>("default");
        setChild(entry);
        // Fetched again because the cached list was taken before the new entry was attached.
        m_entries = getEffectiveChildPtrList<AbstractNormalShader>();
    }
    return m_blend != nullptr && !m_entries.empty();
}

BlendNormalShader::Ratio BlendNormalShader::getRatio(const ShaderContext& ctx) const
{
    // Relies on preparation having left at least one entry; an empty list would wrap this round to
    // a huge index.
    const uint64_t m = static_cast<uint64_t>(m_entries.size()) - 1u;
    float a = m_blend->value(ctx);
    if (a < 0.f)
        a = 0.f;
    else if (a > 1.f)
        a = 1.f;
    // With three entries and a blend value of 0.75, x is 1.5: entries 1 and 2 are mixed with
    // weight 0.5 each.
    const float x = static_cast<float>(m) * a;
    const float fl = std::floor(x);
    // NaN slips through both clamping comparisons. Returning here avoids converting it to an
    // integer and carries it on as the weight.
    if (std::isnan(x))
        return Ratio{m, m, x};
    const uint64_t i0 = std::min(static_cast<uint64_t>(fl), m);
    return Ratio{i0, std::min(i0 + 1u, m), x - fl};
}

template <class Eval>
AbstractNormalShader::Vec3f BlendNormalShader::blend(const ShaderContext& ctx, Eval eval) const
{
    const Ratio r = getRatio(ctx);
    // A zero weight evaluates one entry only and returns its normal unchanged, without
    // normalising.
    if (r.f == 0.f)
        return eval(*m_entries[r.i0]);
    const Vec3f upper = eval(*m_entries[r.i1]);
    const Vec3f lower = eval(*m_entries[r.i0]);
    const float g = 1.f - r.f;
    const Vec3f mixed(std::fma(r.f, upper.x, g * lower.x), std::fma(r.f, upper.y, g * lower.y),
                      std::fma(r.f, upper.z, g * lower.z));
    const float len = mixed.length();
    // Opposite normals of equal weight cancel to zero, which is returned as it is instead of being
    // divided by its length.
    return len > 0.f ? mixed / len : mixed;
}

AbstractNormalShader::Vec3f BlendNormalShader::valueTS(const ShaderContext& ctx) const
{
    return blend(ctx, [&](const AbstractNormalShader& e) { return e.valueTS(ctx); });
}

AbstractNormalShader::Vec3f BlendNormalShader::shadeWS(const ShaderContext& ctx, const Vec3f& n) const
{
    return blend(ctx, [&](const AbstractNormalShader& e) { return e.shadeWS(ctx, n); });
}
