// Accumulating light samples from many render threads at once: each thread
// queues its samples (three channels, a 2x2 reconstruction footprint) in its
// own pixel queue and merges it into the sensor's shared buckets, beside the
// plain alternative of adding every contribution straight into one shared
// image with atomic adds.
#include "core/pixqueue.h"
#include "core/rendersensor.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr unsigned kChannels = 3;
// Bounds the thread ranges below as well as the thread count given to the shared sensor, so each
// thread index passed to flushQueue stays below it.
constexpr int kMaxThreads = 16;

// The least a sensor node must supply for a RenderSensor here: its list of channels and their
// infos, whose three entries must agree with kChannels.
class BenchSensor : public AbstractSensor
{
public:
    BenchSensor() : AbstractSensor("bench") {}
    AbstractSceneNode* clone() const override { return new BenchSensor(*this); }
    std::string typeName() const override { return "benchsensor"; }
    SpectrumList channels() const override { return SpectrumList(kChannels); }
    std::vector<Gable::ChannelInfo> channelInfos() const override
    {
        return {Gable::ChannelInfo(0.f, "X"), Gable::ChannelInfo(0.f, "Y"), Gable::ChannelInfo(0.f, "Z")};
    }
};

// One sensor for all threads and all thread counts, so its sums carry over between runs. The node
// is declared first and therefore destroyed last, outliving the sensor built on it.
RenderSensor& sharedSensor()
{
    static BenchSensor node;
    static RenderSensor sensor(kWidth, kHeight, 3.8e-7f, 7.8e-7f, kMaxThreads, node);
    return sensor;
}

// A cheap per-thread walk over the image, so that threads hit scattered
// pixels as a camera's samples do.
struct PixelWalk
{
    // Multiplying by an odd number modulo 2^32 maps different seeds to different states, so no two
    // threads start at the same point.
    explicit PixelWalk(uint32_t seed) : state(seed * 2654435761u + 1u) {}
    uint32_t next()
    {
        // Wraps modulo 2^32. The low bits of such a sequence repeat soon, so callers take their
        // coordinates from bits 8 and 20 upwards.
        state = state * 1664525u + 1013904223u;
        return state;
    }
    uint32_t state;
};

// Runs once in each thread, so the queue and the walk are private and only the sensor is shared.
void BM_PixQueueToSensor(benchmark::State& state)
{
    RenderSensor& sensor = sharedSensor();
    PixQueue queue(kChannels, sensor.paddedWidth);
    PixelWalk walk(uint32_t(state.thread_index()) + 1);
    for (auto _ : state) {
        const uint32_t r = walk.next();
        // The ranges stop one short of the last column and row: x is at most 638 and y at most
        // 478, so x + 1 and y + 1 stay inside the image.
        const unsigned x = (r >> 8) % (kWidth - 1), y = (r >> 20) % (kHeight - 1);
        float* v = queue.getNewChannelValuesPtr();
        v[0] = 0.25f;
        v[1] = 0.5f;
        v[2] = 0.75f;
        v[3] = 0.875f;
        // The four pixels share the values written above and differ in weight; the weights add up
        // to 1.
        queue.addPix(x, y, 1.f, 0.4f);
        queue.addPix(x + 1, y, 1.f, 0.3f);
        queue.addPix(x, y + 1, 1.f, 0.2f);
        queue.addPix(x + 1, y + 1, 1.f, 0.1f);
        // Counted before the flush, so that the sample is already in the queue's count when the
        // queue is handed over.
        queue.sampleCount += 1;
        sensor.flushQueue(queue, state.thread_index());
    }
    state.SetItemsProcessed(state.iterations());
}
// Runs with 1, 2, 4, 8 and 16 threads. Rates use wall time, so time spent waiting for other
// threads counts.
BENCHMARK(BM_PixQueueToSensor)->ThreadRange(1, kMaxThreads)->UseRealTime();

std::vector<std::atomic<double>>& sharedImage()
{
    // Five doubles per pixel, with rows padded to a multiple of eight pixels: 640 stays 640, while
    // 641 would become 648.
    static std::vector<std::atomic<double>> image(size_t(kHeight) * ((kWidth + 7) & ~7) * (kChannels + 2));
    return image;
}

// Relaxed order is enough: an addition must not be lost, but nothing depends on the order in which
// they arrive.
void addAtomic(std::atomic<double>& a, double v) { a.fetch_add(v, std::memory_order_relaxed); }

void BM_AtomicAddsToSharedImage(benchmark::State& state)
{
    auto& image = sharedImage();
    // Must match the padding used in sharedImage, or rows would be addressed at the wrong place.
    const size_t stride = (kWidth + 7) & ~7;
    PixelWalk walk(uint32_t(state.thread_index()) + 1);
    const float v[4] = {0.25f, 0.5f, 0.75f, 0.875f};
    const float w[4] = {0.4f, 0.3f, 0.2f, 0.1f};
    for (auto _ : state) {
        const uint32_t r = walk.next();
        const unsigned x = (r >> 8) % (kWidth - 1), y = (r >> 20) % (kHeight - 1);
        // In the order of the weights above: x = 10, y = 2 gives pixels 1290, 1291, 1930 and 1931.
        const size_t pixels[4] = {y * stride + x, y * stride + x + 1, (y + 1) * stride + x, (y + 1) * stride + x + 1};
        for (int p = 0; p < 4; ++p) {
            // Each pixel holds three channel sums, the sum of the fourth value and the sum of
            // weights, so a sample costs 4 * 5 = 20 atomic additions.
            std::atomic<double>* px = &image[pixels[p] * (kChannels + 2)];
            for (unsigned k = 0; k < kChannels; ++k)
                addAtomic(px[k], double(w[p]) * v[k]);
            addAtomic(px[kChannels], double(w[p]) * v[kChannels]);
            addAtomic(px[kChannels + 1], double(w[p]));
        }
    }
    // One item is one sample, as in the queue's benchmark, so the two rates compare directly.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AtomicAddsToSharedImage)->ThreadRange(1, kMaxThreads)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
