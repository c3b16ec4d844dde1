#include "nodes/interfacelaws/fresnelinterfacelaw.h"

#include "gabletypes/ssveccomplex.h"

namespace {

// sqrt(clamp(1 - s2 / eta^2, 0, 1)): the real cosine on a side of index eta.
SSVec realCosine(const SSVec& s2, const SSVec& eta)
{
    return SSVec::sqrt((SSVec(1.f) - s2 / (eta * eta)).clamped01());
}

// a / b with an exact division by |b|^2 (the reciprocal estimate would
// cost the reflectance its last decimal and R + T = 1 with it).
SSVecComplex divide(const SSVecComplex& a, const SSVecComplex& b)
{
    const SSVecComplex p = a * b.conj();
    const SSVec n = b.norm();
    return SSVecComplex(p.re / n, p.im / n);
}

} // namespace

GableMath::MuellerMatrix FresnelInterfaceLaw::muellerT(const SDParams& sd, const ShaderContext&, bool) const
{
    const SSVec s2 = sd.sin2TimesEta2();
    const SSVec cI = realCosine(s2, sd.etaI);
    const SSVec cT = realCosine(s2, sd.etaT);
    const SSVec iI = sd.etaI * cI, iT = sd.etaI * cT;
    const SSVec tI = sd.etaT * cI, tT = sd.etaT * cT;
    const SSVec rs = (iI - tT) / (iI + tT);
    const SSVec rp = (iT - tI) / (iT + tI);
    // Both cosines zero (grazing and totally reflected) or NaN: nothing goes
    // through, and the quotients above are not numbers there.
    const SSVec sum = cI + cT;
    const SSVec ts = SSVec::muxGreater(sum, SSVec(0.f), SSVec(1.f) - rs * rs, SSVec(0.f));
    const SSVec tp = SSVec::muxGreater(sum, SSVec(0.f), SSVec(1.f) - rp * rp, SSVec(0.f));
    GableMath::MuellerMatrix m;
    m.setMuellerSP(ts, tp);
    return m;
}

GableMath::MuellerMatrix FresnelInterfaceLaw::muellerR(const SDParams& sd, const ShaderContext&, bool) const
{
    const SSVec s2 = sd.sin2TimesEta2();
    const SSVec cI = realCosine(s2, sd.etaI);
    // The cosine on the far side, imaginary beyond the critical angle.
    const SSVecComplex cT = SSVecComplex(SSVec(1.f) - s2 / (sd.etaT * sd.etaT), SSVec(0.f)).sqrt();
    const SSVecComplex iI(sd.etaI * cI), tI(sd.etaT * cI);
    const SSVecComplex iT = cT * sd.etaI, tT = cT * sd.etaT;
    const SSVecComplex rsNum = iI - tT, rsDen = iI + tT;
    const SSVecComplex rpNum = iT - tI, rpDen = iT + tI;
    SSVecComplex rs = divide(rsNum, rsDen);
    SSVecComplex rp = divide(rpNum, rpDen);
    const SSVec guard = cI + cT.norm();
    const SSVecComplex one(SSVec(1.f), SSVec(0.f));
    rs = SSVecComplex::muxGreater(guard, SSVec(0.f), rs, one);
    rp = SSVecComplex::muxGreater(guard, SSVec(0.f), rp, one);
    GableMath::MuellerMatrix m;
    m.setMuellerComplexSP(rs, rp);
    return m;
}

float FresnelInterfaceLaw::unpolarizedReflectance(float etaI, float etaT, float cosI, float cosT)
{
    const float rs = (etaI * cosI - etaT * cosT) / (etaI * cosI + etaT * cosT);
    const float rp = (etaI * cosT - etaT * cosI) / (etaI * cosT + etaT * cosI);
    return (rs * rs + rp * rp) * 0.5f;
}

float FresnelInterfaceLaw::importanceRefTransRatio(const ShaderContext&, float etaI, float etaT, float cosI, float cosT,
                                                   bool) const
{
    if (cosT == 0.f)
        return 1.f;
    return unpolarizedReflectance(etaI, etaT, cosI, cosT);
}

float FresnelInterfaceLaw::importanceRefTransRatio(const ShaderContext&, float, float, bool) const { return 0.f; }

float FresnelInterfaceLaw::decay(const ShaderContext&, bool, float, bool) const { return 1.f; }
