#pragma once

// The free flights of a path through scattering media, as both tracers draw
// and spend them.

#include "core/samplers/abstractsampler.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace FreeFlight {

// An exponential optical depth. A number of exactly 0 (the first point of
// quasi-random sequences) gives a long but finite flight instead of an
// infinite one.
inline float drawDepth(AbstractSampler* sampler)
{
    return static_cast<float>(-std::log(std::max(sampler->next(), DBL_MIN)));
}

// What a piece of length d through a medium of scattering density sigma
// spends of the drawn optical depth tau. Only a medium that scatters spends
// any: a piece through one that does not may be unbounded (from an
// orthographic camera or the sky), and 0 times infinity would make tau NaN,
// so that no scattering event would ever be drawn again on the path.
inline void spendDepth(float& tau, float sigma, float d)
{
    if (sigma > 0.f)
        tau -= sigma * d;
}

} // namespace FreeFlight
