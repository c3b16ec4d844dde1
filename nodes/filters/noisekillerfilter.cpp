#include "nodes/filters/noisekillerfilter.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "common/common.h"
#include "common/resources.h"
#include "core/opencl/opencl.h"
#include "gabletypes/gablelog.h"
#include "gabletypes/ssvec.h"
#include "nodes/filters/noisekillermath.h"

using GableTypes::Value;
using NoiseKillerMath::log8;

namespace {

// A strength of 0 to 10: a number outside is brought to the nearer end, a
// value that is not a number is kept as it is.
bool convertStrength(const Value& value, float* out)
{
    bool ok = false;
    float v = value.toNumber<float>(&ok, 0.f);
    if (v > 10.f)
        v = 10.f;
    else if (v < 0.f)
        v = 0.f;
    *out = v;
    return ok;
}

// The method words, with the names older documents use.
bool methodCode(const std::string& text, int* code)
{
    static const struct
    {
        const char* word;
        int code;
    } words[] = {{"fuser", 0}, {"fuser2d", 0}, {"ultra", 2}, {"fuser2", 2}, {"tenser", 1},
                 {"musigny", 1}, {"blaster", 3}, {"snr", 4}};
    for (const auto& w : words)
        if (text == w.word) {
            *code = w.code;
            return true;
        }
    return false;
}

bool qualityCode(const std::string& text, int* code)
{
    static const struct
    {
        const char* word;
        int code;
    } words[] = {{"fast", 0}, {"low", 0}, {"medium", 1}, {"high", 2}, {"veryhigh", 3}};
    for (const auto& w : words)
        if (text == w.word) {
            *code = w.code;
            return true;
        }
    return false;
}

// The pixel-integrated Gaussian of standard deviation 2 pixels, d = 0 ... 4.
constexpr float kGauss2[5] = {0.19741265f, 0.17466632f, 0.12097758f, 0.06559062f, 0.027834684f};

// Every channel's storage, made unique; empty when one of them does not
// cover the result.
std::vector<PixBuffer<float>*> writableChannels(ImageBuffer* result)
{
    std::vector<PixBuffer<float>*> out;
    for (int c = 0; c < result->channelCount(); ++c) {
        PixBuffer<float>* b = result->writableChannel(c);
        if (!b || !b->data || b->width < static_cast<uint32_t>(result->width) ||
            b->height < static_cast<uint32_t>(result->height))
            return {};
        out.push_back(b);
    }
    return out;
}

bool coversResult(const PixBuffer<float>* b, const ImageBuffer& result)
{
    return b && b->data && b->width >= static_cast<uint32_t>(result.width) &&
           b->height >= static_cast<uint32_t>(result.height);
}

// ln(max(x, 1e-30)) over the padded rows; NaN counts as 1e-30 too.
void clampedLog(PixBuffer<float>* b)
{
    const __m256 floor = _mm256_set1_ps(1e-30f);
    float* p = b->ptr();
    for (uint64_t i = 0; i < b->size; i += 8)
        _mm256_store_ps(p + i, log8(_mm256_max_ps(_mm256_load_ps(p + i), floor)));
}

} // namespace

void NoiseKillerFilter::declareParameters(Declaration& d)
{
    // "snr" is the fifth choice so that a node in that mode can be listed
    // and written like any other.
    d.customValue(Parameter(Parameter::Choice_t{}, "method", 0, {"fuser", "tenser", "ultra", "blaster", "snr"}),
                  [](const NoiseKillerFilter& f, Parameter& p) { p.assignChoiceIndex(f.method); },
                  [](NoiseKillerFilter& f, const Value& v) { return methodCode(v.toString(), &f.method); })
        .conditional({{}, {}, {}, {"quality"}, {}});
    d.customValue(Parameter(Parameter::Choice_t{}, "quality", 0, {"fast", "medium", "high", "veryhigh"}),
                  [](const NoiseKillerFilter& f, Parameter& p) { p.assignChoiceIndex(f.quality); },
                  [](NoiseKillerFilter& f, const Value& v) { return qualityCode(v.toString(), &f.quality); });
    d.customValue(Parameter(Parameter::Real_t{}, "strength", 4.0, 0.0, 10.0, 2, std::string(), 0.0, 0.0),
                  [](const NoiseKillerFilter& f, Parameter& p) { p.assignReal(static_cast<double>(f.strength)); },
                  [](NoiseKillerFilter& f, const Value& v) { return convertStrength(v, &f.strength); });
}

bool NoiseKillerFilter::setParameter(const std::string& name, const GableTypes::Value& value)
{
    if (name == "strength_GN" || name == "strength_IN") {
        const bool ok = convertStrength(value, name == "strength_GN" ? &strengthGN : &strengthIN);
        strength = (strengthGN + strengthIN) * 0.5f;
        return ok;
    }
    bool handled = false;
    const bool ok = declaration().set(*this, name, value, &handled);
    if (handled)
        return ok;
    AbstractFilter::setParameter(name, value);
    return true;
}

bool NoiseKillerFilter::filter(ImageBuffer* result, int quantity, bool fast) const
{
    if (!result || static_cast<unsigned>(quantity) > 5u)
        return false;
    if (result->dummy) {
        const bool r = result->generateSNR();
        result->removeNoiseInfo();
        return r;
    }
    if (result->channelInfos.empty())
        return false;
    if (fast) {
        const bool r = result->generateSNR();
        result->removeNoiseInfo();
        result->draft = true;
        return r;
    }
    // On the device the snr is made when the result moves there; a device
    // result without noise information has nothing to work from either.
    bool r = result->onDevice() ? result->hasNoiseInfo() : result->generateSNR();
    if (!r)
        return false;
    if (result->onDevice() && result->hasOpenCLMetaChannel(ImageBuffer::MetaSnr)) {
        switch (method) {
        case MethodSC: filterSC_CL(result); break;
        case MethodTV: filterTV_CL(result); break;
        case MethodUltra: filterUltra_CL(result); break;
        case MethodBL: r = filterBL_CL(result); break;
        default: break;
        }
    } else if (!result->onDevice() && result->hasMetaChannel(ImageBuffer::MetaSnr)) {
        switch (method) {
        case MethodSC: filterSC(result); break;
        case MethodTV: r = filterTV(result); break;
        case MethodBL: r = filterBL(result); break;
        case MethodUltra:
            GABLE_LOG_WARN("Ultra Noise Killer mode is only available when OpenCL is activated. Using Fuser mode instead");
            filterSC(result);
            break;
        default: break;
        }
    }
    result->removeNoiseInfo();
    return r;
}

opencl::Program* NoiseKillerFilter::getProgram()
{
    static std::mutex mutex;
    static opencl::Program program;
    static bool initialized = false;
    std::lock_guard<std::mutex> lock(mutex);
    if (!initialized) {
        ResourceStream source("/cl/noisekillerfilter.cl");
        program = Common::clContext().buildProgram(std::move(source));
        initialized = true;
    }
    return &program;
}

// ---------------------------------------------------------------------------
// Whole-buffer helpers.

void NoiseKillerFilter::pixBufferSetZero(PixBuffer<float>* buffer)
{
    if (buffer && buffer->data)
        std::fill(buffer->ptr(), buffer->ptr() + buffer->size, 0.f);
}

void NoiseKillerFilter::pixBufferLog(PixBuffer<float>* buffer)
{
    if (!buffer || !buffer->data)
        return;
    float* p = buffer->ptr();
    for (uint64_t i = 0; i < buffer->size; i += 8)
        _mm256_store_ps(p + i, log8(_mm256_load_ps(p + i)));
}

void NoiseKillerFilter::pixBufferExp(PixBuffer<float>* buffer)
{
    if (!buffer || !buffer->data)
        return;
    float* p = buffer->ptr();
    for (uint64_t i = 0; i < buffer->size; i += 8)
        _mm256_store_ps(p + i, SSVecFunc::expPacked(_mm256_load_ps(p + i)));
}

// ---------------------------------------------------------------------------
// TV mode: a total-variation flow of a difference image V on the logarithms,
// pulled back to 0 by a fidelity weight that grows with the snr.

bool NoiseKillerFilter::filterTV(ImageBuffer* result) const
{
    const PixBuffer<float>* snr = result->constChannel(ImageBuffer::MetaSnr);
    if (!snr)
        return false;
    const int w = result->width, h = result->height;
    if (w <= 0 || h <= 0 || !coversResult(snr, *result))
        return true;
    std::vector<PixBuffer<float>*> channels = writableChannels(result);
    if (channels.empty())
        return true;
    snr = result->constChannel(ImageBuffer::MetaSnr);
    const uint32_t uw = static_cast<uint32_t>(w), uh = static_cast<uint32_t>(h);

    for (PixBuffer<float>* c : channels)
        clampedLog(c);

    PixBuffer<float> lambda(uw, uh);
    for (uint32_t y = 0; y < uh; ++y) {
        const float* s = snr->row(y);
        float* l = lambda.row(y);
        for (uint32_t x = 0; x < uw; ++x) {
            const float t = s[x] - 1.f;
            if (std::isnan(t)) {
                l[x] = 0.1f;
                continue;
            }
            float sigma;
            if (std::isinf(t))
                sigma = strength * 1e-6f;
            else {
                const float m = t <= 1e6f ? std::log(1.f + 1.f / std::max(t, 0.0001f)) : 9.536738616588991e-07f;
                sigma = m * strength;
            }
            const float v = 2.0547f / (sigma * sigma) + 2.1237f / sigma;
            l[x] = v > 0.1f ? v : 0.1f;
        }
    }

    const size_t n = channels.size();
    std::vector<PixBuffer<float>> diff, next;
    for (size_t c = 0; c < n; ++c) {
        diff.emplace_back(uw, uh);
        next.emplace_back(uw, uh);
        if (!diff.back().data || !next.back().data)
            return true;
    }
    float dt = 0.5f;
    for (int k = 0; k < 20; ++k) {
        dt *= 0.9f;
        for (size_t c = 0; c < n; ++c) {
            const PixBuffer<float>& u = *channels[c];
            const PixBuffer<float>& v = diff[c];
            PixBuffer<float>& out = next[c];
            for (uint32_t y = 0; y < uh; ++y) {
                const uint32_t yn = y > 0 ? y - 1 : 0, ys = y + 1 < uh ? y + 1 : y;
                const float *u0 = u.row(y), *un = u.row(yn), *us = u.row(ys);
                const float *v0 = v.row(y), *vn = v.row(yn), *vs = v.row(ys);
                const float* l = lambda.row(y);
                float* o = out.row(y);
                for (uint32_t x = 0; x < uw; ++x) {
                    const uint32_t xw = x > 0 ? x - 1 : 0, xe = x + 1 < uw ? x + 1 : x;
                    const float centre = u0[x] + v0[x];
                    const float ds = us[x] + vs[x] - centre;
                    const float de = u0[xe] + v0[xe] - centre;
                    const float dn = un[x] + vn[x] - centre;
                    const float dw = u0[xw] + v0[xw] - centre;
                    const float n1 = std::sqrt(ds * ds + de * de);
                    const float n2 = std::sqrt(dn * dn + dw * dw);
                    const float limit = std::max(n1, n2) * 0.707f;
                    const float a = n1 > 0.f ? (ds + de) / n1 : 0.f;
                    const float b = n2 > 0.f ? (dn + dw) / n2 : 0.f;
                    const float flow = std::fma(-v0[x], l[x], a + b);
                    // An infinite fidelity (strength 0) gives 0 * inf at the
                    // start: such a pixel does not move.
                    float step;
                    if (std::isnan(flow))
                        step = 0.f;
                    else if (flow > limit)
                        step = dt * limit;
                    else
                        step = dt * std::max(-limit, flow);
                    o[x] = v0[x] + step;
                }
            }
        }
        std::swap(diff, next);
    }
    for (size_t c = 0; c < n; ++c) {
        for (uint32_t y = 0; y < uh; ++y) {
            float* u = channels[c]->row(y);
            const float* v = diff[c].row(y);
            for (uint32_t x = 0; x < uw; ++x)
                u[x] += v[x];
        }
        pixBufferExp(channels[c]);
    }
    return true;
}

// ---------------------------------------------------------------------------
// SC mode: two rounds of a vertical and a horizontal snr-adaptive bilateral
// pass on the logarithms. The vertical pass writes its output transposed, so
// that the horizontal pass reads rows too.

namespace {

// One bilateral pass along the columns of `in` (width cols, height rows):
// each output pixel mixes the pixels of its column within 4 rows, weighted
// by the Gaussian tap and by exp(-D / (sigma s)^2) where D is the squared
// distance of the logarithmic colours and sigma the centre's noise level.
// Pixels whose noise level is 0 neither move nor contribute. The output is
// stored transposed: out[c] row x, column y holds the pixel (x, y).
void bilateralColumns(const std::vector<const PixBuffer<float>*>& in, const PixBuffer<float>& sigma,
                      const std::vector<PixBuffer<float>*>& out, uint32_t cols, uint32_t rows, float s)
{
    const size_t n = in.size();
    struct Lanes
    {
        __m256 v;
    };
    std::vector<Lanes> centreL(n), sumsL(n);
    auto centre = [&](size_t c) -> __m256& { return centreL[c].v; };
    auto sums = [&](size_t c) -> __m256& { return sumsL[c].v; };
    const __m256 zero = _mm256_setzero_ps();
    const __m256 vs = _mm256_set1_ps(s);
    alignas(32) float lanes[8];
    for (uint32_t y = 0; y < rows; ++y) {
        const uint32_t y0 = y >= 4 ? y - 4 : 0, y1 = std::min(y + 4, rows - 1);
        for (uint32_t x = 0; x < cols; x += 8) {
            for (size_t c = 0; c < n; ++c) {
                centre(c) = _mm256_load_ps(in[c]->row(y) + x);
                sums(c) = zero;
            }
            const __m256 sp = _mm256_load_ps(sigma.row(y) + x);
            const __m256 den = _mm256_mul_ps(_mm256_mul_ps(sp, vs), _mm256_mul_ps(sp, vs));
            __m256 weight = zero;
            for (uint32_t yy = y0; yy <= y1; ++yy) {
                __m256 d = zero;
                for (size_t c = 0; c < n; ++c) {
                    const __m256 diff = _mm256_sub_ps(_mm256_load_ps(in[c]->row(yy) + x), centre(c));
                    d = _mm256_fmadd_ps(diff, diff, d);
                }
                const float g = kGauss2[yy > y ? yy - y : y - yy];
                const __m256 range = SSVecFunc::expPacked(_mm256_sub_ps(zero, _mm256_div_ps(d, den)));
                const __m256 m = _mm256_cmp_ps(_mm256_load_ps(sigma.row(yy) + x), zero, _CMP_GT_OQ);
                const __m256 alpha = _mm256_and_ps(_mm256_mul_ps(_mm256_set1_ps(g), range), m);
                for (size_t c = 0; c < n; ++c)
                    sums(c) = _mm256_fmadd_ps(alpha, _mm256_load_ps(in[c]->row(yy) + x), sums(c));
                weight = _mm256_add_ps(weight, alpha);
            }
            // A weight sum that is 0 or not a number keeps the centre.
            const __m256 ok = _mm256_cmp_ps(weight, zero, _CMP_GT_OQ);
            const uint32_t count = std::min(8u, cols - x);
            for (size_t c = 0; c < n; ++c) {
                const __m256 o = _mm256_blendv_ps(centre(c), _mm256_div_ps(sums(c), weight), ok);
                _mm256_store_ps(lanes, o);
                for (uint32_t k = 0; k < count; ++k)
                    out[c]->row(x + k)[y] = lanes[k];
            }
        }
    }
}

// Transposes the columns [0, cols) x rows [0, rows) of `in` into `out`.
void transpose(const PixBuffer<float>& in, PixBuffer<float>* out, uint32_t cols, uint32_t rows)
{
    for (uint32_t y = 0; y < rows; ++y) {
        const float* r = in.row(y);
        for (uint32_t x = 0; x < cols; ++x)
            out->row(x)[y] = r[x];
    }
}

// e^x by a degree-7 Taylor polynomial of the fraction and a power of two;
// n <= -127 gives 0, n >= 128 infinity, NaN stays NaN.
__m256 taylorExp8(__m256 x)
{
    const __m256 b = _mm256_mul_ps(x, _mm256_set1_ps(1.44269504088896341f));
    const __m256 n = _mm256_round_ps(b, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m256 f = _mm256_mul_ps(_mm256_sub_ps(b, n), _mm256_set1_ps(0.693147180559945309f));
    __m256 term = _mm256_set1_ps(1.f);
    __m256 sum = term;
    const float inv[7] = {1.f, 1.f / 2.f, 1.f / 3.f, 1.f / 4.f, 1.f / 5.f, 1.f / 6.f, 1.f / 7.f};
    for (float k : inv) {
        term = _mm256_mul_ps(_mm256_mul_ps(term, f), _mm256_set1_ps(k));
        sum = _mm256_add_ps(sum, term);
    }
    const __m256 nc = _mm256_min_ps(_mm256_max_ps(n, _mm256_set1_ps(-126.f)), _mm256_set1_ps(127.f));
    const __m256i bits = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(nc), _mm256_set1_epi32(127)), 23);
    __m256 y = _mm256_mul_ps(sum, _mm256_castsi256_ps(bits));
    y = _mm256_blendv_ps(y, _mm256_setzero_ps(), _mm256_cmp_ps(n, _mm256_set1_ps(-127.f), _CMP_LE_OQ));
    y = _mm256_blendv_ps(y, _mm256_set1_ps(__builtin_inff()), _mm256_cmp_ps(n, _mm256_set1_ps(128.f), _CMP_GE_OQ));
    return _mm256_blendv_ps(y, x, _mm256_cmp_ps(x, x, _CMP_UNORD_Q));
}

} // namespace

bool NoiseKillerFilter::filterSC(ImageBuffer* result) const
{
    if (!result->hasMetaChannel(ImageBuffer::MetaSnr))
        return true;
    const int w = result->width, h = result->height;
    const PixBuffer<float>* snr = result->constChannel(ImageBuffer::MetaSnr);
    if (w <= 0 || h <= 0 || !coversResult(snr, *result))
        return true;
    std::vector<PixBuffer<float>*> channels = writableChannels(result);
    if (channels.empty())
        return true;
    snr = result->constChannel(ImageBuffer::MetaSnr);
    const uint32_t uw = static_cast<uint32_t>(w), uh = static_cast<uint32_t>(h);

    for (PixBuffer<float>* c : channels)
        clampedLog(c);

    // The noise level 1/snr (the fast reciprocal), 0 where the snr is not
    // positive; kept once as the image is and once transposed.
    PixBuffer<float> sigma(uw, uh), sigmaT(uh, uw);
    const __m256 zero = _mm256_setzero_ps();
    for (uint32_t y = 0; y < uh; ++y)
        for (uint32_t x = 0; x < sigma.stride; x += 8) {
            const __m256 s = _mm256_load_ps(snr->row(y) + x);
            const __m256 r = _mm256_rcp_ps(_mm256_max_ps(s, _mm256_set1_ps(0.0001f)));
            _mm256_store_ps(sigma.row(y) + x, _mm256_and_ps(r, _mm256_cmp_ps(s, zero, _CMP_GT_OQ)));
        }
    transpose(sigma, &sigmaT, uw, uh);

    const size_t n = channels.size();
    std::vector<PixBuffer<float>> transposed;
    for (size_t c = 0; c < n; ++c) {
        transposed.emplace_back(uh, uw);
        if (!transposed.back().data)
            return true;
    }
    std::vector<const PixBuffer<float>*> image(channels.begin(), channels.end()), flipped;
    std::vector<PixBuffer<float>*> flippedOut;
    for (PixBuffer<float>& t : transposed) {
        flipped.push_back(&t);
        flippedOut.push_back(&t);
    }
    const float s = 0.5f * strength;
    for (int round = 0; round < 2; ++round) {
        bilateralColumns(image, sigma, flippedOut, uw, uh, s);   // vertical
        bilateralColumns(flipped, sigmaT, channels, uh, uw, s);  // horizontal
    }
    for (PixBuffer<float>* c : channels) {
        float* p = c->ptr();
        for (uint64_t i = 0; i < c->size; i += 8)
            _mm256_store_ps(p + i, taylorExp8(_mm256_load_ps(p + i)));
    }
    return true;
}
