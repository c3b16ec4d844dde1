/*
 * Checks the scene's light, medium and occlusion queries at two levels. The SceneQueries tests
 * call the static helpers with hand-made tables, boxes and callbacks, and compare the results with
 * closed forms or with counts over many draws. The SceneLightTransport tests run the same ideas
 * through a real Scene built by LightScene, where sampled points, ray hits and transmissions must
 * agree with one another. Random input comes from generators and samplers with fixed seeds, and
 * the statistical bounds are several standard errors wide.
 */
#include "core/scenequeries.h"

#include "common/threadpool.h"
#include "core/bounce.h"
#include "core/instance.h"
#include "core/lightsample.h"
#include "core/mediumtracker.h"
#include "core/preparedata.h"
#include "core/renderercontrol.h"
#include "core/scene.h"
#include "core/stokesvectors.h"
#include "geometries/sphere.h"
#include "intersectors/arbor/arborintersector.h"
#include "intersectors/embree/embreeintersector.h"
#include "nodes/environments/uniformenvironment.h"
#include "tests/core/recordtestnodes.h"
#include "tests/support/spheremesh.h"

#include "tests/distributions/chisquare.h"
#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <limits>
#include <random>

namespace
{

using Vec3d = GableMath::Vec3<double>;
using Vec3f = GableMath::Vec3<float>;

// Turns N weights into the N + 1 running totals that pickLight searches: {2, 1, 1} becomes {0, 2,
// 3, 4}, and instance i owns the interval from C[i] up to but not including C[i + 1]. No weights
// give {0}, a table without intervals.
std::vector<float> cumulativeOf(const std::vector<float>& weights)
{
    std::vector<float> c(1, 0.0f);
    // The sum runs in double and only the stored entries are rounded, so rounding errors do not
    // pile up over a long table.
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
    // Without instances the environment takes every sample, without an environment it takes none,
    // and with both the share is one half. With neither the result is 0, not a division by zero.
    const Case cases[] = {{true, true, 0.5}, {true, false, 1.0}, {false, true, 0.0}, {false, false, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.environment << c.instances);
        // Exact comparison is right here because 0, 0.5 and 1 have exact binary representations.
        EXPECT_EQ(SceneQueries::environmentProbability(c.environment, c.instances), c.pE);
    }
}

// The stepping search must land in the interval holding c for every table
// size, including one instance and tables with a zero-width interval.
TEST(SceneQueries, PickLightFindsTheIntervalOfEveryNumber)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> W(0.01f, 5.0f);
    // Running through every size up to 70 covers powers of two and their neighbours, where a
    // stepping search is most likely to miss the last interval or step past the end.
    for (int count = 1; count <= 70; ++count) {
        std::vector<float> weights(count);
        for (float& w : weights)
            w = W(rng);
        // The first two weights sum to at least 0.02, where neighbouring floats are about 1.9e-9
        // apart, so adding 1e-12 is far below what an entry can resolve. Requiring more than three
        // weights keeps this interval away from the end of the table.
        if (count > 3)
            weights[2] = 1e-12f; // vanishes in the float running total
        std::vector<float> C = cumulativeOf(weights);
        for (int k = 0; k < 500; ++k) {
            // Midpoints of 500 equal cells, from 0.001 to 0.999, so neither 0 nor 1 occurs; the
            // end values have their own test.
            double u = (k + 0.5) / 500.0;
            float p = -1, left = -1;
            int i = SceneQueries::pickLight(C, u, &p, &left);
            // The searched number is rebuilt with the rounding to float, since a double could fall
            // on the other side of a table entry and fail the interval checks below.
            float c = static_cast<float>(C.back() * u);
            SCOPED_TRACE(testing::Message() << "instances " << count << " u " << u);
            ASSERT_GE(i, 0);
            ASSERT_LT(i, count);
            // Closed on the left and open on the right: a number equal to an entry belongs to the
            // interval that starts there. The strict upper bound also means that an interval of
            // zero width can never be picked.
            EXPECT_LE(C[i], c);
            EXPECT_LT(c, C[i + 1]);
            // The probability comes from the rounded table and not from the weight, so it
            // describes the interval that the search really uses.
            EXPECT_FLOAT_EQ(p, (C[i + 1] - C[i]) / C.back());
            // The position inside the chosen interval, rescaled to [0, 1), can serve as a fresh
            // random number. A value of exactly 1 would break that use.
            EXPECT_GE(left, 0.0f);
            EXPECT_LT(left, 1.0f);
        }
    }
}

TEST(SceneQueries, PickLightEdgeNumbersAndEmptyTables)
{
    // The table is {0, 2, 3, 4}. For u = 0.5 the number is 2, which equals C[1] and so gives index
    // 1; for u = 0.99 it is 3.96, in the last interval; for u = 1 it is 4, which no half-open
    // interval contains.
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
        // Both outputs are optional and may be null.
        EXPECT_EQ(SceneQueries::pickLight(C, c.u, nullptr, nullptr), c.index);
    }
    // 7 is a marker: a table without instances must return -1 and leave the caller's probability
    // as it was.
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
    // The weights are multiples of 1/4 and sum to 32.25, so the float table holds them exactly.
    // The rarest, 0.25, still expects about 1550 of the 200000 draws, enough for the chi-square
    // test.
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
        // Averaged per instance below. The mean of n uniform numbers has standard error 1 /
        // sqrt(12 n) and five of them are allowed: about 0.037 for the rarest instance, much less
        // for the common ones.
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
            // Aims at the middle of the interval of instance i, so that rounding cannot move the
            // pick to a neighbour. For i = 0 this is 1.5 / 32.25.
            double u = (C[i] + 0.5 * weights[i]) / total;
            ASSERT_EQ(SceneQueries::pickLight(C, u, &p, nullptr), static_cast<int>(i));
            // The hit side works from the weight and the total alone, without a search, and must
            // reach the pick probability times the share left to instances. For the first weight
            // that is 3 / 32.25 = 0.093 with pE = 0 and half of it with pE = 0.5.
            EXPECT_FLOAT_EQ(SceneQueries::lightWeightFactor(weights[i], C.back(), pE), p * (1.0 - pE));
        }
    }
}

TEST(SceneQueries, HitWeightOfAnEnvironmentOnlySceneIsZero)
{
    // No instance emits: the lights total is 0 and every hit weighs 0.
    float f = SceneQueries::lightWeightFactor(0.0f, 0.0f, 1.0);
    // Computed naively this is 0 / 0; a NaN here would spread into every density that is
    // multiplied by the factor.
    EXPECT_EQ(f, 0.0f);
    // A positive weight over a total of 0 would otherwise be infinite.
    EXPECT_TRUE(std::isfinite(SceneQueries::lightWeightFactor(2.0f, 0.0f, 1.0)));
    // With the whole share given to the environment, 1/4 is multiplied by 1 - 1.
    EXPECT_EQ(SceneQueries::lightWeightFactor(1.0f, 4.0f, 1.0), 0.0f);
}

TEST(SceneQueries, EnvironmentRayOriginLiesOutsideTheBox)
{
    const AABB<double> box(Vec3d(-1, -1, -1), Vec3d(1, 1, 1));
    Vec3d o = SceneQueries::environmentRayOrigin(box, Vec3d(0, 0, 0), Vec3f(0, 0, 1));
    // The origin lies upstream of the point, at the distance of the farthest corner. From the
    // centre of this box that is sqrt(3), so light travelling along +z starts at z = -1.732.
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
        // The three low bits of c choose the low or high side on x, y and z, which visits all
        // eight corners.
        for (int c = 0; c < 8; ++c)
            far = std::max(far, (Vec3d((c & 1) ? 1 : -1, (c & 2) ? 1 : -1, (c & 4) ? 1 : -1) - p).length());
        // The direction is rounded to float, so its length can differ slightly from 1; the
        // relative slack of 1e-6 absorbs that.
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
    // Light along +x can enter only through the face x = -1, whose area is 1 * 2, hence the
    // density 1/2. The two numbers run along y and z: 0.3 gives y = 0.3 and 0.7 gives z = 3.4.
    float density = SceneQueries::sampleEnvironmentIncidentPoint(box, Vec3f(1, 0, 0), 0.3, 0.7, &point);
    EXPECT_FLOAT_EQ(density, 1.0f / (1.0f * 2.0f));
    // The point sits 0.001 upstream of the face, so a ray started there still meets geometry that
    // touches the box.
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
        // One density holds for every point whichever face it is on: choosing a face by its
        // projected area cancels that area in the density on the face.
        ASSERT_FLOAT_EQ(p, static_cast<float>(1.0 / S));
        // Undoes the 0.001 step against the light, so that the entry face can be recognised by its
        // coordinate.
        Vec3d onFace = point + Vec3d(k) * 0.001;
        // k.x < 0: the face x = max; k.y > 0: y = min; k.z > 0: z = min.
        if (std::fabs(onFace.x - 3.0) < 1e-9)
            observed[0] += 1;
        else if (std::fabs(onFace.y - 0.0) < 1e-9)
            observed[1] += 1;
        else if (std::fabs(onFace.z - 2.0) < 1e-9) {
            observed[2] += 1;
            // The mean of y over the z face checks the spread within a face. The box spans 0 to 1
            // in y, so it should be 0.5.
            meanY += onFace.y;
        } else
            ADD_FAILURE() << "point off the entry faces";
    }
    std::vector<double> expected{samples * std::fabs(2.0 * k.x) / S, samples * std::fabs(8.0 * k.y) / S,
                                 samples * std::fabs(4.0 * k.z) / S};
    ChiSquareResult chi = chiSquareTest(observed, expected);
    EXPECT_TRUE(chi.passed) << chi.describe();
    EXPECT_NEAR(meanY / observed[2], 0.5, 0.02); // uniform across the face
    // Asked with the reversed direction. The projected area is a sum of absolute values, so k and
    // -k share one density.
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
    // Each case has a projected area of 0 by another route: an empty box, a box whose only
    // extended face is parallel to the light, and a box without any extent. The reciprocal of the
    // area must not be formed for them.
    const Case cases[] = {
        {"no geometry", AABB<double>(), Vec3f(0, 0, 1)},
        {"flat box seen edge-on", AABB<double>(Vec3d(0, 0, 0), Vec3d(1, 1, 0)), Vec3f(1, 0, 0)},
        {"single point", AABB<double>(Vec3d(1, 1, 1), Vec3d(1, 1, 1)), Vec3f(0, 1, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Vec3d point;
        // A density of 0 reports that there is no area to enter through, and the point must still
        // hold finite numbers.
        EXPECT_EQ(SceneQueries::sampleEnvironmentIncidentPoint(c.box, c.k, 0.5, 0.5, &point), 0.0f);
        EXPECT_TRUE(std::isfinite(point.x) && std::isfinite(point.y) && std::isfinite(point.z));
        EXPECT_EQ(SceneQueries::environmentIncidentProbability(c.box, c.k), 0.0f);
    }
}

namespace
{

// Only the address of a medium matters to the search; the name labels the object for the reader.
struct Medium
{
    const char* name;
};

// A medium tracker unit as a stack of media.
struct FakeUnit
{
    // Innermost bookkeeping is left out: the vector just keeps media in the order they were
    // entered, and the tests compare that order too.
    std::vector<Medium*> media;
    void enterMedium(Medium* m) { media.push_back(m); }
    // Removes the latest entry of the medium, so nested uses of one medium unwind one at a time.
    // Leaving a medium that was never entered changes nothing.
    void exitMedium(Medium* m)
    {
        // The search runs from the back; std::next(it).base() then turns the reverse iterator into
        // the forward iterator of the same element, which erase needs.
        auto it = std::find(media.rbegin(), media.rend(), m);
        if (it != media.rend())
            media.erase(std::next(it).base());
    }
};

// One hit as the search's callback reports it. A back face means that the ray leaves the medium
// there, and a null medium marks a surface that encloses none.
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
    // A back face met without its front face before it shows that the origin was already inside
    // that medium. A front and back pair, like the water drop, lies wholly ahead and must cancel
    // out. Surviving media are listed in the order the ray leaves them.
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
        // The callback hands out the next surface at each call and returns false when none remain,
        // which is how the search ends normally and returns true.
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
    // Drops messages logged earlier, so that the warning found below belongs to this search.
    LogCapture::instance().clear();
    FakeUnit unit;
    long calls = 0;
    // This callback never reports an end, so only the limit on the number of hits can stop the
    // search.
    bool ok = SceneQueries::traceOriginMedia<FakeUnit, Medium>(&unit, [&](Medium** m, bool* back) {
        ++calls;
        *m = &fog;
        *back = true;
        return true;
    });
    EXPECT_FALSE(ok);
    // Every surface claimed to leave fog, yet an abandoned search must not put a partial answer on
    // the unit.
    EXPECT_TRUE(unit.media.empty());
    // Pins the limit exactly: the callback is asked maxMediumHits times and not once more.
    EXPECT_EQ(calls, SceneQueries::maxMediumHits);
    std::vector<std::string> logged = LogCapture::instance().take();
    EXPECT_NE(std::find(logged.begin(), logged.end(), messages[0]), logged.end());
}

// ---------------------------------------------------------------------------
// The scene's queries over real instances, geometries and intersectors.

namespace
{

constexpr double kPi = 3.14159265358979323846;

// A scene of separate emitting spheres and a tessellated emitting sphere,
// prepared instance by instance, with either intersector, an environment and
// optionally a glass shell (pass-through, enclosing a glass medium) around
// the first lamp.
struct LightScene
{
    // Declared ahead of control, which is built with its address and so must be constructed after
    // it and destroyed before it.
    std::atomic<bool> stop{false};
    RendererControl control{&stop};
    ThreadPool pool{2};
    std::unique_ptr<PrepareData> data;
    Scene scene;
    RecordsTestEnvironment environment;
    std::vector<std::unique_ptr<RecordsTestEmitter>> emitters;
    std::shared_ptr<RecordsTestMaterial> glass = std::make_shared<RecordsTestMaterial>("glass", true, 0.5f);
    RecordsTestMedium glassMedium{"glassmedium", 1.5f};
    // Raw pointers in the order of the lamp list, with the shell kept apart. They stay valid while
    // scene.instances grows because the vector holds unique_ptrs and the instances themselves do
    // not move.
    std::vector<Instance*> lamps;
    Instance* shell = nullptr;

    struct Lamp
    {
        // An importancePerArea of 0 makes a lamp that is plain geometry: it gets no emitter and so
        // does not take part in light sampling.
        Vec3d position;
        double scale;
        float importancePerArea;
        bool mesh;
    };

    // The order matters: geometry types are prepared first, then each instance, then the
    // intersector is built over all of them, and last the light table is filled from the weights
    // of the prepared instances.
    LightScene(bool embree, double pE, const std::vector<Lamp>& lampList, bool withShell)
    {
        data = PrepareData::prepareScene(nullptr, nullptr, nullptr, 0.0f, 0.0f, &control, &pool);
        auto ball = std::make_shared<Sphere>();
        auto mesh = tessellatedUnitSphere(16, 32);
        ball->prepareType(*data);
        mesh->prepareType(*data);
        // Set before any instance uses the material, so the shell is prepared with its medium in
        // place.
        glass->bulkMedium = &glassMedium;
        for (const Lamp& l : lampList) {
            // An emitter is created for every lamp, but attached only when the importance is
            // positive, so lamps and emitters keep the same indices.
            emitters.push_back(std::make_unique<RecordsTestEmitter>(l.importancePerArea));
            auto material = std::make_shared<RecordsTestMaterial>("lamp");
            if (l.importancePerArea > 0.f)
                material->emitter = emitters.back().get();
            add(l.mesh ? std::shared_ptr<AbstractGeometry>(mesh) : ball, l.position, l.scale, material);
            lamps.push_back(scene.instances.back().get());
        }
        if (withShell) {
            // Reuses the unit ball at scale 3, which gives a shell of radius 3 around the first
            // lamp.
            add(ball, lampList.front().position, 3.0, glass);
            shell = scene.instances.back().get();
        }
        if (embree)
            scene.intersector = std::make_unique<EmbreeIntersector>();
        else
            scene.intersector = std::make_unique<ArborIntersector>();
        scene.intersector->build(&scene.instances, *data);
        // The weight is tested after the cast to float, so one that vanishes in float never enters
        // the table as an interval of zero width.
        for (const auto& i : scene.instances)
            if (static_cast<float>(i->lightWeight()) > 0.f)
                scene.lights.insertElement(i.get(), static_cast<float>(i->lightWeight()));
        // Points at the fixture's own environment. Tests may replace the pointer, and the
        // replacement must then outlive its use by the scene.
        scene.environment = &environment;
        scene.environmentProbability = pE;
    }
    // Waits for the pool's work first, then drops the intersector ahead of the PrepareData it was
    // built with.
    ~LightScene()
    {
        pool.sync();
        scene.intersector.reset();
        data.reset();
    }

    // Places, shapes and dresses the instance before prepare, which needs the finished set-up. A
    // failed prepare is recorded as a test failure, but the instance is still added, so the
    // indices into scene.instances hold.
    void add(const std::shared_ptr<AbstractGeometry>& g, const Vec3d& at, double scale,
             const std::shared_ptr<AbstractMaterial>& material)
    {
        auto instance = std::make_unique<Instance>();
        instance->transform(GableMath::Mat3<double>::diagonal(scale, scale, scale));
        instance->translation = at;
        instance->setGeometry(g);
        instance->material = material;
        EXPECT_TRUE(instance->prepare(*data));
        scene.instances.push_back(std::move(instance));
    }
};

// The three emitters come first, so lamp indices 0 to 2 match the counters in the tests. From (0,
// 0, -5) a ray along +z meets the first lamp at z = -1, while one along -y meets nothing; several
// tests rely on both.
const std::vector<LightScene::Lamp> kLamps = {
    {Vec3d(0, 0, 0), 1.0, 1.0f, false},
    {Vec3d(8, 0, 0), 1.0, 3.0f, false},
    {Vec3d(0, 8, 0), 1.5, 2.0f, true},
    {Vec3d(0, 0, 8), 1.0, 0.0f, false}, // does not emit
};

// Makes a bare end point for occlusion queries, with an orthonormal frame around +z but without
// instance or material. The normal is the same wherever the point is put.
Bounce surfacePoint(const Vec3d& p)
{
    Bounce b;
    b.position = p;
    b.normal = b.geometricNormal = Vec3f(0.f, 0.f, 1.f);
    b.tangent = Vec3f(1.f, 0.f, 0.f);
    b.bitangent = Vec3f(0.f, 1.f, 0.f);
    return b;
}

} // namespace

// Light samples pick the emitting instances in proportion to their weights,
// and a hit on a sampled point reports the density of sampling it.
TEST(SceneLightTransport, LightSamplesFollowTheWeightsAndHitsReportTheirDensity)
{
    for (bool embree : {false, true}) {
        SCOPED_TRACE(embree ? "embree" : "arbor");
        LightScene s(embree, 0.5, kLamps, false);
        ASSERT_EQ(s.scene.lights.size(), 3);
        RecordsTestSampler sampler(7);
        const int samples = 30000;
        std::vector<double> observed(3, 0.0), expected(3, 0.0);
        int environmentSamples = 0, compared = 0;
        double worst = 0.0;
        for (int k = 0; k < samples; ++k) {
            sampler.nextVector();
            Bounce b;
            // EyePath is cleared here and on the hit below, so both densities are asked under the
            // same conditions.
            b.flags &= ~uint32_t(Bounce::EyePath);
            s.scene.sampleLightSource(&b, &sampler, nullptr);
            if (b.hasFlag(Bounce::Environment)) {
                ++environmentSamples;
                // The share 0.5 times the uniform density over the sphere, 1 / (4 pi), is about
                // 0.0398.
                EXPECT_FLOAT_EQ(b.lightSourcePdf, 0.5f / float(4.0 * kPi));
                continue;
            }
            int which = -1;
            for (int i = 0; i < 3; ++i)
                if (b.instance == s.lamps[i])
                    which = i;
            ASSERT_GE(which, 0);
            observed[which] += 1;
            // Aim at the sampled point from just off the surface.
            if (k % 10 == 0) {
                const Vec3d n(b.normal);
                // The start is 0.25 off the surface, and the gaps between the lamps are at least
                // 5.5, so the first thing hit is the sampled lamp, near the sampled point.
                Ray ray(b.position + n * 0.25, Vec3d(-b.normal));
                Bounce hit;
                hit.flags &= ~uint32_t(Bounce::EyePath);
                s.scene.collide(&hit, &ray);
                ASSERT_EQ(hit.instance, b.instance);
                // Keeps only the largest relative difference, so a systematic mismatch gives one
                // failure at the end instead of thousands.
                worst = std::max(worst, std::fabs(hit.lightSourcePdf / b.lightSourcePdf - 1.0));
                ++compared;
            }
        }
        const double total = s.scene.lights.totalWeight();
        // Environment draws are taken out first, because the weights divide only the draws that
        // went to lamps.
        for (int i = 0; i < 3; ++i)
            expected[i] = (samples - environmentSamples) * s.lamps[i]->lightWeight() / total;
        ChiSquareResult chi = chiSquareTest(observed, expected);
        EXPECT_TRUE(chi.passed) << chi.describe();
        // A binomial count of 30000 draws at one half has a standard deviation of about 87, so
        // four of them allow roughly 346 either way.
        EXPECT_NEAR(environmentSamples, samples * 0.5, 4.0 * std::sqrt(samples * 0.25));
        // Guards against an empty comparison: one draw in ten is eligible and about half of those
        // are lamps, so near 1500 are expected.
        EXPECT_GT(compared, 1000);
        EXPECT_LT(worst, 2e-3) << "hit and sample densities of one point differ";
    }
}

TEST(SceneLightTransport, EnvironmentShareOfOneAndOfZero)
{
    for (double pE : {0.0, 1.0}) {
        SCOPED_TRACE(pE);
        LightScene s(false, pE, kLamps, false);
        RecordsTestSampler sampler(3);
        for (int k = 0; k < 2000; ++k) {
            sampler.nextVector();
            Bounce b;
            MediumTracker tracker;
            s.scene.sampleLightSource(&b, &sampler, &tracker);
            // At shares of 0 and 1 the choice must not depend on the random number, so every
            // single draw is asserted.
            ASSERT_EQ(b.hasFlag(Bounce::Environment), pE == 1.0);
            if (pE == 1.0) {
                EXPECT_TRUE(b.hasFlag(Bounce::FixedDirection));
                EXPECT_EQ(b.directionState, 2u);
                EXPECT_NEAR(b.kL.length(), 1.f, 1e-5f);
                // For an environment point the two directions are exact opposites, negated and not
                // computed separately.
                EXPECT_EQ(b.kE, -b.kL);
                EXPECT_FLOAT_EQ(b.lightSourcePdf, float(1.0 / (4.0 * kPi)));
                EXPECT_EQ(b.frontMedium, AbstractMedium::defaultMedium().get());
            }
        }
    }
}

namespace {

// Compares without tolerance. A settled point must come from the same arithmetic as the eager one,
// not merely land close to it.
void expectSameLightPoint(const Bounce& a, const Bounce& b)
{
    EXPECT_EQ(a.position, b.position);
    EXPECT_EQ(a.normal, b.normal);
    EXPECT_EQ(a.geometricNormal, b.geometricNormal);
    EXPECT_EQ(a.kE, b.kE);
    EXPECT_EQ(a.kL, b.kL);
    EXPECT_EQ(a.kEt, b.kEt);
    EXPECT_EQ(a.kLt, b.kLt);
    for (int c = 0; c < 5; ++c)
        EXPECT_EQ(a.shadingCoords[c], b.shadingCoords[c]);
    EXPECT_EQ(a.lightSourcePdf, b.lightSourcePdf);
}

} // namespace

// A caller may leave the density of an environment light point for later,
// and its direction too: only an environment whose density follows from the
// direction lets the first, only one that makes its direction of two
// numbers the second; the numbers taken, and the point once settled, are
// those of the eager draw.
TEST(SceneLightTransport, DeferredEnvironmentPointIsTheEagerOne)
{
    // Cosine-distributed about +z; densityFromDirection and
    // directionFromTwoNumbers as told.
    class CosineEnvironment : public RecordsTestEnvironment
    {
    public:
        CosineEnvironment(bool density, bool direction) : density(density), direction(direction) {}
        Vec3f sampleDirection(AbstractSampler* sampler, float* pdf) const override
        {
            // The first number is drawn in its own statement because C++ leaves the order of
            // evaluating function arguments open. Two draws inside one call could swap the numbers
            // and break the match with a deferred draw.
            const double u1 = sampler->next();
            const Vec3f d = directionFromNumbers(u1, sampler->next());
            *pdf = sampleProbability(d);
            return d;
        }
        Vec3f directionFromNumbers(double u1, double u2) const override
        {
            // A radius of sqrt(u1) on the unit disk, lifted to the hemisphere, gives the density z
            // / pi. For u1 = 0.25 and u2 = 0 the direction is (0.5, 0, 0.866) and its density
            // about 0.276.
            const double r = std::sqrt(u1), phi = 2.0 * kPi * u2;
            return Vec3f(float(r * std::cos(phi)), float(r * std::sin(phi)), float(std::sqrt(1.0 - r * r)));
        }
        float sampleProbability(const Vec3f& d) const override { return std::max(d.z, 0.f) / float(kPi); }
        bool densityFromDirection() const override { return density; }
        bool directionFromTwoNumbers() const override { return direction; }
        const bool density, direction;
    };
    // Covers all four combinations. The last one offers a direction from two numbers but no
    // density from the direction, and then nothing may be deferred.
    for (const auto& [density, direction] : {std::pair{false, false}, {true, false}, {true, true}, {false, true}}) {
        SCOPED_TRACE(testing::Message() << density << direction);
        LightScene s(false, 0.5, kLamps, false);
        const CosineEnvironment environment(density, direction);
        s.scene.environment = &environment;
        // Equal seeds, so both samplers give the same numbers as long as both draws take equally
        // many.
        RecordsTestSampler eager(5), deferred(5);
        int environmentPoints = 0;
        for (int k = 0; k < 200; ++k) {
            Bounce a, b;
            Scene::PendingLightPoint later;
            // Set to true beforehand so that stale values would show: sampleLightSource must
            // overwrite both flags, also for lamp points, where nothing waits.
            later.density = later.direction = true;
            s.scene.sampleLightSource(&a, &eager, nullptr);
            s.scene.sampleLightSource(&b, &deferred, nullptr, &later);
            // Equal next numbers show that both draws used up the same amount. The check itself
            // takes one number from each sampler and so keeps them in step.
            ASSERT_EQ(eager.next(), deferred.next());
            ASSERT_EQ(a.hasFlag(Bounce::Environment), b.hasFlag(Bounce::Environment));
            const bool onEnvironment = a.hasFlag(Bounce::Environment);
            EXPECT_EQ(later.density, density && onEnvironment);
            // The direction waits only with the density (the density of a
            // point drawn whole comes with it).
            EXPECT_EQ(later.direction, density && direction && onEnvironment);
            if (onEnvironment) {
                ++environmentPoints;
                ASSERT_GT(a.lightSourcePdf, 0.f);
                // Until it is settled, a waiting density reads as 0 and must not be used as a
                // divisor.
                EXPECT_EQ(b.lightSourcePdf, later.density ? 0.f : a.lightSourcePdf);
                if (!later.direction) {
                    // The density can be asked for without settling, but only once the direction
                    // is known, hence the condition.
                    EXPECT_EQ(s.scene.lightSourceDensity(b), a.lightSourcePdf);
                }
            }
            // What the point gives before it settles: its wavelengths.
            LightSample wa(3, 380.f, 780.f), wb(3, 380.f, 780.f);
            a.sampleWavelengths(&wa, 0.3f);
            b.sampleWavelengths(&wb, 0.3f);
            EXPECT_EQ(wa.wavelengthCode, wb.wavelengthCode);
            // Called for every point, including lamps and points with nothing waiting, for which
            // it must change nothing.
            s.scene.settleLightSource(&b, &later);
            EXPECT_FALSE(later.any());
            expectSameLightPoint(a, b);
        }
        EXPECT_GT(environmentPoints, 50);
    }
}

// The uniform sky lets its density wait, and its direction too under a
// sampler that makes its sphere directions of two numbers (not under the
// Metropolis sampler, which draws them its own way): settled, the point is
// the eager one.
TEST(SceneLightTransport, DeferredUniformSkyPointIsTheEagerOne)
{
    class MetropolisFlaggedSampler : public RecordsTestSampler
    {
    public:
        using RecordsTestSampler::RecordsTestSampler;
        // Only the answer to this question differs from the base sampler; the numbers are the
        // same, so what changes is how the sky uses them.
        bool metropolisType() const override { return true; }
    };
    for (const bool metropolis : {false, true}) {
        SCOPED_TRACE(testing::Message() << "metropolis " << metropolis);
        LightScene s(false, 0.5, kLamps, false);
        const UniformEnvironment sky("sky");
        s.scene.environment = &sky;
        RecordsTestSampler plainEager(9), plainDeferred(9);
        MetropolisFlaggedSampler flaggedEager(9), flaggedDeferred(9);
        // Bound by reference, so the virtual metropolisType of the chosen sampler still decides
        // how the sky draws.
        AbstractSampler& eager = metropolis ? static_cast<AbstractSampler&>(flaggedEager) : plainEager;
        AbstractSampler& deferred = metropolis ? static_cast<AbstractSampler&>(flaggedDeferred) : plainDeferred;
        int environmentPoints = 0;
        for (int k = 0; k < 200; ++k) {
            Bounce a, b;
            Scene::PendingLightPoint later;
            s.scene.sampleLightSource(&a, &eager, nullptr);
            s.scene.sampleLightSource(&b, &deferred, nullptr, &later);
            ASSERT_EQ(eager.next(), deferred.next());
            const bool onEnvironment = a.hasFlag(Bounce::Environment);
            environmentPoints += onEnvironment;
            EXPECT_EQ(later.density, onEnvironment);
            // The density still waits under the Metropolis flag; only the direction is drawn at
            // once.
            EXPECT_EQ(later.direction, onEnvironment && !metropolis);
            if (onEnvironment) {
                EXPECT_FLOAT_EQ(a.lightSourcePdf, float(0.5 / (4.0 * kPi)));
            }
            s.scene.settleLightSource(&b, &later);
            expectSameLightPoint(a, b);
        }
        EXPECT_GT(environmentPoints, 50);
    }
}

// Lit only by its environment: no instance carries light weight, yet every
// density stays finite.
TEST(SceneLightTransport, EnvironmentOnlySceneGivesFiniteDensities)
{
    std::vector<LightScene::Lamp> dark = kLamps;
    for (auto& l : dark)
        l.importancePerArea = 0.f;
    LightScene s(false, 1.0, dark, false);
    ASSERT_EQ(s.scene.lights.size(), 0);
    Ray toSphere(Vec3d(0, 0, -5), Vec3d(0, 0, 1));
    Bounce hit;
    s.scene.collide(&hit, &toSphere);
    ASSERT_EQ(hit.instance, s.lamps[0]);
    EXPECT_EQ(hit.lightSourcePdf, 0.f);
    // Checked apart from the zero density above, because this factor could still come from a
    // division by the light total of 0.
    EXPECT_TRUE(std::isfinite(hit.areaPdfFactor));

    // Emitting instances left out of the light weights (a scene whose
    // weights total 0): a hit on one weighs 0, not an infinite density.
    LightScene lit(false, 1.0, kLamps, false);
    // Emptied after construction, so the instances keep positive weights while the total is 0.
    // This is the case that would divide a positive number by 0.
    lit.scene.lights = DiscreteDistribution<Instance*>();
    Ray toLamp(Vec3d(0, 0, -5), Vec3d(0, 0, 1));
    Bounce lampHit;
    lit.scene.collide(&lampHit, &toLamp);
    ASSERT_EQ(lampHit.instance, lit.lamps[0]);
    EXPECT_EQ(lampHit.lightSourcePdf, 0.f);

    // An eye ray that leaves the scene.
    Ray away(Vec3d(0, 0, -5), Vec3d(0, -1, 0));
    Bounce sky;
    s.scene.collide(&sky, &away);
    // Every bit of the mask must be set; the other flags are not looked at.
    EXPECT_EQ(sky.flags & 0x3008u, 0x3008u);
    // The ray travels along -y: kE points back against it and kL onward along it.
    EXPECT_EQ(sky.kE, Vec3f(0.f, 1.f, 0.f));
    EXPECT_EQ(sky.kL, Vec3f(0.f, -1.f, 0.f));
    EXPECT_FLOAT_EQ(sky.lightSourcePdf, float(1.0 / (4.0 * kPi)));
    EXPECT_EQ(sky.environment, &s.environment);
    EXPECT_EQ(sky.interfaceMedium, AbstractMedium::defaultMedium().get());
    // Its entry point on the scene's box and the density of entry points.
    RecordsTestSampler sampler(5);
    Bounce entry = sky;
    // Cleared first, so that finding the flag set afterwards proves that the sampling of the entry
    // point set it.
    entry.flags &= ~uint32_t(Bounce::NoSafeDistance);
    const float density = s.scene.sampleEnvironmentIncidentPoint(&entry, &sampler);
    EXPECT_TRUE(std::isfinite(density));
    EXPECT_GT(density, 0.f);
    EXPECT_TRUE(entry.hasFlag(Bounce::NoSafeDistance));
    // Asked with the untouched copy, which never saw the entry point: the density depends on the
    // direction and the box, not on the point drawn.
    EXPECT_FLOAT_EQ(s.scene.environmentIncidentProbability(sky), density);
    const Vec3d origin = s.scene.environmentRayOrigin(Vec3d(0, 0, 0), Vec3f(0.f, 0.f, 1.f));
    const AABB<double>& box = s.scene.intersector->boundingBox();
    bool inside = true;
    for (int a = 0; a < 3; ++a)
        inside = inside && origin[a] >= box.min[a] && origin[a] <= box.max[a];
    // Being outside on one axis is enough, so the flag needs all three coordinates within the
    // bounds to stay true.
    EXPECT_FALSE(inside);
}

TEST(SceneLightTransport, ScatteringCollisionsStopAtTheSampledDistance)
{
    LightScene s(false, 0.5, kLamps, false);
    Ray ray(Vec3d(0, 0, -5), Vec3d(0, -1, 0));
    Bounce b;
    s.scene.collideWithScatter(&b, &ray, 2.5f);
    EXPECT_TRUE(b.hasFlag(Bounce::Volume));
    // The ray misses all lamps, so the full 2.5 is travelled downwards from y = 0.
    EXPECT_DOUBLE_EQ(b.position.y, -2.5);
    EXPECT_EQ(b.kE, Vec3f(0.f, 1.f, 0.f));
    EXPECT_EQ(b.kEt, Vec3f(0.f, 0.f, 1.f));
    EXPECT_EQ(b.material, nullptr);
    // Without a lower bound the distance counts from the origin.
    Ray unbounded(Vec3d(0, 0, -5), Vec3d(0, -1, 0));
    // The lower bound is a fraction, and -1 / 0 stands for minus infinity. Adding the sampled
    // distance to it would give no usable position.
    unbounded.tMinNum = -1.0;
    unbounded.tMinDen = 0.0;
    s.scene.collideWithScatter(&b, &unbounded, 1.5f);
    EXPECT_TRUE(b.hasFlag(Bounce::Volume));
    EXPECT_DOUBLE_EQ(b.position.y, -1.5);
    // A surface before the distance is hit as by collide.
    Ray toSphere(Vec3d(0, 0, -5), Vec3d(0, 0, 1));
    // The same bounce still holds the scatter point from before, so the surface hit has to replace
    // its contents. The sphere is 4 away, well short of 10.
    s.scene.collideWithScatter(&b, &toSphere, 10.f);
    EXPECT_EQ(b.instance, s.lamps[0]);
    EXPECT_NEAR(b.position.z, -1.0, 1e-6);
}

TEST(SceneLightTransport, OcclusionThroughEmptySpaceAttenuatesOnce)
{
    LightScene s(false, 0.5, kLamps, false);
    RecordsTestMedium fog("fog");
    fog.absorption = 0.1f;
    const Bounce a = surfacePoint(Vec3d(4, 4, 4));
    const Bounce b = surfacePoint(Vec3d(4, 4, -1));
    MediumTracker tracker;
    // Fog is entered by hand, so the tracker says that the segment starts in fog although no
    // surface encloses it.
    tracker.unit.enterMedium(&fog);
    // Across these tests a hint of 0 means blocked, 1 means a transmission probability of 1, and 2
    // that the full query must decide. Pure absorption still gives 1, because it dims S without
    // changing the probability.
    EXPECT_EQ(s.scene.occlusionHint(a, b, tracker), 1);
    StokesVectors S(StokesVectors::Radiance, 1);
    // Restores unit radiance before each query; without it the attenuation of one query would
    // carry over into the next.
    S.resetOne(Vec3f(1.f, 0.f, 0.f), Vec3f(0.f, 1.f, 0.f));
    EXPECT_EQ(s.scene.occlusion(a, b, &S, &tracker), 1.f);
    // The medium records each distance it is asked about, so a single entry shows that the segment
    // was attenuated once and not in pieces.
    ASSERT_EQ(fog.distances.size(), 1u);
    EXPECT_FLOAT_EQ(fog.distances[0], 5.f);
    // Absorption 0.1 over 5 units leaves exp(-0.5), about 0.607. The radiance is the vector times
    // the shared scale, so neither alone gives the answer.
    EXPECT_NEAR(S.vectors[0].x[0] * S.scale, std::exp(-0.5f), 1e-6f);

    // From a vertex without safe distance (an entry point of environment
    // light) the segment still has its length, not an unbounded one.
    Bounce start = a;
    start.flags |= Bounce::NoSafeDistance;
    fog.distances.clear();
    S.resetOne(Vec3f(1.f, 0.f, 0.f), Vec3f(0.f, 1.f, 0.f));
    EXPECT_EQ(s.scene.occlusion(start, b, &S, &tracker), 1.f);
    ASSERT_EQ(fog.distances.size(), 1u);
    EXPECT_FLOAT_EQ(fog.distances[0], 5.f);

    // A scattering medium: the probability of crossing without scattering.
    fog.sigma = 0.2f;
    fog.distances.clear();
    S.resetOne(Vec3f(1.f, 0.f, 0.f), Vec3f(0.f, 1.f, 0.f));
    EXPECT_EQ(s.scene.occlusionHint(a, b, tracker), 2);
    // Scattering 0.2 over 5 units gives exp(-1), about 0.368. Absorption is not part of this
    // probability; it goes into S.
    EXPECT_NEAR(s.scene.occlusion(a, b, &S, &tracker), std::exp(-1.f), 1e-4f);
    // Toward an entry point of environment light: blocked by scattering.
    Bounce entry = b;
    entry.flags |= Bounce::NoSafeDistance;
    // The segment is the same as before and only the flag on its end differs, yet the result falls
    // to exactly 0.
    EXPECT_EQ(s.scene.occlusion(a, entry, &S, &tracker), 0.f);

    // An opaque surface in between blocks.
    const Bounce behind = surfacePoint(Vec3d(0, 0, -4));
    const Bounce front = surfacePoint(Vec3d(0, 0, 4));
    // A new tracker without fog, so that the zero results come from the lamp in between and not
    // from scattering.
    MediumTracker empty;
    EXPECT_EQ(s.scene.occlusionHint(front, behind, empty), 0);
    EXPECT_EQ(s.scene.occlusion(front, behind, &S, &empty), 0.f);
}

TEST(SceneLightTransport, OcclusionThroughAPassThroughSurfaceUpdatesTheTracker)
{
    for (bool embree : {false, true}) {
        SCOPED_TRACE(embree ? "embree" : "arbor");
        // A dark lamp at the centre, inside a glass shell of radius 3.
        std::vector<LightScene::Lamp> lamps = {{Vec3d(0, 0, 0), 1.0, 1.0f, false}};
        // The environment share is 0, so each light sample drawn below must land on the one lamp.
        LightScene s(embree, 0.0, lamps, true);
        s.glass->pdfValue = 0.8f;
        const Bounce outside = surfacePoint(Vec3d(0, 0, 10));
        const Bounce inGlass = surfacePoint(Vec3d(0, 0, 2));
        MediumTracker tracker;
        EXPECT_EQ(s.scene.occlusionHint(outside, inGlass, tracker), 2);
        StokesVectors S(StokesVectors::Radiance, 1);
        S.resetOne(Vec3f(1.f, 0.f, 0.f), Vec3f(0.f, 1.f, 0.f));
        // The pass-through probability is returned, while the surface's effect on the light, 0.5,
        // goes into S. Mixing the two up would swap 0.8 and 0.5.
        EXPECT_FLOAT_EQ(s.scene.occlusion(outside, inGlass, &S, &tracker), 0.8f);
        // The query leaves the tracker in the medium of the end point, so a path can continue from
        // there without tracing its media again.
        EXPECT_EQ(tracker.unit.currentMedium(), &s.glassMedium);
        EXPECT_NEAR(S.vectors[0].x[0] * S.scale, 0.5f, 1e-5f);
        ASSERT_EQ(s.glassMedium.distances.size(), 1u);
        // The segment enters the shell at z = 3 and ends at z = 2, so exactly one unit of it lies
        // in glass.
        EXPECT_NEAR(s.glassMedium.distances[0], 1.f, 1e-4f);

        // The media around points: inside the shell (also on the lamp's
        // surface, where light samples start) and outside it.
        EXPECT_EQ(s.scene.traceMediumTracker(Ray(Vec3d(0, 0, 2), Vec3d(0, 1, 0))).unit.currentMedium(),
                  &s.glassMedium);
        EXPECT_EQ(s.scene.traceMediumTracker(Ray(Vec3d(0, 0, 5), Vec3d(0, 1, 0))).unit.currentMedium(),
                  AbstractMedium::defaultMedium().get());
        RecordsTestSampler sampler(9);
        Bounce light;
        light.flags &= ~uint32_t(Bounce::EyePath);
        MediumTracker lightTracker;
        s.scene.sampleLightSource(&light, &sampler, &lightTracker);
        ASSERT_EQ(light.instance, s.lamps[0]);
        // The lamp's surface, at radius 1, lies inside the shell of radius 3, so light starts out
        // in the glass medium rather than the default one.
        EXPECT_EQ(light.frontMedium, &s.glassMedium);
        EXPECT_EQ(lightTracker.unit.currentMedium(), &s.glassMedium);
    }
}

// The survey of the surfaces only lets the queries skip work they do not
// need: the media around points, the occlusion hints and the transmissions
// between points are the same before and after it, with and without media
// and pass-through surfaces, and it finds both.
TEST(SceneLightTransport, SurfaceSurveyChangesNoAnswer)
{
    struct Case
    {
        bool shell, medium, through;
    };
    const Vec3d points[] = {Vec3d(0, 0, 2), Vec3d(0, 0, 5), Vec3d(0, 0, -10), Vec3d(0.5, 2, 0)};
    for (const Case& c : {Case{false, false, false}, Case{true, true, true}, Case{true, true, false},
                          Case{true, false, true}}) {
        for (bool embree : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.shell << c.medium << c.through << (embree ? " embree" : " arbor"));
            // A lamp inside the shell of radius 3 and a mesh lamp outside it.
            const std::vector<LightScene::Lamp> lamps = {{Vec3d(0, 0, 0), 1.0, 1.0f, false},
                                                         {Vec3d(0, 0, 8), 1.0, 1.0f, true}};
            LightScene s(embree, 0.0, lamps, c.shell);
            // Changed on the shared material after the scene is built but before the first
            // answers, so both rounds see the same surfaces. Without a shell no instance uses the
            // material and the values have no effect.
            s.glass->passthrough = c.through;
            s.glass->bulkMedium = c.medium ? &s.glassMedium : nullptr;
            // Collects answers in a fixed order: 4 media for the points, then for each of the 12
            // ordered pairs one hint, two transmissions (probability, then radiance) and the
            // medium after crossing. The index checks at the end depend on this order.
            auto answers = [&] {
                std::vector<const AbstractMedium*> media;
                std::vector<int> hints;
                std::vector<float> transmissions;
                for (const Vec3d& p : points)
                    media.push_back(s.scene.traceMediumTracker(Ray(p, Vec3d(0, 1, 0))).unit.currentMedium());
                for (const Vec3d& a : points)
                    for (const Vec3d& b : points) {
                        // Both references point into the same array, so equal addresses identify
                        // the pairing of a point with itself.
                        if (&a == &b)
                            continue;
                        hints.push_back(s.scene.occlusionHint(surfacePoint(a), surfacePoint(b), MediumTracker()));
                        StokesVectors S(StokesVectors::Radiance, 1);
                        S.resetOne(Vec3f(1.f, 0.f, 0.f), Vec3f(0.f, 1.f, 0.f));
                        MediumTracker tracker;
                        transmissions.push_back(s.scene.occlusion(surfacePoint(a), surfacePoint(b), &S, &tracker));
                        transmissions.push_back(S.vectors[0].x[0] * S.scale);
                        media.push_back(tracker.unit.currentMedium());
                    }
                return std::make_tuple(media, hints, transmissions);
            };
            // Must run before the survey, since afterwards the unshortened answers can no longer
            // be had from this scene.
            const auto general = answers();
            s.scene.surveySurfaces();
            EXPECT_EQ(s.scene.surfaceMedia, c.medium);
            EXPECT_EQ(s.scene.passthroughSurfaces, c.through);
            // Compares the floats exactly as well: skipping work must not change even the last
            // bit.
            EXPECT_EQ(answers(), general);
            // The answers are not all alike: the lamps block, the shell's
            // medium surrounds the points inside it.
            const auto& [media, hints, transmissions] = general;
            EXPECT_EQ(media[0], c.medium ? &s.glassMedium : AbstractMedium::defaultMedium().get());
            EXPECT_EQ(hints[1], 0); // (0, 0, 2) to (0, 0, -10), through the lamp
            // Index 2 is the probability for the second pair, (0, 0, 2) to (0, 0, -10), because
            // each pair stores two values.
            EXPECT_EQ(transmissions[2], 0.f);
            EXPECT_EQ(hints[0], c.shell ? (c.through ? 2 : 0) : 1); // (0, 0, 2) to (0, 0, 5)
            if (c.shell && c.through)
                EXPECT_GT(transmissions[0], 0.f);
            else
                EXPECT_EQ(transmissions[0], c.shell ? 0.f : 1.f);
        }
    }
}

