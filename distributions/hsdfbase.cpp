/*
 * Stores values over the hemisphere in rings of nodes, with the ring coordinate v = 1 - cos(theta)
 * and the azimuth as a fraction of a turn, folded by the table's symmetry. Values are set node by
 * node or scattered with weights, in which case they are weighted sums until a normalising step
 * divides them. Lookups turn a direction into four nodes and three fractions and blend the values
 * there. Densities come from the ring distributions and totalImportance instead, so changing
 * values does not by itself change pdf.
 */
#include "distributions/hsdfbase.h"

#include "gabletypes/fastmath.h"
#include "gabletypes/gablelog.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// The azimuth of (x, y) != (0, 0) as a fraction of a turn in (-1/2, 1/2],
// as atan2 / (2 pi) to a few float roundings: the ratio of the smaller to
// the larger coordinate is brought within tan(pi / 8) and its arctangent
// taken by an odd polynomial of relative error below 2e-7. Cheaper than the
// library's arctangent, and a density evaluation takes one per table. The
// octant's turns are selections rather than branches (the directions of a
// path fall in any octant), and the smaller and larger coordinates plain
// comparisons rather than fmin/fmax, which the compiler leaves to library
// calls for their NaN rule: a NaN coordinate gives a NaN turn, which the
// callers' folds and clamps take as any other out-of-range value.
float turnOf(float y, float x)
{
    const float ax = std::fabs(x), ay = std::fabs(y);
    const bool steep = ay > ax;
    const float t0 = (steep ? ax : ay) / (steep ? ay : ax);
    const bool far = t0 > 0.41421356f;
    // Uses atan(t0) = pi/4 + atan((t0 - 1) / (t0 + 1)), which keeps the polynomial's argument
    // small.
    const float t = far ? (t0 - 1.0f) / (t0 + 1.0f) : t0;
    const float z = t * t;
    float a = (far ? 0.78539816f : 0.0f) +
              ((((8.05374449538e-2f * z - 1.38776856032e-1f) * z + 1.99777106478e-1f) * z - 3.33329491539e-1f) * z * t +
               t);
    // Undoes the octant folds from the inside out: first the swapped coordinates, then the sign of
    // x, last the sign of y. For x = -1, y = 1 the angle is pi/4, becomes 3 pi/4 through the
    // negative x, and ends as 0.375 of a turn.
    a = steep ? 1.57079633f - a : a;
    a = x < 0.0f ? 3.14159265f - a : a;
    const float u = a * 0.15915494f;
    return y < 0.0f ? -u : u;
}

// Largest table accepted from a layout (floats): 1 GiB.
constexpr uint64_t kMaxTableFloats = uint64_t(1) << 28;

// The negated test also sends not-a-number to 0.
float clamp01(float x)
{
    if (!(x >= 0.0f))
        return 0.0f;
    return x > 1.0f ? 1.0f : x;
}

} // namespace

HsdfBase::HsdfBase()
    : symmetry(0), valuesPerNode(0), ringCount(0), ringStart(1, 0u), maxValue(0.0f), totalImportance(0.0f)
{
}

// A rejected layout leaves a table of no rings, and the methods that look up or set values then
// return early.
HsdfBase::HsdfBase(unsigned perNode, const std::vector<unsigned>& nodesPerRing, int sym,
                   const std::vector<float>& coordinates)
    : symmetry(sym), valuesPerNode(perNode), ringCount(0), ringStart(1, 0u), maxValue(0.0f), totalImportance(0.0f)
{
    uint64_t nodes = 0;
    bool valid = true;
    for (unsigned n : nodesPerRing) {
        // An empty ring is refused because later steps divide by a ring's node count and take
        // remainders with it.
        if (n == 0)
            valid = false;
        nodes += n;
    }
    if (!valid || nodes * uint64_t(perNode) > kMaxTableFloats) {
        GableLog::getInstance()->log(spdlog::level::err, VerboseNormal, __FILE__, __LINE__, "HsdfBase",
                                     "HsdfBase::HsdfBase : invalid table layout ({} rings, {} nodes, {} values per node)",
                                     nodesPerRing.size(), nodes, perNode);
        return;
    }
    ringCount = unsigned(nodesPerRing.size());
    ringStart.assign(ringCount + 1, 0u);
    // Running sums of the node counts: rings of 1, 8 and 8 nodes start at 0, 1 and 9, and the
    // extra last entry, 17, ends the table.
    for (unsigned i = 0; i < ringCount; ++i)
        ringStart[i + 1] = ringStart[i] + nodesPerRing[i];

    ringCoordinates = coordinates;
    // Given coordinates are used as they stand when there is one per ring, and must not fall from
    // ring to ring. Otherwise the rings are spaced evenly in theta up to the horizon: three rings
    // lie at 0, 0.2929 and 1.
    if (ringCoordinates.size() != ringCount) {
        ringCoordinates.assign(ringCount, 0.0f);
        for (unsigned i = 0; i < ringCount && ringCount > 1; ++i) {
            const double theta = double(i) / double(ringCount - 1) * (M_PI / 2.0);
            double c;
            // Near the pole 1 - cos(theta) loses its digits to cancellation, so a series takes
            // over. Its cap is the value at theta = 0.01, which keeps the coordinates rising
            // across the switch.
            if (theta > 0.01)
                c = 1.0 - std::cos(theta);
            else
                c = std::min(theta * theta / 2.0 - theta * theta * theta * theta / 24.0, 4.999958333473664e-05);
            ringCoordinates[i] = float(c);
        }
    }
    // The buckets index these coordinates, so they must be rebuilt if the coordinates ever change.
    ringBuckets.build(ringCoordinates);
    values.assign(std::size_t(nodes) * perNode, 0.0f);
}

HsdfBase::~HsdfBase() = default;

float HsdfBase::foldAzimuth(float u) const
{
    if (symmetry > 0) {
        const float su = float(symmetry) * u;
        return su - std::floor(su);
    }
    if (symmetry < 0) {
        const float su = float(-symmetry) * u;
        float a = 2.0f * (su - std::floor(su));
        if (a >= 1.0f)
            a = 2.0f - a;
        return a;
    }
    return u;
}

float HsdfBase::nodePosition(unsigned node, unsigned n) const
{
    if (n <= 1)
        return 0.0f;
    return symmetry >= 0 ? float(node) / float(n) : float(node) / float(n - 1);
}

GableMath::Vec2<float> HsdfBase::sphericalToUv(const GableMath::Vec3<float>& d) const
{
    float u = 0.0f;
    // At the pole the azimuth is undefined and its ratio would be 0/0, so u stays 0.
    if (d.x != 0.0f || d.y != 0.0f) {
        u = turnOf(d.y, d.x);
        if (u < 0.0f)
            u += 1.0f;
        // Adding 1 to a tiny negative turn can round to exactly 1, which is the same azimuth as 0.
        if (u >= 1.0f)
            u = 0.0f;
    }
    // Directions below the horizon are clamped to v = 1 and so read the horizon ring.
    return GableMath::Vec2<float>(u, clamp01(1.0f - d.z));
}

GableMath::Vec3<float> HsdfBase::uvToSpherical(const GableMath::Vec2<float>& uv) const
{
    const float v = uv.y;
    // The sine follows from z = 1 - v as sqrt(2v - v²): v = 0.5 gives 0.866. A negative argument
    // counts as 0.
    const float r = std::sqrt(2.0f * v - v * v > 0.0f ? 2.0f * v - v * v : 0.0f);
    float s, c;
    FastMath::sincos(FastMath::Constants<float>::twoPi * uv.x, &s, &c);
    return GableMath::Vec3<float>(r * c, r * s, 1.0f - v);
}

// Finds the ring below v and how far v lies towards the next. With rings at 0, 0.2929 and 1, v =
// 0.6465 gives ring 1 and a fraction of about 0.5. With two rings or more the result is at most
// ringCount - 2, so callers may read the ring after it.
int HsdfBase::lowerRing(float v, float* fraction) const
{
    if (ringCount < 2) {
        *fraction = 0.0f;
        return 0;
    }
    if (v == 1.0f) {
        *fraction = 1.0f;
        return int(ringCount) - 2;
    }
    int i = ringBuckets.lastAtOrBelow(ringCoordinates.data(), ringCount, v);
    i = std::min(std::max(i, 0), int(ringCount) - 2);
    const float w = ringCoordinates[i + 1] - ringCoordinates[i];
    *fraction = w > 0.0f ? clamp01((v - ringCoordinates[i]) / w) : 0.0f;
    return i;
}

void HsdfBase::getBilinearIndices(BilinearIndices* out, const GableMath::Vec3<float>& direction) const
{
    *out = BilinearIndices();
    if (nodeCount() == 0)
        return;
    const GableMath::Vec2<float> uv = sphericalToUv(direction);
    const float a = foldAzimuth(uv.x);
    const int lower = lowerRing(uv.y, &out->ringFraction);
    const int upper = ringCount < 2 ? lower : lower + 1;

    // Rings can differ in node count, so each of the two needs its own pair of nodes and its own
    // fraction for the same azimuth.
    auto nodesOf = [&](int ring, unsigned* n0, unsigned* n1, float* fraction) {
        const unsigned f = ringStart[ring];
        const unsigned n = ringStart[ring + 1] - f;
        if (n <= 1) {
            *n0 = *n1 = f;
            *fraction = 0.0f;
            return;
        }
        if (symmetry >= 0) {
            // The last node's neighbour is the first: with 8 nodes and a = 0.95, x is 7.6, so
            // nodes 7 and 0 are blended with fraction 0.6.
            const float x = float(n) * a;
            const unsigned r = std::min(unsigned(std::max(0.0f, std::floor(x))), n - 1);
            *n0 = f + r;
            *n1 = f + (r + 1 == n ? 0 : r + 1);
            *fraction = clamp01(x - float(r));
        } else {
            const float x = float(n - 1) * a;
            // Stopping at n - 2 keeps the second node inside the ring; the far mirror plane, a =
            // 1, is then reached with a fraction of 1.
            const unsigned r = std::min(unsigned(std::max(0.0f, std::floor(x))), n - 2);
            *n0 = f + r;
            *n1 = f + r + 1;
            *fraction = clamp01(x - float(r));
        }
    };
    nodesOf(lower, &out->lower0, &out->lower1, &out->lowerFraction);
    nodesOf(upper, &out->upper0, &out->upper1, &out->upperFraction);
}

float HsdfBase::interpolated(const BilinearIndices& b, unsigned k) const
{
    const float R = b.ringFraction, p = b.lowerFraction, q = b.upperFraction;
    auto V = [&](unsigned n) { return values[std::size_t(n) * valuesPerNode + k]; };
    return (1.0f - R) * ((1.0f - p) * V(b.lower0) + p * V(b.lower1)) +
           R * ((1.0f - q) * V(b.upper0) + q * V(b.upper1));
}

void HsdfBase::addValues(float* out, const GableMath::Vec3<float>& direction, float factor) const
{
    if (nodeCount() == 0)
        return;
    BilinearIndices b;
    getBilinearIndices(&b, direction);
    addValues(out, b, factor);
}

// Adds to out, which must hold valuesPerNode floats, and does not clear it first. An index outside
// the table leaves out untouched.
void HsdfBase::addValues(float* out, const BilinearIndices& b, float factor) const
{
    const unsigned n = nodeCount();
    if (!(b.lower0 < n && b.lower1 < n && b.upper0 < n && b.upper1 < n))
        return;
    for (unsigned k = 0; k < valuesPerNode; ++k)
        out[k] += factor * interpolated(b, k);
}

SSVec HsdfBase::getValuesPacked(const GableMath::Vec3<float>& direction, unsigned group) const
{
    float lanes[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    if (nodeCount() > 0) {
        BilinearIndices b;
        getBilinearIndices(&b, direction);
        for (unsigned l = 0; l < 8; ++l) {
            // Groups are blocks of eight values: with 12 values per node, group 1 fills four lanes
            // and leaves the rest 0. The 64-bit product keeps a large group from wrapping back
            // into range.
            const uint64_t k = uint64_t(group) * 8 + l;
            if (k < valuesPerNode)
                lanes[l] = interpolated(b, unsigned(k));
        }
    }
    return SSVec(lanes);
}

// Finds the nearest ring by v, then the nearest node on it. Halfway between rings the lower one
// wins, while halfway between nodes the higher one does.
GableMath::Vec2<unsigned int> HsdfBase::getIndex(const GableMath::Vec3<float>& direction) const
{
    if (nodeCount() == 0)
        return GableMath::Vec2<unsigned int>(0, 0);
    const GableMath::Vec2<float> uv = sphericalToUv(direction);
    const float a = foldAzimuth(uv.x);
    const float v = uv.y;
    unsigned ring = 0;
    if (ringCount >= 2) {
        if (v == 1.0f) {
            ring = ringCount - 1;
        } else {
            float fraction;
            const int lower = lowerRing(v, &fraction);
            const float dl = std::fabs(v - ringCoordinates[lower]);
            const float du = std::fabs(ringCoordinates[lower + 1] - v);
            ring = unsigned(du < dl ? lower + 1 : lower);
        }
    }
    const unsigned n = nodesInRing(ring);
    unsigned node = 0;
    if (n > 1) {
        if (symmetry < 0) {
            const float x = float(n - 1) * a;
            const unsigned r = std::min(unsigned(std::max(0.0f, std::floor(x))), n - 2);
            node = x - float(r) < 0.5f ? r : r + 1;
        } else {
            const float x = float(n) * a;
            const unsigned r = std::min(unsigned(std::max(0.0f, std::floor(x))), n - 1);
            node = x - float(r) < 0.5f ? r : (r + 1 == n ? 0 : r + 1);
        }
    }
    return GableMath::Vec2<unsigned int>(ring, node);
}

// A ring owns the band reaching halfway to its neighbours, and equal steps of v cover equal solid
// angles. Rings at 0, 0.2929 and 1 get bands of about 0.146, 0.5 and 0.354, which add up to 1 and
// so to 2 pi. A lone ring has no neighbours and yields 0.
float HsdfBase::indexSolidAngle(GableMath::Vec2<unsigned int> node) const
{
    const unsigned i = node.x;
    if (i >= ringCount)
        return 0.0f;
    float b = 0.0f;
    if (i > 0)
        b += (ringCoordinates[i] - ringCoordinates[i - 1]) * 0.5f;
    if (i + 1 < ringCount)
        b += (ringCoordinates[i + 1] - ringCoordinates[i]) * 0.5f;
    const float omega = FastMath::Constants<float>::twoPi * b;
    const unsigned n = nodesInRing(i);
    if (symmetry >= 0 || n <= 1)
        return omega / float(n);
    // End nodes on the mirror planes own half a step. Five nodes then count 0.5 + 3 + 0.5 = 4
    // steps, matching the divisor n - 1.
    const float w = (node.y == 0 || node.y == n - 1) ? 0.5f : 1.0f;
    return omega * w / float(n - 1);
}

GableMath::Vec3<float> HsdfBase::getKt(unsigned ring, unsigned node) const
{
    if (ring >= ringCount)
        return GableMath::Vec3<float>(0.0f, 0.0f, 1.0f);
    // Reverses foldAzimuth, giving the direction in the first copy of the sector. The node is not
    // checked against the ring.
    const float a = nodePosition(node, nodesInRing(ring));
    float u = a;
    if (symmetry > 0)
        u = a / float(symmetry);
    else if (symmetry < 0)
        u = a / (2.0f * float(-symmetry));
    return uvToSpherical(GableMath::Vec2<float>(u, ringCoordinates[ring]));
}

void HsdfBase::setValue(float value, unsigned ring, unsigned node, unsigned k)
{
    if (ring >= ringCount || node >= nodesInRing(ring) || k >= valuesPerNode)
        return;
    values[std::size_t(ringStart[ring] + node) * valuesPerNode + k] = value;
}

// Returns the position after the values read, so calls can be chained through one array. For a
// node outside the table nothing is read and the pointer does not advance.
const float* HsdfBase::setValues(const float* source, unsigned ring, unsigned node)
{
    if (ring >= ringCount || node >= nodesInRing(ring))
        return source;
    std::copy(source, source + valuesPerNode, values.begin() + std::size_t(ringStart[ring] + node) * valuesPerNode);
    return source + valuesPerNode;
}

// Adds by flat position over the shorter of the two arrays, so the result is meaningful when both
// tables share one layout.
void HsdfBase::addOther(const HsdfBase& other, float factor)
{
    const std::size_t n = std::min(values.size(), other.values.size());
    for (std::size_t i = 0; i < n; ++i)
        values[i] += factor * other.values[i];
}

HsdfBase::UvCell HsdfBase::uvCell(GableMath::Vec2<float> uv) const
{
    UvCell cell;
    if (ringDistributions.empty())
        return cell;
    // The distributions over v may outnumber the rings (a single ring
    // weighted by the cosine has a second one at the horizon).
    const bool radial = ringDistributions.size() >= 2;
    unsigned s = 0;
    if (radial) {
        const int seg = ringDistribution.segmentIndex(uv.y, &cell.ringFraction);
        s = unsigned(std::max(seg, 0));
    }
    // The segment is clamped to the distributions present, so lower and upper are valid indexes
    // even at the outer edge.
    const unsigned last = unsigned(ringDistributions.size()) - 1;
    if (s > last)
        s = last;
    cell.lower = s;
    cell.upper = radial ? std::min(s + 1, last) : s;
    // With symmetry 0 the azimuth keeps the cell's initial value and uv.x has no influence.
    if (symmetry != 0)
        cell.azimuth = foldAzimuth(uv.x - std::floor(uv.x));
    return cell;
}

float HsdfBase::cellImportance(const UvCell& cell) const
{
    if (cell.upper >= ringDistributions.size())
        return 0.0f;
    const float t = cell.ringFraction;
    return (1.0f - t) * ringDistributions[cell.lower].bilinearImportance(cell.azimuth) +
           t * ringDistributions[cell.upper].bilinearImportance(cell.azimuth);
}

float HsdfBase::valueImportance(GableMath::Vec2<float> uv) const
{
    return cellImportance(uvCell(uv));
}

float HsdfBase::pdf(const GableMath::Vec3<float>& direction) const
{
    // Without any importance the division below would be by zero, so the density is the constant
    // 1/pi.
    if (totalImportance <= 0.0f)
        return 0.31830987f;
    return valueImportance(sphericalToUv(direction)) / totalImportance;
}

// ---------------------------------------------------------------------------
// Sparse filling

float HsdfBase::setSparseValue(const float* sample, const GableMath::Vec3<float>& direction, float weight)
{
    if (nodeCount() == 0)
        return 0.0f;
    if (weights.empty())
        weights.assign(nodeCount(), 0.0f);
    BilinearIndices b;
    getBilinearIndices(&b, direction);
    if (!(weight >= 0.0f && std::isfinite(weight))) {
        GableLog::getInstance()->log(spdlog::level::warn, VerboseNormal, __FILE__, __LINE__, "setSparseValue",
                                     "HsdfBase::setSparseValue : ignoring negative, NaN or inf weight");
        return weights[b.upper0];
    }
    const float R = b.ringFraction, p = b.lowerFraction, q = b.upperFraction;
    const unsigned nodes[4] = {b.lower0, b.lower1, b.upper0, b.upper1};
    // The four shares add up to the weight. With weight 2, R = 0.25, p = 0.5 and q = 0, the lower
    // nodes get 0.75 each and the first upper node 0.5.
    const float w[4] = {(1.0f - p) * (1.0f - R) * weight, p * (1.0f - R) * weight, (1.0f - q) * R * weight,
                        q * R * weight};
    for (unsigned k = 0; k < valuesPerNode; ++k)
        for (int i = 0; i < 4; ++i)
            values[std::size_t(nodes[i]) * valuesPerNode + k] += w[i] * sample[k];
    // The same shares are summed per node, since a node's value is its weighted sum divided by
    // this total.
    for (int i = 0; i < 4; ++i)
        weights[nodes[i]] += w[i];
    return weights[b.upper0];
}

// Divides the sums but keeps the weights, so it must run once: a second call, or finalizeSparse
// after it, would divide again. Nodes that received nothing are left as they are.
void HsdfBase::normalizeWeights()
{
    if (weights.size() != nodeCount())
        return;
    for (unsigned n = 0; n < nodeCount(); ++n) {
        const float w = weights[n];
        if (w > 0.0f)
            for (unsigned k = 0; k < valuesPerNode; ++k)
                values[std::size_t(n) * valuesPerNode + k] /= w;
    }
}

// Turns weighted sums into values and fills the gaps, first along each ring that received samples,
// then across whole rings that received none. Returns false when there is nothing to work from.
bool HsdfBase::finalizeSparse()
{
    if (weights.empty())
        return false;
    if (ringCount == 0 || weights.size() != nodeCount()) {
        weights.clear();
        return ringCount == 0;
    }
    const std::size_t vpn = valuesPerNode;
    // These sums are not updated later, so the second pass takes sampled rings as sources and not
    // ones it has just filled.
    std::vector<double> ringSum(ringCount, 0.0);
    for (unsigned r = 0; r < ringCount; ++r)
        for (unsigned n = ringStart[r]; n < ringStart[r + 1]; ++n)
            ringSum[r] += weights[n];

    std::vector<float> blend(vpn);
    for (unsigned r = 0; r < ringCount; ++r) {
        if (!(ringSum[r] > 0.0))
            continue;
        const unsigned f = ringStart[r];
        const int n = int(ringStart[r + 1] - f);
        for (int j = 0; j < n; ++j) {
            float* V = &values[(f + j) * vpn];
            if (weights[f + j] != 0.0f) {
                const float w = weights[f + j];
                for (std::size_t k = 0; k < vpn; ++k)
                    V[k] /= w;
                // Weight 1 marks the value as already divided, so later nodes of the ring can
                // divide by the weight whether or not this step has reached their neighbour.
                weights[f + j] = 1.0f;
                continue;
            }
            // Nearest filled nodes before and after, mirrored or wrapped at
            // the ends of the ring.
            int prev = -1, dp = 0;
            for (int step = 1; step <= 2 * n && prev < 0; ++step) {
                int k = j - step;
                if (k < 0)
                    k = symmetry < 0 ? -k : n + k;
                if (k < 0 || k >= n)
                    break;
                if (weights[f + k] != 0.0f) {
                    prev = k;
                    dp = step;
                }
            }
            int next = -1, dn = 0;
            for (int step = 1; step <= 2 * n && next < 0; ++step) {
                int l = j + step;
                if (l >= n)
                    l = symmetry < 0 ? 2 * (n - 1) - l : l - n;
                if (l < 0 || l >= n)
                    break;
                if (weights[f + l] != 0.0f) {
                    next = l;
                    dn = step;
                }
            }
            if (prev < 0 && next < 0)
                continue;
            if (prev < 0) {
                prev = next;
                dp = dn;
            } else if (next < 0) {
                next = prev;
                dn = dp;
            }
            // The distances are crossed so that the nearer node counts more: one step back and
            // three ahead give weights of 0.75 and 0.25.
            const float wp = float(dn) / float(dp + dn);
            const float wn = float(dp) / float(dp + dn);
            const float* P = &values[(f + prev) * vpn];
            const float* N = &values[(f + next) * vpn];
            const float pw = weights[f + prev], nw = weights[f + next];
            for (std::size_t k = 0; k < vpn; ++k)
                blend[k] = wp * P[k] / pw + wn * N[k] / nw;
            std::copy(blend.begin(), blend.end(), V);
            // The filled node now serves as the previous one for its successor, and the gap still
            // comes out linear. Between 0 and 4 with three empty nodes, the first becomes 1, and
            // the second takes 2/3 of that 1 and 1/3 of the 4, which is 2.
            weights[f + j] = 1.0f;
        }
    }

    for (unsigned i = 0; i < ringCount; ++i) {
        if (ringSum[i] > 0.0)
            continue;
        int below = -1, above = -1;
        for (int a = int(i) - 1; a >= 0; --a)
            if (ringSum[a] > 0.0) {
                below = a;
                break;
            }
        for (unsigned b = i + 1; b < ringCount; ++b)
            if (ringSum[b] > 0.0) {
                above = int(b);
                break;
            }
        // No ring received any weight, so there is no source to fill from.
        if (below < 0 && above < 0) {
            weights.clear();
            return false;
        }
        struct Source { int ring; float weight; };
        Source sources[2];
        int count = 0;
        if (below >= 0 && above >= 0) {
            // Rings are weighted by index distance, not by coordinate: ring 3 between rings 2 and
            // 5 takes 2/3 from ring 2 and 1/3 from ring 5.
            sources[count++] = {below, float(above - int(i)) / float(above - below)};
            sources[count++] = {above, float(int(i) - below) / float(above - below)};
        } else {
            sources[count++] = {below >= 0 ? below : above, 1.0f};
        }
        const unsigned f = ringStart[i];
        const unsigned n = ringStart[i + 1] - f;
        for (unsigned j = 0; j < n; ++j) {
            const float P = n <= 1 ? 0.0f : (symmetry >= 0 ? float(j) / float(n) : float(j) / float(n - 1));
            std::fill(blend.begin(), blend.end(), 0.0f);
            for (int s = 0; s < count; ++s) {
                const unsigned sf = ringStart[sources[s].ring];
                const unsigned m = ringStart[sources[s].ring + 1] - sf;
                float x;
                unsigned r0, r1;
                // The source ring may have another node count, so it is read at the same relative
                // azimuth. Node 3 of 8 lies at 0.375, which in a repeating ring of 4 is x = 1.5,
                // halfway between nodes 1 and 2.
                if (symmetry >= 0) {
                    x = float(m) * P;
                    r0 = unsigned(std::floor(x)) % m;
                    r1 = (r0 + 1) % m;
                } else {
                    x = float(m - 1) * P;
                    r0 = std::min(unsigned(std::floor(x)), m - 1);
                    r1 = std::min(r0 + 1, m - 1);
                }
                const float fr = x - std::floor(x);
                const float* A = &values[(sf + r0) * vpn];
                const float* B = &values[(sf + r1) * vpn];
                for (std::size_t k = 0; k < vpn; ++k)
                    blend[k] += sources[s].weight * ((1.0f - fr) * A[k] + fr * B[k]);
            }
            std::copy(blend.begin(), blend.end(), &values[(f + j) * vpn]);
            weights[f + j] = 1.0f;
        }
    }
    // An empty weight array marks the table as finished, so a repeated call returns false without
    // dividing again.
    weights.clear();
    return true;
}

// Splits each value between the two tables so that their sum stays the original value. A value of
// 5 with a diffuse 2 leaves 3 and 2; a value of 1 leaves 0 and lowers the diffuse entry to 1.
// Tables of different size are refused unchanged.
bool HsdfBase::substractSparseDiffuse(HsdfBase* diffuse)
{
    if (!diffuse || diffuse->values.size() != values.size())
        return false;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (values[i] > diffuse->values[i]) {
            values[i] -= diffuse->values[i];
        } else {
            diffuse->values[i] = values[i];
            values[i] = 0.0f;
        }
    }
    return true;
}
