#pragma once

#include <string>

#include "nodes/bsdfs/abstractbsdf.h"

class AbstractInterfaceLaw;
class AbstractMedium;
class AbstractRoughness;
class AbstractScalarShader;

// A smooth dielectric interface (type "refractive", also read as
// "roughtransparent") between the vertex's front and back media: light is
// reflected or refracted, split by the interface law "intlaw" (Fresnel by
// default), whose Mueller matrices change the polarisation. Where both media
// have the same index the surface is a thin sheet: light is reflected or
// passes straight through. A refraction through a dispersive interface keeps
// only the lead wavelength.
//
// With a roughness child that is not flat the interface is rough: microfacet
// normals come from that distribution (turned by 2 pi times "tsrotation"),
// every event has a directional density, the product is evaluated per
// wavelength lane, and samples that leave on the wrong side are folded back
// when "rereflections" is on (the default) or absorbed.
class RefractiveBsdf : public DeclaredNode<RefractiveBsdf, AbstractBsdf>
{
public:
    static constexpr const char* typeNameStatic = "refractive";

    explicit RefractiveBsdf(const std::string& name);
    RefractiveBsdf(const RefractiveBsdf& other) = default;

    static void declareParameters(Declaration& d);
    // Also the obsolete "polarized", never listed: true is taken silently,
    // false with a warning; neither changes anything.
    bool setParameter(const std::string& name, const GableTypes::Value& value) override;

    // Binds the children; false without an interface law.
    bool prepareType(const PrepareData& data) const override;

    void samplePdf(Bounce* bounce, AbstractSampler* sampler) const override;
    // The probability of the event kind in the bounce; `to` is not read.
    float pdf(const Bounce& bounce, const Vec3f& from, const Vec3f& to, bool eyePath) const override;
    float decay(const Bounce& bounce, const Vec3f& v, bool eyePath) const override;
    void multiply(StokesVectors* sv, const Bounce& bounce) const override;
    SSVec dispersionPdfRatios(const Bounce& bounce) const override;
    bool hasDispersedPdf(const Bounce& bounce) const override;
    bool polarized() const override;
    bool hasZeroTransmission(const Bounce&) const override { return false; }
    bool isPureSpecular(const Bounce& bounce) const override { return !isRough(bounce.shaderContext()); }
    // At a refracting interface light never goes straight on.
    bool mayHavePassthrough(bool refracting) const override { return !refracting; }
    float passthroughProba(const Bounce& bounce, const Vec3f& v) const override;

    bool rereflections = true;
    // Non-owning; null until prepared (rotation and roughness may stay null).
    mutable const AbstractScalarShader* rotation = nullptr;
    mutable const AbstractRoughness* roughness = nullptr;
    mutable const AbstractInterfaceLaw* intlaw = nullptr;

    // --- the rough interface ------------------------------------------------
    void samplePdfRough(Bounce* bounce, AbstractSampler* sampler) const;
    // The density of to given from, the indices taken at the lead lane of code.
    float pdfRough(const Bounce& bounce, const Vec3f& from, const Vec3f& to, uint32_t code) const;
    void multiplyRough(StokesVectors* sv, const Bounce& bounce) const;
    // The densities of one microfacet reflection and refraction (relative
    // index eta = n_from / n_to), with the incident and transmitted cosines
    // on the microfacet, whose normal lies on the side of from (below the
    // tangent plane for a from-direction below it). With value, the same with
    // the roughness's microfacet term of the scattering value in place of its
    // density.
    float baseRoughReflection(const Vec3f& from, const Vec3f& to, float eta, float* cosI, float* cosT,
                              const Bounce& bounce, bool value = false) const;
    float baseRoughRefraction(const Vec3f& from, const Vec3f& to, float eta, float* cosI, float* cosT,
                              const Bounce& bounce, bool value = false) const;
    // The roughness's density of the half vector h (0 when smooth); with
    // value, its microfacet term of the scattering value.
    float hpdf(const ShaderContext& ctx, const Vec3f& h, bool value = false) const;

private:
    bool isRough(const ShaderContext& ctx) const;
    // The density of choosing m (rather than its twin) for from.
    static float twinWeight(const Vec3f& from, const Vec3f& m);
    // A microfacet normal for from.
    Vec3f sampleNormal(const Bounce& bounce, const Vec3f& from, AbstractSampler* sampler) const;
    // Writes to and its kind: NonSpecular when it lies on the wanted side
    // (above for a reflection), else folded back or absorbed.
    void writeRough(Bounce* bounce, Vec3f to, bool above) const;
    // The refractive index of a medium at the lead wavelength of code (1
    // without a medium).
    static float indexOf(const AbstractMedium* m, uint32_t code);
    static bool isDispersive(const Bounce& b);
    // The thin sheet's reflection probability for a from-direction.
    float sheetReflectance(const Bounce& b, const Vec3f& from) const;
};
