#include "nodes/scatterings/abstractscattering.h"

#include <cmath>

#include "core/stokesvectors.h"
#include "gabletypes/gablelog.h"
#include "nodes/spectra/uniformspectrum.h"

namespace {
SSVec leadLaneMask(uint32_t code)
{
    SSVec mask(0.f);
    mask.setLane(static_cast<int>(code >> 29), 1.f);
    return mask;
}
} // namespace

bool AbstractScattering::isDispersive(uint32_t code) const
{
    const uint32_t packet = code & packetMask;
    return varies(packedDensity(packet)) || phaseVaries(packet);
}

float AbstractScattering::probaDensity(uint32_t code) const
{
    const SSVec d = packedDensity(code & packetMask);
    if (varies(d) || phaseVaries(code & packetMask))
        return d[static_cast<int>(code >> 29)];
    return (d.hmin() + d.hmax()) * 0.5f;
}

void AbstractScattering::attenuate(StokesVectors* sv) const
{
    if (!isDispersive(sv->wavelengthCode))
        return;
    const SSVec mask = leadLaneMask(sv->wavelengthCode);
    sv->multiply(mask);
    sv->spectralFactor *= mask;
}

void AbstractScattering::multDispersionPdfRatios(StokesVectors* sv, uint32_t code) const
{
    if (isDispersive(code))
        sv->spectralFactor *= leadLaneMask(code);
}

void AbstractScattering::multPassthroughSlaveWlFactors(StokesVectors* sv, float, uint32_t code) const
{
    if (!isDispersive(code))
        return;
    const SSVec mask = leadLaneMask(code);
    sv->spectralFactor *= mask;
    sv->multiply(mask);
}

AbstractScattering::Vec3f AbstractScattering::composeScatteredDirection(const Vec3f& s, const Vec3f& v, float e,
                                                                        float c)
{
    c = std::fmin(1.f, std::fmax(-1.f, c));
    const float sinTheta = std::sqrt(1.f - c * c);
    Vec3f t = s - v * e;
    const float len = t.length();
    if (len > 0.f)
        t = t / len;
    return t * sinTheta - v * c;
}

void AbstractScattering::addUniformSpectrum(const std::string& name, float value) const
{
    addChild(std::make_shared<UniformSpectrum>(name, value), false);
}

const AbstractSpectrum* AbstractScattering::spectrumChild(const std::string& name) const
{
    return getEffectiveChild<AbstractSpectrum>(name).get();
}

// ---------------------------------------------------------------------------

DensityScattering::DensityScattering(const std::string& name) : AbstractScattering(name)
{
    addUniformSpectrum("density", 1.f);
}

DensityScattering::DensityScattering(const std::string& name, const ConstPtr& firstChild)
    : AbstractScattering(name)
{
    addChild(firstChild, false);
    addUniformSpectrum("density", 1.f);
}

bool DensityScattering::prepareType(const PrepareData&) const
{
    m_density = spectrumChild("density");
    if (!m_density)
        return false;
    // A scattering coefficient below 0 (or not a number) is no matter: the
    // segments through the medium would gain light and the distances to the
    // next scattering could not be drawn.
    const uint32_t count = m_density->isUniform() ? 1u : AbstractSpectrum::sampleCount;
    for (uint32_t i = 0; i < count; ++i) {
        const float d = m_density->value(AbstractSpectrum::cellCode(i));
        if (std::isfinite(d) && d >= 0.f)
            continue;
        const double nm = 1e9 * AbstractSpectrum::cellWavelength(i, m_density->wavelengthMin(),
                                                                 m_density->wavelengthMax());
        GABLE_LOG_ERROR("scattering \"{}\": the scattering density is {} at {:.1f} nm; it must be a number of at "
                        "least 0 (per metre)",
                        name(), d, nm);
        return false;
    }
    return true;
}

float DensityScattering::density(uint32_t code) const { return m_density->value(code); }

SSVec DensityScattering::packedDensity(uint32_t packet) const { return m_density->packedValues(packet & packetMask); }

void DensityScattering::multiplyDepolarizedPhase(StokesVectors* sv, float p) const
{
    sv->multiplyDepolarized(p);
    multiplyByDensity(sv);
}

void DensityScattering::multiplyByDensity(StokesVectors* sv) const
{
    sv->multiply(m_density->packedValues(sv->wavelengthCode & packetMask));
}
