#pragma once

#include <cmath>
#include <string>

#include "core/parameter.h"
#include "gabletypes/gablelog.h"
#include "gabletypes/gablevalue.h"
#include "gabletypes/vec.h"
#include "nodes/scenenode/noderegistration.h"
#include "nodes/spectra/abstractspectrum.h"

// A direction parameter of the skies ("sunpos", "zenith"): the value read as
// a 3-vector and scaled to unit length unless it is zero. *ok is false when
// the value is not a 3-vector, when a component is not a finite number (the
// sky would be undefined everywhere: black, or failing for another reason
// than its parameter), and for a zero vector when `required` (the sun, which
// has no direction then; a zero zenith stands for the default up).
inline GableMath::Vec3<float> skyDirection(const GableTypes::Value& v, bool* ok, bool required)
{
    const auto a3 = v.toVec<float, 3>(ok);
    if (!std::isfinite(a3[0]) || !std::isfinite(a3[1]) || !std::isfinite(a3[2])) {
        *ok = false;
        return GableMath::Vec3<float>(0.f, 0.f, 0.f);
    }
    // The length in double precision: a long vector still has a direction.
    const double l = std::sqrt(double(a3[0]) * a3[0] + double(a3[1]) * a3[1] + double(a3[2]) * a3[2]);
    if (!(l > 0.0)) {
        if (required)
            *ok = false;
        return GableMath::Vec3<float>(0.f, 0.f, 0.f);
    }
    return GableMath::Vec3<float>(float(a3[0] / l), float(a3[1] / l), float(a3[2] / l));
}

// The up direction of a sky from its "zenith" parameter: the vector at unit
// length, or the default up (0, 0, 1) when it has no length. Everything a
// sky derives from its zenith (the sun's elevation, the frame of its map,
// its normalisation) must start from this one.
inline GableMath::Vec3<float> unitZenith(const GableMath::Vec3<float>& z)
{
    const float l = z.length();
    return l > 0.f ? z / l : GableMath::Vec3<float>(0.f, 0.f, 1.f);
}

// A number of a sky model taken into the range the model covers (the
// turbidity of its data, the sun's scale): a value outside renders at the
// range's end, with a warning naming the parameter and the value used.
inline float skyNumberInRange(const std::string& sky, const std::string& name, float x, float lo, float hi)
{
    const float used = x < lo ? lo : (x > hi ? hi : x);
    if (used != x)
        GABLE_LOG_WARN("Sky \"{}\" : {} {} is outside [{}, {}]; {} is used", sky, name, x, lo, hi, used);
    return used;
}

// Tells that a sky's sun lies below its horizon (cosSun, the cosine of the
// angle between the sun and the unit zenith, below 0), in degrees, and what
// the sky renders then (`rendered`). A sun on or above the horizon is
// silent. A night-time sun is a common slip (an elevation of the wrong sign,
// a z component taken for another axis), and the skies render something all
// the same: the engineer must hear which.
inline void warnSunBelowHorizon(const std::string& sky, float cosSun, const char* rendered)
{
    if (!(cosSun < 0.f))
        return;
    const double below = std::asin(std::min(1.0, -double(cosSun))) * (180.0 / 3.14159265358979323846);
    GABLE_LOG_WARN("Sky \"{}\" : the sun lies {:.3g} degrees below the horizon; {}", sky, below, rendered);
}

// The sun a daylight model takes its sky from: the sun itself on or above
// the horizon; below it, the point of the horizon under it (its azimuth),
// since the models' skies end with the sun on the horizon and a sky of their
// sunset taken towards a sun below it would be neither. Both vectors unit.
inline GableMath::Vec3<float> skyModelSun(const GableMath::Vec3<float>& sun, const GableMath::Vec3<float>& zenith)
{
    const float h = sun.dot(zenith);
    if (!(h < 0.f))
        return sun;
    GableMath::Vec3<float> across = sun - zenith * h;
    if (!(across.length() > 1e-6f)) // straight below: any point of the horizon
        across = std::fabs(zenith.x) < 0.9f ? GableMath::Vec3<float>(1.f, 0.f, 0.f) - zenith * zenith.x
                                            : GableMath::Vec3<float>(0.f, 1.f, 0.f) - zenith * zenith.y;
    return across / across.length();
}

// The ground albedo of a sky is a reflectance. Where its spectrum leaves 0
// to 1 over the band it is defined on, this tells the value furthest out and
// its wavelength; the sky then takes it within 0 to 1, where a negative
// albedo would make the ground take light away and one above 1 would make
// it shine.
inline void warnAlbedoOutOfRange(const std::string& sky, const AbstractSpectrum& albedo)
{
    float excess = 0.f, worst = 0.f;
    uint32_t at = 0;
    for (uint32_t i = 0; i < uint32_t(AbstractSpectrum::sampleCount); ++i) {
        const float v = albedo.value(AbstractSpectrum::cellCode(i));
        const float out = v < 0.f ? -v : (v > 1.f ? v - 1.f : 0.f);
        if (out > excess) {
            excess = out;
            worst = v;
            at = i;
        }
    }
    if (excess > 0.f)
        GABLE_LOG_WARN("Sky \"{}\" : its albedo \"{}\" is {} at {:.4g} nm, where a ground reflects 0 to 1 of the "
                       "light it receives; the albedo is taken within 0 to 1",
                       sky, albedo.name(), worst,
                       1e9 * double(AbstractSpectrum::cellWavelength(at, albedo.wavelengthMin(), albedo.wavelengthMax())));
}

// Declares such a direction: shown as the field holds it, assigned through
// the sky's assignParameter (which reads it with skyDirection).
template <class Node>
void declareSkyDirection(NodeDeclaration<Node>& decl, const char* name, GableMath::Vec3<float> Node::*field)
{
    decl.customValue(
        Parameter(Parameter::Vector_t{}, name, GableMath::Vec3<float>(0.f, 0.f, 0.f), true),
        [field](const Node& n, Parameter& p) { p.assignVec({(n.*field).x, (n.*field).y, (n.*field).z}); },
        [key = std::string(name)](Node& n, const GableTypes::Value& v) { return n.assignParameter(key, v); });
}
