#include "nodes/spectra/cauchyspectrum.h"

#include <cmath>

#include "gabletypes/gablelog.h"

void CauchySpectrum::declareParameters(Declaration& d)
{
    // Only finite numbers are taken.
    d.customValue(Parameter(Parameter::Real_t{}, "b", 1.0, -1e30, 1e30, 2),
                  [](const CauchySpectrum& s, Parameter& p) { p.assignReal(s.m_b); },
                  ownRules<CauchySpectrum>("b"));
    d.customValue(Parameter(Parameter::Real_t{}, "c", 0.0, -1e30, 1e30, 2),
                  [](const CauchySpectrum& s, Parameter& p) { p.assignReal(s.m_c); },
                  ownRules<CauchySpectrum>("c"));
}

bool CauchySpectrum::assignParameter(const std::string& name, const GableTypes::Value& value)
{
    if (name != "b" && name != "c")
        return false;
    bool ok = false;
    const float v = value.toNumber<float>(&ok);
    if (!ok || !std::isfinite(v))
        return false;
    (name == "b" ? m_b : m_c) = v;
    return true;
}

float CauchySpectrum::value(uint32_t code) const
{
    const double lo = m_wavelengthMin, hi = m_wavelengthMax;
    const float l = static_cast<float>(lo + (hi - lo) * static_cast<double>(static_cast<float>(code)) * 0x1p-32);
    return index(l);
}

SSVec CauchySpectrum::packedValues(uint32_t code) const
{
    const SSVec l = SSVec::packetWavelengths(code & 0x1fffffffu, m_wavelengthMin, m_wavelengthMax);
    return SSVec(m_b) + SSVec(m_c * 1e-12f) / (l * l);
}

bool CauchySpectrum::prepareType(const PrepareData& data) const
{
    m_stats = computeStatistics(data);
    return true;
}

void AbbeNumberSpectrum::declareParameters(Declaration& d)
{
    // Only finite numbers that give finite coefficients are taken; b and c
    // follow.
    d.customValue(Parameter(Parameter::Real_t{}, "nd", 1.0, 0.0, 1e30, 2),
                  [](const AbbeNumberSpectrum& s, Parameter& p) { p.assignReal(s.m_nd); },
                  ownRules<AbbeNumberSpectrum>("nd"));
    d.customValue(Parameter(Parameter::Real_t{}, "Vd", 25.0, 1e-7, 1e30, 2),
                  [](const AbbeNumberSpectrum& s, Parameter& p) { p.assignReal(s.m_vd); },
                  ownRules<AbbeNumberSpectrum>("Vd"));
}

bool AbbeNumberSpectrum::assignParameter(const std::string& name, const GableTypes::Value& value)
{
    if (name != "nd" && name != "Vd")
        return false;
    bool ok = false;
    const float v = value.toNumber<float>(&ok);
    if (!ok || !std::isfinite(v))
        return false;
    float nd = m_nd, vd = m_vd;
    (name == "nd" ? nd : vd) = v;
    // An Abbe number of 0 (or one so small beside nd - 1 that the quotient
    // overflows) is no dispersion a glass can have: its coefficients are not
    // numbers, and the value is refused like one that is no number.
    float b = 0.f, c = 0.f;
    if (!cauchyCoefficients(nd, vd, &b, &c))
        return false;
    m_nd = nd;
    m_vd = vd;
    m_b = b;
    m_c = c;
    return true;
}

bool AbbeNumberSpectrum::cauchyCoefficients(float nd, float vd, float* b, float* c)
{
    // 0.5234537 um^2 = 1 / (1/0.4861^2 - 1/0.6563^2) (F and C lines),
    // 2.896629 um^-2 = 1 / 0.5875618^2 (d line).
    *c = (nd - 1.f) / vd * 0.5234537f;
    *b = std::fma(-*c, 2.896629f, nd);
    return std::isfinite(*b) && std::isfinite(*c);
}

bool AbbeNumberSpectrum::prepareType(const PrepareData& data) const
{
    const bool prepared = CauchySpectrum::prepareType(data);
    // The index is monotonic in the wavelength: its ends are its extremes.
    for (const float wavelength : {m_wavelengthMin, m_wavelengthMax}) {
        const float n = index(wavelength);
        if (n > 0.f && std::isfinite(n))
            continue;
        GABLE_LOG_WARN("spectrum \"{}\": the Abbe number Vd=\"{}\" with nd=\"{}\" gives the refractive index {} at "
                       "{:.1f} nm, not a positive number (Vd = (nd - 1) / (nF - nC) is too small for this nd)",
                       name(), m_vd, m_nd, n, wavelength * 1e9f);
        break;
    }
    return prepared;
}

void AbbeNumberSpectrum::updateCauchyCoefficients() { cauchyCoefficients(m_nd, m_vd, &m_b, &m_c); }
