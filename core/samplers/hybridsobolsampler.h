#pragma once

#include "core/samplers/abstractsampler.h"
#include "core/samplers/sobolgenerator.h"

#include <atomic>
#include <cstdint>
#include <memory>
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
// wavelengths) as evenly as one thread would. Render threads take their
// runs in chunks of neighbouring image cells (shareRuns with cell bits).
// About half a megabyte: allocate it on the heap.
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
    //
    // With `cellBits` m from 1 to maxCellBits, the samplers walk the image
    // plane instead, so that a thread's consecutive samples land close
    // together there and their rays, hits and pixels meet what the previous
    // samples brought into the caches. The first two coordinates of an
    // aligned run of 4^m rows form a net of the sequence: each of the
    // 2^m x 2^m cells of the unit square holds exactly one row. Such a run
    // is dealt out in chunks of a square of cells each (chunkBitsFor),
    // taken from the shared counter, which then counts chunks: the chunks of
    // a run come in the bit-reversed order of their squares' Z order, so
    // that those taken so far cover the square evenly, and a thread visits
    // the cells of its chunk in Z order. The rows done are the same: when
    // every chunk of a run is done, so is the run, and a rendering stopped
    // at any time holds whole runs, the chunks of the last runs spread over
    // the square, and at most one part-done chunk per thread. The numbers
    // beyond the Sobol' dimensions follow the order of drawing. The path
    // tracer's render threads pass cellBitsFor their image. (With m below 5,
    // without such a net, or with runs not aligned, the runs are taken as
    // without cell bits.)
    void shareRuns(std::atomic<uint64_t>* runs, int cellBits = 0);
    static constexpr int maxCellBits = 13;
    // A chunk of a walk over 2^m x 2^m cells is a square of 2^c x 2^c
    // cells: as large as leaves 256 chunks to a run, within 16 x 16 to
    // 64 x 64 cells (walks of m below 8 have fewer chunks, m = 5 four of
    // 8 x 8 cells). At 512 x 512 pixels, 4 cells a pixel, a chunk is 32 x 32
    // pixels.
    static int chunkBitsFor(int cellBits);
    // A walk's runs are whole only once every chunk is done: before a
    // rendering stops or pauses, closeRuns lets the samplers take only the
    // chunks left of runs already started, and runsDone tells when this
    // sampler has none left (its current vector is then not to be drawn
    // from). reopenRuns goes on with new runs. Without a walk runsDone is
    // always true.
    void closeRuns();
    bool runsDone() const;
    void reopenRuns();
    // The cell bits for an image of width x height pixels whose position
    // the first two numbers draw, walked by `threads` threads: 0 for an
    // image too small to walk (below 2^11 pixels). Cells are as small as a
    // run of at most threads x 2^walkRowBitsPerThread rows and at most
    // maxRunSamples samples a pixel allows, but never larger than two
    // pixels. Cells smaller than a pixel put a pixel's samples of a run one
    // after another (the Z order visits a pixel's cells in a row), at the
    // price of a larger run: a stop or pause waits for the runs started to
    // end, and a run part done holds its whole chunks ahead of the rest.
    static int cellBitsFor(int width, int height, int threads = 1);
    static constexpr int walkRowBitsPerThread = 20;
    static constexpr int maxRunSamples = 4;

    double next() override;
    void nextNumbers(double* u, int count) override;
    __m128d nextPair() override;
    bool metropolisType() const override { return false; }
    double c_rand();
    // The congruential generator's next number.
    double offSequence() override { return lcgNext(); }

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

    struct CellWalk;
    // The walk over the cells of shared runs, when shareRuns set it up.
    std::unique_ptr<CellWalk> walk;
    bool setUpWalk(int cellBits);
    void takeChunk();
};
