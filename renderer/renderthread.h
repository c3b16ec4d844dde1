#pragma once

#include "core/abstracttracer.h"
#include "core/lightsample.h"
#include "core/pixqueue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class AbstractInstrument;
class AbstractSampler;
class RenderSensor;
class Scene;

// One worker of a core render node: an operating-system thread that draws
// sample vectors from its own sampler, estimates radiance with its own
// tracer, lets the instrument queue the light samples into the thread's pixel
// queue and merges the queue into the render sensor. It runs until told to
// stop and can be paused and resumed at any time.
//
// The handle only points at an Internals record that holds all state, so
// that a thread that does not stop can be let go (detach) while the record
// lives on with it.
class RenderThread
{
public:
    enum Sampler : int32_t { QMC = 0, MLT = 1 };
    enum Priority : int32_t { Idle = 0, Lowest = 1, BelowNormal = 2, Normal = 3, AboveNormal = 4, Highest = 5, TimeCritical = 6 };

    // The most light samples one estimate may fill.
    static constexpr int sampleCapacity = 2048;

    // Makes the tracer of a loop around the loop's own sampler. The default
    // is makeTracer; another can be given for loops over other estimators.
    using TracerFactory = std::function<std::unique_ptr<AbstractTracer>(AbstractSampler* sampler)>;

    // On cache lines of its own, and its pixel queue (written on every
    // sample) on lines of their own, so that no render thread writes a line
    // another thread reads.
    struct alignas(64) Internals
    {
        std::thread thread;
        std::mutex endLock;
        std::mutex pauseLock;
        std::condition_variable endSignal;
        std::condition_variable pauseSignal;
        const Scene* scene;
        RenderSensor* sensor;
        const AbstractInstrument* instrument;
        int32_t threadIndex;
        int32_t threadCount;
        int32_t nodeIndex;
        // Selects independent sample streams (the render setting "seed").
        uint32_t seed = 0;
        // The sampler's run counter, shared by the node's threads; null
        // when the thread takes its runs in turn.
        std::shared_ptr<std::atomic<uint64_t>> sampleRuns;
        Sampler sampler;
        uint32_t lightDepth;
        uint32_t eyeDepth;
        // Only the Metropolis loop writes it: its current normalisation.
        double normalization = 0.0;
        std::atomic<bool> finished{false};
        std::atomic<bool> stopRequested{false};
        std::atomic<bool> paused{false};
        // True while the loop waits for the end of a pause (for inspection).
        std::atomic<bool> waitingOnPause{false};
        // The tracer's counts of the instrument's first hits, kept when the
        // loop ends.
        AbstractTracer::FirstHits firstHits;
        // Set when the loop ended within a run of its walk over the image
        // (the run's rest took longer than the tail limit): the final image
        // then holds a run more in some squares than in the rest. Read once
        // the thread has ended.
        bool endedWithinRun = false;
        // The node's flag, true while a stop that ends the rendering at its
        // halt condition is under way: the runs' rest may then take up to
        // wholeRunsLimit instead of tailLimit. Null: never.
        std::shared_ptr<const std::atomic<bool>> wholeRuns;
        alignas(64) PixQueue queue;
        alignas(64) TracerFactory tracerFactory;

        Internals(const Scene* scene, RenderSensor* sensor, int threadIndex, int threadCount, Sampler sampler,
                  unsigned lightDepth, unsigned eyeDepth, int nodeIndex, TracerFactory factory);

        // The thread's body: the loop of its kind, then the end signal.
        void run();
        void renderQMC();
        void renderMLT();
        // The pause and stop check at the top of every iteration: false when
        // the loop must end; waits while paused. `settle` runs first when a
        // stop or a pause was asked for: it hands the sensor what the loop
        // still holds back.
        template <class Settle>
        bool keepRunning(Settle&& settle)
        {
            if (!stopRequested.load() && !paused.load())
                return true;
            settle();
            return stopOrPause();
        }
        // keepRunning once a stop or a pause was asked for, and settled.
        bool stopOrPause();
        std::unique_ptr<AbstractTracer> makeTracer(AbstractSampler* sampler) const;
        // Keeps the tracer's first-hit counts in firstHits when the loop
        // that traces with it ends, however it ends.
        struct KeepFirstHits
        {
            Internals& internals;
            const AbstractTracer& tracer;
            ~KeepFirstHits() { internals.firstHits = tracer.firstHits; }
        };
        // The light samples of one estimate, each sized to the sensor.
        LineVector<LightSample> makeSamples() const;
    };

    // A walk over the image finishes the runs it started before it stops
    // or pauses, unless their rest takes longer than this.
    static constexpr std::chrono::seconds tailLimit{2};
    // As long as a stop at the rendering's halt condition waits for them:
    // the result the halt was set for is then the image of whole runs.
    static constexpr std::chrono::seconds wholeRunsLimit{30};

    RenderThread(const Scene* scene, RenderSensor* sensor, int threadIndex, int threadCount, Sampler sampler,
                 unsigned int lightDepth, unsigned int eyeDepth, int nodeIndex);
    RenderThread(const Scene* scene, RenderSensor* sensor, int threadIndex, int threadCount, Sampler sampler,
                 unsigned int lightDepth, unsigned int eyeDepth, int nodeIndex, TracerFactory factory);
    RenderThread(RenderThread&&) noexcept;
    RenderThread& operator=(RenderThread&&) noexcept;
    // A thread still running is asked to stop and joined, so that a handle
    // never takes a running thread with it.
    ~RenderThread();

    // Whether a light-path depth selects the path tracer (below 2) rather
    // than the bidirectional tracer.
    static bool usesPathTracer(unsigned lightDepth) { return lightDepth < 2; }
    // The path tracer when usesPathTracer(lightDepth), else the
    // bidirectional tracer; one light-side Stokes vector.
    static std::unique_ptr<AbstractTracer> makeTracer(AbstractSampler* sampler, const Scene* scene,
                                                      unsigned lightDepth, unsigned eyeDepth,
                                                      unsigned long long channelCount);

    // The sampler's seed; set before start.
    void setSeed(uint32_t seed);
    // The run counter the quasi-Monte-Carlo loop's sampler shares with the
    // other threads of its rendering; set before start.
    void shareSampleRuns(std::shared_ptr<std::atomic<uint64_t>> runs);
    void start();
    void stop();
    // The node's flag that, while true, lets a stop's rest of the runs take
    // up to wholeRunsLimit.
    void shareWholeRuns(std::shared_ptr<const std::atomic<bool>> flag);
    void setPaused(bool paused);
    // True when the thread ended in time (it is then joined) or none exists.
    bool wait(unsigned int milliseconds);
    bool waitUntil(std::chrono::system_clock::time_point deadline);
    void terminate();
    void detach();
    void setPriority(Priority priority);

    int getThreadIndex() const;
    bool isRunning() const;
    // The record, for the node's and tests' inspection; null after detach.
    const Internals* internals() const { return m_internals.get(); }

private:
    template <class Deadline>
    bool waitFor(const Deadline& deadline);

    std::unique_ptr<Internals> m_internals;
};
