/*
 * Integrates spectra numerically and derives their power, luminous power, average and maximum.
 * Most integrals go through one midpoint sum over 1024 cells that asks the virtual value() for
 * each cell's code; a separate path integrates piecewise linear spectra exactly. Codes are
 * fractions of the prepared range, so products make sense only between spectra prepared for the
 * same range, and prepareClass must have recorded it first.
 */
#include "nodes/spectra/abstractspectrum.h"

#include <algorithm>
#include <cmath>

#include "core/preparedata.h"
#include "gabletypes/gablelog.h"
#include "nodes/spectra/basespectra.h"

namespace {

// The term receives both the cell's code and its index i, the latter for buffers laid out in that
// order. Cells are visited lane by lane, not by rising wavelength: i = 1 is already an eighth of
// the range further on. The sum is kept in double so that 1024 small additions do not pile up
// float rounding.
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
    // clone() gives a raw pointer that the shared pointer takes over. Only the copy is scaled, so
    // a spectrum already being read stays as it is.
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

// Dividing by the average spectrum's own integral makes this a weighted mean: a constant spectrum
// of 2 averages to 2 when both share one range.
float AbstractSpectrum::averageFrom(const PrepareData& data) const
{
    const auto& avg = data.average();
    if (!avg)
        return 0.f;
    return productIntegral(*avg) / avg->integral();
}

AbstractSpectrum::Statistics AbstractSpectrum::piecewiseLinearStatistics(const PrepareData& data,
                                                                      std::vector<uint32_t> breaks) const
{
    std::sort(breaks.begin(), breaks.end());
    const auto& luminous = data.luminousMeasure();
    // There are 2^22 codes in a cell and 1024 cells, so the last cell ends at 2^32. That does not
    // fit 32 bits, hence the 64-bit positions.
    constexpr uint64_t cellCodes = uint64_t{1} << 22;
    double power = 0.0, luminousPower = 0.0;
    auto next = breaks.begin();
    for (uint64_t cell = 0; cell < sampleCount; ++cell) {
        const uint64_t end = (cell + 1) * cellCodes;
        // Sum over the linear pieces inside the cell, each its length times
        // its value at its middle (exact for a linear piece).
        double sum = 0.0;
        uint64_t from = cell * cellCodes;
        while (from < end) {
            // Steps past duplicates and breaks already reached, so each piece has a length of at
            // least 1 and the loop advances. With a break at 1000, cell 0 splits into 0 to 1000,
            // sampled at 500, and 1000 to 4194304, sampled at 2097652. The breaks are walked once,
            // as next carries over between cells.
            while (next != breaks.end() && *next <= from)
                ++next;
            const uint64_t to = next != breaks.end() && *next < end ? *next : end;
            sum += static_cast<double>(to - from) * value(static_cast<uint32_t>(from + (to - from) / 2));
            from = to;
        }
        power += sum;
        if (luminous)
            luminousPower += sum * luminous->value(static_cast<uint32_t>(cell * cellCodes + cellCodes / 2));
    }
    const double width = static_cast<double>(m_wavelengthMax) - static_cast<double>(m_wavelengthMin);
    // The sums are in code units, and the full range is 2^32 of them. A constant 1 sums to 2^32,
    // which gives the range's width as power and 1 as average; the average here is the plain mean
    // over the range.
    const double toMetres = width * 0x1p-32;
    Statistics s;
    s.power = static_cast<float>(power * toMetres);
    s.luminousPower = static_cast<float>(luminousPower * toMetres);
    s.average = width > 0.0 ? static_cast<float>(power * 0x1p-32) : 0.f;
    return s;
}

// Reads the spectrum through value(), so a table must be filled before this is called.
AbstractSpectrum::Statistics AbstractSpectrum::computeStatistics(const PrepareData& data) const
{
    Statistics s;
    s.luminousPower = luminousPowerFrom(data);
    s.power = integral();
    s.average = averageFrom(data);
    // The qualified call bypasses overrides: a table type's max() returns the stored statistic,
    // which is just being computed here.
    s.max = AbstractSpectrum::max();
    return s;
}
