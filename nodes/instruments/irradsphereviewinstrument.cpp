/*
 * Starts rays at one point and spreads them evenly over the whole sphere, giving each direction a
 * point on an angular sensor 2 pi wide and pi high. Preparation has to come first, because it
 * fills the frame vectors that the ray methods read. sampleLens fixes the origin and passes the
 * drawn direction to setDirection, which fills in all that depends on direction.
 */
#include "nodes/instruments/irradsphereviewinstrument.h"

#include "core/mediumtracker.h"
#include "core/samplers/abstractsampler.h"
#include "nodes/instruments/camparameters.h"
#include "nodes/instruments/orthocaminstrument.h"
#include "nodes/instruments/spherecaminstrument.h"

IrradSphereViewInstrument::IrradSphereViewInstrument(const std::string& name) : DeclaredNode(name)
{
    m_aspectRatio = 2.f;
    // A virtual call made in a constructor resolves to the override of the class being built, so
    // the angular rectangles are set here.
    computeSensorRect();
}

void IrradSphereViewInstrument::declareParameters(Declaration& d)
{
    CamParameters::orientation(d, &IrradSphereViewInstrument::m_pos, &IrradSphereViewInstrument::m_forwards);
}

bool IrradSphereViewInstrument::prepareType(const PrepareData& data) const
{
    if (!AbstractCamInstrument::prepareType(data))
        return false;
    CamParameters::prepareFrame(*this, &m_forwards, &m_right);
    SphereCamInstrument::fillSphereRowFactors(*this, sensorArea());
    return true;
}

std::shared_ptr<AbstractOutput> IrradSphereViewInstrument::defaultOutput() const
{
    return IrradOrthoViewInstrument::irradianceViewOutput();
}

void IrradSphereViewInstrument::computeSensorRect()
{
    const float pi = std::numbers::pi_v<float>;
    m_imageRect = Rect{-pi, -pi / 2.f, pi, pi / 2.f};
    m_sampleRect = m_imageRect;
}

Ray IrradSphereViewInstrument::centerRay(const Vec3f& s) const
{
    return Ray(m_pos, SphereCamInstrument::sphereDirection(s.x, s.y, m_forwards, m_right, m_up));
}

void IrradSphereViewInstrument::sampleLens(AbstractSampler* sampler, InstrumentSample* sample,
                                           MediumTracker* tracker) const
{
    if (tracker)
        tracker->unit = m_mediumTracker;
    // A single point: the tracer does not divide by a position density.
    sample->positionPdf = -1.f;
    sample->position = GableMath::Vec3<double>(m_pos);
    // The draw has to stay uniform over the sphere: setDirection and rayPdf both state the
    // constant density 1/(4 pi), about 0.0796, whatever the direction.
    setDirection(sample, sampler->sampleUnitSphereF());
    sample->instance = nullptr;
    sample->atInfinity = false;
    sample->offSurface = false;
}

void IrradSphereViewInstrument::setDirection(InstrumentSample* sample, const Vec3f& d) const
{
    sample->direction = d;
    // The normal is the direction itself, so the cosine between the two is 1 for every unit
    // direction.
    sample->normal = d;
    sample->tangent = m_right;
    sample->sensorPoint = SphereCamInstrument::sphereSensorPoint(d, m_forwards, m_right, m_up);
    sample->directionPdf = 1.f / SphereCamInstrument::fourPi;
    // Reads the sensor point set just above, so it has to stay after it.
    sample->weight = getMaskValue(sample->sensorPoint);
}

float IrradSphereViewInstrument::rayPdf(const Vec3f&, const Vec3f&) const
{
    return 1.f / SphereCamInstrument::fourPi;
}

float IrradSphereViewInstrument::sensorArea() const
{
    return SphereCamInstrument::fourPi;
}

std::vector<Gable::Quantity> IrradSphereViewInstrument::quantities() const
{
    return {Gable::QuantitySceneIrradiance};
}

float IrradSphereViewInstrument::quantityFactor(Gable::Quantity q, int, int, int, int) const
{
    return IrradOrthoViewInstrument::irradianceFactor(q, m_shutter);
}
