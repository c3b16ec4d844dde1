#pragma once

#include "core/ray.h"
#include "intersectors/arbor/aabb.h"

#include <cmath>
#include <cstdint>
#include <cstring>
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

template <>
int PackedAABB<float, 4>::rayIntersection(BoxInt& result, const Ray& ray) const;
template <>
int PackedAABB<double, 4>::rayIntersection(BoxInt& result, const Ray& ray) const;

template <class T, int N>
int PackedAABB<T, N>::rayIntersection(BoxInt& result, const Ray& ray) const
{
    return rayIntersectionScalar(result, ray);
}
