#include "nodes/spectra/abstractspectrum.h"

#include <cmath>

#include "core/preparedata.h"
#include "nodes/spectra/basespectra.h"

namespace {

template <class Term>
float midpointSum(float lo, float hi, Term term)
{
    const float w = (hi - lo) * 0x1p-10f;
    double sum = 0.0;
    for (uint32_t i = 0; i < AbstractSpectrum::sampleCount; ++i)
        sum = std::fma(static_cast<double>(term(AbstractSpectrum::cellCode(i), i)), static_cast<double>(w), sum);
    return static_cast<float>(sum);
}

// Stand-alone preparation contexts get their spectra from here.
const bool standaloneInstalled = (PrepareData::standaloneSpectra = &BaseSpectra::fillStandaloneContext, true);

} // namespace

float AbstractSpectrum::integral() const
{
    return midpointSum(m_wavelengthMin, m_wavelengthMax, [this](uint32_t c, uint32_t) { return value(c); });
}

float AbstractSpectrum::productIntegral(const AbstractSpectrum& a) const
{
    return midpointSum(m_wavelengthMin, m_wavelengthMax,
                       [&](uint32_t c, uint32_t) { return a.value(c) * value(c); });
}

float AbstractSpectrum::productIntegral(const AbstractSpectrum& a, const AbstractSpectrum& b) const
{
    return midpointSum(m_wavelengthMin, m_wavelengthMax,
                       [&](uint32_t c, uint32_t) { return a.value(c) * b.value(c) * value(c); });
}

float AbstractSpectrum::productIntegral(const std::shared_ptr<AbstractSpectrum const>& a) const
{
    return a ? productIntegral(*a) : 0.f;
}

float AbstractSpectrum::productIntegral(const std::shared_ptr<AbstractSpectrum const>& a,
                                        const std::shared_ptr<AbstractSpectrum const>& b) const
{
    return a && b ? productIntegral(*a, *b) : 0.f;
}

float AbstractSpectrum::productIntegral(const SpectrumBuffer& buffer) const
{
    return midpointSum(m_wavelengthMin, m_wavelengthMax,
                       [&](uint32_t c, uint32_t i) { return buffer[i] * value(c); });
}

float AbstractSpectrum::max() const
{
    float m = 0.f;
    for (uint32_t i = 0; i < sampleCount; ++i)
        m = std::max(m, value(cellCode(i)));
    return m;
}

bool AbstractSpectrum::prepareClass(const PrepareData& data) const
{
    (void)standaloneInstalled;
    m_wavelengthMin = static_cast<float>(data.minWavelength());
    m_wavelengthMax = static_cast<float>(data.maxWavelength());
    return true;
}

std::shared_ptr<AbstractSpectrum> AbstractSpectrum::renamedMultiplied(const std::string& name, float factor) const
{
    std::shared_ptr<AbstractSpectrum> copy(static_cast<AbstractSpectrum*>(clone()));
    copy->setName(name);
    if (!(factor == 1.f))
        copy->multiply(factor);
    return copy;
}

float AbstractSpectrum::luminousPowerFrom(const PrepareData& data) const
{
    return productIntegral(data.luminousMeasure());
}

float AbstractSpectrum::averageFrom(const PrepareData& data) const
{
    const auto& avg = data.average();
    if (!avg)
        return 0.f;
    return productIntegral(*avg) / avg->integral();
}

AbstractSpectrum::Statistics AbstractSpectrum::computeStatistics(const PrepareData& data) const
{
    Statistics s;
    s.luminousPower = luminousPowerFrom(data);
    s.power = integral();
    s.average = averageFrom(data);
    s.max = AbstractSpectrum::max();
    return s;
}
