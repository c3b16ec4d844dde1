/*
 * Computes how a slab reflects and transmits polarised light: two face laws around an absorbing,
 * optionally birefringent layer. prepareType caches raw pointers to the children, and the light
 * calculations use them without a null check, so it must succeed first. muellerT and muellerR both
 * go through mueller, which works lane by lane and sums every round trip in the layer. The scalar
 * ratio and decay follow a single inner bounce with averaged constants. Throughout, exiting swaps
 * which face is met first, while a face is told false for light from outside the slab and true for
 * light from the layer.
 */
#include "nodes/interfacelaws/advfoilinterfacelaw.h"

#include <cmath>
#include <locale>
#include <memory>
#include <sstream>

#include "core/bounce.h"
#include "core/preparedata.h"
#include "gabletypes/ssvecfunc.h"
#include "nodes/dielectricfuncs/abstractdielectricfunc.h"
#include "nodes/interfacelaws/fresnelinterfacelaw.h"
#include "nodes/scalarshaders/abstractscalarshader.h"
#include "nodes/scalarshaders/uniformscalarshader.h"

namespace {

using Mueller = GableMath::MuellerMatrix;

Mueller identity()
{
    Mueller m;
    m.setMuellerF(SSVec(1.f));
    return m;
}

Mueller scaled(const Mueller& a, const SSVec& f)
{
    Mueller m;
    for (int i = 0; i < 16; ++i)
        m.e[i] = a.e[i] * f;
    return m;
}

// Lane by lane: a where use is 1, b where it is 0.
Mueller select(const SSVec& use, const Mueller& a, const Mueller& b)
{
    // The test is use > 0, so a cosine serves as a mask as well as a 1 does: a lane with 0.3 takes
    // a, a lane with 0 takes b.
    Mueller m;
    for (int i = 0; i < 16; ++i)
        m.e[i] = SSVec::muxGreater(use, SSVec(0.f), a.e[i], b.e[i]);
    return m;
}

} // namespace

AdvFoilInterfaceLaw::AdvFoilInterfaceLaw(const std::string& name) : DeclaredNode(name)
{
    addChild(std::make_shared<FresnelInterfaceLaw>("external"), false);
    addChild(std::make_shared<FresnelInterfaceLaw>("internal"), false);
    addChild(AbstractSceneNode::createObject("dielectricfunc", "na", "dielectricfunc"), false);
    addChild(std::make_shared<UniformScalarShader>("thickness", 0.001f), false);
    // These three are declared by type alone, with no object, so their pointers may stay null
    // after prepareType.
    addChild("scalarshader", "mx2");
    addChild("scalarshader", "my2");
    addChild("scalarshader", "mxy");
}

bool AdvFoilInterfaceLaw::setParameter(const std::string& name, const GableTypes::Value& value)
{
    if (name != "thickness")
        return false;
    float t = 0.f;
    // Stays false for an empty string, a list of several numbers or another value type, and the
    // call is then refused with the old thickness kept.
    bool ok = false;
    switch (value.type()) {
    case GableTypes::Value::String: {
        // Numbers in documents do not depend on the process locale.
        std::istringstream in(value.toString(nullptr, 0, "\n"));
        in.imbue(std::locale::classic());
        in >> t;
        ok = !in.fail() && !in.bad();
        break;
    }
    case GableTypes::Value::Int32List:
    case GableTypes::Value::Uint64List:
    case GableTypes::Value::FloatList:
    case GableTypes::Value::DoubleList:
        if (value.size() == 1)
            t = value.toNumber<float>(&ok, 0.f);
        break;
    default:
        break;
    }
    // A NaN or negative thickness is no layer this law can cross.
    if (!ok || !(t >= 0.f))
        return false;
    return setChild(std::make_shared<UniformScalarShader>("thickness", t));
}

bool AdvFoilInterfaceLaw::readsUnlistedParameter(const std::string& name) const
{
    return name == "thickness";
}

// The pointers do not own the children, which must outlive their use here; after setChild replaces
// one, the law has to be prepared again. The three birefringence shaders may be null and do not
// affect the result.
bool AdvFoilInterfaceLaw::prepareType(const PrepareData& data) const
{
    m_lambdaMin = static_cast<float>(data.minWavelength());
    m_lambdaMax = static_cast<float>(data.maxWavelength());
    m_externalLaw = getEffectiveChild<AbstractInterfaceLaw>("external").get();
    m_internalLaw = getEffectiveChild<AbstractInterfaceLaw>("internal").get();
    m_dielectricFunc = getEffectiveChild<AbstractDielectricFunc>("dielectricfunc").get();
    m_thicknessShader = getEffectiveChild<AbstractScalarShader>("thickness").get();
    m_mx2Shader = getEffectiveChild<AbstractScalarShader>("mx2").get();
    m_my2Shader = getEffectiveChild<AbstractScalarShader>("my2").get();
    m_mxyShader = getEffectiveChild<AbstractScalarShader>("mxy").get();
    return m_externalLaw && m_internalLaw && m_dielectricFunc && m_thicknessShader;
}

bool AdvFoilInterfaceLaw::isWavelengthIndependent() const
{
    if (!m_dielectricFunc)
        return true;
    if (m_dielectricFunc->isDispersive())
        return false;
    return !m_dielectricFunc->isColoring();
}

// Exponential absorption over the oblique path t / cF. With t 0.001, a mean absorbance of 500 and
// cF 0.5 the exponent is -1 and about 0.37 is left. Callers have already turned away s >= 1, so cF
// is above 0.
float AdvFoilInterfaceLaw::meanAttenuation(float t, float cF) const
{
    const float ta = t * m_dielectricFunc->averageAbsorbance();
    return ta > 0.f ? SSVecFunc::expLane(-ta / cF) : 1.f;
}

float AdvFoilInterfaceLaw::importanceRefTransRatio(const ShaderContext& ctx, float etaI, float etaT, float cosI,
                                                   float cosT, bool exiting) const
{
    // No transmitted direction exists, so reflection is the one choice left.
    if (cosT == 0.f)
        return 1.f;
    const AbstractInterfaceLaw* entry = exiting ? m_internalLaw : m_externalLaw;
    const AbstractInterfaceLaw* exit = exiting ? m_externalLaw : m_internalLaw;
    const float nf = m_dielectricFunc->averageN();
    const float q = etaI / nf;
    // Snell's law gives the squared sine inside the layer; from 1 upwards the light never enters
    // it and is totally reflected.
    const float s = (q * q) * std::fma(-cosI, cosI, 1.f);
    if (s >= 1.f)
        return 1.f;
    const float cF = std::sqrt(1.f - s);
    const float t = m_thicknessShader->value(ctx);
    const float h = entry->importanceRefTransRatio(ctx, etaI, nf, cosI, cF, false);
    const float l = exit->importanceRefTransRatio(ctx, nf, etaT, cF, cosT, true);
    const float o = meanAttenuation(t, cF);
    // h and l are the reflected shares at the two faces, o the loss of one crossing. Light
    // returned by the exit face crosses twice, hence o squared, and counts as reflected in full.
    // With h = l = 0.04 and o = 0.5, r is 0.04 + 0.96 * 0.04 * 0.25 = 0.0496, the way through is
    // 0.96 * 0.96 * 0.5 = 0.4608, and the ratio is about 0.097.
    const float r = std::fma((1.f - h) * l * o, o, h);
    const float sum = std::fma((1.f - l) * (1.f - h), o, r);
    // Nothing reflected and nothing through (a black layer behind a clear
    // face): either choice carries no light.
    return sum > 0.f ? r / sum : 1.f;
}

// One index and one cosine stand for both sides of the slab, as when it lies within a single
// medium.
float AdvFoilInterfaceLaw::importanceRefTransRatio(const ShaderContext& ctx, float eta, float cos, bool exiting) const
{
    return importanceRefTransRatio(ctx, eta, eta, cos, cos, exiting);
}

// Estimates the share of light that survives the slab, with an index of 1 on both outer sides.
float AdvFoilInterfaceLaw::decay(const ShaderContext& ctx, bool withTransmission, float cos, bool exiting) const
{
    const AbstractInterfaceLaw* entry = exiting ? m_internalLaw : m_externalLaw;
    const AbstractInterfaceLaw* exit = exiting ? m_externalLaw : m_internalLaw;
    const float nf = m_dielectricFunc->averageN();
    const double inv = 1.0 / static_cast<double>(nf);
    const float s = static_cast<float>((1.f - cos * cos) * (inv * inv));
    // Reached when the layer's index is below 1: nf 0.8 and cos 0.5 give 0.75 / 0.64, about 1.17.
    // The layer is then not entered and the entry face decides alone.
    if (s >= 1.f)
        return entry->decay(ctx, withTransmission, cos, false);
    const float cF = std::sqrt(1.f - s);
    const float t = m_thicknessShader->value(ctx);
    const float dA1 = entry->decay(ctx, true, cos, false);
    const float dA2 = entry->decay(ctx, true, cF, true);
    const float rA = entry->importanceRefTransRatio(ctx, 1.f, nf, cos, cF, false);
    const float dB = exit->decay(ctx, withTransmission, cF, true);
    const float rB = exit->importanceRefTransRatio(ctx, nf, 1.f, cF, cos, true);
    const float o = meanAttenuation(t, cF);
    const float e = withTransmission ? 1.f - rB : 0.f;
    // Of what the entry face keeps, rA is reflected and the rest crosses the layer to the exit
    // face. From there rB crosses back and leaves by the entry face, while e goes on through. With
    // all three face decays 1, rA = rB = 0.04, o = 0.5 and transmission counted, d is 0.04 + 0.48
    // * (0.02 + 0.96) = 0.5104.
    const float d = dA1 * (rA + (1.f - rA) * dB * o * (dA2 * rB * o + e));
    if (d < 0.f)
        return 0.f;
    if (d > 1.f)
        return 1.f;
    return d;
}

GableMath::MuellerMatrix AdvFoilInterfaceLaw::muellerT(const SDParams& sd, const ShaderContext& ctx,
                                                       bool exiting) const
{
    return mueller(false, sd, ctx, exiting);
}

GableMath::MuellerMatrix AdvFoilInterfaceLaw::muellerR(const SDParams& sd, const ShaderContext& ctx,
                                                       bool exiting) const
{
    return mueller(true, sd, ctx, exiting);
}

GableMath::MuellerMatrix AdvFoilInterfaceLaw::mueller(bool reflect, const SDParams& sd, const ShaderContext& ctx,
                                                      bool exiting) const
{
    const AbstractInterfaceLaw* entry = exiting ? m_internalLaw : m_externalLaw;
    const AbstractInterfaceLaw* exit = exiting ? m_externalLaw : m_internalLaw;
    // The same masked code feeds the index, the attenuation and the wavelengths below, so a lane
    // means the same wavelength in all of them.
    const uint32_t code = ctx.wavelengthCode() & 0x1FFFFFFFu;
    const SSVec nf = m_dielectricFunc->packedN(code);
    // kx and ky are the same on both sides of parallel faces, so dividing by the layer's squared
    // index gives the squared sine inside. For s2 0.75 and nf 1.5 that is 0.333 and cF is about
    // 0.816. Under total reflection the clamp makes cF 0, which the selects at the end use as
    // their mask.
    const SSVec s2 = sd.kx * sd.kx + sd.ky * sd.ky;
    const SSVec sinF2 = s2 / (nf * nf);
    const SSVec cF = SSVec::sqrt((SSVec(1.f) - sinF2).clamped01());
    const float t = m_thicknessShader->value(ctx);
    // No thickness: no path (an infinite path of length 0 is no number).
    const SSVec d = t == 0.f ? SSVec(0.f) : cF.rcp() * t;
    const SSVec tr = m_dielectricFunc->packedAttenuation(code, d);

    // With a shader missing or all three values equal, p stays the identity and the layer does
    // nothing but attenuate.
    bool birefringent = false;
    float m1 = 0.f, m2 = 0.f, m3 = 0.f;
    if (m_mx2Shader && m_my2Shader && m_mxyShader) {
        m1 = m_mx2Shader->value(ctx);
        m2 = m_my2Shader->value(ctx);
        m3 = m_mxyShader->value(ctx);
        birefringent = !(m1 == m2 && m1 == m3);
    }

    // One traversal of the layer.
    Mueller p = identity();
    if (birefringent) {
        const SSVec ux = sd.kx / nf, uy = sd.ky / nf;
        const SSVec sigma = SSVec::sqrt(ux * ux + uy * uy);
        // Infinite where sigma is 0; the selects for ex and ey replace those lanes.
        const SSVec r = sigma.rcp();
        const SSVec zero(0.f);
        // Straight down the normal the plane of incidence is the vertex's
        // own choice: the in-plane direction is the one whose s-direction is
        // the vertex's there, the limit of nearby directions in that plane.
        // Only a lane straight down the normal needs it.
        float ex0 = 1.f, ey0 = 0.f;
        if (!(sigma.hmin() > 0.f)) {
            const Bounce& b = ctx.bounce();
            const GableMath::Vec3<float> s0 = b.toTangent(Bounce::normalIncidenceS(b.normal));
            const float l0 = std::sqrt(s0.x * s0.x + s0.y * s0.y);
            if (l0 > 0.f) {
                // The turn is the inverse of the one that makes sx and sy below: s0 = (0, 1) gives
                // e = (-1, 0), and from that s = (0, 1) again.
                ex0 = -s0.y / l0;
                ey0 = s0.x / l0;
            }
        }
        const SSVec ex = SSVec::muxGreater(sigma, zero, ux * r, SSVec(ex0));
        const SSVec ey = SSVec::muxGreater(sigma, zero, uy * r, SSVec(ey0));
        const SSVec sx = ey, sy = -ex;
        // The in-plane direction is foreshortened by cF, because the polarisation is perpendicular
        // to the oblique ray; q lies halfway between p and s.
        const SSVec px = -ex * cF, py = -ey * cF;
        const SSVec qx = (px + sx) * 0.70710677f, qy = (py + sy) * 0.70710677f;
        auto a = [&](const SSVec& vx, const SSVec& vy) { return nf * ((vx * vx * m1 + vy * vy * m2) + vx * vy * m3); };
        const SSVec ap = a(px, py), as = a(sx, sy), aq = a(qx, qy);
        // Since q is the diagonal of p and s, u1 isolates the cross term between them and u2 is
        // their difference. If ap is 0.01, as 0.03 and aq 0.02, u1 is 0 and u2 is 0.02, so delta
        // is 0.02 with S 0 and C 1: the axes lie along p and s.
        const SSVec u1 = aq * 2.f - ap - as, u2 = as - ap;
        const SSVec delta = SSVec::sqrt(u1 * u1 + u2 * u2);
        const SSVec S = u1 / delta, C = u2 / delta;
        // Correction for oblique light by the squared tangent inside the layer; it is 1 along the
        // normal.
        const SSVec g = SSVec(1.f) - (sinF2 / (cF * cF)) * (nf - 1.f) / nf;
        const SSVec lambda = SSVec::packetWavelengths(code, m_lambdaMin, m_lambdaMax);
        // Retardance in radians: the path in wavelengths times 2 pi times the index difference. A
        // path of 1000 wavelengths with g * delta 0.00025 is a quarter wave, so cd is 0. Thickness
        // and wavelength must share a unit.
        const SSVec phase = ((lambda.rcp() * 6.2831855f) * (cF.rcp() * t)) * g * delta;
        SSVec sd_, cd;
        phase.sincos(&sd_, &cd);
        Mueller ret;
        const SSVec one(1.f);
        // The first row and column leave the intensity alone, so the retarder only turns the
        // polarisation; absorption is applied separately through tr.
        ret.e[0] = one, ret.e[1] = zero, ret.e[2] = zero, ret.e[3] = zero;
        ret.e[4] = zero, ret.e[5] = C * C + S * S * cd, ret.e[6] = C * S * (one - cd), ret.e[7] = -S * sd_;
        ret.e[8] = zero, ret.e[9] = C * S * (one - cd), ret.e[10] = S * S + C * C * cd, ret.e[11] = C * sd_;
        ret.e[12] = zero, ret.e[13] = S * sd_, ret.e[14] = -C * sd_, ret.e[15] = cd;
        // Without birefringence in the plane the fast axis is undefined: no
        // retardance there.
        const SSVec defined = SSVec::muxGreater(delta, zero, one, zero);
        p = select(defined, ret, identity());
    }
    p = scaled(p, tr);

    auto faces = [&](SSVec etaI, SSVec etaT) { return SDParams{etaI, etaT, sd.kx, sd.ky}; };
    // Matrix products below run from left to right in the order the light meets things. r2 and r3
    // are the reflections seen from within the layer, at the exit and entry faces.
    const Mueller t1 = entry->muellerT(faces(sd.etaI, nf), ctx, false);
    const Mueller r2 = exit->muellerR(faces(nf, sd.etaT), ctx, true);
    const Mueller r3 = entry->muellerR(faces(nf, sd.etaI), ctx, true);
    Mueller sigmaInv = identity();
    {
        // One round trip. The sum I + round + round^2 + ... equals the inverse of I - round; with
        // both reflectances 0.04 and a clear layer that is 1 / (1 - 0.0016), about 1.0016.
        const Mueller round = r2 * p * r3 * p;
        Mueller a = identity();
        for (int i = 0; i < 16; ++i)
            a.e[i] = a.e[i] - round.e[i];
        sigmaInv = a.inverted();
    }
    // Light gets into the layer only where the inner cosine is positive;
    // elsewhere the sum over round trips is not defined (and not needed).
    if (reflect) {
        const Mueller r1 = entry->muellerR(faces(sd.etaI, nf), ctx, false);
        // In, across, the round trips, off the exit face, back across and out. t1 stands for the
        // entry face in both directions.
        const Mueller inner = t1 * p * sigmaInv * r2 * p * t1;
        Mueller m;
        for (int i = 0; i < 16; ++i)
            m.e[i] = r1.e[i] + inner.e[i];
        // Lanes with cF 0 keep the plain reflection of the entry face, which also drops whatever
        // the infinite path made of inner.
        return select(cF, m, r1);
    }
    const Mueller t2 = exit->muellerT(faces(nf, sd.etaT), ctx, true);
    Mueller zero;
    zero.setMuellerF(SSVec(0.f));
    return select(cF, t1 * p * sigmaInv * t2, zero);
}
