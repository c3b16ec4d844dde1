// Mueller matrices of interface laws per packet of eight wavelengths, the
// innermost call of refraction: the exact Fresnel law beside its Schlick
// approximation (the simple law), the conductor, the coherent thin film and
// the advanced foil with its 4x4 inverse. Items are wavelengths.
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/bounce.h"
#include "core/preparedata.h"
#include "nodes/dielectricfuncs/abstractdielectricfunc.h"
#include "nodes/interfacelaws/advfoilinterfacelaw.h"
#include "nodes/interfacelaws/complexfresnelinterfacelaw.h"
#include "nodes/interfacelaws/fresnelinterfacelaw.h"
#include "nodes/interfacelaws/simpleinterfacelaw.h"
#include "nodes/interfacelaws/thinfilminterfacelaw.h"
#include "nodes/scalarshaders/abstractscalarshader.h"
#include "nodes/spectra/abstractspectrum.h"

namespace
{

constexpr int kDirections = 1024;

// Parallel arrays: sd[i] and vertices[i] belong to the same evaluation, so both must grow
// together.
struct Inputs
{
    std::vector<AbstractInterfaceLaw::SDParams> sd;
    std::vector<Bounce> vertices;
};

// Built on the first call and shared afterwards. The generator starts from a fixed state, so every
// law is evaluated on the same directions; callers fetch the reference before their timed loop.
const Inputs& inputs()
{
    static const Inputs in = [] {
        Inputs r;
        // The xorshift state must not be zero, since shifts and exclusive ors would then yield
        // zero for ever.
        uint32_t x = 2463534242u;
        auto next = [&] {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            return x;
        };
        for (int i = 0; i < kDirections; ++i) {
            // Keeps the upper 24 bits, which a float holds exactly, so u stays below 1: the
            // largest draw gives 16777215 / 2^24, about 0.99999994.
            const float u = static_cast<float>(next() >> 8) * 0x1p-24f;
            const float phi = static_cast<float>(next() >> 8) * 0x1p-24f * 6.2831855f;
            // The square root spreads the points evenly over the unit disc, which is a
            // cosine-weighted choice of directions: u = 0.25 gives a sine of 0.5, or 30 degrees.
            const float sinT = std::sqrt(u);
            r.sd.push_back({SSVec(1.f), SSVec(1.5f), SSVec(sinT * std::cos(phi)), SSVec(sinT * std::sin(phi))});
            Bounce b;
            // Third draw for each direction. Adding, removing or reordering draws changes the
            // directions that follow.
            b.wavelengthCode = next();
            r.vertices.push_back(b);
        }
        return r;
    }();
    return in;
}

// The static initialiser runs once however many benchmarks call this. It has to come before
// createObject, which looks laws up by type name.
void registerOnce()
{
    static const bool done = [] {
        AbstractSpectrum::registerTypes();
        AbstractDielectricFunc::registerTypes();
        AbstractScalarShader::registerTypes();
        AbstractInterfaceLaw::registerTypes();
        return true;
    }();
    (void)done;
}

// Times muellerR over all directions. Summing element (0, 0) gives each result a use, and
// DoNotOptimize keeps the sum, so the calls cannot be dropped.
template <class Law>
void runReflection(benchmark::State& state, const Law& law)
{
    const Inputs& in = inputs();
    for (auto _ : state) {
        SSVec sum(0.f);
        for (int i = 0; i < kDirections; ++i)
            sum += law.muellerR(in.sd[i], ShaderContext(in.vertices[i]), false)(0, 0);
        benchmark::DoNotOptimize(sum);
    }
    // Eight wavelengths per packet: 1024 * 8 = 8192 items per iteration.
    state.SetItemsProcessed(state.iterations() * kDirections * 8);
}

// Creates a law by its type name and prepares it before any timing starts. `type` has to name the
// same class as the template argument, since the result is used as a Law straight away.
template <class Law>
std::shared_ptr<Law> prepared(const char* type)
{
    registerOnce();
    auto law = AbstractSceneNode::createObject<std::shared_ptr<Law>>(type, "l");
    auto data = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    law->prepare(*data);
    return law;
}

// The temporary law lives until runReflection returns, so the reference taken there stays valid.
void BM_FresnelReflection(benchmark::State& state) { runReflection(state, FresnelInterfaceLaw("l")); }

// Repeats the loop of runReflection with muellerT in place of muellerR, on the same directions.
void BM_FresnelTransmission(benchmark::State& state)
{
    const FresnelInterfaceLaw law("l");
    const Inputs& in = inputs();
    for (auto _ : state) {
        SSVec sum(0.f);
        for (int i = 0; i < kDirections; ++i)
            sum += law.muellerT(in.sd[i], ShaderContext(in.vertices[i]), false)(0, 0);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kDirections * 8);
}

void BM_SchlickReflection(benchmark::State& state) { runReflection(state, SimpleInterfaceLaw("l")); }

void BM_ConductorReflection(benchmark::State& state)
{
    // The shared pointer is a temporary of this full expression and so keeps the law alive for the
    // whole run.
    runReflection(state, *prepared<ComplexFresnelInterfaceLaw>("cfresnel"));
}

void BM_ThinFilmReflection(benchmark::State& state)
{
    runReflection(state, *prepared<ThinFilmInterfaceLaw>("thinfilm"));
}

void BM_AdvFoilReflection(benchmark::State& state)
{
    runReflection(state, *prepared<AdvFoilInterfaceLaw>("advfoil"));
}

} // namespace

BENCHMARK(BM_FresnelReflection);
BENCHMARK(BM_FresnelTransmission);
BENCHMARK(BM_SchlickReflection);
BENCHMARK(BM_ConductorReflection);
BENCHMARK(BM_ThinFilmReflection);
BENCHMARK(BM_AdvFoilReflection);
BENCHMARK_MAIN();
