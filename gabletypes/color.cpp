/*
 * Supplies the colour mathematics that AdvColor builds on: RGB and XYZ matrices for four colour
 * spaces, the sRGB curve in both directions, the L*a*b* helper curve and the clamp to the spectral
 * locus. The matrices all come from the table of whites and primaries, which computeRGBtoXYZ turns
 * into RGB to XYZ matrices on first use; the inverse, the white-adapted matrix and the luminance
 * weights are derived from those on each call. A space outside the known range gives NaN matrices
 * instead of an error.
 */
#include "gabletypes/color.h"

#include "gabletypes/gablelog.h"
#include "gabletypes/ssvec.h"

#include <cmath>
#include <limits>

namespace GableTypes {

namespace {

using GableMath::Mat3;
using GableMath::Vec2;
using GableMath::Vec3;

// White, red, green, blue of each space (XYZ, Y = 1).
constexpr float kChromaticities[4][4][3] = {
    {{0.95043f, 1.0f, 1.0889f}, {1.93939f, 1.0f, 0.09091f}, {0.5f, 1.0f, 0.16667f}, {2.5f, 1.0f, 13.1667f}},
    {{0.95043f, 1.0f, 1.0889f}, {1.93939f, 1.0f, 0.09091f}, {0.29577f, 1.0f, 0.11268f}, {2.5f, 1.0f, 13.1667f}},
    {{0.96421f, 1.0f, 0.82519f}, {2.76932f, 1.0f, 0.0f}, {0.18991f, 1.0f, 0.0f}, {366.0f, 1.0f, 9633.0f}},
    {{0.9642f, 1.0f, 0.82491f}, {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}},
};

bool known(ColorSpace space)
{
    // This is the bounds check for the tables of four that are indexed directly by the enumerator.
    // A new space needs a row in kChromaticities and an entry in the matrices array as well as a
    // wider range here.
    return space >= ColorSpaceSRGB && space <= ColorSpaceXYZ;
}

// The primaries scaled so that R = G = B = 1 gives the white: P diag(P^-1 W).
Mat3<float> computeRGBtoXYZ(int space)
{
    auto const& t = kChromaticities[space];
    Mat3<double> p(Vec3<double>(t[1][0], t[1][1], t[1][2]), Vec3<double>(t[2][0], t[2][1], t[2][2]),
                   Vec3<double>(t[3][0], t[3][1], t[3][2]));
    // The table gives each primary at an arbitrary scale, so s finds how much of each adds up to
    // the white. In the last row the primaries are the unit vectors, so s is the white itself and
    // the matrix is diagonal with 0.9642, 1, 0.82491. The work is done in double, since entries
    // reach 9633, and narrowed to float only at the end.
    Vec3<double> s = p.inverted() * Vec3<double>(t[0][0], t[0][1], t[0][2]);
    return Mat3<float>(Mat3<double>(p.c[0] * s.x, p.c[1] * s.y, p.c[2] * s.z));
}

// The spectral locus relative to (1/3, 1/3), 380 to 695 nm in 5 nm steps.
constexpr float xyzPeak_xrel[64] = {-0.1592f, -0.1592f, -0.1595f, -0.1598f, -0.1600f, -0.1603f, -0.1608f, -0.1612f, -0.1619f, -0.1630f, -0.1645f, -0.1664f, -0.1689f, -0.1722f, -0.1767f, -0.1823f, -0.1894f, -0.1978f, -0.2092f, -0.2237f, -0.2420f, -0.2646f, -0.2879f, -0.3099f, -0.3252f, -0.3295f, -0.3195f, -0.2945f, -0.2590f, -0.2192f, -0.1786f, -0.1405f, -0.1037f, -0.0676f, -0.0317f, 0.0040f, 0.0398f, 0.0754f, 0.1107f, 0.1454f, 0.1792f, 0.2115f, 0.2418f, 0.2696f, 0.2937f, 0.3149f, 0.3324f, 0.3468f, 0.3582f, 0.3673f, 0.3746f, 0.3807f, 0.3857f, 0.3897f, 0.3927f, 0.3949f, 0.3966f, 0.3978f, 0.3987f, 0.3994f, 0.4001f, 0.4007f, 0.4011f, 0.4014f};
constexpr float xyzPeak_yrel[64] = {-0.3284f, -0.3283f, -0.3284f, -0.3284f, -0.3285f, -0.3286f, -0.3285f, -0.3285f, -0.3282f, -0.3275f, -0.3264f, -0.3248f, -0.3225f, -0.3195f, -0.3156f, -0.3106f, -0.3036f, -0.2935f, -0.2755f, -0.2465f, -0.2006f, -0.1326f, -0.0383f, 0.0794f, 0.2051f, 0.3215f, 0.4169f, 0.4787f, 0.5005f, 0.4929f, 0.4726f, 0.4483f, 0.4210f, 0.3910f, 0.3590f, 0.3255f, 0.2911f, 0.2563f, 0.2214f, 0.1869f, 0.1533f, 0.1211f, 0.0909f, 0.0632f, 0.0392f, 0.0181f, 0.0007f, -0.0136f, -0.0250f, -0.0340f, -0.0413f, -0.0474f, -0.0524f, -0.0564f, -0.0593f, -0.0616f, -0.0633f, -0.0644f, -0.0653f, -0.0661f, -0.0668f, -0.0674f, -0.0677f, -0.0680f};

// Cephes single-precision logarithm on eight lanes (NaN for lanes <= 0).
__m256 logPacked(__m256 x)
{
    const __m256 one = _mm256_set1_ps(1.0f);
    // The comparison sets all bits of a failing lane. Or-ing that mask into the result at the end
    // makes the lane NaN, whatever was computed in between.
    __m256 invalid = _mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_LE_OQ);
    // Raises denormals and the invalid lanes to the smallest normal number, because the exponent
    // extraction below works only on normal numbers.
    x = _mm256_max_ps(x, _mm256_castsi256_ps(_mm256_set1_epi32(0x00800000)));
    // Splits x into m * 2^e with m in [0.5, 1). For x = 8 the exponent field is 130, so e = 130 -
    // 127 + 1 = 4 and m = 0.5.
    __m256i emm0 = _mm256_srli_epi32(_mm256_castps_si256(x), 23);
    x = _mm256_and_ps(x, _mm256_castsi256_ps(_mm256_set1_epi32(~0x7f800000)));
    x = _mm256_or_ps(x, _mm256_set1_ps(0.5f));
    emm0 = _mm256_sub_epi32(emm0, _mm256_set1_epi32(0x7f));
    __m256 e = _mm256_add_ps(_mm256_cvtepi32_ps(emm0), one);
    // Lanes with m below sqrt(1/2) use 2m and e - 1 instead, which keeps the polynomial's argument
    // near zero. For x = 8 this gives e = 3 and an argument of 0.5 - 1 + 0.5 = 0.
    __m256 mask = _mm256_cmp_ps(x, _mm256_set1_ps(0.707106781186547524f), _CMP_LT_OQ);
    __m256 tmp = _mm256_and_ps(x, mask);
    x = _mm256_sub_ps(x, one);
    e = _mm256_sub_ps(e, _mm256_and_ps(one, mask));
    x = _mm256_add_ps(x, tmp);
    __m256 z = _mm256_mul_ps(x, x);
    static const float p[9] = {7.0376836292E-2f, -1.1514610310E-1f, 1.1676998740E-1f, -1.2420140846E-1f, 1.4249322787E-1f,
                               -1.6668057665E-1f, 2.0000714765E-1f, -2.4999993993E-1f, 3.3333331174E-1f};
    __m256 y = _mm256_set1_ps(p[0]);
    for (int i = 1; i < 9; ++i)
        y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(p[i]));
    y = _mm256_mul_ps(_mm256_mul_ps(y, x), z);
    // ln 2 is split into 0.693359375, which has few enough bits for its product with e to be
    // exact, and a small correction. The small terms are summed first and the large product last,
    // to lose the least precision. For x = 8 the sum is 2.080078 - 0.000637 = 2.079441.
    y = _mm256_fmadd_ps(e, _mm256_set1_ps(-2.12194440e-4f), y);
    y = _mm256_fnmadd_ps(z, _mm256_set1_ps(0.5f), y);
    x = _mm256_add_ps(x, y);
    x = _mm256_fmadd_ps(e, _mm256_set1_ps(0.693359375f), x);
    return _mm256_or_ps(x, invalid);
}

} // namespace

char const* colorSpaceName(ColorSpace space)
{
    switch (space) {
    case ColorSpaceSRGB: return "srgb";
    case ColorSpaceAdobeRGB: return "adobergb";
    case ColorSpaceProPhotoRGB: return "prophotorgb";
    case ColorSpaceXYZ: return "xyzrgb";
    }
    return "";
}

std::array<Vec3<float>, 4> colorSpaceChromaticities(ColorSpace space)
{
    std::array<Vec3<float>, 4> out{};
    if (!known(space))
        return out;
    // Index 0 is the white, which the adapting matrixXYZtoRGB relies on; the primaries follow in
    // the order red, green, blue.
    for (int i = 0; i < 4; ++i)
        out[i] = Vec3<float>(kChromaticities[space][i][0], kChromaticities[space][i][1], kChromaticities[space][i][2]);
    return out;
}

Mat3<float> matrixRGBtoXYZ(ColorSpace space)
{
    // Built once, on the first call, even if several threads arrive together; later calls only
    // copy a matrix.
    static const Mat3<float> matrices[4] = {computeRGBtoXYZ(0), computeRGBtoXYZ(1), computeRGBtoXYZ(2), computeRGBtoXYZ(3)};
    if (!known(space)) {
        // NaN carries through every later product, so an unknown space shows in the result instead
        // of passing for a plausible colour.
        const float n = std::numeric_limits<float>::quiet_NaN();
        return Mat3<float>(n, n, n, n, n, n, n, n, n);
    }
    return matrices[space];
}

Mat3<float> matrixXYZtoRGB(ColorSpace space)
{
    // The inverse is computed anew on each call, so a loop over many colours does better to keep
    // the matrix.
    return matrixRGBtoXYZ(space).inverted();
}

Mat3<float> matrixXYZtoRGB(ColorSpace space, float x, float y)
{
    static const Mat3<float> _matrixBradford(0.8951f, 0.2664f, -0.1614f, -0.7502f, 1.7135f, 0.0367f, 0.0389f, -0.0685f,
                                             1.0296f);
    // Written as a negated comparison so that a NaN y is caught together with zero and negative
    // values, before the divisions by y.
    if (!(y > 0.0f) || !std::isfinite(x) || !std::isfinite(y)) {
        GABLE_LOG_WARN("matrixXYZtoRGB : invalid source white chromaticity ({}, {}), no adaptation applied", x, y);
        return matrixXYZtoRGB(space);
    }
    // The source white as XYZ with Y = 1: (0.3127, 0.329) gives X = 0.9505 and Z = 0.3583 / 0.329
    // = 1.089.
    Vec3<float> source(x / y, 1.0f, (1.0f - x - y) / y);
    Vec3<float> white = colorSpaceChromaticities(space)[0];
    Vec3<float> bs = _matrixBradford * source;
    Vec3<float> bw = _matrixBradford * white;
    // The ratios of the two whites in the Bradford space. When the source equals the space's own
    // white they are all 1 and the plain matrix results.
    Mat3<float> d = Mat3<float>::diagonal(bw.x / bs.x, bw.y / bs.y, bw.z / bs.z);
    // Reads from right to left: into the Bradford space, scale, back to XYZ, then to RGB. The
    // source white therefore ends at R = G = B = 1.
    return matrixRGBtoXYZ(space).inverted() * _matrixBradford.inverted() * d * _matrixBradford;
}

Vec3<float> vectorRGBtoY(ColorSpace space)
{
    // The Y row of the matrix, so its dot product with a linear RGB colour is the luminance. Its
    // entries add up to 1, because R = G = B = 1 gives a white with Y = 1.
    return matrixRGBtoXYZ(space).row(1);
}

static float clamp01(float c)
{
    return c < 0.0f ? 0.0f : (c > 1.0f ? 1.0f : c);
}

Vec3<float> sRGBcurve(Vec3<float> const& linear)
{
    Vec3<float> out;
    for (int i = 0; i < 3; ++i) {
        float c = clamp01(linear[i]);
        // Near black the curve is a straight line, as the power function would be too steep there.
        // A linear 0.5 encodes to about 0.735.
        out[i] = c > 0.0031308f ? 1.055f * std::pow(c, 0.41666666f) - 0.055f : 12.92f * c;
    }
    return out;
}

Vec3<float> sse_sRGBcurve(Vec3<float> const& linear)
{
    // Three lanes carry the colour and the rest are zero padding. The array is aligned to 32 bytes
    // because the aligned load and store need it.
    alignas(32) float lanes[8] = {linear.x, linear.y, linear.z, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    __m256 c = _mm256_load_ps(lanes);
    // With zero as the second operand, the maximum turns a NaN component into 0, whereas sRGBcurve
    // lets it through as NaN.
    c = _mm256_min_ps(_mm256_max_ps(c, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
    // The power is computed as exp(0.41666666 * log c). Lanes holding 0, the padding among them,
    // get NaN from logPacked; the blend below discards it, since those lanes take the linear part.
    __m256 p = SSVecFunc::expPacked(_mm256_mul_ps(_mm256_set1_ps(0.41666666f), logPacked(c)));
    __m256 encoded = _mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(1.055f), p), _mm256_set1_ps(0.055f));
    __m256 linearPart = _mm256_mul_ps(_mm256_set1_ps(12.92f), c);
    __m256 above = _mm256_cmp_ps(_mm256_set1_ps(0.0031308f), c, _CMP_LT_OQ);
    _mm256_store_ps(lanes, _mm256_blendv_ps(linearPart, encoded, above));
    return Vec3<float>(lanes[0], lanes[1], lanes[2]);
}

float unsRGBcurve(float v)
{
    if (v < 0.0f)
        return 0.0f;
    if (v > 1.0f)
        return 1.0f;
    // 0.04045 is the encoded counterpart of the 0.0031308 limit in sRGBcurve: 12.92 * 0.0031308 =
    // 0.04045.
    if (v <= 0.04045f)
        return static_cast<float>(double(v) / 12.92);
    float u = (v + 0.055f) / 1.055f;
    // The logarithm is defined here, since u is at least about 0.09 after the tests above. An
    // encoded 0.5 gives u = 0.526 and a linear value of about 0.214.
    return std::exp(2.4f * std::log(u));
}

Vec3<float> unsRGBcurve(Vec3<float> const& encoded)
{
    return Vec3<float>(unsRGBcurve(encoded.x), unsRGBcurve(encoded.y), unsRGBcurve(encoded.z));
}

float cielab_f(float t)
{
    if (t < 0.0f)
        return 0.0f;
    // Unlike labForward in the AdvColor code, this holds the result at 1 for anything brighter
    // than white.
    if (t > 1.0f)
        return 1.0f;
    // Both branches meet at about 0.2069: the cube root of 0.008856, and 7.787037 * 0.008856 +
    // 0.137931.
    if (t > 0.008856452f)
        return static_cast<float>(std::pow(double(t), double(1.0f / 3.0f)));
    return 7.787037f * t + 0.13793103f;
}

Vec2<float> clampColor(Vec2<float> const& xy)
{
    const float third = 0.33333334f;
    // The locus tables are relative to (1/3, 1/3), so the point is moved there too and the origin
    // becomes that centre.
    const float a = xy.x - third, b = xy.y - third;
    float best = 1e10f;
    float qx = 0.0f, qy = 0.0f;
    // Visits the 64 edges of the closed outline. At i = 64 the index wraps to 0, giving the
    // straight edge from the red end back to the violet end.
    for (int i = 1; i <= 64; ++i) {
        const float ax = xyzPeak_xrel[i - 1], ay = xyzPeak_yrel[i - 1];
        const float bx = xyzPeak_xrel[i % 64], by = xyzPeak_yrel[i % 64];
        const float ex = bx - ax, ey = by - ay;
        const float len2 = ex * ex + ey * ey;
        // The position of the point's projection along the edge, 0 at its start and 1 at its end.
        // Outside that range the nearer end point is used, and an edge of zero length counts as
        // its start point.
        float t = len2 > 0.0f ? ((a - ax) * ex + (b - ay) * ey) / len2 : 0.0f;
        float px, py;
        if (t < 0.0f) {
            px = ax;
            py = ay;
        } else if (t > 1.0f) {
            px = bx;
            py = by;
        } else {
            px = ax + t * ex;
            py = ay + t * ey;
        }
        const float dx = a - px, dy = b - py;
        const float d = dx * dx + dy * dy;
        if (d < best) {
            best = d;
            qx = px;
            qy = py;
        }
    }
    // The point counts as outside when it is farther from the centre than the nearest outline
    // point, which then replaces it. The centre itself never moves, and a NaN input fails the
    // comparison and comes back as it is.
    if (a * a + b * b > qx * qx + qy * qy)
        return Vec2<float>(qx + third, qy + third);
    // Returned as passed in, not rebuilt from a and b, so no rounding creeps in and the caller can
    // compare exactly.
    return xy;
}

} // namespace GableTypes
