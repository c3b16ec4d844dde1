/*
 * Stores a single number, set as "value" or "b", and turns it into a luminous power when the scene
 * is prepared.
 */
#include "nodes/spectra/uniformspectrum.h"

#include <cmath>

void UniformSpectrum::declareParameters(Declaration& d)
{
    // Always stored; refused when not a number.
    d.customValue(Parameter(Parameter::Real_t{}, "value", 0.0, -1e30, 1e30, 2),
                  [](const UniformSpectrum& s, Parameter& p) { p.assignReal(s.m_value); },
                  ownRules<UniformSpectrum>("value"))
        .alias("b");
}

bool UniformSpectrum::assignParameter(const std::string& name, const GableTypes::Value& value)
{
    if (name != "value" && name != "b")
        return false;
    bool ok = false;
    m_value = value.toNumber<float>(&ok);
    return ok && !std::isnan(m_value);
}

bool UniformSpectrum::prepareType(const PrepareData& data) const
{
    // Without a luminous measure the power is 0; with one, a value of 2 and an integral of 50 give
    // 100.
    const auto& lum = data.luminousMeasure();
    m_luminousPower = lum ? m_value * lum->integral() : 0.f;
    return true;
}
