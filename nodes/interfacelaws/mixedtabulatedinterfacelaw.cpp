/*
 * Evaluates an unpolarised interface by reading intensity fractions from three angular tables. The
 * constructor creates default children, prepareType binds the current ones to raw pointers, and
 * the evaluation methods dereference those pointers unchecked, so a successful preparation has to
 * come first. The matrices look up each lane with the shader context; the sampling weights and the
 * decay use maxAt, which takes a cosine and no wavelength.
 */
#include "nodes/interfacelaws/mixedtabulatedinterfacelaw.h"

#include <memory>

#include "nodes/interfacelaws/tabulatedinterfacelaw.h"
#include "nodes/spectra/angularspectrum.h"

using TabulatedLaw::clamp01;
using TabulatedLaw::maxAt;

MixedTabulatedInterfaceLaw::MixedTabulatedInterfaceLaw(const std::string& name) : DeclaredNode(name)
{
    // These names must match the ones prepareType looks up.
    for (const char* child : {"er", "ir", "t"})
        addChild(std::make_shared<AngularSpectrum>(child), false);
}

bool MixedTabulatedInterfaceLaw::prepareType(const PrepareData&) const
{
    er = getEffectiveChild<AngularSpectrum>("er").get();
    ir = getEffectiveChild<AngularSpectrum>("ir").get();
    t = getEffectiveChild<AngularSpectrum>("t").get();
    if (!er || !ir || !t)
        return false;
    const std::string cls = "MixedTabulatedInterfaceLaw";
    if (!TabulatedLaw::finiteTable(*er, cls, name(), "er") || !TabulatedLaw::finiteTable(*ir, cls, name(), "ir") ||
        !TabulatedLaw::finiteTable(*t, cls, name(), "t"))
        return false;
    // The null arguments fill the places where a polarised law passes its p tables. This runs
    // last, once the tables are known to exist and be finite.
    TabulatedLaw::checkRanges(er, nullptr, ir, nullptr, t, nullptr);
    return true;
}

GableMath::MuellerMatrix MixedTabulatedInterfaceLaw::muellerR(const SDParams& sd, const ShaderContext& ctx,
                                                              bool exiting) const
{
    const SSVec c = TabulatedLaw::cosine(sd, sd.etaI);
    GableMath::MuellerMatrix m;
    m.setMuellerDepolarized(TabulatedLaw::lookUp(exiting ? *ir : *er, ctx, c).clamped01());
    return m;
}

GableMath::MuellerMatrix MixedTabulatedInterfaceLaw::muellerT(const SDParams& sd, const ShaderContext& ctx,
                                                              bool exiting) const
{
    // The outside is the far side when exiting, hence etaT there; reflection uses the incident
    // side in both directions.
    const SSVec c = TabulatedLaw::cosine(sd, exiting ? sd.etaT : sd.etaI);
    GableMath::MuellerMatrix m;
    m.setMuellerDepolarized(TabulatedLaw::lookUp(*t, ctx, c).clamped01() * TabulatedLaw::propagatingMask(c));
    return m;
}

float MixedTabulatedInterfaceLaw::importanceRefTransRatio(const ShaderContext&, float, float, float cosI, float cosT,
                                                          bool exiting) const
{
    const float c = clamp01(cosI);
    const float r = clamp01(maxAt(exiting ? *ir : *er, c));
    const float tr = clamp01(maxAt(*t, exiting ? clamp01(cosT) : c));
    // Reflected share of the total: r = 0.2 and tr = 0.6 give 0.25. Returning 1 without
    // transmission also avoids 0 / 0 when both tables read zero.
    return tr <= 0.f ? 1.f : r / (r + tr);
}

float MixedTabulatedInterfaceLaw::importanceRefTransRatio(const ShaderContext&, float, float cos, bool exiting) const
{
    // With the same medium on both sides the angle does not change, so one cosine serves both
    // tables.
    const float c = clamp01(cos);
    const float tr = clamp01(maxAt(*t, c));
    if (tr <= 0.f)
        return 1.f;
    const float r = clamp01(maxAt(exiting ? *ir : *er, c));
    return r / (r + tr);
}

float MixedTabulatedInterfaceLaw::decay(const ShaderContext&, bool withTransmission, float cos, bool exiting) const
{
    const float c = clamp01(cos);
    // The sum is clamped, not its terms: 0.7 reflected and 0.5 transmitted give 1.
    return clamp01(maxAt(exiting ? *ir : *er, c) + (withTransmission ? maxAt(*t, c) : 0.f));
}
