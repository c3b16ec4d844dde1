#pragma once

#include "nodes/emitters/genericemitter.h"

class AbstractScalarShader;

// Full radiance inside an inner cone, falling linearly in cos theta to zero
// at an outer cone. The scalar shaders "tanfull" (0.5) and "tanfalloff" (1)
// give the tangents of the two half-angles; an outer angle smaller than the
// inner one collapses to a hard cone of the inner angle. An outer cone
// narrower than single precision resolves about the normal (a nonzero
// tangent below about 3e-4) is the Dirac beam along it, as for the cone.
class SoftConeEmitter : public DeclaredNode<SoftConeEmitter, GenericEmitter>
{
public:
    static constexpr const char* typeNameStatic = "softcone";
    explicit SoftConeEmitter(const std::string& name);

    // False when a shape child is missing or not a scalar shader.
    bool prepareType(const PrepareData& data) const override;
    // Exact sampling of the profile; an empty support (both tangents 0)
    // draws nothing (kind NoSample, density 0, kE unchanged).
    void samplePdf(Bounce* bounce, AbstractSampler* sampler) const override;
    float pdf(const Bounce& bounce) const override;
    float distribFunction(const Bounce& bounce) const override;
    // distribFunction, without a second call.
    float angularFactor(const Bounce& bounce) const override { return SoftConeEmitter::distribFunction(bounce); }
    // Whether uniform tangents make the soft cone the Dirac beam.
    bool hasDiracEmission() const override;

private:
    struct Cones
    {
        float b; // cosine of the full-radiance half-angle
        float c; // cosine of the outer half-angle, <= b
        bool beam = false; // the outer cone is the Dirac beam
        float profile(float mu) const
        {
            if (mu > b)
                return 1.f;
            return mu > c ? (mu - c) / (b - c) : 0.f;
        }
    };
    static Cones cones(float full, float falloff);
    Cones cones(const ShaderContext& ctx) const;

    mutable const AbstractScalarShader* m_tanFull = nullptr;
    mutable const AbstractScalarShader* m_tanFalloff = nullptr;
    // The cones of uniform tangents, made at preparation.
    mutable bool m_uniformCones = false;
    mutable Cones m_cones{};
};
