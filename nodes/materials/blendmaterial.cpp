/*
 * Mixes two child materials by a shader weight, asking each of them through a MemberVertex built
 * for that member. prepareType has to run first, since it caches the children and the evenDraw
 * flag the other methods rely on. Two selections run through the code: choose gives the
 * proportions in which light is mixed, drawChoice the probability with which sampling picks a
 * member. The density, pass-through and specular queries follow the draw, the product and the
 * shaded normals follow the weight. Both agree unless the weight shader reads directions.
 */
#include "nodes/materials/blendmaterial.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/bounce.h"
#include "core/samplers/abstractsampler.h"
#include "core/stokesvectors.h"
#include "gabletypes/gablelog.h"
#include "nodes/bsdfs/drawchoices.h"
#include "nodes/materials/membervertex.h"
#include "nodes/materials/nullmaterial.h"
#include "nodes/scalarshaders/uniformscalarshader.h"


BlendMaterial::BlendMaterial(const std::string& name) : DeclaredNode(name)
{
    clearChildStructure();
    // prepareType looks the children up by these names, so both places must change together.
    addChild(std::make_shared<NullMaterial>("material_a"), false);
    addChild(std::make_shared<NullMaterial>("material_b"), false);
    addChild(std::make_shared<UniformScalarShader>("blend", 0.5f), false);
}

void BlendMaterial::declareParameters(Declaration& d)
{
    d.customValue(Parameter(Parameter::Bool_t{}, "forcestep", false),
                  [](const BlendMaterial& n, Parameter& p) { p.assignBool(n.forcestep); },
                  [](BlendMaterial& n, const GableTypes::Value& v) {
                      n.forcestep = v.toBool(nullptr);
                      return true;
                  });
}

bool BlendMaterial::prepareType(const PrepareData&) const
{
    materialA = getEffectiveChild<AbstractMaterial>("material_a").get();
    materialB = getEffectiveChild<AbstractMaterial>("material_b").get();
    weightShader = getEffectiveChild<AbstractScalarShader>("blend").get();
    if (!materialA || !materialB || !weightShader)
        return false;
    bulkMedium = materialA->bulkMedium;
    normalShader = nullptr;
    emitter = nullptr;
    if (materialB->bulkMedium) {
        GABLE_LOG_ERROR("Blend material with bulk medium on sub material B is not supported");
        return false;
    }
    if (materialA->bulkMedium)
        GABLE_LOG_WARN("Using bulk medium with blend material is error prone and not advised");
    GABLE_LOG_WARN("Blend material is deprecated, you should use blend or switch BSDF instead");
    // Sampling runs before the new direction exists, while pdf runs with it, so a weight that
    // reads directions could differ between the two. A fixed half keeps the draw and its density
    // consistent.
    evenDraw = weightShader->readsDirections();
    return true;
}

// Shared by pdf, multiplyBsdf and dispersionPdfRatios, so a member dropped from the density is
// dropped from the value as well.
bool BlendMaterial::answers(const AbstractMaterial* m, const MemberVertex& member) const
{
    // Members of one normal share their delta lobes; where a normal shader
    // moves one member's, a purely specular member answers on its own only.
    if (!materialA->hasNormalShading() && !materialB->hasNormalShading())
        return true;
    return !m->isPureSpecular(*member) || member.onSpecularLobe();
}

// The ends return one material alone, which keeps the other out entirely: an infinite density
// times a weight of 0 would give NaN. With forcestep a weight of 0.5 fails the strict test and
// goes to A, as does NaN.
BlendMaterial::Choice BlendMaterial::choose(const Bounce& bounce) const
{
    const float w = weightShader->value(bounce.shaderContext());
    if (w < 0.f)
        return {materialA, 0.f};
    if (w > 1.f)
        return {materialB, 1.f};
    if (forcestep)
        return w > 0.5f ? Choice{materialB, 1.f} : Choice{materialA, 0.f};
    if (w == 0.f)
        return {materialA, 0.f};
    if (w == 1.f)
        return {materialB, 1.f};
    if (!(w == w)) // a weight that is not a number mixes nothing in
        return {materialA, 0.f};
    return {nullptr, w};
}

BlendMaterial::Choice BlendMaterial::drawChoice(const Bounce& bounce) const
{
    // For an even draw both members stay in play even where the weight itself would be 0 or 1.
    return evenDraw ? Choice{nullptr, 0.5f} : choose(bounce);
}

void BlendMaterial::sampleBrdfPdf(Bounce* bounce, AbstractSampler* sampler) const
{
    // Repeats the cases of choose as a probability of B; the two must stay in step, or pdf
    // describes a draw that was not made. The shader is not asked under evenDraw, as its answer
    // would depend on a direction still to be drawn.
    const float w = evenDraw ? 0.5f : weightShader->value(bounce->shaderContext());
    double p = w;
    if (evenDraw)
        p = 0.5;
    else if (w < 0.f)
        p = 0.0;
    else if (w > 1.f)
        p = 1.0;
    else if (forcestep)
        p = w > 0.5f ? 1.0 : 0.0;
    if (sampler->metropolisType()) {
        // A number of its own for the choice, whatever the weight.
        DrawChoices choice(sampler);
        MemberVertex::sample(choice.choose(p) ? materialB : materialA, bounce, sampler);
        return;
    }
    DrawChoices choice(sampler->offSequence());
    // Padding makes both choices use up the same count of numbers: with members needing 2 and 5,
    // picking the first still accounts for 5. It has to follow the member's own draw.
    PaddedDraw draw(sampler, drawNumbers());
    MemberVertex::sample(choice.choose(p) ? materialB : materialA, bounce, &draw);
    draw.pad();
}


int BlendMaterial::drawNumbers() const { return std::max(materialA->drawNumbers(), materialB->drawNumbers()); }

float BlendMaterial::pdf(const Bounce& bounce, bool eyePath) const
{
    const Choice c = drawChoice(bounce);
    const auto of = [&](const AbstractMaterial* m) {
        const MemberVertex member(m, bounce);
        return answers(m, member) ? m->pdf(*member, eyePath) : 0.f;
    };
    if (c.alone)
        return of(c.alone);
    // With w = 0.25 and densities 2 and 4 this gives 0.75 * 2 + 0.25 * 4 = 2.5.
    return std::fma(1.f - c.w, of(materialA), c.w * of(materialB));
}

float BlendMaterial::decay(const Bounce& bounce, const Vec3f& known, bool eyePath) const
{
    const auto of = [&](const AbstractMaterial* m) {
        const MemberVertex member(m, bounce);
        return m->decay(*member, member.tangentForm(bounce, known), eyePath);
    };
    // The weight is unknown before the draw, but no mix of the two can exceed the larger: decays
    // of 0.3 and 0.8 give 0.8.
    if (evenDraw)
        return std::max(of(materialA), of(materialB));
    const Choice c = choose(bounce);
    if (c.alone)
        return of(c.alone);
    return std::fma(1.f - c.w, of(materialA), c.w * of(materialB));
}

float BlendMaterial::passthroughProba(const Bounce& bounce, const Vec3f& known) const
{
    const auto of = [&](const AbstractMaterial* m) {
        const MemberVertex member(m, bounce);
        return m->passthroughProba(*member, member.tangentForm(bounce, known));
    };
    // Has to be the chance with which the sampler really passes through, hence the draw's choice:
    // under an even draw, 0.2 and 1 give 0.6 whatever the weight.
    const Choice c = drawChoice(bounce);
    if (c.alone)
        return of(c.alone);
    return std::fma(1.f - c.w, of(materialA), c.w * of(materialB));
}

void BlendMaterial::multiplyBsdf(StokesVectors* sv, const Bounce& bounce) const
{
    const auto multiply = [&](const AbstractMaterial* m, StokesVectors* into) {
        const MemberVertex member(m, bounce);
        if (!answers(m, member)) {
            const Vec3f zero(0.f, 0.f, 0.f);
            into->setZero(zero, zero);
            return;
        }
        m->multiplyBsdf(into, *member);
        into->scale *= member.cosineRatio(bounce);
    };
    const Choice c = choose(bounce);
    if (c.alone) {
        multiply(c.alone, sv);
        return;
    }
    // A works on a copy because B still needs the incoming state in sv. Each result is scaled by
    // its share before the sum.
    StokesVectors a(*sv);
    multiply(materialA, &a);
    a.scale *= 1.f - c.w;
    multiply(materialB, sv);
    sv->scale *= c.w;
    *sv += a;
}

SSVec BlendMaterial::dispersionPdfRatios(const Bounce& bounce) const
{
    const Choice c = drawChoice(bounce);
    if (c.alone)
        return c.alone->dispersionPdfRatios(*MemberVertex(c.alone, bounce));
    const bool eye = bounce.hasFlag(Bounce::EyePath);
    const MemberVertex a(materialA, bounce), b(materialB, bounce);
    const float pa = answers(materialA, a) ? (1.f - c.w) * materialA->pdf(*a, eye) : 0.f;
    const float pb = answers(materialB, b) ? c.w * materialB->pdf(*b, eye) : 0.f;
    const float total = pa + pb;
    // Neither material could have sampled the direction: nothing to correct.
    if (!(total != 0.f) || !std::isfinite(total))
        return SSVec(1.f);
    // The terms are those pdf adds up, so pa = 3 and pb = 1 weigh the ratios by 0.75 and 0.25.
    return (materialA->dispersionPdfRatios(*a) * pa + materialB->dispersionPdfRatios(*b) * pb) / total;
}

bool BlendMaterial::hasZeroTransmission(const Bounce& bounce) const
{
    const Choice c = drawChoice(bounce);
    if (c.alone)
        return c.alone->hasZeroTransmission(bounce);
    return materialA->hasZeroTransmission(bounce) && materialB->hasZeroTransmission(bounce);
}

bool BlendMaterial::mayHavePassthrough(bool mediaDiffer) const
{
    // No vertex is given to read a weight at, so one member that may pass light through is enough.
    return materialA->mayHavePassthrough(mediaDiffer) || materialB->mayHavePassthrough(mediaDiffer);
}

bool BlendMaterial::isPureSpecular(const Bounce& bounce) const
{
    const Choice c = drawChoice(bounce);
    if (c.alone)
        return c.alone->isPureSpecular(bounce);
    // One member that is not purely specular gives the mixture an ordinary density, so both must
    // agree.
    return materialA->isPureSpecular(bounce) && materialB->isPureSpecular(bounce);
}

AbstractMaterial::Vec3f BlendMaterial::shadedNormalTS(const Bounce& bounce) const
{
    const Choice c = choose(bounce);
    if (c.alone)
        return c.alone->shadedNormalTS(bounce);
    const Vec3f a = materialA->shadedNormalTS(bounce), b = materialB->shadedNormalTS(bounce);
    return a * (1.f - c.w) + b * c.w;
}

AbstractMaterial::Vec3f BlendMaterial::shadedNormalWS(const Bounce& bounce, const Vec3f& n) const
{
    const Choice c = choose(bounce);
    if (c.alone)
        return c.alone->shadedNormalWS(bounce, n);
    const Vec3f a = materialA->shadedNormalWS(bounce, n), b = materialB->shadedNormalWS(bounce, n);
    return a * (1.f - c.w) + b * c.w;
}
