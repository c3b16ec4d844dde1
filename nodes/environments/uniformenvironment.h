#pragma once

#include "nodes/environments/abstractenvironment.h"

class AbstractSpectrum;

// The same radiance from every direction (type "uniform", the default
// environment type): the "spectrum" child's shape, scaled so that "value"
// is the chosen quantity (illuminance or irradiance on a horizontal
// surface, luminance or radiance).
class UniformEnvironment : public DeclaredNode<UniformEnvironment, AbstractEnvironment>
{
public:
    static constexpr const char* typeNameStatic = "uniform";
    enum Normalize : int { Disabled = 0, HzIllum = 1, AvgLum = 2, HzPower = 3, AvgRad = 4 };

    explicit UniformEnvironment(const std::string& name);

    // "normalize" (choice) with "value" under every choice but "disabled",
    // in that choice's unit.
    ParameterList parameters() const override;
    bool setParameter(const std::string& name, const GableTypes::Value& value) override;
    // "value": any single number or a text starting with one, clamped to
    // 0..1e20; anything else stores 0 and gives false.
    bool setValue(const GableTypes::Value& v);
    // "normalize": one of the choice names exactly; else false, unchanged.
    bool setNormalize(const GableTypes::Value& v);

    bool prepareType(const PrepareData& data) const override;

    void addRadiance(StokesVectors* stokes, const Vec3f& direction, const Vec3f& frameVector) const override;
    bool polarized() const override { return false; }
    bool radianceEverywhere(uint32_t code, SSVec* radiance) const override;
    bool sameRadianceEverywhere() const override { return true; }
    float approxAverageRadiantImportance() const override;
    // The default's uniform sphere draw, whose density 1/(4 pi) is every
    // direction's.
    bool densityFromDirection() const override { return true; }
    bool directionFromSamplerSphere() const override { return true; }

    int normalize = HzIllum;
    float value = 1000.f;
    // Set by prepareType; the child keeps the spectrum alive.
    mutable const AbstractSpectrum* spectrum = nullptr;
    mutable float scale = 1.f;
};

// No light at all (type "black"): the environment of a new setup.
class BlackEnvironment : public DeclaredNode<BlackEnvironment, AbstractEnvironment>
{
public:
    static constexpr const char* typeNameStatic = "black";
    explicit BlackEnvironment(const std::string& name) : DeclaredNode(name) {}

    float approxAverageRadiantImportance() const override { return 0.f; }
    bool isLightSource(const ShaderContext&) const override { return false; }
    bool polarized() const override { return false; }
};
