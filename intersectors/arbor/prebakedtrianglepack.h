#pragma once

#include "core/ray.h"

#include <cmath>
#include <cstdint>
#include <immintrin.h>

class Instance;

// N triangles with their three corners, laid out for a division-free ray
// test. The test measures the ray against each edge with values that depend
// only on the edge's two corners, so that the two triangles of a shared edge
// see exactly opposite values and no ray slips through between them. Lanes
// whose geometry is all zero never hit.
//
// The normal is not stored: the test derives it from the corners with the
// same operations every time, which keeps a pack to the corners, the
// primitive numbers and the last flag in its first five cache lines.
template <class T, int N>
struct alignas(32) PrebakedTrianglePack
{
    T p0x[N] = {}, p0y[N] = {}, p0z[N] = {};
    T p1x[N] = {}, p1y[N] = {}, p1z[N] = {};
    T p2x[N] = {}, p2y[N] = {}, p2z[N] = {};
    int32_t primitive[N] = {};
    uint8_t last = 0;
    Instance* instance[N] = {};

    // The normal of lane i: (P1 - P0) x (P2 - P0), computed as E2 x E1 with
    // E1 = P1 - P0 and E2 = P0 - P2 (one fused multiply-add per component).
    void normal(int i, T& nx, T& ny, T& nz) const
    {
        T ex = p1x[i] - p0x[i], ey = p1y[i] - p0y[i], ez = p1z[i] - p0z[i];
        T fx = p0x[i] - p2x[i], fy = p0y[i] - p2y[i], fz = p0z[i] - p2z[i];
        nx = std::fma(ez, fy, -(ey * fz));
        ny = std::fma(ex, fz, -(ez * fx));
        nz = std::fma(ey, fx, -(ex * fy));
    }

    // Bakes lane i from the corners, in T.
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
        T nx, ny, nz;
        normal(i, nx, ny, nz);
        T det = T(-2) * std::fma(nz, dz, std::fma(ny, dy, nx * dx));
        T t = T(-2) * std::fma(nz, az, std::fma(ny, ay, nx * ax));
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

// The vector forms, inline so that traversal loops get them in place.
namespace ArborDetail {

// The vector forms of edgeValue: (b - a) x (a + b) . D, all lanes at once.
inline __m256 edgeValue8(__m256 ax, __m256 ay, __m256 az, __m256 bx, __m256 by, __m256 bz, __m256 dx, __m256 dy,
                         __m256 dz)
{
    __m256 ex = _mm256_sub_ps(bx, ax), ey = _mm256_sub_ps(by, ay), ez = _mm256_sub_ps(bz, az);
    __m256 sx = _mm256_add_ps(ax, bx), sy = _mm256_add_ps(ay, by), sz = _mm256_add_ps(az, bz);
    __m256 cx = _mm256_fmsub_ps(ey, sz, _mm256_mul_ps(ez, sy));
    __m256 cy = _mm256_fmsub_ps(ez, sx, _mm256_mul_ps(ex, sz));
    __m256 cz = _mm256_fmsub_ps(ex, sy, _mm256_mul_ps(ey, sx));
    return _mm256_fmadd_ps(cz, dz, _mm256_fmadd_ps(cy, dy, _mm256_mul_ps(cx, dx)));
}

inline __m256d edgeValue4(__m256d ax, __m256d ay, __m256d az, __m256d bx, __m256d by, __m256d bz, __m256d dx,
                          __m256d dy, __m256d dz)
{
    __m256d ex = _mm256_sub_pd(bx, ax), ey = _mm256_sub_pd(by, ay), ez = _mm256_sub_pd(bz, az);
    __m256d sx = _mm256_add_pd(ax, bx), sy = _mm256_add_pd(ay, by), sz = _mm256_add_pd(az, bz);
    __m256d cx = _mm256_fmsub_pd(ey, sz, _mm256_mul_pd(ez, sy));
    __m256d cy = _mm256_fmsub_pd(ez, sx, _mm256_mul_pd(ex, sz));
    __m256d cz = _mm256_fmsub_pd(ex, sy, _mm256_mul_pd(ey, sx));
    return _mm256_fmadd_pd(cz, dz, _mm256_fmadd_pd(cy, dy, _mm256_mul_pd(cx, dx)));
}

} // namespace ArborDetail

template <>
inline bool PrebakedTrianglePack<float, 8>::intersect(Ray* ray) const
{
    const __m256 sign = _mm256_castsi256_ps(_mm256_set1_epi32(static_cast<int>(0x80000000u)));
    const __m256 dx = _mm256_set1_ps(ray->directionF.x), dy = _mm256_set1_ps(ray->directionF.y),
                 dz = _mm256_set1_ps(ray->directionF.z);
    const __m256 ox = _mm256_set1_ps(ray->originF.x), oy = _mm256_set1_ps(ray->originF.y),
                 oz = _mm256_set1_ps(ray->originF.z);
    const __m256 p0X = _mm256_load_ps(p0x), p0Y = _mm256_load_ps(p0y), p0Z = _mm256_load_ps(p0z);
    const __m256 p1X = _mm256_load_ps(p1x), p1Y = _mm256_load_ps(p1y), p1Z = _mm256_load_ps(p1z);
    const __m256 p2X = _mm256_load_ps(p2x), p2Y = _mm256_load_ps(p2y), p2Z = _mm256_load_ps(p2z);
    const __m256 ax = _mm256_sub_ps(p0X, ox), ay = _mm256_sub_ps(p0Y, oy), az = _mm256_sub_ps(p0Z, oz);
    const __m256 bx = _mm256_sub_ps(p1X, ox), by = _mm256_sub_ps(p1Y, oy), bz = _mm256_sub_ps(p1Z, oz);
    const __m256 cx = _mm256_sub_ps(p2X, ox), cy = _mm256_sub_ps(p2Y, oy), cz = _mm256_sub_ps(p2Z, oz);
    // The normal E2 x E1, as normal() computes it.
    const __m256 e1x = _mm256_sub_ps(p1X, p0X), e1y = _mm256_sub_ps(p1Y, p0Y), e1z = _mm256_sub_ps(p1Z, p0Z);
    const __m256 e2x = _mm256_sub_ps(p0X, p2X), e2y = _mm256_sub_ps(p0Y, p2Y), e2z = _mm256_sub_ps(p0Z, p2Z);
    const __m256 nX = _mm256_fmsub_ps(e1z, e2y, _mm256_mul_ps(e1y, e2z));
    const __m256 nY = _mm256_fmsub_ps(e1x, e2z, _mm256_mul_ps(e1z, e2x));
    const __m256 nZ = _mm256_fmsub_ps(e1y, e2x, _mm256_mul_ps(e1x, e2y));
    __m256 U = ArborDetail::edgeValue8(cx, cy, cz, ax, ay, az, dx, dy, dz);
    __m256 V = ArborDetail::edgeValue8(ax, ay, az, bx, by, bz, dx, dy, dz);
    __m256 W = ArborDetail::edgeValue8(bx, by, bz, cx, cy, cz, dx, dy, dz);
    __m256 det = _mm256_mul_ps(_mm256_set1_ps(-2.0f), _mm256_fmadd_ps(nZ, dz, _mm256_fmadd_ps(nY, dy, _mm256_mul_ps(nX, dx))));
    __m256 s = _mm256_and_ps(det, sign);
    __m256 A = _mm256_andnot_ps(sign, det);
    __m256 t = _mm256_mul_ps(_mm256_set1_ps(-2.0f), _mm256_fmadd_ps(nZ, az, _mm256_fmadd_ps(nY, ay, _mm256_mul_ps(nX, ax))));
    t = _mm256_xor_ps(t, s);
    U = _mm256_xor_ps(U, s);
    V = _mm256_xor_ps(V, s);
    W = _mm256_xor_ps(W, s);

    const __m256 tminNum = _mm256_set1_ps(static_cast<float>(ray->tMinNum));
    const __m256 tminDen = _mm256_set1_ps(static_cast<float>(ray->tMinDen));
    const __m256 tNum = _mm256_set1_ps(static_cast<float>(ray->tNum));
    const __m256 den = _mm256_set1_ps(static_cast<float>(ray->hitDen));
    const __m256 zero = _mm256_setzero_ps();
    __m256 hit = _mm256_and_ps(_mm256_cmp_ps(_mm256_mul_ps(tminNum, A), _mm256_mul_ps(tminDen, t), _CMP_LT_OQ),
                               _mm256_cmp_ps(_mm256_mul_ps(den, t), _mm256_mul_ps(tNum, A), _CMP_LT_OQ));
    hit = _mm256_and_ps(hit, _mm256_and_ps(_mm256_cmp_ps(U, zero, _CMP_GE_OQ), _mm256_cmp_ps(V, zero, _CMP_GE_OQ)));
    hit = _mm256_and_ps(hit, _mm256_and_ps(_mm256_cmp_ps(W, zero, _CMP_GE_OQ), _mm256_cmp_ps(A, zero, _CMP_GT_OQ)));
    int mask = _mm256_movemask_ps(hit);
    if (!mask)
        return false;
    int w;
    alignas(32) float tn[8], aa[8], uu[8], vv[8];
    _mm256_store_ps(uu, U);
    _mm256_store_ps(vv, V);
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
    ray->hitInstance = instance[w];
    ray->hitPrimitive = primitive[w];
    return true;
}

template <>
inline bool PrebakedTrianglePack<double, 4>::intersect(Ray* ray) const
{
    const __m256d sign = _mm256_castsi256_pd(_mm256_set1_epi64x(static_cast<long long>(0x8000000000000000ull)));
    const __m256d dx = _mm256_set1_pd(ray->direction.x), dy = _mm256_set1_pd(ray->direction.y),
                  dz = _mm256_set1_pd(ray->direction.z);
    const __m256d ox = _mm256_set1_pd(ray->origin.x), oy = _mm256_set1_pd(ray->origin.y),
                  oz = _mm256_set1_pd(ray->origin.z);
    const __m256d p0X = _mm256_load_pd(p0x), p0Y = _mm256_load_pd(p0y), p0Z = _mm256_load_pd(p0z);
    const __m256d p1X = _mm256_load_pd(p1x), p1Y = _mm256_load_pd(p1y), p1Z = _mm256_load_pd(p1z);
    const __m256d p2X = _mm256_load_pd(p2x), p2Y = _mm256_load_pd(p2y), p2Z = _mm256_load_pd(p2z);
    const __m256d ax = _mm256_sub_pd(p0X, ox), ay = _mm256_sub_pd(p0Y, oy), az = _mm256_sub_pd(p0Z, oz);
    const __m256d bx = _mm256_sub_pd(p1X, ox), by = _mm256_sub_pd(p1Y, oy), bz = _mm256_sub_pd(p1Z, oz);
    const __m256d cx = _mm256_sub_pd(p2X, ox), cy = _mm256_sub_pd(p2Y, oy), cz = _mm256_sub_pd(p2Z, oz);
    const __m256d e1x = _mm256_sub_pd(p1X, p0X), e1y = _mm256_sub_pd(p1Y, p0Y), e1z = _mm256_sub_pd(p1Z, p0Z);
    const __m256d e2x = _mm256_sub_pd(p0X, p2X), e2y = _mm256_sub_pd(p0Y, p2Y), e2z = _mm256_sub_pd(p0Z, p2Z);
    const __m256d nX = _mm256_fmsub_pd(e1z, e2y, _mm256_mul_pd(e1y, e2z));
    const __m256d nY = _mm256_fmsub_pd(e1x, e2z, _mm256_mul_pd(e1z, e2x));
    const __m256d nZ = _mm256_fmsub_pd(e1y, e2x, _mm256_mul_pd(e1x, e2y));
    __m256d U = ArborDetail::edgeValue4(cx, cy, cz, ax, ay, az, dx, dy, dz);
    __m256d V = ArborDetail::edgeValue4(ax, ay, az, bx, by, bz, dx, dy, dz);
    __m256d W = ArborDetail::edgeValue4(bx, by, bz, cx, cy, cz, dx, dy, dz);
    __m256d det = _mm256_mul_pd(_mm256_set1_pd(-2.0), _mm256_fmadd_pd(nZ, dz, _mm256_fmadd_pd(nY, dy, _mm256_mul_pd(nX, dx))));
    __m256d s = _mm256_and_pd(det, sign);
    __m256d A = _mm256_andnot_pd(sign, det);
    __m256d t = _mm256_mul_pd(_mm256_set1_pd(-2.0), _mm256_fmadd_pd(nZ, az, _mm256_fmadd_pd(nY, ay, _mm256_mul_pd(nX, ax))));
    t = _mm256_xor_pd(t, s);
    U = _mm256_xor_pd(U, s);
    V = _mm256_xor_pd(V, s);
    W = _mm256_xor_pd(W, s);

    const __m256d tminNum = _mm256_set1_pd(ray->tMinNum), tminDen = _mm256_set1_pd(ray->tMinDen);
    const __m256d tNum = _mm256_set1_pd(ray->tNum), den = _mm256_set1_pd(ray->hitDen);
    const __m256d zero = _mm256_setzero_pd();
    __m256d hit = _mm256_and_pd(_mm256_cmp_pd(_mm256_mul_pd(tminNum, A), _mm256_mul_pd(tminDen, t), _CMP_LT_OQ),
                                _mm256_cmp_pd(_mm256_mul_pd(den, t), _mm256_mul_pd(tNum, A), _CMP_LT_OQ));
    hit = _mm256_and_pd(hit, _mm256_and_pd(_mm256_cmp_pd(U, zero, _CMP_GE_OQ), _mm256_cmp_pd(V, zero, _CMP_GE_OQ)));
    hit = _mm256_and_pd(hit, _mm256_and_pd(_mm256_cmp_pd(W, zero, _CMP_GE_OQ), _mm256_cmp_pd(A, zero, _CMP_GT_OQ)));
    int mask = _mm256_movemask_pd(hit);
    if (!mask)
        return false;
    alignas(32) double tn[4], aa[4], uu[4], vv[4];
    _mm256_store_pd(tn, _mm256_blendv_pd(_mm256_set1_pd(1.0), t, hit));
    _mm256_store_pd(aa, _mm256_blendv_pd(zero, A, hit));
    _mm256_store_pd(uu, U);
    _mm256_store_pd(vv, V);
    int w = (mask & (mask - 1)) == 0 ? __builtin_ctz(static_cast<unsigned>(mask)) : ArborDetail::packWinner<double, 4>(tn, aa);
    ray->uNum = uu[w];
    ray->vNum = vv[w];
    ray->tNum = tn[w];
    ray->hitDen = aa[w];
    ray->hitInstance = instance[w];
    ray->hitPrimitive = primitive[w];
    return true;
}

template <class T, int N>
bool PrebakedTrianglePack<T, N>::intersect(Ray* ray) const
{
    return intersectScalar(ray);
}
