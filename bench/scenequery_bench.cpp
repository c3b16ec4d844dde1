// Scene queries over a fixed scene: primary rays from a camera grid and
// random rays, each through the raw intersector and through the scene's
// query layer above it (nearest hit with the hit's light weight or the
// environment's entry density, and the media around a ray origin, which
// follows the ray through every surface). The ratio of query to raw rays/s
// shows the cost of the layer above the intersector. The scene's own
// queries (Scene::collide filling a path vertex, Scene::traceMediumTracker)
// run over the same instances and rays with either intersector.
#include "common/threadpool.h"
#include "core/instance.h"
#include "core/preparedata.h"
#include "core/bounce.h"
#include "core/mediumtracker.h"
#include "core/ray.h"
#include "core/renderercontrol.h"
#include "core/scene.h"
#include "core/scenequeries.h"
#include "geometries/mesh.h"
#include "geometries/sphere.h"
#include "intersectors/arbor/arborintersector.h"
#include "intersectors/embree/embreeintersector.h"
#include "tests/support/spheremesh.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <random>
#include <unordered_map>

namespace
{

using Vec3d = GableMath::Vec3<double>;
using Mat3d = GableMath::Mat3<double>;

// 200 instances of one shared mesh, 40 of a flattened one and 60 analytic
// spheres, one in seven emitting.
struct Fixture
{
    // Declared before control, which holds its address. Members are built in this order and
    // destroyed in reverse, so the flag outlives its user.
    std::atomic<bool> stop{false};
    RendererControl control{&stop};
    ThreadPool pool{4};
    std::unique_ptr<PrepareData> data;
    // Held by pointer so that an instance keeps its address while the vector grows. The weights
    // map, the scenes' light lists and the rays' hitInstance all identify instances by address.
    std::vector<std::unique_ptr<Instance>> instances;
    // Used by the raw and query benchmarks. The scenes further down own separate intersectors
    // built over the same instances.
    ArborIntersector arbor;
    EmbreeIntersector embree;
    std::vector<Ray> primary, random;
    // Holds an entry for each instance, with weight 0 for those that do not emit.
    std::unordered_map<const Instance*, float> weights;
    float lightsTotal = 0.0f;
    // Scenes over the same instances (which the fixture keeps owning), one
    // per intersector.
    Scene arborScene, embreeScene;

    // The order matters: geometries are prepared first, then each instance gets its transform and
    // geometry and is prepared, and only the finished list goes to the intersectors. The random
    // draws are interleaved per instance, so adding or moving one changes the whole scene and
    // makes timings incomparable with earlier runs.
    Fixture()
    {
        data = PrepareData::prepareScene(nullptr, nullptr, nullptr, 0.0f, 0.0f, &control, &pool);
        auto shared = tessellatedUnitSphere(64, 128);
        auto flat = tessellatedUnitSphere(8, 16);
        // Set before prepareType(), so the mesh is already marked when it is prepared and when the
        // intersectors see it.
        flat->deinstanced = true;
        auto ball = std::make_shared<Sphere>();
        // Each geometry is prepared once here, however many instances share it.
        shared->prepareType(*data);
        flat->prepareType(*data);
        ball->prepareType(*data);
        std::mt19937 rng(11);
        std::uniform_real_distribution<double> U(-10.0, 10.0), S(0.3, 1.2);
        for (int i = 0; i < 300; ++i) {
            auto instance = std::make_unique<Instance>();
            double scale = S(rng);
            instance->transform(Mat3d::diagonal(scale, scale, scale));
            instance->translation = Vec3d(U(rng), U(rng), U(rng));
            // Indices 0 to 199 take the shared mesh, 200 to 239 the flattened one and 240 to 299
            // the sphere. The casts give both branches of the conditional a common type.
            instance->setGeometry(i < 200 ? std::shared_ptr<AbstractGeometry>(shared)
                                          : (i < 240 ? std::shared_ptr<AbstractGeometry>(flat) : ball));
            // Emitters are i = 0, 7, 14, ... 294, which makes 43, with weights cycling through 1,
            // 3, 5, 2, 4. Eight full cycles of 15 plus 1 + 3 + 5 bring lightsTotal to 129.
            float w = (i % 7 == 0) ? float(i % 5 + 1) : 0.0f;
            // The key is taken before the instance is moved into the vector. Moving the unique_ptr
            // hands over ownership but leaves the object where it is, so the key stays valid.
            weights[instance.get()] = w;
            lightsTotal += w;
            instance->prepare(*data);
            instances.push_back(std::move(instance));
        }
        arbor.build(&instances, *data);
        embree.build(&instances, *data);
        // Each scene gets an intersector of its own, as it owns it through a unique_ptr and cannot
        // borrow the fixture's arbor or embree member.
        for (Scene* scene : {&arborScene, &embreeScene}) {
            if (scene == &arborScene)
                scene->intersector = std::make_unique<ArborIntersector>();
            else
                scene->intersector = std::make_unique<EmbreeIntersector>();
            scene->intersector->build(&instances, *data);
            // Only emitters enter the light list, the same 43 weights that queryCollide() finds
            // through the map.
            for (const auto& i : instances)
                if (weights[i.get()] > 0.0f)
                    scene->lights.insertElement(i.get(), weights[i.get()]);
            // queryCollide() repeats this 0.5 as a literal in both of its branches; change them
            // together, or the two layers no longer compute the same densities.
            scene->environmentProbability = 0.5;
        }

        const int n = 256;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                // Directions through the centres of a 256 by 256 grid: x = 0 gives -1 + 2 * 0.5 /
                // 256 = -0.9961 and x = 255 gives +0.9961. From z = -25 the view is 25 units wide
                // to each side at z = 0, so the instance centres, within 10 of the origin, are all
                // in view and the outer rays pass beside them.
                Vec3d d(-1.0 + 2.0 * (x + 0.5) / n, -1.0 + 2.0 * (y + 0.5) / n, 1.0);
                primary.emplace_back(Vec3d(0, 0, -25), d.normalized());
            }
        std::uniform_real_distribution<double> D(-1.0, 1.0);
        for (int i = 0; i < n * n; ++i) {
            // Origins fill the same cube as the instance centres, so a ray may start inside an
            // object. Directions are points of a cube scaled to unit length, which favours the
            // cube's corners slightly over its faces.
            Vec3d o(U(rng), U(rng), U(rng));
            Vec3d d(D(rng), D(rng), D(rng));
            random.emplace_back(o, d.normalized());
        }
    }
    // Waits for the pool's outstanding work, then releases the scenes' intersectors and then the
    // prepared data. The instances, the control and the pool are still alive at that point, since
    // members are destroyed after this body.
    ~Fixture()
    {
        pool.sync();
        arborScene.intersector.reset();
        embreeScene.intersector.reset();
        data.reset();
    }
};

// Built on the first call and shared by all benchmarks of the program. The benchmark functions
// call it while evaluating their arguments, so its construction falls outside the timed loops.
Fixture& fixture()
{
    static Fixture f;
    return f;
}

// One iteration shoots the whole ray list, 65536 rays, and the item count adds the list size per
// pass, so the rate reads as rays per second.
template <class Intersector>
void rawCollide(benchmark::State& state, const Intersector& isect, const std::vector<Ray>& rays)
{
    size_t count = 0;
    for (auto _ : state) {
        for (const Ray& base : rays) {
            // collide() writes its result into the ray, so each pass works on a copy and the
            // stored ray stays as it was. The query benchmarks copy too, which keeps the
            // comparison with the raw ones even.
            Ray r = base;
            benchmark::DoNotOptimize(isect.collide(&r));
        }
        count += rays.size();
    }
    state.SetItemsProcessed(static_cast<int64_t>(count));
}

// Nearest hit as the scene answers it: a hit takes its instance's light
// weight, a miss the environment's entry density.
template <class Intersector>
void queryCollide(benchmark::State& state, const Intersector& isect, const std::vector<Ray>& rays)
{
    Fixture& f = fixture();
    size_t count = 0;
    const float total = f.lightsTotal;
    for (auto _ : state) {
        for (const Ray& base : rays) {
            Ray r = base;
            // Cleared so that the test below sees only what this collide() has set. A hit that
            // names no instance is then treated as a miss.
            r.hitInstance = nullptr;
            float density;
            if (isect.collide(&r) && r.hitInstance) {
                // The hash look-up is part of the cost being measured. An instance absent from the
                // map would count as weight 0.
                auto it = f.weights.find(r.hitInstance);
                density = SceneQueries::lightWeightFactor(it == f.weights.end() ? 0.0f : it->second, total, 0.5);
            } else {
                // Scaled by the environment's half of the choice, the counterpart of the 0.5 given
                // to lightWeightFactor().
                density = SceneQueries::environmentIncidentProbability(isect.boundingBox(), r.directionF) * 0.5f;
            }
            benchmark::DoNotOptimize(density);
        }
        count += rays.size();
    }
    state.SetItemsProcessed(static_cast<int64_t>(count));
}

// The media around each ray origin: every surface along the ray to infinity.
template <class Intersector>
void queryOriginMedia(benchmark::State& state, const Intersector& isect, const std::vector<Ray>& rays)
{
    // A minimal medium stack for the traceOriginMedia() template: it only counts entries and
    // exits, so the time goes to the walk and not to bookkeeping.
    struct Unit
    {
        int depth = 0;
        void enterMedium(int*) { ++depth; }
        void exitMedium(int*) { --depth; }
    };
    // Supplies a non-null address for the callback to report. Unit ignores the pointer, so its
    // value does not matter.
    static int medium = 0;
    size_t count = 0;
    for (auto _ : state) {
        for (const Ray& base : rays) {
            // Lives outside the callback, which captures it by reference, so each call continues
            // along the same ray from the last hit.
            Ray r = base;
            Unit unit;
            SceneQueries::traceOriginMedia<Unit, int>(&unit, [&](int** m, bool* back) {
                // Returning false ends the walk: no further surface lies on the ray.
                if (!isect.collide(&r))
                    return false;
                // Every surface bounds one medium; what is measured is the
                // walk through all of them.
                *m = &medium;
                *back = false;
                // Distances are fractions. The hit at tNum / hitDen becomes the new lower limit
                // and the upper limit goes back to 1 / 0, infinity. After a hit at 6 / 2 the next
                // search covers everything beyond 3. The hit has to be copied before it is
                // overwritten, and without the reset the search would still end at the old hit.
                r.tMinNum = r.tNum;
                r.tMinDen = r.hitDen;
                r.hitDen = 0.0;
                r.tNum = 1.0;
                return true;
            });
            benchmark::DoNotOptimize(unit.depth);
        }
        count += rays.size();
    }
    state.SetItemsProcessed(static_cast<int64_t>(count));
}

// Scene::collide: the nearest hit fills a path vertex (the instance's
// vertex data, hit weights) or makes an environment vertex.
void sceneCollide(benchmark::State& state, const Scene& scene, const std::vector<Ray>& rays)
{
    size_t count = 0;
    // One vertex serves all rays, so constructing it does not count towards the time per ray.
    Bounce b;
    for (auto _ : state) {
        for (const Ray& base : rays) {
            Ray r = base;
            scene.collide(&b, &r);
            // Reading one result field keeps the compiler from dropping the call.
            benchmark::DoNotOptimize(b.lightSourcePdf);
        }
        count += rays.size();
    }
    state.SetItemsProcessed(static_cast<int64_t>(count));
}

// Scene::traceMediumTracker: every surface along the ray to infinity, each
// hit filling a vertex.
void sceneMedia(benchmark::State& state, const Scene& scene, const std::vector<Ray>& rays)
{
    size_t count = 0;
    for (auto _ : state) {
        for (const Ray& base : rays) {
            // Takes the stored ray directly: it is const here, so no copy is needed to protect it.
            MediumTracker t = scene.traceMediumTracker(base);
            benchmark::DoNotOptimize(t.unit.activeEntries());
        }
        count += rays.size();
    }
    state.SetItemsProcessed(static_cast<int64_t>(count));
}

// Defines and registers eight benchmarks for one intersector. member names the raw intersector in
// Fixture, and pasting Scene onto it names the matching scene: arbor gives fixture().arbor and
// fixture().arborScene. A further intersector therefore needs both fields under that naming.
// Milliseconds suit the times, as an iteration covers 65536 rays.
#define SCENE_BENCHMARKS(Name, member)                                                                      \
    void BM_##Name##RawPrimary(benchmark::State& s) { rawCollide(s, fixture().member, fixture().primary); }        \
    void BM_##Name##QueryPrimary(benchmark::State& s) { queryCollide(s, fixture().member, fixture().primary); }    \
    void BM_##Name##RawRandom(benchmark::State& s) { rawCollide(s, fixture().member, fixture().random); }          \
    void BM_##Name##QueryRandom(benchmark::State& s) { queryCollide(s, fixture().member, fixture().random); }      \
    void BM_##Name##OriginMediaRandom(benchmark::State& s)                                                      \
    {                                                                                                          \
        queryOriginMedia(s, fixture().member, fixture().random);                                               \
    }                                                                                                          \
    BENCHMARK(BM_##Name##RawPrimary)->Unit(benchmark::kMillisecond);                                           \
    BENCHMARK(BM_##Name##QueryPrimary)->Unit(benchmark::kMillisecond);                                         \
    BENCHMARK(BM_##Name##RawRandom)->Unit(benchmark::kMillisecond);                                            \
    BENCHMARK(BM_##Name##QueryRandom)->Unit(benchmark::kMillisecond);                                          \
    BENCHMARK(BM_##Name##OriginMediaRandom)->Unit(benchmark::kMillisecond);                                   \
    void BM_##Name##SceneCollidePrimary(benchmark::State& s)                                                   \
    {                                                                                                          \
        sceneCollide(s, fixture().member##Scene, fixture().primary);                                           \
    }                                                                                                          \
    void BM_##Name##SceneCollideRandom(benchmark::State& s)                                                    \
    {                                                                                                          \
        sceneCollide(s, fixture().member##Scene, fixture().random);                                            \
    }                                                                                                          \
    void BM_##Name##SceneMediaRandom(benchmark::State& s)                                                      \
    {                                                                                                          \
        sceneMedia(s, fixture().member##Scene, fixture().random);                                              \
    }                                                                                                          \
    BENCHMARK(BM_##Name##SceneCollidePrimary)->Unit(benchmark::kMillisecond);                                  \
    BENCHMARK(BM_##Name##SceneCollideRandom)->Unit(benchmark::kMillisecond);                                   \
    BENCHMARK(BM_##Name##SceneMediaRandom)->Unit(benchmark::kMillisecond);

// The intersector's concrete type is deduced for the raw and query templates, while the scene
// benchmarks reach it through the scene's own pointer.
SCENE_BENCHMARKS(Arbor, arbor)
SCENE_BENCHMARKS(Embree, embree)

} // namespace

BENCHMARK_MAIN();
