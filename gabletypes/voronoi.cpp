/*
 * Turns a point in space into a repeatable random identity. voronoi splits the point into a
 * lattice cell and a fraction, jitters the feature nodes around that cell by hashes of their
 * lattice positions, and returns a hash belonging to the nearest one. The noise functions hold no
 * state, so calls can run in any order and on any thread; Sampler alone carries state from call to
 * call. The weights, seeds and hash constants define the pattern, and changing one gives the same
 * points other identities.
 */
#include "gabletypes/voronoi.h"

#include <cmath>

namespace Voronoi {

namespace {

constexpr uint32_t kWeights[4] = {577u, 79687u, 94418953u, 1133723449u};
constexpr uint32_t kLaneSeeds[4] = {5419156u, 34516u, 448974u, 309877u};
constexpr float kInv2Pow31 = 4.656612873077392578125e-10f;

float unitOf(uint32_t h)
{
    // The mask leaves 0 to 2^31 - 1. The largest values round up to 2^31 as floats, so the result
    // can be exactly 1.
    return static_cast<float>(static_cast<int32_t>(h & 0x7FFFFFFFu)) * kInv2Pow31;
}

uint32_t combine(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3)
{
    return a0 * kWeights[0] + a1 * kWeights[1] + a2 * kWeights[2] + a3 * kWeights[3];
}

// The 14 feature nodes of a cell: id offset, class constant, base position.
struct Node {
    int dx, dy, dz;
    // Keeps apart nodes with equal offsets: the first corner and three of the face centres all
    // have offset (0, 0, 0) and would otherwise share one hash.
    uint32_t kind;
    float bx, by, bz;
};

constexpr uint32_t kCorner = 298694371u, kFaceX = 118429391u, kFaceY = 975254887u, kFaceZ = 445535819u;

// Neighbouring cells must agree on the nodes they share. The corner with dx = 1 seen from cell 4
// and the one with dx = 0 seen from cell 5 both hash lattice x = 5, so they get the same jitter
// and identity. A changed offset therefore needs the same change in the base position.
constexpr Node kNodes[14] = {
    {0, 0, 0, kCorner, 0, 0, 0},         {1, 0, 0, kCorner, 1, 0, 0},         {0, 1, 0, kCorner, 0, 1, 0},
    {1, 1, 0, kCorner, 1, 1, 0},         {0, 0, 1, kCorner, 0, 0, 1},         {1, 0, 1, kCorner, 1, 0, 1},
    {0, 1, 1, kCorner, 0, 1, 1},         {1, 1, 1, kCorner, 1, 1, 1},         {0, 0, 0, kFaceX, 0, 0.5f, 0.5f},
    {1, 0, 0, kFaceX, 1, 0.5f, 0.5f},    {0, 0, 0, kFaceY, 0.5f, 0, 0.5f},    {0, 1, 0, kFaceY, 0.5f, 1, 0.5f},
    {0, 0, 0, kFaceZ, 0.5f, 0.5f, 0},    {0, 0, 1, kFaceZ, 0.5f, 0.5f, 1},
};

// A lattice coordinate of a point, saturated to the 32-bit range (and 0 for
// NaN) so that far or invalid points still give a defined cell.
int32_t cellOf(double v)
{
    double f = std::floor(v);
    // Written as a negation so that NaN lands here too. The range tests must come before the cast,
    // which is undefined for values outside int32_t.
    if (!(f >= -2147483648.0))
        return f != f ? 0 : INT32_MIN;
    if (f > 2147483647.0)
        return INT32_MAX;
    return static_cast<int32_t>(f);
}

} // namespace

uint32_t hash(uint32_t n)
{
    // Unsigned arithmetic makes the overflow a defined wrap-around; hash(0) is 1376312589.
    n = n ^ (n << 13);
    return n * (n * n * 15731u + 789221u) + 1376312589u;
}

float intNoise(int x, int y)
{
    return unitOf(hash(static_cast<uint32_t>(x) + 577u * static_cast<uint32_t>(y)));
}

float int2Noise(int x, int y, int z)
{
    return unitOf(hash(static_cast<uint32_t>(x) + 577u * static_cast<uint32_t>(y) + 79687u * static_cast<uint32_t>(z)));
}

float int3Noise(int x, int y, int z, int w)
{
    return unitOf(hash(static_cast<uint32_t>(x) + 577u * static_cast<uint32_t>(y) + 79687u * static_cast<uint32_t>(z) +
                       94418953u * static_cast<uint32_t>(w)));
}

std::array<uint32_t, 4> int4Noise(std::array<int32_t, 4> const& a, std::array<int32_t, 4> const& b)
{
    uint32_t h = combine(uint32_t(a[0]), uint32_t(a[1]), uint32_t(a[2]), uint32_t(a[3]));
    return {hash(h + uint32_t(b[0])), hash(h + uint32_t(b[1])), hash(h + uint32_t(b[2])), hash(h + uint32_t(b[3]))};
}

float voronoi_sqdist(int x, int y, int z, GableMath::Vec3<float> const& p)
{
    uint32_t h = combine(uint32_t(x), uint32_t(y), uint32_t(z), 0u);
    float q[3];
    for (int j = 0; j < 3; ++j) {
        // Unlike unitOf this keeps the sign bit: u lies in [-2^31, 2^31), which is scaled to [-1,
        // 1] and then to [0, 1], so u = 0 gives 0.5.
        int32_t u = static_cast<int32_t>(hash(h + kLaneSeeds[j]));
        q[j] = 0.5f * (static_cast<float>(u) * kInv2Pow31 + 1.0f);
    }
    float d0 = q[0] - p.x, d1 = q[1] - p.y, d2 = q[2] - p.z;
    return (d0 * d0 + d1 * d1) + d2 * d2;
}

uint32_t voronoi(GableMath::Vec3<double> const& p)
{
    int32_t ix = cellOf(p.x), iy = cellOf(p.y), iz = cellOf(p.z);
    // The cell is subtracted in double before narrowing: 100000000.25 keeps its fraction 0.25,
    // whereas floats of that size are 8 apart.
    float fx = static_cast<float>(p.x - ix), fy = static_cast<float>(p.y - iy), fz = static_cast<float>(p.z - iz);
    // Larger than any distance within a cell: an offset is at most 1.25 per axis, which makes
    // 4.6875 squared. A NaN point never gets below it and keeps identity 0.
    float best = 10.0f;
    uint32_t id = 0;
    for (Node const& n : kNodes) {
        uint32_t h = combine(uint32_t(ix) + uint32_t(n.dx), uint32_t(iy) + uint32_t(n.dy), uint32_t(iz) + uint32_t(n.dz), n.kind);
        uint32_t u[4];
        for (int j = 0; j < 4; ++j)
            u[j] = hash(h + kLaneSeeds[j]);
        // The jitter lies between -0.25 and 0.25 on each axis around the base position.
        float ox = (n.bx + 0.5f * (unitOf(u[0]) - 0.5f)) - fx;
        float oy = (n.by + 0.5f * (unitOf(u[1]) - 0.5f)) - fy;
        float oz = (n.bz + 0.5f * (unitOf(u[2]) - 0.5f)) - fz;
        float d = (ox * ox + oy * oy) + oz * oz;
        if (d < best) {
            best = d;
            // The identity has a hash of its own, apart from the three that place the node.
            id = u[3];
        }
    }
    return id;
}

GableMath::Vec2<float> voronoi3D(GableMath::Vec3<double> const& p)
{
    uint32_t c = voronoi(p) * 577u;
    return GableMath::Vec2<float>(unitOf(hash(c + 154195123u)), unitOf(hash(c + 155123u)));
}

// Each shift-and-xor can be undone, so a nonzero state never becomes zero.
uint64_t Sampler::step(uint64_t s)
{
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return s;
}

// The seed is stepped once here and again in the first next(), so state() does not return the
// seed.
Sampler::Sampler(uint64_t seed) : m_state(step(seed)) {}

double Sampler::next()
{
    m_state = step(m_state);
    // The multiplication scrambles just the output; the stored state stays the plain xorshift
    // value.
    double u = static_cast<double>(m_state * 0x2545F4914F6CDD1Dull) * 0x1p-64;
    // A product within 2^10 of 2^64 rounds up to 1; the interface promises
    // numbers below 1 (callers turn them into indexes).
    return u < 1.0 ? u : 0x1.fffffffffffffp-1;
}

} // namespace Voronoi
