#include "core/rendersensor.h"

#include "core/pixbuffer.h"
#include "core/pixqueue.h"
#include "gabletypes/gablelog.h"
#include "gabletypes/systemmemory.h"

#include <algorithm>
#include <cmath>
#include <immintrin.h>
#include <limits>
#include <string>

#define RS_LOG(level, function, ...) \
    GableLog::getInstance()->log(level, VerboseNormal, "core/rendersensor", __LINE__, function, __VA_ARGS__)

namespace {

uint32_t clampSide(int side)
{
    if (side < 1)
        return 1;
    return std::min<uint32_t>(uint32_t(side), RenderSensor::kMaxSide);
}

// Moves one double sum into a float with its carried residual: the float
// takes the sum rounded, the residual what that rounding lost.
inline float transfer(double& sum, float& residual)
{
    const double t = sum + double(residual);
    const float out = float(t);
    residual = float(t - double(out));
    sum = 0.0;
    return out;
}

} // namespace

SensorBucket::SensorBucket(uint32_t channels, uint64_t pixels)
    : values(std::size_t(pixels) * (std::size_t(channels) + 2), 0.0), channelCount(channels), pixelCount(pixels)
{
}

uint64_t RenderSensor::bytesNeeded(uint64_t paddedWidth, uint64_t height, uint64_t channels, int threadCount)
{
    const uint64_t pixels = paddedWidth * height;
    const uint64_t buckets = (uint64_t(std::max(threadCount, 1)) + 3) / 4;
    // Sums and residuals of the channels, the variance and the weight.
    const uint64_t sums = pixels * (channels * (sizeof(double) + sizeof(float)) + 2 * (sizeof(double) + sizeof(float)));
    // Each bucket and the spare: channels + 2 doubles a pixel.
    const uint64_t bucketBytes = (buckets + 1) * pixels * (channels + 2) * sizeof(double);
    // The result: channels and three meta channels, floats.
    const uint64_t result = pixels * (channels + 3) * sizeof(float);
    return sums + bucketBytes + result;
}

uint64_t RenderSensor::memoryAvailable()
{
    return GableTypes::memoryAvailable();
}

RenderSensor::RenderSensor(int w, int h, float wlMin, float wlMax, int threadCount, const AbstractSensor& sensor)
    : width(clampSide(w)), height(clampSide(h)), paddedWidth((width + 7) & ~7u), wavelengthMin(wlMin),
      wavelengthMax(wlMax), pixelCount(uint64_t(height) * paddedWidth), channelCount(0), channels(sensor.channels()),
      channelInfos(sensor.channelInfos())
{
    channelCount = uint32_t(channels.size());
    if (channels.empty())
        RS_LOG(spdlog::level::err, "RenderSensor", "RenderSensor : No sensor channels defined, this should not happen");

    // The sums are handed out as a result of channelCount + 2 float channels;
    // a sensor whose result could not exist is refused before it allocates.
    if (!ImageBuffer::checkSize(paddedWidth, height, uint64_t(channelCount) + 2)) {
        RS_LOG(spdlog::level::err, "RenderSensor",
               "RenderSensor : Could not create render sensor, {} x {} pixels with {} channel{} is too large "
               "(a result holds at most 65536 pixels a side and 2^31 bytes)",
               width, height, channelCount, channelCount == 1 ? "" : "s");
        m_valid = false;
        pixelCount = 0;
        return;
    }
    // Memory the machine cannot give is refused here, with the reason: the
    // sums are zeroed as they are made, so an allocation that the system
    // promised (overcommitted) would end the process when touched.
    const uint64_t needed = bytesNeeded(paddedWidth, height, channelCount, threadCount);
    const uint64_t available = memoryAvailable();
    if (needed > available) {
        RS_LOG(spdlog::level::err, "RenderSensor",
               "RenderSensor : Could not create render sensor, {} x {} pixels with {} channel{} for {} render "
               "thread{} need {:.3g} GB of memory, {:.3g} GB are available",
               width, height, channelCount, channelCount == 1 ? "" : "s", std::max(threadCount, 1),
               threadCount > 1 ? "s" : "", double(needed) * 1e-9, double(available) * 1e-9);
        m_valid = false;
        pixelCount = 0;
        return;
    }

    const std::size_t values = std::size_t(pixelCount) * channelCount;
    sums.assign(values, 0.0);
    varianceSums.assign(std::size_t(pixelCount), 0.0);
    weightSums.assign(std::size_t(pixelCount), 0.0);
    sumResiduals.assign(values, 0.f);
    varianceResiduals.assign(std::size_t(pixelCount), 0.f);
    weightResiduals.assign(std::size_t(pixelCount), 0.f);

    const std::size_t bucketCount = (std::size_t(std::max(threadCount, 1)) + 3) / 4;
    buckets.reserve(bucketCount);
    for (std::size_t i = 0; i < bucketCount; ++i)
        buckets.push_back(std::make_unique<SensorBucket>(channelCount, pixelCount));
    m_spare.assign(std::size_t(pixelCount) * (std::size_t(channelCount) + 2), 0.0);
}

RenderSensor::~RenderSensor() = default;

void RenderSensor::incrementSampleCount(uint64_t n)
{
    const uint64_t before = sampleCounter.fetch_add(n, std::memory_order_relaxed);
    if (before + n < before)
        RS_LOG(spdlog::level::err, "incrementSampleCount", "Sample counter overflow");
}

void RenderSensor::incrementWrongSampleCount()
{
    const uint64_t before = wrongSampleCounter.fetch_add(1, std::memory_order_relaxed);
    if (before + 1 == 0)
        RS_LOG(spdlog::level::warn, "incrementWrongSampleCount", "Wrong sample counter overflow");
}

SensorBucket* RenderSensor::bucketOf(int threadIndex)
{
    return buckets.empty() ? nullptr : buckets[std::min(bucketIndex(threadIndex), buckets.size() - 1)].get();
}

void RenderSensor::flushQueueNow(PixQueue& queue, int threadIndex)
{
    if (queue.entryCount == 0 && queue.sampleCount == 0)
        return;
    if (SensorBucket* bucket = bucketOf(threadIndex)) {
        std::lock_guard<std::mutex> guard(bucket->lock);
        mergeLocked(*bucket, queue);
    }
    queue.clear();
}

void RenderSensor::mergeQueue(PixQueue& queue, int threadIndex)
{
    const uint64_t q = queue.queuedValues();
    SensorBucket* const found = bucketOf(threadIndex);
    if (!found) {
        // A sensor without storage: what the queue holds has nowhere to go.
        queue.clear();
        return;
    }
    SensorBucket& bucket = *found;
    std::unique_lock<std::mutex> guard(bucket.lock, std::try_to_lock);
    if (!guard.owns_lock()) {
        if (q < queue.busyThreshold)
            return; // try again after the next estimate; the queue grows on
        guard.lock();
    }
    mergeLocked(bucket, queue);
    guard.unlock();
    queue.clear();
}

namespace {

// Adds a queue's entries to a bucket's pixel records of `stride` doubles
// each: per entry the weighted channel values, the variance term and the
// weight. C is the channel count when it is known here (a sensor of 1 to 4
// channels, summed without a loop), else 0 and `channels` gives it.
template <uint32_t C>
void mergeEntries(double* const pixels, uint64_t pixelCount, std::size_t stride, uint32_t channels,
                  uint32_t slotChannels, const float* const values, std::size_t valueCount,
                  const PixQueueEntry* const entries, uint32_t n)
{
    const uint32_t summed = C != 0 ? C : std::min(channels, slotChannels);
    const uint32_t varianceAt = C != 0 ? C : channels;
    // Pixels come in no order and the bucket is larger than the caches:
    // the sums of an entry a few ahead are fetched while this one is added.
    constexpr uint32_t ahead = 16;
    for (uint32_t i = 0; i < n; ++i) {
        if (i + ahead < n && entries[i + ahead].pixelIndex < pixelCount)
            _mm_prefetch(reinterpret_cast<const char*>(pixels + std::size_t(entries[i + ahead].pixelIndex) * stride),
                         _MM_HINT_T0);
        const PixQueueEntry& e = entries[i];
        // An instrument that queues a pixel outside the image, or a slot past
        // the values, would write out of bounds: such entries are dropped.
        if (e.pixelIndex >= pixelCount || std::size_t(e.slot) + slotChannels + 1 > valueCount)
            continue;
        const float* v = values + e.slot;
        const double scale = e.scale;
        const double h = scale * double(e.weight);
        double* s = pixels + std::size_t(e.pixelIndex) * stride;
        for (uint32_t k = 0; k < summed; ++k)
            s[k] = std::fma(h, double(v[k]), s[k]);
        s[varianceAt] += h * (double(v[slotChannels]) * scale);
        s[varianceAt + 1] += double(e.weight) * double(e.samples);
    }
}

} // namespace

void RenderSensor::mergeLocked(SensorBucket& bucket, PixQueue& queue)
{
    bucket.sampleCount += int64_t(queue.sampleCount);
    incrementSampleCount(queue.sampleCount);

    const uint32_t C = channelCount;
    // The queue may have been built for more channels than the sensor has
    // (at least one); only the sensor's channels are summed.
    const uint32_t slotChannels = queue.channelCount;
    auto merge = mergeEntries<0>;
    if (slotChannels >= C) {
        switch (C) {
        case 1: merge = mergeEntries<1>; break;
        case 2: merge = mergeEntries<2>; break;
        case 3: merge = mergeEntries<3>; break;
        case 4: merge = mergeEntries<4>; break;
        default: break;
        }
    }
    merge(bucket.values.data(), pixelCount, bucket.stride(), C, slotChannels, queue.values.data(),
          queue.values.size(), queue.entries.data(), queue.entryCount);
}

int64_t RenderSensor::flushAllIRS()
{
    int64_t samples = 0;
    const uint32_t C = channelCount;
    for (auto& b : buckets) {
        // Only the swap holds the bucket: its threads go on merging into
        // the zeroed spare while the values taken are added up.
        {
            std::lock_guard<std::mutex> guard(b->lock);
            b->values.swap(m_spare);
            samples += b->sampleCount;
            b->sampleCount = 0;
        }
        const std::size_t stride = b->stride();
        double* in = m_spare.data();
        for (std::size_t p = 0; p < pixelCount; ++p, in += stride) {
            double* out = sums.data() + p * C;
            for (uint32_t k = 0; k < C; ++k) {
                out[k] += in[k];
                in[k] = 0.0;
            }
            varianceSums[p] += in[C];
            weightSums[p] += in[C + 1];
            in[C] = 0.0;
            in[C + 1] = 0.0;
        }
    }
    return samples;
}

ImageBuffer RenderSensor::fetchAndClearBuffer()
{
    if (!m_valid)
        return ImageBuffer();

    // The result's storage first: should it fail, nothing is taken from the
    // buckets or counters and the next fetch returns it all.
    std::vector<PixBuffer<float>> channelBuffers;
    channelBuffers.reserve(channelCount);
    bool ok = true;
    for (uint32_t c = 0; c < channelCount && ok; ++c) {
        channelBuffers.emplace_back(width, height, true);
        ok = channelBuffers.back().isValid();
    }
    PixBuffer<float> variance(width, height, true);
    PixBuffer<float> spp(width, height, true);
    if (!ok || !variance.isValid() || !spp.isValid()) {
        RS_LOG(spdlog::level::err, "fetchAndClearBuffer",
               "RenderSensor::fetchAndClearBuffer : could not allocate a result of {} x {} pixels", width, height);
        return ImageBuffer();
    }

    const int64_t samples = flushAllIRS();
    // Only what was folded leaves the counter: a render thread may merge
    // into a bucket once the fold has swapped it, and those samples wait in
    // the bucket for the next fetch (the core node fetches only while the
    // counter holds any). Every folded sample is counted already, under
    // the lock of its bucket.
    sampleCounter.fetch_sub(uint64_t(samples), std::memory_order_relaxed);
    const uint64_t wrong = wrongSampleCounter.exchange(0);

    // The pixel buffers use the same padded row layout as the sums.
    for (uint32_t c = 0; c < channelCount; ++c) {
        float* out = channelBuffers[c].ptr();
        for (std::size_t p = 0; p < pixelCount; ++p) {
            const std::size_t i = p * channelCount + c;
            out[p] = transfer(sums[i], sumResiduals[i]);
        }
    }
    float* v = variance.ptr();
    float* w = spp.ptr();
    for (std::size_t p = 0; p < pixelCount; ++p) {
        v[p] = transfer(varianceSums[p], varianceResiduals[p]);
        w[p] = transfer(weightSums[p], weightResiduals[p]);
    }

    ImageBuffer result(int32_t(width), int32_t(height), channelInfos, channelBuffers);
    result.setVarianceInfo(variance, spp);
    result.wrongsamples = double(wrong);
    result.samples = double(samples);
    result.gain = 1.0 / double(samples);
    return result;
}
