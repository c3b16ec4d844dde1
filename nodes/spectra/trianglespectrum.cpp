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
    const double x = p;
    if (x < m_centerAt) {
        if (m_min == 0.f)
            return m_top;
        return x > m_minAt ? static_cast<float>((x - m_minAt) * m_top / (m_centerAt - m_minAt)) : 0.f;
    }
    if (x > m_centerAt) {
        if (m_max == 0.f)
            return m_top;
        return x < m_maxAt ? static_cast<float>((m_maxAt - x) * m_top / (m_maxAt - m_centerAt)) : 0.f;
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
    // A wavelength inside the band sits at its code; one outside it where
    // the band's code axis, extended, puts it (a triangle whose centre lies
    // below the band falls through the band as it falls in wavelength, not
    // from its top at the band's start).
    auto at = [lo, hi](float wavelength, uint32_t code) {
        const double x = wavelength;
        return hi > lo && (x < lo || x > hi) ? (x - lo) / (hi - lo) * 4294967295.0 : static_cast<double>(code);
    };
    m_minAt = at(m_min, m_minCode);
    m_centerAt = at(m_center, m_centerCode);
    m_maxAt = at(m_max, m_maxCode);
    // Integrated exactly, as the square's band: a line narrower than a cell
    // of the integration grid keeps its power.
    m_stats = piecewiseLinearStatistics(data, {m_minCode, m_centerCode, m_maxCode});
    m_stats.max = m_top;
    return true;
}
