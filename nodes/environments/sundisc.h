#pragma once

#include "gabletypes/vec.h"

class AbstractSampler;

namespace GableTypes {
class Value;
}

// The disc of a sun: a cone of directions around a centre direction s,
// given by the cosine of its angular radius. Shared by every environment
// that carries a sun, each with its own stored direction and cosine.
namespace SunDisc {

// True when d lies strictly inside the cone (the rim is outside). d is
// expected to be a unit vector; it is not normalised.
inline bool inside(const GableMath::Vec3<float>& d, const GableMath::Vec3<double>& s, double cosRadius)
{
    const double x = d.x, y = d.y, z = d.z;
    const double c = __builtin_fma(z, s.z, __builtin_fma(y, s.y, x * s.x));
    return c > cosRadius;
}

// A direction uniformly distributed over the cone around the unit vector s
// (density 1 / (2 pi (1 - cosMax)) over it), from one uniform sphere sample.
GableMath::Vec3<float> sampleCone(AbstractSampler* sampler, const GableMath::Vec3<double>& s, double cosMax);

// Reads a direction in double precision: a text of three numbers or a list of
// exactly three int32, float or double values, normalised when its length is
// positive. A text with fewer numbers keeps those read (the rest 0) and gives
// false; any other value gives the zero vector and false.
bool readDirection(const GableTypes::Value& value, GableMath::Vec3<double>* direction);

} // namespace SunDisc
