#include "renderer/renderthread.h"

#include "core/abstracttracer.h"
#include "core/bidirectionnaltracer.h"
#include "core/pathtracer.h"
#include "core/rendersensor.h"
#include "core/samplers/hybridsobolsampler.h"
#include "core/scene.h"
#include "gabletypes/gablelog.h"
#include "nodes/instruments/abstractinstrument.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

namespace {

// A light sample the sensor must not receive: negative, not a number or
// beyond the float range.
bool wrongImportance(float imp)
{
    return !(imp >= 0.f) || std::fabs(imp) > std::numeric_limits<float>::max();
}

bool allZero(const LightSample& s)
{
    for (const SSVec& v : s.values)
        if (v != 0.f)
            return false;
    return true;
}

bool samePoint(const LightSample& a, const LightSample& b)
{
    return a.imagePoint.x == b.imagePoint.x && a.imagePoint.y == b.imagePoint.y && a.imagePoint.z == b.imagePoint.z;
}

} // namespace

RenderThread::Internals::Internals(const Scene* s, RenderSensor* rs, int index, int count, Sampler kind,
                                   unsigned light, unsigned eye, int node, TracerFactory factory)
    : scene(s)
    , sensor(rs)
    , instrument(s ? s->instrument : nullptr)
    , threadIndex(index)
    , threadCount(count)
    , nodeIndex(node)
    , sampler(kind)
    , lightDepth(light)
    , eyeDepth(eye)
    , queue(rs ? rs->channelCount : 1u, rs ? rs->paddedWidth : 8u)
    , tracerFactory(std::move(factory))
{
}

std::unique_ptr<AbstractTracer> RenderThread::makeTracer(AbstractSampler* sampler, const Scene* scene,
                                                         unsigned lightDepth, unsigned eyeDepth,
                                                         unsigned long long channelCount)
{
    if (usesPathTracer(lightDepth))
        return std::make_unique<PathTracerEnhanced>(sampler, scene, eyeDepth, channelCount, 1);
    return std::make_unique<BidirectionnalTracer>(sampler, scene, lightDepth, eyeDepth, channelCount, 1);
}

std::unique_ptr<AbstractTracer> RenderThread::Internals::makeTracer(AbstractSampler* s) const
{
    if (tracerFactory)
        return tracerFactory(s);
    return RenderThread::makeTracer(s, scene, lightDepth, eyeDepth, sensor->channels.size());
}

LineVector<LightSample> RenderThread::Internals::makeSamples() const
{
    return LineVector<LightSample>(sampleCapacity,
                                    LightSample(sensor->channels.size(), sensor->wavelengthMin, sensor->wavelengthMax));
}

void RenderThread::Internals::run()
{
    if (sensor && instrument) {
        if (sampler == MLT)
            renderMLT();
        else
            renderQMC();
    }
    std::lock_guard<std::mutex> lock(endLock);
    finished.store(true);
    endSignal.notify_all();
}

bool RenderThread::Internals::stopOrPause()
{
    // The queue goes to the sensor before the thread waits or ends: a fetch
    // while paused, and the node's last one after a stop, hold every
    // estimate done (a walk's whole runs), not all but the queued ones.
    if (sensor)
        sensor->flushQueueNow(queue, threadIndex);
    if (stopRequested.load())
        return false;
    if (paused.load()) {
        std::unique_lock<std::mutex> lock(pauseLock);
        waitingOnPause.store(true);
        pauseSignal.wait(lock, [this] { return !paused.load(); });
        waitingOnPause.store(false);
    }
    return true;
}

void RenderThread::Internals::renderQMC()
{
    auto s = std::make_unique<HybridSobolSampler>(32, threadIndex, threadCount, nodeIndex, 0, seed);
    // The path tracer's threads walk the image in squares of neighbouring
    // pixels when the lens sample takes the image position first: each
    // thread's next rays, hits and pixels lie near its last ones.
    const bool walk = sensor && instrument && usesPathTracer(lightDepth) && !tracerFactory &&
                      instrument->imagePositionFromFirstNumbers();
    const int cellBits =
        walk && sampleRuns ? HybridSobolSampler::cellBitsFor(int(sensor->width), int(sensor->height), threadCount)
                           : 0;
    if (sampleRuns)
        s->shareRuns(sampleRuns.get(), cellBits);
    std::unique_ptr<AbstractTracer> tracer = makeTracer(s.get());
    if (!tracer)
        return;
    const KeepFirstHits kept{*this, *tracer};
    LineVector<LightSample> samples = makeSamples();
    const SSVec one(1.0f);
    const bool foldZero = instrument->pixelsFollowSensorPoint();
    // A walk over cells finishes the runs it started before it stops or
    // pauses, so that the image then holds whole runs: every pixel as many
    // samples as its neighbours. A run's rest that takes longer than
    // tailLimit (a scene far slower per sample than the walk's runs were
    // sized for, or a busy machine) is left, so that a stop still ends well
    // within the node's wait for its threads; a pause then goes on with the
    // chunk in hand. A stop at the halt condition waits up to
    // wholeRunsLimit, since its image is the result the host asked for.
    bool closing = false;
    std::chrono::steady_clock::time_point closedAt;
    // The clock is read every 256th sample of the rest: reading it takes
    // about a hundredth of a sample.
    unsigned restSamples = 0;
    auto proceed = [&] {
        if (!stopRequested.load() && !paused.load()) {
            // A pause lifted before the runs were done: back to new runs,
            // or the sampler, out of chunks, would repeat its last row.
            if (closing) {
                closing = false;
                s->reopenRuns();
            }
            return true;
        }
        if (!closing) {
            closing = true;
            closedAt = std::chrono::steady_clock::now();
            s->closeRuns();
        }
        if (!s->runsDone() &&
            ((++restSamples & 255u) != 0 ||
             std::chrono::steady_clock::now() - closedAt <
                 (wholeRuns && wholeRuns->load() ? wholeRunsLimit : tailLimit)))
            return true;
        closing = false;
        endedWithinRun = !s->runsDone();
        if (!stopOrPause())
            return false;
        // A pause lifted goes on with the runs: they end whole again.
        endedWithinRun = false;
        // A stop that lifted the pause leaves the thread its one more
        // estimate, but no new run to finish before it ends.
        if (!stopRequested.load())
            s->reopenRuns();
        return true;
    };

    while (proceed()) {
        const int n = tracer->estimateRadiance(samples.data());
        if (n == 0) {
            // An estimate that found no light still counts as a sample.
            queue.sampleCount += 1;
            sensor->flushQueue(queue, threadIndex);
            s->nextVector();
            continue;
        }
        bool wrong = false;
        // A tracer that reports more than the array holds gets only the
        // array read.
        const int filled = std::min(n, sampleCapacity);
        // The first sample holds the connections to the light point; where
        // they found none it is zero and adds to its pixels only its weight
        // (to the weight sum the variance is read against). A later sample
        // at its sensor point then queues for both, and the zero one goes
        // without entries of its own.
        int standIn = 0;
        if (foldZero && filled > 1 && allZero(samples[0]))
            for (int i = 1; i < filled; ++i)
                if (samePoint(samples[std::size_t(i)], samples[0])) {
                    standIn = i;
                    break;
                }
        for (int i = 0; i < filled; ++i) {
            const LightSample& sample = samples[std::size_t(i)];
            if (i == 0)
                queue.sampleCount += 1;
            // The zero sample a stand-in queues for needs no importance of
            // its own (it is all zeros, so never wrong).
            if (i == 0 && standIn > 0)
                continue;
            if (wrongImportance(sample.importance())) {
                wrong = true;
                if (standIn > 0 && i == standIn)
                    instrument->queuePixels(&queue, samples[0], samples[0].imagePoint, one);
                continue;
            }
            if (i != standIn || i == 0) {
                instrument->queuePixels(&queue, sample, sample.imagePoint, one);
                continue;
            }
            const uint32_t entries = queue.entryCount;
            queue.entrySamples = 2.f;
            instrument->queuePixels(&queue, sample, sample.imagePoint, one);
            queue.entrySamples = 1.f;
            // A sample the instrument dropped (a channel value not finite)
            // leaves the zero one to queue by itself.
            if (queue.entryCount == entries)
                instrument->queuePixels(&queue, samples[0], samples[0].imagePoint, one);
        }
        sensor->flushQueue(queue, threadIndex);
        // One estimate counts at most one wrong sample.
        if (wrong)
            sensor->incrementWrongSampleCount();
        s->nextVector();
    }
}

RenderThread::RenderThread(const Scene* scene, RenderSensor* sensor, int threadIndex, int threadCount,
                           Sampler sampler, unsigned int lightDepth, unsigned int eyeDepth, int nodeIndex)
    : RenderThread(scene, sensor, threadIndex, threadCount, sampler, lightDepth, eyeDepth, nodeIndex, {})
{
}

RenderThread::RenderThread(const Scene* scene, RenderSensor* sensor, int threadIndex, int threadCount,
                           Sampler sampler, unsigned int lightDepth, unsigned int eyeDepth, int nodeIndex,
                           TracerFactory factory)
    : m_internals(std::make_unique<Internals>(scene, sensor, threadIndex, threadCount, sampler, lightDepth, eyeDepth,
                                              nodeIndex, std::move(factory)))
{
}

RenderThread::RenderThread(RenderThread&&) noexcept = default;

RenderThread& RenderThread::operator=(RenderThread&& other) noexcept
{
    if (this != &other) {
        if (m_internals && m_internals->thread.joinable()) {
            stop();
            m_internals->thread.join();
        }
        m_internals = std::move(other.m_internals);
    }
    return *this;
}

RenderThread::~RenderThread()
{
    if (m_internals && m_internals->thread.joinable()) {
        stop();
        m_internals->thread.join();
    }
}

void RenderThread::setSeed(uint32_t seed)
{
    if (m_internals && !m_internals->thread.joinable())
        m_internals->seed = seed;
}

void RenderThread::shareSampleRuns(std::shared_ptr<std::atomic<uint64_t>> runs)
{
    if (m_internals && !m_internals->thread.joinable())
        m_internals->sampleRuns = std::move(runs);
}

void RenderThread::start()
{
    if (!m_internals || m_internals->thread.joinable())
        return;
    Internals* in = m_internals.get();
    in->stopRequested.store(false);
    in->finished.store(false);
    in->paused.store(false);
    in->thread = std::thread([in] { in->run(); });
}

void RenderThread::shareWholeRuns(std::shared_ptr<const std::atomic<bool>> flag)
{
    if (m_internals)
        m_internals->wholeRuns = std::move(flag);
}

void RenderThread::stop()
{
    if (!m_internals || !m_internals->thread.joinable())
        return;
    Internals* in = m_internals.get();
    // The stop request comes first: a thread that finds the pause lifted must
    // also find the stop, or it would go on rendering until it did.
    in->stopRequested.store(true);
    {
        // Under the pause lock, so that a thread about to wait cannot miss
        // the wake-up.
        std::lock_guard<std::mutex> lock(in->pauseLock);
        bool expected = true;
        if (in->paused.compare_exchange_strong(expected, false))
            in->pauseSignal.notify_all();
    }
}

void RenderThread::setPaused(bool paused)
{
    if (!m_internals)
        return;
    Internals* in = m_internals.get();
    std::lock_guard<std::mutex> lock(in->pauseLock);
    bool expected = !paused;
    if (in->paused.compare_exchange_strong(expected, paused) && !paused)
        in->pauseSignal.notify_all();
}

template <class Deadline>
bool RenderThread::waitFor(const Deadline& deadline)
{
    if (!m_internals)
        return true;
    Internals* in = m_internals.get();
    {
        std::unique_lock<std::mutex> lock(in->endLock);
        if (!in->thread.joinable())
            return true;
        if (!in->endSignal.wait_until(lock, deadline, [in] { return in->finished.load(); }))
            return false;
    }
    in->thread.join();
    return true;
}

bool RenderThread::wait(unsigned int milliseconds)
{
    return waitFor(std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds));
}

bool RenderThread::waitUntil(std::chrono::system_clock::time_point deadline)
{
    return waitFor(deadline);
}

void RenderThread::terminate()
{
    if (!m_internals || !m_internals->thread.joinable())
        return;
    if (pthread_cancel(m_internals->thread.native_handle()) != 0)
        GABLE_LOG_WARN("Failed to terminate thread");
}

void RenderThread::detach()
{
    if (!m_internals)
        return;
    if (m_internals->thread.joinable())
        m_internals->thread.detach();
    // The record now belongs to the running thread and is never freed: the
    // thread may still be inside its loop.
    (void)m_internals.release();
}

void RenderThread::setPriority(Priority priority)
{
    if (!m_internals || !m_internals->thread.joinable())
        return;
    const pthread_t handle = m_internals->thread.native_handle();
    int policy = 0;
    sched_param param {};
    if (pthread_getschedparam(handle, &policy, &param) != 0) {
        GABLE_LOG_WARN("Failed to set thread priority");
        return;
    }
    const int lo = sched_get_priority_min(policy);
    const int hi = sched_get_priority_max(policy);
    if (lo >= hi)
        return;
    int target = param.sched_priority;
    switch (priority) {
    case Idle: target = lo; break;
    case Lowest: target = -2; break;
    case BelowNormal: target = -1; break;
    case Normal: target = 0; break;
    case AboveNormal: target = 1; break;
    case Highest: target = 2; break;
    case TimeCritical: target = hi; break;
    default: break;
    }
    param.sched_priority = std::clamp(target, lo, hi);
    if (pthread_setschedparam(handle, policy, &param) != 0)
        GABLE_LOG_WARN("Failed to set thread priority");
}

int RenderThread::getThreadIndex() const
{
    return m_internals ? m_internals->threadIndex : -1;
}

bool RenderThread::isRunning() const
{
    return m_internals && m_internals->thread.joinable() && !m_internals->finished.load();
}
