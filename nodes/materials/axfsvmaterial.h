#pragma once

#include <algorithm>

#include <string>

#include "gabletypes/ssvec.h"
#include "nodes/materials/abstractmaterial.h"

class AbstractFilterShader;
class AbstractRoughness;
class AbstractScalarShader;

// A measured-material surface model (type "axf-svbrdf") whose every
// ingredient is a shader child, so each can follow a texture. Four lobes:
// - diffuse: colour "diffuse", Lambertian or Oren-Nayar ("diffuse-model"),
//   weighted by what the specular Fresnel term leaves;
// - specular: microfacet lobe of "roughness" (a flat mirror without one),
//   colour "specular", Schlick Fresnel of normal reflectance "fresnel",
//   anisotropy turned by "tsrotation" (turns);
// - clearcoat: a mirror on the shading frame with the Fresnel reflectance
//   of a dielectric of index "clearcoat-ior" (none at or below 1);
// - pass-through of weight 1 - "alpha", for cut-outs.
// It samples the lobes itself and scatters only on the side it was reached
// from; only the pass-through crosses the surface. "uvtran" is the
// material's texture-coordinate transform.
class AxfSVMaterial : public DeclaredNode<AxfSVMaterial, AbstractMaterial>
{
public:
    static constexpr const char* typeNameStatic = "axf-svbrdf";
    enum DiffuseModel { Lambert = 0, OrenNayar = 1 };

    // Black diffuse, F0 0.04, Beckmann roughness 0.1; the optional
    // children as empty slots.
    explicit AxfSVMaterial(const std::string& name);
    AxfSVMaterial(const AxfSVMaterial& other) = default;

    static void declareParameters(Declaration& d);

    // Binds the shader children; false (silently) without "diffuse" or
    // "fresnel".
    bool prepareType(const PrepareData& data) const override;

    void sampleBrdfPdf(Bounce* bounce, AbstractSampler* sampler) const override;
    float pdf(const Bounce& bounce, bool eyePath) const override;
    float decay(const Bounce& bounce, const Vec3f& known, bool eyePath) const override;
    void multiplyBsdf(StokesVectors* sv, const Bounce& bounce) const override;
    bool hasZeroTransmission(const Bounce& bounce) const override;
    bool mayHavePassthrough(bool mediaDiffer) const override;
    float passthroughProba(const Bounce& bounce, const Vec3f& known) const override;
    bool isPureSpecular(const Bounce&) const override { return false; }

    // --- lobe helpers (after preparation) -----------------------------------
    // Opacity; 1 without "alpha".
    float alpha(const ShaderContext& ctx) const;
    // Schlick's term of the specular lobe at cosine c.
    float specularReflectionCoefficient(const ShaderContext& ctx, float c) const;
    // The unpolarised Fresnel reflectance of the clearcoat; 0 without one.
    float clearcoatReflectionCoefficient(const ShaderContext& ctx, float c) const;
    // What the specular term leaves to the diffuse lobe at the known direction
    // (at the direction of cosine c).
    float diffuseFresnelWeight(const Bounce& bounce) const;
    float diffuseFresnelWeight(const ShaderContext& ctx, float c) const;
    // Density of the half vector h; 0 for a flat or absent roughness. With
    // value, the roughness's microfacet term of the scattering value.
    float hpdf(const Bounce& bounce, const Vec3f& h, bool value = false) const;
    float specularPdfBase(const Bounce& bounce, const Vec3f& a, const Vec3f& b) const;
    float specularPdf(const Bounce& bounce, const Vec3f& a, const Vec3f& b) const;
    float diffusePdf(const Bounce& bounce, const Vec3f& b) const;
    // The diffuse colour after the diffuse model.
    SSVec getDiffuseColor(const Bounce& bounce) const;

    int diffuseModel = Lambert;

    // Non-owning; null until prepared (and for absent optional children).
    mutable const AbstractFilterShader* diffuse = nullptr;
    mutable const AbstractFilterShader* specular = nullptr;
    mutable const AbstractRoughness* roughness = nullptr;
    mutable const AbstractScalarShader* fresnel = nullptr;
    mutable const AbstractScalarShader* tsrotation = nullptr;
    mutable const AbstractScalarShader* alphaShader = nullptr;
    mutable const AbstractNormalShader* clearcoatNormal = nullptr;
    mutable const AbstractScalarShader* clearcoatIor = nullptr;

private:
    struct Lobes
    {
        float specular, clearcoat, diffuse, passthrough;
        // Light transport divides a vertex's own estimates by its halt
        // probability, 1 - passthroughProba: the cut-out share is drawn with
        // exactly that probability, the rest shares out among the lobes.
        float passProbability() const { return std::clamp(passthrough, 0.f, 1.f); }
        float reflecting() const { return diffuse + specular + clearcoat; }
    };
    // The lobes' weights for a draw from the direction k (tangent space).
    Lobes lobes(const Bounce& bounce, const Vec3f& k) const;
    bool flat(const ShaderContext& ctx) const;
    float rotation(const ShaderContext& ctx) const;
};
