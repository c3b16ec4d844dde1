#pragma once

#include "nodes/emitters/genericemitter.h"

// All light along the shading normal: a collimated source. It reaches only
// light paths that start with its own sample; an eye path never sees it.
class DiracEmitter : public DeclaredNode<DiracEmitter, GenericEmitter>
{
public:
    static constexpr const char* typeNameStatic = "dirac";
    explicit DiracEmitter(const std::string& name) : DeclaredNode(name) {}

    // kE = the shading normal, density 1, kind DiracSample, PureSpecular set;
    // the sampler is not used.
    void samplePdf(Bounce* bounce, AbstractSampler* sampler) const override;
    // 1 on the emitting side of a light-path vertex whose direction was this
    // emitter's Dirac sample; 0 otherwise.
    float pdf(const Bounce& bounce) const override;
    float distribFunction(const Bounce& bounce) const override { return pdf(bounce); }
    bool hasDiracEmission() const override { return true; }
};
