/*
 * Evaluates and samples Henyey-Greenstein with an asymmetry looked up by wavelength. Density and
 * sampling both take g from asymmetry() and pass it to the static functions of HenGreenScattering,
 * so for one code they agree on the clamped value. Preparation caches the spectrum that these
 * reads dereference.
 */
#include "nodes/scatterings/hengreenscatteringspec.h"

#include <cmath>

#include "core/stokesvectors.h"
#include "nodes/scatterings/hengreenscattering.h"
#include "nodes/spectra/abstractspectrum.h"

namespace {
constexpr float tiny = 1e-6f;
}

HenGreenScatteringSpec::HenGreenScatteringSpec(const std::string& name) : DeclaredNode(name)
{
    addUniformSpectrum("g", 0.5f);
}

bool HenGreenScatteringSpec::prepareType(const PrepareData& data) const
{
    const bool density = DensityScattering::prepareType(data);
    m_gSpectrum = spectrumChild("g");
    return density && m_gSpectrum != nullptr;
}

float HenGreenScatteringSpec::asymmetry(uint32_t code) const
{
    const float lead = m_gSpectrum->value(code);
    // A value of 1.2 becomes 0.999 and -3 becomes -0.999; NaN fails the comparison, and fmax then
    // returns -0.999.
    float g = lead > HenGreenScattering::gLimit ? HenGreenScattering::gLimit
                                                : std::fmax(-HenGreenScattering::gLimit, lead);
    // Exactly 0 ends up as -1e-6, since g > 0 is false for it.
    if (g > -tiny && g < tiny)
        g = g > 0.f ? tiny : -tiny;
    return g;
}

float HenGreenScatteringSpec::pdf(const Vec3f& a, const Vec3f& b, uint32_t code) const
{
    return HenGreenScattering::phase(asymmetry(code), a, b);
}

AbstractScattering::Vec3f HenGreenScatteringSpec::samplePdf(AbstractSampler* sampler, const Vec3f& v,
                                                            uint32_t code) const
{
    return HenGreenScattering::sample(sampler, v, asymmetry(code));
}

void HenGreenScatteringSpec::multiplyVBsdf(StokesVectors* sv, const Vec3f& a, const Vec3f& b) const
{
    multiplyDepolarizedPhase(sv, pdf(a, b, sv->wavelengthCode));
}

bool HenGreenScatteringSpec::phaseVaries(uint32_t packet) const { return varies(m_gSpectrum->packedValues(packet)); }
