#pragma once

#include "nodes/instruments/abstractcaminstrument.h"

// A parallel-projection camera: the sensor is a width x height rectangle
// in the scene at the camera position, perpendicular to the view direction,
// and every eye ray leaves a point of it along the view direction. Light
// paths reach it only through points that project onto the rectangle
// (setLightPoint); no direction can (setDirection gives weight 0).
class OrthoCamInstrument : public DeclaredNode<OrthoCamInstrument, AbstractCamInstrument>
{
public:
    static constexpr const char* typeNameStatic = "orthocam";
    using DeclaredNode::DeclaredNode;

    static void declareParameters(Declaration& d);
    bool prepareType(const PrepareData& data) const override;
    Ray centerRay(const Vec3f& sensorPoint) const override;
    void sampleLens(AbstractSampler* sampler, InstrumentSample* sample, MediumTracker* tracker) const override;
    void setDirection(InstrumentSample* sample, const Vec3f& direction) const override;
    void setLightPoint(InstrumentSample* sample, const Vec3f& point) const override;
    float rayPdf(const Vec3f& direction, const Vec3f& point) const override;
    float sensorArea() const override;
    std::vector<Gable::Quantity> quantities() const override;
    float quantityFactor(Gable::Quantity quantity, int x, int y, int width, int height) const override;
    void computeSensorRect() override;

    float getGain(const Vec3f& sensorPoint) const;

    Vec3f m_pos{0.f, 0.f, 0.f};
    mutable Vec3f m_forwards{1.f, 0.f, 0.f};
    mutable Vec3f m_right{0.f, 1.f, 0.f};
    float m_width = 1.f;
    float m_height = 1.f;
};

// The orthographic camera turned into an irradiance view: the same rays,
// measuring scene irradiance.
class IrradOrthoViewInstrument : public OrthoCamInstrument
{
public:
    static constexpr const char* typeNameStatic = "irradorthoview";
    using OrthoCamInstrument::OrthoCamInstrument;

    AbstractSceneNode* clone() const override { return new IrradOrthoViewInstrument(*this); }
    std::string typeName() const override { return typeNameStatic; }
    std::shared_ptr<AbstractOutput> defaultOutput() const override;
    bool sceneIrradianceView() const override { return true; }
    std::vector<Gable::Quantity> quantities() const override;
    float quantityFactor(Gable::Quantity quantity, int x, int y, int width, int height) const override;

    // The default output of every irradiance view: a "channelimage" output
    // showing "Y", with a denoiser that is present but switched off.
    static std::shared_ptr<AbstractOutput> irradianceViewOutput();
    // Raw 1, scene irradiance 1 / shutter, anything else NaN.
    static float irradianceFactor(Gable::Quantity quantity, float shutter);
};
