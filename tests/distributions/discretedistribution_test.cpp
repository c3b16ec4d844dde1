/*
 * Checks sampling from a table of running weight sums, in a form that returns indices and a form
 * that returns stored elements. A number in [0, 1) is scaled by the total weight, the interval it
 * falls in gives the pick, and its position inside that interval is handed back as a fresh number.
 * Small tables are checked against hand-worked values, larger ones statistically. The last two
 * tests require the faster look-ups, the guide and the short search, to agree exactly with the
 * plain ones.
 */
#include "distributions/discretedistribution.h"

#include "tests/distributions/chisquare.h"
#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

const char* const kNegativeWeight = "DiscreteDistribution::insertElement : ignoring negative importance value";
const char* const kBadWeight = "DiscreteDistribution::insertElement : ignoring NaN or inf importance value";

TEST(DiscreteDistribution, IndexFormKeepsZeroWeightsAndRescalesTheNumber)
{
    DiscreteDistribution<void> dist(3);
    dist.insertElement(1.0f);
    dist.insertElement(0.0f);
    dist.insertElement(3.0f);
    // The zero weight keeps its slot as an empty interval, [1, 1), so that later items keep their
    // indices.
    EXPECT_EQ(dist.cumulativeTable(), (std::vector<float>{0, 1, 1, 4}));

    // The total is 4. For u = 0.2 the scaled number 0.8 lies in [0, 1): item 0, leftover 0.8. For
    // u = 0.5 it is 2, in [1, 4): item 2, leftover (2 - 1) / 3. Numbers outside [0, 1) and NaN
    // behave like 0.
    struct Case { double u; int index; float probability; double leftover; };
    const Case cases[] = {
        {0.2, 0, 0.25f, 0.8},
        {0.5, 2, 0.75f, 1.0 / 3.0},
        {0.0, 0, 0.25f, 0.0},
        {1.0, 0, 0.25f, 0.0},  // 1 or more selects from the start
        {7.5, 0, 0.25f, 0.0},
        {-0.3, 0, 0.25f, 0.0},
        {std::numeric_limits<double>::quiet_NaN(), 0, 0.25f, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.u);
        double u = c.u;
        float p = -1.0f;
        EXPECT_EQ(dist.sample(&u, &p), c.index);
        EXPECT_FLOAT_EQ(p, c.probability);
        EXPECT_NEAR(u, c.leftover, 1e-6);
        // The float overloads must pick alike: by pointer the number is rewritten, by value there
        // is no leftover to return. A null probability pointer is accepted.
        float uf = float(c.u);
        EXPECT_EQ(dist.sample(&uf, nullptr), c.index);
        EXPECT_NEAR(uf, c.leftover, 1e-6);
        EXPECT_EQ(dist.sample(float(c.u), nullptr), c.index);
    }
}

TEST(DiscreteDistribution, ElementFormDropsZeroWeights)
{
    DiscreteDistribution<int> dist;
    dist.insertElement(10, 1.0f);
    dist.insertElement(11, 0.0f);
    dist.insertElement(12, 3.0f);
    EXPECT_EQ(dist.elementList(), (std::vector<int>{10, 12}));
    // Here a dropped element leaves no entry, so the table has one interval per stored element.
    EXPECT_EQ(dist.cumulativeTable(), (std::vector<float>{0, 1, 4}));
    double u = 0.5;
    float p = 0;
    EXPECT_EQ(dist.sample(&u, &p), 12);
    EXPECT_FLOAT_EQ(p, 0.75f);
    EXPECT_NEAR(u, 1.0 / 3.0, 1e-6);
}

TEST(DiscreteDistribution, BadWeightsAreLoggedAndNeutralised)
{
    struct Case { float weight; const char* message; };
    // Minus infinity is reported as negative, not as infinite, so the sign decides the message
    // first.
    const Case cases[] = {
        {-1.0f, kNegativeWeight},
        {-std::numeric_limits<float>::infinity(), kNegativeWeight},
        {std::numeric_limits<float>::infinity(), kBadWeight},
        {std::numeric_limits<float>::quiet_NaN(), kBadWeight},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.weight);
        LogCapture::instance().clear();
        DiscreteDistribution<void> index;
        index.insertElement(c.weight);
        index.insertElement(2.0f);
        // The rejected weight still takes index 0 with zero width; the element form below stores
        // nothing for it.
        EXPECT_EQ(index.cumulativeTable(), (std::vector<float>{0, 0, 2}));

        DiscreteDistribution<int> elements;
        elements.insertElement(1, c.weight);
        elements.insertElement(2, 2.0f);
        EXPECT_EQ(elements.elementList(), (std::vector<int>{2}));

        const std::vector<std::string> seen = LogCapture::instance().take();
        // One message per form; the valid weight 2 logs nothing.
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0], c.message);
        EXPECT_EQ(seen[1], c.message);
    }
}

// With no positive total there is nothing to pick: sample returns 0, not the stored element 5 in
// the element form. As 0 is also a valid index, a preset p that stays unchanged is what tells the
// cases apart.
TEST(DiscreteDistribution, EmptyOrAllZeroLeavesOutputsUntouched)
{
    DiscreteDistribution<void> empty;
    DiscreteDistribution<void> zeros;
    zeros.insertElement(0.0f);
    zeros.insertElement(0.0f);
    DiscreteDistribution<int> noElements;
    noElements.insertElement(5, 0.0f);
    for (const DiscreteDistribution<void>* d : {&empty, &zeros}) {
        double u = 0.7;
        float p = 42.0f;
        EXPECT_EQ(d->sample(&u, &p), 0);
        EXPECT_EQ(u, 0.7);
        EXPECT_EQ(p, 42.0f);
    }
    double u = 0.7;
    float p = 42.0f;
    EXPECT_EQ(noElements.sample(&u, &p), 0);
    EXPECT_EQ(u, 0.7);
    EXPECT_EQ(p, 42.0f);
}

// Samples against the probabilities the distribution reports; the reported
// probabilities sum to 1 and the leftover numbers are uniform again.
TEST(DiscreteDistribution, ChiSquareOfSamplesAndLeftovers)
{
    std::mt19937_64 rng(12345);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    for (int n : {1, 2, 3, 7, 16, 33, 100}) {
        SCOPED_TRACE(n);
        DiscreteDistribution<void> dist(n);
        std::vector<float> weights(n);
        for (int i = 0; i < n; ++i) {
            // Indices 3, 8, 13 and so on get weight zero; the others get whole weights from 1 to
            // 13, for example 1 + 7919 % 13 = 3 at index 1.
            weights[i] = (i % 5 == 3) ? 0.0f : float(1 + (i * 7919) % 13);
            dist.insertElement(weights[i]);
        }
        std::vector<double> probability(n, 0.0), observed(n, 0.0);
        const int leftoverBins = 20;
        std::vector<double> leftoverObserved(leftoverBins, 0.0);
        const int samples = 1000000;
        for (int s = 0; s < samples; ++s) {
            double u = uniform(rng);
            float p = 0;
            const int i = dist.sample(&u, &p);
            ASSERT_GE(i, 0);
            ASSERT_LT(i, n);
            ASSERT_GT(weights[i], 0.0f);
            // Recorded when drawn, so the sum check below needs every positive item to turn up.
            // Even weight 1 among 100 items expects over 900 of the million draws.
            probability[i] = p;
            observed[i] += 1;
            ASSERT_GE(u, 0.0);
            ASSERT_LT(u, 1.0);
            leftoverObserved[std::min(int(u * leftoverBins), leftoverBins - 1)] += 1;
        }
        double sum = 0.0, totalWeight = 0.0;
        for (float w : weights)
            totalWeight += w;
        std::vector<double> expected(n);
        for (int i = 0; i < n; ++i) {
            sum += probability[i];
            // A zero weight expects 0 samples. chiSquareTest pools such bins and fails outright if
            // one of them was hit.
            expected[i] = weights[i] / totalWeight * samples;
            if (weights[i] > 0.0f) {
                EXPECT_NEAR(probability[i], weights[i] / totalWeight, 1e-6);
            }
        }
        EXPECT_NEAR(sum, 1.0, 1e-5);
        const ChiSquareResult r = chiSquareTest(observed, expected);
        EXPECT_TRUE(r.passed) << r.describe();
        // Uniform leftovers put 1000000 / 20 = 50000 samples in each bin. This would catch a
        // number that is returned without being rescaled to its interval.
        const ChiSquareResult l =
            chiSquareTest(leftoverObserved, std::vector<double>(leftoverBins, double(samples) / leftoverBins));
        EXPECT_TRUE(l.passed) << l.describe();
    }
}

// The guide only shortens the search: every pick, its probability and the
// leftover are those of the plain table, also for numbers on and next to
// the entries' bounds, runs of zero weights and a wide range of weights.
TEST(DiscreteDistribution, GuideKeepsEveryPick)
{
    std::mt19937_64 rng(77);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    // Powers of ten from 1e-6 to 1e6 in scattered order. Small weights can vanish in the float
    // running sum, which gives equal neighbouring entries without any zero weight.
    auto wide = [](int i) { return std::pow(10.0f, float((i * 37) % 13) - 6.0f); };
    const std::vector<std::vector<float>> tables = {
        [&] { std::vector<float> w(64, 1.0f); return w; }(),
        [&] { std::vector<float> w(300); for (int i = 0; i < 300; ++i) w[i] = wide(i); return w; }(),
        [&] { std::vector<float> w(200, 0.0f); w[0] = w[57] = 1.0f; w[199] = 3.0f; return w; }(),
        [&] { std::vector<float> w(129, 0.0f); w[100] = 1e-30f; w[101] = 1e30f; return w; }(),
        [&] { std::vector<float> w(513); for (int i = 0; i < 513; ++i) w[i] = (i / 40) % 2 ? 0.0f : wide(i); return w; }(),
    };
    for (std::size_t t = 0; t < tables.size(); ++t) {
        SCOPED_TRACE(t);
        DiscreteDistribution<void> plain, guided;
        for (float w : tables[t]) {
            plain.insertElement(w);
            guided.insertElement(w);
        }
        guided.buildGuide();
        std::vector<double> numbers;
        for (int k = 0; k < 20000; ++k)
            numbers.push_back(uniform(rng));
        const std::vector<float>& c = plain.cumulativeTable();
        for (float bound : c) {
            // Bounds are divided by the total to get sample numbers. The last bound becomes 1 and
            // is filtered out, but its lower neighbour stays and tests the end of the table.
            const double u = double(bound) / double(c.back());
            for (double v : {u, std::nextafter(u, 0.0), std::nextafter(u, 1.0)})
                if (v >= 0.0 && v < 1.0)
                    numbers.push_back(v);
        }
        for (double u : numbers) {
            double a = u, b = u;
            float pa = -1.0f, pb = -1.0f;
            const int i = plain.sample(&a, &pa);
            // Each call overwrites its number, hence the separate copies a and b. Probability and
            // leftover are compared for exact equality, with no tolerance.
            ASSERT_EQ(guided.sample(&b, &pb), i) << u;
            ASSERT_EQ(pa, pb);
            ASSERT_EQ(a, b);
        }
    }
    // An insertion after the guide drops it: the new item is picked.
    DiscreteDistribution<void> grown;
    for (int i = 0; i < 16; ++i)
        grown.insertElement(1.0f);
    grown.buildGuide();
    grown.insertElement(16.0f);
    // The total is now 32, so 0.75 scales to 24, inside the new item's [16, 32). Over the first
    // sixteen items alone it would give 12.
    EXPECT_EQ(grown.sample(0.75, nullptr), 16);
}

// The short tables' count gives the halving's pick for every number of
// the table's range, on and next to its entries too: tables of 1 to 70
// items (both sides of the eight-wide steps and of the bound where it
// hands over to the halving), runs of zero weights, ties and a wide range.
TEST(DiscreteDistribution, ShortSearchKeepsEveryPick)
{
    std::mt19937_64 rng(78);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    for (int n = 1; n <= 70; ++n)
        for (int kind = 0; kind < 3; ++kind) {
            SCOPED_TRACE(testing::Message() << n << " items, kind " << kind);
            DiscreteDistribution<void> d;
            // Kind 0 has equal weights, kind 1 alternates three positive and three zero weights,
            // and kind 2 spans 1e-6 to 1e6.
            for (int i = 0; i < n; ++i)
                d.insertElement(kind == 0   ? 1.0f
                                : kind == 1 ? ((i / 3) % 2 ? 0.0f : 0.5f + float(i))
                                            : std::pow(10.0f, float((i * 37) % 13) - 6.0f));
            const std::vector<float>& c = d.cumulativeTable();
            if (!(c.back() > 0.0f))
                continue;
            std::vector<float> numbers;
            // These numbers are in table units, from 0 to the total, because the search functions
            // are called directly on the table. Rounding to float may reach the total itself.
            for (int k = 0; k < 2000; ++k)
                numbers.push_back(float(double(c.back()) * uniform(rng)));
            for (float bound : c)
                for (float b : {bound, std::nextafter(bound, 0.0f), std::nextafter(bound, c.back())})
                    numbers.push_back(b);
            for (float b : numbers) {
                // Both searches are compared on [0, total) alone, since at the total or beyond no
                // interval contains the number.
                if (b >= 0.0f && b < c.back()) {
                    ASSERT_EQ(DiscreteDistributionDetail::searchShort(c.data(), n, b),
                              DiscreteDistributionDetail::search(c.data(), n, b))
                        << b;
                }
            }
        }
}

} // namespace
