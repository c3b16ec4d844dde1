#pragma once

#include <cmath>
#include <string>

#include "core/parameter.h"
#include "gabletypes/gablelog.h"
#include "gabletypes/gablevalue.h"
#include "gabletypes/vec.h"
#include "nodes/scenenode/noderegistration.h"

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
