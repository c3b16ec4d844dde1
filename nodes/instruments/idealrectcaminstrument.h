#pragma once

#include "nodes/instruments/abstractcaminstrument.h"

// A distortion-free perspective camera with a thin circular lens: a sensor
// point maps to the chief ray through the lens centre, a ray through any
// other lens point aims at where the chief ray meets the focus plane, and
// the image of a scene point follows the pinhole projection scaled by the
// focal length. The lens radius, f-number and focal length are kept
// consistent (radius = f / (2 N)) whichever was set last. The sensor plane
// is virtual, in front of the lens, so the image is upright. A lens of f-number
// 2^19 = 524288 or more (radius at most 2^-20 f) is a pinhole: its rays all
// start at the lens centre, as the blur of such a lens, below 2^-19 f on the
// sensor, is no part of any picture (at 30 mm, 57 nm).
class IdealRectCamInstrument final : public DeclaredNode<IdealRectCamInstrument, AbstractCamInstrument>
{
public:
    static constexpr const char* typeNameStatic = "idealrectcam";
    explicit IdealRectCamInstrument(const std::string& name);

    static void declareParameters(Declaration& d);
    bool setParameter(const std::string& name, const GableTypes::Value& value) override;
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
    Vec3f viewVector(int x, int y, int width, int height, float areaFraction, float* solidAngle) const override;
    void computeSensorRect() override;

    // Lens arithmetic; each ignores a value that is not positive.
    void setLensRadius(float radius);
    void setFNumber(float fNumber);
    void setFocalLength(float focalLength, bool keepFNumber);

    // The lens point at the unit-disc point g, and its area density.
    Vec3f lensPoint(const GableMath::Vec2<float>& g, float* pdf) const;
    // The direction from the lens point at the unit-disc point g through the
    // focus-plane point of the sensor point's chief ray; *factor := f^2 /
    // cos^3 (sensor area per solid angle), unless factor is null.
    Vec3f rayDirection(const Vec3f& sensorPoint, const GableMath::Vec2<float>& g, float* factor) const;
    float dSensorArea_dDirection(const Vec3f& direction) const;
    // The mask inside the sampling rectangle, 0 outside.
    float getGain(const Vec3f& sensorPoint) const;

    Vec3f m_pos{0.f, 0.f, 0.f};
    mutable Vec3f m_forwards{1.f, 0.f, 0.f};
    mutable Vec3f m_right{0.f, 1.f, 0.f};
    double m_lensRadius = 0.006428571417927742;
    float m_fNumber = 2.8f;
    float m_focalLength = 0.036f;
    float m_lensPdf = 7702.3135f;
    // Set by prepareType: the lens is taken as its centre.
    mutable bool m_pointLens = false;

private:
    void updateLensPdf();
};

inline AbstractInstrument::Vec3f IdealRectCamInstrument::rayDirection(const Vec3f& s, const GableMath::Vec2<float>& g,
                                                                      float* factor) const
{
    // The chief ray's point on the focus plane less the lens point, over the
    // focus distance: the frame's forwards plus its right and up times the
    // sensor point over f less the lens offset over the focus distance.
    const float f = m_focalLength;
    const float k = 1.f / f;
    const float r = static_cast<float>(m_lensRadius) * m_invFocusDistance;
    const Vec3f v = m_forwards + m_right * (s.x * k - r * g.x) + m_up * (s.y * k - r * g.y);
    const float length2 = v.dot(v);
    const float length = std::sqrt(length2);
    // The frame is orthonormal, so v's forwards part is 1 and the cosine to
    // the axis 1 / |v|: f^2 / cos^3 = f^2 |v|^3.
    if (factor)
        *factor = f * f * length2 * length;
    return v * (1.f / length);
}
