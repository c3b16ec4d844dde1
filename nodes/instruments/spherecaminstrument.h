#pragma once

#include "nodes/instruments/abstractcaminstrument.h"

// An omnidirectional camera that records the whole sphere of directions
// around its position as a longitude-latitude image. The lens is a sphere
// of radius m_radius: eye rays start at a uniform point of it and leave in a
// uniform direction; the direction, refocused through the focus sphere,
// decides the image point. Sensor coordinates are angles: x the longitude
// in [-pi, pi] around the up axis from the view direction towards the right
// axis, y the latitude in [-pi/2, pi/2] towards the up axis.
class SphereCamInstrument : public DeclaredNode<SphereCamInstrument, AbstractCamInstrument>
{
public:
    static constexpr const char* typeNameStatic = "spherecam";
    explicit SphereCamInstrument(const std::string& name);

    static void declareParameters(Declaration& d);
    bool prepareType(const PrepareData& data) const override;
    std::shared_ptr<AbstractOutput> defaultOutput() const override;
    Ray centerRay(const Vec3f& sensorPoint) const override;
    void sampleLens(AbstractSampler* sampler, InstrumentSample* sample, MediumTracker* tracker) const override;
    void setDirection(InstrumentSample* sample, const Vec3f& direction) const override;
    // The direction comes first, from the first two numbers: the longitude
    // from the first, the sine of the latitude from the second. Focused at
    // infinity that is the sensor point; focused nearer, the point lies
    // next to it.
    bool imagePositionFromFirstNumbers() const override { return true; }
    float rayPdf(const Vec3f& direction, const Vec3f& point) const override;
    float sensorArea() const override;
    std::vector<Gable::Quantity> quantities() const override;
    float quantityFactor(Gable::Quantity quantity, int x, int y, int width, int height) const override;
    void computeSensorRect() override;

    // The frame from a view direction and an up vector, without the
    // fallback for parallel vectors that preparation has.
    void setDirections(const Vec3f& forwards, const Vec3f& up);
    void setRadius(float radius);
    void updateDirectionPdf();
    Vec3f sampleLensPoint(AbstractSampler* sampler, float* pdf) const;
    // G^2: sensor area per unit solid angle of the virtual sensor sphere of
    // radius G = 2 R N.
    float dSensorArea_dDirection(const Vec3f& direction, const Vec3f& point) const;
    float sensorAreaPdf() const;
    float sensorSphereRadius() const { return 2.f * m_radius * m_fNumber; }

    // The unit direction at longitude phi and latitude theta of a frame,
    // and back.
    static Vec3f sphereDirection(float phi, float theta, const Vec3f& D, const Vec3f& X, const Vec3f& U);
    static Vec3f sphereSensorPoint(const Vec3f& v, const Vec3f& D, const Vec3f& X, const Vec3f& U);
    // Row factors of an equirectangular image: the pixels per unit sensor
    // area of each latitude band, for a box footprint or the tent footprint
    // of the other filters.
    static void fillSphereRowFactors(const AbstractCamInstrument& cam, double sensorArea);
    // 4 pi in single precision.
    static constexpr float fourPi = 12.566371f;

    Vec3f m_pos{0.f, 0.f, 0.f};
    mutable Vec3f m_forwards{1.f, 0.f, 0.f};
    mutable Vec3f m_right{0.f, 1.f, 0.f};
    float m_lensPdf = 795.7748f;
    // sensorAreaPdf() times dSensorArea_dDirection: the density of every
    // direction, kept beside the radius and f-number it follows from.
    float m_directionPdf = 0.f;
    float m_radius = 0.01f;
    float m_fNumber = 2.8f;
};
