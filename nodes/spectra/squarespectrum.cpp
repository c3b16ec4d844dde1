#include "nodes/spectra/squarespectrum.h"

#include <cmath>

uint32_t spectrumPacketBound(float wavelength, double lo, double hi)
{
    const double x = wavelength;
    if (std::isnan(x) || lo > x)
        return 0;
    if (x > hi)
        return 4294967295u;
    const double code = (x - lo) / (hi - lo) * 4294967295.0;
    return code >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(code);
}

namespace {
// One real shape parameter: the number is always stored (0 for a value that
// is not a number), true when it was a finite number.
bool setShapeNumber(float* field, const GableTypes::Value& value)
{
    bool ok = false;
    *field = value.toNumber<float>(&ok);
    return ok && std::isfinite(*field);
}

template <class S>
SSVec lanesOf(const S& s, uint32_t code)
{
    alignas(32) float lanes[8];
    for (uint32_t k = 0; k < 8; ++k)
        lanes[k] = s.value(code + (k << 29));
    return SSVec(lanes);
}
} // namespace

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
    return field ? setShapeNumber(field, value) : false;
}

SSVec SquareSpectrum::packedValues(uint32_t code) const
{
    return lanesOf(*this, code);
}

bool SquareSpectrum::prepareType(const PrepareData& data) const
{
    const double lo = data.minWavelength(), hi = data.maxWavelength();
    m_minCode = spectrumPacketBound(m_min, lo, hi);
    m_maxCode = spectrumPacketBound(m_max, lo, hi);
    const float flo = static_cast<float>(lo), fhi = static_cast<float>(hi);
    float w = std::min(fhi, m_max) - std::max(flo, m_min);
    if (!(w > 0.f))
        w = 0.f;
    m_stats.luminousPower = luminousPowerFrom(data);
    m_stats.power = std::fma(w, m_top, ((fhi - flo) - w) * m_base);
    m_stats.average = averageFrom(data);
    m_stats.max = std::max(m_base, m_top);
    return true;
}

void TriangleSpectrum::declareParameters(Declaration& d)
{
    struct Field
    {
        const char* name;
        float TriangleSpectrum::*field;
        double init, min, max;
        uint32_t decimals;
        const char* unit;
    };
    for (const Field& f : {Field{"min", &TriangleSpectrum::m_min, 3.8e-7, 0.0, 0.001, 3, "m"},
                           Field{"center", &TriangleSpectrum::m_center, 5.8e-7, 1e-10, 0.001, 3, "m"},
                           Field{"max", &TriangleSpectrum::m_max, 7.8e-7, 0.0, 0.001, 3, "m"},
                           Field{"top", &TriangleSpectrum::m_top, 1.0, 0.0, 1e30, 2, ""}})
        d.customValue(Parameter(Parameter::Real_t{}, f.name, f.init, f.min, f.max, f.decimals, f.unit),
                      [field = f.field](const TriangleSpectrum& s, Parameter& p) { p.assignReal(s.*field); },
                      ownRules<TriangleSpectrum>(f.name));
}

bool TriangleSpectrum::assignParameter(const std::string& name, const GableTypes::Value& value)
{
    float* field = name == "min" ? &m_min : name == "center" ? &m_center : name == "max" ? &m_max
                 : name == "top" ? &m_top : nullptr;
    return field ? setShapeNumber(field, value) : false;
}

float TriangleSpectrum::value(uint32_t p) const
{
    const uint32_t c = m_centerCode;
    if (p < c) {
        if (m_min == 0.f)
            return m_top;
        return p > m_minCode ? static_cast<float>(p - m_minCode) * m_top / static_cast<float>(c - m_minCode) : 0.f;
    }
    if (p > c) {
        if (m_max == 0.f)
            return m_top;
        return p < m_maxCode ? static_cast<float>(m_maxCode - p) * m_top / static_cast<float>(m_maxCode - c) : 0.f;
    }
    return m_top;
}

float TriangleSpectrum::valueUnprepared(float l) const
{
    if (l < m_center) {
        if (m_min == 0.f)
            return m_top;
        return l > m_min ? (l - m_min) * m_top / (m_center - m_min) : 0.f;
    }
    if (l > m_center) {
        if (m_max == 0.f)
            return m_top;
        return l < m_max ? (m_max - l) * m_top / (m_max - m_center) : 0.f;
    }
    return m_top;
}

SSVec TriangleSpectrum::packedValues(uint32_t code) const
{
    return lanesOf(*this, code);
}

bool TriangleSpectrum::prepareType(const PrepareData& data) const
{
    if (m_top < 0.f)
        m_top = 0.f;
    const double lo = data.minWavelength(), hi = data.maxWavelength();
    m_minCode = spectrumPacketBound(m_min, lo, hi);
    m_centerCode = spectrumPacketBound(m_center, lo, hi);
    m_maxCode = spectrumPacketBound(m_max, lo, hi);
    m_stats.luminousPower = luminousPowerFrom(data);
    m_stats.power = integral();
    m_stats.average = averageFrom(data);
    m_stats.max = m_top;
    return true;
}
