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
    d.real("min", &SquareSpectrum::m_min).range(-1e30, 1e30).decimals(2);
    d.real("max", &SquareSpectrum::m_max).range(-1e30, 1e30).decimals(2);
    d.real("base", &SquareSpectrum::m_base).range(-1e30, 1e30).decimals(2);
    d.real("top", &SquareSpectrum::m_top).range(-1e30, 1e30).decimals(2);
}

bool SquareSpectrum::setParameter(const std::string& name, const GableTypes::Value& value)
{
    float* field = name == "min" ? &m_min : name == "max" ? &m_max : name == "base" ? &m_base
                 : name == "top" ? &m_top : nullptr;
    return field ? setShapeNumber(field, value) : DeclaredNode::setParameter(name, value);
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
    d.real("min", &TriangleSpectrum::m_min).range(0.0, 0.001).decimals(3).unit("m");
    d.real("center", &TriangleSpectrum::m_center).range(1e-10, 0.001).decimals(3).unit("m");
    d.real("max", &TriangleSpectrum::m_max).range(0.0, 0.001).decimals(3).unit("m");
    d.real("top", &TriangleSpectrum::m_top).range(0.0, 1e30).decimals(2);
}

bool TriangleSpectrum::setParameter(const std::string& name, const GableTypes::Value& value)
{
    float* field = name == "min" ? &m_min : name == "center" ? &m_center : name == "max" ? &m_max
                 : name == "top" ? &m_top : nullptr;
    return field ? setShapeNumber(field, value) : DeclaredNode::setParameter(name, value);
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
