#pragma once

#include "core/ray.h"

#include <cmath>
#include <cstdint>

class Instance;

// N triangles with their first corner, normal and two edges baked for a
// division-free ray test: E1 = P1 - P0, E2 = P0 - P2, normal E2 x E1 (which
// equals (P1 - P0) x (P2 - P0)). Lanes whose geometry is all zero never hit.
template <class T, int N>
struct alignas(32) PrebakedTrianglePack
{
    T p0x[N] = {}, p0y[N] = {}, p0z[N] = {};
    T nx[N] = {}, ny[N] = {}, nz[N] = {};
    T e1x[N] = {}, e1y[N] = {}, e1z[N] = {};
    T e2x[N] = {}, e2y[N] = {}, e2z[N] = {};
    Instance* instance[N] = {};
    int32_t primitive[N] = {};
    uint8_t last = 0;

    // Bakes lane i from the corners, in T.
    void setLane(int i, T ax, T ay, T az, T bx, T by, T bz, T cx, T cy, T cz, Instance* inst, int32_t prim)
    {
        p0x[i] = ax;
        p0y[i] = ay;
        p0z[i] = az;
        T ex = bx - ax, ey = by - ay, ez = bz - az;
        T fx = ax - cx, fy = ay - cy, fz = az - cz;
        e1x[i] = ex;
        e1y[i] = ey;
        e1z[i] = ez;
        e2x[i] = fx;
        e2y[i] = fy;
        e2z[i] = fz;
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
        T det = std::fma(nz[i], dz, std::fma(ny[i], dy, nx[i] * dx));
        bool neg = std::signbit(det);
        T A = std::fabs(det);
        T qx = p0x[i] - ox, qy = p0y[i] - oy, qz = p0z[i] - oz;
        T cx = std::fma(qz, dy, -(qy * dz));
        T cy = std::fma(qx, dz, -(qz * dx));
        T cz = std::fma(qy, dx, -(qx * dy));
        T t = std::fma(nz[i], qz, std::fma(ny[i], qy, nx[i] * qx));
        T U = std::fma(e2z[i], cz, std::fma(e2y[i], cy, e2x[i] * cx));
        T V = std::fma(e1z[i], cz, std::fma(e1y[i], cy, e1x[i] * cx));
        if (neg) {
            t = -t;
            U = -U;
            V = -V;
        }
        bool hit = tminNum * A < tminDen * t && den * t < tNum * A && U >= T(0) && V >= T(0) && U + V <= A;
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
