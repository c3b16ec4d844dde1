#pragma once

#include <string>
#include <vector>

#include "nodes/emitters/abstractemitter.h"

class AbstractScalarShader;

// A blend of two neighbouring list children "emitter*", chosen per shading
// point by the scalar shader "blend" (uniform 0 by default): b = 0 is the
// first child alone, b = 1 the last, values between blend the two children
// around position (n - 1) b linearly. The estimates are those of the
// brightest child, since the blend may show any of them somewhere.
class LinearBlendEmitter : public DeclaredNode<LinearBlendEmitter, AbstractEmitter>
{
public:
    static constexpr const char* typeNameStatic = "linearblend";
    explicit LinearBlendEmitter(const std::string& name);

    // Fails without a child emitter (logged) or without a blend shader.
    bool prepareType(const PrepareData& data) const override;
    void samplePdf(Bounce* bounce, AbstractSampler* sampler) const override;
    float pdf(const Bounce& bounce) const override;
    void addEmission(StokesVectors* sv, const Bounce& bounce, float weight) const override;
    bool isNonZero(const ShaderContext& ctx) const override;
    float approxImportance(float area) const override;
    float approxPower(float area) const override;
    float approxLuminousEmittance(float area) const override;
    // Whether any child has: the blend may show it somewhere.
    bool hasDiracEmission() const override;

private:
    struct Position
    {
        unsigned i; // lower neighbour
        unsigned j; // upper neighbour
        float f;    // weight of the upper one
    };
    Position position(const ShaderContext& ctx) const;
    template <class Estimate>
    float largest(Estimate estimate) const;

    mutable const AbstractScalarShader* m_blendShader = nullptr;
    mutable std::vector<const AbstractEmitter*> m_emitters;
};
