#pragma once

#include <string>
#include <vector>

#include "gablebase/custominstrumenttools.h"
#include "nodes/instruments/abstractcaminstrument.h"

// The lens system of an imported camera as prepared for it: where the
// sensor sits, the lens description of its "rtfs" child and the pass
// ellipses seen from the sensor plane.
struct ImportedCamSystemInfo
{
    double sensorOffset = 0.0;                        // metres behind the lens origin
    GableMath::Vec3<double> outputSphereCentre{0.0, 0.0, 0.0}; // lens frame, metres
    const CustomInstrumentTools::CameraNodeInfo* lens = nullptr; // owned by the child
    double sensorZ = 0.0;                             // mm, lens frame
    double imageRadius = 0.0;                         // mm
    CustomInstrumentTools::Vignetting vignetting;
};

// A camera whose lens is an imported ray-transfer description: a sensor
// point, a direction from it through the lens's pass ellipse, carried
// through the transfer polynomials into the scene. The lens works in
// millimetres, the scene in metres. Light paths are never connected to it
// directly (bidirTMin 2).
class ImportedCamInstrument : public DeclaredNode<ImportedCamInstrument, AbstractCamInstrument>
{
public:
    static constexpr const char* typeNameStatic = "imported";
    explicit ImportedCamInstrument(const std::string& name);

    static void declareParameters(Declaration& d);
    bool setParameter(const std::string& name, const GableTypes::Value& value) override;
    void postProcessParameters() override;
    bool prepareType(const PrepareData& data) const override;
    bool readLyricPrepareType() override;
    Ray centerRay(const Vec3f& sensorPoint) const override;
    void sampleLens(AbstractSampler* sampler, InstrumentSample* sample, MediumTracker* tracker) const override;
    void setDirection(InstrumentSample* sample, const Vec3f& direction) const override;
    float rayPdf(const Vec3f& direction, const Vec3f& point) const override;
    // The area (m^2) sensor points are drawn from: the image circle, the
    // sensor rectangle, or the smaller of the two where they cut each other
    // (the points of the other one outside it get weight 0).
    float sensorArea() const override;
    int bidirTMin() const override { return 2; }
    std::vector<Gable::Quantity> quantities() const override;
    float quantityFactor(Gable::Quantity quantity, int x, int y, int width, int height) const override;
    void computeSensorRect() override;
    float sensorPdf() const override { return 1.f / sensorArea(); }

    const CustomInstrumentTools::Vignetting& vignetting() const { return m_systemInfo.vignetting; }
    double pupilDistance() const { return m_systemInfo.lens ? m_systemInfo.lens->passPlaneDistance : 0.0; }
    const ImportedCamSystemInfo& systemInfo() const { return m_systemInfo; }
    float gain(const GableMath::Vec3<double>&) const { return 1.f; }
    float exitPupilPdf(double a, double b) const;
    float omegaPdf(float c) const;
    // A sensor point in mm (z on the sensor plane); *weight := 0 when it
    // falls outside the image circle or the sensor.
    GableMath::Vec3<double> sampleSensorPos(AbstractSampler* sampler, float* weight) const;

    // Where sampleSensorPos draws its points from and the areas it weighs
    // (the rectangle's sides in mm, the areas in m^2).
    struct SensorRegion
    {
        enum Kind { Circle, Rectangle, CircleCut, RectangleCut } kind = Circle;
        double width = 0.0, height = 0.0;
        float circle = 0.f, rectangle = 0.f;
    };
    SensorRegion sensorRegion() const;
    GableMath::Vec3<double> sampleSensorDir(AbstractSampler* sampler, const GableMath::Vec3<double>& p,
                                            const GableMath::Vec4<double>& pass) const;

    Vec3f m_pos{0.f, 0.f, 0.f};
    mutable Vec3f m_forwards{1.f, 0.f, 0.f};
    mutable Vec3f m_right{0.f, 1.f, 0.f};
    ImportedCamSystemInfo m_systemInfo;
};
