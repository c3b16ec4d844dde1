/*
 * Combines several child emitters into one by adding their emission while sharing the sampling
 * between them. prepareType must run first, since the other methods read the child list it stores.
 * samplePdf lets one child draw the direction and then replaces that child's density by the mean
 * over all children, which is the value pdf returns for the same direction.
 */
#include "nodes/emitters/additiveemitter.h"

#include <algorithm>
#include <memory>

#include "core/bounce.h"
#include "core/samplers/abstractsampler.h"

namespace {
// Density of a uniform draw over the hemisphere, which pdf reports when there are no children.
constexpr float invTwoPi = 0.15915494f;
} // namespace

AdditiveEmitter::AdditiveEmitter(const std::string& name) : DeclaredNode(name)
{
    addChildList(classNameStatic(), "emitter");
}

bool AdditiveEmitter::prepareType(const PrepareData&) const
{
    m_emitters = getEffectiveChildPtrList<AbstractEmitter>();
    return true;
}

void AdditiveEmitter::samplePdf(Bounce* bounce, AbstractSampler* sampler) const
{
    const size_t n = m_emitters.size();
    if (n == 0) {
        sampleUniformHemisphere(bounce, sampler);
        return;
    }
    const double u = sampler->next();
    // With n = 3, u = 0.5 gives 1.5 and so child 1; the minimum keeps the index at n - 1 should
    // the product round up to n.
    const size_t k = std::min(static_cast<size_t>(static_cast<double>(n) * u), n - 1);
    m_emitters[k]->samplePdf(bounce, sampler);
    float sum = 0.f;
    for (size_t j = 0; j < n; ++j) {
        // The drawing child's own density is reused; a negative or NaN cache fails the test and
        // pdf is asked instead.
        if (j == k && bounce->lightPdfCache >= 0.f)
            sum += bounce->lightPdfCache;
        else
            sum += m_emitters[j]->pdf(*bounce);
    }
    bounce->lightPdfCache = sum / static_cast<float>(n);
}

float AdditiveEmitter::pdf(const Bounce& bounce) const
{
    if (m_emitters.empty())
        return invTwoPi;
    float sum = 0.f;
    for (const AbstractEmitter* e : m_emitters)
        sum += e->pdf(bounce);
    return sum / static_cast<float>(m_emitters.size());
}

void AdditiveEmitter::addEmission(StokesVectors* sv, const Bounce& bounce, float weight) const
{
    // Emission is summed with the full weight and not divided by the count, unlike the densities.
    for (const AbstractEmitter* e : m_emitters)
        e->addEmission(sv, bounce, weight);
}

bool AdditiveEmitter::isNonZero(const ShaderContext& ctx) const
{
    return std::any_of(m_emitters.begin(), m_emitters.end(),
                       [&](const AbstractEmitter* e) { return e->isNonZero(ctx); });
}

float AdditiveEmitter::approxImportance(float area) const
{
    float s = 0.f;
    for (const AbstractEmitter* e : m_emitters)
        s += e->approxImportance(area);
    return s;
}

float AdditiveEmitter::approxPower(float area) const
{
    float s = 0.f;
    for (const AbstractEmitter* e : m_emitters)
        s += e->approxPower(area);
    return s;
}

float AdditiveEmitter::approxLuminousEmittance(float area) const
{
    float s = 0.f;
    for (const AbstractEmitter* e : m_emitters)
        s += e->approxLuminousEmittance(area);
    return s;
}

bool AdditiveEmitter::hasDiracEmission() const
{
    return std::any_of(m_emitters.begin(), m_emitters.end(),
                       [](const AbstractEmitter* e) { return e->hasDiracEmission(); });
}
