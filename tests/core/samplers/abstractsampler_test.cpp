/*
 * Checks that the base class turns plain numbers into branching decisions and into points on the
 * sphere, hemisphere and disc correctly. Scripted numbers pin down exact results, draw counts and
 * end points. The statistical tests then run each map a million times per sampler, bin the points
 * into cells of equal measure, and compare the moments and a chi-square statistic with those of a
 * uniform density. They call nextVector after each point, so that the quasi-random sampler takes
 * both coordinates of the next point from a new row.
 */
#include "core/samplers/abstractsampler.h"
#include "core/samplers/hybridsobolsampler.h"

#include "tests/distributions/chisquare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <functional>
#include <memory>
#include <random>

namespace {

// Hands out scripted numbers and counts the draws.
class ScriptedSampler : public AbstractSampler
{
public:
    // Used up from the front. Assigning a new list also discards what an earlier check left over,
    // so the checks don't depend on how many numbers the one before consumed.
    std::deque<double> numbers;
    int draws = 0;
    int vectors = 0;
    double next() override
    {
        // Counted before the queue is looked at, so a draw answered by the 0.5 fallback counts
        // too; the later draw counts rely on this.
        ++draws;
        if (numbers.empty())
            return 0.5;
        const double u = numbers.front();
        numbers.pop_front();
        return u;
    }
    bool metropolisType() const override { return false; }

protected:
    void nextVectorInternal() override { ++vectors; }
};

// Independent uniform numbers on [0, 1) from a seeded engine, so a run repeats exactly. They have
// no vector structure, hence the empty nextVectorInternal.
class RandomSampler : public AbstractSampler
{
public:
    explicit RandomSampler(unsigned seed) : rng(seed) {}
    double next() override { return std::uniform_real_distribution<double>(0.0, 1.0)(rng); }
    bool metropolisType() const override { return false; }

protected:
    void nextVectorInternal() override {}

private:
    std::mt19937_64 rng;
};

TEST(AbstractSampler, BranchingTestRecyclesItsNumberPerStream)
{
    ScriptedSampler s;
    EXPECT_FALSE(s.branchingTest(0.0));
    EXPECT_TRUE(s.branchingTest(1.0));
    // Values outside [0, 1] decide like the nearer end, again without a draw.
    EXPECT_FALSE(s.branchingTest(-2.0));
    EXPECT_TRUE(s.branchingTest(3.0));
    EXPECT_FALSE(s.branchingTest(std::nan(""))); // no decision, no number
    EXPECT_EQ(s.draws, 0);

    // Eye stream: u = 0.2 -> true (0.4, scale 0.5) -> true (0.8, 0.25) -> false (0.6, 0.125).
    s.numbers = {0.2, 0.9};
    // A true result keeps value / p and scale * p, here 0.2 / 0.5 = 0.4. A false one keeps (value
    // - p) / (1 - p) and scale * (1 - p), so the third test gives (0.8 - 0.5) / 0.5 = 0.6. The
    // remainder is uniform again, but scale shrinks as its precision is used up.
    EXPECT_TRUE(s.branchingTest(0.5));
    EXPECT_EQ(s.draws, 1);
    EXPECT_DOUBLE_EQ(s.branchReuse[0].scale, 0.5);
    EXPECT_DOUBLE_EQ(s.branchReuse[0].value, 0.4);
    EXPECT_TRUE(s.branchingTest(0.5));
    EXPECT_DOUBLE_EQ(s.branchReuse[0].scale, 0.25);
    EXPECT_FALSE(s.branchingTest(0.5));
    EXPECT_DOUBLE_EQ(s.branchReuse[0].value, 0.6);
    EXPECT_EQ(s.draws, 1);

    // The light stream has its own number.
    s.pathStream = 1;
    EXPECT_FALSE(s.branchingTest(0.5)); // draws 0.9
    EXPECT_EQ(s.draws, 2);
    EXPECT_DOUBLE_EQ(s.branchReuse[1].value, 0.8);
    EXPECT_DOUBLE_EQ(s.branchReuse[0].value, 0.6);

    // Below a scale of 0.001 a fresh number is drawn.
    s.pathStream = 0;
    s.branchReuse[0].scale = 0.0009;
    // The queue is empty by now, so the number is 0.5 and only the draw count matters.
    s.branchingTest(0.5);
    EXPECT_EQ(s.draws, 3);

    // After nextVector both streams draw afresh.
    s.nextVector();
    EXPECT_EQ(s.vectors, 1);
    // The fresh draws above left both streams with a scale of 0.5, far over the threshold, so only
    // nextVector can account for the two further draws.
    s.branchingTest(0.5);
    s.pathStream = 1;
    s.branchingTest(0.5);
    EXPECT_EQ(s.draws, 5);
}

TEST(AbstractSampler, MapsAtTheirEnds)
{
    ScriptedSampler s;
    // A first number of 0 gives the south pole, where the circle's radius vanishes and the azimuth
    // number 0.3 has no effect.
    s.numbers = {0.0, 0.3};
    const GableMath::Vec3<float> south = s.sampleUnitSphereF();
    EXPECT_FLOAT_EQ(south.z, -1.0f);
    EXPECT_NEAR(south.x, 0.0f, 1e-6f);
    // For the hemisphere it is a zero in second place that gives the pole, and exactly so, since
    // the comparison has no tolerance.
    s.numbers = {0.7, 0.0};
    const GableMath::Vec3<float> pole = s.sampleUnitHemisphereF();
    EXPECT_EQ(pole, GableMath::Vec3<float>(0.0f, 0.0f, 1.0f));
    s.numbers = {0.3, 0.6};
    // A zero normal has no direction; the result is the zero vector rather than NaN.
    EXPECT_EQ(s.sampleUnitHemisphereF(GableMath::Vec3<float>(0, 0, 0)), GableMath::Vec3<float>(0, 0, 0));
    s.numbers = {0.25, 0.5};
    EXPECT_EQ(s.specialSample(AbstractSampler::Wavelength), 0.25);
    EXPECT_EQ(s.next(), 0.5);
}

// Means and chi-square of the sphere, hemisphere and disc maps against their
// densities, for a pseudo-random and for the quasi-random sampler.
struct MapCase
{
    const char* name;
    // A factory, so that each configuration starts with a new sampler in the same initial state.
    std::function<std::unique_ptr<AbstractSampler>()> make;
};

// The Sobol sampler has two dimensions, just what one map takes, and runs as thread 0 of 1 on node
// 0.
const MapCase kSamplers[] = {
    {"random", [] { return std::unique_ptr<AbstractSampler>(new RandomSampler(77)); }},
    {"sobol", [] { return std::unique_ptr<AbstractSampler>(new HybridSobolSampler(2, 0, 1, 0, 0)); }},
};

constexpr int kSamples = 1000000;

// Equal-area cells on the sphere: z bands of equal height (Archimedes) times
// equal azimuth sectors.
int sphereCell(double x, double y, double z, double zMin, int zBins, int phiBins)
{
    // With zMin = -1 and 20 bins, z = 0.5 falls in band int(1.5 / 2 * 20) = 15. z = 1 would give
    // 20, one past the end, so the index is clamped.
    int zi = int((z - zMin) / (1.0 - zMin) * zBins);
    zi = std::min(std::max(zi, 0), zBins - 1);
    double phi = std::atan2(y, x);
    // atan2 returns angles from -pi to pi; the negative ones move up to continue the range to 2
    // pi. A tiny negative angle can round to 2 pi itself, which the min below keeps in the last
    // sector.
    if (phi < 0)
        phi += 2 * M_PI;
    int pi = std::min(int(phi / (2 * M_PI) * phiBins), phiBins - 1);
    return zi * phiBins + pi;
}

TEST(AbstractSampler, SphereMapsAreUniform)
{
    for (const MapCase& m : kSamplers) {
        for (bool doublePrecision : {false, true}) {
            SCOPED_TRACE(std::string(m.name) + (doublePrecision ? " D" : " F"));
            auto s = m.make();
            const int zBins = 20, phiBins = 20;
            std::vector<double> observed(zBins * phiBins, 0.0);
            double mx = 0, my = 0, mz = 0, mzz = 0;
            for (int i = 0; i < kSamples; ++i) {
                double x, y, z;
                if (doublePrecision) {
                    const GableMath::Vec3<double> d = s->sampleUnitSphereD();
                    x = d.x, y = d.y, z = d.z;
                } else {
                    const GableMath::Vec3<float> d = s->sampleUnitSphereF();
                    x = d.x, y = d.y, z = d.z;
                }
                // The tolerance leaves room for float rounding. Being an assertion, it ends the
                // test at the first bad point instead of reporting up to a million.
                ASSERT_NEAR(x * x + y * y + z * z, 1.0, 1e-5);
                mx += x, my += y, mz += z, mzz += z * z;
                observed[sphereCell(x, y, z, -1.0, zBins, phiBins)] += 1;
                s->nextVector();
            }
            EXPECT_NEAR(mx / kSamples, 0.0, 5e-3);
            EXPECT_NEAR(my / kSamples, 0.0, 5e-3);
            EXPECT_NEAR(mz / kSamples, 0.0, 5e-3);
            // z is uniform on [-1, 1], so its mean square is 1/3. This catches points crowding
            // symmetrically towards the poles or the equator, which leave the means at zero.
            EXPECT_NEAR(mzz / kSamples, 1.0 / 3.0, 5e-3);
            // Each of the 400 cells expects 1000000 / 400 = 2500 points.
            const ChiSquareResult r =
                chiSquareTest(observed, std::vector<double>(observed.size(), double(kSamples) / observed.size()));
            EXPECT_TRUE(r.passed) << r.describe();
        }
    }
}

TEST(AbstractSampler, HemisphereMapsAreUniformInSolidAngle)
{
    // Three of these are not of unit length, so the map has to cope with scaled normals. {0, 0,
    // -3} points away from the default pole.
    const GableMath::Vec3<float> normals[] = {
        {0, 0, 1}, {0, 0, -3}, {1, 2, -0.5f}, {0.2f, -5, 0.1f}, {1, 0, 0},
    };
    for (const MapCase& m : kSamplers) {
        SCOPED_TRACE(m.name);
        auto s = m.make();
        const int zBins = 20, phiBins = 20;
        std::vector<double> observed(zBins * phiBins, 0.0);
        double mz = 0, mzz = 0;
        for (int i = 0; i < kSamples; ++i) {
            const GableMath::Vec3<float> d = s->sampleUnitHemisphereF();
            ASSERT_GE(d.z, 0.0f);
            mz += d.z, mzz += double(d.z) * d.z;
            observed[sphereCell(d.x, d.y, d.z, 0.0, zBins, phiBins)] += 1;
            s->nextVector();
        }
        // Uniform in solid angle: cos(theta) is uniform on [0, 1].
        EXPECT_NEAR(mz / kSamples, 0.5, 5e-3);
        EXPECT_NEAR(mzz / kSamples, 1.0 / 3.0, 5e-3);
        const ChiSquareResult r =
            chiSquareTest(observed, std::vector<double>(observed.size(), double(kSamples) / observed.size()));
        EXPECT_TRUE(r.passed) << r.describe();

        for (const GableMath::Vec3<float>& n : normals) {
            SCOPED_TRACE(n.z);
            // The sampler gets n as it is; the unit copy makes the dot product below a true
            // cosine.
            const GableMath::Vec3<float> un = n.normalized();
            const int bins = 20;
            std::vector<double> cosines(bins, 0.0);
            GableMath::Vec3<double> mean(0.0, 0.0, 0.0);
            // 200000 points per normal, or 10000 in each of the 20 cosine bins. The sampler is not
            // restarted, so each normal uses the vectors after those of the last.
            const int count = kSamples / 5;
            for (int i = 0; i < count; ++i) {
                const GableMath::Vec3<float> d = s->sampleUnitHemisphereF(n);
                ASSERT_NEAR(d.length(), 1.0f, 1e-5f);
                const float c = d.dot(un);
                ASSERT_GE(c, -1e-6f);
                // A cosine a rounding error below zero still truncates to bin 0, and one of 1 is
                // held in the last bin.
                cosines[std::min(int(c * bins), bins - 1)] += 1;
                mean += GableMath::Vec3<double>(d);
                s->nextVector();
            }
            // The mean direction of a uniform hemisphere is n / 2.
            mean /= double(count);
            EXPECT_NEAR(mean.dot(GableMath::Vec3<double>(un)), 0.5, 5e-3);
            // The projection above misses a sideways drift; the whole difference vector shows it.
            // Its tolerance is wider because it gathers the scatter of three components.
            EXPECT_NEAR((mean - GableMath::Vec3<double>(un) * 0.5).length(), 0.0, 8e-3);
            const ChiSquareResult rc = chiSquareTest(cosines, std::vector<double>(bins, double(count) / bins));
            EXPECT_TRUE(rc.passed) << rc.describe();
        }
    }
}

TEST(AbstractSampler, DiscMapsAreUniformInArea)
{
    for (const MapCase& m : kSamplers) {
        for (bool doublePrecision : {false, true}) {
            SCOPED_TRACE(std::string(m.name) + (doublePrecision ? " D" : " F"));
            auto s = m.make();
            const int rBins = 20, phiBins = 20;
            std::vector<double> observed(rBins * phiBins, 0.0);
            double mx = 0, my = 0, mrr = 0;
            for (int i = 0; i < kSamples; ++i) {
                double x, y;
                if (doublePrecision) {
                    const GableMath::Vec2<double> p = s->sampleUnitDiscD();
                    x = p.x, y = p.y;
                } else {
                    const GableMath::Vec2<float> p = s->sampleUnitDiscF();
                    x = p.x, y = p.y;
                }
                const double rr = x * x + y * y;
                // This bound also limits rr for the ring index, where a value of 1 or just above
                // would otherwise give ring 20.
                ASSERT_LE(rr, 1.0 + 1e-6);
                mx += x, my += y, mrr += rr;
                // Rings of equal area: r^2 in equal steps.
                const int ri = std::min(int(rr * rBins), rBins - 1);
                double phi = std::atan2(y, x);
                if (phi < 0)
                    phi += 2 * M_PI;
                observed[ri * phiBins + std::min(int(phi / (2 * M_PI) * phiBins), phiBins - 1)] += 1;
                s->nextVector();
            }
            EXPECT_NEAR(mx / kSamples, 0.0, 5e-3);
            EXPECT_NEAR(my / kSamples, 0.0, 5e-3);
            // r^2 is uniform on [0, 1] when area is covered evenly, hence 0.5. Taking the radius
            // itself as uniform would crowd the centre and give 1/3.
            EXPECT_NEAR(mrr / kSamples, 0.5, 5e-3);
            const ChiSquareResult r =
                chiSquareTest(observed, std::vector<double>(observed.size(), double(kSamples) / observed.size()));
            EXPECT_TRUE(r.passed) << r.describe();
        }
    }
}

} // namespace
