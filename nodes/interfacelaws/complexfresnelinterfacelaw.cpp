/*
 * Reflects light off an absorbing material of complex index and transmits none. prepareType binds
 * the dielectric function and then runs muellerR itself on many random packets to get a mean
 * reflectance, so the pointer has to be set before that loop. Afterwards muellerR gives the exact
 * reflection for each packet, while decay uses the stored mean with a Schlick curve.
 */
#include "nodes/interfacelaws/complexfresnelinterfacelaw.h"

#include <random>

#include "core/bounce.h"
#include "gabletypes/gablelog.h"
#include "gabletypes/ssveccomplex.h"
#include "nodes/dielectricfuncs/abstractdielectricfunc.h"
#include "nodes/interfacelaws/simpleinterfacelaw.h"

namespace {

// Multiplies by the conjugate so that the divisor becomes real: 2 / (1 + i) is (2 - 2i) / 2 = 1 -
// i. norm() has to be the squared magnitude for this, and a zero b has no finite result.
SSVecComplex divide(const SSVecComplex& a, const SSVecComplex& b)
{
    const SSVecComplex p = a * b.conj();
    const SSVec n = b.norm();
    return SSVecComplex(p.re / n, p.im / n);
}

} // namespace

ComplexFresnelInterfaceLaw::ComplexFresnelInterfaceLaw(const std::string& name) : DeclaredNode(name)
{
    addChild(AbstractSceneNode::createObject("dielectricfunc", "na", "dielectricfunc"), false);
}

bool ComplexFresnelInterfaceLaw::prepareType(const PrepareData&) const
{
    auto f = getEffectiveChild<AbstractDielectricFunc>("dielectricfunc");
    if (!f)
        return false;
    m_dielectricFunc = f.get();

    // A fixed seed (the generator's own default) makes the estimate the same
    // on every run.
    std::mt19937 random(5489u);
    SSVec sum(0.f);
    const SDParams normal{SSVec(1.f), SSVec(1.f), SSVec(0.f), SSVec(0.f)};
    constexpr int count = 4096;
    for (int i = 0; i < count; ++i) {
        Bounce vertex;
        // The wavelength code is all that muellerR reads from the vertex, so the rest of the
        // bounce can keep its defaults.
        vertex.wavelengthCode = static_cast<uint32_t>(random());
        sum += muellerR(normal, ShaderContext(vertex), false)(0, 0);
    }
    // The factor 0.125 turns the sum over the lanes into their mean, and 1 / count averages over
    // the packets.
    m_averageReflectance = sum.sum() * 0.125f * (1.f / count);
    GABLE_LOG_VERBOSE(spdlog::level::info, "ComplexFresnelInterfaceLaw::setMedium average reflectance : {:f}", m_averageReflectance);
    return true;
}

GableMath::MuellerMatrix ComplexFresnelInterfaceLaw::muellerT(const SDParams&, const ShaderContext&, bool) const
{
    GableMath::MuellerMatrix m;
    m.setMuellerF(SSVec(0.f));
    return m;
}

GableMath::MuellerMatrix ComplexFresnelInterfaceLaw::muellerR(const SDParams& sd, const ShaderContext& ctx,
                                                              bool) const
{
    const uint32_t packet = ctx.wavelengthCode() & 0x1FFFFFFFu;
    const SSVecComplex eta(m_dielectricFunc->packedN(packet), m_dielectricFunc->packedK(packet));
    const SSVec s2 = sd.sin2TimesEta2();
    // Cosine on the incident side; the clamp keeps rounding from putting a negative number under
    // the root.
    const SSVec cI = SSVec::sqrt((SSVec(1.f) - s2 / (sd.etaI * sd.etaI)).clamped01());
    // The (complex) cosine inside the material: 1 - s2 / eta^2.
    const SSVecComplex eta2 = eta * eta;
    const SSVecComplex q = divide(SSVecComplex(s2), eta2);
    const SSVecComplex cT = (SSVecComplex(SSVec(1.f)) - q).sqrt();
    const SSVecComplex iI(sd.etaI * cI), iT = cT * sd.etaI;
    const SSVecComplex tT = eta * cT, tI = eta * cI;
    GableMath::MuellerMatrix m;
    // The amplitudes stay complex up to here so that the phase shift between s and p reaches the
    // matrix. Along the normal both are (etaI - eta) / (etaI + eta); for etaI 1 and eta 1 + 2i
    // that is -2i / (2 + 2i), a reflectance of 4 / 8 = 0.5.
    m.setMuellerComplexSP(divide(iI - tT, iI + tT), divide(iT - tI, iT + tI));
    return m;
}

float ComplexFresnelInterfaceLaw::importanceRefTransRatio(const ShaderContext&, float, float, float, float,
                                                          bool) const
{
    // muellerT is zero, so a path sent into the material would carry no light.
    return 1.f;
}

float ComplexFresnelInterfaceLaw::importanceRefTransRatio(const ShaderContext&, float, float, bool) const
{
    return 1.f;
}

float ComplexFresnelInterfaceLaw::decay(const ShaderContext&, bool, float cos, bool) const
{
    // withTransmission makes no difference, as nothing is transmitted.
    return SimpleInterfaceLaw::schlicks(m_averageReflectance, cos);
}

bool ComplexFresnelInterfaceLaw::isWavelengthIndependent() const
{
    if (!m_dielectricFunc)
        return true;
    return !m_dielectricFunc->isDispersive() && !m_dielectricFunc->isColoring();
}
