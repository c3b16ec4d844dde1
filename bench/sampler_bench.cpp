// Random numbers of light transport: the hybrid Sobol' and Metropolis
// samplers, the discrete and tabulated distributions and the sampling maps'
// sine and cosine, each beside the plain standard-library alternative
// (std::mt19937 uniform draws, std::discrete_distribution, std::sin/std::cos).
#include "core/samplers/hybridsobolsampler.h"
#include "core/samplers/metropolissampler.h"
#include "distributions/discretedistribution.h"
#include "distributions/tabledistribution1d.h"
#include "gabletypes/fastmath.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>

namespace {

// Numbers drawn per iteration by every sampler benchmark here. The loops and the item counts both
// use it, so the reported rates are per number and compare directly across samplers.
constexpr int kDims = 32;

// The baseline for the samplers below. A double needs 53 random bits and mt19937 yields 32 per
// call, so each uniform number costs two generator steps. The fixed seed repeats the same sequence
// in every run.
void BM_Mt19937Uniform(benchmark::State& state)
{
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    for (auto _ : state)
        for (int i = 0; i < kDims; ++i)
            benchmark::DoNotOptimize(uniform(rng));
    state.SetItemsProcessed(state.iterations() * kDims);
}
BENCHMARK(BM_Mt19937Uniform);

// One vector of a render thread: 32 Sobol' coordinates, then the step to the
// thread's next row (threads given by the argument).
void BM_HybridSobolVector(benchmark::State& state)
{
    // Only one sampler runs, on one thread. The argument sets the thread count the sampler is told
    // about, so the three registrations compare the cost of the row step for 1, 8 and 32 threads,
    // not parallel speed.
    auto s = std::make_unique<HybridSobolSampler>(kDims, 0, int(state.range(0)), 0, 0);
    for (auto _ : state) {
        for (int i = 0; i < kDims; ++i)
            benchmark::DoNotOptimize(s->next());
        // Must follow the 32 draws. They use up the vector's Sobol' coordinates, and without this
        // step later draws would run past them into the generator that the next benchmark
        // measures.
        s->nextVector();
    }
    state.SetItemsProcessed(state.iterations() * kDims);
}
BENCHMARK(BM_HybridSobolVector)->Arg(1)->Arg(8)->Arg(32);

// Numbers beyond the Sobol' dimensions come from the linear congruential generator.
void BM_HybridSobolBeyondTable(benchmark::State& state)
{
    // Two Sobol' dimensions and no nextVector() in the loop: after the first two draws of the run,
    // every number lies beyond the table.
    auto s = std::make_unique<HybridSobolSampler>(2, 0, 1, 0, 0);
    for (auto _ : state)
        for (int i = 0; i < kDims; ++i)
            benchmark::DoNotOptimize(s->next());
    state.SetItemsProcessed(state.iterations() * kDims);
}
BENCHMARK(BM_HybridSobolBeyondTable);

void BM_MetropolisVector(benchmark::State& state)
{
    MetropolisSampler s(0, 1, 0);
    // Called once ahead of the loop, so its cost stays out of the timing.
    s.startMutations();
    int v = 0;
    for (auto _ : state) {
        for (int i = 0; i < kDims; ++i)
            benchmark::DoNotOptimize(s.next());
        // The verdict on a vector comes before the step to the next one. The argument cycles with
        // v: 0.9 for v = 1 and 2, 0.1 for v = 3, then again, so each run feeds both values in a
        // fixed 2:1 mix.
        s.acceptOrReject((++v % 3) ? 0.9f : 0.1f);
        s.nextVector();
    }
    state.SetItemsProcessed(state.iterations() * kDims);
}
BENCHMARK(BM_MetropolisVector);

// Fills n weights in [0, 10) from a fixed seed. Equal n gives equal weights, so a distribution and
// its standard-library counterpart are timed on the same table.
std::vector<float> weights(int n)
{
    std::vector<float> w(n);
    std::mt19937 rng(5);
    for (float& x : w)
        x = std::uniform_real_distribution<float>(0.0f, 10.0f)(rng);
    return w;
}

void BM_DiscreteDistribution(benchmark::State& state)
{
    const std::vector<float> w = weights(int(state.range(0)));
    DiscreteDistribution<void> d(int(w.size()));
    // The table is filled before the timed loop, so only the draws are measured.
    for (float x : w)
        d.insertElement(x);
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    for (auto _ : state) {
        // A fresh number per draw, because sample() gets u by address and may change it. The
        // second DoNotOptimize keeps whatever it leaves there. The generator's cost is included,
        // as it is inside d(rng) in the standard version.
        double u = uniform(rng);
        float p;
        benchmark::DoNotOptimize(d.sample(&u, &p));
        benchmark::DoNotOptimize(u);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DiscreteDistribution)->Arg(16)->Arg(1024)->Arg(65536);

void BM_StdDiscreteDistribution(benchmark::State& state)
{
    const std::vector<float> w = weights(int(state.range(0)));
    std::discrete_distribution<int> d(w.begin(), w.end());
    std::mt19937 rng(1);
    for (auto _ : state)
        benchmark::DoNotOptimize(d(rng));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StdDiscreteDistribution)->Arg(16)->Arg(1024)->Arg(65536);

void BM_TableDistribution1D(benchmark::State& state)
{
    const std::vector<float> w = weights(int(state.range(0)));
    // The constructor gets the number of entries and the loop then appends exactly that many.
    TableDistribution1D t(int(w.size()));
    for (float x : w)
        t.appendValue(x);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    for (auto _ : state) {
        float pdf;
        // The density is requested through pdf, while the last two pointers are passed as null.
        benchmark::DoNotOptimize(t.sampleBilinear(uniform(rng), &pdf, nullptr, nullptr));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TableDistribution1D)->Arg(16)->Arg(1024)->Arg(65536);

// The standard library's piecewise-linear distribution over the same table.
void BM_StdPiecewiseLinear(benchmark::State& state)
{
    const std::vector<float> w = weights(int(state.range(0)));
    std::vector<double> x(w.size());
    // Spreads the knots evenly over [0, 1]: with 16 weights they lie at 0, 1/15, ... 1. The
    // division needs at least two weights, which the smallest argument, 16, provides.
    for (std::size_t i = 0; i < w.size(); ++i)
        x[i] = double(i) / double(w.size() - 1);
    // Takes one density per knot, so x and w must have equal length.
    std::piecewise_linear_distribution<float> d(x.begin(), x.end(), w.begin());
    std::mt19937 rng(1);
    for (auto _ : state)
        benchmark::DoNotOptimize(d(rng));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StdPiecewiseLinear)->Arg(16)->Arg(1024)->Arg(65536);

// Sine and cosine of an azimuth. Latency: every angle depends on the previous
// sine (as a sampling map's result feeds the next step of a path); throughput:
// independent angles over the turn.
template <typename T>
void stdSinCos(T phi, T* sine, T* cosine)
{
    *sine = std::sin(phi);
    *cosine = std::cos(phi);
}

// The function is a template argument rather than a run-time pointer, so the compiler can inline
// it. stdSinCos has the same signature as FastMath::sincos to fit this slot.
template <typename T, void (*SinCos)(T, T*, T*)>
void BM_SinCosLatency(benchmark::State& state)
{
    T phi = T(1);
    for (auto _ : state) {
        T s, c;
        SinCos(phi, &s, &c);
        // s * c is half the sine of 2 phi, so it lies in [-0.5, 0.5] and phi stays within [2.5,
        // 3.5] however long the run. From phi = 1 the first step gives 3 + 0.8415 * 0.5403 =
        // 3.4546. The dependence stops one call from overlapping the next.
        phi = T(3) + s * c;
    }
    benchmark::DoNotOptimize(phi);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SinCosLatency<float, FastMath::sincos<float>>)->Name("BM_FastSinCosLatency<float>");
BENCHMARK(BM_SinCosLatency<double, FastMath::sincos<double>>)->Name("BM_FastSinCosLatency<double>");
BENCHMARK(BM_SinCosLatency<float, stdSinCos<float>>)->Name("BM_StdSinCosLatency<float>");
BENCHMARK(BM_SinCosLatency<double, stdSinCos<double>>)->Name("BM_StdSinCosLatency<double>");

template <typename T>
void BM_FastSinCosThroughput(benchmark::State& state)
{
    constexpr int n = 1024;
    T phi[n];
    // Midpoints of 1024 equal parts of the turn, from about 0.0031 to 6.2801. They are computed
    // before timing, so the loop only loads them.
    for (int i = 0; i < n; ++i)
        phi[i] = T(6.283185307179586 * (i + 0.5) / n);
    for (auto _ : state) {
        T sum = T(0);
        for (int i = 0; i < n; ++i) {
            T s, c;
            FastMath::sincos(phi[i], &s, &c);
            // Summing both results keeps every call's work alive with a single DoNotOptimize per
            // pass, which leaves the compiler free to overlap or vectorise the calls.
            sum += s + c;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_FastSinCosThroughput<float>);
BENCHMARK(BM_FastSinCosThroughput<double>);

} // namespace

// Expands to the program's main(), which runs the benchmarks registered above, so each bench file
// is built as its own executable.
BENCHMARK_MAIN();
