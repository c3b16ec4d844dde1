/*
 * Checks that an area distribution gathers one receptor's primitives from several surfaces, bounds
 * them in UV space and draws them in proportion to area. A stub surface answers the queries from
 * in-memory lists, so a case can set areas, receptors and boxes freely. One test inspects elements
 * and bounds after insertion; the other compares a million draws with the exact area shares by a
 * chi-square test.
 */
#include "distributions/areadistribution.h"

#include "tests/distributions/chisquare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

namespace {

struct Primitive
{
    double area;
    int receptor; // -1: no material
    GableMath::Vec4<float> box;
};

class TestSurface : public ReceptorSurface
{
public:
    TestSurface(std::vector<int> indexes, std::vector<Primitive> prims) : indexes(indexes), prims(prims) {}
    bool hasReceptorIndex(int r) const override { return std::find(indexes.begin(), indexes.end(), r) != indexes.end(); }
    uint32_t numPrimitives() const override { return uint32_t(prims.size()); }
    // Material -1 matches nothing, not even a query for receptor -1. The surface's own index list
    // is separate, so a test can make the two disagree.
    bool primitiveHasReceptor(uint32_t i, int r) const override { return prims[i].receptor >= 0 && prims[i].receptor == r; }
    double primitiveArea(uint32_t i) const override { return prims[i].area; }
    GableMath::Vec4<float> primitiveUvBBox(uint32_t i) const override { return prims[i].box; }

private:
    std::vector<int> indexes;
    std::vector<Primitive> prims;
};

TEST(AreaDistribution, KeepsThePrimitivesOfOneReceptor)
{
    AreaDistribution d;
    EXPECT_TRUE(d.boxIsEmpty());
    // Carries the index on its materials but not on the instance: nothing.
    TestSurface without({2}, {{1.0, 1, {0, 0, 1, 1}}});
    d.addInstance(without, 1);
    EXPECT_EQ(d.distribution.size(), 0);
    EXPECT_TRUE(d.boxIsEmpty());

    TestSurface a({1}, {
        {2.0, 1, {0.2f, 0.3f, 0.4f, 0.5f}},   // kept
        {5.0, 2, {0.0f, 0.0f, 1.0f, 1.0f}},   // other receptor: skipped, no box
        {-1.0, 1, {0.1f, 0.6f, 0.3f, 0.9f}},  // negative area: not kept, widens the box
        {3.0, -1, {0.0f, 0.0f, 1.0f, 1.0f}},  // no material
        {6.0, 1, {0.3f, 0.2f, 0.35f, 0.45f}}, // kept
    });
    d.addInstance(a, 1);
    ASSERT_EQ(d.distribution.size(), 2);
    EXPECT_EQ(d.distribution.elementList()[0].primitive, 0u);
    EXPECT_EQ(d.distribution.elementList()[1].primitive, 4u);
    // Elements refer to their surface by address, so it has to outlive their use.
    EXPECT_EQ(d.distribution.elementList()[1].instance, &a);
    // The bounds mix three primitives: 0.1 and 0.9 come from the negative-area one, 0.2 from the
    // last, 0.4 from the first.
    EXPECT_FLOAT_EQ(d.uvMin.x, 0.1f);
    EXPECT_FLOAT_EQ(d.uvMin.y, 0.2f);
    EXPECT_FLOAT_EQ(d.uvMax.x, 0.4f);
    EXPECT_FLOAT_EQ(d.uvMax.y, 0.9f);

    // The first box has to replace the empty state: merged with a zero box, uvMin.x would be 0,
    // not 0.5.
    AreaDistribution first;
    TestSurface b({1}, {{1.5, 1, {0.5f, 0.5f, 0.75f, 0.6f}}});
    first.addInstance(b, 1);
    EXPECT_FLOAT_EQ(first.uvMin.x, 0.5f);
    EXPECT_FLOAT_EQ(first.uvMax.y, 0.6f);
}

TEST(AreaDistribution, SamplesPrimitivesByArea)
{
    TestSurface a({0}, {{1.0, 0, {}}, {4.0, 0, {}}, {0.5, 0, {}}});
    TestSurface b({0, 3}, {{2.5, 0, {}}, {0.0, 0, {}}, {2.0, 0, {}}});
    AreaDistribution d;
    d.addInstance(a, 0);
    d.addInstance(b, 0);
    ASSERT_EQ(d.distribution.size(), 5);
    const double total = 10.0;
    // Primitive 1 of b has zero area and no entry here, so drawing it would make index.at throw.
    std::map<std::pair<const ReceptorSurface*, uint32_t>, int> index = {
        {{&a, 0}, 0}, {{&a, 1}, 1}, {{&a, 2}, 2}, {{&b, 0}, 3}, {{&b, 2}, 4}};
    const double areas[] = {1.0, 4.0, 0.5, 2.5, 2.0};
    std::vector<double> observed(5, 0.0), expected(5);
    std::mt19937_64 rng(8);
    const int samples = 1000000;
    for (int i = 0; i < samples; ++i) {
        double u = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
        float p = 0;
        const ReceptorPrimitive r = d.sample(&u, &p);
        const int k = index.at({r.instance, r.primitive});
        // p is the discrete share of the total area: 4.0 / 10.0 = 0.4 for primitive 1 of a.
        ASSERT_NEAR(p, areas[k] / total, 1e-6);
        observed[k] += 1;
    }
    for (int k = 0; k < 5; ++k)
        expected[k] = areas[k] / total * samples;
    const ChiSquareResult r = chiSquareTest(observed, expected);
    EXPECT_TRUE(r.passed) << r.describe();
}

} // namespace
