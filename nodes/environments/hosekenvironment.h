#pragma once

#include <array>
#include <memory>
#include <string>

#include "nodes/environments/abstractenvironment.h"
#include "nodes/spectra/abstractspectrum.h"

class TabulatedSpectrum;

// A clear sky after the Hosek-Wilkie spectral sky model with its solar
// radiance and limb-darkening extension (type "hosek"): the model's data,
// interpolated in turbidity and in the sun's elevation and blended by the
// spectral "albedo" child, are baked at preparation onto the scene's 1024
// wavelength samples. The sky is partially polarised; the sun disc has a
// scalable angular size ("sunscale") that keeps its power; below the horizon
// lies a Lambertian ground lit by sky and sun.
//
// Tables of 1024 floats are in the packet order of the spectra: entry
// 8 b + l belongs to lane l of bin b, and one bin serves a path's eight
// wavelengths.
class HosekEnvironment : public DeclaredNode<HosekEnvironment, AbstractEnvironment>
{
public:
    static constexpr const char* typeNameStatic = "hosek";
    using Table = std::array<float, 1024>;

    explicit HosekEnvironment(const std::string& name);

    static void declareParameters(Declaration& d);
    bool assignParameter(const std::string& name, const GableTypes::Value& value);

    bool prepareType(const PrepareData& data) const override;

    void addRadiance(StokesVectors* stokes, const Vec3f& direction, const Vec3f& frameVector) const override;
    float approxAverageRadiantImportance() const override { return m_averageImportance; }
    Vec3f sampleDirection(AbstractSampler* sampler, float* pdf) const override;
    float sampleProbability(const Vec3f& direction) const override;

    bool insideSunDisc(const Vec3f& direction) const;
    // What a sky direction gives every wavelength bin alike: its zenith
    // cosine (>= 0), its cosine to the sun and the terms of the model taken
    // from them alone.
    struct SkyPoint
    {
        SkyPoint(float cosTheta, float cosGamma);
        float cosTheta, cosGamma, gamma, inverseHeight, rootCosTheta;
    };
    // Where a direction inside the sun disc lies: its segment of the solar
    // data, the position within it and its distance from the limb.
    struct SunPoint
    {
        int segment;
        float x, mu;
    };
    SunPoint sunPoint(float cosTheta, const Vec3f& direction) const;
    // The sky distribution of the model at zenith cosine cosTheta (>= 0) and
    // cosine cosGamma to the sun, for the eight wavelengths of w.
    SSVec getRadianceInternal(uint32_t w, const SkyPoint& point) const;
    SSVec getRadianceInternal(uint32_t w, float cosTheta, float cosGamma) const
    {
        return getRadianceInternal(w, SkyPoint(cosTheta, cosGamma));
    }
    // The sky radiance in W/(m2 sr m).
    SSVec diffuseRadiance(uint32_t w, const SkyPoint& point) const;
    SSVec diffuseRadiance(uint32_t w, float cosTheta, float cosGamma) const
    {
        return diffuseRadiance(w, SkyPoint(cosTheta, cosGamma));
    }
    // The solar radiance inside the disc along a world direction, limb
    // darkening included.
    SSVec directRadiance(uint32_t w, const SunPoint& point) const;
    SSVec directRadiance(uint32_t w, float cosTheta, const Vec3f& direction) const
    {
        return directRadiance(w, sunPoint(cosTheta, direction));
    }
    SSVec groundRadiance(uint32_t w) const;
    Vec3f sampleDirect(AbstractSampler* sampler, float* pdf) const;
    Vec3f sampleDiffuse(AbstractSampler* sampler, float* pdf) const;

    float sunProbability() const { return m_sunProbability; }
    float sunRadius() const { return m_sunRadius; }
    const Table& groundIrradiance() const { return m_groundIrradiance; }
    const Table& radianceScale() const { return m_radianceScale; }
    const Table& coefficients(int parameter) const { return m_coefficients[static_cast<size_t>(parameter)]; }

    Vec3f m_sunPosition{-0.4629f, -0.8201f, 0.3365f};
    float m_turbidity = 2.f;
    Vec3f m_zenith{0.f, 0.f, 1.f};
    float m_sunScale = 1.f;

private:
    mutable const AbstractSpectrum* m_albedo = nullptr;
    mutable GableMath::Vec3<double> m_sunDirection{0.0, 0.0, 0.0};
    mutable double m_cosSunRadius = 0.0;
    alignas(32) mutable Table m_radianceScale{};
    alignas(32) mutable std::array<Table, 9> m_coefficients{};
    mutable std::array<std::array<std::shared_ptr<TabulatedSpectrum>, 4>, 45> m_solarCoefficients;
    mutable std::array<std::shared_ptr<TabulatedSpectrum>, 6> m_limbDarkening;
    alignas(32) mutable Table m_groundIrradiance{};
    mutable float m_sunProbability = 0.f;
    mutable float m_averageImportance = 0.f;
    mutable float m_sunRadius = 0.f;
    mutable float m_invSunScale = 1.f;
    // The sun the sky and its polarisation are taken towards: the sun, or
    // below the horizon the point of the horizon under it (skyModelSun).
    mutable Vec3f m_skySun{-0.4629f, -0.8201f, 0.3365f};
};
