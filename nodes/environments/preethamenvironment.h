#pragma once

#include <cmath>
#include <string>

#include "core/samplers/abstractsampler.h"
#include "nodes/environments/abstractenvironment.h"
#include "nodes/environments/sundisc.h"
#include "nodes/spectra/tabulatedspectrum.h"

class AbstractSpectrum;

// A clear daylight sky after the Preetham analytic model (type "preetham",
// also read under the older name "skylight"): Perez distributions of the
// sky's luminance and chromaticity scaled to the model's zenith values,
// turned into spectra by the CIE daylight components, partially polarised;
// a sun disc of the extraterrestrial solar radiance attenuated along the
// sun's air mass; and below the horizon a Lambertian ground lit by sky and
// sun, coloured by the "albedo" child. "atmosphere" off leaves the
// unattenuated sun on black.
class PreethamEnvironment : public DeclaredNode<PreethamEnvironment, AbstractEnvironment>
{
public:
    static constexpr const char* typeNameStatic = "preetham";

    explicit PreethamEnvironment(const std::string& name);

    static void declareParameters(Declaration& d);
    bool assignParameter(const std::string& name, const GableTypes::Value& value);

    bool prepareType(const PrepareData& data) const override;

    void addRadiance(StokesVectors* stokes, const Vec3f& direction, const Vec3f& frameVector) const override;
    float approxAverageRadiantImportance() const override { return m_averageImportance; }
    Vec3f sampleDirection(AbstractSampler* sampler, float* pdf) const override;
    float sampleProbability(const Vec3f& direction) const override;

    bool insideSunDisc(const Vec3f& direction) const
    {
        return SunDisc::inside(direction, m_sunDirection, m_cosSunRadius);
    }
    // (Y, x, y): the sky luminance in cd/m2 and its chromaticity, for a
    // direction at zenith cosine cosTheta and at cosine cosGamma to the sun.
    Vec3f skyYxy(float cosTheta, float cosGamma) const;

    float skyIlluminance() const { return m_skyIlluminance; }
    float sunIlluminance() const { return m_sunIlluminance; }
    float sunProbability() const { return m_sunProbability; }
    float sunSolidAngle() const { return m_sunSolidAngle; }
    const TabulatedSpectrum& sunSpectrum() const { return m_sunSpectrum; }

    Vec3f m_sunPosition{-0.4629f, -0.8201f, 0.3365f};
    float m_turbidity = 2.f;
    bool m_atmosphere = true;
    Vec3f m_zenith{0.f, 0.f, 1.f};

private:
    mutable const AbstractSpectrum* m_albedo = nullptr;
    mutable TabulatedSpectrum m_sunSpectrum{""};
    mutable TabulatedSpectrum m_daylightS0{""};
    mutable TabulatedSpectrum m_daylightS1{""};
    mutable TabulatedSpectrum m_daylightS2{""};
    mutable float m_sunSolidAngle = 0.f;
    mutable float m_skyIlluminance = 0.f;
    mutable float m_sunIlluminance = 0.f;
    mutable float m_averageImportance = 0.f;
    mutable float m_sunProbability = 0.f;
    mutable float m_zenithYxy[3] = {0.f, 0.f, 0.f};
    mutable float m_skyM1 = 0.f;
    mutable float m_skyM2 = 0.f;
    mutable float m_invSunLuminance = 0.f;
    mutable float m_polarizationScale = 0.f;
    mutable double m_cosSunRadius = 0.0;
    mutable GableMath::Vec3<double> m_sunDirection{0.0, 0.0, 0.0};
    // The zenith cosine of the sun that the sky model uses: that of the sun,
    // but at least 0 (a sun below the horizon is taken as on it).
    mutable float m_modelCosSun = 0.f;
    // The sun the sky and its polarisation are taken towards: the sun, or
    // below the horizon the point of the horizon under it (skyModelSun).
    mutable Vec3f m_skySun{-0.4629f, -0.8201f, 0.3365f};
};
