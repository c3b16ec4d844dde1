#pragma once

#include "nodes/emitters/genericemitter.h"

class AbstractScalarShader;

// Radiance proportional to cos^n theta about the shading normal: a
// Phong-like lobe, Lambertian for n = 0. The scalar shader "exponent" (10)
// gives n; its absolute value is used. A lobe narrower than single
// precision resolves about the normal (n above 2^24) is the Dirac beam along
// it, as the Gaussian kinds take their narrowest lobes; a NaN exponent emits
// nothing.
class CosExpEmitter : public DeclaredNode<CosExpEmitter, GenericEmitter>
{
public:
    static constexpr const char* typeNameStatic = "cosexp";
    explicit CosExpEmitter(const std::string& name);

    // False when "exponent" is missing or not a scalar shader.
    bool prepareType(const PrepareData& data) const override;
    // Density (n + 1)/(2 pi) cos^n theta, drawn exactly.
    void samplePdf(Bounce* bounce, AbstractSampler* sampler) const override;
    float pdf(const Bounce& bounce) const override;
    // (n + 2)/(2 pi) cos^n theta.
    float distribFunction(const Bounce& bounce) const override;
    // Whether a uniform "exponent" makes the lobe the Dirac beam.
    bool hasDiracEmission() const override;

private:
    static bool isBeam(float n);
    mutable const AbstractScalarShader* m_exponent = nullptr;
};
