#pragma once

#include "core/ray.h"
#include "intersectors/arbor/aabb.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <immintrin.h>
#include <limits>

// N boxes in structure-of-arrays form (centre and half extent per lane), the
// box part of a four-wide inner node. An empty box is stored as centre 0 with
// a negative half extent and is never hit.
template <class T, int N>
struct alignas(32) PackedAABB
{
    T cx[N] = {};
    T cy[N] = {};
    T cz[N] = {};
    T hx[N] = {};
    T hy[N] = {};
    T hz[N] = {};

    // Entry and exit distance of every lane and the order in which to visit
    // the lanes: slot 0 holds the hit lane with the smallest exit, missed
    // lanes carry -1.
    struct BoxInt
    {
        T entry[N];
        T exit[N];
        int32_t order[N];
    };

    // Stores the box in lane i as centre (min + max) / 2 and half extent
    // max - centre, computed in T; the half extent is widened by the rounding
    // steps that centre +- half extent would otherwise cut off the box, so
    // that a lane always covers its box.
    void setLane(int i, const AABB<T>& box)
    {
        GableMath::Vec3<T> c = (box.min + box.max) * T(0.5);
        GableMath::Vec3<T> h = box.max - c;
        if (!box.isEmpty()) {
            // A few rounding steps of the box's coordinates more, for the
            // rounding of the slab distances against rays near its faces.
            const T eps = std::numeric_limits<T>::epsilon() * T(4);
            for (int a = 0; a < 3; ++a) {
                while (c[a] + h[a] < box.max[a] || c[a] - h[a] > box.min[a])
                    h[a] = std::nextafter(h[a], std::numeric_limits<T>::infinity());
                h[a] += (std::fabs(c[a]) + h[a]) * eps;
            }
        }
        cx[i] = c.x;
        cy[i] = c.y;
        cz[i] = c.z;
        hx[i] = h.x;
        hy[i] = h.y;
        hz[i] = h.z;
    }
    void clearLane(int i)
    {
        cx[i] = cy[i] = cz[i] = T(0);
        hx[i] = hy[i] = hz[i] = T(0);
    }

    // Bit i of the result is set when lane i is entered within the ray's
    // current range; the record is always filled.
    int rayIntersection(BoxInt& result, const Ray& ray) const;

    // The portable form of the test, lane by lane, with the same operations
    // in the same order as the vector forms.
    int rayIntersectionScalar(BoxInt& result, const Ray& ray) const;
};

namespace ArborDetail {

template <class T>
inline T flipSign(T h, T r)
{
    // h with its sign flipped when the sign bit of r is set.
    if constexpr (sizeof(T) == 4) {
        uint32_t hb, rb;
        std::memcpy(&hb, &h, 4);
        std::memcpy(&rb, &r, 4);
        hb ^= rb & 0x80000000u;
        std::memcpy(&h, &hb, 4);
    } else {
        uint64_t hb, rb;
        std::memcpy(&hb, &h, 8);
        std::memcpy(&rb, &r, 8);
        hb ^= rb & 0x8000000000000000ull;
        std::memcpy(&h, &hb, 8);
    }
    return h;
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

} // namespace ArborDetail

template <class T, int N>
int PackedAABB<T, N>::rayIntersectionScalar(BoxInt& r, const Ray& ray) const
{
    using namespace ArborDetail;
    T ox, oy, oz, rx, ry, rz;
    if constexpr (sizeof(T) == 4) {
        ox = ray.originF.x; oy = ray.originF.y; oz = ray.originF.z;
        rx = ray.inverseDirectionF.x; ry = ray.inverseDirectionF.y; rz = ray.inverseDirectionF.z;
    } else {
        ox = ray.origin.x; oy = ray.origin.y; oz = ray.origin.z;
        rx = ray.inverseDirection.x; ry = ray.inverseDirection.y; rz = ray.inverseDirection.z;
    }
    const T tminNum = static_cast<T>(ray.tMinNum), tminDen = static_cast<T>(ray.tMinDen);
    const T tNum = static_cast<T>(ray.tNum), den = static_cast<T>(ray.hitDen);
    int mask = 0;
    for (int i = 0; i < N; ++i) {
        T hxs = flipSign(hx[i], rx), hys = flipSign(hy[i], ry), hzs = flipSign(hz[i], rz);
        T nx = (cx[i] - ox - hxs) * rx, fx = (cx[i] - ox + hxs) * rx;
        T ny = (cy[i] - oy - hys) * ry, fy = (cy[i] - oy + hys) * ry;
        T nz = (cz[i] - oz - hzs) * rz, fz = (cz[i] - oz + hzs) * rz;
        T entry = pmax(nz, pmax(ny, nx)) * lowerScale<T>();
        T exit = pmin(fz, pmin(fy, fx)) * upperScale<T>();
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
namespace ArborDetail {

inline __m128 signMaskF() { return _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(0x80000000u))); }
inline __m256d signMaskD() { return _mm256_castsi256_pd(_mm256_set1_epi64x(static_cast<long long>(0x8000000000000000ull))); }

} // namespace ArborDetail

template <>
inline int PackedAABB<float, 4>::rayIntersection(BoxInt& r, const Ray& ray) const
{
    const __m128 sign = ArborDetail::signMaskF();
    const __m128 maxreal = _mm_set1_ps(std::numeric_limits<float>::max());
    const __m128i idxHit = _mm_setr_epi32(0, 1, 2, 3);
    const __m128i idxNoHit = _mm_set1_epi32(-1);

    const __m128 ox = _mm_set1_ps(ray.originF.x), oy = _mm_set1_ps(ray.originF.y), oz = _mm_set1_ps(ray.originF.z);
    const __m128 rx = _mm_set1_ps(ray.inverseDirectionF.x), ry = _mm_set1_ps(ray.inverseDirectionF.y),
                 rz = _mm_set1_ps(ray.inverseDirectionF.z);

    __m128 hxs = _mm_xor_ps(_mm_load_ps(hx), _mm_and_ps(rx, sign));
    __m128 hys = _mm_xor_ps(_mm_load_ps(hy), _mm_and_ps(ry, sign));
    __m128 hzs = _mm_xor_ps(_mm_load_ps(hz), _mm_and_ps(rz, sign));
    __m128 dx = _mm_sub_ps(_mm_load_ps(cx), ox);
    __m128 dy = _mm_sub_ps(_mm_load_ps(cy), oy);
    __m128 dz = _mm_sub_ps(_mm_load_ps(cz), oz);
    __m128 nx = _mm_mul_ps(_mm_sub_ps(dx, hxs), rx), fx = _mm_mul_ps(_mm_add_ps(dx, hxs), rx);
    __m128 ny = _mm_mul_ps(_mm_sub_ps(dy, hys), ry), fy = _mm_mul_ps(_mm_add_ps(dy, hys), ry);
    __m128 nz = _mm_mul_ps(_mm_sub_ps(dz, hzs), rz), fz = _mm_mul_ps(_mm_add_ps(dz, hzs), rz);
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
    const __m256d sign = ArborDetail::signMaskD();
    const __m256d maxreal = _mm256_set1_pd(std::numeric_limits<double>::max());

    const __m256d ox = _mm256_set1_pd(ray.origin.x), oy = _mm256_set1_pd(ray.origin.y), oz = _mm256_set1_pd(ray.origin.z);
    const __m256d rx = _mm256_set1_pd(ray.inverseDirection.x), ry = _mm256_set1_pd(ray.inverseDirection.y),
                  rz = _mm256_set1_pd(ray.inverseDirection.z);

    __m256d hxs = _mm256_xor_pd(_mm256_load_pd(hx), _mm256_and_pd(rx, sign));
    __m256d hys = _mm256_xor_pd(_mm256_load_pd(hy), _mm256_and_pd(ry, sign));
    __m256d hzs = _mm256_xor_pd(_mm256_load_pd(hz), _mm256_and_pd(rz, sign));
    __m256d dx = _mm256_sub_pd(_mm256_load_pd(cx), ox);
    __m256d dy = _mm256_sub_pd(_mm256_load_pd(cy), oy);
    __m256d dz = _mm256_sub_pd(_mm256_load_pd(cz), oz);
    __m256d nx = _mm256_mul_pd(_mm256_sub_pd(dx, hxs), rx), fx = _mm256_mul_pd(_mm256_add_pd(dx, hxs), rx);
    __m256d ny = _mm256_mul_pd(_mm256_sub_pd(dy, hys), ry), fy = _mm256_mul_pd(_mm256_add_pd(dy, hys), ry);
    __m256d nz = _mm256_mul_pd(_mm256_sub_pd(dz, hzs), rz), fz = _mm256_mul_pd(_mm256_add_pd(dz, hzs), rz);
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
