#pragma once

#include "core/ray.h"

#include <cmath>
#include <cstdint>

class Instance;

// N triangles with their three corners and their normal, baked for a
// division-free ray test. The test measures the ray against each edge with
// values that depend only on the edge's two corners, so that the two
// triangles of a shared edge see exactly opposite values and no ray slips
// through between them. Lanes whose geometry is all zero never hit.
template <class T, int N>
struct alignas(32) PrebakedTrianglePack
{
    T p0x[N] = {}, p0y[N] = {}, p0z[N] = {};
    T p1x[N] = {}, p1y[N] = {}, p1z[N] = {};
    T p2x[N] = {}, p2y[N] = {}, p2z[N] = {};
    T nx[N] = {}, ny[N] = {}, nz[N] = {};
    Instance* instance[N] = {};
    int32_t primitive[N] = {};
    uint8_t last = 0;

    // Bakes lane i from the corners, in T. The normal is (P1 - P0) x (P2 - P0),
    // computed as E2 x E1 with E1 = P1 - P0 and E2 = P0 - P2.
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
        T ex = bx - ax, ey = by - ay, ez = bz - az;
        T fx = ax - cx, fy = ay - cy, fz = az - cz;
        nx[i] = std::fma(ez, fy, -(ey * fz));
        ny[i] = std::fma(ex, fz, -(ez * fx));
        nz[i] = std::fma(ey, fx, -(ex * fy));
        instance[i] = inst;
        primitive[i] = prim;
    }

    // On a hit nearer than the ray's current one, writes it (t, u, v as
    // numerators over one denominator, instance, primitive) and returns true.
    bool intersect(Ray* ray) const;

    // The lane-by-lane form with the same operations as the vector forms.
    bool intersectScalar(Ray* ray) const;
};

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

// (b - a) x (a + b) . D for the edge from a to b (corners relative to the
// ray origin): exactly the negation of the value for the edge from b to a.
template <class T>
inline T edgeValue(T ax, T ay, T az, T bx, T by, T bz, T dx, T dy, T dz)
{
    T ex = bx - ax, ey = by - ay, ez = bz - az;
    T sx = ax + bx, sy = ay + by, sz = az + bz;
    T cx = std::fma(ey, sz, -(ez * sy));
    T cy = std::fma(ez, sx, -(ex * sz));
    T cz = std::fma(ex, sy, -(ey * sx));
    return std::fma(cz, dz, std::fma(cy, dy, cx * dx));
}

} // namespace ArborDetail

template <class T, int N>
bool PrebakedTrianglePack<T, N>::intersectScalar(Ray* ray) const
{
    T ox, oy, oz, dx, dy, dz;
    if constexpr (sizeof(T) == 4) {
        ox = ray->originF.x; oy = ray->originF.y; oz = ray->originF.z;
        dx = ray->directionF.x; dy = ray->directionF.y; dz = ray->directionF.z;
    } else {
        ox = ray->origin.x; oy = ray->origin.y; oz = ray->origin.z;
        dx = ray->direction.x; dy = ray->direction.y; dz = ray->direction.z;
    }
    const T tminNum = static_cast<T>(ray->tMinNum), tminDen = static_cast<T>(ray->tMinDen);
    const T tNum = static_cast<T>(ray->tNum), den = static_cast<T>(ray->hitDen);
    T tn[N], aa[N], uu[N], vv[N];
    bool any = false;
    for (int i = 0; i < N; ++i) {
        const T ax = p0x[i] - ox, ay = p0y[i] - oy, az = p0z[i] - oz;
        const T bx = p1x[i] - ox, by = p1y[i] - oy, bz = p1z[i] - oz;
        const T cx = p2x[i] - ox, cy = p2y[i] - oy, cz = p2z[i] - oz;
        // U weighs P1 (edge P2 -> P0), V weighs P2 (edge P0 -> P1), W weighs P0.
        T U = ArborDetail::edgeValue(cx, cy, cz, ax, ay, az, dx, dy, dz);
        T V = ArborDetail::edgeValue(ax, ay, az, bx, by, bz, dx, dy, dz);
        T W = ArborDetail::edgeValue(bx, by, bz, cx, cy, cz, dx, dy, dz);
        // The edge values sum to -2 N.D; the distance is -2 N.(P0 - O) over
        // that denominator, whose sign orients the edge values.
        T det = T(-2) * std::fma(nz[i], dz, std::fma(ny[i], dy, nx[i] * dx));
        T t = T(-2) * std::fma(nz[i], az, std::fma(ny[i], ay, nx[i] * ax));
        const bool neg = std::signbit(det);
        T A = std::fabs(det);
        if (neg) {
            t = -t;
            U = -U;
            V = -V;
            W = -W;
        }
        bool hit = tminNum * A < tminDen * t && den * t < tNum * A && U >= T(0) && V >= T(0) && W >= T(0) && A > T(0);
        tn[i] = hit ? t : T(1);
        aa[i] = hit ? A : T(0);
        uu[i] = U;
        vv[i] = V;
        any = any || hit;
    }
    if (!any)
        return false;
    int w = ArborDetail::packWinner<T, N>(tn, aa);
    ray->uNum = uu[w];
    ray->vNum = vv[w];
    ray->tNum = tn[w];
    ray->hitDen = aa[w];
    ray->hitInstance = instance[w];
    ray->hitPrimitive = primitive[w];
    return true;
}

template <>
bool PrebakedTrianglePack<float, 8>::intersect(Ray* ray) const;
template <>
bool PrebakedTrianglePack<double, 4>::intersect(Ray* ray) const;

template <class T, int N>
bool PrebakedTrianglePack<T, N>::intersect(Ray* ray) const
{
    return intersectScalar(ray);
}
