#pragma once

#include <vector>

#include "distributions/discretedistribution.h"
#include "gabletypes/ssvec.h"
#include "nodes/environments/abstractenvironment.h"

class AbstractImage;
class AbstractSpectrum;
class AbstractTextureData;

// Light from a latitude-longitude image (type "envmap"), times the "base"
// spectrum, turned by an up and a front vector and optionally rescaled so
// that the map delivers a chosen horizontal illuminance, average luminance,
// horizontal irradiance or average radiance.
//
// Map layout, in the local frame x = front, y = up x front, z = up: v runs
// from straight down (0) over the horizon (0.5) to straight up (1), u =
// 1 - azimuth / (2 pi) modulo 1 with the azimuth turning from front towards
// up x front. Look-ups are bilinear, wrapped in u and clamped in v, so that
// column j sits at u = j / W and row i at v = i / (H - 1).
//
// Directions are importance sampled by a table over rows and, within each
// row, over its pixels, weighted by importance times pixel solid angle; a
// tent jitter around the picked pixel matches the bilinear look-up. The
// density of a direction is that of this sampling (density()), the same
// for sampleDirection and sampleProbability.
class EnvMapEnvironment : public DeclaredNode<EnvMapEnvironment, AbstractEnvironment>
{
public:
    static constexpr const char* typeNameStatic = "envmap";
    enum Normalize : int { Disabled = 0, HzIllum = 1, AvgLum = 2, HzPower = 3, AvgRad = 4 };
    // Bilinear, wrapped in u, clamped in v.
    static constexpr int kLookupFlags = 5;

    explicit EnvMapEnvironment(const std::string& name);

    ParameterList parameters() const override;
    bool setParameter(const std::string& name, const GableTypes::Value& value) override;
    // Orients the map, builds the sampling tables and the scale.
    bool prepareType(const PrepareData& data) const override;

    void addRadiance(StokesVectors* stokes, const Vec3f& direction, const Vec3f& frameVector) const override;
    bool polarized() const override { return false; }
    float approxAverageRadiantImportance() const override;
    Vec3f sampleDirection(AbstractSampler* sampler, float* pdf) const override;
    float sampleProbability(const Vec3f& direction) const override;
    bool densityFromDirection() const override { return true; }
    Vec3f sampleDirectionOnly(AbstractSampler* sampler) const override;
    bool directionFromTwoNumbers() const override { return true; }
    Vec3f directionFromNumbers(double u1, double u2) const override;

    // World direction to map coordinates and back; used by the ground
    // filter shader too, so they are public.
    GableMath::Vec2<float> sphericalToUv(const Vec3f& direction) const;
    Vec3f uvToSpherical(const GableMath::Vec2<float>& uv) const;
    // A sample of the tent of half-width 1 around index, from x in [0, 1):
    // the weight bilinear interpolation gives to the pixel at index.
    static float bilinearSamplingFunc(float x, int index);

    // Set by prepareType; the children own them.
    mutable const AbstractImage* m_image = nullptr;
    mutable const AbstractTextureData* m_textureData = nullptr;
    mutable const AbstractSpectrum* m_base = nullptr;
    // A uniform base's values (the same at every wavelength), kept so that a
    // look-up does not ask the base for them; unset for other bases.
    mutable SSVec m_uniformBase{0.f};
    mutable bool m_baseIsUniform = false;
    mutable double m_totalImportance = 0.0;
    // Normalised by prepareType, which writes them back.
    mutable Vec3f m_up{0.f, 0.f, 1.f};
    mutable Vec3f m_front{1.f, 0.f, 0.f};
    int m_normalizeMode = HzIllum;
    float m_value = 1000.f;
    // Rows R0 = front, R1 = up x front, R2 = up: world = l.x R0 + l.y R1 + l.z R2.
    mutable Vec3f m_localToWorld[3] = {{1.f, 0.f, 0.f}, {0.f, 1.f, 0.f}, {0.f, 0.f, 1.f}};
    mutable Vec3f m_worldToLocal[3] = {{1.f, 0.f, 0.f}, {0.f, 1.f, 0.f}, {0.f, 0.f, 1.f}};
    mutable float m_scale = 1.f;
    mutable std::vector<DiscreteDistribution<void>> m_rowDistributions;
    mutable DiscreteDistribution<void> m_rowSelector;
    mutable uint32_t m_width = 0;
    mutable uint32_t m_height = 0;
    // Per pixel (row by row, W x H), the probability with which the tables
    // pick it (the end rows' counted twice) times W (H - 1) / (2 pi^2): the
    // density per steradian of a direction at the pixel's own coordinates,
    // times the sine of its angle from the up axis. Made by prepareType, so
    // that a density is a bilinear blend of four entries.
    mutable std::vector<float> m_pixelDensity;

private:
    void orient() const;
    // sphericalToUv, and the sine of the direction's angle from the up axis
    // in *sinPolar: its distance from the axis over its length.
    GableMath::Vec2<float> uvAndSinPolar(const Vec3f& direction, float* sinPolar) const;
    // Density per steradian with which sampleDirection picks the direction
    // at map coordinates uv, sinPolar the sine of its angle from the up axis.
    float density(const GableMath::Vec2<float>& uv, float sinPolar) const;
    // Fills m_pixelDensity from the sampling tables.
    void buildPixelDensity() const;
};
