#include "nodes/spectra/uniformspectrum.h"

#include <cmath>

void UniformSpectrum::declareParameters(Declaration& d)
{
    d.real("value", &UniformSpectrum::m_value).range(-1e30, 1e30).decimals(2).alias("b");
}

bool UniformSpectrum::setParameter(const std::string& name, const GableTypes::Value& value)
{
    if (name != "value" && name != "b")
        return DeclaredNode::setParameter(name, value);
    bool ok = false;
    m_value = value.toNumber<float>(&ok);
    return ok && !std::isnan(m_value);
}

bool UniformSpectrum::prepareType(const PrepareData& data) const
{
    const auto& lum = data.luminousMeasure();
    m_luminousPower = lum ? m_value * lum->integral() : 0.f;
    return true;
}
