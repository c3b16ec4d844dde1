/*
 * Ties the parameter "value" to one stored float, with a getter for reading it out and a setter
 * that parses.
 */
#include "nodes/scalarshaders/uniformscalarshader.h"

void UniformScalarShader::declareParameters(Declaration& d)
{
    d.customValue(Parameter(Parameter::Real_t{}, "value", 0.0, -1e10, 1e10, 2),
                  [](const UniformScalarShader& s, Parameter& p) { p.assignReal(s.m_value); },
                  [](UniformScalarShader& s, const GableTypes::Value& v) { return s.assignValue(v); });
}

bool UniformScalarShader::assignValue(const GableTypes::Value& value)
{
    bool ok = false;
    // A failed conversion still overwrites the old number, with 0.
    m_value = value.toNumber<float>(&ok, 0.f);
    return ok;
}
