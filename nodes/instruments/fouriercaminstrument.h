#pragma once

#include <string>
#include <vector>

#include "nodes/instruments/abstractcaminstrument.h"

// A conoscopic camera: it looks at a small spot around its position and
// records the light leaving the spot by direction, not by place. Every
// direction of the front hemisphere lands on one point of the normalised
// Fourier plane [-1, 1]², the direction at 90° from the axis on the unit
// circle, with one of four radial projections. The physical scale of the
// plane is the lens radius. The image is in scene radiance.
class FourierCamInstrument : public DeclaredNode<FourierCamInstrument, AbstractCamInstrument>
{
public:
    static constexpr const char* typeNameStatic = "fouriercam";
    enum Projection : int32_t { Equisolid = 0, Orthographic = 1, Equidistant = 2, Stereographic = 3 };
    static const std::vector<std::string>& projectionNames();

    explicit FourierCamInstrument(const std::string& name);

    static void declareParameters(Declaration& d);
    bool prepareType(const PrepareData& data) const override;
    Ray centerRay(const Vec3f& sensorPoint) const override;
    void sampleLens(AbstractSampler* sampler, InstrumentSample* sample, MediumTracker* tracker) const override;
    void setDirection(InstrumentSample* sample, const Vec3f& direction) const override;
    void setLightPoint(InstrumentSample* sample, const Vec3f& point) const override;
    float rayPdf(const Vec3f& direction, const Vec3f& point) const override;
    ProjectionType projection() const override { return m_projection; }
    float sensorArea() const override { return 4.f * m_lensRadius * m_lensRadius; }
    bool bidirS1T1Hint() const override { return true; }
    std::vector<Gable::Quantity> quantities() const override { return {Gable::QuantitySceneRadiance}; }
    float quantityFactor(Gable::Quantity quantity, int x, int y, int width, int height) const override;
    void computeSensorRect() override;

    // Normalised radius of a direction of cosine c to the axis, and back.
    float mappingFunction(float c) const;
    float reverseMappingFunction(float rho) const;
    // Physical plane area per solid angle at cosine c.
    float dSensorArea_dDirection(float c) const;
    float vignettingCorrectionGain(float c) const;
    float getGain(const Vec3f& p, float c) const;
    // The direction of a plane point; weight 0 (and the zero direction)
    // outside the unit circle.
    Vec3f rayDirection(const Vec3f& p, float* areaFactor, float* weight) const;

    Vec3f m_pos{0.f, 0.f, 0.f};
    mutable Vec3f m_forwards{1.f, 0.f, 0.f};
    mutable Vec3f m_right{0.f, 1.f, 0.f};
    float m_spotRadius = 0.001f;
    float m_lensRadius = 0.01f;
    int32_t m_projection = Equisolid;
};
