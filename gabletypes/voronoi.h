#pragma once

// Procedural cellular noise: a point in space is mapped to the identity of
// the nearest jittered feature point (cube corners and face centres of the
// unit lattice), and that identity seeds a small sampler, so that every point
// of one cell gets the same random numbers (the flakes of car paint and
// sparkle materials).

#include "core/samplers/abstractsampler.h"
#include "gabletypes/vec.h"

#include <array>
#include <cstdint>

namespace Voronoi {

// The integer hash: n ^= n << 13; n (n n 15731 + 789221) + 1376312589, with
// 32-bit wrap-around.
uint32_t hash(uint32_t n);

// Noise in [0, 1] of one to four lattice coordinates.
float intNoise(int x, int y);
float int2Noise(int x, int y, int z);
float int3Noise(int x, int y, int z, int w);
// Four raw hashes H(h + b_j) of h = a . (577, 79687, 94418953, 1133723449).
std::array<uint32_t, 4> int4Noise(std::array<int32_t, 4> const& a, std::array<int32_t, 4> const& b);

// Squared distance from p (relative to the cell's corner) to the single
// feature point of cell (x, y, z).
float voronoi_sqdist(int x, int y, int z, GableMath::Vec3<float> const& p);
// Identity of the feature point nearest to p.
uint32_t voronoi(GableMath::Vec3<double> const& p);
// Two numbers in [0, 1] derived from the identity of the nearest feature point.
GableMath::Vec2<float> voronoi3D(GableMath::Vec3<double> const& p);

// xorshift64* sampler seeded with a cell identity.
class Sampler : public AbstractSampler {
public:
    explicit Sampler(uint64_t seed);
    ~Sampler() override = default;

    // The next number in [0, 1).
    double next() override;
    bool metropolisType() const override { return false; }

    uint64_t state() const { return m_state; }

protected:
    void nextVectorInternal() override {}

private:
    static uint64_t step(uint64_t s);
    uint64_t m_state;
};

} // namespace Voronoi
