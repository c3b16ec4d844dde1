#include "intersectors/arbor/prebakedtrianglepack.h"

#include <immintrin.h>

namespace {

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

} // namespace

template <>
bool PrebakedTrianglePack<float, 8>::intersect(Ray* ray) const
{
    const __m256 sign = _mm256_castsi256_ps(_mm256_set1_epi32(static_cast<int>(0x80000000u)));
    const __m256 dx = _mm256_set1_ps(ray->directionF.x), dy = _mm256_set1_ps(ray->directionF.y),
                 dz = _mm256_set1_ps(ray->directionF.z);
    const __m256 ox = _mm256_set1_ps(ray->originF.x), oy = _mm256_set1_ps(ray->originF.y),
                 oz = _mm256_set1_ps(ray->originF.z);
    const __m256 ax = _mm256_sub_ps(_mm256_load_ps(p0x), ox), ay = _mm256_sub_ps(_mm256_load_ps(p0y), oy),
                 az = _mm256_sub_ps(_mm256_load_ps(p0z), oz);
    const __m256 bx = _mm256_sub_ps(_mm256_load_ps(p1x), ox), by = _mm256_sub_ps(_mm256_load_ps(p1y), oy),
                 bz = _mm256_sub_ps(_mm256_load_ps(p1z), oz);
    const __m256 cx = _mm256_sub_ps(_mm256_load_ps(p2x), ox), cy = _mm256_sub_ps(_mm256_load_ps(p2y), oy),
                 cz = _mm256_sub_ps(_mm256_load_ps(p2z), oz);
    __m256 U = edgeValue8(cx, cy, cz, ax, ay, az, dx, dy, dz);
    __m256 V = edgeValue8(ax, ay, az, bx, by, bz, dx, dy, dz);
    __m256 W = edgeValue8(bx, by, bz, cx, cy, cz, dx, dy, dz);
    __m256 det = _mm256_mul_ps(_mm256_set1_ps(-2.0f),
                          _mm256_fmadd_ps(_mm256_load_ps(nz), dz, _mm256_fmadd_ps(_mm256_load_ps(ny), dy, _mm256_mul_ps(_mm256_load_ps(nx), dx))));
    __m256 s = _mm256_and_ps(det, sign);
    __m256 A = _mm256_andnot_ps(sign, det);
    __m256 t = _mm256_mul_ps(_mm256_set1_ps(-2.0f),
                             _mm256_fmadd_ps(_mm256_load_ps(nz), az,
                                             _mm256_fmadd_ps(_mm256_load_ps(ny), ay, _mm256_mul_ps(_mm256_load_ps(nx), ax))));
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
bool PrebakedTrianglePack<double, 4>::intersect(Ray* ray) const
{
    const __m256d sign = _mm256_castsi256_pd(_mm256_set1_epi64x(static_cast<long long>(0x8000000000000000ull)));
    const __m256d dx = _mm256_set1_pd(ray->direction.x), dy = _mm256_set1_pd(ray->direction.y),
                  dz = _mm256_set1_pd(ray->direction.z);
    const __m256d ox = _mm256_set1_pd(ray->origin.x), oy = _mm256_set1_pd(ray->origin.y),
                  oz = _mm256_set1_pd(ray->origin.z);
    const __m256d ax = _mm256_sub_pd(_mm256_load_pd(p0x), ox), ay = _mm256_sub_pd(_mm256_load_pd(p0y), oy),
                  az = _mm256_sub_pd(_mm256_load_pd(p0z), oz);
    const __m256d bx = _mm256_sub_pd(_mm256_load_pd(p1x), ox), by = _mm256_sub_pd(_mm256_load_pd(p1y), oy),
                  bz = _mm256_sub_pd(_mm256_load_pd(p1z), oz);
    const __m256d cx = _mm256_sub_pd(_mm256_load_pd(p2x), ox), cy = _mm256_sub_pd(_mm256_load_pd(p2y), oy),
                  cz = _mm256_sub_pd(_mm256_load_pd(p2z), oz);
    __m256d U = edgeValue4(cx, cy, cz, ax, ay, az, dx, dy, dz);
    __m256d V = edgeValue4(ax, ay, az, bx, by, bz, dx, dy, dz);
    __m256d W = edgeValue4(bx, by, bz, cx, cy, cz, dx, dy, dz);
    __m256d det = _mm256_mul_pd(_mm256_set1_pd(-2.0),
                          _mm256_fmadd_pd(_mm256_load_pd(nz), dz, _mm256_fmadd_pd(_mm256_load_pd(ny), dy, _mm256_mul_pd(_mm256_load_pd(nx), dx))));
    __m256d s = _mm256_and_pd(det, sign);
    __m256d A = _mm256_andnot_pd(sign, det);
    __m256d t = _mm256_mul_pd(_mm256_set1_pd(-2.0),
                              _mm256_fmadd_pd(_mm256_load_pd(nz), az,
                                              _mm256_fmadd_pd(_mm256_load_pd(ny), ay, _mm256_mul_pd(_mm256_load_pd(nx), ax))));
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

template struct PrebakedTrianglePack<float, 4>;
template struct PrebakedTrianglePack<double, 2>;
