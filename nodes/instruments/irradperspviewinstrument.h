#pragma once

#include "nodes/instruments/abstractcaminstrument.h"

// A pinhole perspective view that measures scene irradiance per pixel: the
// projection of the ideal rectilinear camera with a point lens.
class IrradPerspViewInstrument : public DeclaredNode<IrradPerspViewInstrument, AbstractCamInstrument>
{
public:
    static constexpr const char* typeNameStatic = "irradperspview";
    explicit IrradPerspViewInstrument(const std::string& name);

    static void declareParameters(Declaration& d);
    bool setParameter(const std::string& name, const GableTypes::Value& value) override;
    bool prepareType(const PrepareData& data) const override;
    std::shared_ptr<AbstractOutput> defaultOutput() const override;
    Ray centerRay(const Vec3f& sensorPoint) const override;
    void sampleLens(AbstractSampler* sampler, InstrumentSample* sample, MediumTracker* tracker) const override;
    void setDirection(InstrumentSample* sample, const Vec3f& direction) const override;
    float rayPdf(const Vec3f& direction, const Vec3f& point) const override;
    float sensorArea() const override;
    bool sceneIrradianceView() const override { return true; }
    std::vector<Gable::Quantity> quantities() const override;
    float quantityFactor(Gable::Quantity quantity, int x, int y, int width, int height) const override;
    void computeSensorRect() override;

    Vec3f rayDirection(const Vec3f& sensorPoint, float* factor) const;
    float dSensorArea_dDirection(const Vec3f& direction) const;
    // f^2 mask / c^4 inside the sampling rectangle, 0 outside; c the
    // cosine of the ray to the axis.
    float getGain(const Vec3f& sensorPoint, float cosine) const;

    Vec3f m_pos{0.f, 0.f, 0.f};
    mutable Vec3f m_forwards{1.f, 0.f, 0.f};
    mutable Vec3f m_right{0.f, 1.f, 0.f};
    float m_focalLength = 0.036f;
};
