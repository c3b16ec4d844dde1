#include "nodes/scatterings/hengreenscattering.h"

#include <cmath>

#include "core/samplers/abstractsampler.h"
#include "core/stokesvectors.h"

void HenGreenScattering::declareParameters(Declaration& d)
{
    d.customValue(Parameter(Parameter::Real_t{}, "g", 0.5, -double(gLimit), double(gLimit), 3),
                  [](const HenGreenScattering& s, Parameter& p) { p.assignReal(s.m_g); },
                  [](HenGreenScattering& s, const GableTypes::Value& v) { return s.assignG(v); });
}

bool HenGreenScattering::assignG(const GableTypes::Value& value)
{
    bool ok = false;
    const float g = value.toNumber<float>(&ok, 0.f);
    m_g = g > gLimit ? gLimit : (g < -gLimit ? -gLimit : g);
    return ok;
}

float HenGreenScattering::pdf(const Vec3f& a, const Vec3f& b, uint32_t) const { return phase(m_g, a, b); }

float HenGreenScattering::phase(float asymmetry, const Vec3f& a, const Vec3f& b)
{
    // 1 + g^2 + 2 g (a.b) in double: near the forward peak of a strong
    // asymmetry it is (1 - g)^2, of the order of 1e-6 for g = 0.999, which
    // single precision would get wrong by some ten percent.
    const double g = asymmetry;
    const double bb = (1.0 + g * g) + 2.0 * g * a.dot(b);
    if (bb > 0.0)
        return static_cast<float>((1.0 - g * g) * invFourPi / (bb * std::sqrt(bb)));
    return static_cast<float>((1.0 + g) * invFourPi / ((1.0 - g) * (1.0 - g))); // the forward peak
}

AbstractScattering::Vec3f HenGreenScattering::sample(AbstractSampler* sampler, const Vec3f& v, float g)
{
    const Vec3f s = sampler->sampleUnitSphereF();
    const float e = s.dot(v);
    const float e2 = e * e;
    const float oneMinusGe = 1.f - g * e;
    const float mu = (g * g * g * (e2 - 1.f) + g * (e2 + 3.f) - 2.f * e * (1.f + g * g)) /
                     (2.f * oneMinusGe * oneMinusGe);
    if (mu > 1.f)
        return -v;
    return composeScatteredDirection(s, v, e, std::fmax(-1.f, mu));
}

AbstractScattering::Vec3f HenGreenScattering::samplePdf(AbstractSampler* sampler, const Vec3f& v, uint32_t) const
{
    return sample(sampler, v, m_g);
}

void HenGreenScattering::multiplyVBsdf(StokesVectors* sv, const Vec3f& a, const Vec3f& b) const
{
    multiplyDepolarizedPhase(sv, pdf(a, b, sv->wavelengthCode));
}
