#pragma once

#include "gabletypes/cachelinealloc.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// One queued pixel contribution: the pixel, the value slot of the light
// sample it came from and the two factors the instrument gave it. The slot is
// held by its offset in the queue's value list, since that list may grow (and
// move) while entries that refer to older slots are still queued. `samples`
// is how many light samples at this pixel the entry stands for in the
// pixel's weight sum: more than one where zero-valued samples at the same
// sensor point were folded into it (PixQueue::entrySamples).
struct PixQueueEntry
{
    unsigned long long pixelIndex = 0;
    uint32_t slot = 0;
    float scale = 0.f;
    float weight = 0.f;
    float samples = 1.f;
};
static_assert(sizeof(PixQueueEntry) == 24, "an entry keeps to three words");

// A render thread's private buffer of pixel contributions. The instrument
// writes the channel values of one light sample once into a value slot
// (getNewChannelValuesPtr) and then adds one entry per pixel the sample
// touches (addPix). The render sensor merges the queue into one of its
// buckets once it holds enough (RenderSensor::flushQueue), so that threads
// touch shared memory rarely.
//
// A value slot is channelCount + 1 floats: the channel values in channel
// order, then the sum of their squares (used for the variance sum).
//
// Used by one thread only.
class PixQueue
{
public:
    PixQueue(unsigned int channelCount, unsigned long long stride);

    // The slot for the next light sample: the current one again while no
    // entry refers to it yet, else a fresh one after it. The pointer stays
    // valid until the next call.
    float* getNewChannelValuesPtr()
    {
        if (addsSinceSlot == 0)
            return values.data() + currentSlotOffset;
        if (values.size() < std::size_t(nextSlotOffset) + channelCount + 1)
            growValues();
        currentSlotOffset = nextSlotOffset;
        nextSlotOffset += channelCount + 1;
        addsSinceSlot = 0;
        return values.data() + currentSlotOffset;
    }
    // Queues pixel (x, y) with the current slot. The coordinates are those of
    // the sensor image; the sensor drops entries outside it.
    [[gnu::always_inline]] PixQueueEntry& addPix(unsigned int x, unsigned int y, float scale, float weight)
    {
        if (entries.size() <= entryCount)
            growEntries();
        PixQueueEntry& e = entries[entryCount];
        e.pixelIndex = (unsigned long long)y * stride + x;
        e.slot = currentSlotOffset;
        e.scale = scale;
        e.weight = weight;
        e.samples = entrySamples;
        ++addsSinceSlot;
        ++entryCount;
        return e;
    }
    // Empties the queue; the lists keep their size and contents.
    void clear();

    // The floats of an entry's slot.
    const float* slotValues(const PixQueueEntry& entry) const { return values.data() + entry.slot; }
    // Channel values queued so far, the measure the flush thresholds apply to.
    uint64_t queuedValues() const { return uint64_t(entryCount) * channelCount; }
    // Counts a light sample the instrument dropped for a channel value that is
    // not a number or infinite; the render node reports the count once, at
    // the end of the rendering.
    void trapNumericalError(float value)
    {
        if (trappedSamples++ == 0)
            firstTrappedValue = value;
    }

    // Estimates counted without a value queued are merged once this many have
    // gathered, so that a thread whose estimates find no light still reports
    // its samples (a dark image is a result, not a missing one).
    static constexpr uint32_t sampleFlushThreshold = 4096;

    uint32_t capacity;
    uint32_t busyThreshold;
    uint32_t flushThreshold;
    uint32_t channelCount;
    LineVector<float> values;
    LineVector<PixQueueEntry> entries;
    // The light samples each entry added now stands for in its pixel's
    // weight sum (PixQueueEntry::samples): 1 but while a render loop queues
    // a sample in place of itself and zero-valued ones at its sensor point.
    float entrySamples = 1.f;
    // Samples counted since the last merge (the render loops count one per
    // estimate, not one per light sample; the Metropolis loop counts the
    // estimates judged against a state at once, however many).
    uint64_t sampleCount = 0;
    // Dropped light samples (trapNumericalError), never reset by clear.
    uint64_t trappedSamples = 0;
    float firstTrappedValue = 0.f;
    uint32_t nextSlotOffset;
    uint32_t currentSlotOffset = 0;
    uint32_t entryCount = 0;
    int32_t addsSinceSlot = 0;
    unsigned long long stride;

private:
    // Room for one more slot after nextSlotOffset.
    void growValues();
    // Room for at least one more entry.
    void growEntries();
};
