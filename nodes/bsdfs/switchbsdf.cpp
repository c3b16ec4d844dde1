/*
 * Forwards the questions asked of a surface to one member BSDF picked by a scalar shader, or to an
 * even mix of the members when that shader depends on directions. prepareType collects the members
 * and settles m_evenDraw, and the methods that sample or describe the sampling branch on that
 * flag, so it must not change between a draw and its pdf. multiply has no such branch: it goes to
 * the selected member in both modes.
 */
#include "nodes/bsdfs/switchbsdf.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/samplers/abstractsampler.h"
#include "gabletypes/gablelog.h"
#include "nodes/bsdfs/drawchoices.h"
#include "nodes/bsdfs/evenmix.h"
#include "nodes/scalarshaders/abstractscalarshader.h"
#include "nodes/scalarshaders/uniformscalarshader.h"

SwitchBsdf::SwitchBsdf(const std::string& name) : DeclaredNode(name)
{
    addChildList(classNameStatic(), "bsdf");
    // With the default of 0.5 a list of two members selects the second, since floor(2 * 0.5) is 1.
    addChild(std::make_shared<UniformScalarShader>("switch", 0.5f), false);
}

bool SwitchBsdf::setParameter(const std::string& name, const GableTypes::Value& value)
{
    if (name != "forcestep")
        return DeclaredNode::setParameter(name, value);
    if (value.toBool())
        return true;
    GABLE_LOG_ERROR("Switch BSDF must have forcestep=\"true\" since version 5.4.0, use Blend BSDF instead");
    return false;
}

bool SwitchBsdf::prepareType(const PrepareData&) const
{
    switchShader = getEffectiveChild<AbstractScalarShader>("switch").get();
    bsdfs = getEffectiveChildPtrList<AbstractBsdf>();
    if (bsdfs.empty()) {
        if (auto black = createObject(classNameStatic(), "black", "default"))
            setChild(black);
        // The list holds plain pointers gathered earlier, so it has to be read again to contain
        // the new black child.
        bsdfs = getEffectiveChildPtrList<AbstractBsdf>();
    }
    // Cleared before the early return, so that a failed preparation does not keep flags from a
    // previous one.
    m_passthrough[0] = m_passthrough[1] = false;
    if (bsdfs.empty()) {
        m_polarized = true;
        return false;
    }
    // Polarising when any member is: the material then turns the vectors into
    // the vertex's polarisation frame, which a depolarising member does not
    // mind and a polarising one needs for its Mueller matrix.
    m_polarized = std::any_of(bsdfs.begin(), bsdfs.end(), [](const AbstractBsdf* b) { return b->polarized(); });
    // Slot 0 answers for a surface without refraction and slot 1 for a refracting one, the order
    // in which mayHavePassthrough indexes them.
    for (int r = 0; r < 2; ++r)
        m_passthrough[r] = std::any_of(bsdfs.begin(), bsdfs.end(),
                                       [r](const AbstractBsdf* b) { return b->mayHavePassthrough(r == 1); });
    // This only warns. The members keep their list order, and that order, not their names, decides
    // which index selects them.
    if (bsdfs.size() == 2 && bsdfs[0]->name() == "bsdf2" && bsdfs[1]->name() == "bsdf1") {
        GABLE_LOG_WARN("Switch BSDF first child is called \"bsdf2\" and second \"bsdf1\"");
        GABLE_LOG_WARN("This may be due to a file from a previous Lyric version written in the wrong order");
        GABLE_LOG_WARN("Please check if this is intentional");
    }
    // A single member is selected whatever the shader returns, so it needs no mix even with a
    // shader that reads directions.
    m_evenDraw = switchShader && switchShader->readsDirections() && bsdfs.size() > 1;
    m_drawNumbers = 0;
    for (const AbstractBsdf* b : bsdfs)
        m_drawNumbers = std::max(m_drawNumbers, b->drawNumbers());
    return switchShader != nullptr;
}

// Needs at least one member and a bound shader. With three members a value of 0.5 gives floor(1.5)
// = 1, a value of 1 gives 3 and is cut to 2, and a value of -0.2 gives 0.
int SwitchBsdf::getBsdfIndex(const ShaderContext& ctx) const
{
    const int n = int(bsdfs.size());
    const float x = std::floor(float(n) * switchShader->value(ctx));
    // Compared as floats: a value that is no number, or one far out of
    // range, never reaches the integer conversion.
    if (!(x > 0.f))
        return 0;
    if (x >= float(n - 1))
        return n - 1;
    return int(x);
}

void SwitchBsdf::samplePdf(Bounce* bounce, AbstractSampler* sampler) const
{
    // The shader value does not depend on the direction about to be drawn, so the member can be
    // chosen first and left to sample alone.
    if (!m_evenDraw) {
        selected(*bounce).samplePdf(bounce, sampler);
        return;
    }
    const EvenMix mix{bsdfs};
    // A Metropolis sampler makes the choice itself, and the member then draws from it directly,
    // without padding.
    if (sampler->metropolisType()) {
        DrawChoices choice(sampler);
        mix.pick(&choice)->samplePdf(bounce, sampler);
        return;
    }
    // As the blend's: the choice beside the sequence, the draw padded.
    DrawChoices choice(sampler->offSequence());
    // Members can need different counts of numbers. Padding to the largest count, after the member
    // has drawn, keeps the amount used independent of which one was picked.
    PaddedDraw draw(sampler, m_drawNumbers);
    mix.pick(&choice)->samplePdf(bounce, &draw);
    draw.pad();
}

float SwitchBsdf::pdf(const Bounce& bounce, const Vec3f& from, const Vec3f& to, bool eyePath) const
{
    // The density has to be that of the mix, since any member may have produced the direction, not
    // just the one the shader selects for it.
    if (m_evenDraw)
        return EvenMix{bsdfs}.pdf(bounce, from, to, eyePath);
    return selected(bounce).pdf(bounce, from, to, eyePath);
}

float SwitchBsdf::decay(const Bounce& bounce, const Vec3f& v, bool eyePath) const
{
    // Only one direction is given here, too little for a shader that reads both to select a
    // member.
    if (m_evenDraw)
        return EvenMix{bsdfs}.decay(bounce, v, eyePath);
    return selected(bounce).decay(bounce, v, eyePath);
}

// Both directions are stored in the bounce by now, so the shader can select. The member found may
// differ from the one that drew the direction; the mix's pdf accounts for that.
void SwitchBsdf::multiply(StokesVectors* sv, const Bounce& bounce) const { selected(bounce).multiply(sv, bounce); }

SSVec SwitchBsdf::dispersionPdfRatios(const Bounce& bounce) const
{
    // The mix is handed both directions and the path's sense, the same inputs its pdf takes,
    // whereas a single member needs only the bounce.
    if (m_evenDraw)
        return EvenMix{bsdfs}.dispersionPdfRatios(bounce, fromT(bounce), toT(bounce), bounce.hasFlag(Bounce::EyePath));
    return selected(bounce).dispersionPdfRatios(bounce);
}

bool SwitchBsdf::hasDispersedPdf(const Bounce& bounce) const
{
    if (m_evenDraw)
        return EvenMix{bsdfs}.hasDispersedPdf(bounce);
    return selected(bounce).hasDispersedPdf(bounce);
}

bool SwitchBsdf::hasZeroTransmission(const Bounce& bounce) const
{
    // This and the queries below describe what the draw can do, so with an even draw they are
    // answered for the whole mix and not for one selected member.
    if (m_evenDraw)
        return EvenMix{bsdfs}.hasZeroTransmission(bounce);
    return selected(bounce).hasZeroTransmission(bounce);
}

bool SwitchBsdf::isPureSpecular(const Bounce& bounce) const
{
    if (m_evenDraw)
        return EvenMix{bsdfs}.isPureSpecular(bounce);
    return selected(bounce).isPureSpecular(bounce);
}

float SwitchBsdf::passthroughProba(const Bounce& bounce, const Vec3f& v) const
{
    if (m_evenDraw)
        return EvenMix{bsdfs}.passthroughProba(bounce, v);
    return selected(bounce).passthroughProba(bounce, v);
}
