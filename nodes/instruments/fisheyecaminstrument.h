#pragma once

#include "nodes/instruments/abstractcaminstrument.h"

// A camera with a thin circular aperture and one of four fisheye
// projections (equisolid, orthographic, equidistant, stereographic). The
// focal length follows the sensor width so that the front hemisphere forms
// an image circle as wide as the sensor.
class FisheyeCamInstrument : public DeclaredNode<FisheyeCamInstrument, AbstractCamInstrument>
{
public:
    static constexpr const char* typeNameStatic = "fisheyecam";
    enum Projection : int32_t { Equisolid = 0, Orthographic = 1, Equidistant = 2, Stereographic = 3 };

    explicit FisheyeCamInstrument(const std::string& name);

    static void declareParameters(Declaration& d);
    bool prepareType(const PrepareData& data) const override;
    Ray centerRay(const Vec3f& sensorPoint) const override;
    void sampleLens(AbstractSampler* sampler, InstrumentSample* sample, MediumTracker* tracker) const override;
    // sampleCamLens: the sensor point from the first two numbers.
    bool imagePositionFromFirstNumbers() const override { return true; }
    void setDirection(InstrumentSample* sample, const Vec3f& direction) const override;
    float rayPdf(const Vec3f& direction, const Vec3f& point) const override;
    ProjectionType projection() const override { return m_projection; }
    float sensorArea() const override;
    std::vector<Gable::Quantity> quantities() const override;
    float quantityFactor(Gable::Quantity quantity, int x, int y, int width, int height) const override;
    Vec3f viewVector(int x, int y, int width, int height, float areaFraction, float* solidAngle) const override;
    void computeSensorRect() override;

    float focalLength() const;
    void setFNumber(float fNumber);
    float mappingFunction(float cosTheta) const;
    // 0 or less outside the image circle.
    float reverseMappingFunction(float radius) const;
    float dSensorArea_dDirection(float cosTheta) const;
    float vignettingCorrectionGain(float cosTheta) const;
    float getGain(const Vec3f& sensorPoint, float cosTheta) const;
    // The lens point at the unit-disc point g, and its area density.
    Vec3f lensPoint(const GableMath::Vec2<float>& g, float* pdf) const;
    Vec3f rayDirection(const Vec3f& sensorPoint, const Vec3f& lensPoint, float* areaFactor, float* weight) const;

    Vec3f m_pos{0.f, 0.f, 0.f};
    mutable Vec3f m_forwards{1.f, 0.f, 0.f};
    mutable Vec3f m_right{0.f, 1.f, 0.f};
    float m_fNumber = 2.8f;
    int32_t m_projection = Equisolid;
};
