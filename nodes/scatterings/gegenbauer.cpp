#include "nodes/scatterings/gegenbauer.h"

#include <cfloat>
#include <cmath>

#include "core/samplers/abstractsampler.h"
#include "core/stokesvectors.h"
#include "nodes/spectra/abstractspectrum.h"

namespace {
constexpr float tiny = 1e-6f;
constexpr double pi = 3.141592653589793;

float awayFromZero(float x)
{
    if (x > -tiny && x < tiny)
        return x > 0.f ? tiny : -tiny;
    return x;
}
} // namespace

GegenBauer::GegenBauer(const std::string& name) : DeclaredNode(name)
{
    addUniformSpectrum("gGen", 0.5f);
    addUniformSpectrum("alpha", 0.5f);
}

bool GegenBauer::prepareType(const PrepareData& data) const
{
    const bool density = DensityScattering::prepareType(data);
    m_gGen = spectrumChild("gGen");
    m_alpha = spectrumChild("alpha");
    return density && m_gGen && m_alpha;
}

GegenBauer::Shape GegenBauer::shape(uint32_t code) const
{
    const float g0 = m_gGen->value(code), a0 = m_alpha->value(code);
    const float g = awayFromZero(g0 > 0.999f ? 0.999f : std::fmax(-0.999f, g0));
    const float alpha = a0 > FLT_MAX ? FLT_MAX : awayFromZero(std::fmax(-0.499f, a0));
    return Shape{g, alpha};
}

// Both the density and its inversion are evaluated in double precision
// (and the density's distance from the peak and the drawn direction as in
// AbstractScattering):
// for alpha or g near their guard values of +-1e-6 the differences
// (1 + g)^(2 alpha) - (1 - g)^(2 alpha) and 1 + g^2 - P cancel to a few
// 1e-6, and X^(-1/alpha) raises X to a power of up to 1e6, so single
// precision would leave the density off by percents and the samples
// meaningless there. Elsewhere the results agree to single precision.
float GegenBauer::pdf(const Vec3f& a, const Vec3f& b, uint32_t code) const
{
    const Shape s = shape(code);
    const double g = s.g, alpha = s.alpha;
    const double oneMinusG2 = 1.0 - g * g;
    const double p1 = std::pow(oneMinusG2 * oneMinusG2, alpha);
    const double p2 = std::pow((1.0 + g) * (1.0 + g), alpha);
    const double p3 = std::pow((1.0 - g) * (1.0 - g), alpha);
    // 1 + g^2 + 2 g cos(a, b) as (1 - |g|)^2 + 2 |g| times the distance
    // from the peak, which near the peak of a strong asymmetry are both
    // some 1e-6 (single precision would miss their sum by tens of percent).
    const double ga = std::fabs(g);
    const double p4 = std::pow((1.0 - ga) * (1.0 - ga) + 2.0 * ga * peakDistance(a, b, g >= 0.0), alpha + 1.0);
    return static_cast<float>((alpha * g * p1) / ((p2 - p3) * pi * p4));
}

AbstractScattering::Vec3f GegenBauer::samplePdf(AbstractSampler* sampler, const Vec3f& v, uint32_t code) const
{
    const Shape sh = shape(code);
    const double g = sh.g, alpha = sh.alpha;
    const Vec3f s = sampler->sampleUnitSphereF();
    const double e = double(s.x) * v.x + double(s.y) * v.y + double(s.z) * v.z;
    const double xi = (1.0 - e) * 0.5;
    const double q1 = std::pow((1.0 - g) * (1.0 - g), alpha);
    const double q2 = std::pow((1.0 + g) * (1.0 + g), alpha);
    const double x = (1.0 - xi) / q2 + xi / q1;
    const double p = std::pow(x, -1.0 / alpha);
    const double mu = ((1.0 + g * g) - p) / (2.0 * g);
    if (mu > 1.0)
        return -v;
    return composeScatteredDirection(s, v, e, std::fmax(-1.0, mu));
}

void GegenBauer::multiplyVBsdf(StokesVectors* sv, const Vec3f& a, const Vec3f& b) const
{
    multiplyDepolarizedPhase(sv, pdf(a, b, sv->wavelengthCode));
}

bool GegenBauer::phaseVaries(uint32_t packet) const
{
    return varies(m_gGen->packedValues(packet)) || varies(m_alpha->packedValues(packet));
}
