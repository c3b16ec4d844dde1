/*
 * Mixes two neighbours of an ordered member list, chosen by a shader value. getRatio turns the
 * value into the pair and the upper member's weight, and the draw, density, decay and product all
 * start from it. If the shader reads directions, prepareType sets m_evenDraw, and the methods that
 * make or describe the draw hand over to EvenMix, while multiply still uses getRatio. Both routes
 * must keep the draw and its density on the same weights, so a change to one method of a route
 * usually needs the same change in the others.
 */
#include "nodes/bsdfs/blendbsdf.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/samplers/abstractsampler.h"
#include "core/stokesvectors.h"
#include "gabletypes/gablelog.h"
#include "nodes/bsdfs/drawchoices.h"
#include "nodes/bsdfs/evenmix.h"
#include "nodes/scalarshaders/uniformscalarshader.h"

BlendBsdf::BlendBsdf(const std::string& name) : DeclaredNode(name)
{
    addChildList(classNameStatic(), "bsdf");
    addChild(std::make_shared<UniformScalarShader>("blend", 0.5f), false);
}

bool BlendBsdf::setParameter(const std::string& name, const GableTypes::Value& value)
{
    if (name != "forcestep")
        return DeclaredNode::setParameter(name, value);
    // A false is accepted without being stored. A true and a value that toBool cannot read both
    // return false, but only the true logs an error here.
    bool ok = false;
    const bool step = value.toBool(&ok);
    if (ok && step)
        GABLE_LOG_ERROR("Blend BSDF must have forcestep=\"false\" since version 5.4.0, use Switch BSDF instead");
    return ok && !step;
}

bool BlendBsdf::prepareType(const PrepareData&) const
{
    blend = getEffectiveChild<AbstractScalarShader>("blend").get();
    members = getEffectiveChildPtrList<AbstractBsdf>();
    if (members.empty()) {
        if (auto black = createObject(classNameStatic(), "black", "default"))
            setChild(black);
        // Fetched a second time to pick up the black member just added as a child.
        members = getEffectiveChildPtrList<AbstractBsdf>();
    }
    // Everything derived from the members is reset before the early returns, so a repeated
    // preparation starts afresh.
    m_passthrough[0] = m_passthrough[1] = false;
    m_evenDraw = false;
    m_drawNumbers = 0;
    // The largest count and not the sum, because one draw runs a single member: members taking 3,
    // 0 and 2 numbers give 3.
    for (const AbstractBsdf* m : members)
        m_drawNumbers = std::max(m_drawNumbers, m->drawNumbers());
    if (members.empty()) {
        m_polarized = true;
        return false;
    }
    // Polarising when any member is: the frame change before the product
    // leaves the depolarising members' share unchanged, and the polarising
    // members need it.
    m_polarized = std::any_of(members.begin(), members.end(), [](const AbstractBsdf* m) { return m->polarized(); });
    // Asked of the whole list and not of one pair, because the shader may select any neighbours at
    // a later vertex. Slot 1 is for differing media.
    for (int b = 0; b < 2; ++b)
        m_passthrough[b] = std::any_of(members.begin(), members.end(),
                                       [b](const AbstractBsdf* m) { return m->mayHavePassthrough(b == 1); });
    // The position in the list, not the name, decides which end of the blend a member takes: in
    // this order a value of 0 selects "bsdf2". The swap is only reported, and preparation goes on.
    const auto& list = listChildren();
    if (list.size() == 2 && list[0] && list[1] && list[0]->name() == "bsdf2" && list[1]->name() == "bsdf1") {
        GABLE_LOG_WARN("Blend BSDF first child is called \"bsdf2\" and second \"bsdf1\"");
        GABLE_LOG_WARN("This may be due to a file from a previous Lyric version written in the wrong order");
        GABLE_LOG_WARN("Please check if this is intentional");
    }
    // With a single member the value has no effect, as getRatio then gives that member with weight
    // 0, so no even draw is needed.
    m_evenDraw = blend && blend->readsDirections() && members.size() > 1;
    // getRatio uses the shader without a null check, so a node without one must report failure
    // here.
    return blend != nullptr;
}

BlendBsdf::Ratio BlendBsdf::getRatio(const ShaderContext& ctx) const
{
    float v = blend->value(ctx);
    // Clamped; a value that is no number counts as 0.
    v = v > 0.f ? std::min(v, 1.f) : 0.f;
    // Four members and the value 0.75 give x = 2.25: members 2 and 3 (counted from 0) with f =
    // 0.25. The value 1 gives x = 3, where the limit on j keeps both at the last member and f is
    // 0. The list must not be empty, since n - 1 is unsigned.
    const size_t n = members.size();
    const float x = float(n - 1) * v;
    const float fl = std::floor(x);
    const size_t i = std::min(size_t(fl), n - 1);
    const size_t j = std::min(i + 1, n - 1);
    return {members[i], members[j], x - fl};
}

const AbstractBsdf* BlendBsdf::drawingMember(const Bounce& bounce, DrawChoices* choice) const
{
    if (m_evenDraw)
        return EvenMix{members}.pick(choice);
    // choose receives the upper member's weight, so a true answer must select upper; exchanging
    // the two would contradict the weights in pdf.
    const Ratio r = getRatio(bounce.shaderContext());
    return choice->choose(r.f) ? r.upper : r.lower;
}

void BlendBsdf::samplePdf(Bounce* bounce, AbstractSampler* sampler) const
{
    // Nothing to choose: the only member draws straight from the caller's sampler, without
    // padding.
    if (members.size() < 2) {
        members[0]->samplePdf(bounce, sampler);
        return;
    }
    if (sampler->metropolisType()) {
        // A number of its own for the choice, whatever the weight.
        DrawChoices choice(sampler);
        drawingMember(*bounce, &choice)->samplePdf(bounce, sampler);
        return;
    }
    // The choice from a number beside the sequence, and the member's draw
    // padded to the most any member takes: the draw takes the same
    // dimensions whichever member drew. Made from a coordinate of the
    // sequence, the choice followed the other coordinates of the vector
    // too closely: a blend of two equal simple tables (a table's draw
    // padded with a number) read up to 1.2 % high or low in a bright room
    // under the bidirectional tracer, by seed.
    DrawChoices choice(sampler->offSequence());
    PaddedDraw draw(sampler, m_drawNumbers);
    drawingMember(*bounce, &choice)->samplePdf(bounce, &draw);
    // Comes after the member's draw, as only then is it settled how many numbers are left to fill:
    // a member that took 1 of 3 leaves 2.
    draw.pad();
}

float BlendBsdf::pdf(const Bounce& bounce, const Vec3f& from, const Vec3f& to, bool eyePath) const
{
    if (m_evenDraw)
        return EvenMix{members}.pdf(bounce, from, to, eyePath);
    const Ratio r = getRatio(bounce.shaderContext());
    const float p = r.lower->pdf(bounce, from, to, eyePath);
    // The value falls exactly on a member, as 0.5 does in a list of three. The upper one has no
    // weight, so it is not evaluated.
    if (r.f == 0.f)
        return p;
    // With f = 0.25, densities 0.4 and 0.8 mix to 0.3 + 0.2 = 0.5.
    return (1.f - r.f) * p + r.f * r.upper->pdf(bounce, from, to, eyePath);
}

float BlendBsdf::decay(const Bounce& bounce, const Vec3f& v, bool eyePath) const
{
    if (m_evenDraw)
        return EvenMix{members}.decay(bounce, v, eyePath);
    const Ratio r = getRatio(bounce.shaderContext());
    const float d = r.lower->decay(bounce, v, eyePath);
    if (r.f == 0.f)
        return d;
    // The weights add up to 1, so the result lies between the two members' decays, unlike the
    // additive BSDF's sum.
    return (1.f - r.f) * d + r.f * r.upper->decay(bounce, v, eyePath);
}

void BlendBsdf::multiply(StokesVectors* sv, const Bounce& bounce) const
{
    // No even-draw branch here: the directions are known by now, so a shader that reads them can
    // give its value. This is where that value enters the result of an even draw.
    const Ratio r = getRatio(bounce.shaderContext());
    if (r.f == 0.f) {
        r.lower->multiply(sv, bounce);
        return;
    }
    // Both members need the incoming vectors: the lower works on a copy, so the upper can then
    // multiply the original in place.
    StokesVectors lower(*sv);
    r.lower->multiply(&lower, bounce);
    lower.scale *= 1.f - r.f;
    r.upper->multiply(sv, bounce);
    sv->scale *= r.f;
    *sv += lower;
}

SSVec BlendBsdf::dispersionPdfRatios(const Bounce& bounce) const
{
    const bool eye = bounce.hasFlag(Bounce::EyePath);
    const Vec3f& from = fromT(bounce);
    const Vec3f& to = toT(bounce);
    if (m_evenDraw)
        return EvenMix{members}.dispersionPdfRatios(bounce, from, to, eye);
    const Ratio r = getRatio(bounce.shaderContext());
    if (r.f == 0.f)
        return r.lower->dispersionPdfRatios(bounce);
    // Each member's part of the mixture density weighs its ratios, so a member that could hardly
    // have drawn this pair hardly counts. Parts 0.3 and 0.1 give weights of 0.75 and 0.25.
    const float pi = (1.f - r.f) * r.lower->pdf(bounce, from, to, eye);
    const float pj = r.f * r.upper->pdf(bounce, from, to, eye);
    // Neither member can produce the pair: no ratio to speak of.
    if (!(pi + pj > 0.f))
        return SSVec(1.f);
    return (r.lower->dispersionPdfRatios(bounce) * pi + r.upper->dispersionPdfRatios(bounce) * pj) / (pi + pj);
}

bool BlendBsdf::hasDispersedPdf(const Bounce& bounce) const
{
    if (m_evenDraw)
        return EvenMix{members}.hasDispersedPdf(bounce);
    const Ratio r = getRatio(bounce.shaderContext());
    return r.lower->hasDispersedPdf(bounce) || r.upper->hasDispersedPdf(bounce);
}

bool BlendBsdf::hasZeroTransmission(const Bounce& bounce) const
{
    if (m_evenDraw)
        return EvenMix{members}.hasZeroTransmission(bounce);
    const Ratio r = getRatio(bounce.shaderContext());
    // A member without weight must not decide the answer: a transmitting upper neighbour would
    // otherwise make this false where only the lower one scatters.
    if (r.f == 0.f)
        return r.lower->hasZeroTransmission(bounce);
    return r.lower->hasZeroTransmission(bounce) && r.upper->hasZeroTransmission(bounce);
}

bool BlendBsdf::isPureSpecular(const Bounce& bounce) const
{
    if (m_evenDraw)
        return EvenMix{members}.isPureSpecular(bounce);
    const Ratio r = getRatio(bounce.shaderContext());
    if (r.f == 0.f)
        return r.lower->isPureSpecular(bounce);
    return r.lower->isPureSpecular(bounce) && r.upper->isPureSpecular(bounce);
}

float BlendBsdf::passthroughProba(const Bounce& bounce, const Vec3f& v) const
{
    if (m_evenDraw)
        return EvenMix{members}.passthroughProba(bounce, v);
    const Ratio r = getRatio(bounce.shaderContext());
    const float p = r.lower->passthroughProba(bounce, v);
    if (r.f == 0.f)
        return p;
    // Weighed by f alone, without the decays, because drawingMember chooses by f alone; this makes
    // it the probability that samplePdf passes through.
    return (1.f - r.f) * p + r.f * r.upper->passthroughProba(bounce, v);
}
