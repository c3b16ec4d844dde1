#pragma once

#include <memory>

#include "nodes/environments/abstractenvironment.h"

class TabulatedSpectrum;

// The sun alone, without a sky (type "directsun"): a cone of 0.25 degrees
// radius around "sunpos" of uniform, unpolarised radiance. The spectrum is the
// extraterrestrial solar irradiance attenuated by "airmass" atmospheres and,
// when "dni" is positive, rescaled to that direct normal irradiance (W/m^2);
// dividing by the disc's solid angle turns it into the disc's radiance.
class DirectSunEnvironment : public DeclaredNode<DirectSunEnvironment, AbstractEnvironment>
{
public:
    static constexpr const char* typeNameStatic = "directsun";

    explicit DirectSunEnvironment(const std::string& name) : DeclaredNode(name) {}

    ParameterList parameters() const override;
    bool setParameter(const std::string& name, const GableTypes::Value& value) override;
    // Builds the disc's radiance spectrum from the embedded solar tables.
    bool prepareType(const PrepareData& data) const override;

    void addRadiance(StokesVectors* stokes, const Vec3f& direction, const Vec3f& frameVector) const override;
    bool polarized() const override { return false; }
    float approxAverageRadiantImportance() const override { return m_averageImportance; }
    bool isLightSource(const ShaderContext& context) const override;
    Vec3f sampleDirection(AbstractSampler* sampler, float* pdf) const override;
    float sampleProbability(const Vec3f& direction) const override;

    bool insideSunDisc(const Vec3f& direction) const;

    GableMath::Vec3<double> m_sunDirection{0.0, 0.0, 1.0};
    float m_airMass = 1.5f;
    float m_dni = 0.f;
    mutable std::shared_ptr<TabulatedSpectrum> m_sunSpectrum;
    // The disc's angular radius is 0.25 degrees; its solid angle is taken as
    // the flat disc pi r^2.
    double m_cosSunRadius = 0.9999904807207345;
    float m_sunSolidAngle = 5.981149e-5f;
    mutable float m_averageImportance = 0.f;
};
