#include "intersectors/arbor/prebakedtrianglepack.h"

#include <immintrin.h>

template <>
bool PrebakedTrianglePack<float, 8>::intersect(Ray* ray) const
{
    const __m256 sign = _mm256_castsi256_ps(_mm256_set1_epi32(static_cast<int>(0x80000000u)));
    const __m256 dx = _mm256_set1_ps(ray->directionF.x), dy = _mm256_set1_ps(ray->directionF.y),
                 dz = _mm256_set1_ps(ray->directionF.z);
    const __m256 n_x = _mm256_load_ps(nx), n_y = _mm256_load_ps(ny), n_z = _mm256_load_ps(nz);
    __m256 det = _mm256_fmadd_ps(n_z, dz, _mm256_fmadd_ps(n_y, dy, _mm256_mul_ps(n_x, dx)));
    __m256 s = _mm256_and_ps(det, sign);
    __m256 A = _mm256_andnot_ps(sign, det);
    __m256 qx = _mm256_sub_ps(_mm256_load_ps(p0x), _mm256_set1_ps(ray->originF.x));
    __m256 qy = _mm256_sub_ps(_mm256_load_ps(p0y), _mm256_set1_ps(ray->originF.y));
    __m256 qz = _mm256_sub_ps(_mm256_load_ps(p0z), _mm256_set1_ps(ray->originF.z));
    __m256 cx = _mm256_fmsub_ps(qz, dy, _mm256_mul_ps(qy, dz));
    __m256 cy = _mm256_fmsub_ps(qx, dz, _mm256_mul_ps(qz, dx));
    __m256 cz = _mm256_fmsub_ps(qy, dx, _mm256_mul_ps(qx, dy));
    __m256 t = _mm256_xor_ps(_mm256_fmadd_ps(n_z, qz, _mm256_fmadd_ps(n_y, qy, _mm256_mul_ps(n_x, qx))), s);
    __m256 U = _mm256_xor_ps(
        _mm256_fmadd_ps(_mm256_load_ps(e2z), cz, _mm256_fmadd_ps(_mm256_load_ps(e2y), cy, _mm256_mul_ps(_mm256_load_ps(e2x), cx))), s);
    __m256 V = _mm256_xor_ps(
        _mm256_fmadd_ps(_mm256_load_ps(e1z), cz, _mm256_fmadd_ps(_mm256_load_ps(e1y), cy, _mm256_mul_ps(_mm256_load_ps(e1x), cx))), s);

    const __m256 tminNum = _mm256_set1_ps(static_cast<float>(ray->tMinNum));
    const __m256 tminDen = _mm256_set1_ps(static_cast<float>(ray->tMinDen));
    const __m256 tNum = _mm256_set1_ps(static_cast<float>(ray->tNum));
    const __m256 den = _mm256_set1_ps(static_cast<float>(ray->hitDen));
    const __m256 zero = _mm256_setzero_ps();
    __m256 hit = _mm256_and_ps(_mm256_cmp_ps(_mm256_mul_ps(tminNum, A), _mm256_mul_ps(tminDen, t), _CMP_LT_OQ),
                               _mm256_cmp_ps(_mm256_mul_ps(den, t), _mm256_mul_ps(tNum, A), _CMP_LT_OQ));
    hit = _mm256_and_ps(hit, _mm256_and_ps(_mm256_cmp_ps(U, zero, _CMP_GE_OQ), _mm256_cmp_ps(V, zero, _CMP_GE_OQ)));
    hit = _mm256_and_ps(hit, _mm256_cmp_ps(_mm256_add_ps(U, V), A, _CMP_LE_OQ));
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
    const __m256d n_x = _mm256_load_pd(nx), n_y = _mm256_load_pd(ny), n_z = _mm256_load_pd(nz);
    __m256d det = _mm256_fmadd_pd(n_z, dz, _mm256_fmadd_pd(n_y, dy, _mm256_mul_pd(n_x, dx)));
    __m256d s = _mm256_and_pd(det, sign);
    __m256d A = _mm256_andnot_pd(sign, det);
    __m256d qx = _mm256_sub_pd(_mm256_load_pd(p0x), _mm256_set1_pd(ray->origin.x));
    __m256d qy = _mm256_sub_pd(_mm256_load_pd(p0y), _mm256_set1_pd(ray->origin.y));
    __m256d qz = _mm256_sub_pd(_mm256_load_pd(p0z), _mm256_set1_pd(ray->origin.z));
    __m256d cx = _mm256_fmsub_pd(qz, dy, _mm256_mul_pd(qy, dz));
    __m256d cy = _mm256_fmsub_pd(qx, dz, _mm256_mul_pd(qz, dx));
    __m256d cz = _mm256_fmsub_pd(qy, dx, _mm256_mul_pd(qx, dy));
    __m256d t = _mm256_xor_pd(_mm256_fmadd_pd(n_z, qz, _mm256_fmadd_pd(n_y, qy, _mm256_mul_pd(n_x, qx))), s);
    __m256d U = _mm256_xor_pd(
        _mm256_fmadd_pd(_mm256_load_pd(e2z), cz, _mm256_fmadd_pd(_mm256_load_pd(e2y), cy, _mm256_mul_pd(_mm256_load_pd(e2x), cx))), s);
    __m256d V = _mm256_xor_pd(
        _mm256_fmadd_pd(_mm256_load_pd(e1z), cz, _mm256_fmadd_pd(_mm256_load_pd(e1y), cy, _mm256_mul_pd(_mm256_load_pd(e1x), cx))), s);

    const __m256d tminNum = _mm256_set1_pd(ray->tMinNum), tminDen = _mm256_set1_pd(ray->tMinDen);
    const __m256d tNum = _mm256_set1_pd(ray->tNum), den = _mm256_set1_pd(ray->hitDen);
    const __m256d zero = _mm256_setzero_pd();
    __m256d hit = _mm256_and_pd(_mm256_cmp_pd(_mm256_mul_pd(tminNum, A), _mm256_mul_pd(tminDen, t), _CMP_LT_OQ),
                                _mm256_cmp_pd(_mm256_mul_pd(den, t), _mm256_mul_pd(tNum, A), _CMP_LT_OQ));
    hit = _mm256_and_pd(hit, _mm256_and_pd(_mm256_cmp_pd(U, zero, _CMP_GE_OQ), _mm256_cmp_pd(V, zero, _CMP_GE_OQ)));
    hit = _mm256_and_pd(hit, _mm256_cmp_pd(_mm256_add_pd(U, V), A, _CMP_LE_OQ));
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
