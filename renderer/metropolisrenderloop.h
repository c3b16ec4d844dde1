#pragma once

#include "core/lightsample.h"
#include "renderer/renderthread.h"

#include <cstdint>
#include <vector>

class AbstractTracer;
class MetropolisSampler;

// The Metropolis light-transport loop of a render thread, in primary sample
// space: the sampler proposes a vector by a large step (every number fresh)
// or a small step (a perturbation of the current vector), the tracer turns it
// into light samples, and the proposal is accepted or rejected by the ratio
// of the importances. Both the current and the proposed light samples are
// splatted with their expected-value weights, so no estimate is wasted.
//
// The normalisation b (the mean importance of the large steps) makes the
// weights absolute: it is gathered over a bootstrap of bootstrapLength large
// steps during which nothing is splatted, and refined by every later large
// step. A proposal's samples are scaled by b / (I + b p) when it is judged,
// and splatted with weight a (+1 for a large step); the current state
// accumulates 1 - a for every proposal judged against it and is splatted
// with that weight when it is replaced; the estimates it stood for are
// counted then, those of the empty state the chain starts in included.
// Acceptance follows the Metropolis ratio only, however long the chain stays
// in one state, so the chain keeps its stationary distribution (the
// importance).
//
// One object per run of the loop, on the render thread only.
class MetropolisRenderLoop
{
public:
    static constexpr int bootstrapLength = 1000;
    // Large steps at or above this importance stay out of the normalisation.
    static constexpr double importanceLimit = 1e20;
    // Below this fraction of b a proposal counts as no light.
    static constexpr double negligibleImportance = 1e-15;

    MetropolisRenderLoop(RenderThread::Internals& thread, MetropolisSampler& sampler, AbstractTracer& tracer);

    // One estimate: propose, judge, splat, and move the sampler on.
    void iterate();
    // The closing log line; what is still pending is dropped.
    void finish() const;

    std::vector<LightSample> proposal;
    std::vector<LightSample> current;
    int32_t currentCount = 0;
    float currentImportance = 0.f;
    float currentWeight = 0.f;
    uint64_t pending = 0;
    uint64_t rejections = 0; // consecutive, for diagnosis
    int32_t largeSteps = 0;
    double largeStepSum = 0.0;
    uint64_t iterations = 0;
    uint64_t acceptances = 0;

private:
    void splat(const std::vector<LightSample>& samples, int count, float weight);

    RenderThread::Internals& m_thread;
    MetropolisSampler& m_sampler;
    AbstractTracer& m_tracer;
};
