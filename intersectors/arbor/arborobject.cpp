#include "intersectors/arbor/arborobject.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

namespace Arbor {

namespace {

using PackF = PrebakedTrianglePack<float, 8>;
using PackD = PrebakedTrianglePack<double, 4>;


// The ends of the ray's range as plain numbers, rounded outwards: the box
// test only has to be conservative, and a division per hit is cheaper than
// two products per node. A range end that is not a number leaves that end
// open (NaN lanes of max and min give the other operand; the float box
// test, which passes a NaN distance on instead, opens it itself).
inline double lowerRangeEnd(double num, double den) { return num / den; }
inline double upperRangeEnd(double num, double den) { return den == 0.0 ? HUGE_VAL : num / den; }
inline double openLower(double t) { return t > -HUGE_VAL ? t : -HUGE_VAL; }
inline double openUpper(double t) { return t < HUGE_VAL ? t : HUGE_VAL; }
// v rounded to a float at or below (at or above) it without a branch on the
// rounding direction (which depends on the data and mispredicts): the value
// moved outwards by at least half a float step, then converted to nearest.
// At worst one step wider than the directed rounding, which the box test
// only needs to be conservative. NaN stays NaN.
inline double outwardStep(double v)
{
    // The magnitude capped at the largest double, so that an infinite v
    // moves by a finite amount and stays infinite (a NaN one stays NaN).
    const double a = std::fabs(v), cap = std::numeric_limits<double>::max();
    return (a < cap ? a : cap) * 0x1p-23 + 0x1p-149;
}
// A v beyond the float range on the side the result must not cross is
// first brought to the range's edge: the conversion would round it to the
// infinity on the wrong side (an infinite v gives the edge, still safe).
inline float roundDown(double v)
{
    constexpr double edge = std::numeric_limits<float>::max();
    const double c = v > edge ? edge : v;
    return static_cast<float>(c - outwardStep(c));
}
inline float roundUp(double v)
{
    constexpr double edge = -double(std::numeric_limits<float>::max());
    const double c = v < edge ? edge : v;
    return static_cast<float>(c + outwardStep(c));
}

// The ray's values for the box test of a four-wide node, prepared once per
// ray: per axis the byte offset (into PackedAABB::planes) of the plane the
// ray meets first and of the one it leaves by, and the inverse direction
// scaled down for entry and up for exit distances. The slab distances are
// rounded, and a few rounding steps of slack keep rays through a box's
// corner or edge (a mesh vertex or edge) inside it; scaling the inverse
// direction once per ray instead of each node's distances is the same
// slack. Plain numbers: a descent broadcasts them into its own registers
// (NodeTest), so the per-ray set-up and the reload after a hit stay scalar.
//
// The boxes of both trees are floats, tested in float. A float tree's ray
// is its float copy (its triangles are floats too). A double tree's ray
// (FromDouble) is the double one rounded outwards: per axis the origin the
// entry distance is measured from is rounded towards the far side of the
// box and the one the exit is measured from towards the near side, so that
// every entry is at most and every exit at least the double ray's, and the
// test finds every box a double test finds (the conversions of the inverse
// direction and of the range's ends are covered by the same slack as the
// test's own rounding). On an axis the ray runs (almost) along, one whose
// inverse direction is beyond the float range, the exit is made infinite
// and the entry measured with the largest float: a box only gains, and no
// infinity times a zero difference makes a NaN that would miss it.
template <bool FromDouble>
struct NodeTester
{
    // The origins the entry (o) and the exit (of) distances are measured
    // from; the same point but for a double tree. Per axis x, y, z; the
    // fourth place is padding, so that a double tree's set-up stores each
    // as one vector.
    alignas(16) float o[4], of[4];
    // Negated, so that the test forms (origin - plane) x (-r), which takes
    // the plane straight from memory and is the same product.
    alignas(16) float nr[4], fr[4];
    float tmin, tmax;
    ptrdiff_t nearX, nearY, nearZ, farX, farY, farZ;

    // openRange: a range from 0 (most rays) and an open far end (a
    // closest-hit ray before its first hit) take their rounded ends as
    // constants, by a branch that predicts, instead of the division and the
    // rounding; in a small tree, where the per-ray work weighs most, they
    // would hold up the first box test.
    explicit NodeTester(const Ray& r, bool openRange = false)
    {
        constexpr ptrdiff_t row = sizeof(float) * 4; // a row of a node's float planes
        ptrdiff_t k[3];
        if constexpr (FromDouble) {
            // The three axes at once, in the lanes of one vector: the set-up
            // weighs in rays that leave a large tree after a few nodes (short
            // shadow rays, rays leaving for the sky), which axis by axis lost
            // more than the float test gains them. The same operations as
            // roundUp and roundDown, lane by lane.
            const double* od = r.origin.data();
            const double* rd = r.inverseDirection.data();
            auto xyz = [](const double* v) {
                return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(v)), _mm_load_sd(v + 2), 1);
            };
            const __m256d origin = xyz(od), inverse = xyz(rd);
            const __m256d sign = _mm256_set1_pd(-0.0);
            auto step = [&](__m256d c) {
                const __m256d a = _mm256_min_pd(_mm256_andnot_pd(sign, c),
                                                _mm256_set1_pd(std::numeric_limits<double>::max()));
                return _mm256_add_pd(_mm256_mul_pd(a, _mm256_set1_pd(0x1p-23)), _mm256_set1_pd(0x1p-149));
            };
            constexpr double big = std::numeric_limits<float>::max();
            const __m256d below = _mm256_min_pd(_mm256_set1_pd(big), origin);
            const __m256d above = _mm256_max_pd(_mm256_set1_pd(-big), origin);
            const __m256d down = _mm256_sub_pd(below, step(below)), up = _mm256_add_pd(above, step(above));
            // The sign of the inverse direction picks the plane met first
            // (nearPlaneOffset), and so which rounding each origin takes.
            _mm_store_ps(o, _mm256_cvtpd_ps(_mm256_blendv_pd(up, down, inverse)));
            _mm_store_ps(of, _mm256_cvtpd_ps(_mm256_blendv_pd(down, up, inverse)));
            _mm_store_ps(nr, _mm256_cvtpd_ps(_mm256_mul_pd(inverse, _mm256_set1_pd(-ArborDetail::lowerScale<float>()))));
            _mm_store_ps(fr, _mm256_cvtpd_ps(_mm256_mul_pd(inverse, _mm256_set1_pd(-ArborDetail::upperScale<float>()))));
            const int signs = _mm256_movemask_pd(inverse);
            for (int a = 0; a < 3; ++a)
                k[a] = (signs >> a) & 1;
            const int huge = _mm256_movemask_pd(
                _mm256_cmp_pd(_mm256_andnot_pd(sign, inverse), _mm256_set1_pd(big), _CMP_GT_OQ));
            if (huge) [[unlikely]] {
                for (int a = 0; a < 3; ++a) {
                    if (!((huge >> a) & 1))
                        continue;
                    const double n = -rd[a] * ArborDetail::lowerScale<float>();
                    const double f = -rd[a] * ArborDetail::upperScale<float>();
                    nr[a] = static_cast<float>(n < 0.0 ? -big : big);
                    fr[a] = static_cast<float>(f < 0.0 ? -big : big);
                    // (of - far plane) x fr is then +infinity for any plane.
                    of[a] = f < 0.0 ? -HUGE_VALF : HUGE_VALF;
                }
            }
        } else {
            float oxyz[3], rd[3];
            ArborDetail::boxRayValues(r, oxyz, rd);
            for (int a = 0; a < 3; ++a) {
                k[a] = ArborDetail::nearPlaneOffset(rd[a]);
                o[a] = of[a] = oxyz[a];
                nr[a] = -rd[a] * ArborDetail::lowerScale<float>();
                fr[a] = -rd[a] * ArborDetail::upperScale<float>();
            }
        }
        nearX = k[0] * row;
        farX = (1 - k[0]) * row;
        nearY = (2 + k[1]) * row;
        farY = (3 - k[1]) * row;
        nearZ = (4 + k[2]) * row;
        farZ = (5 - k[2]) * row;
        if (openRange && r.tMinNum == 0.0 && r.tMinDen == 1.0)
            tmin = roundDown(0.0);
        else
            tmin = roundDown(openLower(lowerRangeEnd(r.tMinNum, r.tMinDen)));
        if (openRange && r.hitDen == 0.0)
            tmax = roundUp(HUGE_VAL);
        else
            reload(r);
    }
    void reload(const Ray& r) { tmax = roundUp(openUpper(upperRangeEnd(r.tNum, r.hitDen))); }
};

// The box test with a tester's values in vector registers. Only scalar
// members, so that it lives in registers. A double tree's (Split) measures
// the exit distances from origins of their own (see NodeTester); a float
// tree's from the same ones, which then need no registers of their own.
template <bool Split>
struct NodeTest
{
    using V = __m128;
    V ox, oy, oz, nrx, nry, nrz, frx, fry, frz;
    // The exit origins; unused without Split.
    V ofx, ofy, ofz;
    V tmin, tmax;
    ptrdiff_t nearX, nearY, nearZ, farX, farY, farZ;

    static V splat(float v) { return _mm_set1_ps(v); }
    static V load(const PackedAABB<float, 4>& b, ptrdiff_t offset)
    {
        return _mm_load_ps(reinterpret_cast<const float*>(reinterpret_cast<const char*>(b.planes) + offset));
    }

    explicit NodeTest(const NodeTester<Split>& t)
        : ox(splat(t.o[0])), oy(splat(t.o[1])), oz(splat(t.o[2])), nrx(splat(t.nr[0])), nry(splat(t.nr[1])),
          nrz(splat(t.nr[2])), frx(splat(t.fr[0])), fry(splat(t.fr[1])), frz(splat(t.fr[2])),
          ofx(Split ? splat(t.of[0]) : V{}), ofy(Split ? splat(t.of[1]) : V{}), ofz(Split ? splat(t.of[2]) : V{}),
          tmin(splat(t.tmin)), tmax(splat(t.tmax)), nearX(t.nearX), nearY(t.nearY), nearZ(t.nearZ), farX(t.farX),
          farY(t.farY), farZ(t.farZ)
    {
    }

    // Hit mask; entry distances (at least the range's start) into
    // entry[4], or with Overlap the entry less the exit (at most the range's
    // end): minus the length of the ray's range that lies in the lane's box.
    // A lane is hit when its slab interval meets the ray's range.
    // A NaN distance leaves its slab's bound open: the range's ends come
    // first, and max and min give the other operand for a NaN. Zero times
    // an infinite inverse direction, from a ray that runs along a face's
    // plane in it, so keeps the box, which the ray touches (a ray with NaN
    // components meets no triangle anyway).
    template <bool Overlap = false>
    int test(const PackedAABB<float, 4>& b, float* entryOut) const
    {
        const V fox = Split ? ofx : ox, foy = Split ? ofy : oy, foz = Split ? ofz : oz;
        const V nx = _mm_mul_ps(_mm_sub_ps(ox, load(b, nearX)), nrx);
        const V fx = _mm_mul_ps(_mm_sub_ps(fox, load(b, farX)), frx);
        const V ny = _mm_mul_ps(_mm_sub_ps(oy, load(b, nearY)), nry);
        const V fy = _mm_mul_ps(_mm_sub_ps(foy, load(b, farY)), fry);
        const V nz = _mm_mul_ps(_mm_sub_ps(oz, load(b, nearZ)), nrz);
        const V fz = _mm_mul_ps(_mm_sub_ps(foz, load(b, farZ)), frz);
        const V entry = _mm_max_ps(nz, _mm_max_ps(ny, _mm_max_ps(nx, tmin)));
        const V exit = _mm_min_ps(fz, _mm_min_ps(fy, _mm_min_ps(fx, tmax)));
        const V hit = _mm_cmple_ps(entry, exit);
        _mm_store_ps(entryOut, Overlap ? _mm_sub_ps(entry, exit) : entry);
        return _mm_movemask_ps(hit);
    }
};

// v moved outwards by at least one step of its own precision, for the
// quotient's own rounding in the double-precision box test: the magnitude
// times 2^-52 is at least one unit in the last place of v, so the sum
// (rounded to nearest, which is monotone) lies at least one step beyond v.
// The smallest subnormal carries v = 0 off zero. Inline and without a
// branch, unlike the library's nextafter, which is a call per ray and per
// hit. NaN stays NaN; an infinite v stays infinite.
inline double stepDown(double v)
{
    const double a = std::fabs(v), cap = std::numeric_limits<double>::max();
    return v - ((a < cap ? a : cap) * 0x1p-52 + 0x1p-1074);
}
inline double stepUp(double v)
{
    const double a = std::fabs(v), cap = std::numeric_limits<double>::max();
    return v + ((a < cap ? a : cap) * 0x1p-52 + 0x1p-1074);
}

template <size_t Bytes>
struct BoxVector;
template <>
struct BoxVector<4>
{
    using type = __m128;
};
template <>
struct BoxVector<8>
{
    using type = __m256d;
};

// The box test of a small double tree (one that stays in the first-level
// cache, a room): its float planes widened to double and tested against the
// ray's double values, without the float test's rounding of the origin. A
// ray leaving a surface so exits the flat box of a wall it starts on at
// once, where from an origin rounded to float (a step of it away from the
// wall, far from the coordinates' origin) it would test the wall's
// triangles again; in a large tree that costs less than the wider test.
// Its ray's values are NodeTester's, in T, with the ray's own origin.
template <class T>
struct ExactNodeTester
{
    T o[3];
    // Negated, so that the test forms (origin - plane) x (-r), which takes
    // the plane straight from memory and is the same product.
    T nr[3], fr[3];
    T tmin, tmax;
    ptrdiff_t nearX, nearY, nearZ, farX, farY, farZ;

    // openRange: a range from 0 (most rays) and an open far end (a
    // closest-hit ray before its first hit) take their rounded ends as
    // constants, by a branch that predicts, instead of the division and the
    // rounding; in a small tree, where the per-ray work weighs most, they
    // would hold up the first box test.
    explicit ExactNodeTester(const Ray& r, bool openRange = false)
    {
        T rd[3];
        ArborDetail::boxRayValues(r, o, rd);
        constexpr ptrdiff_t row = sizeof(float) * 4; // a row of a node's float planes
        const ptrdiff_t kx = ArborDetail::nearPlaneOffset(rd[0]), ky = ArborDetail::nearPlaneOffset(rd[1]),
                        kz = ArborDetail::nearPlaneOffset(rd[2]);
        nearX = kx * row;
        farX = (1 - kx) * row;
        nearY = (2 + ky) * row;
        farY = (3 - ky) * row;
        nearZ = (4 + kz) * row;
        farZ = (5 - kz) * row;
        for (int a = 0; a < 3; ++a) {
            nr[a] = -rd[a] * ArborDetail::lowerScale<T>();
            fr[a] = -rd[a] * ArborDetail::upperScale<T>();
        }
        if (openRange && r.tMinNum == 0.0 && r.tMinDen == 1.0)
            tmin = lowerEnd(0.0);
        else
            tmin = lowerEnd(lowerRangeEnd(r.tMinNum, r.tMinDen));
        if (openRange && r.hitDen == 0.0)
            tmax = upperEnd(HUGE_VAL);
        else
            reload(r);
    }
    void reload(const Ray& r) { tmax = upperEnd(upperRangeEnd(r.tNum, r.hitDen)); }

private:
    static T lowerEnd(double v)
    {
        if constexpr (sizeof(T) == 4)
            return roundDown(v);
        else // a rounding step outwards for the quotient's own rounding
            return stepDown(v);
    }
    static T upperEnd(double v)
    {
        if constexpr (sizeof(T) == 4)
            return roundUp(v);
        else
            return stepUp(v);
    }
};

// The box test with a tester's values in vector registers. Only scalar
// members, so that it lives in registers.
template <class T>
struct ExactNodeTest
{
    using V = typename BoxVector<sizeof(T)>::type;
    V ox, oy, oz, nrx, nry, nrz, frx, fry, frz;
    V tmin, tmax;
    ptrdiff_t nearX, nearY, nearZ, farX, farY, farZ;

    static V splat(T v)
    {
        if constexpr (sizeof(T) == 4)
            return _mm_set1_ps(v);
        else
            return _mm256_set1_pd(v);
    }
    static V mul(V a, V b)
    {
        if constexpr (sizeof(T) == 4)
            return _mm_mul_ps(a, b);
        else
            return _mm256_mul_pd(a, b);
    }
    static V sub(V a, V b)
    {
        if constexpr (sizeof(T) == 4)
            return _mm_sub_ps(a, b);
        else
            return _mm256_sub_pd(a, b);
    }
    static V vmax(V a, V b)
    {
        if constexpr (sizeof(T) == 4)
            return _mm_max_ps(a, b);
        else
            return _mm256_max_pd(a, b);
    }
    static V vmin(V a, V b)
    {
        if constexpr (sizeof(T) == 4)
            return _mm_min_ps(a, b);
        else
            return _mm256_min_pd(a, b);
    }
    // A row of float planes, widened to doubles for a double test.
    static V load(const PackedAABB<float, 4>& b, ptrdiff_t offset)
    {
        const float* p = reinterpret_cast<const float*>(reinterpret_cast<const char*>(b.planes) + offset);
        if constexpr (sizeof(T) == 4)
            return _mm_load_ps(p);
        else
            return _mm256_cvtps_pd(_mm_load_ps(p));
    }

    explicit ExactNodeTest(const ExactNodeTester<T>& t)
        : ox(splat(t.o[0])), oy(splat(t.o[1])), oz(splat(t.o[2])), nrx(splat(t.nr[0])), nry(splat(t.nr[1])),
          nrz(splat(t.nr[2])), frx(splat(t.fr[0])), fry(splat(t.fr[1])), frz(splat(t.fr[2])), tmin(splat(t.tmin)),
          tmax(splat(t.tmax)), nearX(t.nearX), nearY(t.nearY), nearZ(t.nearZ), farX(t.farX), farY(t.farY),
          farZ(t.farZ)
    {
    }

    // Hit mask; entry distances into entry[4]. A lane is hit when its slab
    // interval meets the ray's range; NaN distances never hit (a NaN in the
    // x slab misses, one in the y or z slab is ignored, by the operand order
    // of max and min). A ray with a zero direction component, whose zero
    // distance times an infinite inverse direction would make such a NaN
    // where it runs along a face's plane, takes the float test instead
    // (traverseResident).
    int test(const PackedAABB<float, 4>& b, T* entryOut) const
    {
        const V nx = mul(sub(ox, load(b, nearX)), nrx), fx = mul(sub(ox, load(b, farX)), frx);
        const V ny = mul(sub(oy, load(b, nearY)), nry), fy = mul(sub(oy, load(b, farY)), fry);
        const V nz = mul(sub(oz, load(b, nearZ)), nrz), fz = mul(sub(oz, load(b, farZ)), frz);
        const V entry = vmax(nz, vmax(ny, nx));
        const V exit = vmin(fz, vmin(fy, fx));
        if constexpr (sizeof(T) == 4) {
            const __m128 hit = _mm_cmple_ps(_mm_max_ps(tmin, entry), _mm_min_ps(tmax, exit));
            _mm_store_ps(entryOut, entry);
            return _mm_movemask_ps(hit);
        } else {
            const __m256d hit = _mm256_cmp_pd(_mm256_max_pd(tmin, entry), _mm256_min_pd(tmax, exit), _CMP_LE_OQ);
            _mm256_store_pd(entryOut, entry);
            return _mm256_movemask_pd(hit);
        }
    }
};

template <class Pack, bool AnyHit = false>
bool collidePacks(const Pack* packs, Ray* ray);
// Object::collide and Object::occluded on a handle's word.
bool collideHandle(uintptr_t handle, Ray* ray);
bool occludedHandle(uintptr_t handle, Ray* ray);

// Line l of a block. The address is formed as an integer: the lane may be
// empty (a null payload), and a prefetch of any address is harmless.
inline void prefetchLine(uintptr_t block, int l)
{
    _mm_prefetch(reinterpret_cast<const char*>(block + 64 * static_cast<uintptr_t>(l)), _MM_HINT_T0);
}
// The first two lines of every child of a node, issued before the node's
// box test so that the children's blocks load while it runs: the handles
// sit in the node's second line, beside its z planes, and a lane's block is
// fetched whether or not the ray turns out to enter it (empty lanes give a
// null address, which a prefetch ignores). Most lanes that are missed are
// cheap to fetch (neighbours in the arena), and the one or two that are hit
// no longer wait for memory after the test.
// The handle word serves as the address as it is: a payload is aligned to
// at least 16 bytes, so the kind bits in the word's low four never move it
// off the payload's cache line, and no masking is needed.
inline void prefetchChildren(const Object* children)
{
    for (int c = 0; c < 4; ++c) {
        prefetchLine(children[c].word(), 0);
        prefetchLine(children[c].word(), 1);
    }
}
// The lines of a pack of paired triangles.
constexpr int kPairLines = static_cast<int>(sizeof(PairedTrianglePack) / 64);
// The rest of a leaf's first pack (its corners), which a test reads whole;
// the first two lines came with prefetchChildren. Issued for every leaf lane
// a node's test hits as soon as the test has picked it: for a pending lane,
// and for the lane visited next, whose test then follows at once (its
// corner loads would otherwise start only there, behind the lane's pick).
template <int PackKind, int PackLines>
inline void prefetchPackTail(uintptr_t word)
{
    const uintptr_t p = reinterpret_cast<uintptr_t>(Object::payloadOf(word));
    if (Object::kindOf(word) == PackKind) {
        for (int l = 2; l < PackLines; ++l)
            prefetchLine(p, l);
    } else if (PackKind == Object::PacksDouble && Object::kindOf(word) == Object::PairsDouble) {
        for (int l = 2; l < kPairLines; ++l)
            prefetchLine(p, l);
    }
}
template <int PackKind, int PackLines>
inline void prefetchPackTail(const Object& child)
{
    prefetchPackTail<PackKind, PackLines>(child.word());
}
// The packs of a leaf, in place in the leaf loop (collideInner), so that a
// leaf costs no call; SkipMisses as the packs' test has it.
template <class Pack, bool AnyHit, class Sheared, bool SkipMisses = true>
inline __attribute__((always_inline)) bool collidePacks(const Pack* packs, Ray* ray, const Sheared& sheared);

// Depth-first traversal with an explicit stack. Of the lanes a node's box
// test hits, the one with the nearest entry is visited first and the others
// are pushed, farthest first; a pushed lane is visited only when its entry
// still lies in front of the current hit when it comes up. Each hit lowers
// the far bound, so lanes wholly behind it are skipped. Only the order of
// the visits depends on the entry distances, never which hit is reported
// (up to exact ties).
// The traversal stack: lanes that were hit and wait for their visit, with
// their entry distances.
template <class T>
struct TraversalStack
{
    struct Pending
    {
        uintptr_t handle; // the lane's handle word
        T entry;
    };
    static constexpr int kCapacity = 192;
    Pending entries[kCapacity];
    int size = 0;
};

// The handle word of the lowest lane set in mask (not 0), by selects
// instead of a load indexed by the lane: the next node's address then
// follows from the hit mask in a few cycles, without a load that has to
// wait for the box test.
inline __attribute__((always_inline)) uintptr_t lowestLaneWord(unsigned mask, uintptr_t w0, uintptr_t w1, uintptr_t w2,
                                                               uintptr_t w3)
{
    uintptr_t w = (mask & 4u) ? w2 : w3;
    w = (mask & 2u) ? w1 : w;
    return (mask & 1u) ? w0 : w;
}

// The lowest lane set in mask (not 0) and its handle word: by selects
// (lowestLaneWord), or with BranchOnLanes by branches on the mask's bits.
// Branches let the processor take up the next node before the box test has
// decided (a select or a load indexed by the lane makes the next node's
// address wait for the test's result), as long as it guesses the lanes
// right: rays that take the same lanes as the rays before them (a
// camera's neighbouring rays, or any ray in a tree of a few nodes, where
// the same lanes come up again and again) gain; in a large tree, rays of
// scattered directions mispredict, and each miss costs more than the wait.
// The empty statements keep the compiler from turning the branches back
// into selects.
template <bool BranchOnLanes>
inline __attribute__((always_inline)) void lowestLane(unsigned mask, uintptr_t w0, uintptr_t w1, uintptr_t w2,
                                                      uintptr_t w3, size_t& lane, uintptr_t& word)
{
    if constexpr (!BranchOnLanes) {
        lane = static_cast<size_t>(__builtin_ctz(mask));
        word = lowestLaneWord(mask, w0, w1, w2, w3);
    } else if (mask & 1u) {
        lane = 0;
        word = w0;
        asm volatile("" : "+r"(word));
    } else if (mask & 2u) {
        lane = 1;
        word = w1;
        asm volatile("" : "+r"(word));
    } else if (mask & 4u) {
        lane = 2;
        word = w2;
        asm volatile("" : "+r"(word));
    } else {
        lane = 3;
        word = w3;
        asm volatile("" : "+r"(word));
    }
}

// The lanes set in mask (three or four of them), farthest entry first, as
// keys: the entry's bits in an order that compares as integers (a negative
// entry, an any-hit query's minus overlap, has its magnitude bits flipped),
// widened and followed by three less the lane, so that of equal entries the
// higher lane comes later, as the insertion sort of the coherent traversal
// orders them (both then visit the same lanes in the same order, and report
// the same one of equally near hits); missed lanes sort last. A network of
// three compare-exchange steps in one vector instead of an insertion sort:
// scattered rays order their lanes at random, and each branch of the sort
// then mispredicts half the time.
inline __attribute__((always_inline)) __m256i farthestFirst(unsigned mask, const float* entry)
{
    // Plus zero: an entry of -0 becomes +0, which it equals as a number
    // (and in the insertion sort), but not as bits.
    const __m128i bits = _mm_castps_si128(_mm_add_ps(_mm_load_ps(entry), _mm_setzero_ps()));
    const __m128i ordered = _mm_xor_si128(bits, _mm_srli_epi32(_mm_srai_epi32(bits, 31), 1));
    const __m128i laneBits = _mm_setr_epi32(1, 2, 4, 8);
    const __m128i hit = _mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(static_cast<int>(mask)), laneBits), laneBits);
    const __m256i keys = _mm256_or_si256(_mm256_slli_epi64(_mm256_cvtepi32_epi64(ordered), 2),
                                         _mm256_setr_epi64x(3, 2, 1, 0));
    __m256i k = _mm256_blendv_epi8(_mm256_set1_epi64x(std::numeric_limits<int64_t>::min()), keys,
                                   _mm256_cvtepi32_epi64(hit));
    // (0 1) (2 3), then (0 2) (1 3), then (1 2): the larger key to the lower place.
    auto exchange = [](__m256i a, __m256i b) {
        const __m256i greater = _mm256_cmpgt_epi64(a, b);
        return std::pair{_mm256_blendv_epi8(b, a, greater), _mm256_blendv_epi8(a, b, greater)};
    };
    auto [hi1, lo1] = exchange(k, _mm256_shuffle_epi32(k, _MM_SHUFFLE(1, 0, 3, 2)));
    k = _mm256_blend_epi32(hi1, lo1, 0b11001100);
    auto [hi2, lo2] = exchange(k, _mm256_permute4x64_epi64(k, _MM_SHUFFLE(1, 0, 3, 2)));
    k = _mm256_blend_epi32(hi2, lo2, 0b11110000);
    auto [hi3, lo3] = exchange(k, _mm256_permute4x64_epi64(k, _MM_SHUFFLE(3, 1, 2, 0)));
    return _mm256_blend_epi32(hi3, lo3, 0b00110000);
}

// Down through inner nodes from `node` (may be null), and back up through
// the pending lanes, until a leaf comes up: returns its handle word, or 0
// when the stack ran out. Of the lanes a node's box test hits, the one with the
// nearest entry is visited first and the others are pushed, farthest first;
// a pushed lane is visited only when its entry still lies in front of the
// current hit when it comes up. With Overlap (an any-hit query, see
// collideInner) the entry's place is taken by minus the length of the range
// inside the lane's box, so that the longest comes first, and every pushed
// lane is visited. A node whose lanes would overflow the stack
// is handed back in *overflow instead. The box test's values come in
// registers (tester), the far end of the range as a number (tmax). In line
// in the traversal's leaf loop, as the pack tests are: a traversal makes no
// call (the calls per descent and per leaf, and the registers saved and the
// values broadcast again around them, cost a tenth of the rays of a small scene).
template <class T, int PackKind, int PackLines, bool Prefetch, bool BranchOnLanes, bool Overlap, class Test, class E>
inline __attribute__((always_inline)) uintptr_t descend(const Test& tester, E tmax, const InnerNode<T>* node,
                                                        TraversalStack<E>& stack, const InnerNode<T>** overflow)
{
    alignas(32) E entry[4];
    auto* pending = stack.entries;
    size_t size = static_cast<size_t>(stack.size);
    constexpr size_t capacity = TraversalStack<E>::kCapacity;
    // The handle word of the lane to visit next, 0 for none (no box test
    // hits an empty lane).
    uintptr_t current = 0;
    for (;;) {
        if (node) {
            if constexpr (Prefetch)
                prefetchChildren(node->children);
            // The four handle words, read while the test runs; the lanes
            // to visit are picked from them (lowestLaneWord).
            const uintptr_t w0 = node->children[0].word(), w1 = node->children[1].word(),
                            w2 = node->children[2].word(), w3 = node->children[3].word();
            unsigned mask;
            if constexpr (Overlap)
                mask = static_cast<unsigned>(tester.template test<true>(node->boxes, entry));
            else
                mask = static_cast<unsigned>(tester.test(node->boxes, entry));
            if (mask) {
                size_t first;
                uintptr_t firstWord;
                lowestLane<BranchOnLanes>(mask, w0, w1, w2, w3, first, firstWord);
                mask &= mask - 1;
                if (!mask) {
                    current = firstWord;
                    if constexpr (Prefetch)
                        prefetchPackTail<PackKind, PackLines>(current);
                } else {
                    size_t second;
                    uintptr_t secondWord;
                    lowestLane<BranchOnLanes>(mask, w0, w1, w2, w3, second, secondWord);
                    mask &= mask - 1;
                    if (!mask && size < capacity) {
                        // Two lanes, the common case: the farther one waits.
                        // A branch, not a select: coherent rays predict it,
                        // and then the next node's load need not wait for
                        // the comparison.
                        const bool swap = entry[second] < entry[first];
                        const size_t farLane = swap ? first : second;
                        if constexpr (Prefetch)
                            prefetchPackTail<PackKind, PackLines>(node->children[farLane]);
                        pending[size++] = {swap ? firstWord : secondWord, entry[farLane]};
                        current = swap ? secondWord : firstWord;
                        if constexpr (Prefetch)
                            prefetchPackTail<PackKind, PackLines>(current);
                    } else if constexpr (!BranchOnLanes && std::is_same_v<E, float>) {
                        // Three or four lanes (or two on a full stack).
                        mask |= (1u << first) | (1u << second);
                        const size_t count = static_cast<size_t>(__builtin_popcount(mask));
                        if (size + 3 > capacity) [[unlikely]] {
                            *overflow = node;
                            stack.size = static_cast<int>(size);
                            return 0;
                        }
                        alignas(32) int64_t sorted[4];
                        _mm256_store_si256(reinterpret_cast<__m256i*>(sorted), farthestFirst(mask, entry));
                        // The three farthest are written whatever the count;
                        // only the ones below the nearest stay on the stack.
                        for (size_t k = 0; k < 3; ++k) {
                            const size_t l = static_cast<size_t>(3 - (sorted[k] & 3));
                            pending[size + k] = {node->children[l].word(), entry[l]};
                        }
                        for (size_t k = 0; k + 1 < count; ++k)
                            if constexpr (Prefetch)
                                prefetchPackTail<PackKind, PackLines>(pending[size + k].handle);
                        size += count - 1;
                        current = node->children[3 - (sorted[count - 1] & 3)].word();
                        if constexpr (Prefetch)
                            prefetchPackTail<PackKind, PackLines>(current);
                    } else {
                        // Two to four lanes, sorted by entry with the nearest last.
                        size_t lanes[4] = {first, 0, 0, 0};
                        size_t count = 1;
                        mask |= 1u << second;
                        while (mask) {
                            const size_t l = static_cast<size_t>(__builtin_ctz(mask));
                            mask &= mask - 1;
                            size_t k = count++;
                            while (k > 0 && entry[lanes[k - 1]] < entry[l]) {
                                lanes[k] = lanes[k - 1];
                                --k;
                            }
                            lanes[k] = l;
                        }
                        if (size + count > capacity) [[unlikely]] {
                            *overflow = node;
                            stack.size = static_cast<int>(size);
                            return 0;
                        }
                        // The waiting leaves' packs load while the nearest lane is visited.
                        for (size_t k = 0; k + 1 < count; ++k) {
                            if constexpr (Prefetch)
                                prefetchPackTail<PackKind, PackLines>(node->children[lanes[k]]);
                            pending[size++] = {node->children[lanes[k]].word(), entry[lanes[k]]};
                        }
                        current = node->children[lanes[count - 1]].word();
                        if constexpr (Prefetch)
                            prefetchPackTail<PackKind, PackLines>(current);
                    }
                }
            }
            node = nullptr;
        }
        if (!current) {
            while (size > 0) {
                const auto& p = pending[--size];
                // A lane pushed earlier is visited only if its entry still
                // meets the range, which a hit since may have shortened (an
                // any-hit query ends at its first hit: its range never
                // shortens, and its lanes keep their overlaps instead).
                // A ray from beyond the float range (a double tree's, its
                // origin clamped to the range's end) can meet the empty box
                // of an unused lane, at the entry of the lanes it does
                // meet: such a lane, waiting here, must not end the
                // traversal.
                if ((Overlap || p.entry <= tmax) && p.handle) {
                    current = p.handle;
                    break;
                }
            }
            if (!current) {
                stack.size = 0;
                return 0;
            }
        }
        if (Object::kindOf(current) != InnerNode<T>::kind) {
            stack.size = static_cast<int>(size);
            return current;
        }
        node = static_cast<const InnerNode<T>*>(Object::payloadOf(current));
        current = 0;
    }
}

// Depth-first traversal: descents through the inner nodes alternate with
// the leaves they reach. Each hit lowers the far bound, so lanes wholly
// behind it are skipped. Only the order of the visits depends on the entry
// distances, never which hit is reported (up to exact ties). Without
// Prefetch for a tree that stays in the first-level cache, where prefetches
// only cost their instructions. BranchOnLanes picks the lanes to visit by
// branches (lowestLane); either way the same lanes in the same order.
template <class T, bool AnyHit, bool Prefetch, bool BranchOnLanes>
bool collideInner(const InnerNode<T>* top, Ray* ray)
{
    using Pack = std::conditional_t<sizeof(T) == 4, PrebakedTrianglePack<float, 8>, PrebakedTrianglePack<double, 4>>;
    constexpr int packKind = sizeof(T) == 4 ? Object::PacksFloat : Object::PacksDouble;
    constexpr int packLines = static_cast<int>((offsetof(Pack, last) + 64) / 64);
    // The boxes are tested in float (see NodeTester), but for a double tree
    // that stays in the first-level cache (ExactNodeTester).
    constexpr bool fromDouble = sizeof(T) == 8;
    constexpr bool exact = fromDouble && !Prefetch;
    using Tester = std::conditional_t<exact, ExactNodeTester<double>, NodeTester<fromDouble>>;
    using Test = std::conditional_t<exact, ExactNodeTest<double>, NodeTest<fromDouble>>;
    using E = std::conditional_t<exact, double, float>;
    // An any-hit query of scattered rays visits first the lane in whose
    // box the longest part of the ray's range lies, not the nearest: in a
    // box of evenly strewn triangles the chance that a segment meets one
    // grows with its length, so that lane most likely ends the query at its
    // first leaf. Over 10^6 random triangles, segments of a tenth of the
    // scene's size (91 % blocked) take 15 % fewer instructions and 20 %
    // fewer first-level misses this way. Coherent rays keep the nearest
    // first: a camera's rays end on the first surface they meet, which
    // lies in the near lanes, and there the longest costs them a tenth.
    constexpr bool kLongestFirst = AnyHit && !BranchOnLanes && !exact;
    TraversalStack<E> stack;
    bool result = false;
    Tester tester(*ray, !Prefetch);
    Test boxes(tester);
    // Made up front: without branches its work overlaps the first box
    // tests instead of holding up the first leaf.
    const ArborDetail::ShearedRay<T> sheared(*ray);
    const InnerNode<T>* node = top;
    auto reload = [&] {
        tester.reload(*ray);
        boxes.tmax = Test::splat(tester.tmax);
    };
    for (;;) {
        const InnerNode<T>* overflow = nullptr;
        const uintptr_t current =
            descend<T, packKind, packLines, Prefetch, BranchOnLanes, kLongestFirst>(boxes, tester.tmax, node, stack,
                                                                                     &overflow);
        node = nullptr;
        if (overflow) [[unlikely]] {
            // Deeper than any tree we build: this node's lanes are finished
            // recursively.
            alignas(32) E entry[4];
            const int mask = Test(tester).test(overflow->boxes, entry);
            for (int k = 0; k < 4; ++k) {
                if (!((mask >> k) & 1))
                    continue;
                if constexpr (AnyHit) {
                    if (overflow->children[k].occluded(ray))
                        return true;
                } else if (overflow->children[k].collide(ray)) {
                    result = true;
                    reload();
                }
            }
            continue;
        }
        if (!current)
            return result;
        bool hit;
        if (Object::kindOf(current) == packKind) {
            const Pack* packs = static_cast<const Pack*>(Object::payloadOf(current));
            // Packs tested whole in a tree that stays in the first-level
            // cache (a room's, whose packs a ray from inside mostly hits).
            hit = collidePacks<Pack, AnyHit, ArborDetail::ShearedRay<T>, Prefetch>(packs, ray, sheared);
        } else if (Prefetch && fromDouble && Object::kindOf(current) == Object::PairsDouble) {
            // Pairs in line in large trees only: a tree that stays in the
            // first-level cache has none (its leaves keep packs of four,
            // see kPairedMinTriangles), and there the code they would add
            // to the loop costs a small room's rays a few percent.
            const auto* pairs = static_cast<const PairedTrianglePack*>(Object::payloadOf(current));
            if constexpr (fromDouble)
                hit = pairs->intersect(ray, sheared);
        } else {
            hit = AnyHit ? occludedHandle(current, ray) : collideHandle(current, ray);
        }
        if (hit) {
            if constexpr (AnyHit)
                return true;
            result = true;
            reload();
        }
    }
}

template <class Pack, bool AnyHit, class Sheared, bool SkipMisses>
inline __attribute__((always_inline)) bool collidePacks(const Pack* packs, Ray* ray, const Sheared& sheared)
{
    bool result = false;
    for (const Pack* p = packs;; ++p) {
        result |= p->intersect(ray, sheared, SkipMisses);
        if ((AnyHit && result) || p->last)
            break;
    }
    return result;
}

template <class Pack, bool AnyHit>
bool collidePacks(const Pack* packs, Ray* ray)
{
    using T = std::remove_cv_t<std::remove_reference_t<decltype(packs->p0x[0])>>;
    return collidePacks<Pack, AnyHit>(packs, ray, ArborDetail::ShearedRay<T>(*ray));
}

template <class Pack>
int packCount(const Pack* packs)
{
    int n = 1;
    while (!packs[n - 1].last)
        ++n;
    return n;
}

bool collideHandle(uintptr_t handle, Ray* ray)
{
    void* const payload = Object::payloadOf(handle);
    switch (Object::kindOf(handle)) {
    case Object::InnerFloat:
        return collideInner<float, false, true, false>(static_cast<const InnerNode<float>*>(payload), ray);
    case Object::InnerDouble:
        return collideInner<double, false, true, false>(static_cast<const InnerNode<double>*>(payload), ray);
    case Object::PacksFloat:
        return collidePacks(static_cast<const PackF*>(payload), ray);
    case Object::PacksDouble:
        return collidePacks(static_cast<const PackD*>(payload), ray);
    case Object::PairsDouble:
        return static_cast<const PairedTrianglePack*>(payload)->intersect(ray);
    case Object::SingleInstance: {
        const PlacedInstance& placed = *static_cast<const PlacedInstance*>(payload);
        if (!collideInstance(placed, ray))
            return false;
        ray->hitInstance = placed.instance;
        return true;
    }
    default:
        return false;
    }
}

bool occludedHandle(uintptr_t handle, Ray* ray)
{
    void* const payload = Object::payloadOf(handle);
    switch (Object::kindOf(handle)) {
    case Object::InnerFloat:
        return collideInner<float, true, true, false>(static_cast<const InnerNode<float>*>(payload), ray);
    case Object::InnerDouble:
        return collideInner<double, true, true, false>(static_cast<const InnerNode<double>*>(payload), ray);
    case Object::PacksFloat:
        return collidePacks<PackF, true>(static_cast<const PackF*>(payload), ray);
    case Object::PacksDouble:
        return collidePacks<PackD, true>(static_cast<const PackD*>(payload), ray);
    case Object::PairsDouble:
        return static_cast<const PairedTrianglePack*>(payload)->intersect(ray);
    case Object::SingleInstance: {
        const PlacedInstance& placed = *static_cast<const PlacedInstance*>(payload);
        if (!occludedInstance(placed, ray))
            return false;
        ray->hitInstance = placed.instance;
        return true;
    }
    default:
        return false;
    }
}

// Object::collideResident and occludedResident: the traversal without
// prefetches, its lanes picked by branches, for an inner node; the usual
// call for anything else. A double tree's ray with a zero direction
// component (an infinite inverse) takes the large trees' float box test,
// which keeps the boxes whose face planes it runs along (the double test
// would miss them).
template <bool AnyHit>
bool traverseResident(const Object& o, Ray* ray)
{
    switch (o.kind()) {
    case Object::InnerFloat:
        return collideInner<float, AnyHit, false, true>(static_cast<const InnerNode<float>*>(o.payload()), ray);
    case Object::InnerDouble: {
        const auto* node = static_cast<const InnerNode<double>*>(o.payload());
        const GableMath::Vec3<double>& r = ray->inverseDirection;
        if (std::isinf(r.x) || std::isinf(r.y) || std::isinf(r.z)) [[unlikely]]
            return collideInner<double, AnyHit, true, false>(node, ray);
        return collideInner<double, AnyHit, false, true>(node, ray);
    }
    default:
        return AnyHit ? o.occluded(ray) : o.collide(ray);
    }
}

// Object::collideCoherent and occludedCoherent: the large trees'
// traversal with its lanes picked by branches, for an inner node; the
// usual call for anything else.
template <bool AnyHit>
bool traverseCoherent(const Object& o, Ray* ray)
{
    switch (o.kind()) {
    case Object::InnerFloat:
        return collideInner<float, AnyHit, true, true>(static_cast<const InnerNode<float>*>(o.payload()), ray);
    case Object::InnerDouble:
        return collideInner<double, AnyHit, true, true>(static_cast<const InnerNode<double>*>(o.payload()), ray);
    default:
        return AnyHit ? o.occluded(ray) : o.collide(ray);
    }
}

} // namespace

bool Object::collideCoherent(Ray* ray) const
{
    return traverseCoherent<false>(*this, ray);
}

bool Object::occludedCoherent(Ray* ray) const
{
    return traverseCoherent<true>(*this, ray);
}

bool Object::collide(Ray* ray) const
{
    return collideHandle(m_bits, ray);
}

bool Object::occluded(Ray* ray) const
{
    return occludedHandle(m_bits, ray);
}

bool Object::collideResident(Ray* ray) const
{
    return traverseResident<false>(*this, ray);
}

bool Object::occludedResident(Ray* ray) const
{
    return traverseResident<true>(*this, ray);
}

void Object::reset()
{
    // A borrowed payload lives in an arena that frees it; only what its
    // children own is freed here.
    const bool own = !borrowed();
    switch (kind()) {
    case InnerFloat: {
        auto* n = static_cast<InnerNode<float>*>(payload());
        if (own)
            delete n;
        else
            for (Object& c : n->children)
                c.reset();
        break;
    }
    case InnerDouble: {
        auto* n = static_cast<InnerNode<double>*>(payload());
        if (own)
            delete n;
        else
            for (Object& c : n->children)
                c.reset();
        break;
    }
    case PacksFloat:
        if (own)
            deletePacks(static_cast<PackF*>(payload()));
        break;
    case PacksDouble:
        if (own)
            deletePacks(static_cast<PackD*>(payload()));
        break;
    case PairsDouble:
        if (own)
            deletePacks(static_cast<PairedTrianglePack*>(payload()));
        break;
    case SingleInstance:
        if (own)
            ::operator delete(payload(), std::align_val_t(64));
        break;
    default:
        break;
    }
    m_bits = 0;
}

PlacedInstance* newSingleInstance(Object& handle)
{
    static_assert(std::is_trivially_destructible_v<PlacedInstance> && sizeof(PlacedInstance) <= 128);
    void* p = arenaAllocate(sizeof(PlacedInstance), 64);
    if (p) {
        handle = Object(p, Object::SingleInstance, true);
    } else {
        p = ::operator new(sizeof(PlacedInstance), std::align_val_t(64));
        handle = Object(p, Object::SingleInstance);
    }
    return new (p) PlacedInstance();
}

int Object::maxDepth(int depth) const
{
    const Object* children = nullptr;
    if (kind() == InnerFloat)
        children = static_cast<const InnerNode<float>*>(payload())->children;
    else if (kind() == InnerDouble)
        children = static_cast<const InnerNode<double>*>(payload())->children;
    else
        return kind() == Empty ? 0 : 1;
    int d = depth;
    for (int i = 0; i < 4; ++i)
        d = std::max(d, children[i].maxDepth(depth + 1));
    return d;
}

int Object::sumDepth(int depth) const
{
    const Object* children = nullptr;
    if (kind() == InnerFloat)
        children = static_cast<const InnerNode<float>*>(payload())->children;
    else if (kind() == InnerDouble)
        children = static_cast<const InnerNode<double>*>(payload())->children;
    else
        return kind() == Empty ? 0 : 1;
    int s = depth;
    for (int i = 0; i < 4; ++i)
        s += children[i].sumDepth(depth + 1);
    return s;
}

int Object::memSize() const
{
    switch (kind()) {
    case InnerFloat: {
        auto* n = static_cast<const InnerNode<float>*>(payload());
        int s = static_cast<int>(sizeof(InnerNode<float>));
        for (const auto& c : n->children)
            s += c.memSize();
        return s;
    }
    case InnerDouble: {
        auto* n = static_cast<const InnerNode<double>*>(payload());
        int s = static_cast<int>(sizeof(InnerNode<double>));
        for (const auto& c : n->children)
            s += c.memSize();
        return s;
    }
    case PacksFloat:
        return packCount(static_cast<const PackF*>(payload())) * static_cast<int>(sizeof(PackF));
    case PacksDouble: {
        // With the lists of instances of the mixed packs after the packs.
        const auto* packs = static_cast<const PackD*>(payload());
        const int n = packCount(packs);
        int s = n * static_cast<int>(sizeof(PackD));
        for (int k = 0; k < n; ++k)
            s += packs[k].mixed ? static_cast<int>(sizeof(packs[k].primitive) / sizeof(int32_t) * sizeof(Instance*)) : 0;
        return s;
    }
    case PairsDouble:
        return static_cast<int>(sizeof(PairedTrianglePack));
    case SingleInstance:
        return static_cast<int>(sizeof(PlacedInstance));
    default:
        return 0;
    }
}

int Object::leafSize() const
{
    switch (kind()) {
    case PacksFloat:
        return packCount(static_cast<const PackF*>(payload()));
    case PacksDouble:
        return packCount(static_cast<const PackD*>(payload()));
    case PairsDouble:
    case SingleInstance:
        return 1;
    default:
        return 0;
    }
}

} // namespace Arbor
