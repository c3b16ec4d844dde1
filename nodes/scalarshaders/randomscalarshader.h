#pragma once

#include <cstdint>

#include "nodes/scalarshaders/abstractscalarshader.h"

// A value in [0, 1] drawn once per instance (type "random"): constant over
// one instance, different between instances and between seeds. Only the
// low eight bits of the seed count (seeds 0 and 256 give the same values).
class RandomScalarShader : public DeclaredNode<RandomScalarShader, AbstractScalarShader>
{
public:
    static constexpr const char* typeNameStatic = "random";

    explicit RandomScalarShader(const std::string& name) : DeclaredNode(name) {}

    // "seed": integer, 0 .. 255 as declared to editors; stored as read,
    // without clamping.
    static void declareParameters(Declaration& d);
    bool assignSeed(const GableTypes::Value& value);

    float value(const ShaderContext& ctx) const override;
    uint32_t seed() const { return m_seed; }

private:
    uint32_t m_seed = 64;
};
