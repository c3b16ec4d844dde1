// Spectra of XYZ colours at the eight wavelengths of a light path: the
// generator's packed blend of prepared base spectra, against the same blend
// of the unprepared base tables interpolated at each wavelength, and against
// a scalar blend of the prepared values lane by lane.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <random>
#include <vector>

#include "common/common.h"
#include "core/preparedata.h"
#include "gabletypes/colortools.h"
#include "gabletypes/xyzspectrumgrid.h"
#include "nodes/spectra/abstractspectrum.h"

namespace {

using Gable::XyzSpectrumGenerator;
using GableMath::Vec3;
namespace Grid = Gable::XyzGrid;

// Compares three ways to blend four base spectra into a colour's values at eight wavelengths.
// Setup makes the generator, 4096 colours and their wavelength codes once, and each benchmark
// takes one colour an iteration, wrapping at the end. The packed version is a single call into the
// generator, while the other two first find corners and weights and then loop over the lanes,
// reading prepared values or the base tables.
constexpr float kLo = 3.8e-7f, kHi = 7.8e-7f;

// The generator is built from *data and declared after it, so it is also destroyed first.
struct Setup {
    std::unique_ptr<PrepareData> data;
    std::unique_ptr<XyzSpectrumGenerator> generator;
    std::vector<Vec3<float>> colours;
    std::vector<uint32_t> codes;

    Setup()
    {
        Common::initialize(false, "");
        data = PrepareData::prepareNode(kLo, kHi);
        generator = std::make_unique<XyzSpectrumGenerator>(XyzSpectrumGenerator::Intensity, *data);
        std::mt19937 rng(9);
        std::uniform_real_distribution<float> uni(0.0f, 1.0f);
        for (int i = 0; i < 4096; ++i) {
            int k = int(uni(rng) * 64) % 64, f = (k + 1) % 64;
            float r = uni(rng), t = uni(rng);
            float x = 1.0f / 3 + r * ((1 - t) * Grid::spokeDx[k] + t * Grid::spokeDx[f]);
            float y = 1.0f / 3 + r * ((1 - t) * Grid::spokeDy[k] + t * Grid::spokeDy[f]);
            // Inverts the scaled chromaticity for Y = 1: x = y = 0.4 gives s = 2.5 and scaled X,
            // Y, Z of 1, 1 and 0.5, whose sum 2.5 leads back to 1 / 2.5 = 0.4.
            float s = 1.0f / y;
            colours.emplace_back(x * s / Grid::scaleX, 1.0f, (1 - x - y) * s / Grid::scaleZ);
            codes.push_back(uint32_t(rng()));
        }
    }
};

const Setup& setup()
{
    // Constructed on the first call, which each benchmark makes before its loop, so the set-up
    // isn't timed.
    static const Setup s;
    return s;
}

void BM_PackedPrepared(benchmark::State& state)
{
    const Setup& s = setup();
    alignas(32) float out[8];
    size_t i = 0;
    for (auto _ : state) {
        s.generator->getPackedSpectrum(out, s.colours[i], s.codes[i]);
        benchmark::DoNotOptimize(out);
        i = (i + 1) & 4095;
    }
    state.SetItemsProcessed(state.iterations() * 8);
}

void BM_ScalarPrepared(benchmark::State& state)
{
    const Setup& s = setup();
    const auto& spectra = s.generator->spectra();
    float out[8];
    size_t i = 0;
    for (auto _ : state) {
        auto li = XyzSpectrumGenerator::getLookupIndices(s.colours[i]);
        float x, y, scale;
        XyzSpectrumGenerator::scaledChromaticity(s.colours[i], &x, &y, &scale);
        const float u = li.angularWeight, v = li.radialWeight;
        for (uint32_t k = 0; k < 8; ++k) {
            // The lane number replaces the top three bits, so neighbouring lanes lie an eighth of
            // the range apart, 50 nm here.
            const uint32_t code = (s.codes[i] & 0x1fffffffu) | (k << 29);
            // u blends between the two spokes, v from corners 0 and 1 to corners 2 and 3. The four
            // weights sum to 1 before scale is applied.
            out[k] = scale * ((1 - v) * ((1 - u) * spectra[li.corners[0]]->value(code) + u * spectra[li.corners[1]]->value(code))
                              + v * ((1 - u) * spectra[li.corners[2]]->value(code) + u * spectra[li.corners[3]]->value(code)));
        }
        benchmark::DoNotOptimize(out);
        i = (i + 1) & 4095;
    }
    state.SetItemsProcessed(state.iterations() * 8);
}

void BM_UnpreparedTables(benchmark::State& state)
{
    const Setup& s = setup();
    float out[8];
    size_t i = 0;
    for (auto _ : state) {
        auto li = XyzSpectrumGenerator::getLookupIndices(s.colours[i]);
        float x, y, scale;
        XyzSpectrumGenerator::scaledChromaticity(s.colours[i], &x, &y, &scale);
        for (uint32_t k = 0; k < 8; ++k) {
            const uint32_t code = (s.codes[i] & 0x1fffffffu) | (k << 29);
            // Computed in double because a float's 24-bit significand can't hold every 32-bit
            // code. A code of 2^31 gives 0.5 and so 5.8e-7 m.
            const float wavelength = float(kLo + double(code) * (double(kHi) - kLo) * 0x1p-32);
            out[k] = scale * XyzSpectrumGenerator::getValue(li, wavelength, XyzSpectrumGenerator::Intensity);
        }
        benchmark::DoNotOptimize(out);
        i = (i + 1) & 4095;
    }
    state.SetItemsProcessed(state.iterations() * 8);
}

BENCHMARK(BM_PackedPrepared);
BENCHMARK(BM_ScalarPrepared);
BENCHMARK(BM_UnpreparedTables);

} // namespace

BENCHMARK_MAIN();
