/*
 * Traces rays through a thin lens whose slopes are bent by an aberration polynomial. Eye rays run
 * from sensor to lens to scene: sampleLens calls rayDirection, which inverts the polynomial and
 * then applies the focus term. Light paths run the other way in setDirection, which undoes the
 * focus term and evaluates the polynomial directly. Both ways must use the same normalised lens
 * offset and focusShift, or a direction would not return to the sensor point it came from. The
 * lens radius and its density are derived values, renewed by calcParameters when the f-number or
 * focal length is set.
 */
#include "nodes/instruments/realrectcaminstrument.h"

#include <cmath>
#include <numbers>

#include "core/mediumtracker.h"
#include "core/samplers/abstractsampler.h"
#include "nodes/instruments/camparameters.h"
#include "nodes/instruments/lenssample.h"
#include "nodes/instruments/rectcamlens.h"

RealRectCamInstrument::RealRectCamInstrument(const std::string& name) : DeclaredNode(name)
{
    // The lens radius needs no calculation here, because the member initialisers already agree:
    // 0.5 * 0.036 / 2.8 = 0.0064286. A change to one of those defaults has to be carried into the
    // radius and the density.
    setFocus(1.0);
    m_autofocus = true;
    computeSensorRect();
}

namespace
{
// A coefficient taken as given: the listed range is a hint for editors.
template <float RealRectCamInstrument::*field>
void coefficient(NodeDeclaration<RealRectCamInstrument>& d, const char* name, double shown)
{
    d.customValue(Parameter(Parameter::Real_t{}, name, shown, -1, 1, 3, "", 0.0, 0.001),
                  [](const RealRectCamInstrument& n, Parameter& p) { p.assignReal(n.*field); },
                  [](RealRectCamInstrument& n, const GableTypes::Value& v) {
                      // Converted into a local first, so a value that fails to convert leaves the
                      // field as it was.
                      float a = 0.f;
                      const bool ok = CamParameters::toFloat(v, &a);
                      if (ok)
                          n.*field = a;
                      return ok;
                  });
}
} // namespace

void RealRectCamInstrument::declareParameters(Declaration& d)
{
    using Value = GableTypes::Value;
    CamParameters::sensorShape(d);
    CamParameters::orientation(d, &RealRectCamInstrument::m_pos, &RealRectCamInstrument::m_forwards);
    CamParameters::focusDistance(d, 1.0);
    d.boolean("autofocus", &RealRectCamInstrument::m_autofocus);
    d.customValue(Parameter(Parameter::Real_t{}, "fnumber", 2.8, 0.5, 128, 2, "", 2.0, 1.4142135623730951),
                  [](const RealRectCamInstrument& n, Parameter& p) {
                      // Read back from the radius in use: 0.036 / (2 * 0.0064286) gives 2.8.
                      p.assignReal(static_cast<float>(n.m_focalLength / (2.0 * n.m_lensRadius)));
                  },
                  [](RealRectCamInstrument& n, const Value& v) {
                      // The listed range is a hint for editors; the thin
                      // lens's own bounds are not.
                      float f = 0.f;
                      if (!CamParameters::toPositiveFloat(v, &f) || f < CamParameters::minFNumber
                          || f > CamParameters::maxFNumber)
                          return false;
                      n.m_fNumber = f;
                      n.calcParameters();
                      return true;
                  });
    d.customValue(Parameter(Parameter::Real_t{}, "focallength", 0.036, 1e-5, 1e6, 2, "m"),
                  [](const RealRectCamInstrument& n, Parameter& p) { p.assignReal(n.m_focalLength); },
                  [](RealRectCamInstrument& n, const Value& v) {
                      float f = 0.f;
                      if (!CamParameters::toPositiveFloat(v, &f))
                          return false;
                      // The f-number is kept and the radius follows: at f/2.8, a focal length of
                      // 0.05 gives a radius of 0.0089286. The two parameters can therefore be set
                      // in either order with the same result.
                      n.m_focalLength = f;
                      n.calcParameters();
                      return true;
                  }).rangeChecked();
    coefficient<&RealRectCamInstrument::m_aRadial>(d, "aradial", -0.05);
    coefficient<&RealRectCamInstrument::m_aSpherical>(d, "aspherical", -0.002);
    coefficient<&RealRectCamInstrument::m_aComa>(d, "acoma", 0.002);
    coefficient<&RealRectCamInstrument::m_aCurvature>(d, "acurvature", -0.002);
}

void RealRectCamInstrument::calcParameters()
{
    m_lensRadius = 0.5 * m_focalLength / m_fNumber;
    // The density of a uniform choice over the lens disc, one over its area.
    m_lensPdf = static_cast<float>(1.0 / (std::numbers::pi * m_lensRadius * m_lensRadius));
}

bool RealRectCamInstrument::prepareType(const PrepareData& data) const
{
    if (!AbstractCamInstrument::prepareType(data))
        return false;
    CamParameters::prepareFrame(*this, &m_forwards, &m_right);
    return true;
}

void RealRectCamInstrument::computeSensorRect()
{
    const float w = m_sensorWidth;
    // The height follows from the width: 0.036 at an aspect ratio of 1.5 gives 0.024, hence half
    // extents of 0.018 and 0.012.
    const float h = w / m_aspectRatio;
    m_imageRect = Rect{-0.5f * w, -0.5f * h, 0.5f * w, 0.5f * h};
    m_sampleRect = m_imageRect;
}

AbstractInstrument::Vec3f RealRectCamInstrument::aberate(const Vec3f& v, const Vec3f& o) const
{
    // At the lens centre o is zero and just the radial term remains: a slope of length 0.5 with
    // coefficient -0.05 shrinks to 0.5 * (1 - 0.0125) = 0.49375.
    const float t = v.dot(o);
    const float vv = v.dot(v);
    const float oo = o.dot(o);
    return v + v * (m_aRadial * vv) + o * (m_aSpherical * oo) + (v * oo + o * (2.f * t)) * m_aComa +
           (o * vv + v * (2.f * t)) * m_aCurvature;
}

AbstractInstrument::Vec3f RealRectCamInstrument::aberateInverse(const Vec3f& w, const Vec3f& o) const
{
    // Solves aberate(x, o) = w by subtracting the bend found at the last estimate. For w = 0.49375
    // at the lens centre with radial -0.05, the first steps give 0.49977 and 0.49999, closing in
    // on 0.5. The step count is fixed and nothing tests convergence, so the result is accurate
    // only while the bend stays small against the slope.
    Vec3f x = w;
    for (int i = 0; i < 10; ++i)
        x = w - (aberate(x, o) - x);
    return x;
}

float RealRectCamInstrument::focusShift() const
{
    return static_cast<float>(m_lensRadius * m_invFocusDistance - 0.63 * m_aSpherical);
}

AbstractInstrument::Vec3f RealRectCamInstrument::rayDirection(const Vec3f& s, const Vec3f& lensPoint, float* factor,
                                                               float* valid) const
{
    const float f = m_focalLength;
    const Vec3f o = (lensPoint - m_pos) / static_cast<float>(m_lensRadius);
    // Dividing by the focal length turns the sensor point into a slope, the sideways travel per
    // unit of depth along the view direction.
    const Vec3f w = (m_right * s.x + m_up * s.y) / f;
    const Vec3f a = aberateInverse(w, o);
    // The offset term tilts rays from different lens points towards each other, which is what
    // brings them to a focus. It vanishes at the lens centre, so centerRay does not depend on the
    // focus distance.
    Vec3f dir = m_forwards + a - o * focusShift();
    const float len = dir.length();
    if (len > 0.f)
        dir = dir / len;
    const float c = dir.dot(m_forwards);
    // A NaN direction fails these comparisons as well and ends with factor and validity 0.
    const bool ok = c > 0.f && c <= 1.f;
    if (factor)
        *factor = ok ? f * f / (c * c * c) : 0.f;
    if (valid)
        *valid = ok ? 1.f : 0.f;
    return dir;
}

Ray RealRectCamInstrument::centerRay(const Vec3f& s) const
{
    return Ray(m_pos, rayDirection(s, m_pos, nullptr, nullptr));
}

AbstractInstrument::Vec3f RealRectCamInstrument::lensPoint(const GableMath::Vec2<float>& disc, float* pdf) const
{
    return rectCamLensPoint(*this, disc, pdf);
}

float RealRectCamInstrument::dSensorArea_dDirection(const Vec3f& direction) const
{
    // Needs a direction in front of the lens, since the cosine is a divisor. With a focal length
    // of 0.036 the result is 0.001296 on the axis and eight times that at a cosine of 0.5.
    const float c = direction.dot(m_forwards);
    return m_focalLength * m_focalLength / (c * c * c);
}

float RealRectCamInstrument::getGain(const Vec3f& s) const
{
    return m_sampleRect.contains(s) ? getMaskValue(s) : 0.f;
}

void RealRectCamInstrument::sampleLens(AbstractSampler* sampler, InstrumentSample* sample,
                                       MediumTracker* tracker) const
{
    const auto direction = [this](const Vec3f& s, const Vec3f& L, float* factor, float* weight) {
        float valid = 0.f;
        // An invalid direction ends with weight 0 even where the mask is open.
        const Vec3f d = rayDirection(s, L, factor, &valid);
        *weight = getGain(s) * valid;
        return d;
    };
    sampleCamLens(*this, m_forwards, sampler, sample, tracker, direction);
}

void RealRectCamInstrument::setDirection(InstrumentSample* sample, const Vec3f& dir) const
{
    sample->direction = dir;
    const float c = dir.dot(m_forwards);
    if (!(c > 0.f)) {
        sample->weight = 0.f;
        return;
    }
    // The position must already hold the lens point, as the offset is taken from it.
    const Vec3f L(sample->position);
    const Vec3f o = (L - m_pos) / static_cast<float>(m_lensRadius);
    // Dividing by the cosine scales the direction to unit depth, so that taking away the view
    // direction leaves the slope; adding the offset term reverses the subtraction in rayDirection.
    const Vec3f v = dir / c - m_forwards + o * focusShift();
    const Vec3f a = aberate(v, o);
    const float f = m_focalLength;
    // A ray at 45 degrees towards right through the lens centre has slope 1, bent to 0.95 by the
    // default radial term, and lands at 0.036 * 0.95 = 0.0342.
    sample->sensorPoint = Vec3f(f * a.dot(m_right), f * a.dot(m_up), 0.f);
    sample->weight = getGain(sample->sensorPoint);
}

float RealRectCamInstrument::rayPdf(const Vec3f& dir, const Vec3f&) const
{
    // Turns the density per sensor area into one per solid angle.
    return sensorPdf() * dSensorArea_dDirection(dir);
}

float RealRectCamInstrument::sensorArea() const
{
    return m_sensorWidth * m_sensorWidth / m_aspectRatio;
}

std::vector<Gable::Quantity> RealRectCamInstrument::quantities() const
{
    return {Gable::QuantitySensorIrradiance, Gable::QuantitySensorExposure, Gable::QuantityRaw};
}

float RealRectCamInstrument::quantityFactor(Gable::Quantity q, int, int, int, int) const
{
    switch (q) {
    case Gable::QuantityRaw:
    case Gable::QuantitySensorExposure: return 1.f;
    case Gable::QuantitySensorIrradiance: return 1.f / m_shutter;
    default: return std::nanf("");
    }
}
