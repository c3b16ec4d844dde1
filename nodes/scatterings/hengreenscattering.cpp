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
    // The density's denominator 1 + g^2 + 2 g cos(a, b) is, near the peak of
    // a strong asymmetry, (1 - |g|)^2 plus a small multiple of 1 -+ cos,
    // both of the order of 1e-6 for |g| = 0.999. A single-precision dot
    // product gets 1 -+ cos wrong by some ten percent there (its rounding
    // and the unit vectors' lengths, each some 1e-7 off, are of that size),
    // so it is taken from the length of a +- b in double, which is exact to
    // the last bits of the float components: 1 -+ cos = |a +- b|^2 / (2 |a| |b|),
    // leaving out (|a| - |b|)^2 / (2 |a| |b|), some 1e-14.
    const double g = asymmetry;
    const double sign = g >= 0.0 ? 1.0 : -1.0;
    const double dx = double(a.x) + sign * double(b.x);
    const double dy = double(a.y) + sign * double(b.y);
    const double dz = double(a.z) + sign * double(b.z);
    const double aa = double(a.x) * a.x + double(a.y) * a.y + double(a.z) * a.z;
    const double bb = double(b.x) * b.x + double(b.y) * b.y + double(b.z) * b.z;
    const double norm = std::sqrt(aa * bb);
    const double toPeak = norm > 0.0 ? (dx * dx + dy * dy + dz * dz) / (2.0 * norm) : 1.0; // 1 -+ cos
    const double oneMinusG = 1.0 - sign * g;
    const double d = oneMinusG * oneMinusG + 2.0 * sign * g * toPeak;
    if (d > 0.0)
        return static_cast<float>((1.0 - g * g) * invFourPi / (d * std::sqrt(d)));
    return static_cast<float>((1.0 + sign * g) * invFourPi / (oneMinusG * oneMinusG)); // at the peak
}

AbstractScattering::Vec3f HenGreenScattering::sample(AbstractSampler* sampler, const Vec3f& v, float asymmetry)
{
    // In double: near the peak of a strong asymmetry the scattering cosine
    // differs from +-1 by some 1e-6, which the single-precision inversion
    // and composition would draw with errors of some ten percent, away from
    // the density reported for the directions drawn.
    const Vec3f s = sampler->sampleUnitSphereF();
    const double g = asymmetry;
    const double e = double(s.x) * v.x + double(s.y) * v.y + double(s.z) * v.z;
    const double e2 = e * e;
    const double oneMinusGe = 1.0 - g * e;
    const double mu = (g * g * g * (e2 - 1.0) + g * (e2 + 3.0) - 2.0 * e * (1.0 + g * g)) /
                      (2.0 * oneMinusGe * oneMinusGe);
    if (mu > 1.0)
        return -v;
    const double c = std::fmax(-1.0, mu);
    const double sinTheta = std::sqrt(std::fmax(0.0, (1.0 - c) * (1.0 + c)));
    double tx = s.x - v.x * e;
    double ty = s.y - v.y * e;
    double tz = s.z - v.z * e;
    const double len = std::sqrt(tx * tx + ty * ty + tz * tz);
    if (len > 0.0) {
        tx /= len;
        ty /= len;
        tz /= len;
    }
    return Vec3f(float(tx * sinTheta - v.x * c), float(ty * sinTheta - v.y * c), float(tz * sinTheta - v.z * c));
}

AbstractScattering::Vec3f HenGreenScattering::samplePdf(AbstractSampler* sampler, const Vec3f& v, uint32_t) const
{
    return sample(sampler, v, m_g);
}

void HenGreenScattering::multiplyVBsdf(StokesVectors* sv, const Vec3f& a, const Vec3f& b) const
{
    multiplyDepolarizedPhase(sv, pdf(a, b, sv->wavelengthCode));
}
