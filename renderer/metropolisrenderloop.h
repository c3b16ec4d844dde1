#pragma once

#include "core/lightsample.h"
#include "core/samplers/metropolissampler.h"
#include "renderer/renderthread.h"

#include <cstdint>
#include <vector>

class AbstractTracer;

// The Metropolis light-transport loop of a render thread, in primary sample
// space: the sampler proposes a vector by a large step (every number fresh)
// or a small step (a perturbation of the current vector), the tracer turns it
// into light samples, and the proposal is accepted or rejected by the ratio
// of the importances. Both the current and the proposed light samples are
// splatted with their expected-value weights, so no estimate is wasted.
//
// The normalisation b (the mean importance of the large steps) makes the
// weights absolute: it is gathered over a bootstrap of bootstrapLength large
// steps during which nothing is splatted. The chain then runs in segments,
// each ending when the number of large steps has doubled; every segment
// starts from one of all the large steps so far, drawn in proportion to its
// importance, and keeps the b of those same large steps throughout. Started
// anywhere else the chain would first have to find the bright states, and a
// short rendering would miss part of them (a caustic that large steps find
// rarely read low); a b that took in each large step at once would grow
// with every rare bright one the chain jumps to, and read it high. Drawn
// with the b of the same large steps, the start makes each segment's
// estimate unbiased for the brightest states, and the segments grow so that
// b converges. Until a large step has found light the chain starts and
// stays in the empty state, and restarts after the first large step that
// finds some.
//
// A proposal's samples are scaled by b / (I + b p) when it is judged (a
// start's when the segment starts), and splatted with weight a (+1 for a
// large step); the current state accumulates 1 - a for every proposal
// judged against it and is splatted with that weight when it is replaced
// or a segment ends; the estimates judged against it are counted then. The
// iterations that end the bootstrap and the segments start the next
// segment instead of being judged. Within a segment acceptance follows the
// Metropolis ratio only, however long the chain stays in one state, so the
// chain keeps its stationary distribution (the importance).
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
    // The current state's gathered weight splatted and the estimates judged
    // against it counted now, as when it is replaced, before a stop or a
    // pause: the image then holds every estimate judged, each with the
    // whole of its weight (a chain stuck in a bright state, a caustic's,
    // may have judged many against it). A chain that goes on from there
    // gathers the state's weight anew.
    void settle();
    // The closing log line.
    void finish() const;

    LineVector<LightSample> proposal;
    LineVector<LightSample> current;
    int32_t currentCount = 0;
    float currentImportance = 0.f;
    // Gathers 1 - a over every proposal judged against the current state:
    // a chain can stay in a bright state for millions of proposals, past
    // what a single-precision sum still adds exactly.
    double currentWeight = 0.0;
    uint64_t pending = 0;
    uint64_t rejections = 0; // consecutive, for diagnosis
    // Large steps of this thread so far: some 10^5 a second, past 2^31
    // within an overnight rendering.
    int64_t largeSteps = 0;
    double largeStepSum = 0.0;
    uint64_t iterations = 0;
    uint64_t acceptances = 0;
    // The start of the next segment, drawn from every large step so far:
    // its samples, importance and vector, and the sum of the importances it
    // was drawn from.
    LineVector<LightSample> start;
    int32_t startCount = 0;
    float startImportance = 0.f;
    double startTotal = 0.0;
    MetropolisSampler::Vector startVector;
    int64_t nextRestart = bootstrapLength;

private:
    void splat(const LineVector<LightSample>& samples, int count, float weight);
    // Keeps the proposal as the start with the probability of its share of
    // the importance so far.
    void offerStart(int n, float importance);
    // Starts the next segment from the chosen start, with the b of every
    // large step so far; false (the proposal is judged as usual) while no
    // large step has found light.
    bool restart();

    RenderThread::Internals& m_thread;
    MetropolisSampler& m_sampler;
    AbstractTracer& m_tracer;
};
