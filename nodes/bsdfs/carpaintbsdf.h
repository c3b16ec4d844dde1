#pragma once

#include <string>

#include "nodes/bsdfs/abstractbsdf.h"

class AbstractFilterShader;
class AbstractScalarShader;
class ShaderContext;

// A metallic car paint (type "carpaint"), reflection only: a clear coat of
// index "ior" with a glossy Phong-like lobe ("surfaceroughness"), over a
// coloured layer that scatters diffusely ("pigment", over
// "diffusionthickness") and absorbs ("dye"), holding small mirror flakes
// ("particle" colour, "particleroughness" lobe). The flakes are cells of a
// Voronoi partition of the hit position, of size "particlesize"; each cell's
// flake normal is tilted at random with a spread set by
// "particledisalignment". One of the three lobes is sampled in proportion
// to its weight; pdf and multiply evaluate all three. Depolarising.
class CarpaintBsdf : public DeclaredNode<CarpaintBsdf, AbstractBsdf>
{
public:
    static constexpr const char* typeNameStatic = "carpaint";
    static constexpr float defaultIor = 1.4f;
    static constexpr float defaultParticleSize = 5e-5f;
    static constexpr float defaultDisalignment = 0.4f;

    explicit CarpaintBsdf(const std::string& name);
    CarpaintBsdf(const CarpaintBsdf& other) = default;

    static void declareParameters(Declaration& d);
    // A value that is not a number resets the parameter to its default and
    // gives false.
    bool assignParameter(const std::string& name, const GableTypes::Value& value);

    // Binds the six children and converts the disalignment to the flake
    // exponent; false when a child is missing.
    bool prepareType(const PrepareData& data) const override;

    void samplePdf(Bounce* bounce, AbstractSampler* sampler) const override;
    float pdf(const Bounce& bounce, const Vec3f& from, const Vec3f& to, bool eyePath) const override;
    float decay(const Bounce& bounce, const Vec3f& v, bool eyePath) const override;
    void multiply(StokesVectors* sv, const Bounce& bounce) const override;

    // The coat's unpolarised Fresnel reflectance at cosine c (outside index 1).
    float surfaceReflection(float c) const;
    // r clamped to [0.001, 1], then 2 / r^2 - 2.
    static float roughnessToExponent(float r);
    // The flake normal of the cell holding the shading point, tangent frame.
    Vec3f getParticleNormal(const ShaderContext& ctx) const;

    float ior = defaultIor;
    float particleSize = defaultParticleSize;
    float particleDisalignment = defaultDisalignment;
    mutable float flakeExponent = 0.f;
    // Non-owning; null until prepared.
    mutable const AbstractFilterShader* dye = nullptr;
    mutable const AbstractFilterShader* pigment = nullptr;
    mutable const AbstractFilterShader* particle = nullptr;
    mutable const AbstractScalarShader* diffusionThickness = nullptr;
    mutable const AbstractScalarShader* particleRoughness = nullptr;
    mutable const AbstractScalarShader* surfaceRoughness = nullptr;

private:
    struct Weights
    {
        float R = 0.f;
        SSVec Wd{0.f};
        SSVec Wf{0.f};
        float wd = 0.f;
        float wf = 0.f;
        float total = 0.f;
    };
    Weights weights(const ShaderContext& ctx, const Vec3f& d) const;
};
