#pragma once

#include <string>

#include "nodes/bsdfs/abstractbsdf.h"

class AbstractFilterShader;
class AbstractScalarShader;

// Rough diffuse reflection after Oren and Nayar (type "oren_nayar"): V-shaped
// facets whose slope spread is the roughness sigma (scalar-shader child
// "sigma", 0.5 by default), with a direct and an interreflection term, in the
// colour of the filter-shader child "diffuse" (a constant 0.18 by default).
// As the Lambertian BSDF it has an alpha cut-out, depolarises and draws its
// directions from the cosine law.
class OrenNayarBsdf : public DeclaredNode<OrenNayarBsdf, AbstractBsdf>
{
public:
    static constexpr const char* typeNameStatic = "oren_nayar";

    explicit OrenNayarBsdf(const std::string& name);
    OrenNayarBsdf(const OrenNayarBsdf& other) = default;

    // Binds "diffuse" and "sigma"; false when either is missing. Warns when
    // the colour may exceed 1.
    bool prepareType(const PrepareData& data) const override;

    void samplePdf(Bounce* bounce, AbstractSampler* sampler) const override;
    float pdf(const Bounce& bounce, const Vec3f& from, const Vec3f& to, bool eyePath) const override;
    float decay(const Bounce& bounce, const Vec3f& v, bool eyePath) const override;
    void multiply(StokesVectors* sv, const Bounce& bounce) const override;
    bool hasZeroTransmission(const Bounce& bounce) const override;
    bool isPureSpecular(const Bounce& bounce) const override;
    bool mayHavePassthrough(bool mediaDiffer) const override;
    float passthroughProba(const Bounce& bounce, const Vec3f& v) const override;

    struct Factors
    {
        float r1; // direct term
        float r2; // interreflection term
    };
    // The two factors of the model for the bounce's directions, each in [0, 1].
    Factors computeR1R2(const Bounce& bounce) const;
    // The factors for a roughness sigma before any limit (NaN for a NaN
    // sigma; A = 1 and no other term below 0, the values at 1 above 1).
    static Factors rawFactors(float sigma, const Bounce& bounce);

    // Non-owning; null until prepared.
    mutable const AbstractFilterShader* diffuse = nullptr;
    mutable const AbstractScalarShader* sigma = nullptr;
};
