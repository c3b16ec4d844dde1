#pragma once

#include "nodes/emitters/genericemitter.h"

// Radiance proportional to exp(-theta^2 / sigma^2) in the polar angle about
// the shading normal, sigma the parameter "stddev" (radians, no factor 2 in
// the exponent). The normalisation has no closed form: prepareType
// estimates it once from a million directions of the kind's own sampling,
// which draws the sin^2 Gaussian exp(-sin^2 theta / sigma^2) exactly. A
// sigma too small for single precision to resolve the lobe (the lower bound
// among them) is a Dirac emitter along the normal.
class GaussianEmitter : public DeclaredNode<GaussianEmitter, GenericEmitter>
{
public:
    static constexpr const char* typeNameStatic = "gaussian";
    static constexpr float minStddev = 0.00001f;
    static constexpr float maxStddev = 100000.f;
    explicit GaussianEmitter(const std::string& name) : DeclaredNode(name) {}

    ParameterList parameters() const override;
    // "stddev": a number, stored within [minStddev, maxStddev] (a value that
    // does not convert stores the lower bound and reports false; so does a
    // NaN, and an infinite value stores its bound and reports false).
    bool setParameter(const std::string& name, const GableTypes::Value& value) override;
    bool prepareType(const PrepareData& data) const override;
    void samplePdf(Bounce* bounce, AbstractSampler* sampler) const override;
    float pdf(const Bounce& bounce) const override;
    float distribFunction(const Bounce& bounce) const override;
    // True for a spread below what single precision resolves, the lower
    // bound among them (a "stddev" of 0 or less): a beam along the normal
    // that only light paths carry.
    bool hasDiracEmission() const override;

    float stddev() const { return m_sigma; }
    float normalization() const { return m_norm; }

private:
    float m_sigma = 0.1f;
    mutable float m_norm = 0.f;
    mutable float m_m = 0.f; // exp(-1 / sigma^2)
};
