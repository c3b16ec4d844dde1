/*
 * Tests the steps that turn a loaded scene into one ready to render. The instance steps run as
 * templates over small fakes, chained in their working order: prepare on a thread pool, drop
 * instances without primitives, then build the intersector and the light list. The remaining tests
 * call one step at a time with plain values or with real scene objects. Messages are checked
 * through a shared log capture, which is cleared before the call under test so that earlier output
 * cannot satisfy a check.
 */
#include "core/scenepreparation.h"

#include "common/common.h"
#include "core/instance.h"
#include "core/scene.h"
#include "files/lyric/lyricreader.h"
#include "core/preparedata.h"
#include "geometries/mesh.h"
#include "intersectors/arbor/arborintersector.h"
#include "intersectors/embree/embreeintersector.h"
#include "nodes/spectra/abstractspectrum.h"
#include "nodes/scenenode/noderegistration.h"
#include "core/renderercontrol.h"
#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_map>
#include <mutex>
#include <set>
#include <thread>

namespace
{

// An instance as preparation sees it: a primitive count, a preparation job
// and a light distribution that preparation fills.
struct FakeInstance
{
    // Zero makes the instance empty, so the drop step removes it whatever its weight.
    int32_t primitives = 1;
    float weight = 0.0f;
    // A failing job still counts itself and fills its distribution; only the returned value
    // differs.
    bool fails = false;
    // Atomic because pool threads increment it while other threads may read it. It also makes the
    // struct impossible to copy or move, which is why lists hold it by pointer.
    std::atomic<int> prepared{0};
    DiscreteDistribution<int32_t> lightDistribution;

    int32_t numPrimitives() const { return primitives; }
    bool prepare(const PrepareData&)
    {
        ++prepared;
        // The distribution is built by the instance's own job.
        lightDistribution = DiscreteDistribution<int32_t>();
        // One element carries the whole weight, so the weight alone decides whether the instance
        // counts as emitting. The distribution is replaced first, so a second run would not add to
        // the first.
        lightDistribution.insertElement(0, weight);
        return !fails;
    }
};

using List = std::vector<std::unique_ptr<FakeInstance>>;

// Stands in for a real intersector and records how it was called, so a test can tell on which
// thread the build ran and how many instances it was given.
struct FakeIntersector
{
    bool result = true;
    std::thread::id builtOn;
    // Stays 0 if build is never called, which the failure test uses to show that preparation ended
    // early.
    size_t seen = 0;
    bool build(const List* instances, const PrepareData&)
    {
        builtOn = std::this_thread::get_id();
        seen = instances->size();
        return result;
    }
};

// Builds one instance per entry, as primitive count and weight, in the given order. Tests rely on
// that order when they address instances by index.
List makeList(const std::vector<std::pair<int32_t, float>>& entries)
{
    List list;
    for (auto [primitives, weight] : entries) {
        auto instance = std::make_unique<FakeInstance>();
        instance->primitives = primitives;
        instance->weight = weight;
        list.push_back(std::move(instance));
    }
    return list;
}

// Holds what a preparation call needs. Members are initialized in declaration order: the control
// takes the address of the stop flag, and the prepare data takes the addresses of the control and
// the pool, so those must be declared before their users.
struct Context
{
    std::atomic<bool> stop{false};
    RendererControl control{&stop};
    ThreadPool pool;
    std::unique_ptr<PrepareData> data;
    // A worker count of 0 is valid, and the tests use it as the run without pool threads.
    explicit Context(unsigned threads) : pool(threads)
    {
        data = PrepareData::prepareScene(nullptr, nullptr, nullptr, 0.0f, 0.0f, &control, &pool);
    }
    ~Context() { data.reset(); } // the context goes before the pool
};

// What one run leaves behind for comparison. A run that fails in the instance jobs returns with
// the statistics and both vectors still at their defaults.
struct Outcome
{
    bool ok = false;
    ScenePreparation::Statistics stats;
    std::vector<float> cumulative;
    // Plain pointers into the caller's list, good only while that list lives.
    std::vector<FakeInstance*> lights;
};

// The instance steps of preparation in their order.
Outcome runPreparation(List& list, unsigned threads, FakeIntersector* intersector)
{
    // The pool and prepare data last for this one run, so results are copied into the outcome
    // before returning.
    Context ctx(threads);
    Outcome out;
    if (!ScenePreparation::prepareInstances(list, *ctx.data, ctx.pool))
        return out;
    // Dropping comes after the jobs and before the build, so empty instances are prepared too but
    // reach neither the intersector nor the lights.
    out.stats = ScenePreparation::dropEmptyInstances(list);
    DiscreteDistribution<FakeInstance*> lights;
    out.ok = ScenePreparation::buildIntersectorAndLights(intersector, list, *ctx.data, ctx.pool, &lights);
    out.cumulative = lights.cumulativeTable();
    out.lights = lights.elementList();
    return out;
}

} // namespace

// The setting is split at semicolons and empty pieces are skipped, so leading, doubled and
// trailing separators add no folder: ";;/x;;" gives just "/x".
TEST(ScenePreparation, LibraryFoldersComeFromTheSetting)
{
    struct Case
    {
        const char* setting;
        std::vector<std::string> folders;
    };
    const Case cases[] = {
        {"", {}},
        {"/a/libs", {"/a/libs"}},
        {"/a;/b/c;", {"/a", "/b/c"}},
        {";;/x;;", {"/x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        EXPECT_EQ(ScenePreparation::libraryFolders(c.setting), c.folders);
    }
}

// The faces add up to 3 + 2000000000 + 2000000000 + 5 = 4000000008, which is above the 32-bit
// signed limit of 2147483647, so the total needs a wider type than the counts of the instances.
TEST(ScenePreparation, EmptyInstancesAreDroppedInOrderAndFacesCountedWide)
{
    List list = makeList({{3, 0}, {0, 0}, {2000000000, 0}, {0, 0}, {2000000000, 0}, {5, 0}});
    // Addresses are noted before the call. Moving the owning pointers within the list does not
    // move the instances, so the same addresses must turn up in the same order afterwards.
    std::vector<FakeInstance*> expected{list[0].get(), list[2].get(), list[4].get(), list[5].get()};
    ScenePreparation::Statistics stats = ScenePreparation::dropEmptyInstances(list);
    EXPECT_EQ(stats.instances, 4);
    EXPECT_EQ(stats.faces, 4000000008LL);
    ASSERT_EQ(list.size(), expected.size());
    for (size_t i = 0; i < list.size(); ++i)
        EXPECT_EQ(list[i].get(), expected[i]);
}

// Every instance is prepared once on the pool, the intersector is built by
// a pool job over the kept instances, and the lights take the emitting
// instances in order; the result is the same for any number of workers.
TEST(ScenePreparation, InstancesAreBuiltOnThePoolAndTheResultIsDeterministic)
{
    // Entry 2 has the largest weight but no primitives, so it would show up in the light table if
    // it were not dropped. Entry 4 has a primitive but a NaN weight, so it is kept without
    // becoming a light.
    const std::vector<std::pair<int32_t, float>> entries{
        {4, 0.0f}, {2, 1.5f}, {0, 9.0f}, {6, 0.25f}, {1, std::numeric_limits<float>::quiet_NaN()}, {3, 2.0f}};
    Outcome first;
    for (unsigned threads : {0u, 1u, 3u, 8u}) {
        // Repeated rounds give the thread timing several chances to differ; the results must not.
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(testing::Message() << threads << " workers, round " << round);
            LogCapture::instance().clear();
            List list = makeList(entries);
            FakeIntersector intersector;
            Outcome out = runPreparation(list, threads, &intersector);
            ASSERT_TRUE(out.ok);
            for (const auto& instance : list)
                EXPECT_EQ(instance->prepared.load(), 1);
            EXPECT_EQ(intersector.seen, 5u);
            // Without workers there is no pool thread to build on, so the thread is compared only
            // when there is at least one.
            if (threads > 0) {
                EXPECT_NE(intersector.builtOn, std::this_thread::get_id());
            }
            // Instances 1, 3 and 5 of the kept list emit (zero and NaN do not).
            ASSERT_EQ(out.lights.size(), 3u);
            // Dropping entry 2 shifts what follows: entries 1, 3 and 5 as given now stand at
            // positions 1, 2 and 4.
            EXPECT_EQ(out.lights[0], list[1].get());
            EXPECT_EQ(out.lights[1], list[2].get());
            EXPECT_EQ(out.lights[2], list[4].get());
            // Faces come first, then instances: 4 + 2 + 6 + 1 + 3 = 16 over the five kept.
            EXPECT_EQ(out.stats, (ScenePreparation::Statistics{16, 5}));
            // The first run without workers is the reference. It outlives its list, so its light
            // pointers must not be followed later; only the table and the statistics are compared.
            if (threads == 0 && round == 0)
                first = out;
            EXPECT_EQ(out.cumulative, first.cumulative);
            EXPECT_EQ(out.stats, first.stats);
        }
    }
    // The table starts at 0 and adds each emitting weight in turn: 1.5, then 0.25, then 2.0. These
    // values are exact in binary floating point, so plain equality works.
    EXPECT_EQ(first.cumulative, (std::vector<float>{0.0f, 1.5f, 1.75f, 3.75f}));
}

TEST(ScenePreparation, FailuresAndStopsEndPreparation)
{
    const char* const messages[] = {"Scene initialization aborted"};
    {
        SCOPED_TRACE("a failed instance job");
        List list = makeList({{1, 1.0f}, {1, 1.0f}});
        // One failed job out of two is enough to fail the whole step, and the intersector must
        // then not be asked to build.
        list[1]->fails = true;
        FakeIntersector intersector;
        EXPECT_FALSE(runPreparation(list, 2, &intersector).ok);
        EXPECT_EQ(intersector.seen, 0u);
    }
    {
        SCOPED_TRACE("a stop before the pool is waited for");
        Context ctx(2);
        // The flag is set before any job is queued. The control holds its address, so preparation
        // sees the stop and reports failure although no job itself fails.
        ctx.stop = true;
        List list = makeList({{1, 1.0f}});
        EXPECT_FALSE(ScenePreparation::prepareInstances(list, *ctx.data, ctx.pool));
    }
    {
        SCOPED_TRACE("a failed intersector build");
        LogCapture::instance().clear();
        List list = makeList({{1, 1.0f}});
        FakeIntersector intersector;
        // The instances succeed here, so the failure and its message can come only from the build
        // step.
        intersector.result = false;
        EXPECT_FALSE(runPreparation(list, 2, &intersector).ok);
        std::vector<std::string> logged = LogCapture::instance().take();
        EXPECT_NE(std::find(logged.begin(), logged.end(), messages[0]), logged.end());
    }
}

// With both kinds of light present the environment gets a fixed half, not a part in proportion:
// 1.0 against 2.0 still gives 0.5. With one kind alone the share is 1 or 0.
TEST(ScenePreparation, LightSourcesAndTheEnvironmentShare)
{
    const char* const messages[] = {"No light source in scene"};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* name;
        float environment, lights;
        bool ok;
        double pE;
    };
    const Case cases[] = {
        {"both", 1.0f, 2.0f, true, 0.5},
        {"environment only", 0.3f, 0.0f, true, 1.0},
        {"instances only", 0.0f, 5.0f, true, 0.0},
        {"NaN importance counts as emitting", nan, 0.0f, true, 1.0},
        {"nothing", 0.0f, 0.0f, false, -1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture::instance().clear();
        // Starts at a value outside the range of a share, so the "nothing" case can show that a
        // refusal leaves it as it was.
        double pE = -1.0;
        EXPECT_EQ(ScenePreparation::checkLightSources(c.environment, c.lights, &pE), c.ok);
        EXPECT_EQ(pE, c.pE);
        std::vector<std::string> logged = LogCapture::instance().take();
        // The message must appear exactly when the scene is refused, so an accepted case that logs
        // it fails as well.
        EXPECT_EQ(std::find(logged.begin(), logged.end(), messages[0]) != logged.end(), !c.ok);
    }
    // A sky of negative radiance (a negative spectrum under a disc or an
    // unnormalised uniform sky) is refused, even beside emitting instances.
    LogCapture::instance().clear();
    double pE = -1.0;
    // The sum of the two values is still positive, at 1.5, so testing the total would not catch
    // this; the environment has to be looked at by itself.
    EXPECT_FALSE(ScenePreparation::checkLightSources(-0.5f, 2.0f, &pE));
    std::vector<std::string> logged = LogCapture::instance().take();
    EXPECT_NE(std::find(logged.begin(), logged.end(), "The environment's radiance is negative"), logged.end());
}

// The initializer gives faces first and instances second. The size is asserted before the loop
// because it indexes three lines, and it also rules out extra output.
TEST(ScenePreparation, StatisticsAreLogged)
{
    const char* const messages[] = {"Scene statistics", "\t12 faces", "\t3 instances"};
    LogCapture::instance().clear();
    ScenePreparation::logStatistics({12, 3});
    std::vector<std::string> logged = LogCapture::instance().take();
    ASSERT_EQ(logged.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(logged[i], messages[i]);
}

// A null material means the path has no override, so it leaves an earlier one in place: red, none,
// blue, none ends as blue. Visibility works the other way round, as a single hidden path is enough
// to hide.
TEST(ScenePreparation, LayerSettingsCombineOverPaths)
{
    struct Settings
    {
        const char* material = nullptr;
        bool visible = true;
    };
    using Path = std::vector<std::string>;
    // Each path's settings: its last layer name names the material, and a
    // path through "hidden" is not visible.
    auto one = [](const Path& p) {
        Settings s;
        // The empty test comes first because back() needs an element. The pointer refers to the
        // path's own string, so the paths must outlive the settings made from them.
        s.material = p.empty() || p.back() == "plain" ? nullptr : p.back().c_str();
        s.visible = std::find(p.begin(), p.end(), "hidden") == p.end();
        return s;
    };
    struct Case
    {
        const char* name;
        std::vector<Path> paths;
        std::string material;
        bool visible;
    };
    // With no path at all the default settings come back: no material, and visible.
    const Case cases[] = {
        {"no path", {}, "", true},
        {"last override wins", {{"a", "red"}, {"plain"}, {"b", "blue"}, {"plain"}}, "blue", true},
        {"one hidden path hides", {{"red"}, {"hidden", "plain"}}, "red", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings s = ScenePreparation::combineLayerSettings<Settings>(c.paths, one);
        EXPECT_EQ(s.material ? std::string(s.material) : std::string(), c.material);
        EXPECT_EQ(s.visible, c.visible);
    }
}

// A receptor distribution built from a pool job sees every instance
// prepared, in order, although their preparation was only queued.
TEST(ScenePreparation, ReceptorDistributionWaitsForEachInstance)
{
    struct Distribution
    {
        std::vector<std::pair<const FakeInstance*, int>> added;
        bool allPrepared = true;
        void addInstance(const FakeInstance& instance, int receptor)
        {
            // Read at the moment the instance is added, since a check made later would pass even
            // if the wait were missing. One early reading keeps the flag false for good.
            allPrepared = allPrepared && instance.prepared.load() == 1;
            added.emplace_back(&instance, receptor);
        }
    };
    // Has the same shape as an instance's prepare method, taking the prepare data and returning
    // success, so that the pool can run it as a job.
    struct Job
    {
        const List* list;
        Distribution* distribution;
        bool run(const PrepareData& data)
        {
            // The 3 is a receptor number that must arrive unchanged with each added instance.
            ScenePreparation::buildReceptorDistribution(*list, data, distribution, 3);
            return true;
        }
    };
    // Few workers are the hard case. With a single one, the receptor job may occupy it while the
    // instances it needs are still queued, so a wait that merely blocked could hang.
    for (unsigned threads : {0u, 1u, 4u}) {
        SCOPED_TRACE(testing::Message() << threads << " workers");
        Context ctx(threads);
        List list = makeList({{1, 0.0f}, {2, 0.0f}, {3, 0.0f}, {4, 0.0f}});
        Distribution distribution;
        Job job{&list, &distribution};
        // The instrument's job is queued first, the instances after it.
        ctx.pool.enqueue(&Job::run, &job, *ctx.data);
        // This call waits for the pool, including the receptor job queued before it, so the
        // distribution can be read below without a lock. The job and the distribution are locals
        // and must live until then.
        ASSERT_TRUE(ScenePreparation::prepareInstances(list, *ctx.data, ctx.pool));
        ASSERT_EQ(distribution.added.size(), list.size());
        EXPECT_TRUE(distribution.allPrepared);
        for (size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(distribution.added[i].first, list[i].get());
            EXPECT_EQ(distribution.added[i].second, 3);
        }
        for (const auto& instance : list)
            EXPECT_EQ(instance->prepared.load(), 1);
    }
}

namespace
{

// A minimal material family, so links and copies can be tested without a real material. Its class
// name matches the first half of the keys used for scene objects further down.
class PrepTestMaterial : public SceneNodeFamily<PrepTestMaterial>
{
public:
    static constexpr const char* classNameLiteral = "material";
    using SceneNodeFamily::SceneNodeFamily;
};

class PrepTestPlainMaterial : public DeclaredNode<PrepTestPlainMaterial, PrepTestMaterial>
{
public:
    static constexpr const char* typeNameStatic = "plain";
    using DeclaredNode::DeclaredNode;
    // Declares the one parameter the linking test follows from a layer's material to the
    // instance's copy.
    static void declareParameters(Declaration& d) { d.real("gray", &PrepTestPlainMaterial::gray).range(0.0, 1.0); }
    float gray = 0.5f;
};

// The real-node counterpart of the settings above: a null material again means no override, and
// the material is shared until linking gives the instance its own copy.
struct TestLayerSettings
{
    std::shared_ptr<AbstractSceneNode> material;
    bool visible = true;
};

} // namespace

TEST(ScenePreparation, PendingInstancesAreLinkedToGeometriesByLayer)
{
    // A name missing for several instances is told once, with their count.
    const char* const messages[] = {"Geometry nowhere used in instance does not exist (3 instances of it are left out)",
                                    "Geometry gone used in instance does not exist"};
    auto mesh = std::make_shared<Mesh>();
    std::unordered_map<std::string, std::shared_ptr<AbstractGeometry>> geometries{{"box", mesh}};
    auto red = std::make_shared<PrepTestPlainMaterial>("red");
    red->gray = 0.25f;

    auto instanceOf = [](const std::string& geometry, int seed) {
        Instance i;
        i.geometryName = geometry;
        // The seed serves as an identity here, so the linked instances can be recognized after
        // they have moved to the output list.
        i.seed = seed;
        // Starts at 1 so the test can see it change: linking sets it to 0 where a layer supplies
        // the material and leaves it alone otherwise.
        i.materialFallback = 1;
        return std::make_unique<Instance>(std::move(i));
    };
    std::map<LayerPaths, std::vector<std::unique_ptr<Instance>>> pending;
    // The painted list has two paths. Its second one sets no material, so the red of the first
    // must survive the combination.
    const LayerPaths plain{{"top"}}, hidden{{"top", "off"}}, painted{{"paint"}, {"top"}};
    pending[plain].push_back(instanceOf("box", 1));
    pending[plain].push_back(instanceOf("nowhere", 2));
    pending[plain].push_back(instanceOf("box", 3));
    pending[plain].push_back(instanceOf("nowhere", 6));
    pending[plain].push_back(instanceOf("gone", 7));
    // The third use of this missing name is in another group, so the count of 3 is right only if
    // it is collected over the groups (seeds 2, 6 and 8).
    pending[painted].push_back(instanceOf("nowhere", 8));
    // Its geometry exists, yet it must be left out because its layer is off, and no message about
    // a missing geometry may result.
    pending[hidden].push_back(instanceOf("box", 4));
    pending[painted].push_back(instanceOf("box", 5));

    auto settingsFor = [&](const LayerPaths& paths) {
        return ScenePreparation::combineLayerSettings<TestLayerSettings>(paths, [&](const LayerPath& p) {
            TestLayerSettings s;
            s.visible = std::find(p.begin(), p.end(), "off") == p.end();
            if (!p.empty() && p.back() == "paint")
                s.material = red;
            return s;
        });
    };
    LogCapture::instance().clear();
    std::vector<std::unique_ptr<Instance>> instances;
    ScenePreparation::linkPendingInstances(pending, geometries, settingsFor, LinkResolver{}, &instances);

    EXPECT_TRUE(pending.empty());
    std::vector<int> seeds;
    for (const auto& i : instances) {
        seeds.push_back(i->seed);
        EXPECT_EQ(i->geometry, mesh);
    }
    // Grouped by layer-path list in the map's order, each group in its order.
    std::vector<int> expected;
    // A map with the same key type puts the groups in the same order as the pending map, so the
    // expectation does not depend on how the path lists compare.
    for (const auto& [paths, seedsOfGroup] : std::map<LayerPaths, std::vector<int>>{{plain, {1, 3}}, {painted, {5}}})
        expected.insert(expected.end(), seedsOfGroup.begin(), seedsOfGroup.end());
    EXPECT_EQ(seeds, expected);
    for (const auto& i : instances) {
        SCOPED_TRACE(i->seed);
        if (i->seed == 5) {
            ASSERT_NE(i->material, nullptr);
            EXPECT_NE(i->material.get(), red.get()); // a copy of the layer's material
            EXPECT_EQ(dynamic_cast<PrepTestPlainMaterial&>(*i->material).gray, 0.25f);
            EXPECT_EQ(i->materialFallback, 0);
        } else {
            EXPECT_EQ(i->material, nullptr);
            EXPECT_EQ(i->materialFallback, 1);
        }
    }
    std::vector<std::string> logged = LogCapture::instance().take();
    for (const char* message : messages)
        EXPECT_EQ(std::count(logged.begin(), logged.end(), message), 1) << message;
    // Both forms of the message contain this text, so a total of 2 shows one line per missing name
    // and none for the hidden instance.
    EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                            [](const std::string& m) { return m.find("used in instance does not exist") != m.npos; }),
              2);
}

TEST(ScenePreparation, SceneNodesAreCheckedAndReleased)
{
    const char* const messages[] = {"Checking for circular references...", "Circular reference found",
                                    "Cleaning unused objects..."};
    Scene scene;
    auto a = std::make_shared<PrepTestPlainMaterial>("a");
    auto b = std::make_shared<PrepTestPlainMaterial>("b");
    scene.objects[{"material", "a"}] = a;
    scene.objects[{"material", "b"}] = b;
    // A null entry stands for a name that was asked for and not found; link resolving, the cycle
    // check and the release must each cope with it.
    scene.objects[{"material", "looked up but missing"}] = nullptr;
    auto mesh = std::make_shared<Mesh>();
    scene.geometries["box"] = mesh;
    Instance placed;
    // The instance shares the mesh, so emptying the scene's table must not take the geometry away
    // from it.
    placed.setGeometry(mesh);

    LogCapture::instance().clear();
    ScenePreparation::resolveSceneLinks(scene, nullptr);
    EXPECT_TRUE(ScenePreparation::checkCircularReferences(scene, nullptr));
    // A node that holds itself among its children is a cycle.
    ASSERT_TRUE(b->addChild(b, false));
    EXPECT_FALSE(ScenePreparation::checkCircularReferences(scene, a.get()));
    std::vector<std::string> logged = LogCapture::instance().take();
    // Each of the two checks announces itself, but only the second, made after the self-link,
    // reports a cycle.
    EXPECT_EQ(std::count(logged.begin(), logged.end(), messages[0]), 2);
    EXPECT_EQ(std::count(logged.begin(), logged.end(), messages[1]), 1);
    // Undoes the self-link, so that b no longer holds itself when the scene lets go of it.
    b->removeChild("b");

    ScenePreparation::releaseUnused(scene);
    EXPECT_TRUE(scene.objects.empty());
    EXPECT_TRUE(scene.geometries.empty());
    EXPECT_TRUE(scene.libraries.empty());
    // A third owner would mean that the scene still holds the mesh.
    EXPECT_EQ(placed.geometry.use_count(), 2); // the instance's and the test's own
    logged = LogCapture::instance().take();
    EXPECT_EQ(std::count(logged.begin(), logged.end(), messages[2]), 1);
}

// The luminous measure peaks at 683 lm/W near 555 nm, where y-bar is 1.
TEST(ScenePreparation, PreparationSpectra)
{
    ASSERT_TRUE(Common::initialize(false, ""));
    PrepareData::SpectrumPtr luminous, average;
    ScenePreparation::preparationSpectra(&luminous, &average);
    ASSERT_NE(luminous, nullptr);
    ASSERT_NE(average, nullptr);
    EXPECT_EQ(luminous->name(), "luminousmeasure");
    EXPECT_EQ(average->name(), "average");
    // Wavelengths are in metres. The tolerance is 0.3 percent, about 2 either way, which leaves
    // room for tabulated or interpolated values near the peak.
    EXPECT_NEAR(luminous->valueUnprepared(555e-9f), 683.0f, 683.0f * 0.003f);
    EXPECT_NEAR(luminous->valueUnprepared(700e-9f) / 683.0f, 0.0041, 0.0005); // CIE 1931 y-bar at 700 nm
    // The average spectrum is flat, so both ends of the visible range give exactly 1 and no
    // tolerance is needed.
    EXPECT_EQ(average->valueUnprepared(4e-7f), 1.0f);
    EXPECT_EQ(average->valueUnprepared(7e-7f), 1.0f);
}

// Only choice 2 selects Embree. The other values tried, including the out-of-range 3 and -1, fall
// back to the Arbor intersector instead of giving null.
TEST(ScenePreparation, IntersectorFollowsTheSetupChoice)
{
    struct Case
    {
        int choice;
        bool embree;
    };
    const Case cases[] = {{0, false}, {1, false}, {2, true}, {3, false}, {-1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice);
        std::unique_ptr<AbstractIntersector> intersector = ScenePreparation::makeIntersector(c.choice);
        ASSERT_NE(intersector, nullptr);
        // Both types are tested, so a third kind of intersector would fail rather than pass as not
        // being Embree.
        EXPECT_EQ(dynamic_cast<EmbreeIntersector*>(intersector.get()) != nullptr, c.embree);
        EXPECT_EQ(dynamic_cast<ArborIntersector*>(intersector.get()) != nullptr, !c.embree);
    }
    // Either one builds over an instance list.
    for (int choice : {1, 2}) {
        SCOPED_TRACE(choice);
        Context ctx(2);
        std::vector<std::unique_ptr<Instance>> instances;
        instances.push_back(std::make_unique<Instance>());
        // The mesh is default-constructed and nothing is added to it, so building over such an
        // instance has to succeed with either intersector.
        instances.back()->setGeometry(std::make_shared<Mesh>());
        std::unique_ptr<AbstractIntersector> intersector = ScenePreparation::makeIntersector(choice);
        EXPECT_TRUE(intersector->build(&instances, *ctx.data));
    }
}
