/*
 * Turns a calculated result into RGB pixels and hands them to a file writer or to the caller's
 * memory. The entry points pick a depth and colour space from the parameters and go through
 * imageBytes, which sizes the buffer and sends the work to the CPU or the OpenCL device, depending
 * on where the channels live. Gain, colour matrix, hcc and the choice of curve are set up
 * separately for the two paths and have to agree. The paths differ in the row layout of 32-bit
 * images, which is why the EXR and HDR writers are told whether the result was on the device.
 */
#include "nodes/outputs/rgbimageoutput.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <ostream>

#include "common/common.h"
#include "common/resources.h"
#include "core/opencl/errors.h"
#include "core/opencl/program.h"
#include "gabletypes/colortools.h"
#include "gabletypes/gablelog.h"
#include "nodes/outputs/outputparameters.h"
#include "nodes/outputs/picturewriting.h"

namespace
{
using Value = GableTypes::Value;
using OutputParameters::clamp01;
using OutputParameters::colorSpaceWords;
using OutputParameters::depthWords;
using OutputParameters::nothingToShow;
using OutputParameters::readUnit;
using OutputParameters::readWhite;

// --- vector helpers ---------------------------------------------------------

inline __m256 clampUnit(__m256 x) { return _mm256_min_ps(_mm256_max_ps(x, _mm256_setzero_ps()), _mm256_set1_ps(1.f)); }

// Powers from square roots: s = x^1/2, q = x^1/4.
struct Roots
{
    // The members are initialised in this order, each from the one before, so x must stay ahead of
    // s and s ahead of q. Limiting x first keeps NaN and negative values away from the square
    // roots. For 0.0625, s is 0.25 and q is 0.5.
    __m256 x, s, q;
    explicit Roots(__m256 v) : x(clampUnit(v)), s(_mm256_sqrt_ps(x)), q(_mm256_sqrt_ps(s)) {}
};

struct GammaCoefficients
{
    // The digits give the power a factor belongs to: a3_4 goes with x^3/4. The curves fill the
    // struct by position, so reordering the members would swap coefficients without a compile
    // error.
    __m256 a1_2, a1_1, a3_2, a3_4, a1_4;
};

// Sums five powers of x, from x^1/4 to x^3/2, built from two square roots and a few products
// instead of a power function. There is no constant term, so 0 stays exactly 0.
inline __m256 gammaCurve(__m256 v, const GammaCoefficients& k)
{
    const Roots r(v);
    const __m256 x34 = _mm256_mul_ps(r.s, r.q);
    const __m256 x32 = _mm256_mul_ps(r.x, r.s);
    __m256 y = _mm256_mul_ps(k.a1_4, r.q);
    y = _mm256_fmadd_ps(k.a1_2, r.s, y);
    y = _mm256_fmadd_ps(k.a3_4, x34, y);
    y = _mm256_fmadd_ps(k.a1_1, r.x, y);
    return _mm256_fmadd_ps(k.a3_2, x32, y);
}
} // namespace

// Evaluates both pieces of the curve for all eight values, a polynomial in x^1/2 and a straight
// line, and then picks one per value, since vector code cannot branch for single values.
__m256 avx_srgbcurve_ps(__m256 v)
{
    static const struct
    {
        __m256 thres, f, a0, a1, a2, a3, a4, a6;
    } k = {_mm256_set1_ps(0.0031308f), _mm256_set1_ps(12.92f),   _mm256_set1_ps(-0.0365913f), _mm256_set1_ps(1.45732131f),
           _mm256_set1_ps(-1.0658042f), _mm256_set1_ps(1.20690847f), _mm256_set1_ps(-0.6562781f), _mm256_set1_ps(0.09462448f)};
    const Roots r(v);
    const __m256 x2 = _mm256_mul_ps(r.x, r.x);
    __m256 y = _mm256_fmadd_ps(k.a1, r.s, k.a0);
    y = _mm256_fmadd_ps(k.a2, r.x, y);
    y = _mm256_fmadd_ps(k.a3, _mm256_mul_ps(r.x, r.s), y);
    y = _mm256_fmadd_ps(k.a4, x2, y);
    y = _mm256_fmadd_ps(k.a6, _mm256_mul_ps(x2, r.x), y);
    const __m256 linear = _mm256_mul_ps(k.f, r.x);
    // At or below the threshold the line is taken: 0.002 gives 0.02584. The polynomial cannot
    // serve there, as its constant term makes it about -0.0366 at 0.
    return _mm256_blendv_ps(y, linear, _mm256_cmp_ps(r.x, k.thres, _CMP_LE_OQ));
}

// At 1 the coefficients add up to about 0.99976, which still rounds to 255 in 8 bits.
__m256 avx_gamma22_ps(__m256 v)
{
    static const GammaCoefficients k = {_mm256_set1_ps(1.28252620f), _mm256_set1_ps(0.29453914f), _mm256_set1_ps(-0.0465428f),
                                        _mm256_set1_ps(-0.5619256f), _mm256_set1_ps(0.03116116f)};
    return gammaCurve(v, k);
}

// At 1 the coefficients add up to about 1.00026, a little above the unit range, so a caller must
// limit the scaled value before packing it.
__m256 avx_gamma18_ps(__m256 v)
{
    static const GammaCoefficients k = {_mm256_set1_ps(0.65778363f), _mm256_set1_ps(-0.2535831f), _mm256_set1_ps(0.03910341f),
                                        _mm256_set1_ps(0.56910802f), _mm256_set1_ps(-0.0121498f)};
    return gammaCurve(v, k);
}

// ---------------------------------------------------------------------------

RgbImageOutput::RgbImageOutput(const std::string& name) : DeclaredNode(name) {}

// Ties each parameter to one member through a pair of lambdas, the first reading the member and
// the second setting it and returning false for a value it does not take.
void RgbImageOutput::declareParameters(Declaration& d)
{
    using P = Parameter;
    using N = RgbImageOutput;
    d.customValue(P(P::Choice_t{}, "colorspace", 0, colorSpaceWords()),
                  [](const N& n, P& p) { p.assignChoiceIndex(n.m_colorSpace); },
                  [](N& n, const Value& v) {
                      std::string text = v.toString(nullptr, 0, "\n");
                      // The short word is replaced before the lookup, so "adobe" selects the same
                      // space as "adobergb".
                      if (text == "adobe")
                          text = "adobergb";
                      // The lookup fills a local index, so an unknown word leaves the member as it
                      // was.
                      int index = 0;
                      if (!OutputParameters::wordIndex(Value(text), colorSpaceWords(), &index))
                          return false;
                      // The position in the word list becomes the enum value, so colorSpaceWords()
                      // has to keep the order of the ColorSpace enum.
                      n.m_colorSpace = static_cast<GableTypes::ColorSpace>(index);
                      return true;
                  })
        .alias("primaries");
    d.customValue(P(P::Choice_t{}, "depth", 0, depthWords()), [](const N& n, P& p) { p.assignChoiceIndex(n.m_depth); },
                  [](N& n, const Value& v) {
                      int index = 0;
                      if (!OutputParameters::wordIndex(v, depthWords(), &index))
                          return false;
                      // depthWords() is tied in the same way to Depth, whose values 0, 1 and 2
                      // mean 8, 16 and 32 bits.
                      n.m_depth = static_cast<Depth>(index);
                      return true;
                  });
    // The default 0.31271 appears as the declared value, in the call of readUnit and in the
    // member's initialiser in the header; the three must change together. The same goes for ywhite
    // and hcc.
    d.customValue(P(P::Real_t{}, "xwhite", 0.31271, 0.0, 1.0, 4), [](const N& n, P& p) { p.assignReal(n.m_white.x); },
                  [](N& n, const Value& v) { return readUnit(v, 0.31271f, &n.m_white.x); });
    d.customValue(P(P::Real_t{}, "ywhite", 0.32902, 0.0, 1.0, 4), [](const N& n, P& p) { p.assignReal(n.m_white.y); },
                  [](N& n, const Value& v) { return readUnit(v, 0.32902f, &n.m_white.y); });
    d.customValue(P(P::Real_t{}, "hcc", 0.5, 0.0, 1.0, 2), [](const N& n, P& p) { p.assignReal(n.m_hcc); },
                  [](N& n, const Value& v) { return readUnit(v, 0.5f, &n.m_hcc); })
        .alias("perceptualcolor");
    d.customValue(P(P::Bool_t{}, "drawinfo", false), [](const N& n, P& p) { p.assignBool(n.m_drawInfo); },
                  [](N& n, const Value& v) {
                      bool ok = false;
                      n.m_drawInfo = v.toBool(&ok);
                      return ok;
                  });
}

bool RgbImageOutput::setParameter(const std::string& name, const GableTypes::Value& value)
{
    // Handled ahead of the declared parameters because these two names are not among them. The
    // value given for "enabled" is not even read, so anything is accepted.
    if (name == "white")
        return readWhite(value, &m_white);
    if (name == "enabled")
        return true;
    return DeclaredNode::setParameter(name, value);
}

// Uses the same member as getImage8bit, so profile and pixels match as long as the colour space is
// not changed between the two calls.
std::vector<char> RgbImageOutput::getImage8bitICCProfile() const { return Gable::colorSpaceICCProfile(m_colorSpace); }

std::vector<std::string> RgbImageOutput::formats() const
{
    switch (m_depth) {
    case Depth8:
        return {"jpg", "png"};
    case Depth16:
        return {"png"};
    default:
        // HDR is offered just for the two spaces that writeResultImageHDR keeps; for any other it
        // would switch to sRGB.
        if (m_colorSpace == GableTypes::ColorSpaceSRGB || m_colorSpace == GableTypes::ColorSpaceXYZ)
            return {"exr", "hdr"};
        return {"exr"};
    }
}

// ---------------------------------------------------------------------------
// Conversion

AbstractOutput::OutputBuffer RgbImageOutput::imageBytes(const ImageBuffer& result, GableTypes::ColorSpace space, Depth depth,
                                                        const GableMath::Vec2<float>& white, float hcc, unsigned char* memory)
{
    // The sizes are signed and are cast to unsigned below, where a negative one would become huge,
    // so they are tested first.
    if (nothingToShow(result) || result.width <= 0 || result.height <= 0)
        return OutputBuffer();
    const uint32_t bytes = depth == Depth16 ? 2 : (depth == Depth32 ? 4 : 1);
    // Four channels per pixel, with the width rounded up to whole groups of eight: 10 pixels take
    // rows of 16, which is 64 bytes at 8 bits, 128 at 16 and 256 at 32.
    const uint32_t stride = OutputParameters::groupStride(result.width, 4 * bytes);
    const uint32_t w = static_cast<uint32_t>(result.width), h = static_cast<uint32_t>(result.height);
    // Caller memory must hold stride * height bytes, padding included, because the CPU conversion
    // also writes the pixels beyond the width.
    OutputBuffer buffer = memory ? OutputBuffer(w, h, 8 * bytes, stride, memory) : OutputBuffer(w, h, 8 * bytes, stride);
    if (buffer.empty())
        return OutputBuffer();
    bool ok;
    if (result.onDevice()) {
        try {
            ok = imageBytesCL(buffer, result, space, depth, white, hcc);
        } catch (const cl::Error& e) {
            // Device failures end the conversion here, never in a host.
            GABLE_LOG_ERROR("ERROR: {} {}\n", e.what(), opencl::parse_err(e.err()));
            ok = false;
        }
    } else {
        ok = imageBytesCPU(buffer, result, space, depth, white, hcc);
    }
    // A result whose channels do not cover its size gives no image rather
    // than pixels nobody wrote.
    return ok ? std::move(buffer) : OutputBuffer();
}

// Converts eight pixels at a time: gain, matrix, then for 8 and 16 bits highlight compression,
// curve, rounding and packing. It returns false before writing anything if a channel is missing or
// too small.
bool RgbImageOutput::imageBytesCPU(OutputBuffer& buffer, const ImageBuffer& result, GableTypes::ColorSpace space, Depth depth,
                                   const GableMath::Vec2<float>& white, float hcc)
{
    // With neither R, G, B nor X, Y, Z present, all three stay at channel 0 and the picture is
    // grey.
    int ch[3] = {0, 0, 0};
    bool useMatrix = false;
    if (result.hasChannels({"R", "G", "B"})) {
        ch[0] = result.channelIndex("R"), ch[1] = result.channelIndex("G"), ch[2] = result.channelIndex("B");
    } else if (result.hasChannels({"X", "Y", "Z"})) {
        ch[0] = result.channelIndex("X"), ch[1] = result.channelIndex("Y"), ch[2] = result.channelIndex("Z");
        useMatrix = true;
    }
    const uint32_t w = buffer.width, h = buffer.height;
    // Vector loads run to the end of the last group: at width 10 the second one reads columns 8 to
    // 15, so a source stride below 16 floats is refused.
    const uint32_t w8 = (w + 7u) & ~7u;
    const PixBuffer<float>* src[3];
    for (int i = 0; i < 3; ++i) {
        src[i] = result.constChannel(ch[i]);
        if (!src[i] || !src[i]->data || src[i]->width < w || src[i]->height < h || src[i]->stride < w8)
            return false;
    }
    const GableMath::Mat3<float> m = useMatrix ? GableTypes::matrixXYZtoRGB(space, white.x, white.y) : GableMath::Mat3<float>();
    __m256 mm[3][3];
    // The matrix is stored by column; mm is indexed by row, so mm[0] holds what X, Y and Z add to
    // red.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            mm[r][c] = _mm256_set1_ps(m.c[c][r]);
    const __m256 gain = _mm256_set1_ps(static_cast<float>(result.gain));
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.f);
    // The test for > 0 also turns a negative or NaN hcc into 0. strength and keep add up to 1 and
    // mix the compressed colour with the clipped one.
    const __m256 strength = _mm256_set1_ps(hcc > 0.f ? hcc : 0.f), keep = _mm256_set1_ps(1.f - (hcc > 0.f ? hcc : 0.f));
    const __m256 m0 = _mm256_set1_ps(0.2126f), m1 = _mm256_set1_ps(0.7152f), m2 = _mm256_set1_ps(0.0722f);
    const __m256 threshold = _mm256_set1_ps(0.001f);
    const bool compress = hcc > 0.f;

    for (uint32_t y = 0; y < h; ++y) {
        const float* rows[3] = {src[0]->row(y), src[1]->row(y), src[2]->row(y)};
        unsigned char* out = buffer.row(y);
        for (uint32_t x = 0; x < w; x += 8) {
            __m256 r = _mm256_mul_ps(_mm256_loadu_ps(rows[0] + x), gain);
            __m256 g = _mm256_mul_ps(_mm256_loadu_ps(rows[1] + x), gain);
            __m256 b = _mm256_mul_ps(_mm256_loadu_ps(rows[2] + x), gain);
            if (useMatrix) {
                const __m256 X = r, Y = g, Z = b;
                r = _mm256_fmadd_ps(mm[0][2], Z, _mm256_fmadd_ps(mm[0][1], Y, _mm256_mul_ps(mm[0][0], X)));
                g = _mm256_fmadd_ps(mm[1][2], Z, _mm256_fmadd_ps(mm[1][1], Y, _mm256_mul_ps(mm[1][0], X)));
                b = _mm256_fmadd_ps(mm[2][2], Z, _mm256_fmadd_ps(mm[2][1], Y, _mm256_mul_ps(mm[2][0], X)));
            }
            // Float images leave here with gain and matrix applied but no limit, compression or
            // curve, so negative values and those above 1 survive.
            if (depth == Depth32) {
                _mm256_storeu_ps(reinterpret_cast<float*>(out) + x, r);
                // The offset is added to the byte pointer before the cast, so a quarter of the
                // stride is one plane of floats. The last quarter of the row is left unwritten.
                _mm256_storeu_ps(reinterpret_cast<float*>(out + buffer.stride / 4) + x, g);
                _mm256_storeu_ps(reinterpret_cast<float*>(out + buffer.stride / 2) + x, b);
                continue;
            }
            // max(v, 0) with the value second gives 0 for NaN.
            r = _mm256_max_ps(r, zero);
            g = _mm256_max_ps(g, zero);
            b = _mm256_max_ps(b, zero);
            if (compress) {
                // The plainly clipped colour, used as the starting point and as the fallback.
                const __m256 pr = _mm256_min_ps(r, one), pg = _mm256_min_ps(g, one), pb = _mm256_min_ps(b, one);
                const __m256 maxv = _mm256_max_ps(_mm256_max_ps(r, g), b);
                const __m256 maxp = _mm256_max_ps(_mm256_max_ps(pr, pg), pb);
                // The maxima differ only where a component exceeds 1, so a group without such a
                // pixel skips the solving. Other pixels in a group that does enter solve to their
                // own colour, apart from rounding.
                if (_mm256_movemask_ps(_mm256_cmp_ps(maxv, maxp, _CMP_NEQ_UQ)) != 0) {
                    // Marks the largest component with 1. On a tie several are marked, and r1
                    // below then sums the same components, which keeps the equation consistent.
                    const __m256 v0 = _mm256_and_ps(_mm256_cmp_ps(r, maxv, _CMP_EQ_OQ), one);
                    const __m256 v1 = _mm256_and_ps(_mm256_cmp_ps(g, maxv, _CMP_EQ_OQ), one);
                    const __m256 v2 = _mm256_and_ps(_mm256_cmp_ps(b, maxv, _CMP_EQ_OQ), one);
                    // This vector is perpendicular to both grey and (r, g, b). A colour whose
                    // product with it is 0 is a mix of grey and the original, which keeps the hue.
                    const __m256 t0 = _mm256_sub_ps(g, b), t1 = _mm256_sub_ps(b, r), t2 = _mm256_sub_ps(r, g);
                    // Three equations fix the new colour: its weighted sum is r0, its marked
                    // components sum to r1, and its product with (t0, t1, t2) is 0. For (2, 1, 0),
                    // clipped to (1, 1, 0), r0 is 0.9278 and r1 is 1, which gives about (1, 0.916,
                    // 0.832).
                    const __m256 r0 = _mm256_fmadd_ps(m2, pb, _mm256_fmadd_ps(m1, pg, _mm256_mul_ps(m0, pr)));
                    const __m256 r1 = _mm256_fmadd_ps(v2, pb, _mm256_fmadd_ps(v1, pg, _mm256_mul_ps(v0, pr)));
                    // Cramer's rule: A, B and C are the cofactors of the first column. The third
                    // right-hand side is 0, so the solutions below need terms in r0 and r1 alone.
                    const __m256 A = _mm256_fmsub_ps(v1, t2, _mm256_mul_ps(t1, v2));
                    const __m256 B = _mm256_fmsub_ps(t1, m2, _mm256_mul_ps(m1, t2));
                    const __m256 C = _mm256_fmsub_ps(m1, v2, _mm256_mul_ps(v1, m2));
                    const __m256 det = _mm256_fmadd_ps(t0, C, _mm256_fmadd_ps(v0, B, _mm256_mul_ps(m0, A)));
                    // An approximate reciprocal with about 12 correct bits. A small overshoot
                    // above 1 is limited again inside the curves.
                    const __m256 inv = _mm256_rcp_ps(det);
                    const __m256 br = _mm256_mul_ps(_mm256_fmadd_ps(A, r0, _mm256_mul_ps(B, r1)), inv);
                    const __m256 bg = _mm256_mul_ps(
                        _mm256_fmadd_ps(_mm256_fmsub_ps(v2, t0, _mm256_mul_ps(v0, t2)), r0,
                                        _mm256_mul_ps(_mm256_fmsub_ps(m0, t2, _mm256_mul_ps(m2, t0)), r1)),
                        inv);
                    const __m256 bb = _mm256_mul_ps(
                        _mm256_fmadd_ps(_mm256_fmsub_ps(v0, t1, _mm256_mul_ps(v1, t0)), r0,
                                        _mm256_mul_ps(_mm256_fmsub_ps(m1, t0, _mm256_mul_ps(m0, t1)), r1)),
                        inv);
                    // Grey pixels have t0 = t1 = t2 = 0 and so a zero det: (2, 2, 2) stays at the
                    // clipped (1, 1, 1). The ordered comparison also rejects a NaN det, and the
                    // blend drops whatever inv produced.
                    const __m256 mask = _mm256_and_ps(_mm256_cmp_ps(maxv, threshold, _CMP_GT_OQ),
                                                      _mm256_cmp_ps(det, zero, _CMP_NEQ_OQ));
                    // With hcc 0.5 the example above ends halfway between the clipped and the
                    // solved colour, at about (1, 0.958, 0.416).
                    r = _mm256_blendv_ps(pr, _mm256_fmadd_ps(pr, keep, _mm256_mul_ps(br, strength)), mask);
                    g = _mm256_blendv_ps(pg, _mm256_fmadd_ps(pg, keep, _mm256_mul_ps(bg, strength)), mask);
                    b = _mm256_blendv_ps(pb, _mm256_fmadd_ps(pb, keep, _mm256_mul_ps(bb, strength)), mask);
                }
            }
            switch (space) {
            case GableTypes::ColorSpaceSRGB:
                r = avx_srgbcurve_ps(r), g = avx_srgbcurve_ps(g), b = avx_srgbcurve_ps(b);
                break;
            case GableTypes::ColorSpaceProPhotoRGB:
                r = avx_gamma18_ps(r), g = avx_gamma18_ps(g), b = avx_gamma18_ps(b);
                break;
            // Any space without a curve of its own, XYZ included, takes the 2.2 curve. curveType
            // in imageBytesCL makes the same choice.
            default:
                r = avx_gamma22_ps(r), g = avx_gamma22_ps(g), b = avx_gamma22_ps(b);
                break;
            }
            // The products below are limited to top because a curve may end slightly above 1: the
            // 1.8 curve would reach 65552 in 16 bits, and its extra bit would spill into the
            // neighbouring channel.
            const __m256 top = _mm256_set1_ps(depth == Depth8 ? 255.f : 65535.f);
            // Rounded to nearest, ties to even (the default rounding mode).
            const __m256i ir = _mm256_cvtps_epi32(_mm256_min_ps(_mm256_mul_ps(r, top), top));
            const __m256i ig = _mm256_cvtps_epi32(_mm256_min_ps(_mm256_mul_ps(g, top), top));
            const __m256i ib = _mm256_cvtps_epi32(_mm256_min_ps(_mm256_mul_ps(b, top), top));
            if (depth == Depth8) {
                // Blue takes the lowest byte, which comes first in memory on this platform. Red
                // 255, green 128, blue 0 make 0xffff8000, stored as 00 80 FF FF.
                __m256i word = _mm256_or_si256(ib, _mm256_slli_epi32(ig, 8));
                word = _mm256_or_si256(word, _mm256_slli_epi32(ir, 16));
                word = _mm256_or_si256(word, _mm256_set1_epi32(static_cast<int>(0xff000000u)));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * x), word);
            } else {
                // Words B, G, R, filler per pixel: (B | G << 16) and (R | 0xffff << 16), interleaved.
                const __m256i bg = _mm256_or_si256(ib, _mm256_slli_epi32(ig, 16));
                const __m256i rf = _mm256_or_si256(ir, _mm256_set1_epi32(static_cast<int>(0xffff0000u)));
                const __m256i lo = _mm256_unpacklo_epi32(bg, rf); // pixels 0, 1 | 4, 5
                const __m256i hi = _mm256_unpackhi_epi32(bg, rf); // pixels 2, 3 | 6, 7
                unsigned char* p = out + 8 * x;
                // Unpacking works within 128-bit halves, so the pixel pairs come out as 0-1, 4-5
                // and 2-3, 6-7. Storing low half of lo, low half of hi, then the high halves
                // restores their order.
                _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(lo));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16), _mm256_castsi256_si128(hi));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 32), _mm256_extracti128_si256(lo, 1));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 48), _mm256_extracti128_si256(hi, 1));
            }
        }
    }
    return true;
}

// Returns false without a valid context or kernels, which imageBytes turns into an empty buffer. A
// cl::Error is not caught here but in imageBytes, so a direct caller has to handle it.
bool RgbImageOutput::imageBytesCL(OutputBuffer& buffer, const ImageBuffer& result, GableTypes::ColorSpace space, Depth depth,
                                  const GableMath::Vec2<float>& white, float hcc)
{
    opencl::Context context = Common::clContext();
    if (!context.isValid())
        return false;
    // Floats stay linear with 0; the other numbers follow the curve switch in imageBytesCPU and
    // have to be kept in step with it.
    const uint32_t curveType =
        depth == Depth32 ? 0u : (space == GableTypes::ColorSpaceSRGB ? 1u : (space == GableTypes::ColorSpaceProPhotoRGB ? 3u : 2u));
    const opencl::Image2DArray input = result.getOpenclImage();
    const uint32_t w = buffer.width, h = buffer.height;
    const opencl::Layout layout = context.device().createLayout(3, opencl::vec4{w, h, 1}, opencl::vec4{0, 0, 0});

    // One row of (r, g, b, 0) per channel: what the channel adds to red,
    // green and blue, gain and colour matrix included.
    const int n = result.channelCount();
    std::vector<float> coefs(static_cast<size_t>(n) * 4, 0.f);
    const float g = static_cast<float>(result.gain);
    if (result.hasChannels({"R", "G", "B"})) {
        coefs[4 * result.channelIndex("R") + 0] = g;
        coefs[4 * result.channelIndex("G") + 1] = g;
        coefs[4 * result.channelIndex("B") + 2] = g;
    } else if (result.hasChannels({"X", "Y", "Z"})) {
        const GableMath::Mat3<float> m = GableTypes::matrixXYZtoRGB(space, white.x, white.y);
        const int idx[3] = {result.channelIndex("X"), result.channelIndex("Y"), result.channelIndex("Z")};
        // Each entry is gain times matrix element, so coefs[4 * idx[1]] is what Y adds to red.
        for (int c = 0; c < 3; ++c)
            for (int row = 0; row < 3; ++row)
                coefs[4 * idx[c] + row] = g * m.c[c][row];
    } else {
        // Channel 0 goes equally to red, green and blue, the same grey picture as on the CPU. This
        // needs at least one channel.
        coefs[0] = coefs[1] = coefs[2] = g;
    }
    opencl::Buffer<float> coefBuffer(context, coefs);

    // Built on the first conversion and then kept for the process, as are the kernels. The
    // language makes initialisation of such statics safe when several threads arrive at once.
    static const opencl::Program program = [] {
        ResourceStream source("/cl/rgbimageoutput.cl");
        return Common::clContext().buildProgram(std::move(source));
    }();
    if (!program.isValid())
        GABLE_LOG_ERROR("Error building OpenCL program in RgbImageOutput filter");
    static opencl::Kernel kernel8bit = program.createKernel("convert8bit");
    static opencl::Kernel kernel16bit = program.createKernel("convert16bit");
    static opencl::Kernel kernel32bit = program.createKernel("convert32bit");
    if (!kernel8bit.isValid() || !kernel16bit.isValid() || !kernel32bit.isValid()) {
        GABLE_LOG_ERROR("Error getting OpenCL Kernel in RgbImageOutput filter");
        return false;
    }
    const opencl::ChannelType type =
        depth == Depth8 ? opencl::ChannelType::UInt8 : (depth == Depth16 ? opencl::ChannelType::UInt16 : opencl::ChannelType::Float);
    // Four components per pixel in each depth, so a float pixel takes 16 bytes, the same row size
    // as the planar CPU layout, and one stride formula serves both.
    opencl::Image2D output(context, w, h, opencl::ImageFormat(opencl::ChannelOrder::RGBA, type));
    const uint32_t channels = static_cast<uint32_t>(n);
    {
        // The kernels are shared by every output of the process and keep
        // their arguments: one conversion at a time binds and runs them.
        static std::mutex running;
        std::lock_guard<std::mutex> lock(running);
        opencl::Kernel& kernel = depth == Depth8 ? kernel8bit : (depth == Depth16 ? kernel16bit : kernel32bit);
        kernel.reset_bindings();
        // The float kernel takes one argument fewer, as it has no curve to choose.
        if (depth == Depth32)
            kernel.execute(layout, input, output, coefBuffer, channels, hcc);
        else
            kernel.execute(layout, input, output, coefBuffer, channels, curveType, hcc);
        output.readToHost(buffer.data(), opencl::vec6{0, 0, 0, w, h, 1}, buffer.stride, 0);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Files and memory images

bool RgbImageOutput::getImage8bit(const ImageBuffer& result, unsigned char* memory) const
{
    // A null pointer is refused here because imageBytes would take it as a request to allocate a
    // buffer, and the caller would never see the pixels.
    if (!memory)
        return false;
    // Eight bits whatever m_depth says. A picture 10 wide and 4 high needs 16 * 4 * 4 = 256 bytes
    // of memory.
    const OutputBuffer buffer = imageBytes(result, m_colorSpace, Depth8, m_white, m_hcc, memory);
    return buffer.width != 0;
}

// Names are compared exactly, so "JPG" returns false with nothing written. A format added here
// also belongs in writtenFormats() in the header.
bool RgbImageOutput::writeResult(const ImageBuffer& result, std::ostream* stream, const std::string& format) const
{
    if (!stream)
        return false;
    if (format == "jpg")
        return writeResultImageJPG(result, stream);
    if (format == "png")
        return writeResultImagePNG(result, stream);
    if (format == "exr")
        return writeResultImageEXR(result, stream);
    if (format == "hdr")
        return writeResultImageHDR(result, stream);
    return false;
}

bool RgbImageOutput::writeResultImageJPG(const ImageBuffer& result, std::ostream* stream) const
{
    if (m_depth != Depth8)
        GABLE_LOG_INFO("JPEG image output only supports 8-bit depth");
    const OutputBuffer buffer = imageBytes(result, m_colorSpace, Depth8, m_white, m_hcc, nullptr);
    if (buffer.empty())
        return false;
    return PictureWriting::writeJpg(buffer, stream, m_colorSpace);
}

bool RgbImageOutput::writeResultImagePNG(const ImageBuffer& result, std::ostream* stream) const
{
    Depth depth = m_depth;
    // PNG has no float samples, so the depth is lowered in a local copy and the setting itself
    // stays.
    if (depth == Depth32) {
        GABLE_LOG_INFO("PNG image output only supports 8-bit and 16-bit depths, writing in 16-bit");
        depth = Depth16;
    }
    const OutputBuffer buffer = imageBytes(result, m_colorSpace, depth, m_white, m_hcc, nullptr);
    if (buffer.empty())
        return false;
    return PictureWriting::writePng(buffer, stream, depth == Depth16 ? 16 : 8, m_colorSpace);
}

bool RgbImageOutput::writeResultImageEXR(const ImageBuffer& result, std::ostream* stream) const
{
    const OutputBuffer buffer = imageBytes(result, m_colorSpace, Depth32, m_white, m_hcc, nullptr);
    if (buffer.empty())
        return false;
    // The flag must come from the same result that was converted: device pictures are interleaved
    // and CPU ones planar, and the wrong value would mix up the channels.
    return PictureWriting::writeRgbExr(buffer, stream, m_colorSpace, "rgbimage.exr", result.onDevice());
}

bool RgbImageOutput::writeResultImageHDR(const ImageBuffer& result, std::ostream* stream) const
{
    if (m_depth != Depth32)
        GABLE_LOG_WARN("HDR image output only supports 32-bit depth, writing in 32-bit");
    // The replacement is made before the conversion, because space selects the matrix for X, Y, Z
    // channels as well as the format recorded in the file; both have to name the same space.
    GableTypes::ColorSpace space = m_colorSpace;
    if (space != GableTypes::ColorSpaceSRGB && space != GableTypes::ColorSpaceXYZ) {
        GABLE_LOG_WARN("HDR image output only supports sRGB and XYZRGB color spaces, writing in sRGB");
        space = GableTypes::ColorSpaceSRGB;
    }
    const OutputBuffer buffer = imageBytes(result, space, Depth32, m_white, m_hcc, nullptr);
    if (buffer.empty())
        return false;
    return PictureWriting::writeRgbHdr(buffer, stream, space, result.onDevice());
}
