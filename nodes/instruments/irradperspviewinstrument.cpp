/*
 * Generates rays of a pinhole camera whose samples are weighted to measure irradiance in the
 * scene. A sensor point and a direction determine each other through the focal length: sampleLens
 * goes from point to direction, setDirection back from direction to point, and both weight the
 * result with getGain. The densities rest on one conversion from sensor area to solid angle, f^2 /
 * cos^3. The frame vectors these methods use are set in prepareType, so that has to run after an
 * orientation change.
 */
#include "nodes/instruments/irradperspviewinstrument.h"

#include "core/mediumtracker.h"
#include "core/samplers/abstractsampler.h"
#include "nodes/instruments/camparameters.h"
#include "nodes/instruments/orthocaminstrument.h"

IrradPerspViewInstrument::IrradPerspViewInstrument(const std::string& name) : DeclaredNode(name)
{
    computeSensorRect();
}

void IrradPerspViewInstrument::declareParameters(Declaration& d)
{
    CamParameters::sensorShape(d);
    CamParameters::orientation(d, &IrradPerspViewInstrument::m_pos, &IrradPerspViewInstrument::m_forwards);
    d.customValue(Parameter(Parameter::Real_t{}, "focallength", 0.036, 1e-5, 1e6, 2, "m"),
                  [](const IrradPerspViewInstrument& n, Parameter& p) { p.assignReal(n.m_focalLength); },
                  [](IrradPerspViewInstrument& n, const GableTypes::Value& v) {
                      float f = 0.f;
                      // A refused value leaves the focal length as it was, so the divisions by it
                      // in rayDirection stay valid.
                      if (!CamParameters::toPositiveFloat(v, &f))
                          return false;
                      n.m_focalLength = f;
                      return true;
                  }).rangeChecked();
}

bool IrradPerspViewInstrument::setParameter(const std::string& name, const GableTypes::Value& value)
{
    // A pinhole has no aperture and no focus; documents of lens cameras
    // still set these.
    if (name == "fnumber" || name == "autofocus" || name == "focusdistance")
        return true;
    return DeclaredNode::setParameter(name, value);
}

bool IrradPerspViewInstrument::prepareType(const PrepareData& data) const
{
    if (!AbstractCamInstrument::prepareType(data))
        return false;
    CamParameters::prepareFrame(*this, &m_forwards, &m_right);
    return true;
}

std::shared_ptr<AbstractOutput> IrradPerspViewInstrument::defaultOutput() const
{
    return IrradOrthoViewInstrument::irradianceViewOutput();
}

void IrradPerspViewInstrument::computeSensorRect()
{
    const float w = m_sensorWidth;
    const float h = w / m_aspectRatio;
    m_imageRect = Rect{-w / 2.f, -h / 2.f, w / 2.f, h / 2.f};
    m_sampleRect = m_imageRect;
}

// The sensor plane lies at distance f in front of the pinhole. For f = 0.036 and s = (0.036, 0)
// the ray leaves at 45 degrees, c is 0.7071 and the factor 0.001296 / 0.3536, about 0.00367.
AbstractInstrument::Vec3f IrradPerspViewInstrument::rayDirection(const Vec3f& s, float* factor) const
{
    const float f = m_focalLength;
    const Vec3f d = (m_forwards + m_right * (s.x / f) + m_up * (s.y / f)).normalized();
    if (factor) {
        const float c = d.dot(m_forwards);
        *factor = f * f / (c * c * c);
    }
    return d;
}

// Expects a unit vector on the forward side: the cosine is read straight from the dot product and
// its cube is the divisor.
float IrradPerspViewInstrument::dSensorArea_dDirection(const Vec3f& dir) const
{
    const float c = dir.dot(m_forwards);
    return m_focalLength * m_focalLength / (c * c * c);
}

float IrradPerspViewInstrument::getGain(const Vec3f& s, float c) const
{
    if (!m_sampleRect.contains(s))
        return 0.f;
    // One power of the cosine more than the area conversion has: divided by the sampling density,
    // the gain leaves mask times sensor area over c.
    return m_focalLength * m_focalLength * getMaskValue(s) / (c * c * c * c);
}

Ray IrradPerspViewInstrument::centerRay(const Vec3f& s) const
{
    return Ray(m_pos, rayDirection(s, nullptr));
}

void IrradPerspViewInstrument::sampleLens(AbstractSampler* sampler, InstrumentSample* sample,
                                          MediumTracker* tracker) const
{
    if (tracker)
        tracker->unit = m_mediumTracker;
    const float u1 = static_cast<float>(sampler->next());
    const float u2 = static_cast<float>(sampler->next());
    // The first number drawn becomes the second coordinate, so the order of the two draws matters
    // for a repeatable image.
    const Vec3f s = sampleSensorPoint(u2, u1);
    sample->sensorPoint = s;
    const float ps = sensorPdf();
    // The pinhole is a single point, so there is no position to choose and the whole density sits
    // in the direction.
    sample->positionPdf = 1.f;
    sample->position = GableMath::Vec3<double>(m_pos);
    float factor = 0.f;
    sample->direction = rayDirection(s, &factor);
    sample->directionPdf = ps * factor;
    sample->normal = m_forwards;
    sample->tangent = m_right;
    sample->atInfinity = false;
    sample->offSurface = false;
    sample->instance = nullptr;
    sample->weight = getGain(s, sample->direction.dot(m_forwards));
}

void IrradPerspViewInstrument::setDirection(InstrumentSample* sample, const Vec3f& dir) const
{
    sample->direction = dir;
    const float c = dir.dot(m_forwards);
    // Written as a negation so that a NaN cosine is dropped too, along with directions sideways or
    // backwards, which meet no sensor point.
    if (!(c > 0.f)) {
        sample->weight = 0.f;
        return;
    }
    // Stretches the direction until its forward part is f, inverting rayDirection: at 45 degrees,
    // 0.036 / 0.7071 times 0.7071 gives back 0.036. Points off the sensor get weight 0 from
    // getGain.
    const float scale = m_focalLength / c;
    sample->sensorPoint = Vec3f(scale * dir.dot(m_right), scale * dir.dot(m_up), 0.f);
    sample->weight = getGain(sample->sensorPoint, c);
}

float IrradPerspViewInstrument::rayPdf(const Vec3f& dir, const Vec3f&) const
{
    // The last factor is one over sensorArea, so for a forward direction onto the sensor this
    // equals the directionPdf that sampleLens stores.
    return dSensorArea_dDirection(dir) * m_aspectRatio / (m_sensorWidth * m_sensorWidth);
}

float IrradPerspViewInstrument::sensorArea() const
{
    return m_sensorWidth * m_sensorWidth / m_aspectRatio;
}

std::vector<Gable::Quantity> IrradPerspViewInstrument::quantities() const
{
    return {Gable::QuantitySceneIrradiance};
}

float IrradPerspViewInstrument::quantityFactor(Gable::Quantity q, int, int, int, int) const
{
    return IrradOrthoViewInstrument::irradianceFactor(q, m_shutter);
}
