#include "core/scenequeries.h"

#include "tests/distributions/chisquare.h"
#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace
{

using Vec3d = GableMath::Vec3<double>;
using Vec3f = GableMath::Vec3<float>;

std::vector<float> cumulativeOf(const std::vector<float>& weights)
{
    std::vector<float> c(1, 0.0f);
    double total = 0.0;
    for (float w : weights) {
        total += w;
        c.push_back(static_cast<float>(total));
    }
    return c;
}

} // namespace

TEST(SceneQueries, EnvironmentShareOfLightSamples)
{
    struct Case
    {
        bool environment, instances;
        double pE;
    };
    const Case cases[] = {{true, true, 0.5}, {true, false, 1.0}, {false, true, 0.0}, {false, false, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.environment << c.instances);
        EXPECT_EQ(SceneQueries::environmentProbability(c.environment, c.instances), c.pE);
    }
}

// The stepping search must land in the interval holding c for every table
// size, including one instance and tables with a zero-width interval.
TEST(SceneQueries, PickLightFindsTheIntervalOfEveryNumber)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> W(0.01f, 5.0f);
    for (int count = 1; count <= 70; ++count) {
        std::vector<float> weights(count);
        for (float& w : weights)
            w = W(rng);
        if (count > 3)
            weights[2] = 1e-12f; // vanishes in the float running total
        std::vector<float> C = cumulativeOf(weights);
        for (int k = 0; k < 500; ++k) {
            double u = (k + 0.5) / 500.0;
            float p = -1, left = -1;
            int i = SceneQueries::pickLight(C, u, &p, &left);
            float c = static_cast<float>(C.back() * u);
            SCOPED_TRACE(testing::Message() << "instances " << count << " u " << u);
            ASSERT_GE(i, 0);
            ASSERT_LT(i, count);
            EXPECT_LE(C[i], c);
            EXPECT_LT(c, C[i + 1]);
            EXPECT_FLOAT_EQ(p, (C[i + 1] - C[i]) / C.back());
            EXPECT_GE(left, 0.0f);
            EXPECT_LT(left, 1.0f);
        }
    }
}

TEST(SceneQueries, PickLightEdgeNumbersAndEmptyTables)
{
    const std::vector<float> C = cumulativeOf({2.0f, 1.0f, 1.0f});
    struct Case
    {
        const char* name;
        double u;
        int index;
    };
    const Case cases[] = {
        {"u = 1 reaches the total and falls back to the first", 1.0, 0},
        {"negative", -0.25, 0},
        {"NaN", std::numeric_limits<double>::quiet_NaN(), 0},
        {"last", 0.99, 2},
        {"middle", 0.5, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SceneQueries::pickLight(C, c.u, nullptr, nullptr), c.index);
    }
    float p = 7.0f;
    EXPECT_EQ(SceneQueries::pickLight({0.0f}, 0.5, &p, nullptr), -1);
    EXPECT_EQ(SceneQueries::pickLight({}, 0.5, &p, nullptr), -1);
    EXPECT_EQ(p, 7.0f);
}

// Instances are picked in proportion to their weights, and the probability a
// pick reports is the one the hit weighting gives the same instance, so that
// a hit on an emitter and a light sample of the same point have one density.
TEST(SceneQueries, PickLightFollowsTheWeightsAndMatchesTheHitWeight)
{
    const std::vector<float> weights{3.0f, 0.5f, 8.0f, 1.0f, 1.0f, 12.5f, 0.25f, 4.0f, 2.0f};
    const std::vector<float> C = cumulativeOf(weights);
    const double total = C.back();
    const int samples = 200000;
    std::vector<double> observed(weights.size(), 0.0), expected(weights.size());
    std::vector<double> leftoverSum(weights.size(), 0.0);
    std::mt19937_64 rng(99);
    std::uniform_real_distribution<double> U(0.0, 1.0);
    for (int k = 0; k < samples; ++k) {
        float p, left;
        int i = SceneQueries::pickLight(C, U(rng), &p, &left);
        ASSERT_GE(i, 0);
        observed[i] += 1;
        leftoverSum[i] += left;
    }
    for (size_t i = 0; i < weights.size(); ++i)
        expected[i] = samples * weights[i] / total;
    ChiSquareResult chi = chiSquareTest(observed, expected);
    EXPECT_TRUE(chi.passed) << chi.describe();
    // The number left over is uniform within each instance.
    for (size_t i = 0; i < weights.size(); ++i)
        EXPECT_NEAR(leftoverSum[i] / observed[i], 0.5, 5.0 / std::sqrt(12.0 * observed[i]));

    for (double pE : {0.0, 0.5}) {
        for (size_t i = 0; i < weights.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "pE " << pE << " instance " << i);
            float p;
            double u = (C[i] + 0.5 * weights[i]) / total;
            ASSERT_EQ(SceneQueries::pickLight(C, u, &p, nullptr), static_cast<int>(i));
            EXPECT_FLOAT_EQ(SceneQueries::lightWeightFactor(weights[i], C.back(), pE), p * (1.0 - pE));
        }
    }
}

TEST(SceneQueries, HitWeightOfAnEnvironmentOnlySceneIsZero)
{
    // No instance emits: the lights total is 0 and every hit weighs 0.
    float f = SceneQueries::lightWeightFactor(0.0f, 0.0f, 1.0);
    EXPECT_EQ(f, 0.0f);
    EXPECT_TRUE(std::isfinite(SceneQueries::lightWeightFactor(2.0f, 0.0f, 1.0)));
    EXPECT_EQ(SceneQueries::lightWeightFactor(1.0f, 4.0f, 1.0), 0.0f);
}

TEST(SceneQueries, EnvironmentRayOriginLiesOutsideTheBox)
{
    const AABB<double> box(Vec3d(-1, -1, -1), Vec3d(1, 1, 1));
    Vec3d o = SceneQueries::environmentRayOrigin(box, Vec3d(0, 0, 0), Vec3f(0, 0, 1));
    EXPECT_NEAR(o.z, -std::sqrt(3.0), 1e-6);
    EXPECT_EQ(o.x, 0.0);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> U(-1.0, 1.0);
    for (int k = 0; k < 1000; ++k) {
        Vec3d p(U(rng), U(rng), U(rng));
        Vec3f d = Vec3f(Vec3d(U(rng), U(rng), U(rng)).normalized());
        Vec3d q = SceneQueries::environmentRayOrigin(box, p, d);
        // Outside (or on) the sphere around p through the farthest corner.
        double far = 0;
        for (int c = 0; c < 8; ++c)
            far = std::max(far, (Vec3d((c & 1) ? 1 : -1, (c & 2) ? 1 : -1, (c & 4) ? 1 : -1) - p).length());
        EXPECT_GE((q - p).length(), far * (1 - 1e-6));
    }
}

// Entry points of environment light: on the faces that face against the
// light, with the face chosen by projected area, and the density the same
// as environmentIncidentProbability reports.
TEST(SceneQueries, EnvironmentEntryPointsCoverTheProjectedBox)
{
    const AABB<double> box(Vec3d(-1, 0, 2), Vec3d(3, 1, 4)); // D = (4, 1, 2)
    Vec3d point;
    float density = SceneQueries::sampleEnvironmentIncidentPoint(box, Vec3f(1, 0, 0), 0.3, 0.7, &point);
    EXPECT_FLOAT_EQ(density, 1.0f / (1.0f * 2.0f));
    EXPECT_NEAR(point.x, -1.0 - 0.001, 1e-12);
    EXPECT_NEAR(point.y, 0.3, 1e-12);
    EXPECT_NEAR(point.z, 2.0 + 0.7 * 2.0, 1e-12);

    const Vec3f k = Vec3f(Vec3d(-0.3, 0.5, 0.8).normalized());
    // Projected areas of the faces across x, y and z: Dy Dz, Dz Dx, Dx Dy.
    const double S = std::fabs(2.0 * k.x) + std::fabs(8.0 * k.y) + std::fabs(4.0 * k.z);
    std::vector<double> observed(3, 0.0);
    const int samples = 60000;
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> U(0.0, 1.0);
    double meanY = 0;
    for (int i = 0; i < samples; ++i) {
        float p = SceneQueries::sampleEnvironmentIncidentPoint(box, k, U(rng), U(rng), &point);
        ASSERT_FLOAT_EQ(p, static_cast<float>(1.0 / S));
        Vec3d onFace = point + Vec3d(k) * 0.001;
        // k.x < 0: the face x = max; k.y > 0: y = min; k.z > 0: z = min.
        if (std::fabs(onFace.x - 3.0) < 1e-9)
            observed[0] += 1;
        else if (std::fabs(onFace.y - 0.0) < 1e-9)
            observed[1] += 1;
        else if (std::fabs(onFace.z - 2.0) < 1e-9) {
            observed[2] += 1;
            meanY += onFace.y;
        } else
            ADD_FAILURE() << "point off the entry faces";
    }
    std::vector<double> expected{samples * std::fabs(2.0 * k.x) / S, samples * std::fabs(8.0 * k.y) / S,
                                 samples * std::fabs(4.0 * k.z) / S};
    ChiSquareResult chi = chiSquareTest(observed, expected);
    EXPECT_TRUE(chi.passed) << chi.describe();
    EXPECT_NEAR(meanY / observed[2], 0.5, 0.02); // uniform across the face
    EXPECT_FLOAT_EQ(SceneQueries::environmentIncidentProbability(box, -k), static_cast<float>(1.0 / S));
}

TEST(SceneQueries, EnvironmentDensitiesOfBoxesWithoutAreaAreZero)
{
    struct Case
    {
        const char* name;
        AABB<double> box;
        Vec3f k;
    };
    const Case cases[] = {
        {"no geometry", AABB<double>(), Vec3f(0, 0, 1)},
        {"flat box seen edge-on", AABB<double>(Vec3d(0, 0, 0), Vec3d(1, 1, 0)), Vec3f(1, 0, 0)},
        {"single point", AABB<double>(Vec3d(1, 1, 1), Vec3d(1, 1, 1)), Vec3f(0, 1, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Vec3d point;
        EXPECT_EQ(SceneQueries::sampleEnvironmentIncidentPoint(c.box, c.k, 0.5, 0.5, &point), 0.0f);
        EXPECT_TRUE(std::isfinite(point.x) && std::isfinite(point.y) && std::isfinite(point.z));
        EXPECT_EQ(SceneQueries::environmentIncidentProbability(c.box, c.k), 0.0f);
    }
}

namespace
{

struct Medium
{
    const char* name;
};

// A medium tracker unit as a stack of media.
struct FakeUnit
{
    std::vector<Medium*> media;
    void enterMedium(Medium* m) { media.push_back(m); }
    void exitMedium(Medium* m)
    {
        auto it = std::find(media.rbegin(), media.rend(), m);
        if (it != media.rend())
            media.erase(std::next(it).base());
    }
};

struct Surface
{
    Medium* medium;
    bool backFace;
};

} // namespace

TEST(SceneQueries, MediaAroundAPointFollowTheFacesTheRayLeaves)
{
    Medium glass{"glass"}, fog{"fog"}, water{"water"};
    struct Case
    {
        const char* name;
        std::vector<Surface> surfaces;
        std::vector<Medium*> inside;
    };
    const Case cases[] = {
        {"in empty space", {}, {}},
        {"inside a glass ball", {{&glass, true}}, {&glass}},
        {"before a glass ball", {{&glass, false}, {&glass, true}}, {}},
        {"glass inside fog", {{&glass, true}, {&fog, true}}, {&glass, &fog}},
        {"fog, then a water drop ahead", {{&water, false}, {&water, true}, {&fog, true}}, {&fog}},
        {"surfaces without a medium", {{nullptr, false}, {&fog, true}, {nullptr, true}}, {&fog}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeUnit unit;
        size_t at = 0;
        bool ok = SceneQueries::traceOriginMedia<FakeUnit, Medium>(&unit, [&](Medium** m, bool* back) {
            if (at >= c.surfaces.size())
                return false;
            *m = c.surfaces[at].medium;
            *back = c.surfaces[at].backFace;
            ++at;
            return true;
        });
        EXPECT_TRUE(ok);
        EXPECT_EQ(unit.media, c.inside);
    }
}

TEST(SceneQueries, EndlessSurfacesEndTheMediumSearchWithAWarning)
{
    const char* const messages[] = {"Exited an abnormally long intersection loop when checking origin medium"};
    Medium fog{"fog"};
    LogCapture::instance().clear();
    FakeUnit unit;
    long calls = 0;
    bool ok = SceneQueries::traceOriginMedia<FakeUnit, Medium>(&unit, [&](Medium** m, bool* back) {
        ++calls;
        *m = &fog;
        *back = true;
        return true;
    });
    EXPECT_FALSE(ok);
    EXPECT_TRUE(unit.media.empty());
    EXPECT_EQ(calls, SceneQueries::maxMediumHits);
    std::vector<std::string> logged = LogCapture::instance().take();
    EXPECT_NE(std::find(logged.begin(), logged.end(), messages[0]), logged.end());
}
