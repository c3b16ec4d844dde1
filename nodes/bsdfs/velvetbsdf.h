#pragma once

#include <array>
#include <string>

#include "nodes/bsdfs/abstractbsdf.h"

class AbstractFilterShader;
class AbstractScalarShader;

// A velvet-like reflector (type "velvet"): up to four scattering orders in
// the diffuse reflectance R ("diffuse", 0.18 by default), order k weighing
// R^(k+1) with a Gaussian lobe in the sum of the two cosines. The first
// lobe's width is the "sigma" shader (1 by default); each further order is
// "spread" times wider, and "rebounce" governs the share of light that goes
// on to the next order. An alpha channel of the diffuse shader cuts the
// surface out. Directions are drawn after the lobes (see heightDensity).
class VelvetBsdf : public DeclaredNode<VelvetBsdf, AbstractBsdf>
{
public:
    static constexpr const char* typeNameStatic = "velvet";

    explicit VelvetBsdf(const std::string& name);
    VelvetBsdf(const VelvetBsdf& other) = default;

    static void declareParameters(Declaration& d);
    // "rebounce" clamped to [0, 1], "spread" to [1, 5]; a value that is not
    // a number stores 1 and gives false.
    bool assignParameter(const std::string& name, const GableTypes::Value& value);

    // Binds "diffuse" and "sigma"; false without either.
    bool prepareType(const PrepareData& data) const override;

    void samplePdf(Bounce* bounce, AbstractSampler* sampler) const override;
    float pdf(const Bounce& bounce, const Vec3f& from, const Vec3f& to, bool eyePath) const override;
    float decay(const Bounce& bounce, const Vec3f& v, bool eyePath) const override;
    void multiply(StokesVectors* sv, const Bounce& bounce) const override;
    bool hasZeroTransmission(const Bounce& bounce) const override;
    bool isPureSpecular(const Bounce& bounce) const override;
    bool mayHavePassthrough(bool mediaDiffer) const override;
    float passthroughProba(const Bounce& bounce, const Vec3f& v) const override;

    // The coefficients c0..c3 of R, R^2, R^3, R^4 for the absolute cosines
    // x and y of the two directions and the first lobe width sigma.
    std::array<float, 4> brdf(float x, float y, float sigma) const;
    // The float error function and its complement of z >= 0 that brdf
    // evaluates (eight at a time), for a look at their accuracy.
    static std::array<float, 2> erfAndErfc(float z);

    // The law of the drawn direction, seen from a known direction of
    // absolute cosine x: its azimuth uniform, its absolute cosine y on
    // [0, 1] of density heightDensity (the solid-angle density is that over
    // 2 pi). A mixture of the orders' lobes in y, each a Rayleigh law
    // y exp(-y^2 / (2 s_k^2)) of the order's width cut at 1, weighed by the
    // order's share of the light (the mean of its shares at the grazing
    // height and at x). Order k's value falls with y as exp(-(x + y)^2 /
    // (2 s_k^2)), and its cosine factor is y: the weight f cos / pdf stays
    // bounded for every width, where a uniform or cosine draw let it grow
    // without bound for narrow lobes (as 1 / sigma, or 1 / sigma^2, at
    // grazing). A width that is no number above 0 draws the cosine law.
    double heightDensity(float x, float sigma, double y) const;
    // The height y whose share of that law below it is c in [0, 1].
    double heightOf(float x, float sigma, double c) const;

    float rebounce = 0.8f;
    float spread = 1.6f;
    // Non-owning; null until prepared.
    mutable const AbstractFilterShader* diffuse = nullptr;
    mutable const AbstractScalarShader* sigma = nullptr;
};
