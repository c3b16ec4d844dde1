#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

// The placements of the benchmarks' forests: `trees` trees at random on a
// square of side 2 sqrt(trees) m (one tree per 4 m^2), each turned about the
// vertical and scaled 0.7 to 1.3; a fixed linear congruential sequence, so
// that every run and every benchmark has the same forest.
struct TreePlacement
{
    double x, z, turn, scale;
};

inline double forestExtent(int trees) { return 2.0 * std::sqrt(double(trees)); }

inline std::vector<TreePlacement> forestPlacements(int trees)
{
    constexpr double pi = 3.14159265358979323846;
    const double extent = forestExtent(trees);
    uint64_t state = 0x9e3779b97f4a7c15ull;
    auto uniform = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return double(state >> 11) * 0x1p-53;
    };
    std::vector<TreePlacement> placements;
    placements.reserve(static_cast<size_t>(trees));
    for (int k = 0; k < trees; ++k) {
        const double x = extent * uniform(), z = extent * uniform(), turn = 2.0 * pi * uniform();
        placements.push_back({x, z, turn, 0.7 + 0.6 * uniform()});
    }
    return placements;
}
