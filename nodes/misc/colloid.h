#pragma once

#include <complex>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "nodes/scenenode/noderegistration.h"

class AbstractDielectricFunc;

// What a colloid adds to a medium at one wavelength, per micrometre of
// path: the size-integrated coefficients, the mean asymmetry, the bulk term
// (its addition to the medium's real index) and the mean phase function at
// the cosines asked for.
struct ColloidProperties
{
    float scattering = 0.f;
    float extinction = 0.f;
    float asymmetry = 0.f;
    float bulk = 0.f;
    std::vector<float> phase;
};

// A population of small spheres suspended in a medium (class "colloid",
// type "default"): the particles' material (the dielectric function child
// "Particle"), the volume fraction they fill ("density") and the number
// distribution over radius in micrometres ("sizedistribution", rows taken
// in the order given). The Mie medium asks it for its properties at every
// tabulation wavelength, from several preparation threads at once: every
// query is const.
//
// The properties are Mie theory for one sphere in an absorbing host,
// integrated over the distribution with a right-end rule: each interval
// contributes the cross-sections of its right end, weighted by its width and
// by the mean of its two end values. Mie theory is single precision except
// for the coefficient recurrences of the colloid's own sums (see
// preciseCoefficients).
class Colloid : public SceneNodeFamily<Colloid>
{
public:
    static constexpr const char* classNameLiteral = "colloid";
    static constexpr const char* typeNameStatic = "default";
    using Complex = std::complex<float>;

    // One sphere at one wavelength: the caller fills the first seven fields
    // (lengths in micrometres), allAnBn the coefficients a and b (entry 0 is
    // 0, then orders 1..N).
    struct ScatterCoefficients
    {
        float wavelength = 0.f;
        float radius = 0.f;
        Complex hostIndex;
        Complex particleIndex;
        Complex x; // 2 pi r m_h / lambda
        Complex y; // 2 pi r m_p / lambda
        uint32_t seriesLength = 0;
        std::vector<Complex> a;
        std::vector<Complex> b;
    };

    explicit Colloid(const std::string& name);

    AbstractSceneNode* clone() const override { return new Colloid(*this); }
    std::string typeName() const override { return typeNameStatic; }

    // "density" (0..1) and "sizedistribution" (rows "size" in micrometres,
    // "value" relative number density).
    static void declareParameters(NodeDeclaration<Colloid>& d);
    // Binds "Particle" and stores the wavelength range; false without a
    // particle material or with negative values.
    bool prepareType(const PrepareData& data) const override;

    // The first and the last size of the distribution as given (0 when it is
    // empty).
    virtual float getRmin() const;
    virtual float getRmax() const;
    // The largest |k| / lambda (lambda in micrometres) of the particle
    // material over the 1024 tabulation wavelengths.
    virtual float getnmax() const;
    // The particle volume of the distribution (cubic micrometres per unit of
    // the relative values).
    virtual float getVolume() const;
    virtual float getDensity() const { return m_density; }
    // density / volume: relative values to particles per cubic micrometre.
    float getRatio() const;

    // wavelength in metres, mu the scattering-angle cosines. Valid after a
    // successful preparation.
    ColloidProperties getColloidProperties(const AbstractDielectricFunc& host, float wavelength,
                                           const std::vector<float>& mu) const;

    const std::vector<std::pair<float, float>>& sizeDistribution() const { return m_sizeDistribution; }

    // --- Mie theory of one sphere ----------------------------------------
    // The series length for a size parameter: ceil(|z| + 4.3 cbrt|z| + 1).
    static int maxIteration(Complex z);
    // Logarithmic derivatives D_n(z), n = 0..M, by downward recurrence from
    // D_M = 0. Empty for M < 0.
    static std::vector<Complex> An_z_M(Complex z, int M);
    static void all_AN_BN(ScatterCoefficients& record, const std::vector<Complex>& Dx,
                          const std::vector<Complex>& Dy);
    // The series length and the coefficients of a filled record, with the
    // recurrences run in double precision (what the colloid uses): single
    // precision loses the coefficients near the zeros of psi_n(x).
    static void preciseCoefficients(ScatterCoefficients& record);
    // Cross-sections in square micrometres.
    static float extinc(const ScatterCoefficients& record);
    static float scatter(const ScatterCoefficients& record);
    // NaN for a series shorter than 2.
    static float asym_g(const ScatterCoefficients& record);
    static float bulk_medium(const ScatterCoefficients& record);
    // Per steradian, normalised to 1 over the sphere; eight cosines per
    // pass (a last partial block is padded).
    static std::vector<float> phase_func(const ScatterCoefficients& record, const std::vector<float>& mu);

private:
    bool setDensity(const GableTypes::Value& value);
    bool setSizeDistribution(const GableTypes::Value& value);
    GableTypes::Value::Table sizeDistributionTable() const;

    mutable const AbstractDielectricFunc* m_particle = nullptr;
    float m_density = 1e-9f;
    std::vector<std::pair<float, float>> m_sizeDistribution;
    mutable float m_wlMin = 0.f;
    mutable float m_wlMax = 0.f;
};
