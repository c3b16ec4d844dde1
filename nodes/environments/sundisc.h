#pragma once

#include <cmath>

#include "gabletypes/vec.h"

class AbstractSampler;

namespace GableTypes {
class Value;
}

// The disc of a sun: a cone of directions around a centre direction s,
// given by the cosine of its angular radius. Shared by every environment
// that carries a sun, each with its own stored direction and cosine.
namespace SunDisc {

// True when d lies strictly inside the cone (the rim is outside): the
// cosine of the angle between d and s, in double precision, exceeds
// cosRadius. d is taken as a direction: it is normalised in double
// precision first, so that the rounding of a unit vector's length to
// single precision, which is larger than 1 - cos of a small disc's radius
// (about 1e-5 for the sun), does not move directions across the rim.
inline bool inside(const GableMath::Vec3<float>& d, const GableMath::Vec3<double>& s, double cosRadius)
{
    const double x = d.x, y = d.y, z = d.z;
    const double length = std::sqrt(__builtin_fma(z, z, __builtin_fma(y, y, x * x)));
    if (!(length > 0.0))
        return false;
    const double c = __builtin_fma(z, s.z, __builtin_fma(y, s.y, x * s.x));
    return c > cosRadius * length;
}

// A direction uniformly distributed over the cone around the unit vector s
// (density 1 / (2 pi (1 - cosMax)) over it), from one uniform sphere sample.
// The direction returned always passes `inside` for the same cone, as long
// as single precision resolves the cone at all: a direction that rounding
// to single precision put on or over the rim is moved towards s (rim
// directions of a disc of a few hundredths of a degree would otherwise be
// lost in a sizeable share and the disc would deliver less light than its
// radiance and solid angle say).
GableMath::Vec3<float> sampleCone(AbstractSampler* sampler, const GableMath::Vec3<double>& s, double cosMax);

// Reads a direction in double precision: a text of three numbers or a list of
// exactly three int32, float or double values, normalised when its length is
// positive. A text with fewer numbers keeps those read (the rest 0) and gives
// false; any other value, and one with a component that is not a finite
// number, gives the zero vector and false.
bool readDirection(const GableTypes::Value& value, GableMath::Vec3<double>* direction);

} // namespace SunDisc
