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
    // distribFunction, without a second call.
    float angularFactor(const Bounce& bounce) const override { return ConeEmitter::distribFunction(bounce); }
    // Whether a uniform "tanangle" makes the cone the Dirac beam.
    bool hasDiracEmission() const override;

private:
    // The cone of half-angle A from its tangent t: cos A, sin^2 A and
    // 1 - cos A, with the density of a uniform draw over its solid angle and
    // the radiance per unit exitance inside it.
    struct Cone
    {
        explicit Cone(float t);
        bool contains(const GableMath::Vec3<float>& d) const;
        bool isBeam() const;
        float density() const;
        float inside() const;

        float cosA = 0.f, sin2A = 0.f, oneMinusCos = 0.f;
    };
    // The cone at the vertex's shading point: the prepared one of a uniform
    // "tanangle" (with its density and radiance factor made once), else
    // made from the shader's value there.
    struct Shape
    {
        Cone cone;
        float density = 0.f, inside = 0.f;
    };
    Shape shape(const ShaderContext& ctx) const;

    mutable const AbstractScalarShader* m_tanAngle = nullptr;
    mutable bool m_uniformShape = false;
    mutable Shape m_shape{Cone(0.f)};
};
