#include "nodes/instruments/idealrectcaminstrument.h"

#include <cmath>
#include <limits>
#include <numbers>

#include "core/mediumtracker.h"
#include "core/samplers/abstractsampler.h"
#include "nodes/instruments/camparameters.h"
#include "nodes/instruments/lenssample.h"
#include "nodes/instruments/pixelmean.h"
#include "nodes/instruments/rectcamlens.h"

IdealRectCamInstrument::IdealRectCamInstrument(const std::string& name) : DeclaredNode(name)
{
    setFocus(1.0);
    m_autofocus = true;
    computeSensorRect();
}

void IdealRectCamInstrument::declareParameters(Declaration& d)
{
    using Value = GableTypes::Value;
    CamParameters::sensorShape(d);
    CamParameters::sensorShift(d);
    CamParameters::orientation(d, &IdealRectCamInstrument::m_pos, &IdealRectCamInstrument::m_forwards);
    CamParameters::focusDistance(d, 1.0);
    d.boolean("autofocus", &IdealRectCamInstrument::m_autofocus);
    d.customValue(Parameter(Parameter::Real_t{}, "fnumber", 2.8, CamParameters::minFNumber, CamParameters::maxFNumber, 2, "", 2.0,
                            1.4142135623730951),
                  [](const IdealRectCamInstrument& n, Parameter& p) {
                      p.assignReal(static_cast<float>(n.m_focalLength / (2.0 * n.m_lensRadius)));
                  },
                  [](IdealRectCamInstrument& n, const Value& v) {
                      float f = 0.f;
                      if (!CamParameters::toPositiveFloat(v, &f))
                          return false;
                      n.setFNumber(f);
                      return true;
                  }).rangeChecked();
    d.customValue(Parameter(Parameter::Real_t{}, "focallength", 0.036, 1e-5, 1e6, 2, "m"),
                  [](const IdealRectCamInstrument& n, Parameter& p) { p.assignReal(n.m_focalLength); },
                  [](IdealRectCamInstrument& n, const Value& v) {
                      float f = 0.f;
                      if (!CamParameters::toPositiveFloat(v, &f))
                          return false;
                      n.setFocalLength(f, true);
                      return true;
                  }).rangeChecked();
}

bool IdealRectCamInstrument::setParameter(const std::string& name, const GableTypes::Value& value)
{
    // The lens radius in metres; set by older documents, not listed. Like
    // the f-number and the focal length it must be a finite positive
    // length: anything else is refused and the lens stays as it was.
    if (name == "aperture") {
        float a = 0.f;
        if (!CamParameters::toPositiveFloat(value, &a))
            return false;
        // The f-number it gives must lie in the f-number's range, whose ends
        // keep the lens's area and density within a float.
        const double fNumber = 0.5 * m_focalLength / a;
        if (!(fNumber >= CamParameters::minFNumber && fNumber <= CamParameters::maxFNumber))
            return false;
        setLensRadius(a);
        return true;
    }
    return DeclaredNode::setParameter(name, value);
}

void IdealRectCamInstrument::updateLensPdf()
{
    m_lensPdf = static_cast<float>(1.0 / (std::numbers::pi * m_lensRadius * m_lensRadius));
}

void IdealRectCamInstrument::setLensRadius(float radius)
{
    if (!(radius > 0.f))
        return;
    m_lensRadius = radius;
    m_fNumber = static_cast<float>(0.5 * m_focalLength / m_lensRadius);
    updateLensPdf();
}

void IdealRectCamInstrument::setFNumber(float fNumber)
{
    if (!(fNumber > 0.f))
        return;
    m_fNumber = fNumber;
    m_lensRadius = 0.5 * m_focalLength / fNumber;
    updateLensPdf();
}

void IdealRectCamInstrument::setFocalLength(float focalLength, bool keepFNumber)
{
    if (!(focalLength > 0.f))
        return;
    m_focalLength = focalLength;
    if (keepFNumber)
        m_lensRadius = 0.5 * focalLength / m_fNumber;
    else
        m_fNumber = static_cast<float>(0.5 * focalLength / m_lensRadius);
    updateLensPdf();
}

bool IdealRectCamInstrument::prepareType(const PrepareData& data) const
{
    if (!AbstractCamInstrument::prepareType(data))
        return false;
    CamParameters::prepareFrame(*this, &m_forwards, &m_right);
    m_pointLens = m_lensRadius <= std::ldexp(static_cast<double>(m_focalLength), -20);
    return true;
}

void IdealRectCamInstrument::computeSensorRect()
{
    const float w = m_sensorWidth;
    const float h = w / m_aspectRatio;
    const float x0 = (m_sensorShiftX - 0.5f) * w;
    const float x1 = (m_sensorShiftX + 0.5f) * w;
    const float y0 = (-m_sensorShiftY - 0.5f) * h;
    const float y1 = (0.5f - m_sensorShiftY) * h;
    m_imageRect = Rect{std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
    m_sampleRect = m_imageRect;
}

Ray IdealRectCamInstrument::centerRay(const Vec3f& s) const
{
    const float f = m_focalLength;
    Vec3f d = m_forwards + m_right * (s.x / f) + m_up * (s.y / f);
    return Ray(m_pos, d.normalized());
}

AbstractInstrument::Vec3f IdealRectCamInstrument::lensPoint(const GableMath::Vec2<float>& disc, float* pdf) const
{
    return rectCamLensPoint(*this, disc, pdf);
}

float IdealRectCamInstrument::dSensorArea_dDirection(const Vec3f& direction) const
{
    const float c = direction.dot(m_forwards);
    return m_focalLength * m_focalLength / (c * c * c);
}

float IdealRectCamInstrument::getGain(const Vec3f& s) const
{
    return m_sampleRect.contains(s) ? getMaskValue(s) : 0.f;
}

void IdealRectCamInstrument::sampleLens(AbstractSampler* sampler, InstrumentSample* sample,
                                        MediumTracker* tracker) const
{
    const auto direction = [this](const Vec3f& s, const Vec3f&, const GableMath::Vec2<float>& g, float* factor,
                                  float* weight) {
        *weight = getGain(s);
        return rayDirection(s, g, factor);
    };
    sampleCamLens(*this, m_forwards, sampler, sample, tracker, direction, m_pointLens);
}

void IdealRectCamInstrument::setDirection(InstrumentSample* sample, const Vec3f& dir) const
{
    sample->direction = dir;
    const float c = dir.dot(m_forwards);
    if (!(c > 0.f)) {
        sample->weight = 0.f;
        return;
    }
    const Vec3f L(sample->position);
    const Vec3f v = dir / c + (L - m_pos) * m_invFocusDistance;
    const float f = m_focalLength;
    sample->sensorPoint = Vec3f(f * v.dot(m_right), f * v.dot(m_up), 0.f);
    sample->weight = getGain(sample->sensorPoint);
}

float IdealRectCamInstrument::rayPdf(const Vec3f& dir, const Vec3f&) const
{
    return sensorPdf() * dSensorArea_dDirection(dir);
}

float IdealRectCamInstrument::sensorArea() const
{
    return m_sensorWidth * m_sensorWidth / m_aspectRatio;
}

std::vector<Gable::Quantity> IdealRectCamInstrument::quantities() const
{
    return {Gable::QuantitySceneRadiance, Gable::QuantitySensorExposure, Gable::QuantitySensorIrradiance,
            Gable::QuantityRaw};
}

namespace {

// The mean of cos^4 of the angle to the axis over a rectangle of the sensor
// plane at distance f from the pinhole: the integral of cos^4 / f^2 over the
// rectangle is its projected solid angle seen from the pinhole, pi times the
// view factor of a point to the rectangle, which the corner formula gives
// (signed, so that any rectangle is a sum of four corner rectangles).
double meanCos4(const std::array<double, 4>& p, double f)
{
    const auto corner = [f](double x, double y) {
        const double X = x / f, Y = y / f;
        const double a = std::sqrt(1.0 + X * X), b = std::sqrt(1.0 + Y * Y);
        return X / a * std::atan(Y / a) + Y / b * std::atan(X / b);
    };
    const auto [x0, y0, x1, y1] = p;
    const double area = (x1 - x0) * (y1 - y0);
    const double projected = 0.5 * f * f * (corner(x1, y1) - corner(x0, y1) - corner(x1, y0) + corner(x0, y0));
    // A pixel too small for the difference of corners: the law at its point.
    const double x = 0.5 * (x0 + x1) / f, y = 0.5 * (y0 + y1) / f;
    const double c2 = 1.0 / (1.0 + x * x + y * y);
    if (!(area > 1e-12 * f * f) || !(projected > 0.0))
        return c2 * c2;
    return projected / area;
}

} // namespace

float IdealRectCamInstrument::quantityFactor(Gable::Quantity q, int x, int y, int width, int height) const
{
    switch (q) {
    case Gable::QuantityRaw:
    case Gable::QuantitySensorExposure: return 1.f;
    case Gable::QuantitySensorIrradiance: return 1.f / m_shutter;
    case Gable::QuantitySceneRadiance: {
        // The thin lens's cos^4 law, averaged over the pixel: a pixel's
        // exposure is the sensor's irradiance integrated over its area, so
        // a uniform scene reads its radiance in pixels of any size (the law
        // taken at the pixel's centre alone reads a single pixel over a 40
        // degree field 12 % low). Focused nearer than infinity, the lens
        // rays of a sensor point fan out from the lens towards one point of
        // the focus plane, and the law is their mean over the lens (a wide
        // lens focused close reads a uniform scene cos^2 of its half angle
        // low with the chief ray's law alone).
        const double f = m_focalLength;
        const double r = m_lensRadius;
        const double rho = r * m_invFocusDistance;
        const auto rect = pixelRect(x, y, width, height);
        const double w = rect[2] - rect[0], h = rect[3] - rect[1];
        const double s2 = (w * w + h * h) / (f * f);
        double c4;
        if (!(10.0 * s2 / 12.0 > 1e-5)) {
            // A small pixel: the law at its centre differs from its mean by
            // less than 1e-5 (the second-order term of the mean over the
            // footprint), and costs no square roots or arctangents.
            c4 = lensMeanCos4(0.5 * (rect[0] + rect[2]) / f, 0.5 * (rect[1] + rect[3]) / f, rho);
        } else if (m_pixelFilter != FilterBox || rho > 0.0) {
            // The bilinear filter gives a pixel samples from half of each
            // neighbour too (folded back at the border), the Mitchell-
            // Netravali filter from two pixels around (with negative lobes,
            // and reweighed at the border): cos^4 weighed by the share the
            // pixel takes.
            const auto sum = integrateOverPixel(
                x, y, width, height, std::numeric_limits<double>::infinity(),
                PixelMean::points(2.0 * std::sqrt(s2), PixelMean::Cover::Inside), [f, rho](double px, double py) {
                    return std::array<double, 2> {lensMeanCos4(px / f, py / f, rho), 1.0};
                });
            c4 = sum[0] > 0.0 && sum[1] > 0.0 ? sum[0] / sum[1] : meanCos4(rect, f);
        } else {
            c4 = meanCos4(rect, f);
        }
        return static_cast<float>(f * f / (std::numbers::pi * r * r * c4 * m_shutter));
    }
    default: return std::nanf("");
    }
}

AbstractInstrument::Vec3f IdealRectCamInstrument::viewVector(int x, int y, int width, int height,
                                                             float areaFraction, float* solidAngle) const
{
    const Vec3f s = pixelCentre(x, y, width, height);
    const float f = m_focalLength;
    const Vec3f v = Vec3f(s.x / f, s.y / f, 1.f).normalized();
    if (solidAngle)
        *solidAngle = v.z * v.z * v.z * sensorArea() * areaFraction / (f * f);
    return v;
}
