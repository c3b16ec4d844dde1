// Scene queries over a fixed scene: primary rays from a camera grid and
// random rays, each through the raw intersector and through the scene's
// query layer above it (nearest hit with the hit's light weight or the
// environment's entry density, and the media around a ray origin, which
// follows the ray through every surface). The ratio of query to raw rays/s
// shows the cost of the layer above the intersector.
#include "core/ray.h"
#include "core/scenequeries.h"
#include "intersectors/embree/embreeintersector.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <unordered_map>

namespace
{

using Vec3d = GableMath::Vec3<double>;
using Vec3f = GableMath::Vec3<float>;
using Mat3d = GableMath::Mat3<double>;

Instance* token(size_t i)
{
    alignas(16) static char slots[4096][16];
    return reinterpret_cast<Instance*>(&slots[i % 4096][0]);
}

// A tessellated unit sphere.
struct SphereMesh
{
    std::vector<TriIndex> tris;
    std::vector<Vec3d> verts;
    SphereMesh(int rings, int segments)
    {
        const double pi = 3.14159265358979323846;
        for (int r = 0; r <= rings; ++r)
            for (int s = 0; s < segments; ++s) {
                double th = pi * r / rings, ph = 2 * pi * s / segments;
                verts.emplace_back(std::sin(th) * std::cos(ph), std::sin(th) * std::sin(ph), std::cos(th));
            }
        for (int r = 0; r < rings; ++r)
            for (int s = 0; s < segments; ++s) {
                int a = r * segments + s, b = r * segments + (s + 1) % segments;
                tris.emplace_back(a, a + segments, b);
                tris.emplace_back(b, a + segments, b + segments);
            }
    }
};

struct Fixture
{
    SphereMesh mesh{64, 128};
    std::unique_ptr<EmbreeIntersector> embree;
    std::vector<Ray> primary, random;
    std::unordered_map<const Instance*, float> weights;
    std::vector<float> cumulative{0.0f};
    AABB<double> box;

    Fixture()
    {
        std::vector<EmbreeShape> shapes;
        std::mt19937 rng(11);
        std::uniform_real_distribution<double> U(-10.0, 10.0), S(0.3, 1.2);
        // 200 instances of one mesh, 40 flattened copies, 60 analytic spheres.
        for (int i = 0; i < 300; ++i) {
            EmbreeShape s;
            s.instance = token(i);
            double scale = S(rng);
            s.matrix = Mat3d::diagonal(scale, scale, scale);
            s.matrixFloat = GableMath::Mat3<float>(s.matrix);
            s.inverseFloat = GableMath::Mat3<float>(s.matrix.inverted());
            s.translation = Vec3d(U(rng), U(rng), U(rng));
            s.bounds = AABB<double>(s.translation - Vec3d(scale), s.translation + Vec3d(scale));
            if (i < 240) {
                s.kind = EmbreeShape::Mesh;
                s.typeName = "mesh";
                s.geometryKey = &mesh;
                s.triangles = &mesh.tris;
                s.vertices = &mesh.verts;
                s.deinstanced = i >= 200;
            } else {
                s.kind = EmbreeShape::Sphere;
                s.typeName = "sphere";
                s.radius = 1.0;
            }
            box.extend(s.bounds);
            float w = (i % 7 == 0) ? float(i % 5 + 1) : 0.0f;
            weights[s.instance] = w;
            if (w > 0)
                cumulative.push_back(cumulative.back() + w);
            shapes.push_back(s);
        }
        embree = std::make_unique<EmbreeIntersector>();
        embree->buildShapes(std::move(shapes));

        const int n = 256;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                Vec3d d(-1.0 + 2.0 * (x + 0.5) / n, -1.0 + 2.0 * (y + 0.5) / n, 1.0);
                primary.emplace_back(Vec3d(0, 0, -25), d.normalized());
            }
        std::uniform_real_distribution<double> D(-1.0, 1.0);
        for (int i = 0; i < n * n; ++i) {
            Vec3d o(U(rng), U(rng), U(rng));
            Vec3d d(D(rng), D(rng), D(rng));
            random.emplace_back(o, d.normalized());
        }
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

template <class Intersector>
void rawCollide(benchmark::State& state, const Intersector& isect, const std::vector<Ray>& rays)
{
    size_t count = 0;
    for (auto _ : state) {
        for (const Ray& base : rays) {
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
    const float total = f.cumulative.back();
    for (auto _ : state) {
        for (const Ray& base : rays) {
            Ray r = base;
            r.hitInstance = nullptr;
            float density;
            if (isect.collide(&r) && r.hitInstance) {
                auto it = f.weights.find(r.hitInstance);
                density = SceneQueries::lightWeightFactor(it == f.weights.end() ? 0.0f : it->second, total, 0.5);
            } else {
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
    struct Unit
    {
        int depth = 0;
        void enterMedium(int*) { ++depth; }
        void exitMedium(int*) { --depth; }
    };
    static int medium = 0;
    size_t count = 0;
    for (auto _ : state) {
        for (const Ray& base : rays) {
            Ray r = base;
            Unit unit;
            SceneQueries::traceOriginMedia<Unit, int>(&unit, [&](int** m, bool* back) {
                if (!isect.collide(&r))
                    return false;
                // Every surface bounds one medium; what is measured is the
                // walk through all of them.
                *m = &medium;
                *back = false;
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

void BM_EmbreeRawPrimary(benchmark::State& s) { rawCollide(s, *fixture().embree, fixture().primary); }
void BM_EmbreeQueryPrimary(benchmark::State& s) { queryCollide(s, *fixture().embree, fixture().primary); }
void BM_EmbreeRawRandom(benchmark::State& s) { rawCollide(s, *fixture().embree, fixture().random); }
void BM_EmbreeQueryRandom(benchmark::State& s) { queryCollide(s, *fixture().embree, fixture().random); }
void BM_EmbreeOriginMediaRandom(benchmark::State& s) { queryOriginMedia(s, *fixture().embree, fixture().random); }

BENCHMARK(BM_EmbreeRawPrimary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmbreeQueryPrimary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmbreeRawRandom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmbreeQueryRandom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmbreeOriginMediaRandom)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
