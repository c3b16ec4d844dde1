#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/imagebuffer.h"
#include "core/pixqueue.h"
#include "nodes/sensors/abstractsensor.h"

// A full-resolution copy of the sensor's sums that up to four render threads
// merge their queues into, under its own lock. A pixel's sums lie together,
// so that a merged contribution touches one cache line, not three: per
// pixel the channel sums in channel order, the variance sum, the weight sum.
struct alignas(64) SensorBucket
{
    SensorBucket(uint32_t channelCount, uint64_t pixelCount);

    // The doubles of one pixel.
    uint32_t stride() const { return channelCount + 2; }

    std::vector<double> values;
    uint32_t channelCount;
    uint64_t pixelCount;
    // Samples merged into this bucket since the last fetch: a fetch can
    // come minutes apart (after a delta that was not answered in time, the
    // next comes at the end of the rendering), past the 32-bit range at
    // 10^7 samples a second.
    int64_t sampleCount = 0;
    std::mutex lock;
};

// The accumulator of one rendering: per pixel and sensor channel a running sum
// of weighted sample values in double precision, per pixel a variance sum and
// a weight ("spp") sum, and the sample and wrong-sample counters. Render
// threads fill it through their pixel queues and the buckets; the core render
// node empties it into a new result on every buffer update, so each result is
// the increment since the previous one.
//
// Rows are padded to a multiple of 8 pixels (paddedWidth), the layout of the
// result's pixel buffers. Sums are rounded to float on a fetch with the
// rounding error carried into the next fetch.
//
// Threads: flushQueue from any render thread; flushAllIRS and
// fetchAndClearBuffer from one thread only (the node's command thread).
class RenderSensor
{
public:
    // Largest side of the image; larger sizes are clamped to it.
    static constexpr uint32_t kMaxSide = 65536;

    RenderSensor(int width, int height, float wavelengthMin, float wavelengthMax, int threadCount,
                 const AbstractSensor& sensor);
    ~RenderSensor();
    RenderSensor(const RenderSensor&) = delete;
    RenderSensor& operator=(const RenderSensor&) = delete;

    // False when the image was too large for a result, or for the memory
    // the machine has left, and the sensor holds no storage; it then drops
    // everything it is given.
    bool isValid() const { return m_valid; }

    // The bytes a sensor of that shape takes for `threadCount` render
    // threads: its sums, the threads' buckets and their spare, and the
    // result it hands out.
    static uint64_t bytesNeeded(uint64_t paddedWidth, uint64_t height, uint64_t channels, int threadCount);
    // The memory the process may still take: the system's available memory
    // and its free swap; the largest number when the system does not say.
    static uint64_t memoryAvailable();

    // Merges a render thread's queue into the thread's bucket once the queue
    // holds at least half its capacity; waits for a busy bucket only when the
    // queue is nearly full. The queue is emptied by a merge.
    void flushQueue(PixQueue& queue, int threadIndex)
    {
        // Called after every estimate: the test stays in the render loop.
        if (queue.queuedValues() >= queue.flushThreshold || queue.sampleCount >= PixQueue::sampleFlushThreshold)
            mergeQueue(queue, threadIndex);
    }
    // Merges whatever the queue holds, waiting for a busy bucket: a render
    // thread's last merge before it pauses or ends, so that a fetch then
    // holds every estimate it has done.
    void flushQueueNow(PixQueue& queue, int threadIndex);
    void incrementSampleCount(uint64_t n);
    void incrementWrongSampleCount();
    // Folds every bucket into the sensor's sums; the samples folded.
    int64_t flushAllIRS();
    // Everything accumulated since the previous fetch as a new result, and
    // the sensor back to zero. Empty when the result's storage cannot be had;
    // the sums are then kept for the next fetch.
    ImageBuffer fetchAndClearBuffer();

    // The bucket a render thread merges into.
    static std::size_t bucketIndex(int threadIndex) { return threadIndex > 0 ? std::size_t(threadIndex) / 4 : 0; }

    uint32_t width;
    uint32_t height;
    uint32_t paddedWidth;
    float wavelengthMin;
    float wavelengthMax;
    uint64_t pixelCount;
    uint32_t channelCount;
    AbstractSensor::SpectrumList channels;
    std::vector<double> sums;
    std::vector<double> varianceSums;
    std::vector<double> weightSums;
    std::vector<float> sumResiduals;
    std::vector<float> varianceResiduals;
    std::vector<float> weightResiduals;
    // On a cache line of their own: every merge adds to them, while the
    // fields above are read by every merge of every thread. sampleCounter
    // holds the samples merged into the buckets and not yet fetched.
    alignas(64) std::atomic<uint64_t> sampleCounter{0};
    std::atomic<uint64_t> wrongSampleCounter{0};
    alignas(64) std::vector<Gable::ChannelInfo> channelInfos;
    std::vector<std::unique_ptr<SensorBucket>> buckets;

private:
    // A zeroed bucket's worth of sums: a fold swaps it for a bucket's values
    // under the bucket's lock and adds them up outside it, so that render
    // threads never wait for a fold, however large the image. The folded
    // values, zeroed, become the spare for the next bucket.
    std::vector<double> m_spare;

    void mergeQueue(PixQueue& queue, int threadIndex);
    // The bucket of a render thread; null for a sensor without storage.
    SensorBucket* bucketOf(int threadIndex);
    void mergeLocked(SensorBucket& bucket, PixQueue& queue);

    bool m_valid = true;
};
