#pragma once

#include <string>
#include <vector>

#include "nodes/emitters/abstractemitter.h"

// The sum of the list children "emitter*" (any emitter types): one material
// with, say, a diffuse glow and a collimated beam. Directions are drawn by
// one child chosen uniformly, and their density is that of the uniform
// mixture of all children. Not polarising, whatever the children.
class AdditiveEmitter : public DeclaredNode<AdditiveEmitter, AbstractEmitter>
{
public:
    static constexpr const char* typeNameStatic = "additive";
    explicit AdditiveEmitter(const std::string& name);

    // Collects the effective list children that are emitters (links
    // followed, other classes left out); an empty list is fine.
    bool prepareType(const PrepareData& data) const override;
    void samplePdf(Bounce* bounce, AbstractSampler* sampler) const override;
    float pdf(const Bounce& bounce) const override;
    void addEmission(StokesVectors* sv, const Bounce& bounce, float weight) const override;
    bool isNonZero(const ShaderContext& ctx) const override;
    float approxImportance(float area) const override;
    float approxPower(float area) const override;
    float approxLuminousEmittance(float area) const override;
    // Whether any child has.
    bool hasDiracEmission() const override;

    const std::vector<const AbstractEmitter*>& emitters() const { return m_emitters; }

private:
    mutable std::vector<const AbstractEmitter*> m_emitters;
};
