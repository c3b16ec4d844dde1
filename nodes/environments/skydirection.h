#pragma once

#include "gabletypes/gablevalue.h"
#include "gabletypes/vec.h"

// A direction parameter of the skies ("sunpos", "zenith"): the value read as
// a 3-vector and scaled to unit length unless it is zero. *ok is false when
// the value is not a 3-vector.
inline GableMath::Vec3<float> skyDirection(const GableTypes::Value& v, bool* ok)
{
    const auto a3 = v.toVec<float, 3>(ok);
    const GableMath::Vec3<float> d(a3[0], a3[1], a3[2]);
    const float l = d.length();
    return l > 0.f ? d / l : d;
}
