#pragma once

#include <string>

#include "nodes/bsdfs/abstractbsdf.h"

class AbstractInterfaceLaw;
class AbstractRoughness;
class AbstractScalarShader;

// A pure reflector (type "reflective") whose reflectance and polarisation
// change come from the interface law "intlaw" (a Schlick law of r0 0.04 by
// default) through its reflection Mueller matrix. Without a roughness, or
// with a flat one, it is a perfect mirror; otherwise the mirror normal is
// drawn from the microfacet distribution "roughness" (Phong by default),
// turned by 2 pi times "tsrotation" when that distribution is anisotropic.
// Rough samples that would leave below the surface are folded back above
// it when "rereflections" is on (the default), and absorbed otherwise.
class ReflectiveBsdf : public DeclaredNode<ReflectiveBsdf, AbstractBsdf>
{
public:
    static constexpr const char* typeNameStatic = "reflective";

    explicit ReflectiveBsdf(const std::string& name);
    ReflectiveBsdf(const ReflectiveBsdf& other) = default;

    static void declareParameters(Declaration& d);
    // Also the obsolete "polarized", never listed: true is taken silently,
    // false with a warning; neither changes anything.
    bool setParameter(const std::string& name, const GableTypes::Value& value) override;

    // Binds the three children; false without an interface law.
    bool prepareType(const PrepareData& data) const override;

    void samplePdf(Bounce* bounce, AbstractSampler* sampler) const override;
    float pdf(const Bounce& bounce, const Vec3f& from, const Vec3f& to, bool eyePath) const override;
    float decay(const Bounce& bounce, const Vec3f& v, bool eyePath) const override;
    void multiply(StokesVectors* sv, const Bounce& bounce) const override;
    bool polarized() const override;
    bool isPureSpecular(const Bounce& bounce) const override { return isMirror(bounce.shaderContext()); }

    // The density of a half vector h (0 for a mirror); with value, the
    // roughness's microfacet term of the scattering value instead.
    float hpdf(const Bounce& bounce, const Vec3f& h, bool value = false) const;
    // The density of reflecting from into to through one microfacet (with
    // value, the same with the microfacet term of the value).
    float pdfBase(const Bounce& bounce, const Vec3f& from, const Vec3f& to, bool value = false) const;

    bool rereflections = true;
    // Non-owning; null until prepared (rotation and roughness may stay null).
    mutable const AbstractScalarShader* rotation = nullptr;
    mutable const AbstractRoughness* roughness = nullptr;
    mutable const AbstractInterfaceLaw* intlaw = nullptr;

private:
    bool isMirror(const ShaderContext& ctx) const;
    float angle(const ShaderContext& ctx) const;
};
