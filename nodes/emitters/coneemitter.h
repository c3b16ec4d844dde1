#pragma once

#include "nodes/emitters/genericemitter.h"

class AbstractScalarShader;

// Uniform radiance inside a cone about the shading normal, nothing outside.
// The scalar shader "tanangle" (uniform 1 by default: 45 degrees) gives the
// tangent of the half-angle per shading point; its sign does not matter.
// A cone narrower than single precision resolves about the normal (a
// nonzero tangent below about 3e-4) is the Dirac beam along it, as the
// Gaussian kinds take their narrowest lobes; a tangent of 0 is an empty
// cone.
class ConeEmitter : public DeclaredNode<ConeEmitter, GenericEmitter>
{
public:
    static constexpr const char* typeNameStatic = "cone";
    explicit ConeEmitter(const std::string& name);

    // False when "tanangle" is missing or not a scalar shader.
    bool prepareType(const PrepareData& data) const override;
    // Uniform over the cone's solid angle; an empty cone (tangent 0) draws
    // nothing (kind NoSample, density 0, kE unchanged).
    void samplePdf(Bounce* bounce, AbstractSampler* sampler) const override;
    float pdf(const Bounce& bounce) const override;
    float distribFunction(const Bounce& bounce) const override;
    // Whether a uniform "tanangle" makes the cone the Dirac beam.
    bool hasDiracEmission() const override;

private:
    struct Cone;
    mutable const AbstractScalarShader* m_tanAngle = nullptr;
};
