#include "core/pixqueue.h"

#include <algorithm>

namespace {

uint32_t sizeClass(uint32_t channels)
{
    if (channels <= 3)
        return 8192;
    if (channels <= 32)
        return 16384;
    return 32768;
}

} // namespace

PixQueue::PixQueue(unsigned int channels, unsigned long long rowStride)
    : capacity(sizeClass(std::max(channels, 1u))), busyThreshold(capacity / 16 * 15), flushThreshold(capacity / 2),
      channelCount(std::max(channels, 1u)), nextSlotOffset(channelCount + 1), stride(rowStride)
{
    // At least one slot and one entry, so that a sensor of very many channels
    // (more than the size class holds) still gets a usable first slot.
    const std::size_t slots = std::max<std::size_t>(capacity / channelCount, 1);
    values.assign(slots * (std::size_t(channelCount) + 1), 0.f);
    entries.assign(slots, PixQueueEntry());
}

void PixQueue::growValues()
{
    const std::size_t needed = std::size_t(nextSlotOffset) + channelCount + 1;
    if (values.capacity() < needed)
        values.reserve(std::max<std::size_t>(needed + 256, values.capacity() * 2));
    values.resize(needed, 0.f);
}

void PixQueue::growEntries()
{
    // Grow geometrically: one estimate can add thousands of entries beyond
    // the initial size before the queue is merged.
    if (entries.capacity() <= entryCount)
        entries.reserve(std::max<std::size_t>(std::size_t(entryCount) + 256, entries.capacity() * 2));
    entries.resize(std::size_t(entryCount) + 1);
}

void PixQueue::clear()
{
    sampleCount = 0;
    nextSlotOffset = channelCount + 1;
    currentSlotOffset = 0;
    entryCount = 0;
    addsSinceSlot = 0;
}
