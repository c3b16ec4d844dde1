#pragma once

#include <string>

#include "nodes/filtershaders/abstractfiltershader.h"

class AbstractSpectrum;

// A full spectrum, the same at every point (type "uniform"): the fixed child
// "spectrum", any spectrum node or a link to one, a uniform spectrum of the
// constructor's value by default. It has no parameters of its own.
class UniformColorShader : public DeclaredNode<UniformColorShader, AbstractFilterShader>
{
public:
    static constexpr const char* typeNameStatic = "uniform";

    explicit UniformColorShader(const std::string& name, float value = 0.f);
    UniformColorShader(const UniformColorShader& other) = default;

    // Binds the effective "spectrum" child; false (silently) without one.
    bool prepareType(const PrepareData& data) const override;

    // The spectrum at the vertex's eight wavelengths.
    SSVec getPackedValues(const ShaderContext& ctx) const override;
    // The spectrum's maximum over the whole range, not at the packet.
    float decay(const ShaderContext& ctx) const override;
    float alpha(const ShaderContext&) const override { return 1.f; }
    float max() const override;
    float approxAverage() const override;
    bool hasAlpha() const override { return false; }

    // Non-owning; null until prepared.
    mutable const AbstractSpectrum* spectrum = nullptr;
};
