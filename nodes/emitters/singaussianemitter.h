#pragma once

#include "nodes/emitters/genericemitter.h"

class AbstractScalarShader;

// Radiance proportional to exp(-sin^2 theta / sigma^2), sigma given per
// shading point by the scalar shader "stddev" (uniform 0.1). Normalised and
// sampled exactly; sigma = 0, or a sigma too small for single precision to
// resolve the lobe, is a Dirac emitter along the normal.
class SinGaussianEmitter : public DeclaredNode<SinGaussianEmitter, GenericEmitter>
{
public:
    static constexpr const char* typeNameStatic = "singaussian";
    explicit SinGaussianEmitter(const std::string& name);

    // False when "stddev" is missing or not a scalar shader.
    bool prepareType(const PrepareData& data) const override;
    void samplePdf(Bounce* bounce, AbstractSampler* sampler) const override;
    float pdf(const Bounce& bounce) const override;
    float distribFunction(const Bounce& bounce) const override;
    // True when "stddev" is a uniform shader of value 0, the Dirac case
    // everywhere on the surface, or of a value below what single precision
    // resolves (a beam along the normal that only light paths carry).
    bool hasDiracEmission() const override;

private:
    mutable const AbstractScalarShader* m_stddev = nullptr;
};
