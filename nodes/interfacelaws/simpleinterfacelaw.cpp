/*
 * Evaluates two interface laws that do not polarise: Schlick's curve from one stored reflectance,
 * and a law that reflects nothing. For the first, the Mueller methods take the curve per lane at
 * the cosine on the smaller-index side and split the light into S and 1 - S, so both shares add up
 * to 1. The scalar sampling methods use the same curve at the cosines handed to them. No
 * preparation is needed: r0 is the only state, read at each call.
 */
#include "nodes/interfacelaws/simpleinterfacelaw.h"

#include <algorithm>
#include <cmath>

void SimpleInterfaceLaw::declareParameters(Declaration& d)
{
    d.customValue(Parameter(Parameter::Real_t{}, "r0", 0.04, 0.0, 1.0, 4, std::string(), 0.0, 0.001),
                  [](const SimpleInterfaceLaw& n, Parameter& p) { p.assignReal(n.r0); },
                  [](SimpleInterfaceLaw& n, const GableTypes::Value& v) { return n.assignParameter("r0", v); });
}

bool SimpleInterfaceLaw::assignParameter(const std::string& name, const GableTypes::Value& value)
{
    if (name != "r0")
        return false;
    bool ok = false;
    const float v = value.toNumber<float>(&ok, 0.f);
    // A reflectance outside [0, 1] would make the transmitted share negative
    // (negative radiance) and the sampling ratio leave [0, 1].
    r0 = std::isnan(v) ? 0.f : std::clamp(v, 0.f, 1.f);
    // An out-of-range number is still accepted: 1.5 is stored as 1 and returns true. NaN is stored
    // as 0 and refused.
    return ok && !std::isnan(v);
}

float SimpleInterfaceLaw::schlicks(float r0, float c)
{
    const float x = 1.f - c;
    // Fifth power by squaring twice. With r0 = 0.04 and c = 0.5, x^5 = 0.03125 and the result is
    // 0.04 + 0.96 * 0.03125 = 0.07.
    const float x2 = x * x;
    return r0 + (1.f - r0) * (x2 * x2 * x);
}

SSVec SimpleInterfaceLaw::schlicks(float r0, const SSVec& c)
{
    const SSVec x = SSVec(1.f) - c;
    const SSVec x2 = x * x;
    return SSVec(r0) + (x2 * x2 * x) * (1.f - r0);
}

SSVec SimpleInterfaceLaw::smallerIndexCosine(const SDParams& sd)
{
    const SSVec m = SSVec::min(sd.etaI, sd.etaT);
    // Past the critical angle the quotient exceeds 1; the clamp turns that into cosine 0, where
    // the curve is 1 and transmission is 0.
    return SSVec::sqrt((SSVec(1.f) - sd.sin2TimesEta2() / (m * m)).clamped01());
}

GableMath::MuellerMatrix SimpleInterfaceLaw::muellerT(const SDParams& sd, const ShaderContext&, bool) const
{
    GableMath::MuellerMatrix m;
    m.setMuellerF(SSVec(1.f) - schlicks(r0, smallerIndexCosine(sd)));
    return m;
}

GableMath::MuellerMatrix SimpleInterfaceLaw::muellerR(const SDParams& sd, const ShaderContext&, bool) const
{
    GableMath::MuellerMatrix m;
    m.setMuellerF(schlicks(r0, smallerIndexCosine(sd)));
    return m;
}

float SimpleInterfaceLaw::importanceRefTransRatio(const ShaderContext&, float, float, float cosI, float cosT,
                                                  bool) const
{
    // By Snell's law the smaller cosine lies on the smaller-index side, so this agrees with
    // smallerIndexCosine.
    return schlicks(r0, std::min(cosI, cosT));
}

float SimpleInterfaceLaw::importanceRefTransRatio(const ShaderContext&, float, float cos, bool) const
{
    return schlicks(r0, cos);
}

float SimpleInterfaceLaw::decay(const ShaderContext&, bool withTransmission, float cos, bool) const
{
    // Reflected and transmitted shares sum to 1, so nothing is lost when both count.
    return withTransmission ? 1.f : schlicks(r0, cos);
}

GableMath::MuellerMatrix NullInterfaceLaw::muellerT(const SDParams& sd, const ShaderContext&, bool) const
{
    GableMath::MuellerMatrix m;
    m.setMuellerF(sd.getTotalReflectionMask(sd.etaT));
    return m;
}

GableMath::MuellerMatrix NullInterfaceLaw::muellerR(const SDParams&, const ShaderContext&, bool) const
{
    GableMath::MuellerMatrix m;
    m.setMuellerF(SSVec(0.f));
    return m;
}

float NullInterfaceLaw::importanceRefTransRatio(const ShaderContext&, float, float, float, float cosT, bool) const
{
    // With no propagating wave the ratio picks reflection, whose matrix is zero, so no light is
    // carried on.
    return cosT > 0.f ? 0.f : 1.f;
}

float NullInterfaceLaw::importanceRefTransRatio(const ShaderContext&, float, float, bool) const { return 0.f; }

float NullInterfaceLaw::decay(const ShaderContext&, bool withTransmission, float, bool) const
{
    return withTransmission ? 1.f : 0.f;
}
