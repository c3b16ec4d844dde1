#include "intersectors/arbor/packedaabb.h"

#include <immintrin.h>

namespace {

inline __m128 signMaskF() { return _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(0x80000000u))); }
inline __m256d signMaskD() { return _mm256_castsi256_pd(_mm256_set1_epi64x(static_cast<long long>(0x8000000000000000ull))); }

} // namespace

template <>
int PackedAABB<float, 4>::rayIntersection(BoxInt& r, const Ray& ray) const
{
    const __m128 sign = signMaskF();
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
int PackedAABB<double, 4>::rayIntersection(BoxInt& r, const Ray& ray) const
{
    const __m256d sign = signMaskD();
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
