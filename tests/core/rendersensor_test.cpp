#include <gtest/gtest.h>

#include "core/pixqueue.h"
#include "core/rendersensor.h"
#include "tests/support/logcapture.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace {

// A sensor with a chosen number of channels; the render sensor only keeps
// the channel list and uses its length.
class CountSensor : public AbstractSensor
{
public:
    explicit CountSensor(uint32_t n) : AbstractSensor("count"), m_n(n) {}
    AbstractSceneNode* clone() const override { return new CountSensor(*this); }
    std::string typeName() const override { return "countsensor"; }
    uint32_t numChannels() const override { return m_n; }
    SpectrumList channels() const override { return SpectrumList(m_n); }
    std::vector<Gable::ChannelInfo> channelInfos() const override
    {
        std::vector<Gable::ChannelInfo> infos;
        for (uint32_t i = 0; i < m_n; ++i)
            infos.emplace_back(0.f, "c" + std::to_string(i), Gable::ResponseEnergy);
        return infos;
    }

private:
    uint32_t m_n;
};

// Queues one light sample of the given channel values at pixel (x, y), the
// way a camera does: the values, then the sum of their squares.
void queueSample(PixQueue& q, const std::vector<float>& v, unsigned x, unsigned y, float scale, float weight)
{
    float* slot = q.getNewChannelValuesPtr();
    float squares = 0.f;
    for (std::size_t k = 0; k < v.size(); ++k) {
        slot[k] = v[k];
        squares += v[k] * v[k];
    }
    slot[v.size()] = squares;
    q.addPix(x, y, scale, weight);
}

double channelTotal(const ImageBuffer& b, int channel)
{
    const PixBuffer<float>* p = b.constChannel(channel);
    double total = 0.0;
    for (uint32_t y = 0; y < p->height; ++y)
        for (uint32_t x = 0; x < p->stride; ++x)
            total += p->row(y)[x];
    return total;
}

} // namespace

TEST(PixQueue, SizeClassesByChannelCount)
{
    struct Case { unsigned channels; uint32_t capacity, flush, busy; std::size_t entries, values; };
    const Case cases[] = {
        {1, 8192, 4096, 7680, 8192, 16384},
        {3, 8192, 4096, 7680, 2730, 10920},
        {4, 16384, 8192, 15360, 4096, 20480},
        {32, 16384, 8192, 15360, 512, 16896},
        {33, 32768, 16384, 30720, 992, 33728},
        // More channels than the size class holds: still one usable slot.
        {40000, 32768, 16384, 30720, 1, 40001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channels);
        PixQueue q(c.channels, 8);
        EXPECT_EQ(q.capacity, c.capacity);
        EXPECT_EQ(q.flushThreshold, c.flush);
        EXPECT_EQ(q.busyThreshold, c.busy);
        EXPECT_EQ(q.entries.size(), c.entries);
        EXPECT_EQ(q.values.size(), c.values);
        EXPECT_EQ(q.nextSlotOffset, c.channels + 1);
        EXPECT_EQ(q.currentSlotOffset, 0u);
        EXPECT_EQ(q.entryCount, 0u);
    }
    // No channel is treated as one.
    PixQueue none(0, 8);
    EXPECT_EQ(none.channelCount, 1u);
    EXPECT_EQ(none.nextSlotOffset, 2u);
}

TEST(PixQueue, SlotsAdvanceOnlyOnceUsedAndEntriesSurviveGrowth)
{
    PixQueue q(3, 16);
    float* first = q.getNewChannelValuesPtr();
    EXPECT_EQ(first, q.values.data());
    EXPECT_EQ(q.getNewChannelValuesPtr(), first); // unused: handed out again

    PixQueueEntry& e = q.addPix(5, 2, 0.5f, 0.25f);
    EXPECT_EQ(e.pixelIndex, 2u * 16 + 5);
    EXPECT_EQ(e.slot, 0u);
    EXPECT_EQ(e.scale, 0.5f);
    EXPECT_EQ(e.weight, 0.25f);
    float* second = q.getNewChannelValuesPtr();
    EXPECT_EQ(second - q.values.data(), 4);
    EXPECT_EQ(q.addPix(0, 0, 1.f, 1.f).slot, 4u);

    q.clear();
    EXPECT_EQ(q.getNewChannelValuesPtr(), q.values.data());
    EXPECT_EQ(q.entryCount, 0u);

    // Far beyond the initial sizes: every entry still finds its own values.
    q.clear();
    const unsigned n = 10000;
    for (unsigned i = 0; i < n; ++i) {
        float* s = q.getNewChannelValuesPtr();
        s[0] = float(i);
        s[1] = float(2 * i);
        s[2] = float(3 * i);
        s[3] = 0.f;
        q.addPix(i % 16, 0, 1.f, 1.f);
        q.addPix((i + 1) % 16, 1, 1.f, 1.f);
    }
    ASSERT_EQ(q.entryCount, 2 * n);
    ASSERT_GE(q.values.size(), std::size_t(n) * 4);
    for (unsigned i = 0; i < 2 * n; ++i) {
        const float* v = q.slotValues(q.entries[i]);
        ASSERT_EQ(v[0], float(i / 2));
        ASSERT_EQ(v[2], float(3 * (i / 2)));
    }
}

TEST(RenderSensor, GeometryAndBuckets)
{
    CountSensor three(3);
    struct Case { int w, h, threads; uint32_t width, height, padded; std::size_t buckets; };
    const Case cases[] = {
        {1, 1, 0, 1, 1, 8, 1},
        {8, 2, 1, 8, 2, 8, 1},
        {9, 0, 4, 9, 1, 16, 1},
        {70000, 1, 5, 65536, 1, 65536, 2},
        {3, -4, 16, 3, 1, 8, 4},
        {17, 3, 17, 17, 3, 24, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " threads " << c.threads);
        RenderSensor s(c.w, c.h, 3.8e-7f, 7.8e-7f, c.threads, three);
        ASSERT_TRUE(s.isValid());
        EXPECT_EQ(s.width, c.width);
        EXPECT_EQ(s.height, c.height);
        EXPECT_EQ(s.paddedWidth, c.padded);
        EXPECT_EQ(s.pixelCount, uint64_t(c.height) * c.padded);
        EXPECT_EQ(s.channelCount, 3u);
        EXPECT_EQ(s.sums.size(), s.pixelCount * 3);
        EXPECT_EQ(s.buckets.size(), c.buckets);
        // The memory asked of the machine before anything is made covers
        // what the sensor holds (its spare is one bucket's worth) and the
        // result it hands out (channels and three meta channels, floats).
        uint64_t held = (s.sums.size() + s.varianceSums.size() + s.weightSums.size()) * sizeof(double) +
                        (s.sumResiduals.size() + s.varianceResiduals.size() + s.weightResiduals.size()) * sizeof(float);
        for (const auto& b : s.buckets)
            held += b->values.size() * sizeof(double);
        held += s.buckets.front()->values.size() * sizeof(double);
        EXPECT_EQ(RenderSensor::bytesNeeded(s.paddedWidth, s.height, 3, c.threads),
                  held + s.pixelCount * (3 + 3) * sizeof(float));
    }
    // The machine's memory is read from the system.
    EXPECT_GT(RenderSensor::memoryAvailable(), uint64_t(1) << 20);
    EXPECT_LT(RenderSensor::memoryAvailable(), uint64_t(1) << 56);
    EXPECT_EQ(RenderSensor::bucketIndex(3), 0u);
    EXPECT_EQ(RenderSensor::bucketIndex(4), 1u);
    EXPECT_EQ(RenderSensor::bucketIndex(7), 1u);
    EXPECT_EQ(RenderSensor::bucketIndex(8), 2u);
}

TEST(RenderSensor, RefusesWhatNoResultCouldHoldAndReportsNoChannels)
{
    LogScope scope;
    {
        // 65536 x 65536 pixels: the pixel count needs 64 bits, and the
        // result would be far beyond what a result may hold.
        CountSensor one(1);
        RenderSensor s(65536, 65536, 3.8e-7f, 7.8e-7f, 1, one);
        EXPECT_FALSE(s.isValid());
        EXPECT_TRUE(s.sums.empty());
        EXPECT_TRUE(LogCapture::instance().containsPart("Could not create render sensor"));
        PixQueue q(1, s.paddedWidth);
        for (unsigned i = 0; i < 5000; ++i)
            queueSample(q, {1.f}, 65535, 65535, 1.f, 1.f);
        s.flushQueue(q, 0); // nowhere to go: dropped, never written
        EXPECT_EQ(q.entryCount, 0u);
        EXPECT_EQ(s.fetchAndClearBuffer().channelCount(), 0);
    }
    {
        CountSensor none(0);
        RenderSensor s(4, 4, 3.8e-7f, 7.8e-7f, 1, none);
        EXPECT_TRUE(LogCapture::instance().contains("RenderSensor : No sensor channels defined, this should not happen",
                                                    kError));
        EXPECT_EQ(s.channelCount, 0u);
        const ImageBuffer b = s.fetchAndClearBuffer();
        EXPECT_EQ(b.channelCount(), 0);
        EXPECT_TRUE(b.hasMetaChannel(ImageBuffer::MetaSpp));
    }
}

TEST(RenderSensor, MergeThresholdAndFetchGiveWhatWasQueued)
{
    CountSensor two(2);
    RenderSensor s(5, 3, 3.8e-7f, 7.8e-7f, 2, two);
    PixQueue q(2, s.paddedWidth);
    ASSERT_EQ(q.flushThreshold, 4096u);

    // 2047 entries hold 4094 channel values, below the threshold: the queue
    // keeps growing, samples included.
    for (unsigned i = 0; i < 2047; ++i) {
        queueSample(q, {1.f, 2.f}, i % 5, (i / 5) % 3, 2.f, 0.5f);
        q.sampleCount += 1;
        s.flushQueue(q, 1);
    }
    EXPECT_EQ(q.entryCount, 2047u);
    EXPECT_EQ(q.sampleCount, 2047u);
    EXPECT_EQ(s.sampleCounter.load(), 0u);

    // One sample touching a 2x2 footprint crosses it.
    float* slot = q.getNewChannelValuesPtr();
    slot[0] = 3.f;
    slot[1] = 4.f;
    slot[2] = 25.f;
    q.addPix(0, 0, 1.f, 0.25f);
    q.addPix(1, 0, 1.f, 0.25f);
    q.addPix(0, 1, 1.f, 0.25f);
    q.addPix(1, 1, 1.f, 0.25f);
    q.sampleCount += 1;
    s.flushQueue(q, 1);
    EXPECT_EQ(q.entryCount, 0u);
    EXPECT_EQ(q.sampleCount, 0u);
    EXPECT_EQ(s.sampleCounter.load(), 2048u);

    s.incrementWrongSampleCount();
    s.incrementWrongSampleCount();
    ImageBuffer b = s.fetchAndClearBuffer();
    ASSERT_EQ(b.channelCount(), 2);
    EXPECT_EQ(b.width, 5);
    EXPECT_EQ(b.height, 3);
    EXPECT_EQ(b.samples, 2048.0);
    EXPECT_DOUBLE_EQ(b.gain, 1.0 / 2048.0);
    EXPECT_EQ(b.wrongsamples, 2.0);
    EXPECT_EQ(b.channelInfos[1].name, "c1");
    EXPECT_EQ(s.sampleCounter.load(), 0u);
    EXPECT_EQ(s.wrongSampleCounter.load(), 0u);

    // Expected sums, pixel by pixel: scale x weight x value; variance
    // scale^2 x weight x sum of squares; spp the weights.
    std::vector<double> c0(15, 0.0), c1(15, 0.0), var(15, 0.0), spp(15, 0.0);
    for (unsigned i = 0; i < 2047; ++i) {
        const unsigned p = ((i / 5) % 3) * 5 + i % 5;
        c0[p] += 1.0;
        c1[p] += 2.0;
        var[p] += 4.0 * 0.5 * 5.0;
        spp[p] += 0.5;
    }
    for (unsigned p : {0u, 1u, 5u, 6u}) {
        c0[p] += 0.75;
        c1[p] += 1.0;
        var[p] += 0.25 * 25.0;
        spp[p] += 0.25;
    }
    for (unsigned y = 0; y < 3; ++y)
        for (unsigned x = 0; x < 5; ++x) {
            const unsigned p = y * 5 + x;
            SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y);
            EXPECT_FLOAT_EQ(b.line(0, int(y))[x], float(c0[p]));
            EXPECT_FLOAT_EQ(b.line(1, int(y))[x], float(c1[p]));
            EXPECT_FLOAT_EQ(b.constChannel(ImageBuffer::MetaVariance)->row(y)[x], float(var[p]));
            EXPECT_FLOAT_EQ(b.constChannel(ImageBuffer::MetaSpp)->row(y)[x], float(spp[p]));
        }
    // Padding columns receive nothing.
    for (unsigned y = 0; y < 3; ++y)
        for (unsigned x = 5; x < 8; ++x)
            EXPECT_EQ(b.line(0, int(y))[x], 0.f);

    // A fetch right after a fetch is all zero.
    ImageBuffer again = s.fetchAndClearBuffer();
    EXPECT_EQ(again.samples, 0.0);
    EXPECT_EQ(again.wrongsamples, 0.0);
    EXPECT_EQ(channelTotal(again, 0), 0.0);
    EXPECT_EQ(channelTotal(again, ImageBuffer::MetaSpp), 0.0);
}

TEST(RenderSensor, EstimatesThatFindNoLightAreMergedToo)
{
    // A thread whose estimates never queue a value (a scene that is dark
    // along every path) still reports its samples: the image is black, not
    // missing.
    CountSensor one(1);
    RenderSensor s(4, 2, 3.8e-7f, 7.8e-7f, 1, one);
    PixQueue q(1, s.paddedWidth);
    for (unsigned i = 1; i < PixQueue::sampleFlushThreshold; ++i) {
        q.sampleCount += 1;
        s.flushQueue(q, 0);
    }
    EXPECT_EQ(s.sampleCounter.load(), 0u);
    q.sampleCount += 1;
    s.flushQueue(q, 0);
    EXPECT_EQ(q.sampleCount, 0u);
    EXPECT_EQ(s.sampleCounter.load(), PixQueue::sampleFlushThreshold);
    const ImageBuffer b = s.fetchAndClearBuffer();
    EXPECT_EQ(b.samples, double(PixQueue::sampleFlushThreshold));
    ASSERT_EQ(b.channelCount(), 1);
    EXPECT_EQ(channelTotal(b, 0), 0.0);
}

TEST(RenderSensor, EntriesOutsideTheImageAreDropped)
{
    CountSensor one(1);
    RenderSensor s(4, 2, 3.8e-7f, 7.8e-7f, 1, one);
    PixQueue q(1, s.paddedWidth);
    for (unsigned i = 0; i < 4096; ++i)
        queueSample(q, {1.f}, i % 4, i % 2 == 0 ? 1u : 1000u, 1.f, 1.f);
    s.flushQueue(q, 0);
    ASSERT_EQ(q.entryCount, 0u);
    const ImageBuffer b = s.fetchAndClearBuffer();
    EXPECT_EQ(channelTotal(b, 0), 2048.0);
    EXPECT_EQ(channelTotal(b, ImageBuffer::MetaSpp), 2048.0);
}

TEST(RenderSensor, RoundingErrorIsCarriedIntoTheNextFetch)
{
    CountSensor one(1);
    RenderSensor s(1, 1, 3.8e-7f, 7.8e-7f, 1, one);
    const double tiny = std::ldexp(1.0, -30);
    s.sums[0] = 1.0 + tiny;
    s.weightSums[0] = 3.0 + tiny;
    ImageBuffer first = s.fetchAndClearBuffer();
    EXPECT_EQ(first.line(0, 0)[0], 1.0f);
    EXPECT_EQ(s.sumResiduals[0], float(tiny));
    EXPECT_EQ(s.sums[0], 0.0);
    EXPECT_EQ(first.constChannel(ImageBuffer::MetaSpp)->row(0)[0], 3.0f);

    ImageBuffer second = s.fetchAndClearBuffer();
    EXPECT_EQ(second.line(0, 0)[0], float(tiny));
    EXPECT_EQ(s.sumResiduals[0], 0.f);
    EXPECT_EQ(second.constChannel(ImageBuffer::MetaSpp)->row(0)[0], float(tiny));
}

// A fetch can hold minutes of samples (the last fetch of a rendering whose
// delta request went unanswered holds every sample since): the counters and
// the result's count go past 2^32; only a wrap of 64 bits is an overflow.
TEST(RenderSensor, CountsPastTwoToTheThirtyTwoInOneFetch)
{
    LogScope scope;
    CountSensor one(1);
    RenderSensor s(1, 1, 3.8e-7f, 7.8e-7f, 1, one);
    PixQueue q(1, s.paddedWidth);
    // Three merges of 2^31 estimates each into the one bucket.
    const uint64_t total = 3ull << 31;
    for (int i = 0; i < 3; ++i) {
        queueSample(q, {1.f}, 0, 0, 1.f, 1.f);
        q.sampleCount = 1u << 31;
        s.flushQueue(q, 0);
        ASSERT_EQ(q.sampleCount, 0u);
    }
    EXPECT_EQ(s.sampleCounter.load(), total);
    ImageBuffer r = s.fetchAndClearBuffer();
    EXPECT_EQ(r.samples, double(total));
    EXPECT_EQ(r.gain, 1.0 / double(total));
    EXPECT_EQ(r.line(0, 0)[0], 3.f);
    EXPECT_FALSE(LogCapture::instance().contains("Sample counter overflow", kError));

    s.sampleCounter = std::numeric_limits<uint64_t>::max() - 15;
    s.incrementSampleCount(15);
    EXPECT_FALSE(LogCapture::instance().contains("Sample counter overflow", kError));
    s.incrementSampleCount(2);
    EXPECT_EQ(s.sampleCounter.load(), 1u);
    EXPECT_TRUE(LogCapture::instance().contains("Sample counter overflow", kError));

    s.wrongSampleCounter = 0xFFFFFFFFu;
    s.incrementWrongSampleCount();
    EXPECT_EQ(s.wrongSampleCounter.load(), 1ull << 32);
    EXPECT_FALSE(LogCapture::instance().contains("Wrong sample counter overflow", kWarning));
    s.wrongSampleCounter = std::numeric_limits<uint64_t>::max();
    s.incrementWrongSampleCount();
    EXPECT_EQ(s.wrongSampleCounter.load(), 0u);
    EXPECT_TRUE(LogCapture::instance().contains("Wrong sample counter overflow", kWarning));
}

// Many threads sharing buckets, and fetches running while they merge: every
// merged contribution and sample turns up in exactly one result, and each
// result holds the contributions of the samples it counts.
TEST(RenderSensor, ConcurrentMergesAndFetchesLoseNothing)
{
    constexpr int threads = 10;
    constexpr unsigned estimates = 20000;
    CountSensor three(3);
    RenderSensor s(13, 7, 3.8e-7f, 7.8e-7f, threads, three);
    ASSERT_EQ(s.buckets.size(), 3u);

    std::vector<PixQueue> queues;
    for (int t = 0; t < threads; ++t)
        queues.emplace_back(3, s.paddedWidth);
    std::atomic<int> running{threads};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            PixQueue& q = queues[t];
            for (unsigned i = 0; i < estimates; ++i) {
                // One estimate: a 2x2 footprint of weights summing to one,
                // all values small integers so that every sum is exact.
                const unsigned x = (i * 7 + unsigned(t)) % 12, y = (i * 3) % 6;
                float* v = q.getNewChannelValuesPtr();
                v[0] = 1.f;
                v[1] = float(t);
                v[2] = 2.f;
                v[3] = 5.f + float(t * t);
                q.addPix(x, y, 1.f, 0.5f);
                q.addPix(x + 1, y, 1.f, 0.25f);
                q.addPix(x, y + 1, 1.f, 0.125f);
                q.addPix(x + 1, y + 1, 1.f, 0.125f);
                q.sampleCount += 1;
                s.flushQueue(q, t);
            }
            --running;
        });

    double weights = 0.0, channel0 = 0.0, channel1 = 0.0, variance = 0.0, samples = 0.0;
    auto collect = [&](const ImageBuffer& b) {
        // Each result holds whole merges: its weights are its samples.
        EXPECT_EQ(channelTotal(b, ImageBuffer::MetaSpp), b.samples);
        weights += channelTotal(b, ImageBuffer::MetaSpp);
        channel0 += channelTotal(b, 0);
        channel1 += channelTotal(b, 1);
        variance += channelTotal(b, ImageBuffer::MetaVariance);
        samples += b.samples;
    };
    // At least one fetch: on a busy machine the workers may all be done
    // before this thread comes to its first.
    do {
        collect(s.fetchAndClearBuffer());
        std::this_thread::yield();
    } while (running.load() > 0);
    for (std::thread& w : workers)
        w.join();
    collect(s.fetchAndClearBuffer());

    // What stayed in the queues (below their merge threshold) was never merged.
    double expectedWeights = 0.0, expected0 = 0.0, expected1 = 0.0, expectedVariance = 0.0, expectedSamples = 0.0;
    for (int t = 0; t < threads; ++t) {
        const unsigned merged = estimates - queues[t].sampleCount;
        EXPECT_EQ(queues[t].entryCount, 4 * queues[t].sampleCount);
        expectedSamples += merged;
        expectedWeights += merged;
        expected0 += merged;
        expected1 += double(merged) * t;
        expectedVariance += double(merged) * (5.0 + t * t);
    }
    EXPECT_EQ(samples, expectedSamples);
    EXPECT_EQ(weights, expectedWeights);
    EXPECT_EQ(channel0, expected0);
    EXPECT_EQ(channel1, expected1);
    EXPECT_EQ(variance, expectedVariance);
    EXPECT_EQ(s.sampleCounter.load(), 0u);
}

TEST(RenderSensor, SamplesMergedDuringAFetchStayCountedForTheNext)
{
    // One bucket over a large image: a fetch folds the bucket for a while
    // after it has swapped its sums out, and a render thread goes on
    // merging meanwhile. Those samples wait in the bucket for the next
    // fetch, and the counter (which tells the core node whether to fetch
    // at all) must still hold them.
    CountSensor one(1);
    RenderSensor s(1024, 512, 3.8e-7f, 7.8e-7f, 1, one);
    ASSERT_EQ(s.buckets.size(), 1u);
    PixQueue q(1, s.paddedWidth);
    std::atomic<bool> done{false};
    std::atomic<uint64_t> merged{0};
    std::thread worker([&] {
        // Estimates that find no light: merged once sampleFlushThreshold
        // have gathered.
        while (!done.load()) {
            q.sampleCount += PixQueue::sampleFlushThreshold;
            const uint64_t queued = q.sampleCount;
            s.flushQueue(q, 0);
            if (q.sampleCount == 0)
                merged += queued;
        }
    });
    double fetched = 0.0;
    for (int i = 0; i < 20; ++i)
        fetched += s.fetchAndClearBuffer().samples;
    done = true;
    worker.join();
    EXPECT_EQ(double(s.sampleCounter.load()), double(merged.load()) - fetched);
    fetched += s.fetchAndClearBuffer().samples;
    EXPECT_EQ(fetched, double(merged.load()));
    EXPECT_EQ(s.sampleCounter.load(), 0u);
}
