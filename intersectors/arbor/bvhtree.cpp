#include "intersectors/arbor/bvhtree.h"

#include "common/threadpool.h"
#include "core/preparedata.h"
#include "gabletypes/gablelog.h"
#include "intersectors/arbor/agglombuilder.h"
#include "intersectors/arbor/slicejobs.h"

#include <algorithm>
#include <atomic>
#include <immintrin.h>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

namespace Arbor {

namespace {

// Lists that no split makes cheaper become one leaf up to this size, and go
// to the agglomerative builder above it.
constexpr size_t kFallbackThreshold = 500;
// Bins per axis of one split. A fixed small count keeps the bins in the
// first-level cache; binning over the centre bounds (not the node box) puts
// them where the primitives are.
constexpr int kBins = 32;
// Subtrees at least this large are built as pool jobs.
constexpr size_t kTaskThreshold = 2048;
// Lists at least this large are binned in slices on the pool, and lists at
// least kParallelPartition large are partitioned in slices: near the root
// one list is all there is to work on, and done on one thread it would keep
// the others idle.
constexpr size_t kParallelBinning = size_t(1) << 14;
constexpr size_t kParallelPartition = size_t(1) << 15;
constexpr size_t kSliceSize = size_t(1) << 13;
// A leaf's cost in node steps per unit of the source's cost: testing a pack
// of eight triangles reads about three times the memory of a node's boxes,
// and with one step per pack the surface-area splits stop at leaves of two
// or three packs that rays then test whole.
constexpr double kPackWeight = 3.0;
// Ranges up to this size are built as a binary tree and collapsed into
// four-wide nodes at the least cost.
constexpr size_t kCollapseSize = 1024;
// Leaf costs looked up instead of asked from the source for counts up to this.
constexpr size_t kCostTable = 4096;
// Trees of at most this many primitives (a few kilobytes of nodes and packs)
// stay in the first-level cache and are traversed without prefetches.
constexpr uint32_t kResidentPrimitives = 64;
// Ranges of at least this many references also weigh spatial splits, which
// cut the references that cross a plane in two (each part bounded by the box
// of the primitive's share on its side), as long as the range has room for
// the extra references; the room is a share of the primitive count, given
// to the ranges of the top levels as they are split. Cheaper at the top of a
// tree where large and small primitives overlap (a soup of random triangles),
// where object splits leave children that overlap much.
constexpr size_t kSpatialMin = 16384;
constexpr double kSpatialRoom = 0.25;
constexpr int kSpatialBins = 16;
// The spatial bins of a large range see a sample of about this many of its
// references (the partition then clips them all).
constexpr size_t kSpatialSamples = 2048;

void logFallback()
{
    GABLE_LOG_INFO("The mesh acceleration tree build failed, falling back to the alternate builder");
}

template <class T>
Object agglomerate(const AABB<T>& box, const std::vector<int>& list, const ObjectSource& source,
                   const PrepareData& context)
{
    logFallback();
    auto clusters = AgglomBuilder<T>::build(box, list, source, context);
    if (!clusters)
        return Object();
    return clusters->build(source);
}

// A primitive's box in the build's precision and its index.
template <class T>
struct PrimRef
{
    T lo[3];
    int32_t index;
    T hi[3];
    int32_t pad;

    T centre(int a) const { return (lo[a] + hi[a]) * T(0.5); }
};

// An array of references left uninitialised when made: the jobs that fill
// it first touch its pages on their own threads. A large one goes on huge
// pages where the system grants them: each of the build's passes over it
// would otherwise fault in and walk tens of thousands of small pages.
template <class T>
class RefArray
{
public:
    explicit RefArray(size_t n = 0) : m_refs(allocate(n)), m_size(n) {}
    PrimRef<T>* data() const { return m_refs.get(); }
    size_t size() const { return m_size; }
    PrimRef<T>& operator[](size_t i) const { return m_refs[i]; }

private:
    struct Free
    {
        void operator()(PrimRef<T>* p) const { std::free(p); }
    };

    static PrimRef<T>* allocate(size_t n)
    {
        if (n == 0)
            return nullptr;
        const size_t bytes = n * sizeof(PrimRef<T>);
        const bool huge = bytes >= kHugePageBytes;
        const size_t size = huge ? (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes : bytes;
        return static_cast<PrimRef<T>*>(allocateBlock(size, alignof(PrimRef<T>), huge));
    }

    std::unique_ptr<PrimRef<T>[], Free> m_refs;
    size_t m_size;
};

// A part of the reference array with the bounds of its boxes and of their
// centres.
template <class T>
struct Range
{
    size_t begin = 0, end = 0;
    // [end, room) is free for the references spatial splits add.
    size_t room = 0;
    AABB<T> box;
    AABB<T> centres;

    size_t size() const { return end - begin; }
};

template <class T>
void extendBox(AABB<T>& b, const PrimRef<T>& r)
{
    for (int a = 0; a < 3; ++a) {
        b.min[a] = std::min(b.min[a], r.lo[a]);
        b.max[a] = std::max(b.max[a], r.hi[a]);
    }
}

template <class T>
void extendCentre(AABB<T>& b, const PrimRef<T>& r)
{
    for (int a = 0; a < 3; ++a) {
        const T c = r.centre(a);
        b.min[a] = std::min(b.min[a], c);
        b.max[a] = std::max(b.max[a], c);
    }
}

// Maps a coordinate to one of Count bins on each axis of a box. An axis
// along which the box has no extent (or one without bound) has no bins.
template <class T, int Count>
struct AxisBins
{
    T origin[3];
    T scale[3];
    bool usable[3];

    explicit AxisBins(const AABB<T>& box)
    {
        for (int a = 0; a < 3; ++a) {
            const T ext = box.max[a] - box.min[a];
            origin[a] = box.min[a];
            // Slightly fewer than Count per extent, so that the largest value
            // still falls into the last bin after rounding.
            scale[a] = T(Count) * (T(1) - T(8) * std::numeric_limits<T>::epsilon()) / ext;
            usable[a] = !box.isEmpty() && ext > T(0) && std::isfinite(ext) && std::isfinite(scale[a]) && scale[a] > T(0);
        }
    }
    int binOf(T x, int a) const
    {
        const T f = (x - origin[a]) * scale[a];
        if (!(f > T(0)))
            return 0;
        if (f >= T(Count - 1))
            return Count - 1;
        return static_cast<int>(f);
    }
};

// Maps a reference's centre to its bin on each axis of a range's centre
// bounds.
template <class T>
struct BinMapping : AxisBins<T, kBins>
{
    using AxisBins<T, kBins>::AxisBins;
    int bin(const PrimRef<T>& r, int a) const { return this->binOf(r.centre(a), a); }
};

// Box operations on one primitive reference at a time in a vector register
// (x, y, z and an ignored fourth lane).
template <class T>
struct Lanes;

template <>
struct Lanes<float>
{
    using V = __m128;
    static V load(const float* p) { return _mm_loadu_ps(p); }
    static V set(float x, float y, float z) { return _mm_setr_ps(x, y, z, 0.0f); }
    static V splat(float v) { return _mm_set1_ps(v); }
    static V min(V a, V b) { return _mm_min_ps(a, b); }
    static V max(V a, V b) { return _mm_max_ps(a, b); }
    static V add(V a, V b) { return _mm_add_ps(a, b); }
    static V sub(V a, V b) { return _mm_sub_ps(a, b); }
    static V mul(V a, V b) { return _mm_mul_ps(a, b); }
    // Clears the fourth lane, which holds the reference's index bits.
    static V xyz(V a) { return _mm_and_ps(a, _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0))); }
    static void toInts(V a, int* out) { _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_cvttps_epi32(a)); }
    static void store(V a, float* out) { _mm_storeu_ps(out, a); }
};

template <>
struct Lanes<double>
{
    using V = __m256d;
    static V load(const double* p) { return _mm256_loadu_pd(p); }
    static V set(double x, double y, double z) { return _mm256_setr_pd(x, y, z, 0.0); }
    static V splat(double v) { return _mm256_set1_pd(v); }
    static V min(V a, V b) { return _mm256_min_pd(a, b); }
    static V max(V a, V b) { return _mm256_max_pd(a, b); }
    static V add(V a, V b) { return _mm256_add_pd(a, b); }
    static V sub(V a, V b) { return _mm256_sub_pd(a, b); }
    static V mul(V a, V b) { return _mm256_mul_pd(a, b); }
    static V xyz(V a) { return _mm256_and_pd(a, _mm256_castsi256_pd(_mm256_setr_epi64x(-1, -1, -1, 0))); }
    static void toInts(V a, int* out) { _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_cvttpd_epi32(a)); }
    static void store(V a, double* out) { _mm256_storeu_pd(out, a); }
};

// A box held as two vector registers; empty with min at the largest and max
// at the lowest value.
template <class T>
struct VBox
{
    using L = Lanes<T>;
    typename L::V lo = L::splat(std::numeric_limits<T>::max());
    typename L::V hi = L::splat(std::numeric_limits<T>::lowest());

    void extend(typename L::V l, typename L::V h)
    {
        lo = L::min(lo, l);
        hi = L::max(hi, h);
    }
    void extend(const VBox& o) { extend(o.lo, o.hi); }
    AABB<T> box() const
    {
        alignas(32) T l[4], h[4];
        L::store(lo, l);
        L::store(hi, h);
        AABB<T> b;
        if (l[0] > h[0])
            return b;
        b.min = GableMath::Vec3<T>(l[0], l[1], l[2]);
        b.max = GableMath::Vec3<T>(h[0], h[1], h[2]);
        return b;
    }
    T area() const { return box().surfaceArea(); }
};

// The bin of a reference's centre on each axis, all axes at once; the same
// values as BinMapping::bin.
template <class T>
struct VMapping
{
    using L = Lanes<T>;
    typename L::V origin, scale;

    explicit VMapping(const BinMapping<T>& m)
        : origin(L::set(m.origin[0], m.origin[1], m.origin[2])), scale(L::set(m.scale[0], m.scale[1], m.scale[2]))
    {
    }
    // The centre of the reference (from its loaded min and max) and its bins.
    void bins(typename L::V lo, typename L::V hi, int* out) const
    {
        const typename L::V c = L::mul(L::add(L::xyz(lo), L::xyz(hi)), L::splat(T(0.5)));
        // max(f, 0) gives 0 for a NaN f, as the scalar mapping does.
        const typename L::V f = L::min(L::max(L::mul(L::sub(c, origin), scale), L::splat(T(0))), L::splat(T(kBins - 1)));
        L::toInts(f, out);
    }
    typename L::V centre(typename L::V lo, typename L::V hi) const
    {
        return L::mul(L::add(L::xyz(lo), L::xyz(hi)), L::splat(T(0.5)));
    }
};

template <class T>
struct Bins
{
    using L = Lanes<T>;
    VBox<T> box[3][kBins];
    uint32_t count[3][kBins] = {};

    void add(const PrimRef<T>& r, const VMapping<T>& map) { add(L::load(r.lo), L::load(r.hi), map); }
    // A reference by its loaded min and max.
    void add(typename L::V lo, typename L::V hi, const VMapping<T>& map)
    {
        alignas(16) int b[4];
        map.bins(lo, hi, b);
        for (int a = 0; a < 3; ++a) {
            box[a][b[a]].extend(lo, hi);
            count[a][b[a]] += 1;
        }
    }
    void merge(const Bins& o)
    {
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < kBins; ++b) {
                box[a][b].extend(o.box[a][b]);
                count[a][b] += o.count[a][b];
            }
    }
};

// Spatial bins: slabs of equal width across a range's box on each axis. A
// reference enters the bin of its box's lower face and leaves from the bin
// of its upper face, and each bin it spans holds the box of its part there.
template <class T>
struct SpatialBins
{
    VBox<T> box[3][kSpatialBins];
    uint32_t enter[3][kSpatialBins] = {};
    uint32_t leave[3][kSpatialBins] = {};
};

// Maps a coordinate to its spatial bin on each axis of a range's box, and
// gives the planes between the bins.
template <class T>
struct SpatialMapping : AxisBins<T, kSpatialBins>
{
    double width[3];

    explicit SpatialMapping(const AABB<T>& box) : AxisBins<T, kSpatialBins>(box)
    {
        for (int a = 0; a < 3; ++a)
            width[a] = static_cast<double>(box.max[a] - box.min[a]) / kSpatialBins;
    }
    int bin(T x, int a) const { return this->binOf(x, a); }
    // The plane between bins b - 1 and b.
    double plane(int a, int b) const { return static_cast<double>(this->origin[a]) + width[a] * b; }
};

// The plane of a spatial split (between bins bin - 1 and bin on axis) that a
// sample of a range's references found the cheapest, at the cost the sample
// estimates; axis -1 when none fits.
template <class T>
struct SpatialCandidate
{
    SpatialMapping<T> map;
    int axis = -1, bin = 0;
    double cost = std::numeric_limits<double>::max();

    explicit SpatialCandidate(const AABB<T>& box) : map(box) {}
};

// The references wholly on either side of a spatial split's plane, which the
// partition gives to that side unclipped: their boxes and counts bound the
// sides' from below, and so the split's real cost, as costs grow with the
// area and the count.
template <class T>
struct WhollyOnSides
{
    using L = Lanes<T>;
    VBox<T> box[2];
    size_t count[2] = {0, 0};

    void add(const PrimRef<T>& r, const SpatialCandidate<T>& c, typename L::V lo, typename L::V hi)
    {
        const int side = c.map.bin(r.hi[c.axis], c.axis) < c.bin ? 0 : c.map.bin(r.lo[c.axis], c.axis) >= c.bin ? 1 : -1;
        if (side < 0)
            return;
        box[side].extend(L::xyz(lo), L::xyz(hi));
        count[side] += 1;
    }
    void merge(const WhollyOnSides& o)
    {
        for (int s = 0; s < 2; ++s) {
            box[s].extend(o.box[s]);
            count[s] += o.count[s];
        }
    }
};

// Relative widening of a clipped part's box: more than the rounding of the
// clip and, in float trees, of the corners to float and of the float
// triangle test, so that a ray the test reports as hitting the part passes
// through its box.
template <class T>
constexpr double kPartMargin = sizeof(T) == 4 ? 0x1p-18 : 0x1p-40;

// The boxes of a triangle's parts at or below and at or above a plane on
// axis a (either empty where the triangle has no part).
inline void splitTriangle(const GableMath::Vec3<double>* p, int a, double plane, AABB<double>& below,
                          AABB<double>& above)
{
    for (int k = 0; k < 3; ++k) {
        const GableMath::Vec3<double>& u = p[k];
        const GableMath::Vec3<double>& v = p[(k + 1) % 3];
        if (u[a] <= plane)
            below.extend(u);
        if (u[a] >= plane)
            above.extend(u);
        if ((u[a] < plane && v[a] > plane) || (u[a] > plane && v[a] < plane)) {
            GableMath::Vec3<double> x = u + (v - u) * ((plane - u[a]) / (v[a] - u[a]));
            x[a] = plane;
            below.extend(x);
            above.extend(x);
        }
    }
}

// Reference r with the box of a part of its triangle (corners p), widened
// outwards and kept within r's own box; false when nothing is left.
template <class T>
bool partReference(const GableMath::Vec3<double>* p, const AABB<double>& part, const PrimRef<T>& r, PrimRef<T>& out)
{
    if (part.isEmpty())
        return false;
    double size = 0.0;
    for (int k = 0; k < 3; ++k)
        size = std::max({size, std::abs(p[k].x), std::abs(p[k].y), std::abs(p[k].z)});
    const double margin = size * kPartMargin<T>;
    out = r;
    for (int k = 0; k < 3; ++k) {
        T l, h;
        if constexpr (sizeof(T) == 4) {
            l = roundedDown(part.min[k] - margin);
            h = roundedUp(part.max[k] + margin);
        } else {
            l = part.min[k] - margin;
            h = part.max[k] + margin;
        }
        out.lo[k] = std::max(l, r.lo[k]);
        out.hi[k] = std::min(h, r.hi[k]);
        if (!(out.lo[k] <= out.hi[k]))
            return false;
    }
    return true;
}

// Adds reference r to the spatial bins of all three axes. A triangle
// spanning several bins adds to each the box of its corners there and of
// its edges' crossings with the bin's planes (an estimate: the partition
// clips exactly).
template <class T>
void addSpatial(const ObjectSource& source, const PrimRef<T>& r, const SpatialMapping<T>& map, SpatialBins<T>& bins)
{
    using L = Lanes<T>;
    const typename L::V lo = L::xyz(L::load(r.lo)), hi = L::xyz(L::load(r.hi));
    GableMath::Vec3<double> p[3];
    int fetched = -1;
    for (int a = 0; a < 3; ++a) {
        if (!map.usable[a])
            continue;
        const int b0 = map.bin(r.lo[a], a), b1 = map.bin(r.hi[a], a);
        bins.enter[a][b0] += 1;
        bins.leave[a][b1] += 1;
        if (fetched < 0 && b0 != b1)
            fetched = source.triangleCorners(r.index, p) ? 1 : 0;
        if (b0 == b1 || fetched == 0) {
            for (int b = b0; b <= b1; ++b)
                bins.box[a][b].extend(lo, hi);
            continue;
        }
        // Only bins b0 to b1 are used.
        typename L::V partLo[kSpatialBins], partHi[kSpatialBins];
        for (int b = b0; b <= b1; ++b) {
            partLo[b] = hi;
            partHi[b] = lo;
        }
        auto extend = [&](int b, const GableMath::Vec3<double>& x) {
            const typename L::V v = L::set(static_cast<T>(x.x), static_cast<T>(x.y), static_cast<T>(x.z));
            partLo[b] = L::min(partLo[b], v);
            partHi[b] = L::max(partHi[b], v);
        };
        for (int k = 0; k < 3; ++k)
            extend(std::clamp(map.bin(static_cast<T>(p[k][a]), a), b0, b1), p[k]);
        for (int k = 0; k < 3; ++k) {
            const GableMath::Vec3<double>* u = &p[k];
            const GableMath::Vec3<double>* v = &p[(k + 1) % 3];
            if ((*u)[a] > (*v)[a])
                std::swap(u, v);
            const int from = std::max(map.bin(static_cast<T>((*u)[a]), a), b0);
            const int to = std::min(map.bin(static_cast<T>((*v)[a]), a), b1);
            const double d = (*v)[a] - (*u)[a];
            for (int b = from + 1; b <= to; ++b) {
                const double plane = map.plane(a, b);
                const double t = d > 0.0 ? std::clamp((plane - (*u)[a]) / d, 0.0, 1.0) : 0.0;
                GableMath::Vec3<double> x = *u + (*v - *u) * t;
                x[a] = plane;
                extend(b - 1, x);
                extend(b, x);
            }
        }
        // Each part within the reference's box (a part that is none of it
        // adds nothing).
        for (int b = b0; b <= b1; ++b) {
            const typename L::V l = L::max(partLo[b], lo), h = L::min(partHi[b], hi);
            alignas(32) T lv[4], hv[4];
            L::store(l, lv);
            L::store(h, hv);
            const bool empty = !(lv[0] <= hv[0] && lv[1] <= hv[1] && lv[2] <= hv[2]);
            if (!empty)
                bins.box[a][b].extend(l, h);
        }
    }
}

template <class T>
class Builder;

// References [begin, end) added to the bins, and to the bound on the sides
// of a spatial split's plane when there is one.
template <class T>
void binRefs(const PrimRef<T>* refs, size_t begin, size_t end, const VMapping<T>& map,
             const SpatialCandidate<T>* plane, Bins<T>& bins, WhollyOnSides<T>& wholly)
{
    using L = Lanes<T>;
    if (plane)
        for (size_t k = begin; k < end; ++k) {
            const typename L::V lo = L::load(refs[k].lo), hi = L::load(refs[k].hi);
            bins.add(lo, hi, map);
            wholly.add(refs[k], *plane, lo, hi);
        }
    else
        for (size_t k = begin; k < end; ++k)
            bins.add(refs[k], map);
}

// One slice of a large range binned on a pool worker.
template <class T>
struct BinJob
{
    const Builder<T>* builder;
    const PrimRef<T>* refs;
    size_t begin, end;
    const VMapping<T>* map;
    Bins<T> bins;
    // A spatial split's plane whose sides the binning bounds, or none.
    const SpatialCandidate<T>* plane = nullptr;
    WhollyOnSides<T> wholly;

    bool run()
    {
        binRefs(refs, begin, end, *map, plane, bins, wholly);
        return true;
    }
};

// Every stride-th reference of [begin, end) added to spatial bins, the
// corners of those further on asked for ahead (they lie anywhere in the
// source's lists).
template <class T>
void spatialRun(const ObjectSource& source, const PrimRef<T>* refs, size_t begin, size_t end, size_t stride,
                const SpatialMapping<T>& map, SpatialBins<T>& bins)
{
    const size_t listsAhead = 16 * stride, cornersAhead = 8 * stride;
    for (size_t k = begin; k < end; k += stride) {
        if (k + listsAhead < end)
            source.prefetchCorners(refs[k + listsAhead].index, true);
        if (k + cornersAhead < end)
            source.prefetchCorners(refs[k + cornersAhead].index, false);
        addSpatial(source, refs[k], map, bins);
    }
}

// Each reference of [begin, end) given to emit(side, reference): those
// wholly below the plane between bins bin - 1 and bin to side 0, those wholly
// above to side 1, the others to both with the box of their part there. A
// primitive that is no triangle stays whole on the lower side; a part too
// thin to survive the clip leaves the whole reference to the other side (and
// to the lower one when neither part survives).
template <class T, class Emit>
void partSpatially(const ObjectSource& source, const PrimRef<T>* refs, size_t begin, size_t end,
                   const SpatialMapping<T>& map, int axis, int bin, Emit&& emit)
{
    const double plane = map.plane(axis, bin);
    for (size_t k = begin; k < end; ++k) {
        const PrimRef<T> r = refs[k];
        if (map.bin(r.hi[axis], axis) < bin) {
            emit(0, r);
            continue;
        }
        if (map.bin(r.lo[axis], axis) >= bin) {
            emit(1, r);
            continue;
        }
        GableMath::Vec3<double> p[3];
        if (!source.triangleCorners(r.index, p)) {
            emit(0, r);
            continue;
        }
        AABB<double> belowBox, aboveBox;
        splitTriangle(p, axis, plane, belowBox, aboveBox);
        PrimRef<T> below, above;
        const bool l = partReference(p, belowBox, r, below);
        const bool h = partReference(p, aboveBox, r, above);
        if (l || !h)
            emit(0, l && h ? below : r);
        if (h)
            emit(1, l ? above : r);
    }
}

// Lists of references kept from one spatial partition to the next, shared by
// the build's threads: lists made anew for each would have their pages
// faulted in every time.
template <class T>
class ListPool
{
public:
    std::vector<PrimRef<T>> take()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_lists.empty())
            return {};
        std::vector<PrimRef<T>> list = std::move(m_lists.back());
        m_lists.pop_back();
        return list;
    }
    void give(std::vector<PrimRef<T>>&& list)
    {
        list.clear();
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_lists.push_back(std::move(list));
    }

private:
    std::mutex m_mutex;
    std::vector<std::vector<PrimRef<T>>> m_lists;
};

// One slice of a range parted at a spatial split's plane, on a pool worker:
// the slice's references of each side in a list of its own, with the side's
// bounds; once the split is taken, the lists are copied to where the sides
// start (`to`). Lists in slice order give the order of the whole range read
// through, whatever thread ran which slice.
template <class T>
struct SpatialPartJob
{
    const ObjectSource* source = nullptr;
    const PrimRef<T>* refs = nullptr;
    size_t begin = 0, end = 0;
    const SpatialMapping<T>* map = nullptr;
    int axis = 0, bin = 0;
    ListPool<T>* lists = nullptr;
    std::vector<PrimRef<T>> sides[2];
    VBox<T> boxes[2], centres[2];
    PrimRef<T>* to[2] = {nullptr, nullptr};

    ~SpatialPartJob()
    {
        if (lists)
            for (auto& side : sides)
                if (side.capacity() > 0)
                    lists->give(std::move(side));
    }
    bool run()
    {
        using L = Lanes<T>;
        // Either side takes at most every reference of the slice.
        for (auto& side : sides) {
            side = lists->take();
            side.reserve(end - begin);
        }
        partSpatially(*source, refs, begin, end, *map, axis, bin, [&](int side, const PrimRef<T>& r) {
            const typename L::V l = L::xyz(L::load(r.lo)), h = L::xyz(L::load(r.hi));
            const typename L::V c = L::mul(L::add(l, h), L::splat(T(0.5)));
            boxes[side].extend(l, h);
            centres[side].extend(c, c);
            sides[side].push_back(r);
        });
        return true;
    }
    bool place()
    {
        for (int s = 0; s < 2; ++s)
            std::copy(sides[s].begin(), sides[s].end(), to[s]);
        return true;
    }
};

// The references of [begin, end) that fall below `bin` on `axis` moved
// before the others, in place; returns where the others start and extends
// the boxes and centre bounds of both sides.
template <class T>
inline size_t partitionInPlace(PrimRef<T>* refs, size_t begin, size_t end, const BinMapping<T>& map, int axis, int bin,
                               VBox<T>& loBoxOut, VBox<T>& loCentresOut, VBox<T>& hiBoxOut, VBox<T>& hiCentresOut)
{
    using L = Lanes<T>;
    const VMapping<T> vmap(map);
    size_t i = begin, j = end;
    // Local boxes, so that they stay in registers through the loop.
    VBox<T> loBox, loCentres, hiBox, hiCentres;
    for (;;) {
        while (i < j && map.bin(refs[i], axis) < bin) {
            const typename L::V l = L::load(refs[i].lo), h = L::load(refs[i].hi);
            const typename L::V c = vmap.centre(l, h);
            loBox.extend(l, h);
            loCentres.extend(c, c);
            ++i;
        }
        while (i < j && map.bin(refs[j - 1], axis) >= bin) {
            const typename L::V l = L::load(refs[j - 1].lo), h = L::load(refs[j - 1].hi);
            const typename L::V c = vmap.centre(l, h);
            hiBox.extend(l, h);
            hiCentres.extend(c, c);
            --j;
        }
        if (i >= j)
            break;
        std::swap(refs[i], refs[j - 1]);
    }
    loBoxOut.extend(loBox);
    loCentresOut.extend(loCentres);
    hiBoxOut.extend(hiBox);
    hiCentresOut.extend(hiCentres);
    return i;
}

// Position runs of references on the wrong side of a sliced partition's
// boundary, counted through: run r holds entries [start[r], start[r + 1])
// from position pos[r] on.
struct Runs
{
    std::vector<size_t> start{0}, pos;

    void add(size_t from, size_t to)
    {
        if (from >= to)
            return;
        pos.push_back(from);
        start.push_back(start.back() + (to - from));
    }
    size_t total() const { return start.back(); }
    // The run holding entry k.
    size_t find(size_t k) const
    {
        return static_cast<size_t>(std::upper_bound(start.begin(), start.end(), k) - start.begin()) - 1;
    }
};

// One slice of a large range partitioned on a pool worker: first its own
// references in place, then a share of the swaps that bring the slices'
// misplaced references to their sides.
template <class T>
struct PartitionJob
{
    PrimRef<T>* refs;
    size_t begin, end;
    const BinMapping<T>* map;
    int axis, bin;
    size_t mid = 0;
    VBox<T> loBox, loCentres, hiBox, hiCentres;
    // Entries [swapBegin, swapEnd) of the two run lists change places.
    const Runs* high = nullptr;
    const Runs* low = nullptr;
    size_t swapBegin = 0, swapEnd = 0;

    bool run()
    {
        mid = partitionInPlace(refs, begin, end, *map, axis, bin, loBox, loCentres, hiBox, hiCentres);
        return true;
    }
    bool swap()
    {
        size_t a = high->find(swapBegin), b = low->find(swapBegin);
        for (size_t k = swapBegin; k < swapEnd;) {
            if (k == high->start[a + 1])
                ++a;
            if (k == low->start[b + 1])
                ++b;
            // The stretch until either run or this job's share ends.
            const size_t count = std::min({high->start[a + 1], low->start[b + 1], swapEnd}) - k;
            PrimRef<T>* x = refs + high->pos[a] + (k - high->start[a]);
            std::swap_ranges(x, x + count, refs + low->pos[b] + (k - low->start[b]));
            k += count;
        }
        return true;
    }
};

// One subtree built on a pool worker.
template <class T>
struct SubtreeJob
{
    Builder<T>* builder;
    Range<T> range;
    Object* out;

    bool run();
};

// The split builder over a reference array. Every decision depends on the
// references of one range only, so the tree is the same whether subtrees and
// slices run on the pool or on this thread.
template <class T>
class Builder
{
public:
    Builder(const ObjectSource& source, const PrepareData& context, RefArray<T>& refs, TreeArena* arena)
        : m_source(source), m_context(context), m_pool(context.threadPool()), m_refs(refs), m_arena(arena),
          m_splitAll(sizeof(T) == 8 && refs.size() <= kResidentPrimitives)
    {
        const size_t n = std::min(refs.size(), kCostTable);
        m_cost.resize(n + 1);
        for (size_t k = 0; k <= n; ++k)
            m_cost[k] = kPackWeight * source.costIntersection(static_cast<unsigned>(k));
    }

    TreeArena* arena() const { return m_arena; }

    // The first exception a subtree's build threw (memory running out); the
    // whole build throws it again once every subtree job has ended, so that
    // no job outlives the build it writes into and no tree comes out with a
    // subtree missing.
    void fail(std::exception_ptr e)
    {
        const std::lock_guard<std::mutex> lock(m_failureMutex);
        if (!m_failure)
            m_failure = std::move(e);
    }
    void rethrowFailure()
    {
        if (m_failure)
            std::rethrow_exception(m_failure);
    }

    Object build(const Range<T>& range)
    {
        if (m_context.stopRequested() || range.size() == 0)
            return Object();
        if (range.size() <= kCollapseSize)
            return buildCollapsed(range);
        Range<T> parts[4];
        if (!split(range, parts, false, true))
            return leaf(range);
        // The node's children: the two halves, then the child of largest
        // surface area is split again until there are four or none divides.
        // A child that no split divides is one leaf.
        bool whole[4] = {false, false, false, false};
        int count = 2;
        while (count < 4) {
            int pick = -1;
            double pickArea = -1.0;
            for (int i = 0; i < count; ++i) {
                if (whole[i])
                    continue;
                const double a = static_cast<double>(parts[i].box.surfaceArea());
                if (a > pickArea) {
                    pickArea = a;
                    pick = i;
                }
            }
            if (pick < 0)
                break;
            Range<T> two[2];
            if (!split(parts[pick], two, false, true)) {
                whole[pick] = true;
                continue;
            }
            parts[pick] = two[0];
            parts[count++] = two[1];
        }
        Object result;
        InnerNode<T>* node = newInnerNode<T>(result);
        SubtreeJob<T> jobs[4];
        unsigned long long ids[4] = {0, 0, 0, 0};
        // Large subtrees go to the pool, except the largest, which stays on
        // this thread.
        int inlineChild = -1;
        for (int i = 0; i < 4; ++i) {
            node->boxes.setLane(i, parts[i].box);
            if (!whole[i] && parts[i].size() >= kTaskThreshold &&
                (inlineChild < 0 || parts[i].size() > parts[inlineChild].size()))
                inlineChild = i;
        }
        for (int i = 0; m_pool && i < 4; ++i) {
            if (i == inlineChild || whole[i] || parts[i].size() < kTaskThreshold)
                continue;
            jobs[i] = {this, parts[i], &node->children[i]};
            ids[i] = m_pool->enqueue(&SubtreeJob<T>::run, &jobs[i]);
        }
        for (int i = 0; i < 4; ++i) {
            if (parts[i].size() == 0 || ids[i] != 0)
                continue;
            try {
                node->children[i] = whole[i] ? leaf(parts[i]) : build(parts[i]);
            } catch (...) {
                fail(std::current_exception());
                break;
            }
        }
        // The jobs write into `jobs` and the node: they end before this
        // frame does, whatever happened on this thread.
        for (int i = 0; i < 4; ++i)
            if (ids[i] != 0)
                m_pool->syncJob(ids[i]);
        return result;
    }

private:
    // A node of the binary split tree of a small range, with the costs of
    // covering its subtree by at most k = 1 to 4 roots (forest[k - 1]) and
    // how (choice[k - 1]): 0 for the node itself as one root, otherwise the
    // number of roots given to the left side. As a four-wide node of its
    // own, its lanes are `open` roots of the left side and the rest of the
    // right side's.
    struct BinaryNode
    {
        Range<T> range;
        int left = -1, right = -1;
        int open = 1;
        // Made by a split that is no cheaper than one leaf (see m_splitAll).
        bool forced = false;
        // Cheaper as one leaf than as a four-wide node.
        bool asLeaf = false;
        double self = 0.0;
        double forest[4] = {};
        int choice[4] = {};

        bool isLeaf() const { return left < 0; }
    };

    // A small range built as a binary tree of surface-area splits first,
    // then collapsed into four-wide nodes by choosing, bottom-up, which
    // binary nodes become a node's children at the least cost: a four-wide
    // node costs one box test over its own area however many lanes it
    // fills, a leaf its packs over its area. Opening the largest child
    // first instead leaves many nodes of two leaves, a box test each for
    // what a parent's lanes could have held.
    Object buildCollapsed(const Range<T>& range)
    {
        std::vector<BinaryNode> nodes(1);
        nodes[0].range = range;
        // Breadth first: children after their parent.
        for (size_t i = 0; i < nodes.size(); ++i) {
            Range<T> two[2];
            const size_t size = nodes[i].range.size();
            bool forced = nodes[i].forced;
            if (forced || !split(nodes[i].range, two)) {
                const bool force = m_splitAll && (forced || m_source.numPacks(static_cast<unsigned>(size)) > 1);
                if (!force || !split(nodes[i].range, two, true))
                    continue;
                forced = true;
            }
            const int l = static_cast<int>(nodes.size());
            nodes[i].left = l;
            nodes[i].right = l + 1;
            nodes.resize(nodes.size() + 2);
            nodes[l].range = two[0];
            nodes[l + 1].range = two[1];
            nodes[l].forced = nodes[l + 1].forced = forced;
        }
        if (m_context.stopRequested())
            return Object();
        collapseCosts(nodes);
        if (m_splitAll && m_source.numPacks(static_cast<unsigned>(range.size())) > 1) {
            // The bottom-up tree of the same range instead, where it
            // collapses at less cost.
            const std::vector<PrimRef<T>> order(m_refs.data() + range.begin, m_refs.data() + range.end);
            const std::vector<BinaryNode> merged = mergeTree(range);
            if (merged[0].self < nodes[0].self)
                return emitCollapsed(merged, 0);
            std::copy(order.begin(), order.end(), m_refs.data() + range.begin);
        }
        return emitCollapsed(nodes, 0);
    }

    // The binary tree of a range built bottom up: each primitive starts as
    // a cluster, and the two whose union has the least surface area merge
    // until one is left. The references are reordered so that every
    // cluster is a range. For tiny trees only (cubic in the count).
    std::vector<BinaryNode> mergeTree(const Range<T>& range)
    {
        struct Cluster
        {
            AABB<T> box;
            int left, right;
            size_t ref;
        };
        const size_t n = range.size();
        std::vector<Cluster> clusters;
        clusters.reserve(2 * n);
        std::vector<int> open;
        for (size_t k = 0; k < n; ++k) {
            VBox<T> b;
            const PrimRef<T>& r = m_refs[range.begin + k];
            b.extend(Lanes<T>::load(r.lo), Lanes<T>::load(r.hi));
            clusters.push_back({b.box(), -1, -1, k});
            open.push_back(static_cast<int>(k));
        }
        while (open.size() > 1) {
            size_t bestA = 0, bestB = 1;
            double best = std::numeric_limits<double>::max();
            for (size_t a = 0; a < open.size(); ++a)
                for (size_t b = a + 1; b < open.size(); ++b) {
                    AABB<T> u = clusters[static_cast<size_t>(open[a])].box;
                    u.extend(clusters[static_cast<size_t>(open[b])].box);
                    const double area = static_cast<double>(u.surfaceArea());
                    if (area < best) {
                        best = area;
                        bestA = a;
                        bestB = b;
                    }
                }
            AABB<T> u = clusters[static_cast<size_t>(open[bestA])].box;
            u.extend(clusters[static_cast<size_t>(open[bestB])].box);
            clusters.push_back({u, open[bestA], open[bestB], 0});
            open.erase(open.begin() + static_cast<ptrdiff_t>(bestB));
            open[bestA] = static_cast<int>(clusters.size() - 1);
        }
        const std::vector<PrimRef<T>> refs(m_refs.data() + range.begin, m_refs.data() + range.end);
        std::vector<BinaryNode> nodes;
        nodes.reserve(clusters.size());
        size_t next = range.begin;
        // Parents before their children, as the collapse wants them.
        auto emit = [&](auto& self, int c) -> int {
            const Cluster& cl = clusters[static_cast<size_t>(c)];
            const int i = static_cast<int>(nodes.size());
            nodes.emplace_back();
            nodes.back().forced = true;
            if (cl.left < 0) {
                m_refs[next] = refs[cl.ref];
                nodes.back().range.begin = next++;
            } else {
                const int l = self(self, cl.left);
                const int r = self(self, cl.right);
                nodes[static_cast<size_t>(i)].left = l;
                nodes[static_cast<size_t>(i)].right = r;
                nodes[static_cast<size_t>(i)].range.begin = nodes[static_cast<size_t>(l)].range.begin;
            }
            BinaryNode& node = nodes[static_cast<size_t>(i)];
            node.range.end = next;
            node.range.box = cl.box;
            node.range.centres = cl.box;
            return i;
        };
        emit(emit, open[0]);
        collapseCosts(nodes);
        return nodes;
    }

    // Bottom up, the costs of covering each binary node's subtree by one to
    // four roots and the choices that give them.
    void collapseCosts(std::vector<BinaryNode>& nodes) const
    {
        for (size_t i = nodes.size(); i-- > 0;) {
            BinaryNode& n = nodes[i];
            const double area = static_cast<double>(n.range.box.surfaceArea());
            if (n.isLeaf()) {
                n.self = cost(n.range.size()) * area;
                for (double& f : n.forest)
                    f = n.self;
                continue;
            }
            const BinaryNode& l = nodes[static_cast<size_t>(n.left)];
            const BinaryNode& r = nodes[static_cast<size_t>(n.right)];
            // The cheapest way to cover both sides by k roots, j of them on
            // the left.
            double sides[4];
            int left[4];
            for (int k = 2; k <= 4; ++k) {
                sides[k - 1] = std::numeric_limits<double>::max();
                left[k - 1] = 1;
                for (int j = 1; j < k; ++j) {
                    const double c = l.forest[j - 1] + r.forest[k - j - 1];
                    if (c < sides[k - 1]) {
                        sides[k - 1] = c;
                        left[k - 1] = j;
                    }
                }
            }
            // As a node of its own, its lanes take four roots; or one leaf,
            // when the split was forced only to look below it.
            n.self = area + sides[3];
            if (l.forced) {
                const double asLeaf = cost(n.range.size()) * area;
                n.asLeaf = asLeaf <= n.self;
                n.self = std::min(n.self, asLeaf);
            }
            n.open = left[3];
            n.forest[0] = n.self;
            for (int k = 2; k <= 4; ++k) {
                const bool opened = sides[k - 1] < n.self;
                n.forest[k - 1] = opened ? sides[k - 1] : n.self;
                n.choice[k - 1] = opened ? left[k - 1] : 0;
            }
        }
    }

    // The roots covering node i's subtree in at most k of them.
    static void gatherRoots(const std::vector<BinaryNode>& nodes, int i, int k, int* out, int& count)
    {
        const BinaryNode& n = nodes[static_cast<size_t>(i)];
        const int j = k == 1 ? 0 : n.choice[k - 1];
        if (j == 0) {
            out[count++] = i;
            return;
        }
        gatherRoots(nodes, n.left, j, out, count);
        gatherRoots(nodes, n.right, k - j, out, count);
    }

    Object emitCollapsed(const std::vector<BinaryNode>& nodes, int i)
    {
        const BinaryNode& n = nodes[static_cast<size_t>(i)];
        if (n.isLeaf() || n.asLeaf)
            return leaf(n.range);
        int roots[4];
        int count = 0;
        const int j = n.open;
        gatherRoots(nodes, n.left, j, roots, count);
        gatherRoots(nodes, n.right, 4 - j, roots, count);
        Object result;
        InnerNode<T>* node = newInnerNode<T>(result);
        for (int c = 0; c < 4; ++c) {
            if (c >= count) {
                node->boxes.clearLane(c);
                continue;
            }
            node->boxes.setLane(c, nodes[static_cast<size_t>(roots[c])].range.box);
            node->children[c] = emitCollapsed(nodes, roots[c]);
        }
        return result;
    }

    double cost(size_t n) const
    {
        return n < m_cost.size() ? m_cost[n] : kPackWeight * m_source.costIntersection(static_cast<unsigned>(n));
    }

    // A range that no split divides: one leaf, or the agglomerative builder
    // for a large one.
    Object leaf(const Range<T>& range)
    {
        if (m_context.stopRequested())
            return Object();
        // One list per worker, reused from leaf to leaf.
        thread_local std::vector<int> list;
        list.resize(range.size());
        for (size_t k = 0; k < range.size(); ++k)
            list[k] = m_refs[range.begin + k].index;
        if (list.size() > kFallbackThreshold)
            return agglomerate<T>(range.box, list, m_source, m_context);
        return m_source.createLeaf(list);
    }

    // The range's references binned; with a spatial split's plane, also the
    // bound on its sides (into `wholly`).
    Bins<T> binRange(const Range<T>& range, const VMapping<T>& map, const SpatialCandidate<T>* plane,
                     WhollyOnSides<T>& wholly) const
    {
        const size_t n = range.size();
        Bins<T> bins;
        if (!m_pool || n < kParallelBinning) {
            binRefs(m_refs.data(), range.begin, range.end, map, plane, bins, wholly);
            return bins;
        }
        const size_t slices = (n + kSliceSize - 1) / kSliceSize;
        std::vector<std::unique_ptr<BinJob<T>>> jobs(slices);
        for (size_t s = 0; s < slices; ++s) {
            jobs[s] = std::make_unique<BinJob<T>>();
            *jobs[s] = {this, m_refs.data(), range.begin + n * s / slices, range.begin + n * (s + 1) / slices, &map, {},
                        plane, {}};
        }
        runJobs(m_pool, slices, [&](size_t s) { return jobs[s].get(); }, &BinJob<T>::run);
        // Unions and sums do not depend on the order of the slices.
        for (size_t s = 0; s < slices; ++s) {
            bins.merge(jobs[s]->bins);
            wholly.merge(jobs[s]->wholly);
        }
        return bins;
    }

    // The cheapest binned surface-area split of the range; false when none
    // is strictly cheaper than one leaf over the whole range (unless `any`,
    // which takes the cheapest split of two or more primitives whatever it
    // costs). On success the range's references are partitioned in place
    // into out[0] and out[1].
    bool split(const Range<T>& range, Range<T>* out, bool any = false, bool spatial = false)
    {
        const size_t n = range.size();
        if ((any ? n < 2 : m_source.numPacks(static_cast<unsigned>(n)) <= 1) || m_context.stopRequested())
            return false;
        const BinMapping<T> map(range.centres);
        if (!map.usable[0] && !map.usable[1] && !map.usable[2])
            return false;
        const VMapping<T> vmap(map);
        // A large range with room also weighs the spatial split that a
        // sample finds cheapest; the binning bounds its real cost.
        std::optional<SpatialCandidate<T>> plane;
        if (spatial && n >= kSpatialMin && range.room > range.end) {
            plane = sampleSpatially(range);
            if (plane->axis < 0)
                plane.reset();
        }
        WhollyOnSides<T> wholly;
        const Bins<T> bins = binRange(range, vmap, plane ? &*plane : nullptr, wholly);
        const double area = static_cast<double>(range.box.surfaceArea());
        // Costs in units of the range's area: the children's areas need no
        // division by it.
        const double leafCost = cost(n) * area;
        double best = any ? std::numeric_limits<double>::max() : leafCost;
        int bestAxis = -1, bestBin = 0;
        for (int a = 0; a < 3; ++a) {
            if (!map.usable[a])
                continue;
            // Areas and counts of the bins right of each boundary.
            double rightArea[kBins];
            size_t rightCount[kBins];
            // Empty bins change neither box, so areas are only recomputed
            // after bins that hold references.
            VBox<T> right;
            size_t nr = 0;
            double ra = 0.0;
            for (int b = kBins - 1; b > 0; --b) {
                if (bins.count[a][b]) {
                    right.extend(bins.box[a][b]);
                    nr += bins.count[a][b];
                    ra = static_cast<double>(right.area());
                }
                rightArea[b] = ra;
                rightCount[b] = nr;
            }
            VBox<T> left;
            size_t nl = 0;
            double la = 0.0;
            for (int b = 1; b < kBins; ++b) {
                if (bins.count[a][b - 1]) {
                    left.extend(bins.box[a][b - 1]);
                    nl += bins.count[a][b - 1];
                    la = static_cast<double>(left.area());
                }
                const size_t nR = rightCount[b];
                if (nl == 0 || nR == 0)
                    continue;
                const double c = la * (cost(nl) + 1.0) + rightArea[b] * (cost(nR) + 1.0);
                if (c < best) {
                    best = c;
                    bestAxis = a;
                    bestBin = b;
                }
            }
        }
        // The spatial split when cheaper than the object splits: its sides'
        // real boxes and counts, which the partition makes, cost at least
        // as much as the bound.
        if (plane && plane->cost < best &&
            wholly.box[0].area() * (cost(wholly.count[0]) + 1.0) + wholly.box[1].area() * (cost(wholly.count[1]) + 1.0) <
                best &&
            partitionSpatially(range, plane->map, plane->axis, plane->bin, best, out))
            return true;
        if (bestAxis < 0)
            return false;
        partition(range, map, bestAxis, bestBin, out);
        shareRoom(out);
        // The partition classifies exactly as the binning did, so both sides
        // hold references; an empty side would rebuild the same range forever.
        return out[0].size() > 0 && out[1].size() > 0;
    }

    // The cheapest spatial split of the range that fits its room, as a
    // sample of its references estimates it: the references wholly on one
    // side of the plane go to that side, the others to both, each with the
    // box of its part there.
    SpatialCandidate<T> sampleSpatially(const Range<T>& range) const
    {
        SpatialCandidate<T> plane(range.box);
        const SpatialMapping<T>& map = plane.map;
        // A sample of the references of a large range: the plane needs no
        // more, and the partition clips every reference.
        const size_t n = range.size();
        const size_t stride = std::max<size_t>(1, n / kSpatialSamples);
        SpatialBins<T> bins;
        spatialRun(m_source, m_refs.data(), range.begin, range.end, stride, map, bins);
        const size_t room = range.room - range.begin;
        for (int a = 0; a < 3; ++a) {
            if (!map.usable[a])
                continue;
            double rightArea[kSpatialBins];
            size_t rightCount[kSpatialBins];
            VBox<T> right;
            size_t nr = 0;
            for (int b = kSpatialBins - 1; b > 0; --b) {
                right.extend(bins.box[a][b]);
                nr += bins.leave[a][b] * stride;
                rightArea[b] = static_cast<double>(right.area());
                rightCount[b] = nr;
            }
            VBox<T> left;
            size_t nl = 0;
            for (int b = 1; b < kSpatialBins; ++b) {
                left.extend(bins.box[a][b - 1]);
                nl += bins.enter[a][b - 1] * stride;
                const size_t nR = rightCount[b];
                if (nl == 0 || nR == 0 || nl >= n || nR >= n || nl + nR > room)
                    continue;
                const double c = static_cast<double>(left.area()) * (cost(nl) + 1.0) + rightArea[b] * (cost(nR) + 1.0);
                if (c < plane.cost) {
                    plane.cost = c;
                    plane.axis = a;
                    plane.bin = b;
                }
            }
        }
        return plane;
    }

    // The range parted at a spatial split's plane in one pass over it (in
    // slices on the pool when large) into lists of the two sides; false (the
    // range unchanged) when the sides' real boxes and counts cost no less
    // than `than` (the bins saw only a sample) or do not fit the range's
    // room. Taken, the lower side goes to the range's start and the upper
    // one after it, already moved up by its share of the room.
    // Jobs over `slices` equal slices of the range, each given the
    // references, its slice and the split to partition by.
    template <typename Job, typename Map>
    std::vector<Job> sliceJobs(const Range<T>& range, size_t slices, const Map& map, int axis, int bin)
    {
        const size_t n = range.size();
        std::vector<Job> jobs(slices);
        for (size_t s = 0; s < slices; ++s) {
            Job& j = jobs[s];
            j.refs = m_refs.data();
            j.begin = range.begin + n * s / slices;
            j.end = range.begin + n * (s + 1) / slices;
            j.map = &map;
            j.axis = axis;
            j.bin = bin;
        }
        return jobs;
    }

    bool partitionSpatially(const Range<T>& range, const SpatialMapping<T>& map, int axis, int bin, double than,
                            Range<T>* out)
    {
        const size_t n = range.size();
        const size_t slices = m_pool && n >= kParallelPartition ? (n + kSliceSize - 1) / kSliceSize : 1;
        std::vector<SpatialPartJob<T>> jobs = sliceJobs<SpatialPartJob<T>>(range, slices, map, axis, bin);
        for (SpatialPartJob<T>& j : jobs) {
            j.source = &m_source;
            j.lists = &m_lists;
        }
        runJobs(m_pool, slices, [&](size_t s) { return &jobs[s]; }, &SpatialPartJob<T>::run);
        VBox<T> boxes[2], centres[2];
        size_t count[2] = {0, 0};
        for (const auto& j : jobs)
            for (int s = 0; s < 2; ++s) {
                boxes[s].extend(j.boxes[s]);
                centres[s].extend(j.centres[s]);
                count[s] += j.sides[s].size();
            }
        if (count[0] == 0 || count[1] == 0 || range.begin + count[0] + count[1] > range.room ||
            boxes[0].area() * (cost(count[0]) + 1.0) + boxes[1].area() * (cost(count[1]) + 1.0) >= than)
            return false;
        Range<T> grown = range;
        grown.end = range.begin + count[0] + count[1];
        setHalves(grown, range.begin + count[0], boxes[0], centres[0], boxes[1], centres[1], out);
        roomShift(out);
        PrimRef<T>* at[2] = {m_refs.data() + out[0].begin, m_refs.data() + out[1].begin};
        for (auto& j : jobs)
            for (int s = 0; s < 2; ++s) {
                j.to[s] = at[s];
                at[s] += j.sides[s].size();
            }
        runJobs(m_pool, slices, [&](size_t s) { return &jobs[s]; }, &SpatialPartJob<T>::place);
        return true;
    }

    // The room after two halves shared between them by their sizes: the
    // upper half moves up by the lower half's share. Halves too small for
    // spatial splits get none. Sets the halves' bounds only and returns the
    // shift, which the upper half's references are still to make.
    static size_t roomShift(Range<T>* out)
    {
        const size_t spare = out[1].room - out[1].end;
        if (spare == 0 || out[0].size() < kSpatialMin)
            return 0;
        const size_t n0 = out[0].size(), n1 = out[1].size() >= kSpatialMin ? out[1].size() : 0;
        const size_t shift = static_cast<size_t>(static_cast<double>(spare) * static_cast<double>(n0) /
                                                 static_cast<double>(n0 + n1));
        out[0].room = out[0].end + shift;
        out[1].begin += shift;
        out[1].end += shift;
        return shift;
    }

    // The room shared as roomShift does, the upper half's references moved
    // up with it.
    void shareRoom(Range<T>* out)
    {
        const size_t from = out[1].begin, to = out[1].end;
        const size_t shift = roomShift(out);
        if (shift > 0)
            moveUp(from, to, shift);
    }

    // References [from, to) moved up by `shift` places. A long move runs on
    // the pool from the top down in steps of `shift` references, each of
    // which writes only where the steps before it have read.
    void moveUp(size_t from, size_t to, size_t shift)
    {
        PrimRef<T>* refs = m_refs.data();
        if (!m_pool || to - from < kParallelPartition || shift < kSliceSize) {
            std::copy_backward(refs + from, refs + to, refs + to + shift);
            return;
        }
        struct CopyJob
        {
            const PrimRef<T>* from;
            size_t count;
            PrimRef<T>* to;
            bool run()
            {
                std::copy(from, from + count, to);
                return true;
            }
        };
        std::vector<CopyJob> jobs;
        for (size_t hi = to; hi > from;) {
            const size_t lo = hi - std::min(shift, hi - from);
            const size_t n = hi - lo, slices = (n + kSliceSize - 1) / kSliceSize;
            jobs.resize(slices);
            for (size_t s = 0; s < slices; ++s) {
                const size_t b = lo + n * s / slices, e = lo + n * (s + 1) / slices;
                jobs[s] = {refs + b, e - b, refs + b + shift};
            }
            runJobs(m_pool, slices, [&](size_t s) { return &jobs[s]; }, &CopyJob::run);
            hi = lo;
        }
    }

    // A large range partitioned in slices, each in place, after which the
    // references on the wrong side of the boundary trade places pairwise:
    // the same order whatever ran the slices.
    void partitionSlices(const Range<T>& range, const BinMapping<T>& map, int axis, int bin, Range<T>* out)
    {
        const size_t n = range.size();
        const size_t slices = (n + kSliceSize - 1) / kSliceSize;
        std::vector<PartitionJob<T>> jobs = sliceJobs<PartitionJob<T>>(range, slices, map, axis, bin);
        runJobs(m_pool, slices, [&](size_t s) { return &jobs[s]; }, &PartitionJob<T>::run);
        size_t left = 0;
        VBox<T> loBox, loCentres, hiBox, hiCentres;
        for (const auto& j : jobs) {
            left += j.mid - j.begin;
            loBox.extend(j.loBox);
            loCentres.extend(j.loCentres);
            hiBox.extend(j.hiBox);
            hiCentres.extend(j.hiCentres);
        }
        const size_t boundary = range.begin + left;
        // Upper-side references before the boundary, lower-side ones after
        // it: as many of one as of the other.
        Runs high, low;
        for (const auto& j : jobs) {
            high.add(std::max(j.mid, range.begin), std::min(j.end, boundary));
            low.add(std::max(j.begin, boundary), std::min(j.mid, range.end));
        }
        const size_t swaps = high.total();
        if (swaps > 0) {
            const size_t parts = (swaps + kSliceSize - 1) / kSliceSize;
            std::vector<PartitionJob<T>> fix(parts);
            for (size_t s = 0; s < parts; ++s) {
                fix[s].refs = m_refs.data();
                fix[s].high = &high;
                fix[s].low = &low;
                fix[s].swapBegin = swaps * s / parts;
                fix[s].swapEnd = swaps * (s + 1) / parts;
            }
            runJobs(m_pool, parts, [&](size_t s) { return &fix[s]; }, &PartitionJob<T>::swap);
        }
        setHalves(range, boundary, loBox, loCentres, hiBox, hiCentres, out);
    }

    // The two halves of a partitioned range, split at `mid`, with their bounds.
    static void setHalves(const Range<T>& range, size_t mid, const VBox<T>& loBox, const VBox<T>& loCentres,
                          const VBox<T>& hiBox, const VBox<T>& hiCentres, Range<T>* out)
    {
        out[0].begin = range.begin;
        out[0].end = mid;
        out[0].box = loBox.box();
        out[0].centres = loCentres.box();
        out[0].room = mid;
        out[1].begin = mid;
        out[1].end = range.end;
        out[1].room = range.room;
        out[1].box = hiBox.box();
        out[1].centres = hiCentres.box();
    }

    void partition(const Range<T>& range, const BinMapping<T>& map, int axis, int bin, Range<T>* out)
    {
        if (range.size() >= kParallelPartition)
            return partitionSlices(range, map, axis, bin, out);
        VBox<T> loBox, loCentres, hiBox, hiCentres;
        const size_t mid = partitionInPlace(m_refs.data(), range.begin, range.end, map, axis, bin, loBox, loCentres,
                                            hiBox, hiCentres);
        setHalves(range, mid, loBox, loCentres, hiBox, hiCentres, out);
    }

    const ObjectSource& m_source;
    const PrepareData& m_context;
    ThreadPool* m_pool;
    RefArray<T>& m_refs;
    TreeArena* const m_arena;
    std::vector<double> m_cost;
    ListPool<T> m_lists;
    std::mutex m_failureMutex;
    std::exception_ptr m_failure;
    // A tree of few primitives: a range of several packs that no split makes
    // cheaper is split all the same, and so is everything below it, down to
    // single primitives; the collapse alone then decides where the leaves
    // are. Surface-area splits stop where each side's box is as large as
    // the whole, as for the walls of a room (any two of them span it),
    // although the walls as leaves of their own cost less: a ray from
    // inside enters the thin box of the one it hits. Such a range is also
    // built bottom up (mergeTree), and the cheaper collapse of the two is
    // kept: top-down splits that part blocks from the walls around them
    // leave a whole-room node above every wall. Double precision only:
    // the float pack test's rounding reaches further than a thin box's
    // rounded-out faces, so a float ray grazing a wall's edge could be
    // reported as a hit by the pack and missed by its box.
    const bool m_splitAll;
};

template <class T>
bool SubtreeJob<T>::run()
{
    const ArenaScope scope(builder->arena());
    try {
        *out = builder->build(range);
    } catch (...) {
        builder->fail(std::current_exception());
    }
    return true;
}

// The references of primitives [begin, end) and the bounds over them.
template <class T>
struct FetchJob
{
    const ObjectSource* source;
    const PrepareData* context;
    PrimRef<T>* refs;
    size_t begin, end;
    AABB<double> bounds;
    Range<T> range;
    bool stopped = false;

    bool run()
    {
        for (size_t i = begin; i < end; ++i) {
            if ((i & 0xFFFF) == 0 && context->stopRequested()) {
                stopped = true;
                return false;
            }
            const int p = static_cast<int>(i);
            bounds.extend(source->boundingBoxD(p));
            const AABB<T> b = source->template primBoundingBox<T>(p);
            PrimRef<T>& r = refs[i];
            for (int a = 0; a < 3; ++a) {
                r.lo[a] = b.min[a];
                r.hi[a] = b.max[a];
            }
            r.index = p;
            r.pad = 0;
            extendBox(range.box, r);
            extendCentre(range.centres, r);
        }
        return true;
    }
};

template <class T>
Object buildTree(const ObjectSource& source, const PrepareData& context, uint32_t n, AABB<double>& bounds,
                 TreeArena* arena)
{
    const size_t room = n >= kSpatialMin ? static_cast<size_t>(static_cast<double>(n) * kSpatialRoom) : 0;
    RefArray<T> refs(size_t(n) + room);
    ThreadPool* pool = context.threadPool();
    const size_t slices = pool && n >= kParallelBinning ? (n + kSliceSize - 1) / kSliceSize : 1;
    std::vector<FetchJob<T>> jobs(slices);
    for (size_t s = 0; s < slices; ++s) {
        jobs[s].source = &source;
        jobs[s].context = &context;
        jobs[s].refs = refs.data();
        jobs[s].begin = size_t(n) * s / slices;
        jobs[s].end = size_t(n) * (s + 1) / slices;
    }
    runJobs(pool, slices, [&](size_t s) { return &jobs[s]; }, &FetchJob<T>::run);
    Range<T> all;
    for (const auto& j : jobs) {
        if (j.stopped)
            return Object();
        bounds.extend(j.bounds);
        all.box.extend(j.range.box);
        all.centres.extend(j.range.centres);
    }
    all.begin = 0;
    all.end = n;
    all.room = size_t(n) + room;
    Builder<T> builder(source, context, refs, arena);
    const ArenaScope scope(arena);
    Object root;
    try {
        root = builder.build(all);
    } catch (...) {
        builder.fail(std::current_exception());
    }
    builder.rethrowFailure();
    return root;
}

// The trees whose coherent rays take the branching traversal
// (BvhTree::m_coherent).
constexpr uint32_t kCoherentPrimitives = 1u << 16;

} // namespace

void BvhTree::clear()
{
    m_resident = false;
    m_coherent = false;
    // The handles read the arena's memory while they let go of it.
    root.reset();
    m_arena.reset();
}

namespace {

// About what a tree takes per primitive (nodes and packs), for the size of
// the arena's chunks.
constexpr size_t kBytesPerPrimitive = 72;

} // namespace

void BvhTree::splitBuild(const ObjectSource& source, Precision precision, const PrepareData& context)
{
    clear();
    bounds = AABB<double>();
    const uint32_t n = source.primCount();
    if (n == 0 || (precision != Single && precision != Double))
        return;
    AABB<double> all;
    auto arena = std::make_unique<TreeArena>(size_t(n) * kBytesPerPrimitive);
    Object built = precision == Double ? buildTree<double>(source, context, n, all, arena.get())
                                       : buildTree<float>(source, context, n, all, arena.get());
    if (context.stopRequested())
        return;
    root = std::move(built);
    m_arena = std::move(arena);
    bounds = all;
    m_resident = n <= kResidentPrimitives;
    m_coherent = n >= kCoherentPrimitives;
}

void BvhTree::agglomerativeBuild(const ObjectSource& source, Precision precision, const PrepareData& context)
{
    clear();
    if (source.primCount() == 0)
        return;
    m_arena = std::make_unique<TreeArena>(size_t(source.primCount()) * kBytesPerPrimitive);
    const ArenaScope scope(m_arena.get());
    m_resident = source.primCount() <= kResidentPrimitives;
    m_coherent = source.primCount() >= kCoherentPrimitives;
    if (precision == Double) {
        auto clusters = AgglomBuilder<double>::build(source, context);
        if (!clusters) {
            bounds = AABB<double>();
            return;
        }
        bounds = clusters->box;
        root = clusters->build(source);
    } else if (precision == Single) {
        auto clusters = AgglomBuilder<float>::build(source, context);
        if (!clusters) {
            bounds = AABB<double>();
            return;
        }
        bounds = toDoubleBox(clusters->box);
        root = clusters->build(source);
    }
}

} // namespace Arbor
