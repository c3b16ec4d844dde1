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
    // The denominator 1 + g^2 + 2 g cos(a, b) written as (1 - |g|)^2 plus
    // 2 |g| times the distance from the peak: near the peak of a strong
    // asymmetry both are of the order of 1e-6 (|g| = 0.999), where
    // 1 + g^2 + 2 g cos in single precision would be off by tens of percent.
    const double g = asymmetry;
    const double ga = std::fabs(g);
    const double oneMinusG = 1.0 - ga;
    const double d = oneMinusG * oneMinusG + 2.0 * ga * peakDistance(a, b, g >= 0.0);
    if (d > 0.0)
        return static_cast<float>((1.0 - g * g) * invFourPi / (d * std::sqrt(d)));
    return static_cast<float>((1.0 + ga) * invFourPi / (oneMinusG * oneMinusG)); // at the peak
}

AbstractScattering::Vec3f HenGreenScattering::sample(AbstractSampler* sampler, const Vec3f& v, float asymmetry)
{
    // In double: near the peak of a strong asymmetry the scattering cosine
    // differs from +-1 by some 1e-6, which a single-precision inversion
    // would draw with errors of several percent, away from the density
    // reported for the directions drawn.
    const Vec3f s = sampler->sampleUnitSphereF();
    const double g = asymmetry;
    const double e = double(s.x) * v.x + double(s.y) * v.y + double(s.z) * v.z;
    const double e2 = e * e;
    const double oneMinusGe = 1.0 - g * e;
    const double mu = (g * g * g * (e2 - 1.0) + g * (e2 + 3.0) - 2.0 * e * (1.0 + g * g)) /
                      (2.0 * oneMinusGe * oneMinusGe);
    if (mu > 1.0)
        return -v;
    return composeScatteredDirection(s, v, e, std::fmax(-1.0, mu));
}

AbstractScattering::Vec3f HenGreenScattering::samplePdf(AbstractSampler* sampler, const Vec3f& v, uint32_t) const
{
    return sample(sampler, v, m_g);
}

void HenGreenScattering::multiplyVBsdf(StokesVectors* sv, const Vec3f& a, const Vec3f& b) const
{
    multiplyDepolarizedPhase(sv, pdf(a, b, sv->wavelengthCode));
}
