#include "nodes/spectra/trianglespectrum.h"

#include <cmath>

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
    return field ? assignShapeNumber(field, value) : false;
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
    return packedFromValues(*this, code);
}

bool TriangleSpectrum::prepareType(const PrepareData& data) const
{
    if (m_top < 0.f)
        m_top = 0.f;
    const double lo = data.minWavelength(), hi = data.maxWavelength();
    m_minCode = spectrumPacketBound(m_min, lo, hi);
    m_centerCode = spectrumPacketBound(m_center, lo, hi);
    m_maxCode = spectrumPacketBound(m_max, lo, hi);
    // Integrated exactly, as the square's band: a line narrower than a cell
    // of the integration grid keeps its power.
    m_stats = piecewiseLinearStatistics(data, {m_minCode, m_centerCode, m_maxCode});
    m_stats.max = m_top;
    return true;
}
