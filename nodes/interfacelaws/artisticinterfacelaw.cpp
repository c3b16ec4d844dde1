/*
 * Splits light into a tinted reflected part and a tinted transmitted part along a Schlick curve.
 * Parameter writes pass through assignParameter, which limits them, and prepareType binds the two
 * colour spectra that the matrices, the sampling ratio and decay read. All of these build on r and
 * t, which exist in a scalar and a lane form that must stay in step, since the scalar form steers
 * the choice of path and the lane form weighs it.
 */
#include "nodes/interfacelaws/artisticinterfacelaw.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/bounce.h"
#include "nodes/interfacelaws/simpleinterfacelaw.h"
#include "nodes/spectra/rgbspectrum.h"

namespace {

float clamp01(float v) { return std::clamp(v, 0.f, 1.f); }

Parameter fraction(const char* name, double value)
{
    return Parameter(Parameter::Real_t{}, name, value, 0.0, 1.0, 4, std::string(), 0.0, 0.001);
}

} // namespace

ArtisticInterfaceLaw::ArtisticInterfaceLaw(const std::string& name) : DeclaredNode(name)
{
    addChild(std::make_shared<RgbSpectrum>("reflectioncolor", 1.f, 1.f, 1.f, 1.f), false);
    addChild(std::make_shared<RgbSpectrum>("transmissioncolor", 1.f, 1.f, 1.f, 1.f), false);
}

// The setters go through assignParameter rather than writing the fields, so the limits there hold
// for declared parameters too.
void ArtisticInterfaceLaw::declareParameters(Declaration& d)
{
    d.customValue(fraction("r0", 0.04), [](const ArtisticInterfaceLaw& n, Parameter& p) { p.assignReal(n.r0); },
                  [](ArtisticInterfaceLaw& n, const GableTypes::Value& v) { return n.assignParameter("r0", v); });
    d.customValue(fraction("reflection", 1.0),
                  [](const ArtisticInterfaceLaw& n, Parameter& p) { p.assignReal(n.reflection); },
                  [](ArtisticInterfaceLaw& n, const GableTypes::Value& v) {
                      return n.assignParameter("reflection", v);
                  });
    d.customValue(fraction("transmission", 1.0),
                  [](const ArtisticInterfaceLaw& n, Parameter& p) { p.assignReal(n.transmission); },
                  [](ArtisticInterfaceLaw& n, const GableTypes::Value& v) {
                      return n.assignParameter("transmission", v);
                  });
}

// The field is written even when the result is false, a NaN as 0. A reflection of 1.7 is stored as
// 1, while an r0 of 1.7 stays 1.7.
bool ArtisticInterfaceLaw::assignParameter(const std::string& name, const GableTypes::Value& value)
{
    bool ok = false;
    const float v = value.toNumber<float>(&ok, 0.f);
    if (name == "r0") {
        // The curves and everything derived from them are limited to [0, 1],
        // so r0 is kept as given; only a NaN, which no limit removes, is
        // refused.
        r0 = std::isnan(v) ? 0.f : v;
        return ok && !std::isnan(v);
    }
    if (name == "reflection" || name == "transmission") {
        (name == "reflection" ? reflection : transmission) = std::isnan(v) ? 0.f : clamp01(v);
        return ok && !std::isnan(v);
    }
    return false;
}

bool ArtisticInterfaceLaw::setParameter(const std::string& name, const GableTypes::Value& value)
{
    if (name == "reflectioncolor" || name == "transmissioncolor") {
        bool ok = false;
        const auto rgb = value.toVec<float, 3>(&ok);
        // The old colour is replaced before ok is looked at, so a refused value does not leave it
        // in place.
        setChild(std::make_shared<RgbSpectrum>(name, rgb[0], rgb[1], rgb[2], 2.2f));
        return ok;
    }
    return DeclaredNode::setParameter(name, value);
}

bool ArtisticInterfaceLaw::readsUnlistedParameter(const std::string& name) const
{
    return name == "reflectioncolor" || name == "transmissioncolor";
}

bool ArtisticInterfaceLaw::prepareType(const PrepareData&) const
{
    auto reflectionColor = getEffectiveChild<AbstractSpectrum>("reflectioncolor");
    auto transmissionColor = getEffectiveChild<AbstractSpectrum>("transmissioncolor");
    // Both are checked before either pointer is stored, so a failed call leaves the earlier
    // binding as it was. The pointers do not own the spectra.
    if (!reflectionColor || !transmissionColor)
        return false;
    m_reflectionColor = reflectionColor.get();
    m_transmissionColor = transmissionColor.get();
    return true;
}

// With r0 0.04, transmission 0.75 and reflection 1, at x = 1 this is 0.04 + 0.25 * 0.96 = 0.28 and
// t is 0.72, which add up to 1. Reflection 0.5 halves the first to 0.14, and the missing 0.14 is
// absorbed.
float ArtisticInterfaceLaw::r(float x) const
{
    const float s = SimpleInterfaceLaw::schlicks(r0, x);
    return reflection * (s + (1.f - transmission) * (1.f - s));
}

SSVec ArtisticInterfaceLaw::r(const SSVec& x) const
{
    const SSVec s = SimpleInterfaceLaw::schlicks(r0, x);
    return (s + (SSVec(1.f) - s) * (1.f - transmission)) * reflection;
}

float ArtisticInterfaceLaw::t(float x) const { return (1.f - SimpleInterfaceLaw::schlicks(r0, x)) * transmission; }

SSVec ArtisticInterfaceLaw::t(const SSVec& x) const
{
    return (SSVec(1.f) - SimpleInterfaceLaw::schlicks(r0, x)) * transmission;
}

GableMath::MuellerMatrix ArtisticInterfaceLaw::muellerT(const SDParams& sd, const ShaderContext& ctx, bool) const
{
    const uint32_t packet = ctx.wavelengthCode() & 0x1FFFFFFFu;
    GableMath::MuellerMatrix m;
    // The clamp is needed because r0 is not limited when it is stored: an r0 above 1 can make t
    // negative and r larger than 1.
    m.setMuellerF((t(SimpleInterfaceLaw::smallerIndexCosine(sd)) * m_transmissionColor->packedValues(packet))
                      .clamped01());
    return m;
}

GableMath::MuellerMatrix ArtisticInterfaceLaw::muellerR(const SDParams& sd, const ShaderContext& ctx, bool) const
{
    const uint32_t packet = ctx.wavelengthCode() & 0x1FFFFFFFu;
    GableMath::MuellerMatrix m;
    m.setMuellerF((r(SimpleInterfaceLaw::smallerIndexCosine(sd)) * m_reflectionColor->packedValues(packet))
                      .clamped01());
    return m;
}

// Probability of choosing reflection, one number for all wavelengths, hence the colours' max()
// instead of packet values. With white colours, r 0.28 and t 0.72 it is 0.28; a reflection colour
// with maximum 0.5 makes it 0.14 / 0.86, about 0.16.
float ArtisticInterfaceLaw::ratio(float x) const
{
    const float rr = clamp01(m_reflectionColor->max() * r(x));
    const float tt = clamp01(m_transmissionColor->max() * t(x));
    // Nothing reflected and nothing transmitted: either choice carries no
    // light, so reflect.
    const float sum = rr + tt;
    return sum > 0.f ? rr / sum : 1.f;
}

float ArtisticInterfaceLaw::importanceRefTransRatio(const ShaderContext&, float, float, float cosI, float cosT,
                                                    bool) const
{
    // By Snell's law the smaller cosine is on the side of the lower index: going from index 1 to
    // 1.5 with cosI 0.5, cosT is about 0.82 and 0.5 is used. A cosT of 0 puts the curve at its
    // grazing end, where t is 0 and the ratio 1.
    return ratio(std::min(cosI, cosT));
}

float ArtisticInterfaceLaw::importanceRefTransRatio(const ShaderContext&, float, float cos, bool) const
{
    return ratio(cos);
}

float ArtisticInterfaceLaw::decay(const ShaderContext&, bool withTransmission, float cos, bool) const
{
    const float rr = clamp01(m_reflectionColor->max() * r(cos));
    if (!withTransmission)
        return rr;
    const float tt = m_transmissionColor->max() * t(cos);
    // With r0 above 1 the transmitted part can be negative; adding it would take away from the
    // reflected part.
    if (tt < 0.f)
        return rr;
    return std::min(1.f, rr + std::min(tt, 1.f));
}
