#pragma once

#include <cstdint>

#include "core/bounce.h"

// Per-instance pseudo-random numbers for shading: a value in [0, 1] that is
// constant over one instance and differs between channels. The instance's
// random key (Instance::seed, drawn from the scene reader's generator, so a
// document always gives the same keys) is hashed by one step of a linear
// congruential generator and multiplied by a prime chosen by the channel.
namespace ShadingRandom {

// 256 distinct primes; channel c uses entry c mod 256.
extern const uint32_t randomChannelMult[256];

// (key * 1103515245 + 12345) * randomChannelMult[channel & 255], wrapping,
// low 31 bits over 2^31 (computed in double, rounded to float: 1 itself
// can come out).
inline float pseudoRandom(uint32_t r, unsigned int channel)
{
    r *= randomChannelMult[channel & 255u];
    return static_cast<float>(static_cast<double>(r & 0x7FFFFFFFu) * 0x1p-31);
}

// The instance key hashed; 12345 for a vertex on no instance (the same as a
// key of 0).
uint32_t hashedKey(const Bounce& b);

// The channel's value at the vertex of ctx.
inline float pseudoRandom(const ShaderContext& ctx, unsigned int channel)
{
    return pseudoRandom(hashedKey(ctx.bounce()), channel);
}

} // namespace ShadingRandom
