/*
 * Tests the Sobol' generator against values worked out by hand, against the properties its tables
 * and points must have, and against itself by reaching one index along different paths. A
 * generator keeps a current index: jumpTo sets it directly, while skipRows and nextRow move it on
 * from where it stands, so the value of a dimension depends on the calls made before. Comparisons
 * are exact because the values are binary fractions that a double holds without rounding. The last
 * test reads error texts from the shared log capture and empties it before the calls it judges.
 */
#include "core/samplers/sobolgenerator.h"

#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

namespace {

// A wrong dimension count logs this line and then the next one. The tests compare whole messages
// and their order, so a change of wording in the generator has to be repeated here.
const char* const kFatal = "I8_SOBOL - Fatal error!";
const char* const kDimension = "The spatial dimension n should satisfy : 1 <= n <= 1024";
const char* const kTooLarge = "ERROR : sobol sequence index too large!";

TEST(SobolGenerator, FirstDimensionsAtTheFirstIndexes)
{
    auto g = std::make_unique<SobolGenerator>(2);
    // Points come in Gray code order. Index 2 has Gray code 3, so dimension 0 is 1/2 + 1/4 = 0.75;
    // index 3 has Gray code 2, which leaves 1/4.
    const double dim0[] = {0.0, 0.5, 0.75, 0.25};
    const double dim1[] = {0.0, 0.5, 0.25, 0.75};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        g->jumpTo(i);
        EXPECT_EQ(g->value(0), dim0[i]);
        EXPECT_EQ(g->value(1), dim1[i]);
    }
    // Outside the dimensions the value is 0.
    EXPECT_EQ(g->value(-1), 0.0);
    EXPECT_EQ(g->value(2), 0.0);
}

TEST(SobolGenerator, TablesHoldTheQuotedRows)
{
    // The bits of a code are the coefficients of a polynomial over GF(2): 11 is binary 1011, x^3 +
    // x + 1, of degree 3.
    const unsigned long long firstCodes[] = {1, 3, 7, 11, 13, 19, 25, 37, 59, 47, 61, 55, 41, 67, 97, 91};
    for (int d = 0; d < 16; ++d)
        EXPECT_EQ(SobolGenerator::sobol_poly[d], firstCodes[d]) << d;
    EXPECT_EQ(SobolGenerator::sobol_poly[1023], 15269u);
    EXPECT_EQ(SobolGenerator::sobol_v_count, 12093);

    std::vector<std::vector<unsigned>> byDimension(SobolGenerator::maxDimensions);
    for (int r = 0; r < SobolGenerator::sobol_v_count; ++r) {
        const SobolGenerator::Record& rec = SobolGenerator::sobol_v[r];
        ASSERT_LT(rec.d, SobolGenerator::maxDimensions);
        // Records of different dimensions may be mixed, but within one dimension j has to count up
        // from 0, because the number of records collected so far must equal it.
        ASSERT_EQ(rec.j, byDimension[rec.d].size()) << "records of a dimension in bit order";
        ASSERT_EQ(rec.m % 2, 1) << "odd initial numbers";
        // Bit j allows the odd numbers below 2^(j+1): just 1 for j = 0, and 1, 3, 5 or 7 for j =
        // 2. Oddness keeps the lowest bit of every direction number set, which the stratification
        // tested below depends on.
        ASSERT_LT(rec.m, 1u << (rec.j + 1));
        byDimension[rec.d].push_back(rec.m);
    }
    for (int d = 0; d < SobolGenerator::maxDimensions; ++d) {
        // i8_bit_hi1 counts positions from 1, so the degree is one less: code 7 gives 3 - 1 = 2.
        const int degree = SobolGenerator::i8_bit_hi1(SobolGenerator::sobol_poly[d]) - 1;
        EXPECT_LE(degree, 13);
        // A dimension has as many initial numbers as its degree. Dimension 0 has the constant
        // polynomial 1, of degree 0, and still owns one record.
        EXPECT_EQ(int(byDimension[d].size()), degree == 0 ? 1 : degree) << d;
        EXPECT_EQ(SobolGenerator::sobol_poly[d] & 1, 1u) << "constant term of dimension " << d;
    }
    const std::vector<std::vector<unsigned>> quoted = {
        {1}, {1}, {1, 1}, {1, 3, 7}, {1, 1, 5}, {1, 3, 1, 1}, {1, 1, 3, 7}, {1, 3, 3, 9, 9}, {1, 3, 7, 13, 3},
    };
    for (std::size_t d = 0; d < quoted.size(); ++d)
        EXPECT_EQ(byDimension[d], quoted[d]) << d;
}

TEST(SobolGenerator, BitHelpers)
{
    struct Case { unsigned long long a; int hi1; int lo0; };
    // Both helpers count bits from 1. For 3, binary 11, the highest set bit is 2 and the lowest
    // clear bit is 3. Zero has no set bit and gives 0; a word of 64 ones has no clear bit and
    // gives 65, one past its end.
    const Case cases[] = {
        {0, 0, 1}, {1, 1, 2}, {2, 2, 1}, {3, 2, 3}, {7, 3, 4}, {8, 4, 1}, {~0ULL, 64, 65}, {1ULL << 63, 64, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a);
        EXPECT_EQ(SobolGenerator::i8_bit_hi1(c.a), c.hi1);
        EXPECT_EQ(SobolGenerator::i8_bit_lo0(c.a), c.lo0);
    }
}

// Every one-dimensional projection of a Sobol' sequence is a (0, 1)-sequence
// in base 2: each aligned block of 2^k points has exactly one point in every
// interval of width 2^-k. This holds only when the direction numbers are
// built right, in every dimension.
TEST(SobolGenerator, EveryDimensionIsStratified)
{
    auto g = std::make_unique<SobolGenerator>(SobolGenerator::maxDimensions);
    const int k = 10, n = 1 << k;
    // Both starts are multiples of n, as the property holds for aligned blocks: the second block
    // covers the indexes 5120 to 6143.
    for (unsigned long long start : {0ULL, 5ULL * n}) {
        SCOPED_TRACE(start);
        std::vector<std::vector<char>> hit(SobolGenerator::maxDimensions, std::vector<char>(n, 0));
        g->jumpTo(start);
        for (int i = 0; i < n; ++i) {
            for (int d = 0; d < SobolGenerator::maxDimensions; ++d) {
                // The upper ten bits of the value pick the cell: 0.75 * 1024 is cell 768. As 1024
                // points fall into 1024 cells, finding no cell hit twice also proves that none is
                // left empty.
                const int cell = int(g->value(d) * n);
                ASSERT_EQ(hit[d][cell], 0) << "dimension " << d << " index " << start + i;
                hit[d][cell] = 1;
            }
            g->skipRows(1);
        }
    }
}

TEST(SobolGenerator, SkipRowsMatchesJumpTo)
{
    auto stepped = std::make_unique<SobolGenerator>(SobolGenerator::maxDimensions);
    auto jumped = std::make_unique<SobolGenerator>(SobolGenerator::maxDimensions);
    std::mt19937_64 rng(2024);
    for (int trial = 0; trial < 1000; ++trial) {
        unsigned long long i = rng() >> 2;
        if (trial % 3 == 0)
            i &= 0xFFFFF; // small indexes as well
        const int m = int(rng() % 3000);
        // Leaves room for the m skipped rows and the single step after them: the last index
        // reached is then at most 2^62 - 1, so no run here touches the overflow branch.
        if (i > (1ULL << 62) - 2 - m)
            i = (1ULL << 62) - 2 - m;
        stepped->jumpTo(i);
        stepped->skipRows(m);
        jumped->jumpTo(i + m);
        ASSERT_EQ(stepped->currentIndex(), i + m);
        for (int d = 0; d < SobolGenerator::maxDimensions; ++d)
            ASSERT_EQ(stepped->rawValue(d), jumped->rawValue(d)) << "i " << i << " m " << m << " d " << d;
        // The single step of every sample vector.
        stepped->nextRow();
        jumped->jumpTo(i + m + 1);
        ASSERT_EQ(stepped->currentIndex(), i + m + 1);
        for (int d = 0; d < SobolGenerator::maxDimensions; ++d)
            ASSERT_EQ(stepped->rawValue(d), jumped->rawValue(d)) << "i " << i << " m " << m << " + 1, d " << d;
    }
}

// A generator builds only the dimensions it was made with: its rows are the
// first coordinates of the full generator's rows, after jumps, skips and
// single steps alike, and everything past its dimensions reads zero.
TEST(SobolGenerator, FewerDimensionsAreTheFullGeneratorsFirst)
{
    auto full = std::make_unique<SobolGenerator>(SobolGenerator::maxDimensions);
    for (int dims : {1, 7, 8, 9, 32, 1000}) {
        SCOPED_TRACE(dims);
        auto g = std::make_unique<SobolGenerator>(dims);
        for (unsigned long long i : {0ULL, 1ULL, 4095ULL, (1ULL << 46) + 12345ULL, (1ULL << 61) + 7ULL}) {
            g->jumpTo(i);
            full->jumpTo(i);
            for (int step = 0; step < 3; ++step) {
                for (int d = 0; d < SobolGenerator::maxDimensions; ++d)
                    ASSERT_EQ(g->rawValue(d), d < dims ? full->rawValue(d) : 0u) << "i " << i << " d " << d;
                // The rows are compared before each move, so the checks see the indexes i, i + 37
                // and i + 38.
                if (step == 0) {
                    g->skipRows(37);
                    full->skipRows(37);
                } else {
                    g->nextRow();
                    full->nextRow();
                }
            }
        }
        for (int d : {0, dims - 1, dims, SobolGenerator::maxDimensions - 1})
            for (int j : {0, 5, SobolGenerator::maxBits - 1})
                EXPECT_EQ(g->directionNumber(d, j), d < dims ? full->directionNumber(d, j) : 0ULL) << d << " " << j;
    }
}

TEST(SobolGenerator, NonPositiveSkipsChangeNothing)
{
    auto g = std::make_unique<SobolGenerator>(8);
    g->jumpTo(12345);
    std::vector<double> before;
    for (int d = 0; d < 8; ++d)
        before.push_back(g->value(d));
    for (int count : {0, -3}) {
        g->skipRows(count);
        EXPECT_EQ(g->currentIndex(), 12345u);
        for (int d = 0; d < 8; ++d)
            EXPECT_EQ(g->value(d), before[d]);
    }
}

TEST(SobolGenerator, PermutedValueReplacesTheUpperByte)
{
    auto g = std::make_unique<SobolGenerator>(4);
    unsigned char reverse[256];
    for (int i = 0; i < 256; ++i)
        reverse[i] = (unsigned char)(255 - i);
    g->jumpTo(777);
    for (int d = 0; d < 4; ++d) {
        const uint32_t raw = g->rawValue(d);
        // Only the top byte goes through the table. A raw value of 0x80000000 becomes 0x7F000000,
        // which is 127/256 = 0.49609375; the lower 24 bits stay as they are.
        const uint32_t expected = (uint32_t(255 - (raw >> 24)) << 24) | (raw & 0xFFFFFF);
        EXPECT_EQ(g->value(d, reverse), expected / 4294967296.0);
    }
    // Outside the dimensions the result is a plain 0, not a permuted one: this table would turn a
    // raw 0 into 255/256.
    EXPECT_EQ(g->value(4, reverse), 0.0);
}

TEST(SobolGenerator, FailuresAreLoggedAndStayInsideTheTables)
{
    struct Case { int dimensions; int usable; };
    for (const Case& c : {Case{0, 1}, Case{-5, 1}, Case{1025, 1024}, Case{1 << 30, 1024}}) {
        SCOPED_TRACE(c.dimensions);
        LogCapture::instance().clear();
        auto g = std::make_unique<SobolGenerator>(c.dimensions);
        EXPECT_EQ(LogCapture::instance().take(), (std::vector<std::string>{kFatal, kDimension}));
        // The count is clamped to the range 1 to 1024 after the error, so the object stays usable.
        EXPECT_EQ(g->dimensionCount(), c.usable);
        g->jumpTo(3);
        g->skipRows(5);
        EXPECT_EQ(g->value(0), 0.1875); // dimension 0 at index 8: Gray code 12, 1/8 + 1/16
    }

    auto g = std::make_unique<SobolGenerator>(16);
    // One row before the last index, 2^62 - 1. The first skip lands on it silently; after that
    // both skipRows and nextRow log one error and leave the index there.
    g->jumpTo((1ULL << 62) - 2);
    LogCapture::instance().clear();
    g->skipRows(1);
    EXPECT_TRUE(LogCapture::instance().take().empty());
    g->skipRows(3);
    EXPECT_EQ(LogCapture::instance().take(), (std::vector<std::string>{kTooLarge}));
    EXPECT_EQ(g->currentIndex(), (1ULL << 62) - 1);
    g->nextRow();
    EXPECT_EQ(LogCapture::instance().take(), (std::vector<std::string>{kTooLarge}));
    EXPECT_EQ(g->currentIndex(), (1ULL << 62) - 1);
}

} // namespace
