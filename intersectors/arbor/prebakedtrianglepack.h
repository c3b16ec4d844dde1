#pragma once

#include "core/ray.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <immintrin.h>
#include <utility>

class Instance;

namespace ArborDetail {
template <class T>
struct ShearedRay;

// A hit's lane as Ray::hitLane keeps it: the address of its pack of four
// doubles or of two pairs (aligned to 64 bytes), the lane in the two low
// bits and kPairedLane for a pack of pairs.
constexpr uintptr_t kPairedLane = 4;
constexpr uintptr_t kLaneBits = 7;
inline uintptr_t packLane(const void* pack, int lane, bool paired)
{
    return reinterpret_cast<uintptr_t>(pack) | static_cast<uintptr_t>(lane) | (paired ? kPairedLane : 0);
}
}

// N triangles with their three corners, laid out for a division-free ray
// test. The test measures the ray against each edge with values that depend
// only on the edge's two corners, so that the two triangles of a shared edge
// see exactly opposite values and no ray slips through between them. Lanes
// whose geometry is all zero never hit.
//
// Only the corners are stored (the test needs no normal or edges); the last
// flag follows them, so that a test that misses reads the first 289 bytes.
//
// A pack of four doubles keeps one instance for its four lanes instead of one
// per lane, so that it is five whole cache lines (320 bytes, aligned to a
// line): its test reads five lines wherever it sits, and the hit record
// (primitives and instance) shares the last of them with the corners. Lanes
// of different instances (a leaf across the triangles of several placed
// meshes) keep theirs in a list of four beside the leaf's packs (mixed),
// which only a hit reads.
template <class T, int N>
struct PrebakedTrianglePackLayout
{
    static constexpr bool kOneInstance = sizeof(T) == 8 && N == 4;
    static constexpr size_t kAlignment = kOneInstance ? 64 : 32;
};

template <class T, int N>
struct alignas(PrebakedTrianglePackLayout<T, N>::kAlignment) PrebakedTrianglePack
{
    static constexpr bool kOneInstance = PrebakedTrianglePackLayout<T, N>::kOneInstance;

    T p0x[N] = {}, p0y[N] = {}, p0z[N] = {};
    T p1x[N] = {}, p1y[N] = {}, p1z[N] = {};
    T p2x[N] = {}, p2y[N] = {}, p2z[N] = {};
    uint8_t last = 0;
    // With kOneInstance: instance[0] is the address of the lanes' list of
    // instances (setLaneInstances), not the instance of all lanes.
    uint8_t mixed = 0;
    int32_t primitive[N] = {};
    Instance* instance[kOneInstance ? 1 : N] = {};

    // Bakes lane i from the corners, in T. A pack of one instance takes the
    // instance of the lane set last; lanes of different instances then need
    // setLaneInstances.
    void setLane(int i, T ax, T ay, T az, T bx, T by, T bz, T cx, T cy, T cz, Instance* inst, int32_t prim)
    {
        p0x[i] = ax;
        p0y[i] = ay;
        p0z[i] = az;
        p1x[i] = bx;
        p1y[i] = by;
        p1z[i] = bz;
        p2x[i] = cx;
        p2y[i] = cy;
        p2z[i] = cz;
        instance[kOneInstance ? 0 : i] = inst;
        primitive[i] = prim;
    }
    // A pack of one instance whose lanes belong to different instances: the
    // list of the N lanes' instances, which must outlive the pack.
    void setLaneInstances(Instance* const* lanes)
        requires(kOneInstance)
    {
        mixed = 1;
        instance[0] = reinterpret_cast<Instance*>(const_cast<Instance**>(lanes));
    }
    // The instance of lane i.
    Instance* instanceOf(int i) const
    {
        if constexpr (kOneInstance)
            return mixed ? reinterpret_cast<Instance* const*>(instance[0])[i] : instance[0];
        else
            return instance[i];
    }

    // On a hit nearer than the ray's current one, writes it (t, u, v as
    // numerators over one denominator, instance, primitive) and returns true.
    bool intersect(Ray* ray) const;
    // The same with the ray's sheared frame made once by the caller. With
    // skipMisses a pack none of whose lanes' edges the ray passes inside
    // returns before the distances are formed (the same hits either way):
    // in a large tree, most packs a ray reaches it misses; a small room's
    // leaves are mostly hit by a ray from inside, and there the branch
    // costs more than it saves.
    bool intersect(Ray* ray, const ArborDetail::ShearedRay<T>& sheared, bool skipMisses = true) const;

    // The lane-by-lane form with the same operations as the vector forms.
    bool intersectScalar(Ray* ray) const;
};
static_assert(sizeof(PrebakedTrianglePack<double, 4>) == 320);

namespace ArborDetail {

// Candidate (tn, A) b is strictly nearer than a.
template <class T>
inline bool nearer(T tnB, T aB, T tnA, T aA) { return tnB * aA < tnA * aB; }


template <class T, int N>
inline int packWinner(const T* tn, const T* a)
{
    auto pick = [&](int x, int y) { return nearer(tn[y], a[y], tn[x], a[x]) ? y : x; };
    if constexpr (N == 8) {
        int w0 = pick(0, 4), w1 = pick(1, 5), w2 = pick(2, 6), w3 = pick(3, 7);
        return pick(pick(w0, w1), pick(w2, w3));
    } else if constexpr (N == 4) {
        if constexpr (sizeof(T) == 8)
            return pick(pick(0, 2), pick(1, 3));
        else
            return pick(pick(0, 1), pick(2, 3));
    } else {
        return pick(0, 1);
    }
}

} // namespace ArborDetail

namespace ArborDetail {

// The ray in the sheared frame of the watertight triangle test: kz is the
// axis of the direction's largest magnitude, kx and ky the other two in an
// order that keeps the frame right-handed, and the shear maps the direction
// to (0, 0, 1). Made once per ray (per traversal) and shared by every pack.
template <class T>
struct ShearedRay
{
    int kx, ky, kz;
    // The same axes as byte offsets of a pack's 32-byte coordinate rows
    // (eight floats or four doubles), for the vector tests.
    ptrdiff_t rowX, rowY, rowZ;
    T sx, sy, sz;
    T o[3];

    // Unset until set() is called; for traversals that make it only when
    // they reach a leaf.
    ShearedRay() {}
    explicit ShearedRay(const Ray& ray) { set(ray); }
    void set(const Ray& ray)
    {
        // Read by axis from the ray itself: a copy would be stored first.
        const T* d;
        if constexpr (sizeof(T) == 4) {
            d = ray.directionF.data();
            o[0] = ray.originF.x; o[1] = ray.originF.y; o[2] = ray.originF.z;
        } else {
            d = ray.direction.data();
            o[0] = ray.origin.x; o[1] = ray.origin.y; o[2] = ray.origin.z;
        }
        // The axes from comparisons turned into integers, without a branch:
        // for rays of scattered directions each comparison goes either way,
        // and as branches they mispredicted about once per ray. The same
        // choice as comparing one by one (ties and NaN keep the lower axis).
        const T a0 = std::fabs(d[0]), a1 = std::fabs(d[1]), a2 = std::fabs(d[2]);
        const int above01 = a1 > a0;
        const T largest01 = a1 > a0 ? a1 : a0;
        const int above2 = a2 > largest01;
        kz = above01 + above2 * (2 - above01);
        // The next two axes in cyclic order (a right-handed frame), read
        // from two-bit tables by shifts, which the compiler does not turn
        // back into branches on kz.
        kx = (0x09 >> (2 * kz)) & 3;
        ky = (0x12 >> (2 * kz)) & 3;
        // A negative direction along kz reverses the frame's handedness:
        // x and y trade places (masked by the sign).
        const int flip = (kx ^ ky) & -static_cast<int>(std::signbit(d[kz]));
        kx ^= flip;
        ky ^= flip;
        rowX = 32 * kx;
        rowY = 32 * ky;
        rowZ = 32 * kz;
        // One reciprocal: the shear is its products, the same for every
        // corner, which is all watertightness asks of it. A NaN or zero
        // direction makes these NaN or infinite, and then no lane passes the
        // tests. In double precision it is the ray's own inverse direction
        // (the same division of 1 by the same number), so no division waits
        // at the first leaf; the float copy of that inverse is rounded twice,
        // so the float test divides.
        if constexpr (sizeof(T) == 4)
            sz = T(1) / d[kz];
        else
            sz = ray.inverseDirection.data()[kz];
        sx = d[kx] * sz;
        sy = d[ky] * sz;
    }
};

// Twice the signed area swept by the sheared edge from p to q as seen from
// the ray, (q - p) x (p + q) in 2D: the edge vector is formed first, so a
// small triangle far from the ray keeps its signs (the plain p x q, a
// difference of two large products, flips them for small edges that point
// almost at the ray and so reports hits far from the triangle), and the
// value for the edge from q to p is exactly its negation.
template <class T>
inline T edgeFunction(T px, T py, T qx, T qy)
{
    const T ex = qx - px, ey = qy - py;
    const T sx = px + qx, sy = py + qy;
    return std::fma(ex, sy, -(ey * sx));
}
inline __m256 edgeFunction8(__m256 px, __m256 py, __m256 qx, __m256 qy)
{
    const __m256 ex = _mm256_sub_ps(qx, px), ey = _mm256_sub_ps(qy, py);
    const __m256 sx = _mm256_add_ps(px, qx), sy = _mm256_add_ps(py, qy);
    return _mm256_fmsub_ps(ex, sy, _mm256_mul_ps(ey, sx));
}
inline __m256d edgeFunction4(__m256d px, __m256d py, __m256d qx, __m256d qy)
{
    const __m256d ex = _mm256_sub_pd(qx, px), ey = _mm256_sub_pd(qy, py);
    const __m256d sx = _mm256_add_pd(px, qx), sy = _mm256_add_pd(py, qy);
    return _mm256_fmsub_pd(ex, sy, _mm256_mul_pd(ey, sx));
}

} // namespace ArborDetail

// The watertight test: the three corners are moved to the ray's origin and
// sheared so that the ray runs along +z; the signed areas U, V, W of the
// triangle's edges seen from the ray (2D edge functions of the sheared
// corners) decide the hit. A corner's sheared coordinates depend only on the
// corner and the ray, and each edge function is the exact negation of the
// one of the reversed edge, so the two triangles of a shared edge never both
// miss a ray through it.
// V / det weighs P1, W / det weighs P2, and the hit distance is
// (U·z0 + V·z1 + W·z2) / det over the sheared depths.
template <class T, int N>
bool PrebakedTrianglePack<T, N>::intersectScalar(Ray* ray) const
{
    const ArborDetail::ShearedRay<T> sr(*ray);
    const T tminNum = static_cast<T>(ray->tMinNum), tminDen = static_cast<T>(ray->tMinDen);
    const T tNum = static_cast<T>(ray->tNum), den = static_cast<T>(ray->hitDen);
    const T* corners = p0x;
    auto at = [&](int corner, int axis, int i) { return corners[(corner * 3 + axis) * N + i] - sr.o[axis]; };
    T tn[N], aa[N], uu[N], vv[N];
    bool any = false;
    for (int i = 0; i < N; ++i) {
        const T az = at(0, sr.kz, i), bz = at(1, sr.kz, i), cz = at(2, sr.kz, i);
        const T ax = std::fma(-sr.sx, az, at(0, sr.kx, i)), ay = std::fma(-sr.sy, az, at(0, sr.ky, i));
        const T bx = std::fma(-sr.sx, bz, at(1, sr.kx, i)), by = std::fma(-sr.sy, bz, at(1, sr.ky, i));
        const T cx = std::fma(-sr.sx, cz, at(2, sr.kx, i)), cy = std::fma(-sr.sy, cz, at(2, sr.ky, i));
        T U = ArborDetail::edgeFunction(bx, by, cx, cy);
        T V = ArborDetail::edgeFunction(cx, cy, ax, ay);
        T W = ArborDetail::edgeFunction(ax, ay, bx, by);
        const T det = (U + V) + W;
        T t = sr.sz * std::fma(W, cz, std::fma(V, bz, U * az));
        const bool neg = std::signbit(det);
        const T A = std::fabs(det);
        if (neg) {
            t = -t;
            U = -U;
            V = -V;
            W = -W;
        }
        const bool hit =
            tminNum * A < tminDen * t && den * t < tNum * A && U >= T(0) && V >= T(0) && W >= T(0) && A > T(0);
        tn[i] = hit ? t : T(1);
        aa[i] = hit ? A : T(0);
        uu[i] = V;
        vv[i] = W;
        any = any || hit;
    }
    if (!any)
        return false;
    int w = ArborDetail::packWinner<T, N>(tn, aa);
    ray->uNum = uu[w];
    ray->vNum = vv[w];
    ray->tNum = tn[w];
    ray->hitDen = aa[w];
    ray->hitInstance = instanceOf(w);
    ray->hitPrimitive = primitive[w];
    ray->hitLane = kOneInstance ? ArborDetail::packLane(this, w, false) : 0;
    return true;
}

template <>
inline bool PrebakedTrianglePack<float, 8>::intersect(Ray* ray, const ArborDetail::ShearedRay<float>& sr, bool skipMisses) const
{
    constexpr int N = 8;
    const __m256 sign = _mm256_castsi256_ps(_mm256_set1_epi32(static_cast<int>(0x80000000u)));
    static_assert(sizeof(float) * N == 32);
    const char* corners = reinterpret_cast<const char*>(p0x);
    // Corner c's coordinate on the axis at byte offset row, less the origin's.
    auto at = [&](int corner, ptrdiff_t row, __m256 origin) {
        return _mm256_sub_ps(_mm256_load_ps(reinterpret_cast<const float*>(corners + corner * 96 + row)), origin);
    };
    const __m256 oX = _mm256_set1_ps(sr.o[sr.kx]), oY = _mm256_set1_ps(sr.o[sr.ky]), oZ = _mm256_set1_ps(sr.o[sr.kz]);
    const __m256 sx = _mm256_set1_ps(sr.sx), sy = _mm256_set1_ps(sr.sy), sz = _mm256_set1_ps(sr.sz);
    const __m256 az = at(0, sr.rowZ, oZ), bz = at(1, sr.rowZ, oZ), cz = at(2, sr.rowZ, oZ);
    const __m256 ax = _mm256_fnmadd_ps(sx, az, at(0, sr.rowX, oX)), ay = _mm256_fnmadd_ps(sy, az, at(0, sr.rowY, oY));
    const __m256 bx = _mm256_fnmadd_ps(sx, bz, at(1, sr.rowX, oX)), by = _mm256_fnmadd_ps(sy, bz, at(1, sr.rowY, oY));
    const __m256 cx = _mm256_fnmadd_ps(sx, cz, at(2, sr.rowX, oX)), cy = _mm256_fnmadd_ps(sy, cz, at(2, sr.rowY, oY));
    __m256 U = ArborDetail::edgeFunction8(bx, by, cx, cy);
    __m256 V = ArborDetail::edgeFunction8(cx, cy, ax, ay);
    __m256 W = ArborDetail::edgeFunction8(ax, ay, bx, by);
    const __m256 det = _mm256_add_ps(_mm256_add_ps(U, V), W);
    const __m256 s = _mm256_and_ps(det, sign);
    const __m256 A = _mm256_andnot_ps(sign, det);
    const __m256 u0 = U, v0 = V, w0 = W;
    U = _mm256_xor_ps(U, s);
    V = _mm256_xor_ps(V, s);
    W = _mm256_xor_ps(W, s);
    // The distances only for a pack with a lane whose edges the ray passes
    // inside (see the double test).
    const __m256 zero = _mm256_setzero_ps();
    const __m256 inside =
        _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(U, zero, _CMP_GE_OQ), _mm256_cmp_ps(V, zero, _CMP_GE_OQ)),
                      _mm256_and_ps(_mm256_cmp_ps(W, zero, _CMP_GE_OQ), _mm256_cmp_ps(A, zero, _CMP_GT_OQ)));
    if (skipMisses && _mm256_testz_ps(inside, inside))
        return false;
    const __m256 t =
        _mm256_xor_ps(_mm256_mul_ps(sz, _mm256_fmadd_ps(w0, cz, _mm256_fmadd_ps(v0, bz, _mm256_mul_ps(u0, az)))), s);

    const __m256 tminNum = _mm256_set1_ps(static_cast<float>(ray->tMinNum));
    const __m256 tminDen = _mm256_set1_ps(static_cast<float>(ray->tMinDen));
    const __m256 tNum = _mm256_set1_ps(static_cast<float>(ray->tNum));
    const __m256 den = _mm256_set1_ps(static_cast<float>(ray->hitDen));
    __m256 hit = _mm256_and_ps(_mm256_cmp_ps(_mm256_mul_ps(tminNum, A), _mm256_mul_ps(tminDen, t), _CMP_LT_OQ),
                               _mm256_cmp_ps(_mm256_mul_ps(den, t), _mm256_mul_ps(tNum, A), _CMP_LT_OQ));
    hit = _mm256_and_ps(hit, inside);
    const int mask = _mm256_movemask_ps(hit);
    if (!mask)
        return false;
    int w;
    alignas(32) float tn[8], aa[8], uu[8], vv[8];
    _mm256_store_ps(uu, V);
    _mm256_store_ps(vv, W);
    if ((mask & (mask - 1)) == 0) {
        w = __builtin_ctz(static_cast<unsigned>(mask));
        _mm256_store_ps(tn, t);
        _mm256_store_ps(aa, A);
    } else {
        _mm256_store_ps(tn, _mm256_blendv_ps(_mm256_set1_ps(1.0f), t, hit));
        _mm256_store_ps(aa, _mm256_blendv_ps(zero, A, hit));
        w = ArborDetail::packWinner<float, 8>(tn, aa);
    }
    ray->uNum = uu[w];
    ray->vNum = vv[w];
    ray->tNum = tn[w];
    ray->hitDen = aa[w];
    ray->hitInstance = instanceOf(w);
    ray->hitPrimitive = primitive[w];
    ray->hitLane = 0;
    return true;
}

namespace ArborDetail {

// The test of four double lanes, shared by the packs of four triangles and
// of two pairs: load(corner, row) loads the four lanes' coordinates of a
// corner (0 to 2) on the frame's axis whose 32-byte row offset is row
// (the sheared ray's rowX, rowY or rowZ); record(lane)
// writes the lane's instance and primitive into the ray. The same
// operations on the same corners give the same hits bit for bit, whichever
// pack the corners come from.
template <class Load, class Record>
inline __attribute__((always_inline)) bool intersect4(Ray* ray, const ShearedRay<double>& sr, bool skipMisses,
                                                      const Load& load, const Record& record)
{
    const __m256d sign = _mm256_castsi256_pd(_mm256_set1_epi64x(static_cast<long long>(0x8000000000000000ull)));
    auto at = [&](int corner, ptrdiff_t row, __m256d origin) { return _mm256_sub_pd(load(corner, row), origin); };
    const __m256d oX = _mm256_set1_pd(sr.o[sr.kx]), oY = _mm256_set1_pd(sr.o[sr.ky]), oZ = _mm256_set1_pd(sr.o[sr.kz]);
    const __m256d sx = _mm256_set1_pd(sr.sx), sy = _mm256_set1_pd(sr.sy), sz = _mm256_set1_pd(sr.sz);
    const __m256d az = at(0, sr.rowZ, oZ), bz = at(1, sr.rowZ, oZ), cz = at(2, sr.rowZ, oZ);
    const __m256d ax = _mm256_fnmadd_pd(sx, az, at(0, sr.rowX, oX)), ay = _mm256_fnmadd_pd(sy, az, at(0, sr.rowY, oY));
    const __m256d bx = _mm256_fnmadd_pd(sx, bz, at(1, sr.rowX, oX)), by = _mm256_fnmadd_pd(sy, bz, at(1, sr.rowY, oY));
    const __m256d cx = _mm256_fnmadd_pd(sx, cz, at(2, sr.rowX, oX)), cy = _mm256_fnmadd_pd(sy, cz, at(2, sr.rowY, oY));
    __m256d U = edgeFunction4(bx, by, cx, cy);
    __m256d V = edgeFunction4(cx, cy, ax, ay);
    __m256d W = edgeFunction4(ax, ay, bx, by);
    const __m256d det = _mm256_add_pd(_mm256_add_pd(U, V), W);
    const __m256d s = _mm256_and_pd(det, sign);
    const __m256d A = _mm256_andnot_pd(sign, det);
    const __m256d u0 = U, v0 = V, w0 = W;
    U = _mm256_xor_pd(U, s);
    V = _mm256_xor_pd(V, s);
    W = _mm256_xor_pd(W, s);
    // The ray passes inside the edges of few of the triangles whose leaf
    // box it enters: the distances only for a pack where it passes inside
    // any (the same values, so the same hits, as computed together).
    const __m256d zero = _mm256_setzero_pd();
    const __m256d inside =
        _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(U, zero, _CMP_GE_OQ), _mm256_cmp_pd(V, zero, _CMP_GE_OQ)),
                      _mm256_and_pd(_mm256_cmp_pd(W, zero, _CMP_GE_OQ), _mm256_cmp_pd(A, zero, _CMP_GT_OQ)));
    if (skipMisses && _mm256_testz_pd(inside, inside))
        return false;
    const __m256d t =
        _mm256_xor_pd(_mm256_mul_pd(sz, _mm256_fmadd_pd(w0, cz, _mm256_fmadd_pd(v0, bz, _mm256_mul_pd(u0, az)))), s);

    const __m256d tminNum = _mm256_set1_pd(ray->tMinNum), tminDen = _mm256_set1_pd(ray->tMinDen);
    const __m256d tNum = _mm256_set1_pd(ray->tNum), den = _mm256_set1_pd(ray->hitDen);
    __m256d hit = _mm256_and_pd(_mm256_cmp_pd(_mm256_mul_pd(tminNum, A), _mm256_mul_pd(tminDen, t), _CMP_LT_OQ),
                                _mm256_cmp_pd(_mm256_mul_pd(den, t), _mm256_mul_pd(tNum, A), _CMP_LT_OQ));
    hit = _mm256_and_pd(hit, inside);
    const int mask = _mm256_movemask_pd(hit);
    if (!mask)
        return false;
    alignas(32) double tn[4], aa[4], uu[4], vv[4];
    _mm256_store_pd(tn, _mm256_blendv_pd(_mm256_set1_pd(1.0), t, hit));
    _mm256_store_pd(aa, _mm256_blendv_pd(zero, A, hit));
    _mm256_store_pd(uu, V);
    _mm256_store_pd(vv, W);
    const int w = (mask & (mask - 1)) == 0 ? __builtin_ctz(static_cast<unsigned>(mask)) : packWinner<double, 4>(tn, aa);
    ray->uNum = uu[w];
    ray->vNum = vv[w];
    ray->tNum = tn[w];
    ray->hitDen = aa[w];
    record(w);
    return true;
}

} // namespace ArborDetail

template <>
inline bool PrebakedTrianglePack<double, 4>::intersect(Ray* ray, const ArborDetail::ShearedRay<double>& sr, bool skipMisses) const
{
    static_assert(sizeof(double) * 4 == 32);
    const char* corners = reinterpret_cast<const char*>(p0x);
    return ArborDetail::intersect4(
        ray, sr, skipMisses,
        [&](int corner, ptrdiff_t row) {
            return _mm256_load_pd(reinterpret_cast<const double*>(corners + corner * 96 + row));
        },
        [&](int w) {
            ray->hitInstance = instanceOf(w);
            ray->hitPrimitive = primitive[w];
            ray->hitLane = ArborDetail::packLane(this, w, false);
        });
}

// Four triangles of a mesh as two pairs that share an edge, each pair's four
// corners held once: 256 bytes (four cache lines) where four triangles of
// their own take 320. Pair k (0 or 1) keeps its corners in slots 0 to 3;
// its first triangle is slots 0, 1, 2 in lane k, its second the slots
// `second` in lane 2 + k, both in the triangle's own corner order, so that
// the test sees each triangle's corners as a pack of four would and gives
// the same hits bit for bit. The slots of the second triangle are the
// pack's, the same for both pairs. A pair without a second triangle repeats
// one of the second's corners of the first in slot 3 (a second triangle with
// a corner twice never hits); an empty pair is all zero.
struct alignas(64) PairedTrianglePack
{
    // Slot s, axis a: the two pairs' coordinates, 16 bytes.
    double corners[4][3][2] = {};
    // The byte offsets of the second triangles' corner slots (slot * 48).
    uint8_t second[3] = {0, 96, 144};
    int32_t primitive[4] = {};
    Instance* instance = nullptr;

    // Pair k from its first triangle's corners (a, b, c), the second
    // triangle's corner slots and its fourth corner d.
    void setPair(int k, const GableMath::Vec3<double>& a, const GableMath::Vec3<double>& b,
                 const GableMath::Vec3<double>& c, const GableMath::Vec3<double>& d)
    {
        const GableMath::Vec3<double>* p[4] = {&a, &b, &c, &d};
        for (int s = 0; s < 4; ++s)
            for (int axis = 0; axis < 3; ++axis)
                corners[s][axis][k] = (*p[s])[axis];
    }
    void setSecondSlots(int s0, int s1, int s2)
    {
        second[0] = static_cast<uint8_t>(48 * s0);
        second[1] = static_cast<uint8_t>(48 * s1);
        second[2] = static_cast<uint8_t>(48 * s2);
    }
    int secondSlot(int corner) const { return second[corner] / 48; }
    // Lane i's corner (0 to 2) on an axis.
    double corner(int i, int c, int axis) const { return corners[i < 2 ? c : secondSlot(c)][axis][i & 1]; }

    bool intersect(Ray* ray) const { return intersect(ray, ArborDetail::ShearedRay<double>(*ray)); }
    bool intersect(Ray* ray, const ArborDetail::ShearedRay<double>& sr, bool skipMisses = true) const
    {
        const char* base = reinterpret_cast<const char*>(corners);
        // The frame's axis as the offset of a 16-byte row: half the 32-byte one.
        return ArborDetail::intersect4(
            ray, sr, skipMisses,
            [&](int c, ptrdiff_t row) {
                const char* at = base + (row >> 1);
                const __m128d first = _mm_load_pd(reinterpret_cast<const double*>(at + 48 * c));
                const __m128d other = _mm_load_pd(reinterpret_cast<const double*>(at + second[c]));
                return _mm256_insertf128_pd(_mm256_castpd128_pd256(first), other, 1);
            },
            [&](int w) {
                ray->hitInstance = instance;
                ray->hitPrimitive = primitive[w];
                ray->hitLane = ArborDetail::packLane(this, w, true);
            });
    }
    // The lane-by-lane form, as PrebakedTrianglePack's.
    bool intersectScalar(Ray* ray) const;
};
static_assert(sizeof(PairedTrianglePack) == 256);

template <class T, int N>
bool PrebakedTrianglePack<T, N>::intersect(Ray* ray, const ArborDetail::ShearedRay<T>&, bool) const
{
    return intersectScalar(ray);
}

template <class T, int N>
bool PrebakedTrianglePack<T, N>::intersect(Ray* ray) const
{
    if constexpr ((sizeof(T) == 4 && N == 8) || (sizeof(T) == 8 && N == 4))
        return intersect(ray, ArborDetail::ShearedRay<T>(*ray));
    else
        return intersectScalar(ray);
}

inline bool PairedTrianglePack::intersectScalar(Ray* ray) const
{
    // The four lanes' corners as a pack of four holds them, then its test.
    PrebakedTrianglePack<double, 4> pack;
    for (int i = 0; i < 4; ++i)
        pack.setLane(i, corner(i, 0, 0), corner(i, 0, 1), corner(i, 0, 2), corner(i, 1, 0), corner(i, 1, 1),
                     corner(i, 1, 2), corner(i, 2, 0), corner(i, 2, 1), corner(i, 2, 2), instance, primitive[i]);
    if (!pack.intersectScalar(ray))
        return false;
    // The lane of this pack, not of the copy.
    ray->hitLane = ArborDetail::packLane(this, static_cast<int>(ray->hitLane & 3), true);
    return true;
}

namespace ArborDetail {

// The primitive of a hit's lane (Ray::hitLane, non-zero) and, into p, the
// corners its test read, in the triangle's own corner order: the same
// numbers the tree was built from.
inline int32_t laneCorners(uintptr_t lane, GableMath::Vec3<double>* p)
{
    const int i = static_cast<int>(lane & 3);
    if (lane & kPairedLane) {
        const auto* pack = reinterpret_cast<const PairedTrianglePack*>(lane & ~kLaneBits);
        for (int c = 0; c < 3; ++c)
            p[c] = GableMath::Vec3<double>(pack->corner(i, c, 0), pack->corner(i, c, 1), pack->corner(i, c, 2));
        return pack->primitive[i];
    }
    const auto* pack = reinterpret_cast<const PrebakedTrianglePack<double, 4>*>(lane & ~kLaneBits);
    p[0] = GableMath::Vec3<double>(pack->p0x[i], pack->p0y[i], pack->p0z[i]);
    p[1] = GableMath::Vec3<double>(pack->p1x[i], pack->p1y[i], pack->p1z[i]);
    p[2] = GableMath::Vec3<double>(pack->p2x[i], pack->p2y[i], pack->p2z[i]);
    return pack->primitive[i];
}

} // namespace ArborDetail
