#pragma once

#include <cstdint>

class AbstractSampler;
class LightSample;

// What a render thread drives: one estimate of the light reaching one
// instrument sample at a time. Each render thread owns one tracer; a tracer
// belongs to that thread alone, on cache lines of its own (see
// CacheLineAllocator).
class alignas(64) AbstractTracer
{
public:
    virtual ~AbstractTracer() {}

    // Fills samples[0], samples[1], ... of the caller's array and returns how
    // many it filled (at least 1). The array holds as many samples as the
    // tracer can fill in one estimate.
    virtual int estimateRadiance(LightSample* samples) = 0;

    // Replaces the sampler (not owned). The vertices keep the Metropolis flag
    // they were given when the tracer was made.
    virtual void setSampler(AbstractSampler* s) = 0;

    // Kept for the render loops' sake; the tracers ignore it.
    virtual void setDebugOutputMode(bool on) = 0;

    // The instrument's rays traced so far and those of them whose first hit
    // was the back of a surface (a meter inside a solid sees little else);
    // counted by the tracers that know, read once the thread has ended.
    struct FirstHits
    {
        uint64_t rays = 0;
        uint64_t backs = 0;
    };
    FirstHits firstHits;
};
