/*
 * Computes how one reflecting face backed by an absorbing layer splits light, as Mueller matrices
 * for evaluation and as scalar estimates for sampling. The matrices take the layer index per lane
 * from packedN, while the estimates use the single averageN. Both go through m_function, so
 * prepareType must have bound it first.
 */
#include "nodes/interfacelaws/halffoilinterfacelaw.h"

#include <cmath>

#include "core/bounce.h"
#include "gabletypes/ssveccomplex.h"
#include "nodes/dielectricfuncs/abstractdielectricfunc.h"

namespace {

float clamp01(float v) { return v < 0.f ? 0.f : (v > 1.f ? 1.f : v); }

GableMath::MuellerMatrix zeroMatrix()
{
    GableMath::MuellerMatrix m;
    m.setMuellerF(SSVec(0.f));
    return m;
}

} // namespace

GableMath::MuellerMatrix HalfFoilInterfaceLaw::muellerT(const SDParams& sd, const ShaderContext& ctx, bool) const
{
    if (!(sd.etaI == sd.etaT))
        return zeroMatrix();
    const uint32_t packet = ctx.wavelengthCode() & 0x1FFFFFFFu;
    const SSVec nf = m_function->packedN(packet);
    const SSVec s2 = sd.sin2TimesEta2();
    const SSVec n1 = sd.etaI;
    // Both cosines come from the same s2, since index times sine keeps its value across the face;
    // cosF reaches 0 where the layer admits no refracted ray.
    const SSVec cos1 = cosine(s2, n1), cosF = cosine(s2, nf);
    const SSVec rs = (n1 * cos1 - nf * cosF) / (n1 * cos1 + nf * cosF);
    const SSVec rp = (n1 * cosF - nf * cos1) / (n1 * cosF + nf * cos1);
    const SSVec a = attenuation(packet, cosF);
    const SSVec one(1.f), zero(0.f);
    GableMath::MuellerMatrix m;
    // Lanes with cosF at 0 are forced to zero, which also discards the division by cosF made in
    // the attenuation.
    m.setMuellerSP(SSVec::muxGreater(cosF, zero, (one - rs * rs) * a, zero),
                   SSVec::muxGreater(cosF, zero, (one - rp * rp) * a, zero));
    return m;
}

GableMath::MuellerMatrix HalfFoilInterfaceLaw::muellerR(const SDParams& sd, const ShaderContext& ctx,
                                                        bool exiting) const
{
    if (!(sd.etaI == sd.etaT))
        return zeroMatrix();
    const uint32_t packet = ctx.wavelengthCode() & 0x1FFFFFFFu;
    const SSVec nf = m_function->packedN(packet);
    const SSVec s2 = sd.sin2TimesEta2();
    const SSVec n1 = sd.etaI;
    const SSVec cos1 = cosine(s2, n1), cosF = cosine(s2, nf);
    SSVec rs = (n1 * cos1 - nf * cosF) / (n1 * cos1 + nf * cosF);
    SSVec rp = (n1 * cosF - nf * cos1) / (n1 * cosF + nf * cos1);
    if (exiting) {
        // From the object's side the light crosses the layer to the face and
        // back: each amplitude loses one pass, the intensity two.
        const SSVec a = SSVec::muxGreaterOrEqual(cosF, SSVec(0.f), attenuation(packet, cosF), SSVec(0.f));
        rs = rs * a;
        rp = rp * a;
    }
    GableMath::MuellerMatrix m;
    m.setMuellerComplexSP(SSVecComplex(rs), SSVecComplex(rp));
    return m;
}

float HalfFoilInterfaceLaw::importanceRefTransRatio(const ShaderContext&, float etaI, float etaT, float cosI,
                                                    float cosT, bool exiting) const
{
    if (cosT == 0.f)
        return 1.f;
    const float nLayer = m_function->averageN();
    const float n = exiting ? etaT : etaI;
    const float c = exiting ? cosT : cosI;
    // Schlick's approximation against the index outside the face: 1 and 1.5 give r = -0.2, so 0.04
    // head-on, rising to 1 at c = 0. Absorption does not enter this estimate.
    const float r = (n - nLayer) / (n + nLayer);
    const float x = 1.f - c;
    const float x2 = x * x;
    const float reflect = r * r + (1.f - r * r) * (x2 * x2 * x);
    return reflect / ((1.f - reflect) + reflect);
}

float HalfFoilInterfaceLaw::importanceRefTransRatio(const ShaderContext&, float eta, float cos, bool exiting) const
{
    const float n = m_function->averageN();
    // Squared cosine inside the layer by Snell's law: eta 1, n 1.5 and cos 0.5 give 1 - 0.75 /
    // 2.25 = 0.667. Zero or less is total reflection, and returning there keeps q positive for the
    // two helpers.
    const float q = 1.f - (1.f - cos * cos) * eta * eta / (n * n);
    if (q <= 0.f)
        return 1.f;
    const float r = faceReflectance(eta, n, cos, q);
    const float a = meanAttenuation(q);
    // With r = 0.04 and a = 0.5, entering light weighs 0.04 against 0.48 (ratio 0.077), exiting
    // light 0.01 against 0.48 (0.020).
    const float rb = exiting ? (a * r) * a : r;
    const float sum = (1.f - r) * a + rb;
    // A layer that absorbs everything: neither choice carries light.
    return sum > 0.f ? rb / sum : 1.f;
}

float HalfFoilInterfaceLaw::decay(const ShaderContext&, bool withTransmission, float cos, bool exiting) const
{
    const float n = m_function->averageN();
    // No index is passed in, so the outer medium counts as index 1.
    const float q = 1.f - (1.f - cos * cos) / (n * n);
    if (q <= 0.f)
        return 1.f;
    const float r = faceReflectance(1.f, n, cos, q);
    const float a = meanAttenuation(q);
    float v = exiting ? (a * r) * a : r;
    if (withTransmission)
        v += (1.f - r) * a;
    return clamp01(v);
}
