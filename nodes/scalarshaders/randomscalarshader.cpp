/*
 * Gives each instance a repeatable number by hashing its key and multiplying by a prime that the
 * seed selects.
 */
#include "nodes/scalarshaders/randomscalarshader.h"

#include "nodes/scalarshaders/pseudorandom.h"

void RandomScalarShader::declareParameters(Declaration& d)
{
    d.customValue(Parameter(Parameter::Integer_t{}, "seed", 64, 0, 255),
                  [](const RandomScalarShader& s, Parameter& p) { p.assignInt(static_cast<int32_t>(s.m_seed)); },
                  [](RandomScalarShader& s, const GableTypes::Value& v) { return s.assignSeed(v); });
}

bool RandomScalarShader::assignSeed(const GableTypes::Value& value)
{
    bool ok = false;
    m_seed = value.toNumber<unsigned int>(&ok, 0u);
    return ok;
}

// The seed serves as the channel, so seed 300 selects entry 44, as 300 & 255 is 44.
float RandomScalarShader::value(const ShaderContext& ctx) const { return ShadingRandom::pseudoRandom(ctx, m_seed); }
