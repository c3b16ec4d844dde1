// The engine's own hierarchy against Embree 3 on the same triangles and the
// same rays, all threads, over three scenes: a random-triangle soup (small
// triangles overlapping heavily), a field of tessellated spheres (closed
// meshes, like real models) and a small room of 32 triangles (where the
// per-ray work outweighs the tree's). Builds at 1e5, 1e6 and 4e6 triangles; traversal
// at 1e6 (or GABLE_BENCH_TRIS) of coherent primary rays and incoherent random
// rays, closest hit and occlusion, over a single-precision tree (a mesh's own)
// and a double-precision one ("ArborDouble", the scene's top-level tree, which
// holds the triangles of the meshes a render flattens). Items per second are
// triangles (builds) or rays (traversal). GABLE_BENCH_CPU_TIME=1 times
// traversal by the threads' processor time (for a shared machine).
// Embree runs five times: with its own choice of tree and kernels
// (eight-wide nodes, and AVX-512 on a processor that has it); with that tree
// in its robust (watertight) mode, whose guarantee Arbor's triangle test
// gives; held to four-wide nodes like Arbor's; held to four-wide nodes in
// robust mode, the shape and the guarantee of Arbor's tree together; and
// held to AVX2, the instruction set the engine is built for. Arbor builds
// both its trees (double:0 and double:1) and reports their shape (children
// per node, leaf depth, triangles and packs per leaf, and the nodes, leaves
// and packs a line through the tree meets on average: the surface-area sums
// that the split builder minimises). BM_ArborLayout times random rays
// through copies of one double tree laid out in different orders in memory,
// alternating in one process (the ratio is the order's alone, at the load
// both saw). BM_ArborBuildCopies
// builds copies of one panel placed at one spot or at ten (preparation of
// thousands of placed copies), and whole trees with the agglomerative builder.
#include "common/threadpool.h"
#include "core/preparedata.h"
#include "core/ray.h"
#include "intersectors/arbor/bvhtree.h"
#include "tests/support/spheremesh.h"

#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <map>
#include <memory>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

using GableMath::Vec3;

namespace {

// All hardware threads, or GABLE_BENCH_THREADS of them (a quiet measure on a
// shared machine: one thread pinned with taskset).
unsigned threadCount()
{
    static const unsigned n = [] {
        const char* v = std::getenv("GABLE_BENCH_THREADS");
        const int asked = v ? std::atoi(v) : 0;
        return asked > 0 ? static_cast<unsigned>(asked) : std::max(1u, std::thread::hardware_concurrency());
    }();
    return n;
}

struct Soup
{
    std::vector<Vec3<double>> vertices;
    std::vector<TriIndex> triangles;
};

enum SceneKind
{
    RandomSoup = 0,
    SphereField = 1,
    Room = 2,
    // Copies of a luminaire panel of two triangles, all placed at one spot
    // or shared among ten (as a scene flattens them into its own tree).
    CopiesOneSpot = 3,
    CopiesTenSpots = 4,
};

// Small random triangles filling the unit cube.
void makeSoup(Soup& s, int count)
{
    std::mt19937 rng(static_cast<unsigned>(count));
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const double size = 2.0 / std::cbrt(static_cast<double>(count));
    s.vertices.reserve(static_cast<size_t>(count) * 3);
    for (int t = 0; t < count; ++t) {
        Vec3<double> c(u(rng), u(rng), u(rng));
        for (int k = 0; k < 3; ++k)
            s.vertices.push_back(c + Vec3<double>(u(rng) - 0.5, u(rng) - 0.5, u(rng) - 0.5) * size);
        s.triangles.emplace_back(3 * t, 3 * t + 1, 3 * t + 2);
    }
}

// Spheres of 960 triangles on a jittered grid in the unit cube, with radii
// from 0.4 to 0.9 of half a cell, so that they never touch.
void makeSphereField(Soup& s, int count)
{
    const int rings = 16, segments = 32, perSphere = 2 * segments * (rings - 1);
    const int spheres = std::max(1, count / perSphere);
    const int cells = static_cast<int>(std::ceil(std::cbrt(static_cast<double>(spheres))));
    const double cell = 1.0 / cells;
    std::mt19937 rng(static_cast<unsigned>(count));
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int i = 0; i < spheres; ++i) {
        const int x = i % cells, y = (i / cells) % cells, z = i / (cells * cells);
        const double r = cell * 0.5 * (0.4 + 0.5 * u(rng));
        const double slack = cell * 0.5 - r;
        Vec3<double> c((x + 0.5) * cell + (u(rng) - 0.5) * slack, (y + 0.5) * cell + (u(rng) - 0.5) * slack,
                       (z + 0.5) * cell + (u(rng) - 0.5) * slack);
        appendTessellatedSphere(s.vertices, s.triangles, c, r, rings, segments);
    }
}

void appendQuad(Soup& s, const Vec3<double>& a, const Vec3<double>& b, const Vec3<double>& c, const Vec3<double>& d)
{
    const int v = static_cast<int>(s.vertices.size());
    s.vertices.insert(s.vertices.end(), {a, b, c, d});
    s.triangles.emplace_back(v, v + 1, v + 2);
    s.triangles.emplace_back(v, v + 2, v + 3);
}

// A block standing on the floor: its top and four sides, turned by `angle`
// about the vertical through its centre.
void appendBlock(Soup& s, double cx, double cz, double half, double height, double angle)
{
    Vec3<double> lo[4], hi[4];
    for (int k = 0; k < 4; ++k) {
        const double a = angle + k * (M_PI / 2.0);
        const double x = cx + half * std::sqrt(2.0) * std::cos(a), z = cz + half * std::sqrt(2.0) * std::sin(a);
        lo[k] = Vec3<double>(x, 0.0, z);
        hi[k] = Vec3<double>(x, height, z);
    }
    appendQuad(s, hi[0], hi[1], hi[2], hi[3]);
    for (int k = 0; k < 4; ++k)
        appendQuad(s, lo[k], lo[(k + 1) % 4], hi[(k + 1) % 4], hi[k]);
}

// `count` triangles: copies of a square panel, the copies taken in turn
// among `spots` places.
void makeCopies(Soup& s, int count, int spots)
{
    using V = Vec3<double>;
    for (int k = 0; k < count / 2; ++k) {
        const double x = 2.0 * (k % spots);
        appendQuad(s, V(x, 0, 1), V(x + 1, 0, 1), V(x + 1, 1, 1), V(x, 1, 1));
    }
}

// A room the size of the unit cube, open towards the camera of the primary
// rays (z = 0), with a light panel under the ceiling and two turned blocks:
// 32 triangles, the size of a small interior whose traversal is mostly the
// per-ray work, every random ray starting inside it.
void makeRoom(Soup& s)
{
    using V = Vec3<double>;
    appendQuad(s, V(0, 0, 0), V(1, 0, 0), V(1, 0, 1), V(0, 0, 1)); // floor
    appendQuad(s, V(0, 1, 0), V(0, 1, 1), V(1, 1, 1), V(1, 1, 0)); // ceiling
    appendQuad(s, V(0, 0, 1), V(1, 0, 1), V(1, 1, 1), V(0, 1, 1)); // back
    appendQuad(s, V(0, 0, 0), V(0, 0, 1), V(0, 1, 1), V(0, 1, 0)); // left
    appendQuad(s, V(1, 0, 0), V(1, 1, 0), V(1, 1, 1), V(1, 0, 1)); // right
    appendQuad(s, V(0.4, 0.999, 0.4), V(0.6, 0.999, 0.4), V(0.6, 0.999, 0.6), V(0.4, 0.999, 0.6)); // light
    appendBlock(s, 0.33, 0.3, 0.15, 0.3, 0.3);
    appendBlock(s, 0.66, 0.65, 0.15, 0.6, -0.3);
}

const Soup& scene(SceneKind kind, int count)
{
    static std::map<std::pair<int, int>, std::unique_ptr<Soup>> cache;
    auto& s = cache[{kind, count}];
    if (!s) {
        s = std::make_unique<Soup>();
        if (kind == RandomSoup)
            makeSoup(*s, count);
        else if (kind == SphereField)
            makeSphereField(*s, count);
        else if (kind == CopiesOneSpot || kind == CopiesTenSpots)
            makeCopies(*s, count, kind == CopiesOneSpot ? 1 : 10);
        else
            makeRoom(*s);
    }
    return *s;
}

struct EmbreeScene
{
    RTCDevice device = nullptr;
    RTCScene scene = nullptr;

    explicit EmbreeScene(const Soup& s, const char* config = nullptr, RTCSceneFlags flags = RTC_SCENE_FLAG_NONE)
    {
        device = rtcNewDevice(config);
        scene = rtcNewScene(device);
        rtcSetSceneFlags(scene, flags);
        RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
        auto* vb = static_cast<float*>(rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                               3 * sizeof(float), s.vertices.size()));
        for (size_t i = 0; i < s.vertices.size(); ++i) {
            vb[3 * i] = static_cast<float>(s.vertices[i].x);
            vb[3 * i + 1] = static_cast<float>(s.vertices[i].y);
            vb[3 * i + 2] = static_cast<float>(s.vertices[i].z);
        }
        auto* ib = static_cast<unsigned*>(rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                                                                  3 * sizeof(unsigned), s.triangles.size()));
        for (size_t i = 0; i < s.triangles.size(); ++i)
            for (int k = 0; k < 3; ++k)
                ib[3 * i + k] = static_cast<unsigned>(s.triangles[i].i[k]);
        rtcCommitGeometry(g);
        rtcAttachGeometry(scene, g);
        rtcReleaseGeometry(g);
        rtcCommitScene(scene);
    }
    ~EmbreeScene()
    {
        rtcReleaseScene(scene);
        rtcReleaseDevice(device);
    }
};

// Embree held to four-wide nodes over four-triangle leaves, the shape of
// Arbor's tree (Embree picks eight-wide nodes on this processor by default).
struct EmbreeScene4 : EmbreeScene
{
    explicit EmbreeScene4(const Soup& s) : EmbreeScene(s, "tri_accel=bvh4.triangle4") {}
};

// Embree's own tree with its robust (watertight) traversal and triangle
// test: the guarantee Arbor's triangle test gives.
struct EmbreeSceneRobust : EmbreeScene
{
    explicit EmbreeSceneRobust(const Soup& s) : EmbreeScene(s, nullptr, RTC_SCENE_FLAG_ROBUST) {}
};

// Embree held to both: four-wide nodes and watertight tests, the shape and
// the guarantee of Arbor's tree.
struct EmbreeScene4Robust : EmbreeScene
{
    explicit EmbreeScene4Robust(const Soup& s) : EmbreeScene(s, "tri_accel=bvh4.triangle4", RTC_SCENE_FLAG_ROBUST) {}
};

// Embree held to the instruction set the engine is built for (AVX2 and FMA):
// on a processor with AVX-512, Embree's own choice runs its 512-bit kernels,
// which the engine does not use.
struct EmbreeSceneAvx2 : EmbreeScene
{
    explicit EmbreeSceneAvx2(const Soup& s) : EmbreeScene(s, "isa=avx2") {}
};

struct ArborScene
{
    std::unique_ptr<ThreadPool> pool;
    std::unique_ptr<PrepareData> context;
    Arbor::BvhTree tree;

    explicit ArborScene(const Soup& s, Arbor::Precision precision = Arbor::Single)
    {
        pool = std::make_unique<ThreadPool>(threadCount());
        context = PrepareData::prepareScene(nullptr, {}, {}, 3.8e-7f, 7.8e-7f, nullptr, pool.get());
        Arbor::MeshBvhObjectSource source(precision, s.triangles, s.vertices);
        tree.splitBuild(source, precision, *context);
    }
};
// The precision of the scene's top-level tree, where renders put the
// triangles of the meshes they flatten.
struct ArborSceneDouble : ArborScene
{
    explicit ArborSceneDouble(const Soup& s) : ArborScene(s, Arbor::Double) {}
};

struct RaySet
{
    std::vector<Vec3<double>> origins, directions;
};

// Primary rays of a pinhole camera looking at the cube, in screen tiles
// (neighbouring rays go to neighbouring threads' chunks as whole tiles).
const RaySet& primaryRays()
{
    static RaySet set = [] {
        RaySet r;
        const int w = 1024, h = 1024, tile = 8;
        const Vec3<double> eye(0.5, 0.5, -1.5);
        for (int ty = 0; ty < h; ty += tile)
            for (int tx = 0; tx < w; tx += tile)
                for (int y = ty; y < ty + tile; ++y)
                    for (int x = tx; x < tx + tile; ++x) {
                        Vec3<double> target((x + 0.5) / w, (y + 0.5) / h, 0.0);
                        r.origins.push_back(eye);
                        r.directions.push_back((target - eye).normalized());
                    }
        return r;
    }();
    return set;
}

// Short random rays from random points inside the cube (ambient-occlusion-like).
const RaySet& randomRays()
{
    static RaySet set = [] {
        RaySet r;
        std::mt19937 rng(99);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        std::normal_distribution<double> g;
        for (int i = 0; i < (1 << 20); ++i) {
            r.origins.emplace_back(u(rng), u(rng), u(rng));
            r.directions.push_back(Vec3<double>(g(rng), g(rng), g(rng)).normalized());
        }
        return r;
    }();
    return set;
}

// Traversal timings as the threads' own processor time instead of the wall
// clock when GABLE_BENCH_CPU_TIME is set: on a machine shared with other
// work, time a thread spends descheduled then does not count.
bool cpuTiming()
{
    static const bool on = [] {
        const char* v = std::getenv("GABLE_BENCH_CPU_TIME");
        return v && *v && *v != '0';
    }();
    return on;
}

double threadSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// Runs f(i) for every i < n on all threads and returns how many calls gave
// true; *seconds is the time it took (the wall clock, or the mean of the
// threads' processor times, see cpuTiming). Each thread counts in a local
// variable: one shared counter bumped per hit would make the benchmark
// measure cache-line contention, not traversal.
template <class F>
size_t parallelCount(size_t n, double* seconds, F&& f)
{
    const unsigned t = threadCount();
    std::vector<std::thread> threads;
    const size_t chunk = 4096;
    std::atomic<size_t> next{0};
    std::atomic<size_t> total{0};
    std::vector<double> busy(t, 0.0);
    const auto start = std::chrono::steady_clock::now();
    for (unsigned k = 0; k < t; ++k)
        threads.emplace_back([&, k] {
            const double begun = threadSeconds();
            size_t count = 0;
            for (;;) {
                size_t begin = next.fetch_add(chunk);
                if (begin >= n)
                    break;
                size_t end = std::min(n, begin + chunk);
                for (size_t i = begin; i < end; ++i)
                    count += f(i) ? 1 : 0;
            }
            total.fetch_add(count);
            busy[k] = threadSeconds() - begun;
        });
    for (auto& th : threads)
        th.join();
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    double cpu = 0.0;
    for (double b : busy)
        cpu += b;
    *seconds = cpuTiming() ? cpu / t : wall.count();
    return total.load();
}

// Triangles of the traversal scenes: 10^6, or GABLE_BENCH_TRIS of them (to see
// how the ratios move as the tree outgrows the caches).
int traversalTriangles()
{
    static const int n = [] {
        const char* v = std::getenv("GABLE_BENCH_TRIS");
        const int asked = v ? std::atoi(v) : 0;
        return asked > 0 ? asked : 1000000;
    }();
    return n;
}

// The shape of a tree: inner nodes, their used child slots, leaves and
// the triangle packs and lanes of those leaves.
struct TreeShape
{
    double nodes = 0, slots = 0, leaves = 0, packs = 0, lanes = 0, depth = 0;
    double fill[5] = {};
    // Surface areas summed over the inner nodes, the leaves and the packs
    // of the leaves, each by the box its parent's lane holds (the root's by
    // the tree's box): divided by the root's area, the nodes, leaves and
    // packs a line through the tree's box meets on average, when its
    // traversal does not stop at the first hit.
    double nodeArea = 0, leafArea = 0, packArea = 0;

    void walk(const Arbor::Object& o, int d = 0, double area = 0)
    {
        if (o.kind() == Arbor::Object::InnerFloat)
            inner(*static_cast<const Arbor::InnerNode<float>*>(o.payload()), d, area);
        else if (o.kind() == Arbor::Object::InnerDouble)
            inner(*static_cast<const Arbor::InnerNode<double>*>(o.payload()), d, area);
        else if (o.kind() == Arbor::Object::PacksFloat)
            leaf(static_cast<const PrebakedTrianglePack<float, 8>*>(o.payload()), d, area);
        else if (o.kind() == Arbor::Object::PacksDouble)
            leaf(static_cast<const PrebakedTrianglePack<double, 4>*>(o.payload()), d, area);
        else if (o.kind() == Arbor::Object::PairsDouble)
            pairs(*static_cast<const PairedTrianglePack*>(o.payload()), d, area);
    }

private:
    template <class T>
    void inner(const Arbor::InnerNode<T>& n, int d, double area)
    {
        nodes += 1;
        nodeArea += area;
        int used = 0;
        for (int i = 0; i < 4; ++i) {
            const Arbor::Object& c = n.children[i];
            used += c.kind() != Arbor::Object::Empty;
            const double dx = double(n.boxes.upper(0)[i]) - n.boxes.lower(0)[i];
            const double dy = double(n.boxes.upper(1)[i]) - n.boxes.lower(1)[i];
            const double dz = double(n.boxes.upper(2)[i]) - n.boxes.lower(2)[i];
            const double a = dx < 0 || dy < 0 || dz < 0 ? 0.0 : 2.0 * (dx * dy + dy * dz + dz * dx);
            walk(c, d + 1, a);
        }
        slots += used;
        fill[used] += 1;
    }
    void pairs(const PairedTrianglePack& p, int d, double area)
    {
        leaves += 1;
        packs += 1;
        leafArea += area;
        packArea += area;
        depth += d;
        for (int i = 0; i < 4; ++i) {
            // A second triangle with a corner twice holds nothing.
            const Vec3<double> c[3] = {{p.corner(i, 0, 0), p.corner(i, 0, 1), p.corner(i, 0, 2)},
                                       {p.corner(i, 1, 0), p.corner(i, 1, 1), p.corner(i, 1, 2)},
                                       {p.corner(i, 2, 0), p.corner(i, 2, 1), p.corner(i, 2, 2)}};
            lanes += !(c[0] == c[1] || c[1] == c[2] || c[2] == c[0]);
        }
    }
    template <class T, int N>
    void leaf(const PrebakedTrianglePack<T, N>* p, int d, double area)
    {
        leaves += 1;
        leafArea += area;
        depth += d;
        for (;; ++p) {
            packs += 1;
            packArea += area;
            for (int i = 0; i < N; ++i)
                lanes += p->p0x[i] != T(0) || p->p1x[i] != T(0) || p->p2x[i] != T(0);
            if (p->last)
                break;
        }
    }
};

// Builds: range(0) is the scene kind, range(1) the triangle count; a float
// tree, or with range(2) = 1 a double one.
void BM_ArborBuild(benchmark::State& state)
{
    const Soup& s = scene(static_cast<SceneKind>(state.range(0)), static_cast<int>(state.range(1)));
    const auto precision = state.range(2) ? Arbor::Double : Arbor::Single;
    ThreadPool pool(threadCount());
    auto context = PrepareData::prepareScene(nullptr, {}, {}, 3.8e-7f, 7.8e-7f, nullptr, &pool);
    for (auto _ : state) {
        Arbor::BvhTree tree;
        Arbor::MeshBvhObjectSource source(precision, s.triangles, s.vertices);
        tree.splitBuild(source, precision, *context);
        benchmark::DoNotOptimize(tree.rootObject().kind());
    }
    // The tree's size and shape from a build of its own: walking the tree
    // (on one thread, some 10 ms at 10^6 triangles) is no part of it.
    {
        Arbor::BvhTree tree;
        Arbor::MeshBvhObjectSource source(precision, s.triangles, s.vertices);
        tree.splitBuild(source, precision, *context);
        state.counters["bytes/tri"] = tree.memSize() / static_cast<double>(s.triangles.size());
        TreeShape shape;
        const double rootArea = tree.boundingBox().surfaceArea();
        shape.walk(tree.rootObject(), 0, rootArea);
        state.counters["nodes/line"] = shape.nodeArea / rootArea;
        state.counters["leaves/line"] = shape.leafArea / rootArea;
        state.counters["packs/line"] = shape.packArea / rootArea;
        state.counters["children/node"] = shape.slots / std::max(1.0, shape.nodes);
        state.counters["tris/leaf"] = shape.lanes / std::max(1.0, shape.leaves);
        state.counters["packs/leaf"] = shape.packs / std::max(1.0, shape.leaves);
        state.counters["leaf depth"] = shape.depth / std::max(1.0, shape.leaves);
        for (int k = 2; k <= 4; ++k)
            state.counters["nodes of " + std::to_string(k)] = shape.fill[k] / std::max(1.0, shape.nodes);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(s.triangles.size()));
}

void BM_EmbreeBuild(benchmark::State& state)
{
    const Soup& s = scene(static_cast<SceneKind>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        EmbreeScene built(s);
        benchmark::DoNotOptimize(built.scene);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(s.triangles.size()));
}

// Random rays test occlusion over a short segment (ambient occlusion, shadow
// rays to a nearby light); primary rays over their whole length.
constexpr double kOcclusionLength = 0.1;

// One tree and one Embree scene per scene kind, shared by the closest-hit
// and occlusion cases.
template <class Built>
Built& traversalScene(SceneKind kind)
{
    static std::map<int, std::unique_ptr<Built>> cache;
    auto& b = cache[kind];
    if (!b)
        b = std::make_unique<Built>(scene(kind, traversalTriangles()));
    return *b;
}

template <SceneKind Kind, bool Occlusion, class Built = ArborScene>
void arborTrace(benchmark::State& state, const RaySet& rays)
{
    const ArborScene& built = traversalScene<Built>(Kind);
    // Decided before the timing: the first call makes the random ray set.
    const bool shortRays = Occlusion && &rays == &randomRays();
    // A camera's rays are marked as the path tracer marks its own.
    const bool camera = &rays == &primaryRays();
    size_t hits = 0;
    for (auto _ : state) {
        double seconds = 0.0;
        hits += parallelCount(rays.origins.size(), &seconds, [&](size_t i) {
            Ray r(rays.origins[i], rays.directions[i]);
            r.coherent = camera;
            if (Occlusion) {
                if (shortRays) {
                    r.tNum = kOcclusionLength;
                    r.hitDen = 1.0;
                }
                return built.tree.occluded(&r);
            }
            return built.tree.collide(&r);
        });
        state.SetIterationTime(seconds);
    }
    state.counters["hit ratio"] = double(hits) / (double(state.iterations()) * rays.origins.size());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * rays.origins.size()));
}

template <SceneKind Kind, bool Occlusion, class Built = EmbreeScene>
void embreeTrace(benchmark::State& state, const RaySet& rays)
{
    const EmbreeScene& built = traversalScene<Built>(Kind);
    const bool shortRays = Occlusion && &rays == &randomRays();
    const bool camera = &rays == &primaryRays();
    size_t hits = 0;
    for (auto _ : state) {
        double seconds = 0.0;
        hits += parallelCount(rays.origins.size(), &seconds, [&](size_t i) {
            RTCIntersectContext context;
            rtcInitIntersectContext(&context);
            if (camera)
                context.flags = RTC_INTERSECT_CONTEXT_FLAG_COHERENT;
            RTCRayHit rh;
            rh.ray.org_x = static_cast<float>(rays.origins[i].x);
            rh.ray.org_y = static_cast<float>(rays.origins[i].y);
            rh.ray.org_z = static_cast<float>(rays.origins[i].z);
            rh.ray.dir_x = static_cast<float>(rays.directions[i].x);
            rh.ray.dir_y = static_cast<float>(rays.directions[i].y);
            rh.ray.dir_z = static_cast<float>(rays.directions[i].z);
            rh.ray.tnear = 0.0f;
            rh.ray.tfar = shortRays ? static_cast<float>(kOcclusionLength) : std::numeric_limits<float>::infinity();
            rh.ray.mask = ~0u;
            rh.ray.flags = 0;
            rh.ray.time = 0.0f;
            rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
            if (Occlusion) {
                rtcOccluded1(built.scene, &context, &rh.ray);
                return rh.ray.tfar < 0.0f;
            }
            rtcIntersect1(built.scene, &context, &rh);
            return rh.hit.geomID != RTC_INVALID_GEOMETRY_ID;
        });
        state.SetIterationTime(seconds);
    }
    state.counters["hit ratio"] = double(hits) / (double(state.iterations()) * rays.origins.size());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * rays.origins.size()));
}


// Copies of a built double tree with the same nodes and leaves, byte for
// byte, in another order in memory, to time the order alone: "built" copies
// depth first in lane order, "largest" depth first with the child of
// largest box first after its parent, "breadth" level by level (a node's
// children side by side); "original" is the tree as its build left it,
// built on all processors (each pool worker fills an arena chunk of its
// own). Only a mesh's tree (leaves without instance lists) is copied.
enum class Layout
{
    Built,
    Largest,
    Breadth,
    Original,
};

struct RelaidTree
{
    std::unique_ptr<Arbor::TreeArena> arena;
    Arbor::Object root;
};

double laneArea(const PackedAABB<float, 4>& b, int i)
{
    const double dx = double(b.upper(0)[i]) - b.lower(0)[i];
    const double dy = double(b.upper(1)[i]) - b.lower(1)[i];
    const double dz = double(b.upper(2)[i]) - b.lower(2)[i];
    return dx < 0 || dy < 0 || dz < 0 ? 0.0 : 2.0 * (dx * dy + dy * dz + dz * dx);
}

// The node or leaf itself, its children left empty.
Arbor::Object copyBlock(const Arbor::Object& o)
{
    if (o.kind() == Arbor::Object::InnerDouble) {
        Arbor::Object handle;
        Arbor::InnerNode<double>* n = Arbor::newInnerNode<double>(handle);
        n->boxes = static_cast<const Arbor::InnerNode<double>*>(o.payload())->boxes;
        return handle;
    }
    const size_t bytes = static_cast<size_t>(o.memSize());
    void* p = Arbor::arenaAllocate(bytes, 64);
    std::memcpy(p, o.payload(), bytes);
    return Arbor::Object(p, o.kind(), true);
}

Arbor::Object copyDepthFirst(const Arbor::Object& o, Layout layout)
{
    Arbor::Object copy = copyBlock(o);
    if (o.kind() != Arbor::Object::InnerDouble)
        return copy;
    const auto* from = static_cast<const Arbor::InnerNode<double>*>(o.payload());
    auto* to = static_cast<Arbor::InnerNode<double>*>(copy.payload());
    int order[4] = {0, 1, 2, 3};
    if (layout == Layout::Largest)
        std::stable_sort(order, order + 4,
                         [&](int a, int b) { return laneArea(from->boxes, a) > laneArea(from->boxes, b); });
    for (int i : order)
        if (from->children[i].kind() != Arbor::Object::Empty)
            to->children[i] = copyDepthFirst(from->children[i], layout);
    return copy;
}

RelaidTree relay(const Arbor::BvhTree& tree, Layout layout)
{
    RelaidTree r;
    r.arena = std::make_unique<Arbor::TreeArena>(static_cast<size_t>(tree.memSize()));
    const Arbor::ArenaScope scope(r.arena.get());
    if (layout != Layout::Breadth) {
        r.root = copyDepthFirst(tree.rootObject(), layout);
        return r;
    }
    std::vector<std::pair<const Arbor::Object*, Arbor::Object*>> level{{&tree.rootObject(), &r.root}}, next;
    while (!level.empty()) {
        next.clear();
        for (auto [from, to] : level) {
            *to = copyBlock(*from);
            if (from->kind() != Arbor::Object::InnerDouble)
                continue;
            const auto* f = static_cast<const Arbor::InnerNode<double>*>(from->payload());
            auto* t = static_cast<Arbor::InnerNode<double>*>(to->payload());
            for (int i = 0; i < 4; ++i)
                if (f->children[i].kind() != Arbor::Object::Empty)
                    next.emplace_back(&f->children[i], &t->children[i]);
        }
        level.swap(next);
    }
    return r;
}

// Random rays through two layouts of the scene's double tree in turn,
// round after round in one process, so that both see the same load; the
// counter "B/A" is the median over the rounds of layout B's rays per second
// over layout A's (range(0) the scene kind, range(1) occlusion, range(2) and
// range(3) the layouts A and B).
void BM_ArborLayout(benchmark::State& state)
{
    const auto kind = static_cast<SceneKind>(state.range(0));
    const bool occlusion = state.range(1) != 0;
    static std::map<int, std::unique_ptr<Arbor::BvhTree>> trees;
    auto& built = trees[kind];
    if (!built) {
        ThreadPool pool(std::max(1u, std::thread::hardware_concurrency()));
        auto context = PrepareData::prepareScene(nullptr, {}, {}, 3.8e-7f, 7.8e-7f, nullptr, &pool);
        const Soup& s = scene(kind, traversalTriangles());
        Arbor::MeshBvhObjectSource source(Arbor::Double, s.triangles, s.vertices);
        built = std::make_unique<Arbor::BvhTree>();
        built->splitBuild(source, Arbor::Double, *context);
    }
    const auto layoutA = static_cast<Layout>(state.range(2)), layoutB = static_cast<Layout>(state.range(3));
    const RelaidTree a = layoutA == Layout::Original ? RelaidTree{} : relay(*built, layoutA);
    const RelaidTree b = layoutB == Layout::Original ? RelaidTree{} : relay(*built, layoutB);
    const Arbor::Object& rootA = layoutA == Layout::Original ? built->rootObject() : a.root;
    const Arbor::Object& rootB = layoutB == Layout::Original ? built->rootObject() : b.root;
    const RaySet& rays = randomRays();
    const size_t n = std::min<size_t>(rays.origins.size(), size_t(1) << 17);
    auto trace = [&](const Arbor::Object& root) {
        double seconds = 0.0;
        benchmark::DoNotOptimize(parallelCount(n, &seconds, [&](size_t i) {
            Ray r(rays.origins[i], rays.directions[i]);
            if (occlusion) {
                r.tNum = kOcclusionLength;
                r.hitDen = 1.0;
                return root.occluded(&r);
            }
            return root.collide(&r);
        }));
        return seconds;
    };
    trace(rootA);
    trace(rootB);
    std::vector<double> ratios;
    for (auto _ : state) {
        const double ta = trace(rootA);
        const double tb = trace(rootB);
        ratios.push_back(ta / tb);
        state.SetIterationTime(ta + tb);
    }
    std::sort(ratios.begin(), ratios.end());
    state.counters["B/A"] = ratios[ratios.size() / 2];
    state.counters["B/A lo"] = ratios.front();
    state.counters["B/A hi"] = ratios.back();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 2 * n));
}

void layoutArgs(benchmark::internal::Benchmark* b)
{
    // 21 rounds, or GABLE_BENCH_LAYOUT_ROUNDS (1 for a run under callgrind:
    // 4 * 2^17 rays, a warm-up pass and a round of each layout).
    const char* v = std::getenv("GABLE_BENCH_LAYOUT_ROUNDS");
    b->Iterations(v && std::atoi(v) > 0 ? std::atoi(v) : 21);
    b->ArgNames({"scene", "occlusion", "A", "B"});
    for (int kind : {RandomSoup, SphereField})
        for (int occlusion : {0, 1})
            for (int layout : {int(Layout::Built), int(Layout::Largest), int(Layout::Breadth), int(Layout::Original)})
                b->Args({kind, occlusion, int(Layout::Built), layout});
}

// The traversal cases of one scene kind and hit kind over one ray set: Arbor
// followed by each Embree variant, named BM_<engine><scene><rays><hit>.
template <SceneKind Kind, bool Occlusion>
void registerTraversal(const std::string& scene, const std::string& rays, const RaySet& (*raySet)())
{
    const std::string suffix = scene + rays + (Occlusion ? "Occlusion" : "Closest");
    auto add = [&](const std::string& engine, void (*run)(benchmark::State&, const RaySet&)) {
        benchmark::RegisterBenchmark(("BM_" + engine + suffix).c_str(),
                                     [run, raySet](benchmark::State& s) { run(s, raySet()); })
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            // One untimed pass first: the case before (another engine's
            // tree) has pushed this one's out of the caches.
            ->MinWarmUpTime(0.2);
    };
    add("Arbor", arborTrace<Kind, Occlusion>);
    add("ArborDouble", arborTrace<Kind, Occlusion, ArborSceneDouble>);
    add("Embree", embreeTrace<Kind, Occlusion>);
    add("Embree4", embreeTrace<Kind, Occlusion, EmbreeScene4>);
    add("EmbreeRobust", embreeTrace<Kind, Occlusion, EmbreeSceneRobust>);
    add("Embree4Robust", embreeTrace<Kind, Occlusion, EmbreeScene4Robust>);
    add("EmbreeAvx2", embreeTrace<Kind, Occlusion, EmbreeSceneAvx2>);
}

template <SceneKind Kind>
void registerTraversals(const std::string& scene)
{
    registerTraversal<Kind, false>(scene, "Primary", primaryRays);
    registerTraversal<Kind, true>(scene, "Primary", primaryRays);
    registerTraversal<Kind, false>(scene, "Random", randomRays);
    registerTraversal<Kind, true>(scene, "Random", randomRays);
}

void buildArgs(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"scene", "tris"});
    for (int kind : {RandomSoup, SphereField})
        for (int count : {100000, 1000000, 4000000})
            b->Args({kind, count});
}

// The same for Arbor, in both precisions of its tree.
void arborBuildArgs(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"scene", "tris", "double"});
    for (int kind : {RandomSoup, SphereField})
        for (int count : {100000, 1000000, 4000000})
            for (int precision : {0, 1})
                b->Args({kind, count, precision});
}

// Builds of copies at few spots (split build, which hands each spot's
// copies to the agglomerative builder), and whole-tree agglomerative builds
// of ordinary scenes and of copies.
void BM_ArborBuildCopies(benchmark::State& state)
{
    const Soup& s = scene(static_cast<SceneKind>(state.range(0)), static_cast<int>(state.range(1)));
    const auto precision = state.range(2) ? Arbor::Double : Arbor::Single;
    const bool agglomerative = state.range(3) != 0;
    ThreadPool pool(threadCount());
    auto context = PrepareData::prepareScene(nullptr, {}, {}, 3.8e-7f, 7.8e-7f, nullptr, &pool);
    for (auto _ : state) {
        Arbor::BvhTree tree;
        Arbor::MeshBvhObjectSource source(precision, s.triangles, s.vertices);
        if (agglomerative)
            tree.agglomerativeBuild(source, precision, *context);
        else
            tree.splitBuild(source, precision, *context);
        benchmark::DoNotOptimize(tree.rootObject().kind());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(s.triangles.size()));
}

void copiesArgs(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"scene", "tris", "double", "agglomerative"});
    for (int kind : {CopiesOneSpot, CopiesTenSpots})
        for (int count : {20000, 200000})
            for (int precision : {0, 1})
                b->Args({kind, count, precision, 0});
    for (int kind : {RandomSoup, SphereField, CopiesOneSpot})
        for (int precision : {0, 1})
            b->Args({kind, 100000, precision, 1});
}

} // namespace

// Builds first; then each Arbor traversal case is followed by the same case
// on each Embree variant, so that ratios can be read from one run.
BENCHMARK(BM_ArborBuild)->Apply(arborBuildArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EmbreeBuild)->Apply(buildArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ArborBuildCopies)->Apply(copiesArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ArborLayout)->Apply(layoutArgs)->Unit(benchmark::kMillisecond)->UseManualTime();

int main(int argc, char** argv)
{
    registerTraversals<RandomSoup>("Soup");
    registerTraversals<SphereField>("Spheres");
    registerTraversals<Room>("Room");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
