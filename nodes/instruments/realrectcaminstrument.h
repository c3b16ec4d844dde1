#pragma once

#include "nodes/instruments/abstractcaminstrument.h"

// The thin-lens rectilinear camera with four third-order aberrations:
// radial distortion, spherical aberration, coma and field curvature. Each
// is one coefficient of a polynomial that bends the slope of a ray between
// the virtual sensor plane and the lens; eye rays need the inverse of that
// polynomial, found by a fixed number of fixed-point steps. The camera
// measures sensor exposure and irradiance; its image is not calibrated in
// scene radiance. The sensor is always centred on the axis.
class RealRectCamInstrument : public DeclaredNode<RealRectCamInstrument, AbstractCamInstrument>
{
public:
    static constexpr const char* typeNameStatic = "realrectcam";
    explicit RealRectCamInstrument(const std::string& name);

    static void declareParameters(Declaration& d);
    bool prepareType(const PrepareData& data) const override;
    Ray centerRay(const Vec3f& sensorPoint) const override;
    void sampleLens(AbstractSampler* sampler, InstrumentSample* sample, MediumTracker* tracker) const override;
    // sampleCamLens: the sensor point from the first two numbers.
    bool imagePositionFromFirstNumbers() const override { return true; }
    void setDirection(InstrumentSample* sample, const Vec3f& direction) const override;
    float rayPdf(const Vec3f& direction, const Vec3f& point) const override;
    float sensorArea() const override;
    std::vector<Gable::Quantity> quantities() const override;
    float quantityFactor(Gable::Quantity quantity, int x, int y, int width, int height) const override;
    void computeSensorRect() override;

    // Lens radius and pdf from the f-number and focal length.
    void calcParameters();

    // The lens point at the unit-disc point g, and its area density.
    Vec3f lensPoint(const GableMath::Vec2<float>& g, float* pdf) const;
    float dSensorArea_dDirection(const Vec3f& direction) const;
    // The mask inside the sampling rectangle, 0 outside.
    float getGain(const Vec3f& sensorPoint) const;

    // The aberration polynomial of a slope v for the normalised lens
    // offset o, and its inverse by ten fixed-point steps.
    Vec3f aberate(const Vec3f& v, const Vec3f& o) const;
    Vec3f aberateInverse(const Vec3f& w, const Vec3f& o) const;
    // The aberrated direction from a lens point for a sensor point;
    // *factor := f^2 / cos^3 and *valid := 1 when the direction lies in
    // front of the lens, else both 0.
    Vec3f rayDirection(const Vec3f& sensorPoint, const Vec3f& lensPoint, float* factor, float* valid) const;

    Vec3f m_pos{0.f, 0.f, 0.f};
    mutable Vec3f m_forwards{1.f, 0.f, 0.f};
    mutable Vec3f m_right{0.f, 1.f, 0.f};
    double m_lensRadius = 0.006428571417927742;
    float m_fNumber = 2.8f;
    float m_focalLength = 0.036f;
    float m_lensPdf = 7702.3135f;
    float m_aRadial = -0.05f;
    float m_aSpherical = -0.002f;
    float m_aComa = 0.002f;
    float m_aCurvature = -0.002f;

private:
    // The refocusing term, shifted by the spherical aberration.
    float focusShift() const;
};
