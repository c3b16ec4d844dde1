/*
 * Computes absorption over a distance and holds the preparation steps that the spectrum-based
 * types share. A derived prepareType calls bindSpectra first, which stores the two spectrum
 * pointers and the wavelength range, then checkConstants, which reads through them;
 * warnIndexBelowOne relies on both. The value methods later use the same stored state.
 */
#include "nodes/dielectricfuncs/abstractdielectricfunc.h"

#include <cmath>
#include <numbers>

#include "core/preparedata.h"
#include "gabletypes/gablelog.h"
#include "gabletypes/ssvecfunc.h"
#include "nodes/spectra/abstractspectrum.h"

float AbstractDielectricFunc::attenuation(unsigned int w, float d) const
{
    // Returning early also keeps the result at 1 for an infinite d, where 0 times infinity would
    // give NaN.
    if (!isAbsorbing())
        return 1.f;
    // With a = 2 per metre and d = 0.5 m the exponent is -1, so about 0.37 of the light remains.
    return SSVecFunc::expLane(-a(w) * d);
}

SSVec AbstractDielectricFunc::packedAttenuation(unsigned int code, const SSVec& d) const
{
    if (!isAbsorbing())
        return SSVec(1.f);
    return SSVec::exp(packedA(code) * (-d));
}

float SpectralDielectricFunc::wavelength(unsigned int w) const
{
    const double lo = m_lo, hi = m_hi;
    // On a range of 400 to 700 nm, w = 2^31 gives the fraction 0.5 and so 550 nm.
    const double fraction = static_cast<double>(static_cast<float>(w)) * 0x1p-32;
    return static_cast<float>(lo + (hi - lo) * fraction);
}

bool SpectralDielectricFunc::bindSpectra(const PrepareData& data, const std::string& second) const
{
    // Raw pointers only: the child list (or a link's target) keeps the
    // spectra alive, and render threads never touch a reference count.
    m_n = getEffectiveChild<AbstractSpectrum>("n").get();
    m_second = getEffectiveChild<AbstractSpectrum>(second).get();
    m_lo = static_cast<float>(data.minWavelength());
    m_hi = static_cast<float>(data.maxWavelength());
    if (!m_n || !m_second)
        return false;
    // Set only once both spectra are known to exist; the colouring and absorbing flags are left to
    // the derived prepareType.
    m_dispersive = !m_n->isUniform();
    return true;
}

bool SpectralDielectricFunc::checkConstants(const char* what) const
{
    // One sample stands for the whole range only if both spectra are uniform; if either varies,
    // every cell is tested.
    const uint32_t count = m_n->isUniform() && m_second->isUniform() ? 1u : AbstractSpectrum::sampleCount;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t code = AbstractSpectrum::cellCode(i);
        const float n = m_n->value(code), second = m_second->value(code);
        const bool nGood = std::isfinite(n) && n > 0.f;
        if (nGood && std::isfinite(second) && second >= 0.f)
            continue;
        const double nm = 1e9 * AbstractSpectrum::cellWavelength(i, m_lo, m_hi);
        if (!nGood)
            GABLE_LOG_ERROR("dielectric function \"{}\": the refractive index n is {} at {:.1f} nm; it must be a "
                            "positive number",
                            name(), n, nm);
        else
            GABLE_LOG_ERROR("dielectric function \"{}\": {} is {} at {:.1f} nm; it must be a number of at least 0",
                            name(), what, second, nm);
        // Stops at the first bad sample, so a failed check logs one error.
        return false;
    }
    return true;
}

void SpectralDielectricFunc::warnIndexBelowOne() const
{
    const uint32_t count = m_n->isUniform() ? 1u : AbstractSpectrum::sampleCount;
    uint32_t lowest = 0;
    float n = INFINITY;
    for (uint32_t i = 0; i < count; ++i) {
        const float v = m_n->value(AbstractSpectrum::cellCode(i));
        // The strict comparison keeps the first cell among equal minima, and that cell's
        // wavelength is the one reported.
        if (v < n) {
            n = v;
            lowest = i;
        }
    }
    if (!(n < 1.f))
        return;
    // Here n lies between 0 and 1, inside the domain of asin; n = 0.5 reports 30 degrees.
    GABLE_LOG_WARN("dielectric function \"{}\": the refractive index n is {} at {:.1f} nm, below 1 (an index relative "
                   "to another medium?); it is rendered as given, light from vacuum reflected totally beyond {:.1f} "
                   "degrees",
                   name(), n, 1e9 * AbstractSpectrum::cellWavelength(lowest, m_lo, m_hi),
                   std::asin(static_cast<double>(n)) * 180.0 / std::numbers::pi);
}

bool SpectralDielectricFunc::isUniformZero(const AbstractSpectrum& s)
{
    // A varying spectrum counts as non-zero even if its average is 0.
    return s.isUniform() && s.average() == 0.f; // a NaN average compares unequal
}
