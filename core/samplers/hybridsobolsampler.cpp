#include "core/samplers/hybridsobolsampler.h"

#include <algorithm>
#include <cmath>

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

// Cells of the walk are numbered in Z order: bit 2i of a cell's number is
// bit i of its column (the first coordinate's upper m bits), bit 2i + 1 bit i
// of its row (the second's). A walk is written at every sample by its
// thread alone: it takes cache lines of its own, since the heap may place it
// beside the scene's data that every thread reads.
struct alignas(64) HybridSobolSampler::CellWalk
{
    int cellBits = 0;  // m: 2^m x 2^m cells
    int chunkBits = 0; // a chunk is a square of 2^chunkBits x 2^chunkBits cells
    unsigned long long runRows = 0;
    uint64_t chunksPerRun = 0;
    // The Gray code of the row offset (within a run) whose cell, relative
    // to the run's first row, is the number with bit i alone set.
    uint64_t cellGray[2 * maxCellBits] = {};
    // From cell c to cell c + 1 inside a chunk, where c ends in t one bits:
    // the change of the Gray code, and the direction rows it XORs.
    uint64_t stepGray[2 * maxCellBits] = {};
    struct alignas(32) Group
    {
        uint32_t words[8];
    };
    std::vector<Group> stepRows;
    int width = 0; // words per row of stepRows
    // The current chunk: its run's first row, the current cell's number
    // within the chunk and the current row's Gray code within the run.
    unsigned long long runStart = 0;
    uint32_t cell = 0;
    uint64_t gray = 0;
    // closeRuns was called; no chunk in hand.
    bool closing = false;
    bool idle = false;

    uint64_t grayOfCell(uint64_t c) const
    {
        uint64_t g = 0;
        for (; c != 0; c &= c - 1)
            g ^= cellGray[__builtin_ctzll(c)];
        return g;
    }
};

namespace {

// Spreads the low 16 bits of v to the even bits.
uint64_t spreadBits(uint64_t v)
{
    v &= 0xFFFFu;
    v = (v | (v << 8)) & 0x00FF00FFu;
    v = (v | (v << 4)) & 0x0F0F0F0Fu;
    v = (v | (v << 2)) & 0x33333333u;
    v = (v | (v << 1)) & 0x55555555u;
    return v;
}

uint64_t inverseGray(uint64_t g)
{
    for (int s = 1; s < 64; s <<= 1)
        g ^= g >> s;
    return g;
}

uint64_t reverseBits(uint64_t v, int bits)
{
    uint64_t r = 0;
    for (int b = 0; b < bits; ++b)
        r |= ((v >> b) & 1u) << (bits - 1 - b);
    return r;
}

} // namespace

int HybridSobolSampler::cellBitsFor(int width, int height, int threads)
{
    // Images too small for a walk of chunks of 8 x 8 cells, 16 to a run,
    // of at least two pixels each take plain runs.
    const double pixels = double(std::max(width, 0)) * double(std::max(height, 0));
    int m = 0;
    while (m < maxCellBits && std::ldexp(1.0, 2 * (m + 1)) <= pixels / 2)
        ++m;
    if (m < 5)
        return 0;
    // Finer cells while a run stays within the rows the node's threads
    // finish together in about a second and within maxRunSamples a pixel:
    // with several cells to a pixel, the Z order gives a pixel's samples
    // one after another.
    const double rows = std::ldexp(double(std::clamp(threads, 1, 64)), walkRowBitsPerThread);
    while (m < maxCellBits && std::ldexp(1.0, 2 * (m + 1)) <= std::min(rows, pixels * maxRunSamples))
        ++m;
    return m;
}

int HybridSobolSampler::chunkBitsFor(int cellBits)
{
    // A thread's next chunk lies far from its last one (the bit-reversed
    // order): what its rays brought into the caches serves only the rest of
    // its chunk. Squares of 64 x 64 cells (32 x 32 pixels at 4 cells a
    // pixel) render a mesh of 10^6 triangles under a sky about 8 % faster
    // than squares of 16 x 16 (larger squares, or runs of 16 samples a
    // pixel, add 1 to 3 %), and 256 of them to a run still cover a run's
    // part evenly and share out its last chunks among the threads.
    return std::min(cellBits - 2, std::clamp(cellBits - 4, 4, 6));
}

HybridSobolSampler::~HybridSobolSampler() = default;

bool HybridSobolSampler::setUpWalk(int m)
{
    if (m < 5 || m > maxCellBits || dimensions < 2)
        return false;
    auto w = std::make_unique<CellWalk>();
    w->cellBits = m;
    w->chunkBits = chunkBitsFor(m);
    w->runRows = 1ULL << (2 * m);
    w->chunksPerRun = 1ULL << (2 * (m - w->chunkBits));
    if ((firstRow & (w->runRows - 1)) != 0)
        return false;
    const int n = 2 * m;
    // Direction number j of dimension d as the point takes it: its upper 32
    // of 62 bits.
    auto word = [&](int j, int d) { return uint32_t(generator.directionNumber(d, j) >> 30); };
    auto cellOf = [&](uint32_t x, uint32_t y) {
        return spreadBits(x >> (32 - m)) | (spreadBits(y >> (32 - m)) << 1);
    };
    // Gauss-Jordan elimination over GF(2) of the map from a row offset's
    // Gray code to its cell (a net makes it one to one): pairs (cell, Gray
    // code) of the direction rows, reduced to the unit cells.
    uint64_t cellPart[2 * maxCellBits], grayPart[2 * maxCellBits];
    for (int b = 0; b < n; ++b) {
        cellPart[b] = cellOf(word(b, 0), word(b, 1));
        grayPart[b] = 1ULL << b;
    }
    for (int i = 0; i < n; ++i) {
        int pivot = i;
        while (pivot < n && !((cellPart[pivot] >> i) & 1u))
            ++pivot;
        if (pivot == n)
            return false;
        std::swap(cellPart[i], cellPart[pivot]);
        std::swap(grayPart[i], grayPart[pivot]);
        for (int r = 0; r < n; ++r) {
            if (r != i && ((cellPart[r] >> i) & 1u)) {
                cellPart[r] ^= cellPart[i];
                grayPart[r] ^= grayPart[i];
            }
        }
    }
    for (int i = 0; i < n; ++i)
        w->cellGray[i] = grayPart[i];
    // Inside a chunk the cell number only counts up through its low
    // 2 * chunkBits bits.
    w->width = generator.tableWidth();
    const int steps = 2 * w->chunkBits;
    w->stepRows.assign(std::size_t(steps) * std::size_t(w->width / 8), CellWalk::Group{});
    for (int t = 0; t < steps; ++t) {
        w->stepGray[t] = w->grayOfCell((2ULL << t) - 1);
        auto* row = reinterpret_cast<uint32_t*>(w->stepRows.data()) + std::size_t(t) * std::size_t(w->width);
        for (uint64_t g = w->stepGray[t]; g != 0; g &= g - 1)
            for (int d = 0; d < w->width; ++d)
                row[d] ^= word(__builtin_ctzll(g), d);
    }
    walk = std::move(w);
    return true;
}

void HybridSobolSampler::takeChunk()
{
    CellWalk& w = *walk;
    uint64_t chunk;
    if (w.closing) {
        // Only a chunk of a run already started: the runs before the last
        // one started have every chunk taken.
        chunk = sharedRuns->load(std::memory_order_relaxed);
        do {
            if (chunk % w.chunksPerRun == 0) {
                w.idle = true;
                return;
            }
        } while (!sharedRuns->compare_exchange_weak(chunk, chunk + 1, std::memory_order_relaxed));
    } else {
        chunk = sharedRuns->fetch_add(1, std::memory_order_relaxed);
    }
    w.idle = false;
    const uint64_t run = chunk / w.chunksPerRun;
    const int squareBits = 2 * (w.cellBits - w.chunkBits);
    const uint64_t square = reverseBits(chunk % w.chunksPerRun, squareBits);
    w.runStart = firstRow + run * w.runRows;
    // The cell of the run's first row, in the coordinates drawn (shifted).
    generator.jumpTo(w.runStart);
    const int m = w.cellBits;
    const uint64_t first = spreadBits((generator.rawValue(0) ^ shift[0]) >> (32 - m)) |
                           (spreadBits((generator.rawValue(1) ^ shift[1]) >> (32 - m)) << 1);
    w.cell = 0;
    w.gray = w.grayOfCell((square << (2 * w.chunkBits)) ^ first);
    generator.moveTo(w.runStart + inverseGray(w.gray));
}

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

__m128d HybridSobolSampler::nextPair()
{
    if (!separateStreams && pathStream == 0 && cursor[1] < 0) {
        const int c = std::max(cursor[0], 0);
        if (c + 2 <= dimensions) {
            cursor[0] = c + 2;
            // Two shifted coordinates at once, each a 32-bit integer made a
            // double exactly: with 0x43300000 above it its bits read
            // 2^52 + v, less 2^52 leaves v, and v / 2^32 is what
            // coordinate() gives.
            const __m128i p = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(points + c));
            const __m128i s = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(shift.data() + c));
            const __m128i v = _mm_unpacklo_epi32(_mm_xor_si128(p, s), _mm_set1_epi32(0x43300000));
            const __m128d d = _mm_sub_pd(_mm_castsi128_pd(v), _mm_set1_pd(0x1p52));
            return _mm_mul_pd(d, _mm_set1_pd(0x1p-32));
        }
    }
    const double a = next();
    const double b = next();
    return _mm_setr_pd(a, b);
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

void HybridSobolSampler::closeRuns()
{
    if (walk)
        walk->closing = true;
}

bool HybridSobolSampler::runsDone() const
{
    return !walk || walk->idle;
}

void HybridSobolSampler::reopenRuns()
{
    if (!walk)
        return;
    walk->closing = false;
    if (walk->idle) {
        takeChunk();
        cursor[0] = -1;
        cursor[1] = -1;
    }
}

void HybridSobolSampler::shareRuns(std::atomic<uint64_t>* runs, int cellBits)
{
    sharedRuns = runs;
    vectorCount = 0;
    cursor[0] = -1;
    cursor[1] = -1;
    walk.reset();
    if (runs && cellBits > 0 && setUpWalk(cellBits))
        takeChunk();
    else if (runs)
        generator.jumpTo(firstRow + runs->fetch_add(1, std::memory_order_relaxed) * (unsigned long long)rowsPerRun);
}

void HybridSobolSampler::nextVectorInternal()
{
    cursor[0] = -1;
    cursor[1] = -1;
    if (walk) {
        CellWalk& w = *walk;
        if (++w.cell < (1u << (2 * w.chunkBits))) {
            const int t = __builtin_ctz(~(w.cell - 1));
            w.gray ^= w.stepGray[t];
            generator.applyDelta(reinterpret_cast<const uint32_t*>(w.stepRows.data()) +
                                     std::size_t(t) * std::size_t(w.width),
                                 w.runStart + inverseGray(w.gray));
        } else {
            takeChunk();
        }
        return;
    }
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
