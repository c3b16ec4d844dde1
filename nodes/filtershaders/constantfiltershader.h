#pragma once

#include <string>

#include "nodes/filtershaders/abstractfiltershader.h"

// One number for every wavelength and every point (type "constant"): the
// default colour child of most BSDFs (a grey of 0.18) and of the emitters.
// The value is used as given: negative values and values above 1 pass, the
// parameter's range only describes it.
class ConstantFilterShader : public DeclaredNode<ConstantFilterShader, AbstractFilterShader>
{
public:
    static constexpr const char* typeNameStatic = "constant";
    // The registry's default: 0.18.
    static constexpr float defaultValue = 0.18f;

    explicit ConstantFilterShader(const std::string& name, float value = defaultValue)
        : DeclaredNode(name), value(value)
    {
    }

    static void declareParameters(Declaration& d);
    // "value": the value as a number, 0 (and false) when it does not convert.
    bool assignParameter(const std::string& name, const GableTypes::Value& v);

    SSVec getPackedValues(const ShaderContext&) const override { return SSVec(value); }
    float decay(const ShaderContext&) const override { return value; }
    float alpha(const ShaderContext&) const override { return 1.f; }
    float max() const override { return value; }
    float approxAverage() const override { return value; }
    bool hasAlpha() const override { return false; }

    float value;
};
