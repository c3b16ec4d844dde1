#include "core/samplers/hybridsobolsampler.h"

#include <algorithm>

HybridSobolSampler::HybridSobolSampler(int dims, int threadIndex, int threads, int nodeIndex,
                                       unsigned long long rowOffset, uint32_t seed)
    : dimensions(dims)
    , threadCount(threads < 1 ? 1 : threads)
    , vectorCount(0)
    , generator(dims)
    , cursor{-1, -1}
    , lcgState(int32_t(uint32_t(threadIndex) ^ (seed * 0x9E3779B1u) ^ (uint32_t(nodeIndex) * 0x85EBCA6Bu)))
{
    // Coordinates the generator does not hold come from the congruential
    // generator (a dimension count out of range was logged by the generator).
    dimensions = std::max(0, std::min(dims, generator.dimensionCount()));
    firstRow = (unsigned long long)(uint32_t(nodeIndex + 1)) * nodeRowSpacing +
               (unsigned long long)(threadCount) * rowOffset + ((unsigned long long)(seed & 0xFFu) << seedShift);
    const int thread = std::max(0, std::min(threadIndex, threadCount - 1));
    generator.jumpTo(firstRow + (unsigned long long)thread * rowsPerRun);
    // Render nodes start their rows 2^46 apart, and direction numbers past
    // bit 32 vanish from the first dimension's 32-bit coordinates: without a
    // shift of their own, every node would draw the same image columns.
    // (Their congruential generators start apart too, above.)
    const uint64_t node = uint64_t(uint32_t(nodeIndex)) & 0xFFFFu;
    shift.assign(std::size_t(std::max(dimensions, 0)), 0u);
    points = generator.rawValues();
    if (seed != 0 || node != 0) {
        // SplitMix64 over the seed, the node and the dimension.
        for (std::size_t d = 0; d < shift.size(); ++d) {
            uint64_t z = (uint64_t(seed) << 32 | node << 16 | d) + 0x9E3779B97F4A7C15ull;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            shift[d] = uint32_t((z ^ (z >> 31)) >> 32);
        }
    }
}

HybridSobolSampler::~HybridSobolSampler() = default;

double HybridSobolSampler::lcgNext()
{
    lcgState = int32_t(uint32_t(lcgState) * 1103515245u + 12345u);
    return double(uint32_t(lcgState) & 0x7FFFFFFFu) * (1.0 / 2147483648.0);
}

double HybridSobolSampler::c_rand()
{
    return lcgNext();
}

double HybridSobolSampler::next()
{
    if (!separateStreams && pathStream == 0 && cursor[1] < 0) {
        // The eye stream alone, as every tracer but the bidirectional one
        // draws: its numbers in order.
        const int c = std::max(cursor[0], 0);
        cursor[0] = c + 1;
        return c < dimensions ? coordinate(c) : lcgNext();
    }
    return nextOfTwoStreams();
}

void HybridSobolSampler::nextNumbers(double* u, int count)
{
    if (count <= 0)
        return;
    if (!separateStreams && pathStream == 0 && cursor[1] < 0) {
        const int c = std::max(cursor[0], 0);
        if (count <= 4 && c + count <= dimensions) {
            // The few numbers of a lens or light sample, all coordinates:
            // no loop to set up for them.
            cursor[0] = c + count;
            u[0] = coordinate(c);
            if (count > 1)
                u[1] = coordinate(c + 1);
            if (count > 2)
                u[2] = coordinate(c + 2);
            if (count > 3)
                u[3] = coordinate(c + 3);
            return;
        }
        const int coordinates = std::min(std::max(dimensions - c, 0), count);
        for (int i = 0; i < coordinates; ++i)
            u[i] = coordinate(c + i);
        for (int i = coordinates; i < count; ++i)
            u[i] = lcgNext();
        cursor[0] = c + count;
        return;
    }
    for (int i = 0; i < count; ++i)
        u[i] = nextOfTwoStreams();
}

double HybridSobolSampler::nextOfTwoStreams()
{
    int c;
    int end = dimensions;
    if (separateStreams) {
        // The light stream the first half of the dimensions, the eye
        // stream the second.
        const int s = pathStream == 0 ? 0 : 1;
        const int half = dimensions / 2;
        c = cursor[s] >= 0 ? cursor[s] : (s == 1 ? 0 : half);
        cursor[s] = c + 1;
        end = s == 1 ? half : dimensions;
    } else {
        const int s = pathStream == 0 ? 0 : 1;
        const int o = 1 - s;
        c = cursor[s] >= 0 ? cursor[s] : cursor[o] + 1;
        cursor[s] = cursor[o] >= 0 ? c + 2 : c + 1;
    }
    return c < end ? coordinate(c) : lcgNext();
}

void HybridSobolSampler::shareRuns(std::atomic<uint64_t>* runs)
{
    sharedRuns = runs;
    vectorCount = 0;
    cursor[0] = -1;
    cursor[1] = -1;
    if (runs)
        generator.jumpTo(firstRow + runs->fetch_add(1, std::memory_order_relaxed) * (unsigned long long)rowsPerRun);
}

void HybridSobolSampler::nextVectorInternal()
{
    if (++vectorCount < rowsPerRun) {
        generator.nextRow();
    } else if (sharedRuns) {
        vectorCount = 0;
        const uint64_t run = sharedRuns->fetch_add(1, std::memory_order_relaxed);
        generator.jumpTo(firstRow + run * (unsigned long long)rowsPerRun);
    } else {
        // The other threads' runs lie between this run and the next.
        vectorCount = 0;
        generator.jumpTo(generator.currentIndex() + 1 +
                         (unsigned long long)(threadCount - 1) * rowsPerRun);
    }
    cursor[0] = -1;
    cursor[1] = -1;
}
