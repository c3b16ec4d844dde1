#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "distributions/spheremapdistribution.h"
#include "nodes/emitters/abstractemitter.h"

class AbstractImage;
class AbstractSpectrum;
class AbstractTextureData;

// Emitted radiance read, direction by direction and wavelength by
// wavelength, from a fisheye image of the hemisphere above the surface (the
// image's centre along the normal), held as the child "map". One factor,
// chosen by "photometry", scales it: the map as absolute radiance, or
// normalised so that the surfaces deliver a flux ("lumen", "watt") or an
// exitance ("lux", "wattperm2"). Directions are drawn by importance from
// the image. The image stays attached: emission reads it at render time.
// The "base" spectrum child is required but does not enter the emission.
class HemisphereMapEmitter : public DeclaredNode<HemisphereMapEmitter, AbstractEmitter>
{
public:
    static constexpr const char* typeNameStatic = "hemispheremap";
    enum Photometry : int32_t { Radiance = 0, RadiantIntensity = 1, Lumen = 2, Lux = 3, Watt = 4, WattPerM2 = 5 };
    static constexpr float maxValue = 1e20f;

    explicit HemisphereMapEmitter(const std::string& name);

    ParameterList parameters() const override;
    bool setParameter(const std::string& name, const GableTypes::Value& value) override;
    // False without a "map" or "base", or when the map holds no pixels.
    bool prepareType(const PrepareData& data) const override;
    // A draw below the horizon is reported as kind NoSample with density 0.
    void samplePdf(Bounce* bounce, AbstractSampler* sampler) const override;
    float pdf(const Bounce& bounce) const override;
    void addEmission(StokesVectors* sv, const Bounce& bounce, float weight) const override;
    bool isNonZero(const ShaderContext& ctx) const override;
    float approxImportance(float area) const override;
    float approxPower(float area) const override;
    float approxLuminousEmittance(float area) const override;

    // The factor of the map's values for a total emitting area (m^2); 0
    // when the integral or the area it divides by is not positive.
    float emissionFactor(float area) const;

    int32_t projection() const { return m_projection; }
    float thetaMax() const { return m_thetaMax; }
    int32_t photometry() const { return m_photometry; }
    float value() const { return m_value; }
    const SphereMapDistribution& distribution() const { return m_distribution; }

private:
    class TextureView;

    int32_t m_projection = 0;
    float m_thetaMax = 90.f;
    int32_t m_photometry = Radiance;
    float m_value = 1.f;
    mutable const AbstractImage* m_map = nullptr;
    mutable const AbstractSpectrum* m_base = nullptr;
    mutable SphereMapDistribution m_distribution;
    mutable const AbstractTextureData* m_texture = nullptr;
    mutable std::shared_ptr<const TextureView> m_view; // what the distribution reads
    mutable float m_importanceIntegral = 0.f;
    mutable float m_powerIntegral = 0.f;
    mutable float m_luminousIntegral = 0.f;
};
