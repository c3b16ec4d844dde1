#pragma once

#include <string>
#include <utility>
#include <vector>

#include "distributions/discretedistribution.h"
#include "gabletypes/gablevalue.h"
#include "nodes/bsdfs/abstractbsdf.h"

// A sparkling surface of small flat particles over a base BSDF (type
// "sparklify", base "average", a reflective BSDF by default). The surface
// is cut into Voronoi cells of about 1 / sqrt("density") mm; each cell holds
// one particle whose normal the base draws at normal incidence with a
// generator seeded by the cell, and whose Beckmann roughness is drawn from
// the "roughness" table (rows of angle and weight). Light leaves a particle
// in its Beckmann lobe, applied as a scale on the base's own value, so
// colour and polarisation come from the base.
class SparklifyBsdf : public DeclaredNode<SparklifyBsdf, AbstractBsdf>
{
public:
    static constexpr const char* typeNameStatic = "sparklify";

    struct ParticleProperties
    {
        Vec3f normal; // tangent frame
        float roughness = 0.f;
    };

    explicit SparklifyBsdf(const std::string& name);
    SparklifyBsdf(const SparklifyBsdf& other) = default;

    static void declareParameters(Declaration& d);
    // Also "particlesize" (metres, not listed), which sets the density.
    bool setParameter(const std::string& name, const GableTypes::Value& value) override;
    bool assignDensity(const GableTypes::Value& value);
    // A readable density or particle size of 0, below 0 or not a number
    // falls back to 400 particles per mm^2, named in a warning.
    void warnFallbackDensity(const char* parameter, float given) const;
    bool assignRoughness(const GableTypes::Value& value);
    GableTypes::Value::Table roughnessTable() const;

    // Binds the base, sets the cell size and builds the roughness
    // distribution; false without a positive density, with a negative row
    // or without a base.
    bool prepareType(const PrepareData& data) const override;

    void samplePdf(Bounce* bounce, AbstractSampler* sampler) const override;
    float pdf(const Bounce& bounce, const Vec3f& from, const Vec3f& to, bool eyePath) const override;
    float decay(const Bounce&, const Vec3f&, bool) const override { return 1.f; }
    void multiply(StokesVectors* sv, const Bounce& bounce) const override;

    ParticleProperties getParticleProperties(const Bounce& bounce) const;
    // The Beckmann density of roughness m times cos, h in particle frame.
    static float beckmannHpdf(const Vec3f& h, float m);
    static Vec3f sampleBeckmannHpdf(float u, float v, float m);

    mutable float cellSize = 5e-5f;
    float density = 0.f;
    std::vector<std::pair<float, float>> roughnessRows;
    // Non-owning; null until prepared.
    mutable const AbstractBsdf* baseBsdf = nullptr;
    mutable DiscreteDistribution<float> particleDistribution;
};
