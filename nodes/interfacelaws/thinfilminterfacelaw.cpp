#include "nodes/interfacelaws/thinfilminterfacelaw.h"

#include <algorithm>
#include <cmath>

#include "core/bounce.h"
#include "core/preparedata.h"
#include "nodes/dielectricfuncs/abstractdielectricfunc.h"

namespace {

using Complex = SSVecComplex;

constexpr float pi = 3.1415927f;
// The reference packet: lane k at (256 k + 129) / 2048 of the range.
constexpr uint32_t referencePacket = 0x10200000u;

// The film's phase factors e = exp(i delta), delta = 2 pi d N cos / lambda,
// and e^-1, combined into C = cos(delta) and S = i sin(delta).
// Divisions here are exact: the reciprocal estimate (12 bits) would shift
// the phase by up to 4e-4 of itself, a fringe shift that grows with the
// film's thickness (a whole fringe at some hundred micrometres), and would
// cost R + T = 1 its fourth decimal.
Complex inverse(const Complex& z)
{
    const SSVec n = z.norm();
    return Complex(z.re / n, -z.im / n);
}

void phase(const Complex& n, const Complex& cosF, float d, const SSVec& lambda, Complex* c, Complex* s)
{
    Complex x = n * Complex(SSVec(0.f), SSVec((d + d) * pi)) * cosF;
    x = Complex(x.re / lambda, x.im / lambda);
    const Complex e = x.exp();
    const Complex ei = inverse(e);
    *c = (e + ei) * SSVec(0.5f);
    *s = (e - ei) * SSVec(0.5f);
}

// A cosine of exactly 0 (grazing, or exactly at a critical angle) would make
// the admittance ratios infinite and the coefficients NaN; a vanishing
// cosine gives their limits (total reflection, no transmission).
Complex nonZero(const Complex& z)
{
    return Complex::muxGreater(z.norm(), SSVec(0.f), z, Complex(SSVec(1e-10f), SSVec(0.f)));
}

} // namespace

ThinFilmInterfaceLaw::ThinFilmInterfaceLaw(const std::string& name) : DeclaredNode(name)
{
    addChild(AbstractSceneNode::createObject("dielectricfunc", "na", "dielectricfunc"), false);
}

void ThinFilmInterfaceLaw::declareParameters(Declaration& d)
{
    d.customValue(Parameter(Parameter::Real_t{}, "thickness", 2e-7, 0.0, 0.001, 3, "m", 0.0, 0.0),
                  [](const ThinFilmInterfaceLaw& n, Parameter& p) { p.assignReal(n.thickness); },
                  [](ThinFilmInterfaceLaw& n, const GableTypes::Value& v) {
                      return n.assignParameter("thickness", v);
                  });
}

bool ThinFilmInterfaceLaw::assignParameter(const std::string& name, const GableTypes::Value& value)
{
    if (name != "thickness")
        return false;
    bool ok = false;
    const float v = value.toNumber<float>(&ok, 0.f);
    // A negative thickness would make an absorbing film amplify the light
    // (|exp(i delta)| > 1): it and a NaN are refused and stored as no film.
    thickness = std::isnan(v) ? 0.f : std::max(v, 0.f);
    return ok && v >= 0.f;
}

bool ThinFilmInterfaceLaw::prepareType(const PrepareData& data) const
{
    auto function = getEffectiveChild<AbstractDielectricFunc>("dielectricfunc");
    if (!function)
        return false;
    m_function = function.get();
    m_lo = static_cast<float>(data.minWavelength());
    m_hi = static_cast<float>(data.maxWavelength());

    const Complex n(m_function->packedN(referencePacket), m_function->packedK(referencePacket));
    const SSVec lambda = SSVec::packetWavelengths(referencePacket, m_lo, m_hi);
    Complex c, s;
    phase(n, Complex(SSVec(1.f)), thickness, lambda, &c, &s);
    m_c = m_c2 = c;
    m_sn = s * n;
    m_sOverN = s * inverse(n);

    // Unpolarised unit light at normal incidence in vacuum: what the matrices
    // do to it is their m00, (X_s + X_p) / 2.
    float sumT = 0.f, sumR = 0.f;
    const SDParams vacuum{SSVec(1.f), SSVec(1.f), SSVec(0.f), SSVec(0.f)};
    Bounce probe;
    for (uint32_t j = 0; j < 128; ++j) {
        probe.wavelengthCode = 0x200000u + j * 0x400000u;
        const SSVec t = muellerT(vacuum, probe.shaderContext(), false)(0, 0);
        const SSVec r = muellerR(vacuum, probe.shaderContext(), false)(0, 0);
        for (int k = 0; k < 8; ++k) {
            sumT += t[k];
            sumR += r[k];
        }
    }
    m_meanT = sumT * 0.0009765625f;
    m_meanR = sumR * 0.0009765625f;
    return true;
}

ThinFilmInterfaceLaw::Film ThinFilmInterfaceLaw::film(const SDParams& sd, const ShaderContext& ctx) const
{
    const uint32_t packet = ctx.wavelengthCode() & 0x1FFFFFFFu;
    const Complex n(m_function->packedN(packet), m_function->packedK(packet));
    const SSVec lambda = SSVec::packetWavelengths(packet, m_lo, m_hi);
    const SSVec s2 = sd.sin2TimesEta2();
    const SSVec n1 = sd.etaI, n2 = sd.etaT;

    Film f;
    f.cos1 = SSVec::sqrt((SSVec(1.f) - s2 / (n1 * n1)).clamped01());
    f.cos2 = Complex(SSVec(1.f) - s2 / (n2 * n2), SSVec(0.f)).sqrt();
    const Complex cosF = (Complex(SSVec(1.f)) - inverse(n * n) * s2).sqrt();
    Complex c, s;
    phase(n, cosF, thickness, lambda, &c, &s);

    const Complex cos1 = nonZero(Complex(f.cos1)), cos2 = nonZero(f.cos2), cosf = nonZero(cosF);
    const Complex n1c1 = cos1 * n1, n2c2 = cos2 * n2, ncf = n * cosf;
    const Complex as = n2c2 * inverse(n1c1);
    const Complex bs = n2c2 * inverse(ncf);
    const Complex cs = ncf * inverse(n1c1);
    const Complex n1c2 = cos2 * n1, n2c1 = cos1 * n2, n2cf = cosf * n2, nc2 = n * cos2, nc1 = n * cos1;
    const Complex ap = n2c1 * inverse(n1c2);
    const Complex bp = n2cf * inverse(nc2);
    const Complex cp = nc1 * inverse(cosf * n1);
    f.ds = c + c * as - s * bs - s * cs;
    f.us = c - c * as - s * bs + s * cs;
    f.dp = c + c * ap - s * bp - s * cp;
    f.up = c - c * ap - s * bp + s * cp;
    return f;
}

GableMath::MuellerMatrix ThinFilmInterfaceLaw::muellerR(const SDParams& sd, const ShaderContext& ctx, bool) const
{
    const Film f = film(sd, ctx);
    GableMath::MuellerMatrix m;
    m.setMuellerSP(f.us.norm() / f.ds.norm(), f.up.norm() / f.dp.norm());
    return m;
}

GableMath::MuellerMatrix ThinFilmInterfaceLaw::muellerT(const SDParams& sd, const ShaderContext& ctx, bool) const
{
    const Film f = film(sd, ctx);
    const SSVec n1 = sd.etaI, n2 = sd.etaT;
    const SSVec four2 = n2 * 4.f;
    SSVec ts = (four2 * f.cos2.re) / (n1 * f.cos1) / f.ds.norm();
    SSVec tp = (four2 * f.cos1) / (n1 * f.cos2.re) / f.dp.norm();
    // No wave in the far medium: nothing is transmitted.
    const SSVec q = SSVec(1.f) - sd.sin2TimesEta2() / (n2 * n2);
    tp = SSVec::muxGreater(q, SSVec(0.f), tp, SSVec(0.f));
    ts = SSVec::muxGreater(q, SSVec(0.f), ts, SSVec(0.f));
    // Grazing incidence: everything is reflected.
    ts = SSVec::muxGreater(f.cos1, SSVec(0.f), ts, SSVec(0.f));
    tp = SSVec::muxGreater(f.cos1, SSVec(0.f), tp, SSVec(0.f));
    GableMath::MuellerMatrix m;
    m.setMuellerSP(ts, tp);
    return m;
}

float ThinFilmInterfaceLaw::importance(float r, float cos)
{
    const float l = r > 0.9f ? 0.9f : std::max(0.1f, r);
    const float x = 1.f - cos;
    const float x2 = x * x;
    return l + (1.f - l) * (x2 * x2 * x);
}

float ThinFilmInterfaceLaw::importanceRefTransRatio(const ShaderContext&, float etaI, float etaT, float cosI,
                                                    float cosT, bool) const
{
    if (cosT == 0.f)
        return 1.f;
    const Complex v = m_c - m_sOverN * SSVec(etaT) + m_sn * SSVec(1.f / etaI) - m_c * SSVec(etaT / etaI);
    const float h = v.norm().hmax();
    return importance(h / (h + 4.f * etaT / etaI), std::min(cosI, cosT));
}

float ThinFilmInterfaceLaw::importanceRefTransRatio(const ShaderContext&, float eta, float cos, bool) const
{
    const Complex v = m_sn * SSVec(1.f / eta) - m_sOverN * SSVec(eta);
    const float h = v.norm().hmax();
    return importance(h / (h + 4.f), cos);
}

float ThinFilmInterfaceLaw::decay(const ShaderContext&, bool withTransmission, float cos, bool) const
{
    const float y = 1.f - cos;
    const float y2 = y * y;
    const float x = y2 * y2 * y;
    const float a = withTransmission ? m_meanT + m_meanR : m_meanR;
    const float v = a * (1.f - x) + x;
    return v > 1.f ? 1.f : std::max(0.01f, v);
}
