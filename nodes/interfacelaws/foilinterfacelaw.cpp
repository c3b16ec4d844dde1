/*
 * Models a thin plane layer between two media by adding intensities, not amplitudes, so it shows
 * no interference. LayerInterfaceLaw supplies the thickness, the layer's dielectric function and
 * the absorption along the oblique path; FoilInterfaceLaw builds the slab from them. Its matrices
 * take the s and p reflectances of both faces from faces() and sum the inner round trips in closed
 * form. The scalar ratios and decay use the mean index and one inner bounce. All of them need a
 * successful prepareType first, since m_function is used without a check.
 */
#include "nodes/interfacelaws/foilinterfacelaw.h"

#include <algorithm>
#include <cmath>

#include "core/bounce.h"
#include "nodes/dielectricfuncs/abstractdielectricfunc.h"

namespace {

// Schlick's curve for one face, the same whichever side the indices are given from. Indices 1 and
// 1.5 give 0.04 along the normal and 0.04 + 0.96 * 0.03125 = 0.07 at c = 0.5.
float schlickFace(float n, float nLayer, float c)
{
    const float r = (n - nLayer) / (n + nLayer);
    const float x = 1.f - c;
    const float x2 = x * x;
    return r * r + (1.f - r * r) * (x2 * x2 * x);
}

float clamp01(float v) { return v < 0.f ? 0.f : (v > 1.f ? 1.f : v); }

SSVec square(const SSVec& x) { return x * x; }

} // namespace

LayerInterfaceLaw::LayerInterfaceLaw(const std::string& name) : AbstractInterfaceLaw(name)
{
    addChild(AbstractSceneNode::createObject("dielectricfunc", "na", "dielectricfunc"), false);
}

bool LayerInterfaceLaw::assignThickness(const GableTypes::Value& value)
{
    bool ok = false;
    const float v = value.toNumber<float>(&ok, 0.f);
    // A NaN or negative thickness is refused (and stored as no layer): a
    // layer of negative length would amplify the light it crosses.
    thickness = std::isnan(v) ? 0.f : std::max(v, 0.f);
    return ok && v >= 0.f;
}

bool LayerInterfaceLaw::prepareType(const PrepareData&) const
{
    auto f = getEffectiveChild<AbstractDielectricFunc>("dielectricfunc");
    // Stored before the test, so a failed preparation leaves null here, not an earlier function.
    m_function = f.get();
    return m_function != nullptr;
}

bool LayerInterfaceLaw::isWavelengthIndependent() const
{
    if (m_function->isDispersive())
        return false;
    return !m_function->isColoring();
}

// s2 is the squared sine times the squared index, which is equal in all layers. Where the light
// cannot enter a medium the clamp gives 0, and the matrices test for that.
SSVec LayerInterfaceLaw::cosine(const SSVec& s2, const SSVec& n)
{
    return SSVec::sqrt((SSVec(1.f) - s2 / (n * n)).clamped01());
}

SSVec LayerInterfaceLaw::attenuation(uint32_t packet, const SSVec& cosF) const
{
    // No layer: nothing to cross (and an infinite path times 0 is no length).
    if (thickness == 0.f)
        return SSVec(1.f);
    return m_function->packedAttenuation(packet, cosF.rcp() * thickness);
}

// c is the outer cosine, q the squared inner one. The Fresnel numerators of s and p are added and
// divided by the sum of their denominators, so the result lies between the two reflectances and is
// exact along the normal: indices 1 and 1.5 give (6.5 - 6) / (6.5 + 6) = 0.04.
float LayerInterfaceLaw::faceReflectance(float nOuter, float nLayer, float c, float q)
{
    const float c2 = c * c;
    const float u = std::sqrt(c2 * q);
    const float a = (nOuter * nOuter + nLayer * nLayer) * (c2 + q);
    const float b = 4.f * nOuter * nLayer * u;
    return (a - b) / (a + b);
}

// q is a squared cosine and must be above 0, which the callers check: tau 0.5 and q 0.25 give
// exp(-1), about 0.37.
float LayerInterfaceLaw::meanAttenuation(float q) const
{
    const float tau = m_function->averageAbsorbance() * thickness;
    return tau > 0.f ? std::exp(-tau / std::sqrt(q)) : 1.f;
}

FoilInterfaceLaw::Faces FoilInterfaceLaw::faces(const SDParams& sd, const ShaderContext& ctx) const
{
    const uint32_t packet = ctx.wavelengthCode() & 0x1FFFFFFFu;
    const SSVec nf = m_function->packedN(packet);
    const SSVec s2 = sd.sin2TimesEta2();
    const SSVec n1 = sd.etaI, n2 = sd.etaT;
    const SSVec cos1 = cosine(s2, n1), cos2 = cosine(s2, n2), cosF = cosine(s2, nf);
    Faces f;
    // Squaring drops the sign, so a face has the same reflectance from either side and r1s also
    // serves for light hitting the first face from within.
    f.r1s = square((nf * cosF - n1 * cos1) / (nf * cosF + n1 * cos1));
    f.r1p = square((n1 * cosF - nf * cos1) / (n1 * cosF + nf * cos1));
    f.r2s = square((nf * cosF - n2 * cos2) / (nf * cosF + n2 * cos2));
    f.r2p = square((n2 * cosF - nf * cos2) / (n2 * cosF + nf * cos2));
    f.a = attenuation(packet, cosF);
    f.cosF = cosF;
    f.cos2 = cos2;
    return f;
}

GableMath::MuellerMatrix FoilInterfaceLaw::muellerT(const SDParams& sd, const ShaderContext& ctx, bool) const
{
    const Faces f = faces(sd, ctx);
    const SSVec one(1.f), zero(0.f);
    auto t = [&](const SSVec& r1, const SSVec& r2) {
        // The divisor sums the round trips, each of which meets both faces and crosses twice. With
        // both reflectances 0.04 and a clear layer this is 0.9216 / 0.9984, about 0.923.
        const SSVec x = ((one - r1) * (one - r2)) * f.a / (one - ((r1 * r2) * f.a) * f.a);
        // A zero cosine in the layer or beyond it means no light gets through, whatever x came to.
        return SSVec::muxGreater(f.cosF * f.cos2, zero, x, zero);
    };
    GableMath::MuellerMatrix m;
    m.setMuellerSP(t(f.r1s, f.r2s), t(f.r1p, f.r2p));
    return m;
}

GableMath::MuellerMatrix FoilInterfaceLaw::muellerR(const SDParams& sd, const ShaderContext& ctx, bool) const
{
    const Faces f = faces(sd, ctx);
    const SSVec one(1.f), zero(0.f);
    auto r = [&](const SSVec& r1, const SSVec& r2) {
        const SSVec den = one - ((r1 * r2) * f.a) * f.a;
        // The first reflection plus the light that enters, returns from the far face and leaves
        // again. For 0.04 at both faces of a clear layer it is about 0.077, which with the 0.923
        // transmitted makes 1.
        SSVec x = r1 + ((square(one - r1) * r2) * f.a * f.a) / den;
        // Both faces mirrors of a clear layer (grazing in and out): the
        // series is 0 / 0, its limit total reflection.
        x = SSVec::muxGreater(den, zero, x, one);
        return SSVec::muxGreater(f.cosF, zero, x, one);
    };
    GableMath::MuellerMatrix m;
    m.setMuellerSP(r(f.r1s, f.r2s), r(f.r1p, f.r2p));
    return m;
}

float FoilInterfaceLaw::importanceRefTransRatio(const ShaderContext&, float etaI, float etaT, float cosI, float cosT,
                                                bool) const
{
    if (cosT == 0.f)
        return 1.f;
    const float n = m_function->averageN();
    const float r1 = schlickFace(etaI, n, cosI), r2 = schlickFace(etaT, n, cosT);
    // Absorption is not counted here, so the two parts add up to 1 apart from rounding: 0.04 at
    // both faces gives 0.0784.
    const float p = r1 + r2 * (1.f - r1);
    return p / (p + (1.f - r1) * (1.f - r2));
}

float FoilInterfaceLaw::importanceRefTransRatio(const ShaderContext&, float eta, float cos, bool) const
{
    const float n = m_function->averageN();
    // Squared cosine inside the layer: eta 1, n 1.5 and cos 0.5 give 1 - 0.75 / 2.25 = 0.667. At 0
    // or below the light is totally reflected.
    const float q = 1.f - (1.f - cos * cos) * eta * eta / (n * n);
    if (q <= 0.f)
        return 1.f;
    const float r = faceReflectance(eta, n, cos, q);
    const float a = meanAttenuation(q);
    // Both faces share r because the medium is the same on either side. With r 0.04 and a 0.5, p
    // is 0.04 + 0.0384 * 0.25 = 0.0496, the way through 0.4608 and the ratio about 0.097.
    const float p = r + (((1.f - r) * r) * a) * a;
    const float sum = p + (1.f - r) * (1.f - r) * a;
    // An index-matched layer that absorbs everything: neither choice
    // carries light, and 0 / 0 is no probability.
    return sum > 0.f ? p / sum : 1.f;
}

// The surviving share itself, not a ratio, with index 1 outside. For r 0.04 and a 0.5 it is
// 0.0496, or 0.5104 when transmission counts too; the rest is absorbed.
float FoilInterfaceLaw::decay(const ShaderContext&, bool withTransmission, float cos, bool) const
{
    const float n = m_function->averageN();
    const float q = 1.f - (1.f - cos * cos) / (n * n);
    if (q <= 0.f)
        return 1.f;
    const float r = faceReflectance(1.f, n, cos, q);
    const float a = meanAttenuation(q);
    float v = r + (((1.f - r) * r) * a) * a;
    if (withTransmission)
        v += ((1.f - r) * (1.f - r)) * a;
    return clamp01(v);
}
