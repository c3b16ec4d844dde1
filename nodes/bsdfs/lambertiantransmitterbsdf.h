#pragma once

#include <string>

#include "nodes/bsdfs/abstractbsdf.h"

class AbstractFilterShader;

// Ideal diffuse transmission (type "lambertian_transmitter"): light arriving
// on one side leaves on the other, cosine-distributed, with the colour of the
// filter-shader child "diffuse" (a constant 0.18 by default). Nothing is
// reflected, there is no alpha cut-out, and the result is depolarised.
class LambertianTransmitterBsdf : public DeclaredNode<LambertianTransmitterBsdf, AbstractBsdf>
{
public:
    static constexpr const char* typeNameStatic = "lambertian_transmitter";

    explicit LambertianTransmitterBsdf(const std::string& name);
    LambertianTransmitterBsdf(const LambertianTransmitterBsdf& other) = default;

    // Binds the effective "diffuse" shader; false without one. Warns when
    // its values may exceed 1.
    bool prepareType(const PrepareData& data) const override;

    void samplePdf(Bounce* bounce, AbstractSampler* sampler) const override;
    float pdf(const Bounce& bounce, const Vec3f& from, const Vec3f& to, bool eyePath) const override;
    float decay(const Bounce& bounce, const Vec3f& v, bool eyePath) const override;
    void multiply(StokesVectors* sv, const Bounce& bounce) const override;
    bool hasZeroTransmission(const Bounce&) const override { return false; }

    // Non-owning; null until prepared.
    mutable const AbstractFilterShader* diffuse = nullptr;
};
