/*
 * Evaluates a rectangular band by wavelength and by 32-bit packet code. prepareType converts the
 * band's edges to codes through spectrumPacketBound and fills m_stats, so value(code) depends on a
 * preparation for the current wavelength range, while valueUnprepared needs only the parameters.
 */
#include "nodes/spectra/squarespectrum.h"

#include <cmath>

uint32_t spectrumPacketBound(float wavelength, double lo, double hi)
{
    const double x = wavelength;
    // NaN would fail both range comparisons and reach the integer cast, so it is caught here and
    // gives 0.
    if (std::isnan(x) || lo > x)
        return 0;
    if (x > hi)
        return 4294967295u;
    // The fraction of the range is scaled and truncated: wavelength 1 in [0, 4] gives 0.25 *
    // 4294967295 = 1073741823.75, so code 1073741823.
    const double code = (x - lo) / (hi - lo) * 4294967295.0;
    return code >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(code);
}

void SquareSpectrum::declareParameters(Declaration& d)
{
    struct Field { const char* name; float SquareSpectrum::*field; double init; };
    for (const Field& f : {Field{"min", &SquareSpectrum::m_min, 3.8e-7}, Field{"max", &SquareSpectrum::m_max, 7.8e-7},
                           Field{"base", &SquareSpectrum::m_base, 0.0}, Field{"top", &SquareSpectrum::m_top, 1.0}})
        d.customValue(Parameter(Parameter::Real_t{}, f.name, f.init, -1e30, 1e30, 2),
                      [field = f.field](const SquareSpectrum& s, Parameter& p) { p.assignReal(s.*field); },
                      ownRules<SquareSpectrum>(f.name));
}

bool SquareSpectrum::assignParameter(const std::string& name, const GableTypes::Value& value)
{
    float* field = name == "min" ? &m_min : name == "max" ? &m_max : name == "base" ? &m_base
                 : name == "top" ? &m_top : nullptr;
    return field ? assignShapeNumber(field, value) : false;
}

SSVec SquareSpectrum::packedValues(uint32_t code) const
{
    return packedFromValues(*this, code);
}

bool SquareSpectrum::prepareType(const PrepareData& data) const
{
    const double lo = data.minWavelength(), hi = data.maxWavelength();
    m_minCode = spectrumPacketBound(m_min, lo, hi);
    m_maxCode = spectrumPacketBound(m_max, lo, hi);
    const float flo = static_cast<float>(lo), fhi = static_cast<float>(hi);
    float w = std::min(fhi, m_max) - std::max(flo, m_min);
    // A band wholly outside the range gives a negative overlap; as 0 it leaves only the base in
    // the power below.
    if (!(w > 0.f))
        w = 0.f;
    // Integrated exactly: a band narrower than a cell of the integration grid
    // (a line) would otherwise count as dark, and its scene as unlit.
    const Statistics exact = piecewiseLinearStatistics(data, {m_minCode, m_maxCode});
    m_stats.luminousPower = exact.luminousPower;
    // With a range 4 wide, an overlap of 1, top 3 and base 1, the power is 1 * 3 + 3 * 1 = 6.
    m_stats.power = std::fma(w, m_top, ((fhi - flo) - w) * m_base);
    m_stats.average = exact.average;
    m_stats.max = std::max(m_base, m_top);
    return true;
}
