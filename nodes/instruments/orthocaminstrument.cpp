/*
 * Sends parallel eye rays out of a rectangle in the scene and maps points of light paths back onto
 * it. prepareType settles the frame vectors first; centerRay, sampleLens and setLightPoint then
 * share one convention, a sensor point being an offset along right and up from the camera
 * position. The irradiance view at the end keeps these rays and replaces the quantities, their
 * factors and the default output.
 */
#include "nodes/instruments/orthocaminstrument.h"

#include <cmath>

#include "core/mediumtracker.h"
#include "core/samplers/abstractsampler.h"
#include "nodes/instruments/camparameters.h"
#include "nodes/outputs/abstractoutput.h"

void OrthoCamInstrument::declareParameters(Declaration& d)
{
    CamParameters::orientation(d, &OrthoCamInstrument::m_pos, &OrthoCamInstrument::m_forwards);
    d.real("width", &OrthoCamInstrument::m_width).range(1e-5, 1e6).decimals(2).unit("m");
    d.real("height", &OrthoCamInstrument::m_height).range(1e-5, 1e6).decimals(2).unit("m");
}

bool OrthoCamInstrument::prepareType(const PrepareData& data) const
{
    if (!AbstractCamInstrument::prepareType(data))
        return false;
    // Preparation is const, so the frame goes into mutable members; it has to be in place before a
    // ray is built from it.
    CamParameters::prepareFrame(*this, &m_forwards, &m_right);
    return true;
}

void OrthoCamInstrument::computeSensorRect()
{
    // Half extents about the centre: a width of 4 and a height of 2 give the rectangle -2, -1, 2,
    // 1.
    const float a = std::fabs(m_width) / 2.f;
    const float b = std::fabs(m_height) / 2.f;
    m_imageRect = Rect{-a, -b, a, b};
    m_sampleRect = m_imageRect;
}

float OrthoCamInstrument::getGain(const Vec3f& s) const
{
    return m_sampleRect.contains(s) ? getMaskValue(s) : 0.f;
}

Ray OrthoCamInstrument::centerRay(const Vec3f& s) const
{
    // Summed in double precision, so that a small sensor offset is not rounded away when the
    // camera stands far from the origin.
    const GableMath::Vec3<double> origin =
        GableMath::Vec3<double>(m_pos) + GableMath::Vec3<double>(m_right) * static_cast<double>(s.x) +
        GableMath::Vec3<double>(m_up) * static_cast<double>(s.y);
    return Ray(origin, m_forwards);
}

void OrthoCamInstrument::sampleLens(AbstractSampler* sampler, InstrumentSample* sample, MediumTracker* tracker) const
{
    if (tracker)
        tracker->unit = m_mediumTracker;
    // Two statements fix the order of the draws, which the arguments of a single call would leave
    // open. The second number is passed first.
    const float u1 = static_cast<float>(sampler->next());
    const float u2 = static_cast<float>(sampler->next());
    const Vec3f s = sampleSensorPoint(u2, u1);
    sample->sensorPoint = s;
    sample->atInfinity = true;
    sample->offSurface = false;
    sample->positionPdf = 1.f;
    sample->position = centerRay(s).origin;
    sample->direction = m_forwards;
    sample->normal = m_forwards;
    sample->tangent = m_right;
    // The direction is fixed: the density is that of the sensor point, and
    // its sign tells the tracer so.
    sample->directionPdf = -sensorPdf();
    sample->instance = nullptr;
    sample->weight = getMaskValue(s);
}

void OrthoCamInstrument::setDirection(InstrumentSample* sample, const Vec3f&) const
{
    sample->weight = 0.f;
}

void OrthoCamInstrument::setLightPoint(InstrumentSample* sample, const Vec3f& point) const
{
    const Vec3f d = point - m_pos;
    // The negated test also rejects NaN, besides points in or behind the sensor plane. In that
    // case the sensor point and position keep their old values.
    if (!(d.dot(m_forwards) > 0.f)) {
        sample->weight = 0.f;
        return;
    }
    // Depth drops out of the projection: with a width of 1, a point 0.3 along right lands inside
    // at any distance, while one at 0.7 is past the half width of 0.5 and gets gain 0.
    const Vec3f s(d.dot(m_right), d.dot(m_up), 0.f);
    sample->sensorPoint = s;
    sample->position = centerRay(s).origin;
    sample->weight = getGain(s);
}

float OrthoCamInstrument::rayPdf(const Vec3f&, const Vec3f&) const
{
    // Positive here, whereas sampleLens stores the same density negated.
    return sensorPdf();
}

float OrthoCamInstrument::sensorArea() const
{
    return m_width * m_height;
}

std::vector<Gable::Quantity> OrthoCamInstrument::quantities() const
{
    return {Gable::QuantitySceneRadiance, Gable::QuantityRaw};
}

float OrthoCamInstrument::quantityFactor(Gable::Quantity q, int, int, int, int) const
{
    if (q == Gable::QuantityRaw)
        return 1.f;
    // With a shutter of 0.02 the factor is 50, so a raw value of 3 becomes 150.
    if (q == Gable::QuantitySceneRadiance)
        return 1.f / m_shutter;
    return std::nanf("");
}

std::vector<Gable::Quantity> IrradOrthoViewInstrument::quantities() const
{
    return {Gable::QuantitySceneIrradiance};
}

float IrradOrthoViewInstrument::irradianceFactor(Gable::Quantity q, float shutter)
{
    if (q == Gable::QuantityRaw)
        return 1.f;
    if (q == Gable::QuantitySceneIrradiance)
        return 1.f / shutter;
    return std::nanf("");
}

float IrradOrthoViewInstrument::quantityFactor(Gable::Quantity q, int, int, int, int) const
{
    return irradianceFactor(q, m_shutter);
}

std::shared_ptr<AbstractOutput> IrradOrthoViewInstrument::defaultOutput() const
{
    return irradianceViewOutput();
}

std::shared_ptr<AbstractOutput> IrradOrthoViewInstrument::irradianceViewOutput()
{
    // The cast yields null both when no object was created and when it has another type, so
    // callers must be ready for a null output.
    auto output = std::dynamic_pointer_cast<AbstractOutput>(createObject("output", "channelimage", "default"));
    if (!output)
        return nullptr;
    output->setParameter("channel", GableTypes::Value("Y"));
    // The denoiser is switched off, so a build without the filter type
    // gives the same images without it.
    if (auto filter = createObject("filter", "noisekiller", "denoiser")) {
        filter->setParameter("enabled", GableTypes::Value(false));
        output->setChild(filter);
    }
    return output;
}
