// Spectral look-ups of a light path's eight wavelengths: the prepared,
// interleaved sample table (one 32-byte load) against computing the same
// values per packet (Planck's law with the vector exponential) and against a
// search in the tabulated points with linear interpolation.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/preparedata.h"
#include "nodes/spectra/blackbodyspectrum.h"
#include "nodes/spectra/tabulatedspectrum.h"

namespace
{

// Times two pairs of look-ups, a blackbody and a tabulated spectrum, over the same 4096
// pseudo-random packet offsets. One of each pair reads what prepare() has laid out, the other
// works the values out from the eight wavelengths of each offset. Every benchmark hands its
// running sum to DoNotOptimize, so the look-ups can't be dropped. The range 3.8e-7 to 7.8e-7 m
// must agree between prepareNode and packetWavelengths, or a pair would look up different
// wavelengths.
constexpr int kCodes = 4096;

std::vector<uint32_t> packetOffsets()
{
    std::vector<uint32_t> codes(kCodes);
    // The fixed seed gives every benchmark the same offsets. It must not be zero, since the shifts
    // and xors would then yield zero for ever.
    uint32_t x = 2463534242u;
    for (uint32_t& c : codes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Only the copy is cut to 29 bits, 0 to 536870911; x keeps its full 32-bit state for the
        // next step.
        c = x & 0x1fffffffu;
    }
    return codes;
}

void BM_BlackbodyTable(benchmark::State& state)
{
    BlackbodySpectrum b("b");
    auto data = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    b.prepare(*data);
    const std::vector<uint32_t> codes = packetOffsets();
    for (auto _ : state) {
        SSVec sum(0.f);
        for (uint32_t c : codes)
            sum += b.packedValues(c);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kCodes * 8);
}

void BM_BlackbodyComputed(benchmark::State& state)
{
    const std::vector<uint32_t> codes = packetOffsets();
    // About 2.21e-6 m, so at 5e-7 m the exponent below is about 4.43 and e about 82.7.
    const float hcOverKT = 1.9864455013852187e-25f / (1.380650424e-23f * 6500.f);
    for (auto _ : state) {
        SSVec sum(0.f);
        for (uint32_t c : codes) {
            const SSVec l = SSVec::packetWavelengths(c, 3.8e-7f, 7.8e-7f);
            const SSVec l2 = l * l;
            const SSVec e = SSVec::exp(SSVec(hcOverKT) / l) - 1.f;
            sum += SSVec(1.191042650463008e-16f) / (l2 * l2 * l * e);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kCodes * 8);
}

TabulatedSpectrum measured()
{
    std::vector<GableMath::Vec2<float>> points;
    // Gives 81 ascending points, the outer two at the ends of the range. The remainder makes the
    // curve jagged: 380 % 17 = 6 gives 4, 385 % 17 = 11 gives 6.5.
    for (int nm = 380; nm <= 780; nm += 5)
        points.emplace_back(nm * 1e-9f, 1.f + 0.5f * static_cast<float>(nm % 17));
    TabulatedSpectrum t("t");
    t.set(points);
    return t;
}

void BM_TabulatedTable(benchmark::State& state)
{
    TabulatedSpectrum t = measured();
    auto data = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    t.prepare(*data);
    const std::vector<uint32_t> codes = packetOffsets();
    for (auto _ : state) {
        SSVec sum(0.f);
        for (uint32_t c : codes)
            sum += t.packedValues(c);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kCodes * 8);
}

void BM_TabulatedSearch(benchmark::State& state)
{
    const TabulatedSpectrum t = measured();
    const std::vector<uint32_t> codes = packetOffsets();
    for (auto _ : state) {
        SSVec sum(0.f);
        for (uint32_t c : codes) {
            const SSVec l = SSVec::packetWavelengths(c, 3.8e-7f, 7.8e-7f);
            alignas(32) float lanes[8];
            // One search per lane, so eight for each offset.
            for (int k = 0; k < 8; ++k)
                lanes[k] = t.valueUnprepared(l[k]);
            sum += SSVec(lanes);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kCodes * 8);
}

} // namespace

BENCHMARK(BM_BlackbodyTable);
BENCHMARK(BM_BlackbodyComputed);
BENCHMARK(BM_TabulatedTable);
BENCHMARK(BM_TabulatedSearch);
BENCHMARK_MAIN();
