// The bucketed search of a sorted list against std::upper_bound: the same
// answer at every entry, a float step either side of it, beyond both ends,
// for a NaN and among repeated entries, for lists it indexes and lists it
// leaves to bisection.

#include "distributions/sortedbuckets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

int bisected(const std::vector<float>& p, float x)
{
    return int(std::upper_bound(p.begin(), p.end(), x) - p.begin()) - 1;
}

// 1 - cos(theta) of rings evenly spaced in polar angle, the last exactly 1.
std::vector<float> cosineRings(unsigned n)
{
    std::vector<float> p(n);
    for (unsigned k = 0; k < n; ++k)
        p[k] = float(1.0 - std::cos(0.5 * M_PI * double(k) / double(n - 1)));
    p.back() = 1.0f;
    return p;
}

TEST(SortedBuckets, FindsWhatBisectionFinds)
{
    std::vector<float> squares;
    for (int k = 0; k < 300; ++k)
        squares.push_back(float(k * k) / 89401.0f);
    const std::vector<std::vector<float>> lists = {
        // The rings of the cosine-weighted tables: crowded at the normal.
        cosineRings(46),
        cosineRings(3),
        // Repeated entries, a list that does not start at 0, negative ones.
        {0.0f, 0.1f, 0.1f, 0.1f, 0.25f, 0.5f, 0.5f, 0.75f, 0.9f, 1.0f, 1.0f},
        {-2.0f, -1.5f, -1.0f, -0.25f, 0.0f, 0.125f, 3.0f, 7.5f, 7.5f, 100.0f},
        squares,
        // No spread (bisection), and a single entry.
        {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f},
        {0.25f},
    };
    const float inf = std::numeric_limits<float>::infinity();
    for (const std::vector<float>& p : lists) {
        SortedBuckets buckets;
        buckets.build(p);
        std::vector<float> queries = {-inf, inf, -1e30f, 1e30f, 0.0f, -0.0f, 1.0f, 0.5f};
        for (float e : p)
            for (float x : {e, std::nextafter(e, -inf), std::nextafter(e, inf)})
                queries.push_back(x);
        for (int k = 0; k <= 4000; ++k)
            queries.push_back(p.front() + (p.back() - p.front()) * (float(k) / 4000.0f - 0.1f) * 1.2f);
        for (float x : queries)
            EXPECT_EQ(buckets.lastAtOrBelow(p.data(), unsigned(p.size()), x), bisected(p, x))
                << "x " << x << " in a list of " << p.size() << " from " << p.front();
        const float nan = std::numeric_limits<float>::quiet_NaN();
        EXPECT_EQ(buckets.lastAtOrBelow(p.data(), unsigned(p.size()), nan), int(p.size()) - 1);
        // A list of another length than it was built for: bisection.
        if (p.size() > 2) {
            const std::vector<float> shorter(p.begin(), p.end() - 1);
            for (float x : queries)
                ASSERT_EQ(buckets.lastAtOrBelow(shorter.data(), unsigned(shorter.size()), x), bisected(shorter, x));
        }
    }
}

} // namespace
