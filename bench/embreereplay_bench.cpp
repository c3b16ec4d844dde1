// Embree alone on the render benchmark's spheres scene (20 x 20 UV spheres
// of 2500 triangles each and a floor, the geometry of render_bench's
// "spheres"), built as the engine's Embree intersector builds it: one
// triangle geometry per mesh in world space, the index lists shared, the
// vertices copied to float, the scene robust, the library's default build
// quality. It replays recorded rays through rtcIntersect1 one at a time, in
// their recorded order, and measures what a ray costs in the library with
// nothing else between the calls: beside a profile of a rendering, this
// tells the cost of the rays themselves (their order and their
// distribution) from what the renderer around the calls adds (its caches,
// its memory).
//
// GABLE_BENCH_RAYS names one or more files of rays (separated by ':'), each
// a sequence of records of eight 32-bit words: origin x y z, tnear,
// direction x y z, tfar (floats, as RTCRay holds them), as
// bench/embree_ray_cost.py --record DIR writes them from a uprobe on
// rtcIntersect1 (DIR/engine.rays, DIR/cycles.rays, DIR/cycles-offset.rays).
// Each file gives the cases "replay/<file>/<variant>":
//  - "recorded": the rays in their recorded order;
//  - "shuffled": the same rays in a random order (what coherence between
//    consecutive rays is worth);
//  - "compact", "high", "notrobust": the recorded order on scenes built
//    with RTC_SCENE_FLAG_COMPACT as well, with RTC_BUILD_QUALITY_HIGH, or
//    without the robust flag (what those settings would change);
//  - "filtered": the recorded order, the scene with an intersection filter
//    that rejects hits nearer than 2^-16 (rays recorded at tnear 0 from
//    the surface they leave, of a renderer that rejects its rays' own
//    triangle in a filter).
// and "replay/<file>/recorded/real_time/threads:N": the recorded order on N
// threads at once (GABLE_BENCH_THREADS, default every hardware thread),
// each replaying all the rays from its own n-th of the list on.
// The counter "ns/ray" is the processor time of one pass over the rays per
// ray (at N threads the wall time over all threads' rays), "cpu-ns/ray" each
// thread's own processor time a ray, averaged over the threads (at N
// threads over that at one: what Embree alone keeps of a processor when
// all are busy); "hits" the share of the rays that hit. GABLE_BENCH_ZUP=1 turns the
// scene to z up (for rays recorded in those axes), GABLE_BENCH_MXCSR=ftz,
// daz or both sets those modes of the tracing thread, GABLE_BENCH_DEVICE
// is the device's configuration string.
//
// What it showed on the spheres, pinned to one processor, 4 spp of both
// renderers recorded (some 1.9 M rays each): the engine's rays cost 155-165
// ns, about as much as inside a rendering (embree_ray_cost.py, 159-172 ns
// over two runs of five rounds), so the renderer around the calls adds
// little if anything; Cycles' rays with
// the engine's rule for leaving a surface (cycles-offset) cost the same,
// 154-164 ns, and as recorded, from tnear 0 on the surface they leave, with
// the hits there rejected by a filter ("filtered": Cycles installs
// intersection filters; what its own rejects was not looked into), 163-176
// ns; taken as recorded without that filter, 12 % of them stop on the
// triangle they leave (hits 0.62 against 0.50) and cost 133-142 ns. Shuffled, any of them cost twice as
// much; compact +20 %; high build quality, huge pages (hugepages=1), FTZ
// and DAZ, a finite tfar and tnear 0 against the smallest subnormal all
// moved the cost by less than the spread of the rounds (some 6 %).
#include "spheresmesh.h"

#include <embree3/rtcore.h>
#include <xmmintrin.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace
{

struct Mesh
{
    std::vector<float> vertices; // x y z per vertex
    std::vector<uint32_t> indices; // three per triangle
};

// render_bench's spheres (spheresmesh.h), the vertices rounded to float as
// the engine's intersector rounds its mesh.
Mesh spheres()
{
    Mesh m;
    bench::forEachSpheresElement(
        [&](double x, double y, double z) {
            for (double v : {x, y, z})
                m.vertices.push_back(float(v));
        },
        [&](uint32_t a, uint32_t b, uint32_t c) {
            for (uint32_t v : {a, b, c})
                m.indices.push_back(v);
        });
    return m;
}

Mesh floorMesh()
{
    return Mesh{{-10, 0, 10, 10, 0, 10, 10, 0, -10, -10, 0, -10}, {0, 1, 2, 0, 2, 3}};
}

RTCDevice device()
{
    // GABLE_BENCH_DEVICE: the device's configuration (e.g. "hugepages=1").
    static RTCDevice d = rtcNewDevice(std::getenv("GABLE_BENCH_DEVICE"));
    return d;
}

// Rejects hits nearer than 2^-16: with rays that start on a surface at
// tnear 0, the hits on the surface they leave (how a renderer that rejects
// its rays' own triangle in a filter sees them).
void rejectNear(const RTCFilterFunctionNArguments* args)
{
    for (unsigned i = 0; i < args->N; ++i)
        if (args->valid[i] != 0 && RTCRayN_tfar(args->ray, args->N, i) < 1.52587890625e-5f)
            args->valid[i] = 0;
}

void attach(RTCScene scene, const Mesh& m, bool filter)
{
    RTCGeometry g = rtcNewGeometry(device(), RTC_GEOMETRY_TYPE_TRIANGLE);
    if (filter)
        rtcSetGeometryIntersectFilterFunction(g, rejectNear);
    rtcSetSharedGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, m.indices.data(), 0,
                               3 * sizeof(uint32_t), m.indices.size() / 3);
    auto* v = static_cast<float*>(rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                          3 * sizeof(float), m.vertices.size() / 3));
    std::memcpy(v, m.vertices.data(), m.vertices.size() * sizeof(float));
    rtcCommitGeometry(g);
    rtcAttachGeometry(scene, g);
    rtcReleaseGeometry(g);
}

struct Scene
{
    Mesh balls = spheres();
    Mesh floor = floorMesh();
    RTCScene scene = nullptr;

    Scene(RTCSceneFlags flags, RTCBuildQuality quality, bool filter)
    {
        // GABLE_BENCH_ZUP=1 turns the scene to z up as a z-up renderer holds
        // it, (x, y, z) -> (x, -z, y), exactly: the hierarchy built over the
        // turned boxes, for rays recorded in those axes.
        if (const char* zup = std::getenv("GABLE_BENCH_ZUP"); zup && std::string(zup) == "1")
            for (Mesh* m : {&balls, &floor})
                for (size_t k = 0; k < m->vertices.size(); k += 3) {
                    const float y = m->vertices[k + 1], z = m->vertices[k + 2];
                    m->vertices[k + 1] = -z;
                    m->vertices[k + 2] = y;
                }
        scene = rtcNewScene(device());
        attach(scene, balls, filter);
        attach(scene, floor, filter);
        rtcSetSceneFlags(scene, flags);
        rtcSetSceneBuildQuality(scene, quality);
        rtcCommitScene(scene);
    }
    ~Scene() { rtcReleaseScene(scene); }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;
};

struct RecordedRay
{
    float org[3];
    float tnear;
    float dir[3];
    float tfar;
};

std::vector<RecordedRay> readRays(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<RecordedRay> rays;
    RecordedRay r;
    while (in.read(reinterpret_cast<char*>(&r), sizeof r))
        rays.push_back(r);
    return rays;
}

// The scene of one setting, built once for all the cases and threads that
// use it.
const Scene& sceneFor(RTCSceneFlags flags, RTCBuildQuality quality, bool filter)
{
    static std::mutex lock;
    static std::vector<std::pair<std::tuple<int, int, bool>, std::unique_ptr<Scene>>> built;
    const std::lock_guard<std::mutex> hold(lock);
    const auto key = std::make_tuple(int(flags), int(quality), filter);
    auto found = std::find_if(built.begin(), built.end(), [&](const auto& e) { return e.first == key; });
    if (found == built.end())
        found = built.emplace(built.end(), key, std::make_unique<Scene>(flags, quality, filter));
    return *found->second;
}

double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

void replay(benchmark::State& state, const std::vector<RecordedRay>* rays, RTCSceneFlags flags,
            RTCBuildQuality quality, bool filter)
{
    if (rays->empty()) {
        state.SkipWithError("no rays");
        return;
    }
    const Scene& s = sceneFor(flags, quality, filter);
    // GABLE_BENCH_MXCSR=ftz, daz or both: the thread flushes subnormal
    // results to zero, reads subnormal operands as zero, or both while it
    // traces (what the library's authors advise for speed).
    const unsigned mxcsr = _mm_getcsr();
    if (const char* mode = std::getenv("GABLE_BENCH_MXCSR")) {
        const std::string m(mode);
        _mm_setcsr(mxcsr | (m == "ftz" || m == "both" ? 0x8000u : 0u) | (m == "daz" || m == "both" ? 0x0040u : 0u));
    }
    // Every thread replays all the rays in their order, thread i of n from
    // the i-th n-th of the list on (wrapping round): the same work as one
    // thread, each thread at another part of the picture at a time, as the
    // render threads are.
    const size_t count = rays->size();
    const size_t first = count * size_t(state.thread_index()) / size_t(state.threads());
    uint64_t traced = 0, hits = 0;
    const double cpu0 = threadSeconds();
    for (auto _ : state) {
        for (size_t k = 0; k < count; ++k) {
            const RecordedRay& r = (*rays)[first + k < count ? first + k : first + k - count];
            RTCIntersectContext context;
            rtcInitIntersectContext(&context);
            RTCRayHit rh;
            rh.ray.org_x = r.org[0];
            rh.ray.org_y = r.org[1];
            rh.ray.org_z = r.org[2];
            rh.ray.tnear = r.tnear;
            rh.ray.dir_x = r.dir[0];
            rh.ray.dir_y = r.dir[1];
            rh.ray.dir_z = r.dir[2];
            rh.ray.time = 0.0f;
            rh.ray.tfar = r.tfar;
            rh.ray.mask = 0xFFFFFFFFu;
            rh.ray.id = 0;
            rh.ray.flags = 0;
            rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
            rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
            rtcIntersect1(s.scene, &context, &rh);
            hits += rh.hit.geomID != RTC_INVALID_GEOMETRY_ID;
        }
        traced += count;
    }
    const double cpu = threadSeconds() - cpu0;
    _mm_setcsr(mxcsr);
    state.counters["ns/ray"] = benchmark::Counter(double(traced) * 1e-9,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Each thread's own processor time a ray, averaged over the threads: at
    // n threads against one, what a processor keeps of its rate.
    state.counters["cpu-ns/ray"] = benchmark::Counter(1e9 * cpu / double(traced), benchmark::Counter::kAvgThreads);
    state.counters["hits"] = benchmark::Counter(double(hits) / double(traced), benchmark::Counter::kAvgThreads);
}

// GABLE_BENCH_THREADS threads for the case on all processors (default every
// hardware thread).
int threads()
{
    if (const char* t = std::getenv("GABLE_BENCH_THREADS"); t && std::atoi(t) > 0)
        return std::atoi(t);
    return std::max(1, int(std::thread::hardware_concurrency()));
}

// The ray lists stay for the whole run (the cases refer to them).
std::vector<std::unique_ptr<std::vector<RecordedRay>>> lists;

void registerCases()
{
    const char* files = std::getenv("GABLE_BENCH_RAYS");
    if (!files) {
        std::fprintf(stderr, "No cases: GABLE_BENCH_RAYS names no ray files (bench/embree_ray_cost.py --record "
                             "DIR writes them)\n");
        return;
    }
    std::string all(files);
    for (size_t start = 0; start <= all.size();) {
        size_t end = all.find(':', start);
        if (end == std::string::npos)
            end = all.size();
        const std::string path = all.substr(start, end - start);
        start = end + 1;
        if (path.empty())
            continue;
        const std::string base = path.substr(path.find_last_of('/') + 1);
        auto* recorded = lists.emplace_back(std::make_unique<std::vector<RecordedRay>>(readRays(path))).get();
        auto* shuffled = lists.emplace_back(std::make_unique<std::vector<RecordedRay>>(*recorded)).get();
        std::mt19937 random(1);
        std::shuffle(shuffled->begin(), shuffled->end(), random);
        struct Variant
        {
            const char* name;
            const std::vector<RecordedRay>* rays;
            RTCSceneFlags flags;
            RTCBuildQuality quality;
            bool filter = false;
        };
        const Variant variants[] = {
            {"recorded", recorded, RTC_SCENE_FLAG_ROBUST, RTC_BUILD_QUALITY_MEDIUM},
            {"shuffled", shuffled, RTC_SCENE_FLAG_ROBUST, RTC_BUILD_QUALITY_MEDIUM},
            {"compact", recorded, RTCSceneFlags(RTC_SCENE_FLAG_ROBUST | RTC_SCENE_FLAG_COMPACT),
             RTC_BUILD_QUALITY_MEDIUM},
            {"high", recorded, RTC_SCENE_FLAG_ROBUST, RTC_BUILD_QUALITY_HIGH},
            {"notrobust", recorded, RTC_SCENE_FLAG_NONE, RTC_BUILD_QUALITY_MEDIUM},
            {"filtered", recorded, RTC_SCENE_FLAG_ROBUST, RTC_BUILD_QUALITY_MEDIUM, true},
        };
        for (const Variant& v : variants)
            benchmark::RegisterBenchmark(("replay/" + base + "/" + v.name).c_str(), replay, v.rays, v.flags,
                                         v.quality, v.filter)
                ->Unit(benchmark::kMillisecond)
                ->MinTime(1.0);
        // The recorded order on every processor at once: its cpu-ns/ray
        // against the one-thread case's tells what Embree alone keeps of a
        // processor's rate when all are busy (beside render_bench's
        // samples/cpu-s at one thread and at all).
        benchmark::RegisterBenchmark(("replay/" + base + "/recorded").c_str(), replay, recorded,
                                     RTC_SCENE_FLAG_ROBUST, RTC_BUILD_QUALITY_MEDIUM, false)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(1.0)
            ->UseRealTime()
            ->Threads(threads());
    }
}

} // namespace

int main(int argc, char** argv)
{
    registerCases();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
