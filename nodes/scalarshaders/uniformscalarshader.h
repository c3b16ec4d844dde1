#pragma once

#include "nodes/scalarshaders/abstractscalarshader.h"

// A scalar shader with one value everywhere (type "uniform", the class's
// default type). Other families make their default children of this type
// with a value of their own.
class UniformScalarShader : public DeclaredNode<UniformScalarShader, AbstractScalarShader>
{
public:
    static constexpr const char* typeNameStatic = "uniform";

    explicit UniformScalarShader(const std::string& name, float value = 0.f) : DeclaredNode(name), m_value(value) {}

    // "value": real, -1e10 .. 1e10 as declared to editors; stored as read,
    // without clamping.
    static void declareParameters(Declaration& d);
    // The number of the value (0 when it is not one number, and false).
    bool assignValue(const GableTypes::Value& value);

    float value(const ShaderContext&) const override { return m_value; }
    float storedValue() const { return m_value; }

private:
    float m_value = 0.f;
};
