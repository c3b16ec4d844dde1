/*
 * Mixes the emission of two neighbouring child emitters, the mix set by a scalar shader at the
 * shading point. prepareType must run first, since it collects the shader and child pointers that
 * the other methods read. position() turns the shader value into two indices and a weight, and
 * sampling, density, emission and the non-zero test all go through it, so they agree at a given
 * point. The area estimates have no shading point and take the largest child value instead.
 */
#include "nodes/emitters/linearblendemitter.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/bounce.h"
#include "core/samplers/abstractsampler.h"
#include "gabletypes/gablelog.h"
#include "nodes/scalarshaders/uniformscalarshader.h"


LinearBlendEmitter::LinearBlendEmitter(const std::string& name) : DeclaredNode(name)
{
    addChild(std::make_shared<UniformScalarShader>("blend", 0.f), false);
    addChildList(classNameStatic(), "emitter");
}

bool LinearBlendEmitter::prepareType(const PrepareData&) const
{
    // Plain pointers without ownership: the children must outlive their use here.
    m_blendShader = getEffectiveChild<AbstractScalarShader>("blend").get();
    m_emitters = getEffectiveChildPtrList<AbstractEmitter>();
    if (m_emitters.empty()) {
        GABLE_LOG_ERROR("Linear Blend Emitter has no child emitter");
        return false;
    }
    // Every operation reads the blend position; without a shader there is none.
    if (!m_blendShader) {
        GABLE_LOG_ERROR("Linear Blend Emitter \"{}\" has no blend shader", name());
        return false;
    }
    return true;
}

// Needs at least one emitter, as n - 1 would wrap at 0; the callers test this first. With three
// children, b = 0.75 gives t = 1.5, so i = 1, j = 2 and f = 0.5. At b = 1, t = 2 gives i = j = 2
// and f = 0.
LinearBlendEmitter::Position LinearBlendEmitter::position(const ShaderContext& ctx) const
{
    const unsigned n = static_cast<unsigned>(m_emitters.size());
    const float b = m_blendShader->value(ctx);
    const float last = static_cast<float>(n - 1);
    float t = 0.f;
    if (b > 1.f)
        t = last;
    else if (b < 0.f)
        t = 0.f;
    else
        t = last * b; // a NaN blend reads as the first child alone
    // The comparison is false for NaN, which keeps it out of the integer conversion, where its
    // result would be undefined.
    unsigned i = t >= 0.f ? static_cast<unsigned>(std::floor(t)) : 0u;
    i = std::min(i, n - 1);
    Position p;
    p.i = i;
    p.f = t - static_cast<float>(i);
    if (!(p.f == p.f))
        p.f = 0.f;
    p.j = std::min(i + 1, n - 1);
    return p;
}

void LinearBlendEmitter::samplePdf(Bounce* bounce, AbstractSampler* sampler) const
{
    if (m_emitters.empty() || !m_blendShader) {
        sampleUniformHemisphere(bounce, sampler);
        return;
    }
    const Position p = position(bounce->shaderContext());
    const bool upper = sampler->branchingTest(p.f);
    const AbstractEmitter* chosen = upper ? m_emitters[p.j] : m_emitters[p.i];
    chosen->samplePdf(bounce, sampler);
    // With a single child involved, the density it stored is already that of the blend.
    if (!(p.f > 0.f && p.f < 1.f) || p.i == p.j)
        return;
    // The direction was drawn from the two children in the blend's shares:
    // its density is theirs mixed so, as pdf() gives it. Left at the chosen
    // child's own, the light paths' weights would disagree with the density
    // the eye paths' connections use, and the blend would read wrong where
    // the two lobes differ.
    const AbstractEmitter* other = upper ? m_emitters[p.i] : m_emitters[p.j];
    // A negative cache is taken as a density the child did not fill in, so it is asked through
    // pdf() instead.
    const float own = bounce->lightPdfCache >= 0.f ? bounce->lightPdfCache : chosen->pdf(*bounce);
    // The result does not depend on which child was drawn. With f = 0.25, an upper density of 0.4
    // and a lower one of 0.2, both branches give 0.25 * 0.4 + 0.75 * 0.2 = 0.25.
    const float wChosen = upper ? p.f : 1.f - p.f;
    bounce->lightPdfCache = wChosen * own + (1.f - wChosen) * other->pdf(*bounce);
}

float LinearBlendEmitter::pdf(const Bounce& bounce) const
{
    if (m_emitters.empty() || !m_blendShader)
        return 0.f;
    const Position p = position(bounce.shaderContext());
    float r = 0.f;
    if (p.f < 1.f)
        r += (1.f - p.f) * m_emitters[p.i]->pdf(bounce);
    if (p.f > 0.f)
        r += p.f * m_emitters[p.j]->pdf(bounce);
    return r;
}

void LinearBlendEmitter::addEmission(StokesVectors* sv, const Bounce& bounce, float weight) const
{
    if (m_emitters.empty() || !m_blendShader)
        return;
    const Position p = position(bounce.shaderContext());
    // The two shares add up to weight, and a child whose share is 0 is not called.
    if (p.f < 1.f)
        m_emitters[p.i]->addEmission(sv, bounce, (1.f - p.f) * weight);
    if (p.f > 0.f)
        m_emitters[p.j]->addEmission(sv, bounce, p.f * weight);
}

bool LinearBlendEmitter::isNonZero(const ShaderContext& ctx) const
{
    if (m_emitters.empty() || !m_blendShader)
        return false;
    const Position p = position(ctx);
    if (p.f < 1.f && m_emitters[p.i]->isNonZero(ctx))
        return true;
    if (p.f > 0.f)
        return m_emitters[p.j]->isNonZero(ctx);
    return false;
}

// Starts at 0, so an empty list gives 0. A NaN estimate is passed over, because std::max keeps its
// first argument when the comparison fails.
template <class Estimate>
float LinearBlendEmitter::largest(Estimate estimate) const
{
    float r = 0.f;
    for (const AbstractEmitter* e : m_emitters)
        r = std::max(r, estimate(e));
    return r;
}

float LinearBlendEmitter::approxImportance(float area) const
{
    return largest([area](const AbstractEmitter* e) { return e->approxImportance(area); });
}

float LinearBlendEmitter::approxPower(float area) const
{
    return largest([area](const AbstractEmitter* e) { return e->approxPower(area); });
}

float LinearBlendEmitter::approxLuminousEmittance(float area) const
{
    return largest([area](const AbstractEmitter* e) { return e->approxLuminousEmittance(area); });
}

bool LinearBlendEmitter::hasDiracEmission() const
{
    return std::any_of(m_emitters.begin(), m_emitters.end(),
                       [](const AbstractEmitter* e) { return e->hasDiracEmission(); });
}
