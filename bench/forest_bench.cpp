// The engine's tree (and Embree, for comparison) over forests of placed
// instances: one tree mesh (a cone of 1936 triangles on a trunk, as in
// render_bench's forests) placed 10^4 and 10^5 times at random on a square,
// each turned about the vertical and scaled 0.7 to 1.3, one tree per 4 m^2.
// Rays: primary rays of render_bench's forest camera (256 x 256, from above
// the forest's corner) and rays leaving points of the forest (uniform over
// its square, 0 to 3 m high) towards random directions of the upper half,
// as the bounces off its floor and trees do. Counters: rays/s, and per ray
// the hits' share. Runs on one thread: pin it (taskset) for an A/B.
#include "bench/forestplacements.h"
#include "common/threadpool.h"
#include "core/instance.h"
#include "core/preparedata.h"
#include "core/ray.h"
#include "core/renderercontrol.h"
#include "geometries/mesh.h"
#include "intersectors/arbor/arborintersector.h"
#include "intersectors/embree/embreeintersector.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <random>

namespace {

using Vec3d = GableMath::Vec3<double>;
using Mat3d = GableMath::Mat3<double>;
constexpr double kPi = 3.14159265358979323846;

// Builds 1024 vertices: 23 rings of 44 for the cone, then 12 for the trunk. The cone's 22 bands
// give 22 * 44 * 2 = 1936 triangles and the trunk 12 more. The triangles refer to vertices by
// position, so the order of the addVertex calls must match the index sums below.
std::shared_ptr<Mesh> treeMesh()
{
    constexpr int rings = 22, segments = 44;
    auto mesh = std::make_shared<Mesh>();
    for (int r = 0; r <= rings; ++r) {
        // The cone goes from height 1 and radius 0.601 to height 3 and radius 0.001. The added
        // 1e-3 keeps the top ring from shrinking to a point, which would give triangles without
        // area.
        const double h = 1.0 + 2.0 * r / rings, radius = 0.6 * (1.0 - double(r) / rings) + 1e-3;
        for (int j = 0; j < segments; ++j) {
            const double a = 2.0 * kPi * j / segments;
            mesh->addVertex(Vec3d(radius * std::cos(a), h, radius * std::sin(a)));
        }
    }
    // Trunk vertices come in pairs, bottom then top, so corner j has its bottom at offset 2j and
    // its top at 2j + 1.
    for (int j = 0; j < 6; ++j) {
        const double a = 2.0 * kPi * j / 6;
        mesh->addVertex(Vec3d(0.1 * std::cos(a), 0.0, 0.1 * std::sin(a)));
        mesh->addVertex(Vec3d(0.1 * std::cos(a), 1.0, 0.1 * std::sin(a)));
    }
    auto tri = [&](int a, int b, int c) {
        const TriIndex t(a, b, c);
        mesh->addTriangle(0, t, TriIndex(0, 0, 0), TriIndex(0, 0, 0));
    };
    mesh->addNormal(GableMath::Vec3<float>(0, 1, 0));
    for (int r = 0; r < rings; ++r)
        for (int j = 0; j < segments; ++j) {
            // The remainder closes the ring: for r = 0, j = 43, a is 43 and b is 0, which gives
            // the triangles (43, 87, 0) and (0, 87, 44).
            const int a = r * segments + j, b = r * segments + (j + 1) % segments;
            tri(a, a + segments, b);
            tri(b, a + segments, b + segments);
        }
    const int trunk = (rings + 1) * segments;
    for (int j = 0; j < 6; ++j) {
        const int a = trunk + 2 * j, b = trunk + 2 * ((j + 1) % 6);
        tri(a, a + 1, b);
        tri(b, a + 1, b + 1);
    }
    return mesh;
}

struct Forest
{
    // The order of the members matters: control takes the address of stop, and prepareScene gets
    // control and pool. Destruction runs in reverse, so the intersectors go before the instances
    // they were built from, and those before data and pool.
    std::atomic<bool> stop{false};
    RendererControl control{&stop};
    ThreadPool pool{4};
    std::unique_ptr<PrepareData> data;
    std::vector<std::unique_ptr<Instance>> instances;
    ArborIntersector arbor;
    EmbreeIntersector embree;
    std::vector<Ray> primary, bounces;

    explicit Forest(int trees)
    {
        data = PrepareData::prepareScene(nullptr, nullptr, nullptr, 0.0f, 0.0f, &control, &pool);
        auto mesh = treeMesh();
        mesh->prepareType(*data);
        const double extent = forestExtent(trees);
        for (const TreePlacement& p : forestPlacements(trees)) {
            // The scale is folded into c and s, so with p.scale on the middle diagonal the matrix
            // is a turn about y times a uniform scale. Scale 1.2 and a quarter turn give c = 0, s
            // = 1.2.
            const double c = p.scale * std::cos(p.turn), s = p.scale * std::sin(p.turn);
            auto instance = std::make_unique<Instance>();
            instance->transform(Mat3d(c, 0, -s, 0, p.scale, 0, s, 0, c));
            instance->translation = Vec3d(p.x, 0, p.z);
            instance->setGeometry(mesh);
            instance->prepare(*data);
            instances.push_back(std::move(instance));
        }
        // Both are built over the same instances, so the two engines trace the same scene.
        arbor.build(&instances, *data);
        embree.build(&instances, *data);

        const Vec3d eye(-0.05 * extent, 0.25 * extent + 10.0, -0.05 * extent);
        const Vec3d forwards = Vec3d(0.62, -0.48, 0.62).normalized();
        // right and forwards are perpendicular unit vectors, so up has unit length without
        // normalizing. This needs a view direction that isn't vertical.
        const Vec3d right = forwards.cross(Vec3d(0, 1, 0)).normalized(), up = right.cross(forwards);
        const int n = 256;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                // Offsets of pixel centres on a plane at distance 1: x = 0 gives about -0.299 and
                // x = 255 about 0.299, a field of view of some 33 degrees.
                const double u = 0.6 * ((x + 0.5) / n - 0.5), v = 0.6 * ((y + 0.5) / n - 0.5);
                primary.emplace_back(eye, (forwards + right * u + up * v).normalized());
            }
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> U(0.0, 1.0);
        for (int i = 0; i < n * n; ++i) {
            const Vec3d o(extent * U(rng), 3.0 * U(rng), extent * U(rng));
            // A cosine uniform in [0, 1) spreads directions evenly over the area of the half
            // sphere. A cosine of 0.6 gives a sine of 0.8, and the direction's y is the cosine, so
            // no ray points down.
            const double cosTheta = U(rng), phi = 2.0 * kPi * U(rng), sinTheta = std::sqrt(1.0 - cosTheta * cosTheta);
            bounces.emplace_back(o, Vec3d(sinTheta * std::cos(phi), cosTheta, sinTheta * std::sin(phi)));
        }
    }
    // The body of a destructor runs before the members are destroyed, so the pool is synced while
    // all it may refer to still exists.
    ~Forest() { pool.sync(); }
};

// Keeps one forest per tree count until exit, as the library may call a benchmark several times
// and four cases share each size. The map has no lock, so calls must come from one thread.
Forest& forest(int trees)
{
    static std::map<int, std::unique_ptr<Forest>> forests;
    auto& f = forests[trees];
    if (!f)
        f = std::make_unique<Forest>(trees);
    return *f;
}

template <class Intersector>
void trace(benchmark::State& state, const Intersector& isect, const std::vector<Ray>& rays)
{
    size_t count = 0, hits = 0;
    for (auto _ : state) {
        for (const Ray& base : rays) {
            // Each ray is traced as a copy, since collide gets a pointer through which it can
            // change the ray. The stored list stays as it was for the next pass.
            Ray r = base;
            hits += isect.collide(&r) ? 1 : 0;
        }
        count += rays.size();
    }
    state.counters["rays/s"] = benchmark::Counter(double(count), benchmark::Counter::kIsRate);
    state.counters["hit"] = double(hits) / double(count);
}

// forest() runs while the arguments are evaluated, before the timed loop in trace(), so building
// isn't timed. The second call finds the forest that the first one built.
void arborPrimary(benchmark::State& s) { trace(s, forest(int(s.range(0))).arbor, forest(int(s.range(0))).primary); }
void arborBounces(benchmark::State& s) { trace(s, forest(int(s.range(0))).arbor, forest(int(s.range(0))).bounces); }
void embreePrimary(benchmark::State& s) { trace(s, forest(int(s.range(0))).embree, forest(int(s.range(0))).primary); }
void embreeBounces(benchmark::State& s) { trace(s, forest(int(s.range(0))).embree, forest(int(s.range(0))).bounces); }

} // namespace

BENCHMARK(arborPrimary)->Name("forest/arbor/primary")->Arg(10000)->Arg(100000)->MinTime(1.0);
BENCHMARK(arborBounces)->Name("forest/arbor/bounces")->Arg(10000)->Arg(100000)->MinTime(1.0);
BENCHMARK(embreePrimary)->Name("forest/embree/primary")->Arg(10000)->Arg(100000)->MinTime(1.0);
BENCHMARK(embreeBounces)->Name("forest/embree/bounces")->Arg(10000)->Arg(100000)->MinTime(1.0);

BENCHMARK_MAIN();
