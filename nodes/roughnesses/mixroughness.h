#pragma once

#include <vector>

#include "distributions/discretedistribution.h"
#include "nodes/roughnesses/abstractroughness.h"

// A weighted mixture of roughness models (type "mix"): the list children
// "roughness*" (any roughness, further mixes included) with the weights of
// the table parameter "weights", paired by position in the effective child
// list at preparation. hpdf is the weighted mean of the children's
// densities, hvalue that of their values; sampling picks a child in proportion to its weight with the
// first number (rescaled into the child's share and handed on) and lets it
// draw, so the sampled density is the mixed one.
class MixRoughness : public DeclaredNode<MixRoughness, AbstractRoughness>
{
public:
    static constexpr const char* typeNameStatic = "mix";
    explicit MixRoughness(const std::string& name);

    // "weights": a table with the columns "name" (the child's name, read
    // only) and "weight" (real, 1 by default), one row per effective child.
    static void declareParameters(Declaration& d);
    bool assignWeights(const GableTypes::Value& value);
    GableTypes::Value::Table weightTable() const;

    bool prepareType(const PrepareData& data) const override;
    float hpdf(const Vec3f& h, float angle, const ShaderContext& ctx) const override;
    float hvalue(const Vec3f& h, float angle, const ShaderContext& ctx) const override;
    Vec3f sampleHpdf(float u, float v, float w, const ShaderContext& ctx) const override;
    bool isFlatSpecular(const ShaderContext&) const override { return false; }
    bool isAnisotropic() const override;

    const std::vector<float>& weights() const { return m_weights; }

private:
    // The weighted mean of one operation of the children.
    template <class Op>
    float mean(Op op) const;
    // Weight of child k as the distribution holds it.
    float share(size_t k) const
    {
        const std::vector<float>& c = m_childDistribution.cumulativeTable();
        return c[k + 1] - c[k];
    }

    mutable std::vector<const AbstractRoughness*> m_children;
    mutable std::vector<float> m_weights;
    mutable DiscreteDistribution<void> m_childDistribution;
};
