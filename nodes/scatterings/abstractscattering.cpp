/*
 * Supplies the wavelength handling and direction geometry shared by the scattering types, and the
 * coefficient read from a spectrum child. A code's top three bits pick the lead lane and its low
 * 29 bits the packet; when the coefficient or phase function differs across that packet, the
 * dispersion operations multiply by a mask that is 1 in the lead lane and 0 elsewhere.
 * DensityScattering must be prepared successfully before it is evaluated, because its coefficient
 * reads dereference the spectrum pointer cached there.
 */
#include "nodes/scatterings/abstractscattering.h"

#include <cmath>

#include "core/stokesvectors.h"
#include "gabletypes/gablelog.h"
#include "nodes/spectra/uniformspectrum.h"

namespace {
SSVec leadLaneMask(uint32_t code)
{
    SSVec mask(0.f);
    // For code 0xA0000000 the shift gives 5, so lane 5 becomes 1 and the other seven stay 0.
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
    // No lane differs here, so the mean of the extremes is simply the common value.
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

AbstractScattering::Vec3f AbstractScattering::composeScatteredDirection(const Vec3f& s, const Vec3f& v, double e,
                                                                        double c)
{
    // Rounding can push c slightly past 1, which would make the product below negative and its
    // root NaN.
    c = std::fmin(1.0, std::fmax(-1.0, c));
    const double sinTheta = std::sqrt((1.0 - c) * (1.0 + c));
    // Taking away the part of s along the unit vector v leaves a tangent that carries the azimuth.
    // With v = (0, 0, 1), s = (0.6, 0, 0.8) and e = 0.8 it is (0.6, 0, 0), normalised to (1, 0,
    // 0); c = 0.5 then gives about (0.866, 0, -0.5).
    double tx = s.x - v.x * e;
    double ty = s.y - v.y * e;
    double tz = s.z - v.z * e;
    const double len = std::sqrt(tx * tx + ty * ty + tz * tz);
    // When s is parallel to v the tangent is zero and has no azimuth; dividing by its length would
    // give NaN.
    if (len > 0.0) {
        tx /= len;
        ty /= len;
        tz /= len;
    }
    return Vec3f(float(tx * sinTheta - v.x * c), float(ty * sinTheta - v.y * c), float(tz * sinTheta - v.z * c));
}

double AbstractScattering::peakDistance(const Vec3f& a, const Vec3f& b, bool forward)
{
    // 1 +- cos = (|a +- b|^2 - (|a| - |b|)^2) / (2 |a| |b|); the second term,
    // some 1e-14, is left out.
    const double sign = forward ? 1.0 : -1.0;
    const double dx = double(a.x) + sign * double(b.x);
    const double dy = double(a.y) + sign * double(b.y);
    const double dz = double(a.z) + sign * double(b.z);
    const double aa = double(a.x) * a.x + double(a.y) * a.y + double(a.z) * a.z;
    const double bb = double(b.x) * b.x + double(b.y) * b.y + double(b.z) * b.z;
    const double norm = std::sqrt(aa * bb);
    // A zero vector has no angle, so the result is 1, the value for perpendicular directions.
    return norm > 0.0 ? (dx * dx + dy * dy + dz * dz) / (2.0 * norm) : 1.0;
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
    // One cell stands for a whole uniform spectrum; otherwise the first bad cell is logged with
    // its wavelength and ends the preparation.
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

// The lead bits are stripped, so a full code works here as well as a packet code.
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
