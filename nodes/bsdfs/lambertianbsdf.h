#pragma once

#include <string>

#include "nodes/bsdfs/abstractbsdf.h"

class AbstractFilterShader;

// Ideal diffuse reflection (type "lambertian") with the colour of the
// filter-shader child "diffuse" (a constant 0.18 by default). When that
// shader has an alpha channel the surface is cut out: with probability
// 1 - alpha light passes straight through. The result is depolarised. It is
// the default BSDF of the generic material.
class LambertianBsdf : public DeclaredNode<LambertianBsdf, AbstractBsdf>
{
public:
    static constexpr const char* typeNameStatic = "lambertian";

    explicit LambertianBsdf(const std::string& name);
    LambertianBsdf(const LambertianBsdf& other) = default;

    // Binds the effective "diffuse" shader; false without one. Warns when
    // its values may exceed 1.
    bool prepareType(const PrepareData& data) const override;

    void samplePdf(Bounce* bounce, AbstractSampler* sampler) const override;
    // The cosine law's density of an opaque surface's draw.
    float sampleWithDensity(Bounce* bounce, AbstractSampler* sampler) const override;
    float pdf(const Bounce& bounce, const Vec3f& from, const Vec3f& to, bool eyePath) const override;
    float decay(const Bounce& bounce, const Vec3f& v, bool eyePath) const override;
    void multiply(StokesVectors* sv, const Bounce& bounce) const override;
    bool hasZeroTransmission(const Bounce& bounce) const override;
    bool isPureSpecular(const Bounce& bounce) const override;
    bool mayHavePassthrough(bool mediaDiffer) const override;
    float passthroughProba(const Bounce& bounce, const Vec3f& v) const override;
    // The cosine step's two numbers, and the cut-out surface's choice.
    int drawNumbers() const override { return cutOut ? 3 : 2; }

    // Non-owning; null until prepared.
    mutable const AbstractFilterShader* diffuse = nullptr;
    // The diffuse shader's hasAlpha, kept at preparation: it is fixed for a
    // prepared shader and asked at every vertex.
    mutable bool cutOut = false;
};
