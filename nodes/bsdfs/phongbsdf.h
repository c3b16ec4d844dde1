#pragma once

#include <string>

#include "nodes/bsdfs/abstractbsdf.h"

class AbstractFilterShader;
class AbstractScalarShader;

// A diffuse lobe plus a normalised Phong lobe about the half vector (type
// "phong"), split by the unpolarised Fresnel reflectance F of a dielectric
// of relative index "ior": the specular lobe ("specular", white by default,
// exponent "exponent", 1000 by default) weighs F, the diffuse lobe
// ("diffuse", 0.18 by default) 1 - F. Reflection only; the result is
// depolarised. With the default ior of 1 there is no specular reflection.
class PhongBsdf : public DeclaredNode<PhongBsdf, AbstractBsdf>
{
public:
    static constexpr const char* typeNameStatic = "phong";

    explicit PhongBsdf(const std::string& name);
    PhongBsdf(const PhongBsdf& other) = default;

    static void declareParameters(Declaration& d);
    // "ior": the value as a number; 1 (and false) when it does not convert.
    bool assignParameter(const std::string& name, const GableTypes::Value& value);

    // Binds the three children; false when one is missing. Warns when the
    // diffuse colour may exceed 1.
    bool prepareType(const PrepareData& data) const override;

    void samplePdf(Bounce* bounce, AbstractSampler* sampler) const override;
    float pdf(const Bounce& bounce, const Vec3f& from, const Vec3f& to, bool eyePath) const override;
    float decay(const Bounce& bounce, const Vec3f& v, bool eyePath) const override;
    void multiply(StokesVectors* sv, const Bounce& bounce) const override;

    // The unpolarised Fresnel reflectance at a cosine c.
    float reflectionCoefficient(float c) const;

    float ior = 1.f;
    // Non-owning; null until prepared.
    mutable const AbstractFilterShader* diffuse = nullptr;
    mutable const AbstractFilterShader* specular = nullptr;
    mutable const AbstractScalarShader* exponent = nullptr;

private:
    // The probability of the specular lobe for a from-direction.
    float specularProbability(const ShaderContext& ctx, const Vec3f& from) const;
    // The exponent of the specular lobe at ctx: below -1, where no lobe has
    // a finite integral, its absolute value (the sampler could not draw it).
    float lobeExponent(const ShaderContext& ctx) const;
};
