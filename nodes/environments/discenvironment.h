#pragma once

#include "nodes/environments/abstractenvironment.h"

class AbstractSpectrum;

// One luminous disc in the sky (type "disc"): a cone of "radius" degrees
// around "direction" whose radiance is the "spectrum" child, black
// elsewhere. A sun of any size and colour.
class DiscEnvironment : public DeclaredNode<DiscEnvironment, AbstractEnvironment>
{
public:
    static constexpr const char* typeNameStatic = "disc";

    explicit DiscEnvironment(const std::string& name);

    ParameterList parameters() const override;
    bool setParameter(const std::string& name, const GableTypes::Value& value) override;
    bool prepareType(const PrepareData& data) const override;

    void addRadiance(StokesVectors* stokes, const Vec3f& direction, const Vec3f& frameVector) const override;
    bool polarized() const override { return false; }
    float approxAverageRadiantImportance() const override { return m_averageImportance; }
    bool isLightSource(const ShaderContext& context) const override;
    Vec3f sampleDirection(AbstractSampler* sampler, float* pdf) const override;
    float sampleProbability(const Vec3f& direction) const override;

    bool insideSunDisc(const Vec3f& direction) const;

    GableMath::Vec3<double> m_sunDirection{0.0, 0.0, 1.0};
    float m_radius = 0.25f; // degrees
    // Set by prepareType; the child keeps the spectrum alive.
    mutable const AbstractSpectrum* m_spectrum = nullptr;
    mutable float m_sunSolidAngle = 0.f;
    mutable float m_averageImportance = 0.f;
    mutable double m_cosSunRadius = 0.0;
};
