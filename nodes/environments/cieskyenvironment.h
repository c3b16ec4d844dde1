#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "distributions/discretedistribution.h"
#include "nodes/environments/abstractenvironment.h"

class AbstractSpectrum;

// The tabulated luminance of an analytic sky over the upper hemisphere and
// the importance sampling built on it, shared by the CIE and Perez skies.
//
// Row r (0..511) lies at elevation r * 90 deg / 511 (row 0 on the horizon,
// row 511 at the zenith), column k (0..1023) at azimuth 2 pi k / 1024 from
// the sky x axis (towards the sun) to the sky y axis. A direction is sampled
// by picking one of the 511 bands between adjacent rows, a sine of elevation
// inside the band from a profile linear between the two rows' mean
// luminances, and a column of one of the two rows with a tent jitter; the
// density reported is the map value interpolated bilinearly, normalised by
// the map's integral.
class SkyLuminanceMap
{
public:
    using Vec3f = GableMath::Vec3<float>;
    static constexpr uint32_t mapWidth = 1024;
    static constexpr uint32_t mapHeight = 512;

    // The sky frame from an up vector and the sun: the zenith is normalised
    // in place (a zero vector becomes (0, 0, 1)); the y axis is zenith x sun,
    // with a substitute perpendicular to the zenith when the sun lies along
    // it; the x axis is y x zenith, the sun's azimuth.
    void buildFrame(Vec3f* zenith, const Vec3f& sun);
    // Fills the rows with the luminance of the map directions, then the band
    // selector and slopes. Negative or non-finite values are taken as 0.
    // Returns the band selector's total (the integral of the luminance over
    // the upper hemisphere); the density factor is its inverse, or 0 for a
    // black map (which then is never sampled).
    double build(const std::function<float(const Vec3f&)>& luminance);

    Vec3f direction(float s, float phi) const;
    float valuePix(int col, int row) const;
    float valuePix(int row) const { return rowTotals[static_cast<size_t>(row)]; }
    float valueG(float u, float s) const;
    Vec3f sample(AbstractSampler* sampler, float* pdf) const;
    float probability(const Vec3f& direction) const;

    Vec3f zenith{0.f, 0.f, 1.f};
    Vec3f xAxis{1.f, 0.f, 0.f};
    Vec3f yAxis{0.f, 1.f, 0.f};
    std::vector<DiscreteDistribution<void>> rowDistributions;
    DiscreteDistribution<void> bandSelector;
    std::vector<float> rowSines;
    std::vector<float> bandSlopes;
    std::vector<float> rowTotals;
    float densityFactor = 0.f;
};

// The CIE general sky (type "ciesky"): a gradation in the zenith angle times
// a scattering indicatrix in the angle to the sun, scaled to the zenith
// luminance "lz" and coloured by the "base" child. One of the fifteen
// standard sky types ("t1".."t15"), the traditional overcast sky ("ms"), or
// five tuned parameters. The sky has no sun disc.
class CieSkyEnvironment : public DeclaredNode<CieSkyEnvironment, AbstractEnvironment>
{
public:
    static constexpr const char* typeNameStatic = "ciesky";
    enum Mode : int { Preset = 0, Tuned = 1 };

    explicit CieSkyEnvironment(const std::string& name);

    // The sixteen sky type names in index order: "ms", "t1" .. "t15".
    static const std::vector<std::string>& skyCodes();

    static void declareParameters(Declaration& d);
    bool assignParameter(const std::string& name, const GableTypes::Value& value);

    bool prepareType(const PrepareData& data) const override;

    void addRadiance(StokesVectors* stokes, const Vec3f& direction, const Vec3f& frameVector) const override;
    bool polarized() const override { return false; }
    float approxAverageRadiantImportance() const override;
    Vec3f sampleDirection(AbstractSampler* sampler, float* pdf) const override;
    float sampleProbability(const Vec3f& direction) const override;

    // The luminance in cd/m2 of the sky along a world direction; 0 below the
    // horizon. Valid after preparation.
    float luminance(const Vec3f& direction) const;
    // The indicatrix at the cosine of the angle to the sun.
    float f(float cosChi) const;
    // The gradation at the cosine of the zenith angle.
    float phi(float cosZ) const;
    // a .. e of the sky type (type "ms" leaves them).
    void assignPreset();

    float valuePix(int col, int row) const { return m_map.valuePix(col, row); }
    float valuePix(int row) const { return m_map.valuePix(row); }
    float valueG(float u, float s) const { return m_map.valueG(u, s); }
    // For x uniform in [0, 1): a sample of the tent of half-width 1 centred
    // on i, the weight bilinear interpolation gives to sample i.
    static float bilinearSamplingFunc(float x, int i);

    const SkyLuminanceMap& map() const { return m_map; }

    Vec3f sunDirection{0.70710677f, 0.f, 0.70710677f};
    Vec3f zenith{0.f, 0.f, 1.f};
    float zenithLuminance = 5000.f;
    int skyType = 5;
    int mode = Preset;
    float a = 0.f, b = -1.f, c = 0.f, d = -1.f, e = 0.f;

private:
    mutable const AbstractSpectrum* m_base = nullptr;
    mutable float m_indicatrixFactor = 0.f;
    mutable float m_zenithIndicatrix = 1.f;
    mutable float m_zenithGradation = 1.f;
    // 1 / (zenith indicatrix * zenith gradation) * lz, or 0 when that
    // normalisation is not a positive finite number.
    mutable float m_luminanceScale = 0.f;
    // 1 / the base's luminous power, or 0 for a base without any.
    mutable float m_baseFactor = 0.f;
    mutable SkyLuminanceMap m_map;
};
