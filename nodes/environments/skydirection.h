#pragma once

#include <cmath>
#include <string>

#include "core/parameter.h"
#include "gabletypes/gablevalue.h"
#include "gabletypes/vec.h"
#include "nodes/scenenode/noderegistration.h"

// A direction parameter of the skies ("sunpos", "zenith"): the value read as
// a 3-vector and scaled to unit length unless it is zero. A value that is no
// 3-vector, or one with a component that is not finite, is refused (false)
// and the direction stays as it was.
inline bool readSkyDirection(const GableTypes::Value& v, GableMath::Vec3<float>* direction)
{
    bool ok = false;
    const auto a3 = v.toVec<float, 3>(&ok);
    if (!ok || !std::isfinite(a3[0]) || !std::isfinite(a3[1]) || !std::isfinite(a3[2]))
        return false;
    const GableMath::Vec3<float> d(a3[0], a3[1], a3[2]);
    const float l = d.length();
    // Components near the float limit give an infinite length.
    if (!std::isfinite(l))
        return false;
    *direction = l > 0.f ? d / l : d;
    return true;
}

// Declares such a direction: shown as the field holds it, assigned through
// the sky's assignParameter (which reads it with readSkyDirection).
template <class Node>
void declareSkyDirection(NodeDeclaration<Node>& decl, const char* name, GableMath::Vec3<float> Node::*field)
{
    decl.customValue(
        Parameter(Parameter::Vector_t{}, name, GableMath::Vec3<float>(0.f, 0.f, 0.f), true),
        [field](const Node& n, Parameter& p) { p.assignVec({(n.*field).x, (n.*field).y, (n.*field).z}); },
        [key = std::string(name)](Node& n, const GableTypes::Value& v) { return n.assignParameter(key, v); });
}
