#pragma once

#include <numbers>

#include "nodes/instruments/abstractcaminstrument.h"

// A view of the whole sphere of directions from one point that measures
// scene irradiance per pixel: the angular sensor of the spherical camera
// with a point lens and no refocusing.
class IrradSphereViewInstrument : public DeclaredNode<IrradSphereViewInstrument, AbstractCamInstrument>
{
public:
    static constexpr const char* typeNameStatic = "irradsphereview";
    explicit IrradSphereViewInstrument(const std::string& name);

    static void declareParameters(Declaration& d);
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

    Vec3f m_pos{0.f, 0.f, 0.f};
    mutable Vec3f m_forwards{1.f, 0.f, 0.f};
    mutable Vec3f m_right{0.f, 1.f, 0.f};
    // Carried with copies; 1/pi.
    float m_invPi = std::numbers::inv_pi_v<float>;
};
