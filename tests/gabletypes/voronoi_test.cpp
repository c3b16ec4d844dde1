#include "gabletypes/voronoi.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>

namespace {

using GableMath::Vec3;

TEST(Voronoi, IntegerNoise)
{
    // The hash of 0 is its constant term.
    EXPECT_EQ(Voronoi::intNoise(0, 0), float(1376312589) * std::ldexp(1.0f, -31));
    EXPECT_NEAR(Voronoi::intNoise(0, 0), 0.64089549f, 1e-7f);
    EXPECT_EQ(Voronoi::int2Noise(0, 0, 0), Voronoi::intNoise(0, 0));
    EXPECT_EQ(Voronoi::int3Noise(5, -3, 0, 0), Voronoi::int2Noise(5, -3, 0));
    EXPECT_EQ(Voronoi::int2Noise(5, -3, 0), Voronoi::intNoise(5, -3));

    std::set<float> values;
    for (int x = -20; x < 20; ++x)
        for (int y = -20; y < 20; ++y) {
            float v = Voronoi::intNoise(x, y);
            ASSERT_GE(v, 0.0f);
            ASSERT_LE(v, 1.0f);
            ASSERT_EQ(v, Voronoi::intNoise(x, y));
            values.insert(v);
        }
    EXPECT_GT(values.size(), 1590u); // neighbours hash apart

    auto four = Voronoi::int4Noise({1, 2, 3, 4}, {7, 7, 8, 9});
    EXPECT_EQ(four[0], four[1]);
    EXPECT_NE(four[1], four[2]);
    EXPECT_NE(four[2], four[3]);
}

TEST(Voronoi, SquaredDistanceToTheCellsFeaturePoint)
{
    for (int c = 0; c < 50; ++c) {
        int x = c * 7 - 100, y = 3 - c, z = c * c;
        // The distance is |q - p|^2: recover q from four values and check it.
        float s0 = Voronoi::voronoi_sqdist(x, y, z, Vec3<float>(0, 0, 0));
        Vec3<float> q((1.0f - (Voronoi::voronoi_sqdist(x, y, z, Vec3<float>(1, 0, 0)) - s0)) * 0.5f,
                      (1.0f - (Voronoi::voronoi_sqdist(x, y, z, Vec3<float>(0, 1, 0)) - s0)) * 0.5f,
                      (1.0f - (Voronoi::voronoi_sqdist(x, y, z, Vec3<float>(0, 0, 1)) - s0)) * 0.5f);
        for (int j = 0; j < 3; ++j) {
            EXPECT_GE(q[j], -1e-6f);
            EXPECT_LT(q[j], 1.0f + 1e-6f);
        }
        EXPECT_NEAR(Voronoi::voronoi_sqdist(x, y, z, q), 0.0f, 1e-5f);
        EXPECT_NEAR(s0, q.squareLength(), 1e-5f);
    }
}

TEST(Voronoi, CellIdentities)
{
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> d(-50.0, 50.0);
    int matches = 0, samePoint = 0;
    const int n = 200;
    for (int i = 0; i < n; ++i) {
        Vec3<double> p(d(rng), d(rng), d(rng));
        uint32_t id = Voronoi::voronoi(p);
        EXPECT_EQ(id, Voronoi::voronoi(p));
        samePoint += id == Voronoi::voronoi(p + Vec3<double>(1e-9, -1e-9, 1e-9));
        auto v = Voronoi::voronoi3D(p);
        EXPECT_GE(v.x, 0.0f);
        EXPECT_LE(v.x, 1.0f);
        EXPECT_GE(v.y, 0.0f);
        EXPECT_LE(v.y, 1.0f);

        // Either side of a face centre of the lattice: the nodes on the face
        // are shared by both cells with the same identity.
        double fx = std::floor(p.x), fy = std::floor(p.y) + 0.5, fz = std::floor(p.z) + 0.5;
        matches += Voronoi::voronoi(Vec3<double>(fx - 1e-9, fy, fz)) == Voronoi::voronoi(Vec3<double>(fx + 1e-9, fy, fz));
    }
    EXPECT_GE(samePoint, n - 2);
    EXPECT_GE(matches, n * 9 / 10);

    // Far and invalid points still give an identity, without a fault.
    Voronoi::voronoi(Vec3<double>(1e300, -1e300, NAN));
}

TEST(VoronoiSampler, SequenceAndDistribution)
{
    Voronoi::Sampler s(1);
    EXPECT_EQ(s.state(), 33554433u);
    EXPECT_DOUBLE_EQ(s.next(), 0.6711372530266765);
    EXPECT_DOUBLE_EQ(s.next(), 0.7258461452833669);
    EXPECT_FALSE(s.metropolisType());
    s.nextVector(); // no vectors: nothing changes
    Voronoi::Sampler again(1);
    again.next();
    again.next();
    EXPECT_EQ(s.next(), again.next());

    Voronoi::Sampler zero(0);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(zero.next(), 0.0);

    // Chi-square of 20 equal bins over 200000 numbers (19 degrees of
    // freedom; 43.8 is the 0.999 quantile).
    Voronoi::Sampler u(0x9E3779B97F4A7C15ull);
    const int bins = 20, count = 200000;
    int hist[bins] = {};
    for (int i = 0; i < count; ++i) {
        double x = u.next();
        ASSERT_GE(x, 0.0);
        ASSERT_LT(x, 1.0);
        hist[int(x * bins)]++;
    }
    double chi2 = 0.0, expected = double(count) / bins;
    for (int h : hist)
        chi2 += (h - expected) * (h - expected) / expected;
    EXPECT_LT(chi2, 43.8);

    // Directions from the base class are unit vectors.
    Vec3<float> dir = u.sampleUnitSphereF();
    EXPECT_NEAR(dir.length(), 1.0f, 1e-6f);
}

} // namespace
