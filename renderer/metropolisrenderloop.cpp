#include "renderer/metropolisrenderloop.h"

#include "core/abstracttracer.h"
#include "core/rendersensor.h"
#include "core/samplers/metropolissampler.h"
#include "gabletypes/gablelog.h"
#include "nodes/instruments/abstractinstrument.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

MetropolisRenderLoop::MetropolisRenderLoop(RenderThread::Internals& thread, MetropolisSampler& sampler,
                                           AbstractTracer& tracer)
    : proposal(thread.makeSamples())
    , current(thread.makeSamples())
    , start(thread.makeSamples())
    , m_thread(thread)
    , m_sampler(sampler)
    , m_tracer(tracer)
{
    m_sampler.startMutations();
    m_thread.normalization = 1.0;
}

void MetropolisRenderLoop::splat(const LineVector<LightSample>& samples, int count, float weight)
{
    const SSVec factor(weight);
    for (int i = 0; i < count; ++i) {
        const LightSample& s = samples[std::size_t(i)];
        m_thread.instrument->queuePixels(&m_thread.queue, s, s.imagePoint, factor);
    }
}

void MetropolisRenderLoop::iterate()
{
    const int estimated = m_tracer.estimateRadiance(proposal.data());
    const int n = std::min(estimated, RenderThread::sampleCapacity);
    const bool largeStep = m_sampler.largeStep;

    float I = 0.f;
    if (n > 0) {
        for (int i = 0; i < n; ++i)
            I += proposal[std::size_t(i)].importance();
        if (!(I >= 0.f) || std::fabs(I) > std::numeric_limits<float>::max())
            m_thread.sensor->incrementWrongSampleCount();
    }
    // Only finite, non-negative importances are light: a negative sum would
    // pull b towards 0 or below and an infinite one scales its samples to
    // not-a-number and blocks every later proposal.
    const bool usable = std::isfinite(I) && I >= 0.f;

    if (largeStep && (n <= 0 || (usable && double(I) < importanceLimit))) {
        largeSteps += 1;
        largeStepSum += double(I);
        if (largeSteps <= bootstrapLength)
            m_thread.normalization = largeStepSum / double(largeSteps);
        if (n > 0 && I > 0.f)
            offerStart(n, I);
    }
    if (largeSteps < bootstrapLength) {
        m_sampler.nextVector();
        return;
    }
    if (largeSteps >= nextRestart && restart())
        return;

    const double b = m_thread.normalization;
    float a = 0.f;
    if (n <= 0 && !largeStep) {
        a = 0.f;
    } else if (!usable || I <= 0.f) {
        a = 0.f;
    } else if (double(I) < negligibleImportance * b) {
        I = 0.f;
        a = 0.f;
    } else {
        // The Metropolis ratio alone: forcing a proposal in after a run of
        // rejections would break detailed balance, and the chain would
        // under-represent exactly the bright states it sticks to. A chain
        // that stays somewhere long is right to: the expected-value weights
        // keep splatting the rejected proposals meanwhile.
        a = I > currentImportance ? 1.f : I / currentImportance;
        const float scale = float(b / (double(I) + b * m_sampler.largeStepProbability));
        for (int i = 0; i < n; ++i)
            proposal[std::size_t(i)] *= scale;
    }

    currentWeight += 1.0 - double(a);
    const float w = largeStep ? a + 1.f : a;

    if (m_sampler.acceptOrReject(a)) {
        // Every judged estimate counts, also those judged against the empty
        // state the chain starts in: they found no light, and leaving them
        // out would brighten the image by their share (in a scene whose
        // light the large steps find rarely, a good part of a short run).
        m_thread.queue.sampleCount += pending;
        splat(current, currentCount, float(currentWeight));
        m_thread.sensor->flushQueue(m_thread.queue, m_thread.threadIndex);
        for (int i = 0; i < n; ++i)
            current[std::size_t(i)] = proposal[std::size_t(i)];
        currentCount = n;
        currentImportance = I;
        currentWeight = w;
        pending = 1;
        rejections = 0;
        acceptances += 1;
    } else {
        rejections += 1;
        if (usable) {
            splat(proposal, n, w);
            m_thread.sensor->flushQueue(m_thread.queue, m_thread.threadIndex);
        }
        pending += 1;
    }
    iterations += 1;
    m_sampler.nextVector();
}

void MetropolisRenderLoop::offerStart(int n, float importance)
{
    // One state drawn from a stream in proportion to importance: each
    // replaces the one kept with its share of the sum so far.
    startTotal += double(importance);
    if (m_sampler.c_rand() * startTotal >= double(importance))
        return;
    for (int i = 0; i < n; ++i)
        start[std::size_t(i)] = proposal[std::size_t(i)];
    startCount = n;
    startImportance = importance;
    startVector = m_sampler.proposalVector();
}

bool MetropolisRenderLoop::restart()
{
    m_thread.normalization = largeStepSum / double(largeSteps);
    if (startCount <= 0) {
        // No large step found light yet: the chain goes on, and restarts
        // after the first one that does. While it is still in the empty
        // state it starts in, the estimates judged against that state found
        // no light and are owed nothing more: they count now, so that a
        // scene whose light no path reaches ends at its sample count, black,
        // instead of never counting a sample.
        if (currentCount == 0 && pending > 0) {
            m_thread.queue.sampleCount += pending;
            m_thread.sensor->flushQueue(m_thread.queue, m_thread.threadIndex);
            pending = 0;
        }
        nextRestart = largeSteps + 1;
        return false;
    }
    nextRestart = 2 * largeSteps;
    // The state left is owed its weight and the estimates judged against it.
    if (pending > 0) {
        m_thread.queue.sampleCount += pending;
        splat(current, currentCount, float(currentWeight));
        m_thread.sensor->flushQueue(m_thread.queue, m_thread.threadIndex);
    }
    const double b = m_thread.normalization;
    const float scale = float(b / (double(startImportance) + b * m_sampler.largeStepProbability));
    for (int i = 0; i < startCount; ++i) {
        current[std::size_t(i)] = start[std::size_t(i)];
        current[std::size_t(i)] *= scale;
    }
    currentCount = startCount;
    currentImportance = startImportance;
    currentWeight = 0.0;
    pending = 0;
    m_sampler.restartFrom(startVector);
    m_sampler.nextVector();
    return true;
}

void MetropolisRenderLoop::settle()
{
    if (pending == 0)
        return;
    m_thread.queue.sampleCount += pending;
    splat(current, currentCount, float(currentWeight));
    m_thread.sensor->flushQueue(m_thread.queue, m_thread.threadIndex);
    currentWeight = 0.0;
    pending = 0;
}

void MetropolisRenderLoop::finish() const
{
    if (iterations > 0)
        GABLE_LOG_INFO("Average acceptance : {:f}", double(acceptances) / double(iterations));
}

void RenderThread::Internals::renderMLT()
{
    auto s = std::make_unique<MetropolisSampler>(threadIndex, threadCount, nodeIndex, seed);
    std::unique_ptr<AbstractTracer> tracer = makeTracer(s.get());
    if (!tracer)
        return;
    const KeepFirstHits kept{*this, *tracer};
    MetropolisRenderLoop loop(*this, *s, *tracer);
    while (keepRunning([&] { loop.settle(); }))
        loop.iterate();
    loop.finish();
}
