#pragma once

#include "core/ray.h"
#include "intersectors/arbor/aabb.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <immintrin.h>
#include <limits>

// N boxes in structure-of-arrays form, the box part of a four-wide inner
// node: per axis the lower planes of the N lanes, then their upper planes
// (min x, max x, min y, max y, min z, max z). A ray picks per axis which of
// the two it enters first from the sign of its direction, so the slab test
// is one difference and one product per plane. An empty box (min above
// max) is never hit.
template <class T, int N>
struct alignas(32) PackedAABB
{
    T planes[6][N] = {};

    enum Plane : int
    {
        MinX = 0,
        MaxX = 1,
        MinY = 2,
        MaxY = 3,
        MinZ = 4,
        MaxZ = 5,
    };

    // Entry and exit distance of every lane and the order in which to visit
    // the lanes: slot 0 holds the hit lane with the smallest exit, missed
    // lanes carry -1.
    struct BoxInt
    {
        T entry[N];
        T exit[N];
        int32_t order[N];
    };

    // Stores the box in lane i exactly as given.
    void setLane(int i, const AABB<T>& box)
    {
        planes[MinX][i] = box.min.x;
        planes[MaxX][i] = box.max.x;
        planes[MinY][i] = box.min.y;
        planes[MaxY][i] = box.max.y;
        planes[MinZ][i] = box.min.z;
        planes[MaxZ][i] = box.max.z;
    }
    // Stores a double box in a float lane, rounded outwards
    // (toOutwardFloatBox): the lane holds all of the box.
    template <class U>
        requires(sizeof(T) == 4 && sizeof(U) == 8)
    void setLane(int i, const AABB<U>& box)
    {
        setLane(i, toOutwardFloatBox(box));
    }
    // An unused lane: the empty box.
    void clearLane(int i) { setLane(i, AABB<T>()); }

    const T* lower(int axis) const { return planes[2 * axis]; }
    const T* upper(int axis) const { return planes[2 * axis + 1]; }

    // Bit i of the result is set when lane i is entered within the ray's
    // current range; the record is always filled.
    int rayIntersection(BoxInt& result, const Ray& ray) const;

    // The portable form of the test, lane by lane, with the same operations
    // in the same order as the vector forms.
    int rayIntersectionScalar(BoxInt& result, const Ray& ray) const;
};

namespace ArborDetail {

// The plane a ray with inverse direction component r meets first on an
// axis: the upper one when the sign bit of r is set (so r = -inf from a
// direction component -0 counts as negative).
template <class T>
inline int nearPlaneOffset(T r)
{
    return std::signbit(r) ? 1 : 0;
}
// The slab distances are rounded; scaling the entry down and the exit up by
// a few rounding steps keeps rays that pass exactly through a box corner or
// edge (a mesh vertex or edge) inside the box.
template <class T>
constexpr T lowerScale() { return sizeof(T) == 4 ? T(1) - T(16) * T(1.1920928955078125e-07) : T(1) - T(16) * T(2.220446049250313e-16); }
template <class T>
constexpr T upperScale() { return sizeof(T) == 4 ? T(1) + T(16) * T(1.1920928955078125e-07) : T(1) + T(16) * T(2.220446049250313e-16); }

template <class T>
inline T pmax(T p, T q) { return p > q ? p : q; }
template <class T>
inline T pmin(T p, T q) { return p < q ? p : q; }

template <class T, int N>
inline void orderLanes(typename PackedAABB<T, N>::BoxInt& r)
{
    auto swapSlots = [&r](int a, int b) {
        std::swap(r.entry[a], r.entry[b]);
        std::swap(r.exit[a], r.exit[b]);
        std::swap(r.order[a], r.order[b]);
    };
    if (r.exit[1] < r.exit[0])
        swapSlots(0, 1);
    if (r.exit[3] < r.exit[2])
        swapSlots(2, 3);
    if (r.exit[2] < r.exit[0]) {
        swapSlots(0, 2);
        swapSlots(1, 3);
    }
}

// The ray's origin and inverse direction as the boxes of precision T test
// them: the float copies for float boxes, the double values for double ones.
template <class T>
inline void boxRayValues(const Ray& ray, T (&o)[3], T (&rd)[3])
{
    if constexpr (sizeof(T) == 4) {
        o[0] = ray.originF.x; o[1] = ray.originF.y; o[2] = ray.originF.z;
        rd[0] = ray.inverseDirectionF.x; rd[1] = ray.inverseDirectionF.y; rd[2] = ray.inverseDirectionF.z;
    } else {
        o[0] = ray.origin.x; o[1] = ray.origin.y; o[2] = ray.origin.z;
        rd[0] = ray.inverseDirection.x; rd[1] = ray.inverseDirection.y; rd[2] = ray.inverseDirection.z;
    }
}

} // namespace ArborDetail

template <class T, int N>
int PackedAABB<T, N>::rayIntersectionScalar(BoxInt& r, const Ray& ray) const
{
    using namespace ArborDetail;
    T o[3], rd[3];
    boxRayValues(ray, o, rd);
    const T tminNum = static_cast<T>(ray.tMinNum), tminDen = static_cast<T>(ray.tMinDen);
    const T tNum = static_cast<T>(ray.tNum), den = static_cast<T>(ray.hitDen);
    int mask = 0;
    for (int i = 0; i < N; ++i) {
        T nearD[3], farD[3];
        for (int a = 0; a < 3; ++a) {
            const int k = nearPlaneOffset(rd[a]);
            nearD[a] = (planes[2 * a + k][i] - o[a]) * rd[a];
            farD[a] = (planes[2 * a + 1 - k][i] - o[a]) * rd[a];
        }
        T entry = pmax(nearD[2], pmax(nearD[1], nearD[0])) * lowerScale<T>();
        T exit = pmin(farD[2], pmin(farD[1], farD[0])) * upperScale<T>();
        bool hit = entry <= exit && tminNum < tminDen * exit && den * entry < tNum;
        r.entry[i] = entry;
        r.exit[i] = hit ? exit : std::numeric_limits<T>::max();
        r.order[i] = hit ? i : -1;
        if (hit)
            mask |= 1 << i;
    }
    if constexpr (N == 4)
        orderLanes<T, N>(r);
    return mask;
}

// The vector forms, inline so that traversal loops get them in place.
template <>
inline int PackedAABB<float, 4>::rayIntersection(BoxInt& r, const Ray& ray) const
{
    using ArborDetail::nearPlaneOffset;
    const __m128 maxreal = _mm_set1_ps(std::numeric_limits<float>::max());
    const __m128i idxHit = _mm_setr_epi32(0, 1, 2, 3);
    const __m128i idxNoHit = _mm_set1_epi32(-1);
    const float rdx = ray.inverseDirectionF.x, rdy = ray.inverseDirectionF.y, rdz = ray.inverseDirectionF.z;
    const int kx = nearPlaneOffset(rdx), ky = nearPlaneOffset(rdy), kz = nearPlaneOffset(rdz);

    const __m128 ox = _mm_set1_ps(ray.originF.x), oy = _mm_set1_ps(ray.originF.y), oz = _mm_set1_ps(ray.originF.z);
    const __m128 rx = _mm_set1_ps(rdx), ry = _mm_set1_ps(rdy), rz = _mm_set1_ps(rdz);
    __m128 nx = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(planes[MinX + kx]), ox), rx);
    __m128 fx = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(planes[MaxX - kx]), ox), rx);
    __m128 ny = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(planes[MinY + ky]), oy), ry);
    __m128 fy = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(planes[MaxY - ky]), oy), ry);
    __m128 nz = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(planes[MinZ + kz]), oz), rz);
    __m128 fz = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(planes[MaxZ - kz]), oz), rz);
    __m128 entry = _mm_mul_ps(_mm_max_ps(nz, _mm_max_ps(ny, nx)), _mm_set1_ps(ArborDetail::lowerScale<float>()));
    __m128 exit = _mm_mul_ps(_mm_min_ps(fz, _mm_min_ps(fy, fx)), _mm_set1_ps(ArborDetail::upperScale<float>()));

    const __m128 tminNum = _mm_set1_ps(static_cast<float>(ray.tMinNum));
    const __m128 tminDen = _mm_set1_ps(static_cast<float>(ray.tMinDen));
    const __m128 tNum = _mm_set1_ps(static_cast<float>(ray.tNum));
    const __m128 den = _mm_set1_ps(static_cast<float>(ray.hitDen));
    __m128 hit = _mm_and_ps(_mm_cmple_ps(entry, exit),
                            _mm_and_ps(_mm_cmplt_ps(tminNum, _mm_mul_ps(tminDen, exit)),
                                       _mm_cmplt_ps(_mm_mul_ps(den, entry), tNum)));
    int mask = _mm_movemask_ps(hit);
    _mm_storeu_ps(r.entry, entry);
    _mm_storeu_ps(r.exit, _mm_blendv_ps(maxreal, exit, hit));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(r.order),
                     _mm_castps_si128(_mm_blendv_ps(_mm_castsi128_ps(idxNoHit), _mm_castsi128_ps(idxHit), hit)));
    ArborDetail::orderLanes<float, 4>(r);
    return mask;
}

template <>
inline int PackedAABB<double, 4>::rayIntersection(BoxInt& r, const Ray& ray) const
{
    using ArborDetail::nearPlaneOffset;
    const __m256d maxreal = _mm256_set1_pd(std::numeric_limits<double>::max());
    const double rdx = ray.inverseDirection.x, rdy = ray.inverseDirection.y, rdz = ray.inverseDirection.z;
    const int kx = nearPlaneOffset(rdx), ky = nearPlaneOffset(rdy), kz = nearPlaneOffset(rdz);

    const __m256d ox = _mm256_set1_pd(ray.origin.x), oy = _mm256_set1_pd(ray.origin.y), oz = _mm256_set1_pd(ray.origin.z);
    const __m256d rx = _mm256_set1_pd(rdx), ry = _mm256_set1_pd(rdy), rz = _mm256_set1_pd(rdz);
    __m256d nx = _mm256_mul_pd(_mm256_sub_pd(_mm256_load_pd(planes[MinX + kx]), ox), rx);
    __m256d fx = _mm256_mul_pd(_mm256_sub_pd(_mm256_load_pd(planes[MaxX - kx]), ox), rx);
    __m256d ny = _mm256_mul_pd(_mm256_sub_pd(_mm256_load_pd(planes[MinY + ky]), oy), ry);
    __m256d fy = _mm256_mul_pd(_mm256_sub_pd(_mm256_load_pd(planes[MaxY - ky]), oy), ry);
    __m256d nz = _mm256_mul_pd(_mm256_sub_pd(_mm256_load_pd(planes[MinZ + kz]), oz), rz);
    __m256d fz = _mm256_mul_pd(_mm256_sub_pd(_mm256_load_pd(planes[MaxZ - kz]), oz), rz);
    __m256d entry = _mm256_mul_pd(_mm256_max_pd(nz, _mm256_max_pd(ny, nx)), _mm256_set1_pd(ArborDetail::lowerScale<double>()));
    __m256d exit = _mm256_mul_pd(_mm256_min_pd(fz, _mm256_min_pd(fy, fx)), _mm256_set1_pd(ArborDetail::upperScale<double>()));

    const __m256d tminNum = _mm256_set1_pd(ray.tMinNum), tminDen = _mm256_set1_pd(ray.tMinDen);
    const __m256d tNum = _mm256_set1_pd(ray.tNum), den = _mm256_set1_pd(ray.hitDen);
    __m256d hit = _mm256_and_pd(_mm256_cmp_pd(entry, exit, _CMP_LE_OQ),
                                _mm256_and_pd(_mm256_cmp_pd(tminNum, _mm256_mul_pd(tminDen, exit), _CMP_LT_OQ),
                                              _mm256_cmp_pd(_mm256_mul_pd(den, entry), tNum, _CMP_LT_OQ)));
    int mask = _mm256_movemask_pd(hit);
    _mm256_storeu_pd(r.entry, entry);
    _mm256_storeu_pd(r.exit, _mm256_blendv_pd(maxreal, exit, hit));
    for (int i = 0; i < 4; ++i)
        r.order[i] = (mask >> i) & 1 ? i : -1;
    ArborDetail::orderLanes<double, 4>(r);
    return mask;
}

template <class T, int N>
int PackedAABB<T, N>::rayIntersection(BoxInt& result, const Ray& ray) const
{
    return rayIntersectionScalar(result, ray);
}
