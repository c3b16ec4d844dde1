// Light sampling of environments: a direction and its density per call, for
// a 1024 x 512 environment map (two table searches and a bilinear importance
// look-up) beside the uniform sphere of the family default; and the density
// and radiance of the map for escaping rays.
#include <cmath>
#include <memory>

#include <benchmark/benchmark.h>

#include "core/preparedata.h"
#include "core/samplers/abstractsampler.h"
#include "core/stokesvectors.h"
#include "nodes/environments/envmapenvironment.h"
#include "nodes/environments/uniformenvironment.h"
#include "nodes/images/inlineimage.h"
#include "nodes/spectra/uniformspectrum.h"
#include "textures/mono32ftexturedata.h"

namespace
{

// A 64-bit xorshift generator with a fixed start. Each benchmark makes its own, so every run of a
// benchmark draws the same numbers, and a draw costs only a few shifts and a multiplication.
class XorSampler : public AbstractSampler
{
public:
    double next() override
    {
        m_x ^= m_x << 13;
        m_x ^= m_x >> 7;
        m_x ^= m_x << 17;
        // Keeps the top 53 bits, as many as a double holds exactly, and scales them by 2^-53. The
        // result lies in [0, 1): the largest is 1 - 2^-53, never 1 itself.
        return double(m_x >> 11) * (1.0 / 9007199254740992.0);
    }
    bool metropolisType() const override { return false; }

protected:
    // Nothing to advance per vector: next() takes each number from m_x alone.
    void nextVectorInternal() override {}

private:
    // Must not be zero: the shifts and xors map 0 to 0, and next() would return 0 for ever.
    uint64_t m_x = 88172645463325252ull;
};

struct Fixture
{
    Fixture()
    {
        AbstractSceneNode::registerBuiltInTypes();
        data = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
        auto store = std::make_shared<Mono32fTextureData>();
        store->width = 1024;
        store->height = 512;
        store->allocate(1024ull * 512);
        for (uint32_t i = 0; i < 512; ++i)
            for (uint32_t j = 0; j < 1024; ++j) {
                // One narrow bright spot on a dim ground, peaking at about 50.1 near column 307,
                // row 409. At a distance of 0.1 in u the exponent is -5, which leaves about 0.44.
                // The constant 0.1 keeps every texel above zero.
                const float u = j / 1024.f, v = i / 511.f;
                *store->samples(j, i) = 0.1f + 50.f * std::exp(-((u - 0.3f) * (u - 0.3f) + (v - 0.8f) * (v - 0.8f)) / 0.002f);
            }
        store->loaded = true;
        auto image = std::make_shared<InlineImage>("image");
        image->setTexture(store);
        envmap = std::make_shared<EnvMapEnvironment>("env");
        envmap->setChild(image);
        envmap->setChild(std::make_shared<UniformSpectrum>("base", 1.f));
        envmap->prepare(*data);
        uniform = std::make_shared<UniformEnvironment>("u");
        uniform->prepare(*data);
    }
    // Declared first and so destroyed last, after the fixture has let go of the environments
    // prepared with it.
    std::unique_ptr<PrepareData> data;
    std::shared_ptr<EnvMapEnvironment> envmap;
    std::shared_ptr<UniformEnvironment> uniform;
};

// Built at the first call and kept until exit. The benchmarks call it before their timed loops, so
// preparing the map is not measured.
Fixture& fixture()
{
    static Fixture f;
    return f;
}

void sampleDirection(benchmark::State& state, const AbstractEnvironment& env)
{
    XorSampler sampler;
    float sum = 0.f;
    for (auto _ : state) {
        float pdf = 0.f;
        const auto d = env.sampleDirection(&sampler, &pdf);
        // Both results enter the sum that DoNotOptimize takes, so the compiler can't drop the work
        // that yields them.
        sum += pdf + d.z;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}

void BM_EnvMapSampleDirection(benchmark::State& state) { sampleDirection(state, *fixture().envmap); }
void BM_UniformSampleDirection(benchmark::State& state) { sampleDirection(state, *fixture().uniform); }

void BM_EnvMapDensityAndRadiance(benchmark::State& state)
{
    const EnvMapEnvironment& env = *fixture().envmap;
    XorSampler sampler;
    StokesVectors stokes(StokesVectors::Radiance, 1);
    stokes.resetZero({1.f, 0.f, 0.f}, {0.f, 1.f, 0.f});
    float sum = 0.f;
    for (auto _ : state) {
        // Drawn inside the timed loop: the time per item includes the generator and the making of
        // the direction.
        const auto d = sampler.sampleUnitSphereF();
        stokes.wavelengthCode = uint32_t(d.x * 1e9f);
        sum += env.sampleProbability(d);
        env.addRadiance(&stokes, d, d);
    }
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(stokes.vectors[0].x);
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_EnvMapSampleDirection);
BENCHMARK(BM_UniformSampleDirection);
BENCHMARK(BM_EnvMapDensityAndRadiance);
BENCHMARK_MAIN();
