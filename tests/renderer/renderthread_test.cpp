#include <gtest/gtest.h>

#include "core/bidirectionnaltracer.h"
#include "core/imagebuffer.h"
#include "core/pathtracer.h"
#include "core/samplers/hybridsobolsampler.h"
#include "renderer/renderthread.h"
#include "tests/renderer/rendertesttools.h"
#include "tests/support/logcapture.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Spins until pred holds (at most 30 s: a bound for a failing test, not a
// timing the test relies on).
template <class Pred>
bool eventually(Pred pred)
{
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

double channelSum(const ImageBuffer& b, int channel = 0)
{
    if (b.channelCount() == 0)
        return 0.0;
    const PixBuffer<float>* p = b.constChannel(channel);
    double total = 0.0;
    for (uint32_t y = 0; y < p->height; ++y)
        for (uint32_t x = 0; x < p->width; ++x)
            total += p->row(y)[x];
    return total;
}

// A tracer factory whose estimates each fill one sample of value 1 at a
// pixel of row 0 and count themselves.
RenderThread::TracerFactory countingTracer(std::atomic<uint64_t>* estimates)
{
    return [estimates](AbstractSampler* s) {
        return std::make_unique<ScriptTracer>(s, [estimates](LightSample* samples, AbstractSampler*) {
            const uint64_t k = estimates->fetch_add(1);
            setSample(samples[0], 1.f, float(k % 4), 0.f);
            return 1;
        });
    };
}

} // namespace

TEST(RenderThread, LightDepthChoosesTheTracer)
{
    LoopRig rig;
    HybridSobolSampler sampler(32, 0, 1, 0, 0);
    struct Case { unsigned lightDepth; bool pathTracer; };
    for (const Case& c : {Case{0, true}, Case{1, true}, Case{2, false}, Case{16, false}}) {
        SCOPED_TRACE(c.lightDepth);
        auto tracer = RenderThread::makeTracer(&sampler, &rig.scene, c.lightDepth, 8, 1);
        EXPECT_EQ(dynamic_cast<PathTracerEnhanced*>(tracer.get()) != nullptr, c.pathTracer);
        EXPECT_EQ(dynamic_cast<BidirectionnalTracer*>(tracer.get()) != nullptr, !c.pathTracer);
    }
}

// One estimate of the quasi-Monte-Carlo loop, run on the test thread: what
// it counts and what it lets through to the instrument.
TEST(RenderThread, EstimateCountsOneSampleAndAtMostOneWrongSample)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case { const char* name; int returned; std::vector<float> importances; uint32_t samples; uint32_t wrong; };
    const Case cases[] = {
        {"no light sample", 0, {}, 1, 0},
        {"five with two wrong", 5, {1.f, -2.f, 3.f, nan, 4.f}, 1, 1},
        {"infinite", 2, {inf, 2.f}, 1, 1},
        {"all good", 3, {1.f, 0.f, 2.f}, 1, 0},
        {"failed estimate", -1, {}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopRig rig;
        rig.instrument.record = true;
        RenderThread::Internals* self = nullptr;
        RenderThread::Internals in(&rig.scene, &rig.renderSensor, 0, 1, RenderThread::QMC, 1, 8, 0,
                                   [&](AbstractSampler* s) {
                                       return std::make_unique<ScriptTracer>(s, [&](LightSample* samples, AbstractSampler*) {
                                           for (std::size_t i = 0; i < c.importances.size(); ++i)
                                               setSample(samples[i], c.importances[i]);
                                           self->stopRequested = true;
                                           return c.returned;
                                       });
                                   });
        self = &in;
        in.renderQMC();

        // The loop hands its queue to the sensor as it ends.
        EXPECT_EQ(in.queue.entryCount, 0u);
        EXPECT_EQ(rig.renderSensor.wrongSampleCounter.load(), c.wrong);
        const ImageBuffer fetched = rig.renderSensor.fetchAndClearBuffer();
        EXPECT_EQ(fetched.samples, double(c.samples));
        std::vector<float> queued;
        for (const PointInstrument::Call& call : rig.instrument.calls) {
            EXPECT_EQ(call.weight, 1.f);
            queued.push_back(call.importance);
        }
        std::vector<float> expected;
        for (float v : c.importances)
            if (v >= 0.f && std::isfinite(v) && c.returned > 0)
                expected.push_back(v);
        EXPECT_EQ(queued, expected);
        // One weight per queued light sample.
        EXPECT_EQ(channelSum(fetched, ImageBuffer::MetaSpp), double(expected.size()));
    }
}

// An estimate's zero-valued first sample queued with a later sample at its
// sensor point: the pixels' value, variance and weight sums are those of the
// two queued apart, and a sample dropped as wrong leaves the zero one queued.
TEST(RenderThread, ZeroFirstSampleQueuesWithASampleAtItsPoint)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct Point { float v, x; };
    struct Case { const char* name; std::vector<Point> samples; std::size_t entries; };
    const Case cases[] = {
        {"same point", {{0.f, 1.f}, {2.f, 1.f}}, 1},
        {"the first at the same point", {{0.f, 1.f}, {3.f, 2.f}, {2.f, 1.f}, {5.f, 1.f}}, 3},
        {"another point", {{0.f, 1.f}, {2.f, 3.f}}, 2},
        {"a first with light", {{1.f, 1.f}, {2.f, 1.f}}, 2},
        {"a wrong one at the point", {{0.f, 1.f}, {inf, 1.f}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<unsigned long long, std::array<double, 3>> sums[2];
        for (int follows = 0; follows < 2; ++follows) {
            LoopRig rig;
            rig.instrument.followsPoint = follows == 1;
            rig.instrument.record = true;
            RenderThread::Internals* self = nullptr;
            RenderThread::Internals in(&rig.scene, &rig.renderSensor, 0, 1, RenderThread::QMC, 1, 8, 0,
                                       [&](AbstractSampler* s) {
                                           return std::make_unique<ScriptTracer>(s, [&](LightSample* samples, AbstractSampler*) {
                                               for (std::size_t i = 0; i < c.samples.size(); ++i)
                                                   setSample(samples[i], c.samples[i].v, c.samples[i].x);
                                               self->stopRequested = true;
                                               return int(c.samples.size());
                                           });
                                       });
            self = &in;
            in.renderQMC();
            // Each call of the instrument queued one entry.
            if (follows) {
                EXPECT_EQ(rig.instrument.calls.size(), c.entries);
            }
            const ImageBuffer fetched = rig.renderSensor.fetchAndClearBuffer();
            EXPECT_EQ(fetched.samples, 1.0);
            for (int x = 0; x < fetched.width; ++x) {
                const std::array<double, 3> pixel{
                    double(fetched.constChannel(0)->row(0)[x]),
                    double(fetched.constChannel(ImageBuffer::MetaVariance)->row(0)[x]),
                    double(fetched.constChannel(ImageBuffer::MetaSpp)->row(0)[x])};
                if (pixel != std::array<double, 3>{})
                    sums[follows][x] = pixel;
            }
        }
        EXPECT_EQ(sums[1], sums[0]);
    }
}

TEST(RenderThread, NeverStartedHandleWaitsForNothing)
{
    LoopRig rig;
    RenderThread t(&rig.scene, &rig.renderSensor, 0, 1, RenderThread::QMC, 1, 8, 0);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(t.wait(10000));
    EXPECT_TRUE(t.waitUntil(std::chrono::system_clock::now() + 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    EXPECT_FALSE(t.isRunning());
    t.stop(); // no thread: nothing happens
    EXPECT_EQ(t.getThreadIndex(), 0);
}

// The thread pauses itself right after a known estimate, so that where it
// stands is known exactly however loaded the machine is; the test then waits
// until the loop is parked in the pause.
TEST(RenderThread, StartsOncePausesResumesAndStopsFromPause)
{
    LoopRig rig;
    std::atomic<uint64_t> estimates{0};
    std::atomic<uint64_t> pauseAfter{100};
    std::atomic<int> made{0};
    RenderThread* self = nullptr;
    RenderThread t(&rig.scene, &rig.renderSensor, 0, 1, RenderThread::QMC, 1, 8, 0, [&](AbstractSampler* s) {
        ++made;
        return std::make_unique<ScriptTracer>(s, [&](LightSample* samples, AbstractSampler*) {
            const uint64_t k = estimates.fetch_add(1) + 1;
            setSample(samples[0], 1.f, float(k % 4), 0.f);
            if (k == pauseAfter.load())
                self->setPaused(true);
            return 1;
        });
    });
    self = &t;
    auto parkedAfter = [&](uint64_t n) {
        return eventually([&] { return estimates.load() >= n && t.internals()->waitingOnPause.load(); });
    };
    t.start();
    t.start();
    ASSERT_TRUE(parkedAfter(100));
    // No estimate after the pause.
    EXPECT_EQ(estimates.load(), 100u);
    EXPECT_EQ(made.load(), 1);
    EXPECT_TRUE(t.isRunning());
    EXPECT_FALSE(t.wait(1)); // still running, if paused
    t.setPaused(true);       // no change

    pauseAfter = 300;
    t.setPaused(false);
    ASSERT_TRUE(parkedAfter(300));
    EXPECT_EQ(estimates.load(), 300u);

    // Stopping a paused thread wakes it: one more estimate, then the end.
    t.stop();
    EXPECT_TRUE(t.wait(5000));
    EXPECT_EQ(estimates.load(), 301u);
    EXPECT_FALSE(t.isRunning());
    EXPECT_EQ(made.load(), 1);
}

TEST(RenderThread, DestroyingARunningHandleStopsAndJoinsIt)
{
    LoopRig rig;
    std::atomic<uint64_t> estimates{0};
    {
        RenderThread t(&rig.scene, &rig.renderSensor, 0, 1, RenderThread::QMC, 1, 8, 0, countingTracer(&estimates));
        t.start();
        t.setPaused(true);
    }
    const uint64_t after = estimates.load();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(estimates.load(), after);
}

// Six threads over two buckets, fetched while they run, paused and resumed
// in the middle: every estimate is either in a fetched result or still in
// its thread's queue, and so is every contribution.
TEST(RenderThread, ThreadsLoseNoSamplesAcrossPauseResumeAndStop)
{
    const int n = 6;
    LoopRig rig(n);
    std::atomic<uint64_t> estimates{0};
    std::vector<RenderThread> threads;
    for (int i = 0; i < n; ++i)
        threads.emplace_back(&rig.scene, &rig.renderSensor, i, n, RenderThread::QMC, 1, 8, 0,
                             countingTracer(&estimates));
    for (RenderThread& t : threads) {
        t.start();
        t.setPriority(RenderThread::BelowNormal);
    }

    double fetchedSamples = 0.0;
    double fetchedValue = 0.0;
    auto fetch = [&] {
        ImageBuffer b = rig.renderSensor.fetchAndClearBuffer();
        fetchedSamples += b.samples;
        fetchedValue += channelSum(b);
    };
    for (int round = 0; round < 10; ++round) {
        std::this_thread::sleep_for(5ms);
        fetch();
        if (round == 4) {
            for (RenderThread& t : threads)
                t.setPaused(true);
            ASSERT_TRUE(eventually([&] {
                for (const RenderThread& t : threads)
                    if (!t.internals()->waitingOnPause.load())
                        return false;
                return true;
            }));
            // Paused threads have handed over every estimate they made.
            fetch();
            EXPECT_EQ(fetchedSamples, double(estimates.load()));
            EXPECT_NEAR(fetchedValue, double(estimates.load()), 1e-6 * double(estimates.load()));
            for (RenderThread& t : threads)
                t.setPaused(false);
        }
    }
    // On a loaded machine the threads may not have handed a queue over yet
    // in those 60 ms: the check below needs at least one hand-over.
    for (const auto until = std::chrono::steady_clock::now() + 10s;
         fetchedSamples == 0.0 && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(5ms);
        fetch();
    }
    for (RenderThread& t : threads)
        t.stop();
    const auto deadline = std::chrono::system_clock::now() + 5s;
    for (RenderThread& t : threads)
        ASSERT_TRUE(t.waitUntil(deadline));
    fetch();

    // A thread empties its queue into the sensor as it ends: the last
    // fetch holds every estimate, each one contribution of value 1.
    for (const RenderThread& t : threads) {
        EXPECT_EQ(t.internals()->queue.sampleCount, 0u);
        EXPECT_EQ(t.internals()->queue.entryCount, 0u);
    }
    EXPECT_GT(fetchedSamples, 0.0);
    EXPECT_EQ(fetchedSamples, double(estimates.load()));
    EXPECT_NEAR(fetchedValue, double(estimates.load()), 1e-6 * double(estimates.load()));
}

TEST(RenderThread, PriorityOnASingleLevelPolicyChangesNothingAndLogsNothing)
{
    LoopRig rig;
    std::atomic<uint64_t> estimates{0};
    RenderThread t(&rig.scene, &rig.renderSensor, 0, 1, RenderThread::QMC, 1, 8, 0, countingTracer(&estimates));
    t.start();
    LogCapture::instance().clear();
    for (RenderThread::Priority p : {RenderThread::Idle, RenderThread::Lowest, RenderThread::BelowNormal,
                                     RenderThread::Normal, RenderThread::Highest, RenderThread::TimeCritical})
        t.setPriority(p);
    EXPECT_FALSE(LogCapture::instance().contains(kWarning, "Failed to set thread priority"));
    t.stop();
    EXPECT_TRUE(t.wait(5000));
}
