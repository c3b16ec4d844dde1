/*
 * Maps sensor points to world directions and back for four fisheye projections, and turns raw
 * pixel values into radiance, irradiance and exposure. Preparation builds the view frame that the
 * ray methods read afterwards. rayDirection goes from a sensor point and a lens point to a
 * direction; setDirection inverts it when the direction is already known. Both weight the result
 * with a gain that makes the response flat over the image circle, and quantityFactor accounts for
 * that gain. Angles from the view axis are passed around as their cosine c, and the callers treat
 * c <= 0 as outside the image circle.
 */
#include "nodes/instruments/fisheyecaminstrument.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "core/mediumtracker.h"
#include "core/samplers/abstractsampler.h"
#include "gabletypes/gablelog.h"
#include "nodes/instruments/camparameters.h"
#include "nodes/instruments/lenssample.h"
#include "nodes/instruments/pixelmean.h"

namespace {
// The position of a name is the index stored in m_projection, which also selects the entry of the
// table in focalLength. Reordering one without the other pairs a projection with the wrong focal
// length.
const std::vector<std::string>& projectionNames()
{
    static const std::vector<std::string> names = {"equisolid", "orthographic", "equidistant", "stereographic"};
    return names;
}
} // namespace

FisheyeCamInstrument::FisheyeCamInstrument(const std::string& name) : DeclaredNode(name)
{
    addChild("image", "binarymask");
    setFocus(1.0);
    m_autofocus = true;
    // The sensor rectangles are derived values, so they are filled here from the default width and
    // aspect ratio.
    computeSensorRect();
}

void FisheyeCamInstrument::declareParameters(Declaration& d)
{
    using Value = GableTypes::Value;
    CamParameters::sensorShape(d);
    d.customValue(Parameter(Parameter::Choice_t{}, "projection", Equisolid, projectionNames()),
                  [](const FisheyeCamInstrument& n, Parameter& p) { p.assignChoiceIndex(n.m_projection); },
                  [](FisheyeCamInstrument& n, const Value& v) {
                      bool ok = false;
                      const std::string text = v.toString(&ok, 0, "\n");
                      const auto& names = projectionNames();
                      const auto found = std::find(names.begin(), names.end(), text);
                      // The text must match a name exactly; anything else is refused and leaves
                      // the current projection in place.
                      if (!ok || found == names.end())
                          return false;
                      n.m_projection = static_cast<int32_t>(found - names.begin());
                      return true;
                  });
    CamParameters::orientation(d, &FisheyeCamInstrument::m_pos, &FisheyeCamInstrument::m_forwards);
    CamParameters::focusDistance(d, 1.0);
    d.boolean("autofocus", &FisheyeCamInstrument::m_autofocus);
    d.customValue(Parameter(Parameter::Real_t{}, "fnumber", 2.8, 0.5, 128, 2, "", 2.0, 1.4142135623730951),
                  [](const FisheyeCamInstrument& n, Parameter& p) { p.assignReal(n.m_fNumber); },
                  [](FisheyeCamInstrument& n, const Value& v) {
                      float f = 0.f;
                      // Zero, negative, infinite and NaN values are refused, because the lens
                      // radius is the focal length divided by twice this number.
                      if (!CamParameters::toPositiveFloat(v, &f))
                          return false;
                      n.setFNumber(f);
                      return true;
                  }).rangeChecked();
}

void FisheyeCamInstrument::setFNumber(float fNumber)
{
    if (fNumber > 0.f)
        m_fNumber = fNumber;
}

// The focal length is not a parameter: it follows from the sensor width so that 90 degrees off
// axis lands half a sensor width from the centre. Equisolid with a 36 mm sensor: f = 0.35355 * 36
// = 12.73 mm, and 2 * f * sin(45 degrees) = 18 mm.
float FisheyeCamInstrument::focalLength() const
{
    static const float k[] = {0.35355338f, 0.5f, 0.31830987f, 0.25f};
    if (m_projection < 0 || m_projection > 3)
        return 0.f;
    return k[m_projection] * m_sensorWidth;
}

// Distance from the image centre for a direction with cosine c, using half-angle identities
// instead of the angle where possible. Equisolid with f = 12.73 mm and c = 0.5 (60 degrees): 2 * f
// * sqrt(0.25) = 12.73 mm. The clamps keep a cosine rounded slightly past 1 from giving NaN.
float FisheyeCamInstrument::mappingFunction(float c) const
{
    const float f = focalLength();
    switch (m_projection) {
    case Equisolid: return 2.f * f * std::sqrt(std::max((1.f - c) / 2.f, 0.f));
    case Orthographic: return f * std::sqrt(std::max(1.f - c * c, 0.f));
    case Equidistant: return f * std::acos(std::clamp(c, -1.f, 1.f));
    case Stereographic: return 2.f * f * std::sqrt(std::max((1.f - c) / (1.f + c), 0.f));
    default: return 0.f;
    }
}

// Inverse of mappingFunction within the image circle; the two must be changed together. Equisolid
// with f = 12.73 mm: r = 12.73 mm gives q = 0.5 and c = 0.5, while a corner at r = 22.5 mm gives c
// of about -0.56, which callers reject.
float FisheyeCamInstrument::reverseMappingFunction(float r) const
{
    const float f = focalLength();
    switch (m_projection) {
    case Equisolid: {
        const float q = r / (2.f * f);
        return 1.f - 2.f * q * q;
    }
    // Beyond r = f the root would be of a negative number; the 0 returned there fails the callers'
    // c > 0 test.
    case Orthographic: return r <= f ? std::sqrt(1.f - (r / f) * (r / f)) : 0.f;
    case Equidistant: return std::cos(r / f);
    case Stereographic: {
        const float a = r / (2.f * f);
        return (1.f - a * a) / (1.f + a * a);
    }
    default: return 0.f;
    }
}

// Sensor area per unit solid angle, r dr / (sin(theta) dtheta) for each mapping. It converts
// densities between sensor and directions, so it has to stay the derivative of mappingFunction.
float FisheyeCamInstrument::dSensorArea_dDirection(float c) const
{
    const float f = focalLength();
    switch (m_projection) {
    case Equisolid: return f * f;
    case Orthographic: return f * f * c;
    // On the axis theta / sin(theta) is 0 / 0; its limit is 1, hence plain f * f.
    case Equidistant: return c < 1.f ? f * f * std::acos(std::max(c, -1.f)) / std::sqrt(1.f - c * c) : f * f;
    case Stereographic: return 4.f * f * f / ((1.f + c) * (1.f + c));
    default: return 0.f;
    }
}

// Equals dSensorArea_dDirection(c) / (f * f * c), so it cancels both the cosine falloff and the
// stretching of the projection, and is 1 on the axis. Equisolid at 60 degrees gives 2. Some cases
// divide by c, so a result is meaningful only for c > 0.
float FisheyeCamInstrument::vignettingCorrectionGain(float c) const
{
    switch (m_projection) {
    case Equisolid: return 1.f / c;
    case Orthographic: return 1.f;
    case Equidistant: return c < 1.f ? std::acos(std::max(c, -1.f)) / (c * std::sqrt(1.f - c * c)) : 1.f;
    case Stereographic: return 4.f / ((1.f + c) * (1.f + c) * c);
    default: return 0.f;
    }
}

// Points off the sample rectangle count for nothing; elsewhere the mask scales the correction.
float FisheyeCamInstrument::getGain(const Vec3f& p, float c) const
{
    if (!m_sampleRect.contains(p))
        return 0.f;
    return getMaskValue(p) * vignettingCorrectionGain(c);
}

void FisheyeCamInstrument::computeSensorRect()
{
    const float w = m_sensorWidth / 2.f;
    // Height is width over aspect ratio: 36 mm at 1.3333 spans 18 mm either side and about 13.5 mm
    // up and down, so a wide sensor crops the image circle at top and bottom.
    const float h = m_sensorWidth / (2.f * m_aspectRatio);
    m_imageRect = Rect{-w, -h, w, h};
    m_sampleRect = m_imageRect;
}

bool FisheyeCamInstrument::prepareType(const PrepareData& data) const
{
    if (!AbstractCamInstrument::prepareType(data))
        return false;
    GABLE_LOG_INFO("Fisheye lens focal length : {:.2f}mm", focalLength() * 1000.f);
    // Lens points, rays and sensor coordinates are all expressed in this frame, so it must be
    // ready before any of them is computed.
    CamParameters::prepareFrame(*this, &m_forwards, &m_right);
    return true;
}

// Scales g by the aperture radius f / (2 * N), so the density is that of a uniform disc, per unit
// area. With f = 12.73 mm and N = 2.8 the radius is about 2.27 mm.
AbstractInstrument::Vec3f FisheyeCamInstrument::lensPoint(const GableMath::Vec2<float>& g, float* pdf) const
{
    const float ra = focalLength() / (2.f * m_fNumber);
    if (pdf)
        *pdf = static_cast<float>(1.0 / (std::numbers::pi * ra * ra));
    return m_pos + m_right * (ra * g.x) + m_up * (ra * g.y);
}

// Aims from lens point L at the point in focus, which lies on a sphere around m_pos rather than on
// a plane. Dividing by the focus distance turns the offset of L into (m_pos - L) *
// m_invFocusDistance, so focus at infinity is simply 0 and needs no case of its own.
AbstractInstrument::Vec3f FisheyeCamInstrument::rayDirection(const Vec3f& p, const Vec3f& L, float* areaFactor,
                                                             float* weight) const
{
    const float r = std::sqrt(p.x * p.x + p.y * p.y);
    const float c = reverseMappingFunction(r);
    // Outside the image circle there is no direction: the zero vector is returned with zero weight
    // and area factor. The negated test also catches NaN.
    if (!(c > 0.f)) {
        if (weight)
            *weight = 0.f;
        if (areaFactor)
            *areaFactor = 0.f;
        return Vec3f(0.f, 0.f, 0.f);
    }
    Vec3f d;
    // The azimuth p / r is undefined at the exact centre, so the view axis is used directly.
    if (r == 0.f) {
        d = (m_forwards + (m_pos - L) * m_invFocusDistance).normalized();
        if (weight)
            *weight = 1.f;
    } else {
        const float s = std::sqrt(std::max(1.f - c * c, 0.f));
        d = (m_forwards * c + m_right * (s * p.x / r) + m_up * (s * p.y / r) + (m_pos - L) * m_invFocusDistance)
                .normalized();
        if (weight)
            *weight = getGain(p, c);
    }
    // Measured on the final direction d, not on c, to agree with rayPdf, which knows only the
    // direction.
    if (areaFactor)
        *areaFactor = dSensorArea_dDirection(d.dot(m_forwards));
    return d;
}

// Passing m_pos as the lens point removes the focus offset, leaving the ray through the lens
// centre. Outside the image circle its direction is zero.
Ray FisheyeCamInstrument::centerRay(const Vec3f& p) const
{
    return Ray(m_pos, rayDirection(p, m_pos, nullptr, nullptr));
}

void FisheyeCamInstrument::sampleLens(AbstractSampler* sampler, InstrumentSample* sample, MediumTracker* tracker) const
{
    const auto direction = [this](const Vec3f& s, const Vec3f& L, float* factor, float* weight) {
        return rayDirection(s, L, factor, weight);
    };
    sampleCamLens(*this, m_forwards, sampler, sample, tracker, direction);
}

// Inverse of rayDirection: finds where the ray from the sampled lens position meets the sphere of
// focus, then projects that point onto the sensor. A zero weight marks a direction with no sensor
// point, and sensorPoint is then left unset.
void FisheyeCamInstrument::setDirection(InstrumentSample* sample, const Vec3f& d) const
{
    sample->direction = d;
    // In units of the focus distance the sphere has radius 1, and |p + t * d| = 1 gives t =
    // sqrt(disc) - g. With focus at infinity p is 0, t is 1 and q equals d.
    const Vec3f p = (Vec3f(sample->position) - m_pos) * m_invFocusDistance;
    const float g = p.dot(d);
    const float disc = g * g - p.dot(p) + 1.f;
    // The ray misses the sphere, or meets it only behind its start.
    if (!(disc >= 0.f) || std::sqrt(disc) - g < 0.f) {
        sample->weight = 0.f;
        return;
    }
    const Vec3f q = (p + d * (std::sqrt(disc) - g)).normalized();
    const float c = std::clamp(q.dot(m_forwards), -1.f, 1.f);
    if (!(c > 0.f)) {
        sample->weight = 0.f;
        return;
    }
    float x = q.dot(m_right);
    float y = q.dot(m_up);
    const float len2 = x * x + y * y;
    if (len2 > 0.f) {
        // Keeps the azimuth and replaces the length of (x, y) by the projected radius; on the axis
        // the length is 0 and cannot be divided by.
        const float scale = mappingFunction(c) / std::sqrt(len2);
        x *= scale;
        y *= scale;
    } else {
        x = 0.f;
        y = 0.f;
    }
    sample->sensorPoint = Vec3f(x, y, 0.f);
    sample->weight = getGain(sample->sensorPoint, c);
}

// Changes the density per sensor area into one per solid angle.
float FisheyeCamInstrument::rayPdf(const Vec3f& d, const Vec3f&) const
{
    return sensorPdf() * dSensorArea_dDirection(d.dot(m_forwards));
}

float FisheyeCamInstrument::sensorArea() const
{
    return m_sensorWidth * m_sensorWidth / m_aspectRatio;
}

std::vector<Gable::Quantity> FisheyeCamInstrument::quantities() const
{
    return {Gable::QuantitySceneRadiance, Gable::QuantitySensorExposure, Gable::QuantitySensorIrradiance};
}

float FisheyeCamInstrument::quantityFactor(Gable::Quantity q, int x, int y, int width, int height) const
{
    // A quantity the camera does not measure has no factor, outside the
    // image circle either: a 0 there would read as darkness measured.
    if (q != Gable::QuantityRaw && q != Gable::QuantitySceneRadiance && q != Gable::QuantitySensorExposure &&
        q != Gable::QuantitySensorIrradiance)
        return std::nanf("");
    const Vec3f p = pixelCentre(x, y, width, height);
    const float c = reverseMappingFunction(std::sqrt(p.x * p.x + p.y * p.y));
    const float g = vignettingCorrectionGain(c);
    const float ra = focalLength() / (2.f * m_fNumber);
    // Factor from the pixel centre alone. For radiance the gain cancels the angle, leaving 4 * N *
    // N / (pi * shutter) across the circle: about 9.98 at N = 2.8 and a shutter of 1.
    const auto centreLaw = [&]() -> float {
        if (!(c > 0.f))
            return 0.f;
        switch (q) {
        case Gable::QuantityRaw: return 1.f;
        case Gable::QuantitySensorIrradiance: return 1.f / (m_shutter * g);
        case Gable::QuantitySceneRadiance:
            return dSensorArea_dDirection(c) / (std::numbers::pi_v<float> * ra * ra * c * g * m_shutter);
        case Gable::QuantitySensorExposure: return 1.f / g;
        default: return std::nanf("");
        }
    };
    // Only the raw quantity is left here: 1 inside the image circle, 0 outside.
    if (q != Gable::QuantitySceneRadiance && q != Gable::QuantitySensorExposure &&
        q != Gable::QuantitySensorIrradiance)
        return centreLaw();
    // A pixel's raw value is the response integrated over its area: the
    // radiance factor is the pixel's area over the integral of the camera
    // equation (with its vignetting correction, constant inside the image
    // circle), the sensor's exposure the response-weighted mean of 1 / gain.
    // Only the part of a pixel inside the image circle responds, so a pixel
    // across its edge reads the radiance its inside part sees. Where the
    // law barely changes over the pixel, its centre value stands.
    const auto rect = pixelRect(x, y, width, height);
    const auto footprint = pixelFootprint(x, y, width, height);
    // A cosine of 0 is 90 degrees off axis, so R is the radius of the image circle.
    const double R = mappingFunction(0.f), inf = std::numeric_limits<double>::infinity();
    const auto cover = PixelMean::cover(footprint, R);
    if (cover == PixelMean::Cover::Outside)
        return centreLaw();
    const double f = focalLength(), w = rect[2] - rect[0], h = rect[3] - rect[1];
    // Squared pixel diagonal in focal lengths. For equisolid, 36 mm over 1000 square pixels gives
    // 1.6e-5, so the test below starts integrating exposure and irradiance inside the circle once
    // c falls under about 0.27.
    const double s2 = (w * w + h * h) / (f * f);
    // Inside the circle the centre value's relative error is half the
    // footprint's variance (w^2 / 6 along x for the bilinear tent) times the
    // relative second derivatives of 1 / gain, below 2 / (f^2 cos theta);
    // none for the radiance.
    if (cover == PixelMean::Cover::Inside &&
        (q == Gable::QuantitySceneRadiance || !(s2 / (6.0 * std::max(c, 1e-6f)) > 1e-5)))
        return centreLaw();
    // (A footprint inside the circle needs no cut.)
    const auto response = [&](double px, double py) -> std::array<double, 2> {
        const float cc = reverseMappingFunction(static_cast<float>(std::sqrt(px * px + py * py)));
        if (!(cc > 0.f))
            return {0.0, 0.0};
        const double e = double(cc) / dSensorArea_dDirection(cc); // exposure per radiance, up to a constant
        // First the response with the gain applied, then without it; their integrals give both the
        // normalisation and the mean of 1 / gain.
        return {e * vignettingCorrectionGain(cc), e};
    };
    const auto sum = integrateOverPixel(x, y, width, height, cover == PixelMean::Cover::Inside ? inf : R, PixelMean::points(2.0 * std::sqrt(s2), cover), response);
    // No response was gathered, so the ratios below would divide by zero.
    if (!(sum[0] > 0.0))
        return centreLaw();
    switch (q) {
    case Gable::QuantitySensorIrradiance: return static_cast<float>(sum[1] / (sum[0] * m_shutter));
    case Gable::QuantitySensorExposure: return static_cast<float>(sum[1] / sum[0]);
    default: return static_cast<float>(w * h / (std::numbers::pi * ra * ra * m_shutter * sum[0]));
    }
}

// The result is in camera axes (right, up, forwards), not in world space. The solid angle is the
// pixel's share of the sensor area divided by the area per solid angle at its centre.
AbstractInstrument::Vec3f FisheyeCamInstrument::viewVector(int x, int y, int width, int height, float areaFraction,
                                                           float* solidAngle) const
{
    const Vec3f p = pixelCentre(x, y, width, height);
    const float r = std::sqrt(p.x * p.x + p.y * p.y);
    const float c = reverseMappingFunction(r);
    if (!(c > 0.f)) {
        if (solidAngle)
            *solidAngle = 0.f;
        return Vec3f(0.f, 0.f, 0.f);
    }
    if (solidAngle)
        *solidAngle = sensorArea() * areaFraction / dSensorArea_dDirection(c);
    // At the centre any azimuth will do, since s is 0 and the vector becomes (0, 0, 1).
    const float ax = r > 0.f ? p.x / r : 1.f;
    const float ay = r > 0.f ? p.y / r : 0.f;
    const float s = std::sqrt(std::max(1.f - c * c, 0.f));
    return Vec3f(s * ax, s * ay, c);
}
