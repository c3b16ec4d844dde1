/*
 * Combines child roughness models by weight. Weights are held by position and may be assigned
 * before the children are known; prepareType then pairs them with the effective child list and
 * builds the discrete distribution. Evaluation and sampling read only that cached list and
 * distribution, so a change to children or weights takes effect at the next preparation. Both use
 * the same stored weights, which keeps hpdf equal to the density of the samples.
 */
#include "nodes/roughnesses/mixroughness.h"

#include <cmath>

#include "gabletypes/gablelog.h"

using GableTypes::Value;

MixRoughness::MixRoughness(const std::string& name) : DeclaredNode(name)
{
    addChildList("roughness", "roughness");
}

void MixRoughness::declareParameters(Declaration& d)
{
    ParameterList columns{Parameter(Parameter::Label_t{}, "name", ""),
                          Parameter(Parameter::Real_t{}, "weight", 1.0, 0.0, 1e30, 2)};
    d.customValue(Parameter(Parameter::TableList_t{}, "weights", columns, true),
                  [](const MixRoughness& m, Parameter& p) { p.assignTable(m.weightTable()); },
                  [](MixRoughness& m, const Value& v) { return m.assignWeights(v); });
}

// Lists the current effective children rather than the cached ones, so it also works before
// preparation. Children without a stored weight show 1.
Value::Table MixRoughness::weightTable() const
{
    const std::vector<const AbstractRoughness*> children = getEffectiveChildPtrList<AbstractRoughness>();
    Value::Table table{"name", "weight"};
    table.resizeRows(children.size());
    for (size_t i = 0; i < children.size(); ++i) {
        table.set(0u, i, Value(children[i]->name()));
        table.set(1u, i, Value(i < m_weights.size() ? m_weights[i] : 1.f));
    }
    return table;
}

bool MixRoughness::assignWeights(const Value& value)
{
    if (value.type() != Value::TableList)
        return false;
    bool ok = false;
    const Value::TablePtr table = value.toTableList(&ok);
    if (!table)
        return false;
    // Rows are matched to children by position; the name column is not read. Filling a local
    // vector first leaves the old weights in place on the early returns above.
    std::vector<float> weights(static_cast<size_t>(table->numRows()), 1.f);
    for (uint64_t row = 0; row < table->numRows(); ++row) {
        bool read = false;
        const float w = table->value("weight", row).toNumber<float>(&read, 0.f);
        // An unreadable or negative weight counts as the default 1; NaN and
        // infinity are kept here and dropped to 0 at preparation.
        if (read && !(w < 0.f))
            weights[row] = w;
    }
    m_weights = std::move(weights);
    return ok;
}

bool MixRoughness::prepareType(const PrepareData&) const
{
    m_children = getEffectiveChildPtrList<AbstractRoughness>();
    // Fits the weights to the children: {2, 5} with three children becomes {2, 5, 1}, and surplus
    // weights at the end are dropped.
    m_weights.resize(m_children.size(), 1.f);
    m_childDistribution = DiscreteDistribution<void>(static_cast<int>(m_children.size()));
    for (size_t k = 0; k < m_children.size(); ++k) {
        float w = m_weights[k];
        if (w < 0.f) {
            GABLE_LOG_WARN("mix roughness \"{}\" child \"{}\" has negative weight, setting it to zero", name(),
                           m_children[k]->name());
            w = 0.f;
        }
        m_childDistribution.insertElement(w);
    }
    if (m_childDistribution.totalWeight() == 0.0) {
        GABLE_LOG_ERROR("mix roughness \"{}\" has no child with positive weight", name());
        return false;
    }
    return true;
}

template <class Op>
float MixRoughness::mean(Op op) const
{
    // Weights 1 and 3 with child results 0.8 and 0.4 give (0.8 + 1.2) / 4 = 0.5. Children without
    // a positive share are not called, so an infinite or NaN result from them cannot spoil the
    // sum.
    float acc = 0.f;
    for (size_t k = 0; k < m_children.size(); ++k) {
        const float q = share(k);
        if (q > 0.f)
            acc = std::fma(op(*m_children[k]), q, acc);
    }
    return acc / static_cast<float>(m_childDistribution.totalWeight());
}

float MixRoughness::hpdf(const Vec3f& h, float angle, const ShaderContext& ctx) const
{
    return mean([&](const AbstractRoughness& r) { return r.hpdf(h, angle, ctx); });
}

float MixRoughness::hvalue(const Vec3f& h, float angle, const ShaderContext& ctx) const
{
    return mean([&](const AbstractRoughness& r) { return r.hvalue(h, angle, ctx); });
}

AbstractRoughness::Vec3f MixRoughness::sampleHpdf(float u, float v, float w, const ShaderContext& ctx) const
{
    if (m_children.empty())
        return Vec3f(0.f, 0.f, 0.f);
    // The call rewrites u, so it has to come before the child's draw. With weights 1 and 3, u =
    // 0.4 falls into the second child's range [0.25, 1] and becomes 0.2.
    const int k = m_childDistribution.sample(&u, nullptr);
    return m_children[static_cast<size_t>(k)]->sampleHpdf(u, v, w, ctx);
}

bool MixRoughness::isAnisotropic() const
{
    // A child with zero weight does not make the mixture anisotropic, as it contributes nothing to
    // it.
    for (size_t k = 0; k < m_children.size(); ++k)
        if (share(k) > 0.f && m_children[k]->isAnisotropic())
            return true;
    return false;
}
