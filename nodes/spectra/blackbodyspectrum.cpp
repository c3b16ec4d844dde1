#include "nodes/spectra/blackbodyspectrum.h"

#include <cmath>

namespace {
constexpr double hc = 1.9864455013852187e-25;      // J m
constexpr double boltzmann = 1.380650424e-23;      // J/K
constexpr double twoHc2 = 1.1910427590866343e-16;  // W m^2
constexpr float twoHc2Float = 1.191042650463008e-16f;
} // namespace

void BlackbodySpectrum::declareParameters(Declaration& d)
{
    // A value that is not a number sets the lower limit and is refused.
    d.customValue(Parameter(Parameter::Real_t{}, "temp", 6500.0, 1.0, 50000.0, 1, "K", 0.0, 100.0),
                  [](const BlackbodySpectrum& s, Parameter& p) { p.assignReal(s.m_temperature); },
                  ownRules<BlackbodySpectrum>("temp"));
    d.customValue(Parameter(Parameter::Real_t{}, "gain", 1.0, 1e-30, 1e30, 2),
                  [](const BlackbodySpectrum& s, Parameter& p) { p.assignReal(s.m_radianceGain); },
                  ownRules<BlackbodySpectrum>("gain"));
}

bool BlackbodySpectrum::assignParameter(const std::string& name, const GableTypes::Value& value)
{
    const bool temp = name == "temp";
    if (!temp && name != "gain")
        return false;
    bool ok = false;
    float v = value.toNumber<float>(&ok, 0.f);
    const float lo = temp ? 1.f : 1e-30f, hi = temp ? 50000.f : 1e30f;
    // A number outside the range is taken at its nearest end, and said so
    // (a gain of 0 or less would give a black emitter without a word); a
    // value that is no number is refused and reported by its caller.
    if (ok)
        v = limitedNumber(name, v, lo, hi);
    else
        v = lo;
    (temp ? m_temperature : m_radianceGain) = v;
    return ok;
}

float BlackbodySpectrum::valueUnprepared(float wavelength) const
{
    const double l = wavelength;
    const double l5 = l * l * l * l * l;
    return static_cast<float>(m_radianceGain * twoHc2 / (l5 * (std::exp(hc / (l * boltzmann * m_temperature)) - 1.0)));
}

float BlackbodySpectrum::tableValue(float l, float temperature, float gain)
{
    const float hcf = static_cast<float>(hc), kf = static_cast<float>(boltzmann);
    const float e = std::exp(hcf / (l * kf * temperature));
    const float l5 = l * l * l * l * l;
    return gain * static_cast<float>(static_cast<double>(twoHc2Float) /
                                     (static_cast<double>(l5) * static_cast<double>(e - 1.f)));
}

bool BlackbodySpectrum::prepareType(const PrepareData& data) const
{
    fillTable(data, [this](float l) { return tableValue(l, m_temperature, m_radianceGain); });
    return true;
}
