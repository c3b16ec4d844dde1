#include "core/samplers/hybridsobolsampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace {

std::unique_ptr<HybridSobolSampler> makeSampler(int dims, int thread, int threads, int node,
                                                unsigned long long offset = 0)
{
    return std::make_unique<HybridSobolSampler>(dims, thread, threads, node, offset);
}

// The coordinates of row `index` of a generator with `dims` dimensions.
std::vector<double> row(int dims, unsigned long long index)
{
    static std::unique_ptr<SobolGenerator> g;
    if (!g || g->dimensionCount() != dims)
        g = std::make_unique<SobolGenerator>(dims);
    g->jumpTo(index);
    std::vector<double> v(dims);
    for (int d = 0; d < dims; ++d)
        v[d] = g->value(d);
    return v;
}

TEST(HybridSobolSampler, StreamsInterleaveWithinAVector)
{
    auto s = makeSampler(32, 0, 1, 0);
    const std::vector<double> r = row(32, HybridSobolSampler::nodeRowSpacing);
    struct Draw { int stream; int dimension; };
    // Light stream three numbers, eye stream, light, eye, then light again.
    const Draw draws[] = {{1, 0}, {1, 1}, {1, 2}, {0, 4}, {1, 3}, {0, 6}, {1, 5}, {1, 7}, {0, 8}};
    for (const Draw& d : draws) {
        SCOPED_TRACE(d.dimension);
        s->pathStream = d.stream;
        EXPECT_EQ(s->next(), r[d.dimension]);
    }
    // A new vector forgets the cursors: the eye stream starts at dimension 0.
    s->nextVector();
    const std::vector<double> r1 = row(32, HybridSobolSampler::nodeRowSpacing + 1);
    s->pathStream = 0;
    EXPECT_EQ(s->next(), r1[0]);
    EXPECT_EQ(s->next(), r1[1]);
    // The light stream leaves dimension 2 to the eye stream.
    s->pathStream = 1;
    EXPECT_EQ(s->next(), r1[3]);
    s->pathStream = 0;
    EXPECT_EQ(s->next(), r1[2]);
    s->pathStream = 1;
    EXPECT_EQ(s->next(), r1[5]);
}

// Kept apart, each stream draws from dimensions of its own whatever the
// other drew first: the light stream from the first half, the eye stream
// from the second, each going on with the generator beyond its half.
TEST(HybridSobolSampler, SeparateStreamsKeepTheirDimensions)
{
    for (int lightDraws : {0, 1, 5}) {
        SCOPED_TRACE(lightDraws);
        auto s = makeSampler(32, 0, 1, 0);
        s->separateStreams = true;
        const std::vector<double> r = row(32, HybridSobolSampler::nodeRowSpacing);
        s->pathStream = 1;
        for (int i = 0; i < lightDraws; ++i)
            EXPECT_EQ(s->next(), r[i]);
        s->pathStream = 0;
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(s->next(), r[16 + i]);
        s->pathStream = 1;
        EXPECT_EQ(s->next(), r[lightDraws]);
    }
    // Past its half the light stream takes the generator's numbers, not the
    // eye stream's dimensions.
    auto s = makeSampler(32, 0, 1, 0);
    s->separateStreams = true;
    const std::vector<double> r = row(32, HybridSobolSampler::nodeRowSpacing);
    s->pathStream = 1;
    for (int i = 0; i < 16; ++i)
        s->next();
    EXPECT_NE(s->next(), r[16]);
    s->pathStream = 0;
    EXPECT_EQ(s->next(), r[16]);
}

// Numbers drawn several at a time (in a batch, or in pairs in a register) are
// those that as many single draws give, in every way the streams can be
// drawn, across the end of the dimensions, and a draw of none changes
// nothing.
TEST(HybridSobolSampler, NumbersDrawnTogetherAreTheSingleDraws)
{
    struct Case
    {
        const char* name;
        bool separate;
        int lightFirst; // light-stream numbers drawn before the eye stream's
        int eyeFirst;   // eye-stream numbers drawn singly before the batch
        int stream;     // the stream of the batch
        int count;
    };
    const Case cases[] = {
        {"eye alone", false, 0, 0, 0, 4},
        {"eye alone, later", false, 0, 5, 0, 3},
        {"eye alone, past the dimensions", false, 0, 30, 0, 6},
        {"none", false, 0, 0, 0, 0},
        {"after the light stream", false, 3, 1, 0, 4},
        {"light stream", false, 0, 2, 1, 4},
        {"separate, eye", true, 2, 0, 0, 5},
        {"separate, light past its half", true, 14, 0, 1, 4},
        {"eye alone, one", false, 0, 7, 0, 1},
        {"eye alone, two", false, 0, 0, 0, 2},
        {"eye alone, up to the last dimension", false, 0, 28, 0, 4},
        {"eye alone, one past the last dimension", false, 0, 29, 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Node 1: every coordinate under a shift of its own.
        auto one = makeSampler(32, 0, 1, 1);
        auto batch = makeSampler(32, 0, 1, 1);
        auto pairs = makeSampler(32, 0, 1, 1);
        for (HybridSobolSampler* s : {one.get(), batch.get(), pairs.get()}) {
            s->separateStreams = c.separate;
            s->pathStream = 1;
            for (int i = 0; i < c.lightFirst; ++i)
                s->next();
            s->pathStream = 0;
            for (int i = 0; i < c.eyeFirst; ++i)
                s->next();
            s->pathStream = c.stream;
        }
        std::vector<double> u(std::size_t(c.count) + 1, -1.0);
        batch->nextNumbers(u.data(), c.count);
        // The same numbers in pairs, an odd last one drawn singly.
        std::vector<double> v(std::size_t(c.count), -1.0);
        for (int i = 0; i + 1 < c.count; i += 2) {
            const __m128d p = pairs->nextPair();
            _mm_storeu_pd(&v[std::size_t(i)], p);
        }
        if (c.count % 2)
            v[std::size_t(c.count - 1)] = pairs->next();
        for (int i = 0; i < c.count; ++i) {
            const double single = one->next();
            EXPECT_EQ(u[std::size_t(i)], single) << i;
            EXPECT_EQ(v[std::size_t(i)], single) << i;
        }
        EXPECT_EQ(u[std::size_t(c.count)], -1.0);
        // All go on alike, in either stream.
        for (int stream : {1, 0, 1, 0}) {
            one->pathStream = batch->pathStream = pairs->pathStream = stream;
            const double single = one->next();
            EXPECT_EQ(batch->next(), single);
            EXPECT_EQ(pairs->next(), single);
        }
    }
}

TEST(HybridSobolSampler, LinearCongruentialBeyondTheDimensions)
{
    for (int thread : {0, 3}) {
        SCOPED_TRACE(thread);
        auto s = makeSampler(32, thread, 4, 0);
        for (int i = 0; i < 32; ++i)
            s->next();
        uint32_t state = uint32_t(thread);
        for (int i = 0; i < 5; ++i) {
            state = state * 1103515245u + 12345u;
            EXPECT_EQ(s->next(), double(state & 0x7FFFFFFFu) / 2147483648.0);
        }
        // The generator runs on across vectors and c_rand shares it.
        s->nextVector();
        state = state * 1103515245u + 12345u;
        EXPECT_EQ(s->c_rand(), double(state & 0x7FFFFFFFu) / 2147483648.0);
        // So do the numbers beside the sequence, which take no dimension of
        // the vector: its next number is still its first coordinate.
        state = state * 1103515245u + 12345u;
        EXPECT_EQ(s->offSequence(), double(state & 0x7FFFFFFFu) / 2147483648.0);
        auto plain = makeSampler(32, thread, 4, 0);
        for (int i = 0; i < 32; ++i)
            plain->next();
        plain->nextVector();
        EXPECT_EQ(s->next(), plain->next());
    }
    auto s = makeSampler(32, 0, 1, 0);
    for (int i = 0; i < 32; ++i)
        s->next();
    EXPECT_EQ(s->next(), 12345.0 / 2147483648.0);

    // More dimensions than the tables hold: the generator keeps 1024 and the
    // numbers beyond come from the congruential generator, never zeros.
    auto wide = makeSampler(1500, 0, 1, 0);
    for (int i = 0; i < 1024; ++i)
        wide->next();
    EXPECT_EQ(wide->next(), 12345.0 / 2147483648.0);
}

TEST(HybridSobolSampler, RowsAreSpreadOverThreadsAndNodes)
{
    constexpr int run = HybridSobolSampler::rowsPerRun;
    const int vectors = 2 * run + 3;
    struct Case { int threads; int node; unsigned long long offset; };
    for (const Case& c : {Case{1, 0, 0}, Case{3, 0, 0}, Case{4, 2, 76541981}}) {
        SCOPED_TRACE(c.threads);
        const unsigned long long start =
            (unsigned long long)(c.node + 1) * HybridSobolSampler::nodeRowSpacing + c.threads * c.offset;
        std::set<unsigned long long> used;
        for (int t = 0; t < c.threads; ++t) {
            auto s = makeSampler(2, t, c.threads, c.node, c.offset);
            for (int v = 0; v < vectors; ++v) {
                const unsigned long long index = s->sobol().currentIndex();
                // Run v / run of this thread, the threads' runs taken in turn.
                const unsigned long long expected =
                    start + ((unsigned long long)(v / run) * c.threads + t) * run + v % run;
                ASSERT_EQ(index, expected) << "thread " << t << " vector " << v;
                ASSERT_TRUE(used.insert(index).second) << "row shared, thread " << t << " vector " << v;
                const std::vector<double> r = row(2, index);
                ASSERT_EQ(s->sobol().value(0), r[0]);
                s->nextVector();
            }
        }
        // Together the threads cover their first two runs without a gap
        // (with one thread the rows are consecutive throughout).
        const auto complete = (unsigned long long)(2 * run) * c.threads;
        EXPECT_EQ(*used.begin(), start);
        EXPECT_EQ(std::distance(used.begin(), used.lower_bound(start + complete)), (long)complete);
    }
}

TEST(HybridSobolSampler, ThreadsSharingARunCounterDrawTheSequenceStartWhateverTheirPace)
{
    // Three threads of node 1 that progress unevenly (one takes a vector
    // whenever the next takes three, the third in bursts): the runs they
    // take one after the other from the shared counter form the start of
    // the node's rows, every row drawn once, however far each has come.
    constexpr int run = HybridSobolSampler::rowsPerRun;
    const unsigned long long start = 2 * HybridSobolSampler::nodeRowSpacing;
    std::atomic<uint64_t> runs{0};
    std::vector<std::unique_ptr<HybridSobolSampler>> threads;
    for (int t = 0; t < 3; ++t) {
        threads.push_back(std::make_unique<HybridSobolSampler>(2, t, 3, 1, 0));
        threads.back()->shareRuns(&runs);
    }
    std::set<unsigned long long> used;
    const int pace[3] = {1, 3, 0};
    for (int step = 0; step < 6 * run; ++step) {
        for (int t = 0; t < 3; ++t) {
            const int n = t == 2 ? (step % 1000 < 50 ? 20 : 0) : pace[t];
            for (int k = 0; k < n; ++k) {
                HybridSobolSampler& s = *threads[std::size_t(t)];
                const unsigned long long index = s.sobol().currentIndex();
                ASSERT_TRUE(used.insert(index).second) << "row shared, thread " << t;
                ASSERT_EQ(s.sobol().value(0), row(2, index)[0]);
                s.nextVector();
            }
        }
    }
    // Every run taken but the three in progress (one per thread, taken as
    // its last run ended, perhaps not yet drawn from) is complete, and the
    // runs taken are the first ones.
    const auto taken = runs.load();
    ASSERT_GE(taken, 8u);
    EXPECT_EQ(*used.begin(), start);
    EXPECT_LT(*used.rbegin(), start + taken * run);
    int inProgress = 0;
    for (unsigned long long r = 0; r < taken; ++r) {
        const auto first = used.lower_bound(start + r * run);
        const auto end = used.lower_bound(start + (r + 1) * run);
        const auto count = std::distance(first, end);
        if (count == run)
            continue;
        ++inProgress;
        // A run in progress holds a start of its rows without gaps.
        if (count > 0) {
            EXPECT_EQ(*std::prev(end), start + r * run + (unsigned long long)count - 1) << "run " << r;
        }
    }
    EXPECT_EQ(inProgress, 3);
}

TEST(HybridSobolSampler, ThreadsWalkingTheImagePlaneDrawWholeRunsInSquaresOfCells)
{
    // Cell bits 6: 64 x 64 cells, runs of 4096 rows dealt out in 16 chunks
    // of 16 x 16 cells. Three threads of node 1 (whose coordinates are
    // shifted) at uneven paces, as above, with 8 dimensions.
    constexpr int m = 6, chunk = 256, chunksPerRun = 16, dims = 8;
    const unsigned long long start = 2 * HybridSobolSampler::nodeRowSpacing;
    std::atomic<uint64_t> chunks{0};
    std::vector<std::unique_ptr<HybridSobolSampler>> threads;
    for (int t = 0; t < 3; ++t) {
        threads.push_back(std::make_unique<HybridSobolSampler>(dims, t, 3, 1, 0));
        threads.back()->shareRuns(&chunks, m);
    }
    std::set<unsigned long long> used;
    std::set<std::pair<unsigned long long, int>> cellsOfRuns;
    int drawn[3] = {0, 0, 0};
    int squareOf[3] = {-1, -1, -1};
    // Draws thread t's current vector and checks it, then moves on.
    auto draw = [&](int t) {
        HybridSobolSampler& s = *threads[std::size_t(t)];
        const unsigned long long index = s.sobol().currentIndex();
        ASSERT_TRUE(used.insert(index).second) << "row shared, thread " << t;
        // Every coordinate is that of the row the generator says.
        const std::vector<double> r = row(dims, index);
        for (int d = 0; d < dims; ++d)
            ASSERT_EQ(s.sobol().value(d), r[std::size_t(d)]) << "dimension " << d;
        // The cell of the coordinates drawn: one row per cell of a run, and
        // a chunk's rows in one square.
        const int x = int(s.next() * 64.0), y = int(s.next() * 64.0);
        const unsigned long long run = (index - start) / 4096;
        ASSERT_TRUE(cellsOfRuns.insert({run, y * 64 + x}).second) << "cell drawn twice in run " << run;
        const int square = (y / 16) * 4 + x / 16;
        if (drawn[t] % chunk == 0)
            squareOf[t] = square;
        else
            ASSERT_EQ(square, squareOf[t]) << "thread " << t << " left its square";
        ++drawn[t];
        s.nextVector();
    };
    const int pace[3] = {1, 3, 0};
    for (int step = 0; step < 3 * 4096; ++step) {
        for (int t = 0; t < 3; ++t) {
            const int n = t == 2 ? (step % 1000 < 50 ? 20 : 0) : pace[t];
            for (int k = 0; k < n; ++k)
                draw(t);
        }
        if (HasFatalFailure())
            return;
    }
    // The rows drawn are those of the chunks taken, but for the rest of the
    // chunk each thread is in, and lie in the runs those chunks belong to.
    const auto taken = chunks.load();
    ASSERT_GE(taken, 2u * chunksPerRun);
    std::size_t missing = 0;
    for (int t = 0; t < 3; ++t)
        missing += std::size_t(chunk - drawn[t] % chunk);
    EXPECT_EQ(used.size(), taken * chunk - missing);
    EXPECT_LT(*used.rbegin(), start + (taken + chunksPerRun - 1) / chunksPerRun * 4096);

    // Closed, the threads finish the runs started and take no other: then
    // the rows drawn are whole runs from the start.
    for (auto& s : threads)
        s->closeRuns();
    for (int t = 0; t < 3; ++t)
        while (!threads[std::size_t(t)]->runsDone()) {
            draw(t);
            if (HasFatalFailure())
                return;
        }
    EXPECT_EQ(used.size() % 4096, 0u);
    EXPECT_EQ(*used.rbegin(), start + used.size() - 1);
    EXPECT_EQ(chunks.load() % chunksPerRun, 0u);
    // Reopened, a thread goes on with the next run.
    threads[0]->reopenRuns();
    EXPECT_FALSE(threads[0]->runsDone());
    EXPECT_EQ((threads[0]->sobol().currentIndex() - start) / 4096, used.size() / 4096);
    // A run's chunks in the order taken (one thread alone): the first four
    // lie in the four quadrants, the sixteen are sixteen squares.
    std::vector<int> firstSquares;
    std::atomic<uint64_t> own{0};
    HybridSobolSampler alone(2, 0, 1, 1, 0);
    alone.shareRuns(&own, m);
    for (int c = 0; c < chunksPerRun; ++c) {
        const int x = int(alone.next() * 64.0), y = int(alone.next() * 64.0);
        firstSquares.push_back((y / 16) * 4 + x / 16);
        for (int v = 0; v < chunk; ++v)
            alone.nextVector();
    }
    std::set<int> quadrants;
    for (int i = 0; i < 4; ++i)
        quadrants.insert((firstSquares[std::size_t(i)] / 8) * 2 + (firstSquares[std::size_t(i)] % 4) / 2);
    EXPECT_EQ(quadrants.size(), 4u);
    EXPECT_EQ(std::set<int>(firstSquares.begin(), firstSquares.end()).size(), std::size_t(chunksPerRun));

    // The cell bits of an image: none for small images; else cells as fine
    // as runs of at most 2^20 rows a thread and 4 samples a pixel allow,
    // never larger than two pixels.
    struct Size { int w, h, threads, bits; };
    for (const Size& c : {Size{1, 1, 1, 0}, Size{8, 8, 1, 0}, Size{45, 45, 1, 0}, Size{45, 45, 64, 0},
                          Size{64, 64, 1, 7}, Size{400, 240, 1, 9}, Size{512, 512, 1, 10},
                          Size{512, 512, 15, 10}, Size{512, 512, 64, 10}, Size{1920, 1080, 1, 10},
                          Size{1920, 1080, 15, 11}, Size{8192, 8192, 1, 12},
                          Size{100000, 100000, 1, HybridSobolSampler::maxCellBits}})
        EXPECT_EQ(HybridSobolSampler::cellBitsFor(c.w, c.h, c.threads), c.bits)
            << c.w << " x " << c.h << ", " << c.threads << " threads";
}

TEST(HybridSobolSampler, AWalkOverCellsSmallerThanAPixelGivesAPixelItsSamplesInARow)
{
    // A 512 x 512 image at one thread and at fifteen: 4 cells a pixel,
    // chunks of 64 x 64 cells. A thread's consecutive samples stay in their
    // pixel but where the Z order leaves it (after every 4th cell) and where
    // a chunk ends, and then move to a neighbouring pixel, the chunk's square
    // excepted. A chunk's samples give each pixel of its square of 32 x 32
    // pixels its 4 samples of the run. Node 1 and a seed: shifted
    // coordinates.
    for (const int threads : {1, 15}) {
        const int m = HybridSobolSampler::cellBitsFor(512, 512, threads);
        ASSERT_EQ(m, 10);
        const int cellsPerPixel = 1 << (2 * (m - 9));
        const int chunkCells = 1 << (2 * HybridSobolSampler::chunkBitsFor(m));
        ASSERT_EQ(chunkCells, 4096);
        const int squarePixels = 32;
        std::atomic<uint64_t> chunks{0};
        HybridSobolSampler s(2, 0, threads, 1, 0, 7);
        s.shareRuns(&chunks, m);
        int same = 0, near = 0, previous[2] = {-1, -1};
        std::map<std::pair<int, int>, int> pixelsOfChunk;
        std::set<int> squares;
        constexpr int n = 1 << 14;
        for (int v = 0; v < n; ++v) {
            const int x = int(s.next() * 512.0), y = int(s.next() * 512.0);
            if (v > 0) {
                same += x == previous[0] && y == previous[1];
                near += std::abs(x - previous[0]) <= 1 && std::abs(y - previous[1]) <= 1;
            }
            previous[0] = x;
            previous[1] = y;
            ++pixelsOfChunk[{x, y}];
            if ((v + 1) % chunkCells == 0) {
                ASSERT_EQ(pixelsOfChunk.size(), std::size_t(squarePixels * squarePixels)) << "chunk " << v / chunkCells;
                int x0 = 512, y0 = 512;
                for (const auto& entry : pixelsOfChunk) {
                    x0 = std::min(x0, entry.first.first);
                    y0 = std::min(y0, entry.first.second);
                }
                EXPECT_EQ(x0 % squarePixels, 0);
                EXPECT_EQ(y0 % squarePixels, 0);
                squares.insert((y0 / squarePixels) * (512 / squarePixels) + x0 / squarePixels);
                for (const auto& [pixel, count] : pixelsOfChunk) {
                    EXPECT_LT(pixel.first - x0, squarePixels);
                    EXPECT_LT(pixel.second - y0, squarePixels);
                    EXPECT_EQ(count, cellsPerPixel);
                }
                pixelsOfChunk.clear();
            }
            s.nextVector();
        }
        // Alone on the counter, it takes a run's squares one after another.
        EXPECT_EQ(squares.size(), std::size_t(n / chunkCells));
        const int chunkEnds = n / chunkCells;
        EXPECT_GE(same, n - n / cellsPerPixel - chunkEnds) << threads << " threads";
        // Leaving a pixel, the Z order moves to a neighbour at least half the
        // time (within its 2 x 2 pixels thrice in four).
        EXPECT_GE(near - same, (n / cellsPerPixel - chunkEnds) / 2) << threads << " threads";
    }
}

TEST(HybridSobolSampler, EveryThreadAloneCoversTheSquareEvenly)
{
    // The first two numbers of a vector place a sample on the image. Whatever
    // the thread count, the vectors one thread has taken so far must spread
    // over the whole square, not over the part of it its rows' positions in
    // the sequence favour: a rendering stopped early, or a thread slower than
    // the others, would otherwise leave image regions unevenly sampled.
    for (int threads : {2, 4, 8, 15}) {
        for (uint32_t seed : {0u, 7u}) {
            for (int t : {0, threads - 1}) {
                SCOPED_TRACE(::testing::Message() << threads << " threads, seed " << seed << ", thread " << t);
                auto s = std::make_unique<HybridSobolSampler>(32, t, threads, 0, 0, seed);
                int cells[4][4] = {};
                for (int v = 0; v < 1024; ++v) {
                    s->pathStream = 0;
                    const double x = s->next();
                    const double y = s->next();
                    ++cells[int(x * 4)][int(y * 4)];
                    s->nextVector();
                }
                // The runs are nets: each sixteenth of the square holds
                // exactly its share of a thread's 1024 vectors, 64.
                for (const auto& column : cells)
                    for (int n : column)
                        EXPECT_EQ(n, 64);
            }
        }
    }
}

TEST(HybridSobolSampler, SeedsGiveIndependentEstimatesInEveryDimension)
{
    // The mean of x^2 over the first 64 vectors, per dimension, for many
    // seeds: independent streams scatter it around 1/3 with the spread of a
    // randomised net; streams that share coordinates give one value for all.
    constexpr int seeds = 64, vectors = 64;
    for (int d : {0, 1, 2, 31}) {
        SCOPED_TRACE(d);
        std::vector<double> estimates;
        for (uint32_t seed = 1; seed <= seeds; ++seed) {
            auto s = std::make_unique<HybridSobolSampler>(32, 0, 1, 0, 0, seed);
            double sum = 0.0;
            for (int v = 0; v < vectors; ++v) {
                s->pathStream = 0;
                double x = 0.0;
                for (int k = 0; k <= d; ++k)
                    x = s->next();
                sum += x * x;
                s->nextVector();
            }
            estimates.push_back(sum / vectors);
        }
        double mean = 0.0, spread = 0.0;
        for (double e : estimates)
            mean += e / seeds;
        for (double e : estimates)
            spread += (e - mean) * (e - mean) / (seeds - 1);
        spread = std::sqrt(spread);
        EXPECT_GT(spread, 1e-5);
        // Each estimate is unbiased: their mean lies within four standard
        // errors of the integral.
        EXPECT_NEAR(mean, 1.0 / 3.0, 4.0 * spread / std::sqrt(double(seeds)));
        EXPECT_EQ(std::set<double>(estimates.begin(), estimates.end()).size(), std::size_t(seeds));
    }
}

TEST(HybridSobolSampler, RenderNodesDrawTheirOwnImagePositions)
{
    // The first number of a vector is a sample's image column. Nodes whose
    // rows lie 2^46 apart drew the same columns (the first dimension has no
    // direction numbers past bit 32); each node must draw its own, and each
    // alone still covers the square evenly.
    for (uint32_t seed : {0u, 5u}) {
        std::vector<std::set<double>> columns;
        for (int node : {0, 1, 2}) {
            SCOPED_TRACE(::testing::Message() << "seed " << seed << ", node " << node);
            auto s = std::make_unique<HybridSobolSampler>(32, 0, 1, node, 0, seed);
            std::set<double> xs;
            int cells[4][4] = {};
            for (int v = 0; v < 1024; ++v) {
                s->pathStream = 0;
                const double x = s->next();
                const double y = s->next();
                xs.insert(x);
                ++cells[int(x * 4)][int(y * 4)];
                s->nextVector();
            }
            for (const auto& column : cells)
                for (int n : column)
                    EXPECT_EQ(n, 64);
            columns.push_back(xs);
        }
        for (std::size_t a = 0; a < columns.size(); ++a)
            for (std::size_t b = a + 1; b < columns.size(); ++b) {
                std::vector<double> shared;
                std::set_intersection(columns[a].begin(), columns[a].end(), columns[b].begin(), columns[b].end(),
                                      std::back_inserter(shared));
                EXPECT_TRUE(shared.empty()) << "nodes " << a << " and " << b << " share " << shared.size() << " columns";
            }
    }
}

TEST(HybridSobolSampler, SpecialSampleAndMetropolisType)
{
    auto a = makeSampler(3, 0, 1, 0, 76541981);
    auto b = makeSampler(3, 0, 1, 0, 76541981);
    EXPECT_FALSE(a->metropolisType());
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(a->specialSample(AbstractSampler::Wavelength), b->next());
        if (i == 2) {
            a->nextVector();
            b->nextVector();
        }
    }
}

} // namespace
