/*
 * Connects the constant shader's one number to its declared parameter, reading the field directly
 * and writing it through assignParameter.
 */
#include "nodes/filtershaders/constantfiltershader.h"

void ConstantFilterShader::declareParameters(Declaration& d)
{
    // Set through assignParameter, so the range is never applied.
    d.customValue(Parameter(Parameter::Real_t{}, "value", double(defaultValue), -1e10, 1e10, 2),
                  [](const ConstantFilterShader& s, Parameter& p) { p.assignReal(s.value); },
                  [](ConstantFilterShader& s, const GableTypes::Value& v) { return s.assignParameter("value", v); });
}

bool ConstantFilterShader::assignParameter(const std::string& name, const GableTypes::Value& v)
{
    if (name != "value")
        return false;
    bool ok = false;
    value = v.toNumber<float>(&ok, 0.f);
    // A failed conversion does not keep the previous number; it is replaced by 0.
    if (!ok)
        value = 0.f;
    return ok;
}
