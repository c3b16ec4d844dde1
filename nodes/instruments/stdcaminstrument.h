#pragma once

#include "nodes/instruments/abstractcaminstrument.h"

class AbstractInterfaceLaw;
class AngularSpectrum;

// The general-purpose camera: a thin lens with a circular aperture in front
// of a flat sensor, with five projections (equisolid, orthographic,
// equidistant, stereographic, rectilinear), focus with autofocus, an
// optional radial distortion that may differ per wavelength (child
// "distortion"), an optional filter in front of the lens that can polarise
// or colour the light (child "filter") and vignetting correction.
class StdCamInstrument : public DeclaredNode<StdCamInstrument, AbstractCamInstrument>
{
public:
    static constexpr const char* typeNameStatic = "stdcam";
    enum Projection : int32_t { Equisolid = 0, Orthographic = 1, Equidistant = 2, Stereographic = 3, Rectilinear = 4 };

    explicit StdCamInstrument(const std::string& name);

    static void declareParameters(Declaration& d);
    bool prepareType(const PrepareData& data) const override;
    Ray centerRay(const Vec3f& sensorPoint) const override;
    void sampleLens(AbstractSampler* sampler, InstrumentSample* sample, MediumTracker* tracker) const override;
    // sampleCamLens: the sensor point from the first two numbers.
    bool imagePositionFromFirstNumbers() const override { return true; }
    void setSensorStokes(StokesVectors* stokes, const Bounce& bounce) const override;
    void setDirection(InstrumentSample* sample, const Vec3f& direction) const override;
    float rayPdf(const Vec3f& direction, const Vec3f& point) const override;
    void queuePixels(PixQueue* queue, const LightSample& sample, const Vec3f& sensorPoint,
                     const SSVec& factor) const override;
    // A distortion spreads a sample by its wavelengths over several points.
    bool pixelsFollowSensorPoint() const override { return !m_distortion; }
    ProjectionType projection() const override { return m_projection; }
    float sensorArea() const override;
    std::vector<Gable::Quantity> quantities() const override;
    float quantityFactor(Gable::Quantity quantity, int x, int y, int width, int height) const override;
    Vec3f viewVector(int x, int y, int width, int height, float areaFraction, float* solidAngle) const override;
    void computeSensorRect() override;

    // The focal length: the parameter when positive, otherwise the sensor
    // width times the factor of the projection that fills the width with a
    // useful field of view.
    float getFocalLength() const;
    // Radius on the sensor of a direction at cos theta from the axis, and
    // its inverse.
    float lensFunction(float cosTheta) const;
    float reverseLensFunction(float radius) const;
    // dr / dtheta.
    float lensFunctionDerivative(float cosTheta) const;
    // Sensor area per unit solid angle around a direction.
    float dSensorArea_dSolidAngle(float cosTheta) const;
    // The factor that turns the sensor's exposure at that angle back into a
    // uniform response; 0 behind the lens.
    float vignettingCorrectionGain(float cosTheta) const;
    float getGain(const Vec3f& sensorPoint, float cosTheta) const;
    // The lens point at the unit-disc point g, and its area density.
    Vec3f lensPoint(const GableMath::Vec2<float>& g, float* pdf) const;
    // The focused direction from a lens point for a sensor point; zero when
    // no direction maps to that point.
    Vec3f rayDirection(const Vec3f& sensorPoint, const Vec3f& lensPoint, float* dAdOmega, float* weight) const;

    Vec3f m_position{0.f, 0.f, 0.f};
    mutable Vec3f m_forward{1.f, 0.f, 0.f};
    mutable Vec3f m_right{0.f, 1.f, 0.f};
    float m_fNumber = 2.8f;
    mutable float m_focalLength = 0.f;
    int32_t m_projection = Rectilinear;
    mutable const AngularSpectrum* m_distortion = nullptr;
    mutable const AbstractInterfaceLaw* m_filter = nullptr;

private:
    // The chief direction of a sensor point (unnormalised for the
    // rectilinear projection); false when no direction maps there.
    bool chiefDirection(const Vec3f& p, Vec3f* direction) const;
    void queueAt(PixQueue* queue, const LightSample& sample, const Vec3f& p, const SSVec& factor) const;
    void widenSampleRect() const;
};
