// The analytic sphere's own ray test (Sphere::collide, in the sphere's
// space): rays from a camera 5 radii away, about half of them hitting, and
// rays leaving a point of the surface inwards, as a path's next ray does.
#include "core/preparedata.h"
#include "core/ray.h"
#include "geometries/sphere.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{

using Vec2f = GableMath::Vec2<float>;
using Vec3d = GableMath::Vec3<double>;
using Vec3f = GableMath::Vec3<float>;

constexpr int kRays = 4096;

struct Fixture
{
    Sphere sphere;
    std::vector<Ray> camera, surface;

    Fixture()
    {
        std::unique_ptr<PrepareData> data = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
        sphere.setRadius(2.0f);
        sphere.prepareType(*data);
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> unit(0.f, 1.f);
        const Vec3d eye(0.0, 0.0, -10.0);
        for (int k = 0; k < kRays; ++k) {
            // A field of view about twice the sphere's: roughly half hit.
            const Vec3f d(0.56f * (unit(rng) - 0.5f), 0.56f * (unit(rng) - 0.5f), 1.0f);
            camera.emplace_back(eye, Vec3f(d * (1.f / d.length())));
            const Vec2f uv(unit(rng), unit(rng));
            const Vec3d p = sphere.pos(0, uv);
            const Vec3f n(p * (1.0 / p.length()));
            Vec3f w(unit(rng) - 0.5f, unit(rng) - 0.5f, unit(rng) - 0.5f);
            if (w.dot(n) > 0.f)
                w = w * -1.f;
            Ray r(p, Vec3f(w * (1.f / w.length())));
            r.tMinNum = std::max(sphere.safeDist(0), 1e-6);
            surface.push_back(r);
        }
    }
};

const Fixture& fixture()
{
    static const Fixture f;
    return f;
}

void collideAll(benchmark::State& state, const std::vector<Ray>& rays)
{
    const Sphere& s = fixture().sphere;
    for (auto _ : state) {
        for (const Ray& base : rays) {
            Ray r = base;
            benchmark::DoNotOptimize(s.collide(&r));
            benchmark::DoNotOptimize(r.tNum);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(rays.size()));
}

void BM_SphereCameraRays(benchmark::State& state) { collideAll(state, fixture().camera); }
void BM_SphereSurfaceRays(benchmark::State& state) { collideAll(state, fixture().surface); }

} // namespace

BENCHMARK(BM_SphereCameraRays)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SphereSurfaceRays)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
