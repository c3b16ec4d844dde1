#pragma once

#include "core/samplers/abstractsampler.h"
#include "core/samplers/sobolgenerator.h"

#include <atomic>
#include <cstdint>
#include <vector>

// The quasi-Monte-Carlo sampler: each sample vector is one row of a Sobol'
// sequence; the first `dimensions` numbers of a vector are the coordinates of
// that row and every further number comes from a linear congruential
// generator. Rows are spread over render nodes and threads so that no two
// threads of a rendering share a row: the threads of a node take aligned runs
// of `rowsPerRun` consecutive rows, so that every thread walks through whole
// nets of the sequence. On their own they take the runs in turn (thread t of
// T the runs t, t + T, ...). A node's render threads share a run counter
// instead (shareRuns): each takes the next run not yet taken, so that the
// runs done always form the sequence's start however unevenly the threads
// progress, and cover the sample space (the image, the lens, the
// wavelengths) as evenly as one thread would. About half a megabyte:
// allocate it on the heap.
class HybridSobolSampler final : public AbstractSampler
{
public:
    // Rows of one node start here: node k owns the indexes from (k + 1) * 2^46.
    static constexpr unsigned long long nodeRowSpacing = 1ULL << 46;
    // Consecutive rows a thread takes before it moves on to its next run; a
    // power of two, so that a run is a net of the sequence.
    static constexpr int rowsPerRun = 4096;

    // Seeds select independent streams: seed s starts at row s * 2^54 (seeds
    // are taken modulo 256 there, node indexes below 255 keep the streams
    // apart), XORs every coordinate with a pseudo-random 32-bit shift of its
    // own drawn from the whole seed (a digital shift: the rows' nets stay
    // nets) and starts the congruential generator elsewhere. The row offset
    // alone leaves the first dimensions, whose direction numbers past bit 32
    // vanish in 32-bit coordinates, the same for every seed. Render nodes
    // other than node 0 shift their coordinates too, for the same reason.
    // Seed 0 on node 0 is the plain sequence.
    static constexpr int seedShift = 54;
    HybridSobolSampler(int dimensions, int threadIndex, int threadCount, int nodeIndex,
                       unsigned long long rowOffset, uint32_t seed = 0);
    ~HybridSobolSampler() override;

    // Takes runs from `runs`, shared by the samplers of one rendering: the
    // current vector becomes the first row of the next run not yet taken,
    // and so on (null: runs in turn from here). The counter counts the runs
    // taken; it must outlive its use. Call it before drawing.
    void shareRuns(std::atomic<uint64_t>* runs);

    double next() override;
    void nextNumbers(double* u, int count) override;
    bool metropolisType() const override { return false; }
    double c_rand();

    const SobolGenerator& sobol() const { return generator; }

protected:
    void nextVectorInternal() override;

private:
    double lcgNext();
    // next() for a vector both streams draw from.
    [[gnu::noinline]] double nextOfTwoStreams();
    // Coordinate c of the current row, shifted: a 32-bit number over 2^32,
    // exact in a double.
    double coordinate(int c) const { return double(points[c] ^ shift[std::size_t(c)]) * 0x1p-32; }

    int dimensions;
    int threadCount;
    // The first row of the sampler's runs (thread 0's first run).
    unsigned long long firstRow;
    std::atomic<uint64_t>* sharedRuns = nullptr;
    int vectorCount; // vectors taken in the current run
    SobolGenerator generator;
    // Per dimension; all 0 for seed 0 on node 0.
    std::vector<uint32_t> shift;
    // The generator's current point, read in place.
    const uint32_t* points;
    int cursor[2];
    int32_t lcgState;
};
