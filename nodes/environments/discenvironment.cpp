/*
 * Lights the scene from a cone of directions with one radiance throughout. Preparation turns the
 * direction and the radius in degrees into a cosine, a solid angle and a mean importance; the
 * inside test, radiance lookup and sampling then read these cached values, so a changed radius
 * takes effect only after preparing again. Sampling and density query share the density 1 / solid
 * angle.
 */
#include "nodes/environments/discenvironment.h"

#include <algorithm>
#include <cmath>

#include "core/bounce.h"
#include "core/stokesvectors.h"
#include "gabletypes/gablelog.h"
#include "nodes/environments/sundisc.h"
#include "nodes/spectra/abstractspectrum.h"
#include "nodes/spectra/blackbodyspectrum.h"

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr float kInvPi = 0.31830987f;
constexpr float kMinRadius = 1e-10f;
constexpr float kMaxRadius = 90.f;
} // namespace

DiscEnvironment::DiscEnvironment(const std::string& name) : DeclaredNode(name)
{
    // The name must stay "spectrum": prepareType looks the child up by it and fails if none is
    // found.
    addChild(std::make_shared<BlackbodySpectrum>("spectrum"), false);
}

ParameterList DiscEnvironment::parameters() const
{
    ParameterList list;
    list.append(Parameter(Parameter::Vector_t{}, "direction",
                          GableMath::Vec3<float>(static_cast<float>(m_sunDirection.x),
                                                 static_cast<float>(m_sunDirection.y),
                                                 static_cast<float>(m_sunDirection.z)),
                          true));
    list.append(Parameter(Parameter::Real_t{}, "radius", m_radius, kMinRadius, kMaxRadius, 2, "deg", 0.0, 0.0));
    return list;
}

bool DiscEnvironment::setParameter(const std::string& name, const GableTypes::Value& value)
{
    if (name == "direction")
        return SunDisc::readDirection(value, &m_sunDirection);
    if (name == "radius") {
        bool ok = false;
        const float n = value.toNumber<float>(&ok, kMinRadius);
        // Unlike an unreadable direction, an unreadable or NaN radius does not go unstored: it
        // resets the radius to the minimum.
        if (!ok || std::isnan(n)) {
            m_radius = kMinRadius;
            return false;
        }
        // A radius of 0 would otherwise leave a disc that lights nothing, and
        // the scene black, without a word.
        m_radius = limitedNumber("radius", n, kMinRadius, kMaxRadius);
        return true;
    }
    return false;
}

bool DiscEnvironment::prepareType(const PrepareData&) const
{
    const auto spectrum = getEffectiveChild<AbstractSpectrum>("spectrum");
    if (!spectrum)
        return false;
    // Written as a negated comparison so that a NaN length is rejected along with zero.
    if (!(m_sunDirection.squareLength() > 0.0)) {
        GABLE_LOG_ERROR("DiscEnvironment::prepareType : the direction of \"{}\" has zero length", name());
        return false;
    }
    m_spectrum = spectrum.get();
    const double r = double(m_radius) * kPi / 180.0;
    m_cosSunRadius = std::cos(r);
    // 2 pi (1 - cos r), written so that it stays positive for the smallest
    // radii, where 1 - cos r rounds to 0.
    const double s = std::sin(0.5 * r);
    // A radius of 0.25 degrees gives about 5.98e-5 sr, 90 degrees gives 2 pi, the half sphere.
    m_sunSolidAngle = static_cast<float>(4.0 * kPi * s * s);
    // The factor 0.25 / pi is 1 / (4 pi): the disc's average radiance spread over the full sphere
    // of directions.
    m_averageImportance = m_sunSolidAngle * m_spectrum->average() * 0.25f * kInvPi;
    return true;
}

bool DiscEnvironment::insideSunDisc(const Vec3f& direction) const
{
    return SunDisc::inside(direction, m_sunDirection, m_cosSunRadius);
}

void DiscEnvironment::addRadiance(StokesVectors* stokes, const Vec3f& direction, const Vec3f&) const
{
    // The pointer is null until prepareType succeeds in finding the child, and the disc then adds
    // nothing. The mask passes on the low 29 bits of the code.
    if (m_spectrum && insideSunDisc(direction))
        stokes->addSource(0, m_spectrum->packedValues(stokes->wavelengthCode & 0x1FFFFFFFu));
}

bool DiscEnvironment::isLightSource(const ShaderContext& context) const
{
    return insideSunDisc(context.bounce().kL);
}

DiscEnvironment::Vec3f DiscEnvironment::sampleDirection(AbstractSampler* sampler, float* pdf) const
{
    *pdf = 1.f / m_sunSolidAngle;
    return SunDisc::sampleCone(sampler, m_sunDirection, m_cosSunRadius);
}

float DiscEnvironment::sampleProbability(const Vec3f& direction) const
{
    // Must match the density reported by sampleDirection.
    return insideSunDisc(direction) ? 1.f / m_sunSolidAngle : 0.f;
}
