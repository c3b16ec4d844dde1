// Spectral vectors: the AVX2 path against the portable scalar path on the
// same data. Items are wavelength lanes (eight per vector).

#include "gabletypes/mueller.h"
#include "gabletypes/ssvec.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

// Runs arithmetic, exponential, sine with cosine, and matrix products on eight-lane vectors, once
// with SSVec and once with SSVecScalar. makeData fills the inputs from fixed seeds before the
// timed loops, and both types get the same numbers, so a pair differs only in the vector type.
// Results go to DoNotOptimize one by one, which keeps the compiler from removing the work.
constexpr int kCount = 1024;

template <class V>
std::vector<V> makeData(unsigned seed, float lo, float hi)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(lo, hi);
    std::vector<V> out(kCount);
    for (auto& v : out) {
        float l[8];
        for (float& x : l)
            x = d(rng);
        v = V(SSVec(l));
    }
    return out;
}

// Skips the conversion from SSVec that the general template makes. The draws must keep the same
// order as there, or the two types would no longer run on equal data.
template <>
std::vector<SSVec> makeData<SSVec>(unsigned seed, float lo, float hi)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(lo, hi);
    std::vector<SSVec> out(kCount);
    for (auto& v : out) {
        float l[8];
        for (float& x : l)
            x = d(rng);
        v = SSVec(l);
    }
    return out;
}

template <class V>
void Arithmetic(benchmark::State& state)
{
    // b is also the divisor, so its range starts at 0.5 and stays clear of zero.
    auto a = makeData<V>(1, -2.0f, 2.0f), b = makeData<V>(2, 0.5f, 2.0f), c = makeData<V>(3, -1.0f, 1.0f);
    for (auto _ : state) {
        for (int i = 0; i < kCount; ++i) {
            V r = (a[i] * b[i] + c[i]) / b[i];
            r.addMul(a[i], 0.5f);
            benchmark::DoNotOptimize(r);
        }
    }
    state.SetItemsProcessed(state.iterations() * kCount * 8);
}

template <class V>
void Exp(benchmark::State& state)
{
    // e^20 is about 4.9e8 and e^-20 about 2.1e-9, so results stay well inside the range of a
    // float.
    auto a = makeData<V>(4, -20.0f, 20.0f);
    for (auto _ : state) {
        for (int i = 0; i < kCount; ++i)
            benchmark::DoNotOptimize(V::exp(a[i]));
    }
    state.SetItemsProcessed(state.iterations() * kCount * 8);
}

template <class V>
void SinCos(benchmark::State& state)
{
    auto a = makeData<V>(5, -10.0f, 10.0f);
    for (auto _ : state) {
        for (int i = 0; i < kCount; ++i) {
            V s, c;
            a[i].sincos(&s, &c);
            benchmark::DoNotOptimize(s);
            benchmark::DoNotOptimize(c);
        }
    }
    state.SetItemsProcessed(state.iterations() * kCount * 8);
}

template <class V>
void MuellerTimesStokes(benchmark::State& state)
{
    auto e = makeData<V>(6, -1.0f, 1.0f);
    GableMath::Mat4<V> m;
    // The matrix takes the first 16 vectors of e, which also make up the first four Stokes vectors
    // below.
    for (int i = 0; i < 16; ++i)
        m.e[i] = e[i];
    std::vector<GableMath::Vec4<V>> stokes(kCount / 4);
    for (int i = 0; i < kCount / 4; ++i)
        stokes[i] = GableMath::Vec4<V>(e[4 * i], e[4 * i + 1], e[4 * i + 2], e[4 * i + 3]);
    for (auto _ : state) {
        for (auto const& s : stokes)
            benchmark::DoNotOptimize(m.multiply(s));
    }
    // An item here is one lane of a whole matrix product, 256 * 8 = 2048 an iteration.
    state.SetItemsProcessed(state.iterations() * (kCount / 4) * 8);
}

BENCHMARK_TEMPLATE(Arithmetic, SSVec);
BENCHMARK_TEMPLATE(Arithmetic, SSVecScalar);
BENCHMARK_TEMPLATE(Exp, SSVec);
BENCHMARK_TEMPLATE(Exp, SSVecScalar);
BENCHMARK_TEMPLATE(SinCos, SSVec);
BENCHMARK_TEMPLATE(SinCos, SSVecScalar);
BENCHMARK_TEMPLATE(MuellerTimesStokes, SSVec);
BENCHMARK_TEMPLATE(MuellerTimesStokes, SSVecScalar);

} // namespace

BENCHMARK_MAIN();
