#pragma once

#include <string>

#include "nodes/bsdfs/abstractbsdf.h"

class AbstractFilterShader;
class AbstractRoughness;
class AbstractScalarShader;

// A diffuse base under a dielectric coat of index "ior" (type "glossy"):
// the coat reflects through the microfacet distribution "roughness" (Phong
// by default; a mirror when flat, turned by 2 pi times "tsrotation" when
// anisotropic) with the s and p Fresnel reflectances, so the reflection
// polarises; the base ("diffuse", 0.18 by default; Oren-Nayar when a
// "sigma" shader is given, else Lambertian) is seen through the coat's
// transmittance and leaves depolarised. An alpha channel of the diffuse
// shader cuts the surface out.
class GlossyBsdf : public DeclaredNode<GlossyBsdf, AbstractBsdf>
{
public:
    static constexpr const char* typeNameStatic = "glossy";

    explicit GlossyBsdf(const std::string& name);
    GlossyBsdf(const GlossyBsdf& other) = default;

    static void declareParameters(Declaration& d);
    // "ior": the value as a number; 1 (and false) when it does not convert.
    bool assignParameter(const std::string& name, const GableTypes::Value& value);

    // Binds the children; false without the diffuse shader or the roughness.
    bool prepareType(const PrepareData& data) const override;

    void samplePdf(Bounce* bounce, AbstractSampler* sampler) const override;
    float pdf(const Bounce& bounce, const Vec3f& from, const Vec3f& to, bool eyePath) const override;
    float decay(const Bounce& bounce, const Vec3f& v, bool eyePath) const override;
    void multiply(StokesVectors* sv, const Bounce& bounce) const override;
    // The coat's s/p matrix needs the vertex's polarisation frame.
    bool polarized() const override { return true; }
    bool hasZeroTransmission(const Bounce& bounce) const override;
    bool isPureSpecular(const Bounce& bounce) const override;
    bool mayHavePassthrough(bool mediaDiffer) const override;
    float passthroughProba(const Bounce& bounce, const Vec3f& v) const override;

    // The coat's unpolarised Fresnel reflectance at a cosine.
    float reflectionCoefficient(float c) const;
    // The density of a half vector h, and of reflecting from into to
    // through one microfacet; with value, the roughness's microfacet term
    // of the scattering value in place of the density.
    float hpdf(const Bounce& bounce, const Vec3f& h, bool value = false) const;
    float pdfBase(const Bounce& bounce, const Vec3f& from, const Vec3f& to, bool value = false) const;
    float glossyPdf(const Bounce& bounce, const Vec3f& from, const Vec3f& to) const;
    float diffusePdf(const Bounce& bounce, const Vec3f& v) const;
    SSVec orenNayarColor(const Bounce& bounce) const;

    float ior = 1.52f;
    // Non-owning; null until prepared (rotation and sigma may stay null).
    mutable const AbstractFilterShader* diffuse = nullptr;
    mutable const AbstractRoughness* roughness = nullptr;
    mutable const AbstractScalarShader* rotation = nullptr;
    mutable const AbstractScalarShader* sigma = nullptr;

private:
    bool isFlat(const ShaderContext& ctx) const;
    float angle(const ShaderContext& ctx) const;
    // The coat lobe's probability for a from-direction.
    float coatProbability(const ShaderContext& ctx, const Vec3f& from) const;
    // The s and p reflectances of the coat at a cosine.
    void sp(float c, float* rs, float* rp) const;
};
