// Chromaticity-grid lookup of the XYZ-to-spectrum generator: the binary wedge
// search against a linear scan of the 64 wedges and against an angle search
// (atan2 and a binary search over the sorted spoke angles).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "gabletypes/colortools.h"
#include "gabletypes/xyzspectrumgrid.h"

namespace {

namespace Grid = Gable::XyzGrid;

// Finds which of the 64 wedges around the centre (1/3, 1/3) holds a point, in three ways. The
// linear scan and the angle search find the wedge alone and pass it to cell(), which works out
// ring, weights and corner indices; getLookupIndices does it all in one call. All walk the same
// seeded list, one point an iteration, and wrap by a mask that needs its length to stay 4096.
std::vector<std::array<float, 2>> points()
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> uni(0.0f, 1.0f);
    std::vector<std::array<float, 2>> p(4096);
    for (auto& q : p) {
        // The second remainder closes the circle: the wedge at k = 63 ends at spoke 0.
        int k = int(uni(rng) * 64) % 64, f = (k + 1) % 64;
        float r = uni(rng), t = uni(rng);
        // r runs from the centre to the edge between two spoke ends, t along that edge. As r is
        // uniform, about half the points fall in ring 0.
        q = {1.0f / 3 + r * ((1 - t) * Grid::spokeDx[k] + t * Grid::spokeDx[f]),
             1.0f / 3 + r * ((1 - t) * Grid::spokeDy[k] + t * Grid::spokeDy[f])};
    }
    return p;
}

// Ring and weights from a wedge, as the generator forms them.
Gable::XyzSpectrumGenerator::LookupIndices cell(float a, float b, int e, int f)
{
    // g is the cross product of the two spokes and A that of the point with the edge, so r = A / g
    // is 0 at the centre and 1 on the edge.
    float g = Grid::spokeDx[e] * Grid::spokeDy[f] - Grid::spokeDy[e] * Grid::spokeDx[f];
    float h = Grid::spokeDx[f] - Grid::spokeDx[e], l = Grid::spokeDy[f] - Grid::spokeDy[e];
    float A = a * l - b * h, r = A / g;
    // At the centre A is zero and the angle has no meaning, so the weight becomes 0 without a
    // division.
    float u = A != 0 ? std::clamp((b * Grid::spokeDx[e] - a * Grid::spokeDy[e]) / A, 0.0f, 1.0f) : 0.0f;
    static constexpr int ringOf[33] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,
                                       1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 4, 5, 5};
    static constexpr float bounds[7] = {0.0f, 0.5f, 0.75f, 0.875f, 0.9375f, 0.96875f, 1.0f};
    // The ring bounds are multiples of 1/32, so a table finds the ring: r = 0.6 gives index 19,
    // ring 1, and v = 0.1 / 0.25 = 0.4.
    int ring = ringOf[std::clamp(int(std::floor(32 * std::min(r, 1.0f))), 0, 32)];
    float v = std::clamp((r - bounds[ring]) / (bounds[ring + 1] - bounds[ring]), 0.0f, 1.0f);
    Gable::XyzSpectrumGenerator::LookupIndices li;
    li.angularWeight = u;
    li.radialWeight = v;
    // The inner side of ring 0 is the centre, a single entry numbered 384 after the 6 * 64 ring
    // entries.
    li.corners[0] = std::uint16_t(ring ? 64 * (ring - 1) + e : 384);
    li.corners[1] = std::uint16_t(ring ? 64 * (ring - 1) + f : 384);
    li.corners[2] = std::uint16_t(64 * ring + e);
    li.corners[3] = std::uint16_t(64 * ring + f);
    return li;
}

void BM_BinaryWedgeSearch(benchmark::State& state)
{
    auto p = points();
    size_t i = 0;
    for (auto _ : state) {
        Gable::XyzSpectrumGenerator::LookupIndices li;
        const auto& q = p[i++ & 4095];
        Gable::XyzSpectrumGenerator::getLookupIndices(q[0], q[1], &li);
        benchmark::DoNotOptimize(li);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_LinearWedgeScan(benchmark::State& state)
{
    auto p = points();
    size_t i = 0;
    for (auto _ : state) {
        const auto& q = p[i++ & 4095];
        float a = q[0] - 1.0f / 3, b = q[1] - 1.0f / 3;
        // Wedge 63 is what remains when no other matches; testing it in the loop would read spoke
        // 64.
        int e = 63;
        for (int k = 0; k < 63; ++k)
            if (b * Grid::spokeDx[k] <= a * Grid::spokeDy[k] && a * Grid::spokeDy[k + 1] <= b * Grid::spokeDx[k + 1]) {
                e = k;
                break;
            }
        auto li = cell(a, b, e, (e + 1) % 64);
        benchmark::DoNotOptimize(li);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_AngleSearch(benchmark::State& state)
{
    // Spoke angles run clockwise, that is decreasing; store them negated and
    // unwrapped from spoke 0 so that they ascend.
    std::array<float, 64> angle;
    float base = std::atan2(Grid::spokeDy[0], Grid::spokeDx[0]);
    for (int k = 0; k < 64; ++k) {
        float d = base - std::atan2(Grid::spokeDy[k], Grid::spokeDx[k]);
        angle[size_t(k)] = d < 0 ? d + 6.2831853f : d;
    }
    auto p = points();
    size_t i = 0;
    for (auto _ : state) {
        const auto& q = p[i++ & 4095];
        float a = q[0] - 1.0f / 3, b = q[1] - 1.0f / 3;
        float d = base - std::atan2(b, a);
        if (d < 0)
            d += 6.2831853f;
        // angle[0] is 0, so f is at least 1. Past the last spoke f is 64, which gives e = 127 % 64
        // = 63 and f % 64 = 0.
        int f = int(std::upper_bound(angle.begin(), angle.end(), d) - angle.begin());
        int e = (f + 63) % 64;
        auto li = cell(a, b, e, f % 64);
        benchmark::DoNotOptimize(li);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

} // namespace

BENCHMARK(BM_BinaryWedgeSearch);
BENCHMARK(BM_LinearWedgeScan);
BENCHMARK(BM_AngleSearch);
BENCHMARK_MAIN();
