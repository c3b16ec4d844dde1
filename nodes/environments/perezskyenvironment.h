#pragma once

#include <string>

#include "nodes/environments/cieskyenvironment.h"

class AbstractSpectrum;

// The Perez all-weather sky (type "perezsky"): a gradation in the zenith
// angle times a circumsolar and backscatter term in the angle to the sun,
// with the five coefficients a .. e as parameters. The sky is scaled so that
// it gives "dhi" on a horizontal surface, read as an illuminance (lx) or an
// irradiance (W/m2); the "base" child gives the colour. No sun disc. The
// luminance map and its sampling are those of the CIE sky.
class PerezSkyEnvironment : public DeclaredNode<PerezSkyEnvironment, AbstractEnvironment>
{
public:
    static constexpr const char* typeNameStatic = "perezsky";
    enum DhiType : int { Illuminance = 0, Irradiance = 1 };

    explicit PerezSkyEnvironment(const std::string& name);

    static void declareParameters(Declaration& d);
    bool assignParameter(const std::string& name, const GableTypes::Value& value);

    bool prepareType(const PrepareData& data) const override;

    void addRadiance(StokesVectors* stokes, const Vec3f& direction, const Vec3f& frameVector) const override;
    bool polarized() const override { return false; }
    float approxAverageRadiantImportance() const override { return m_averageImportance; }
    Vec3f sampleDirection(AbstractSampler* sampler, float* pdf) const override;
    float sampleProbability(const Vec3f& direction) const override;

    // The model's relative luminance along a world direction (not scaled by
    // "dhi"); 0 below the horizon and where the model is negative.
    float luminance(const Vec3f& direction) const;

    float valuePix(int col, int row) const { return m_map.valuePix(col, row); }
    float valuePix(int row) const { return m_map.valuePix(row); }
    float valueG(float u, float s) const { return m_map.valueG(u, s); }
    static float bilinearSamplingFunc(float x, int i) { return CieSkyEnvironment::bilinearSamplingFunc(x, i); }

    const SkyLuminanceMap& map() const { return m_map; }
    float scale() const { return m_scale; }

    Vec3f sunDirection{-0.4629f, -0.8201f, 0.3365f};
    Vec3f zenith{0.f, 0.f, 1.f};
    int dhiType = Illuminance;
    float dhi = 2000.f;
    float a = -0.855285f, b = -0.385745f, c = 12.95692f, d = -3.45105f, e = 0.231486f;

private:
    mutable const AbstractSpectrum* m_base = nullptr;
    mutable SkyLuminanceMap m_map;
    mutable float m_scale = 0.f;
    mutable float m_averageImportance = 0.f;
};
