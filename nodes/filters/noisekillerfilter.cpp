#include "nodes/filters/noisekillerfilter.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>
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

// The set-up of the host passes: makes the result's channels writable and
// turns them into clamped logarithms, and finds the snr again (making the
// channels unique may have moved it). False when there is nothing to
// filter: an empty image, an snr that does not cover it, or a channel that
// cannot be written.
bool logChannels(ImageBuffer* result, const PixBuffer<float>** snr, std::vector<PixBuffer<float>*>* channels)
{
    if (result->width <= 0 || result->height <= 0 || !coversResult(*snr, *result))
        return false;
    *channels = writableChannels(result);
    if (channels->empty())
        return false;
    *snr = result->constChannel(ImageBuffer::MetaSnr);
    for (PixBuffer<float>* c : *channels)
        clampedLog(c);
    return true;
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
        case MethodSC: r = filterSC_CL(result); break;
        case MethodTV: r = filterTV_CL(result); break;
        case MethodUltra: r = filterUltra_CL(result); break;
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
    std::vector<PixBuffer<float>*> channels;
    if (!logChannels(result, &snr, &channels))
        return true;
    const uint32_t uw = static_cast<uint32_t>(result->width), uh = static_cast<uint32_t>(result->height);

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
    // U = u + V of one channel, with one column of edge values on either
    // side: column 8 + x holds pixel x, columns 7 and 8 + w repeat the edges.
    PixBuffer<float> ubuf(uw + 16, uh);
    if (!ubuf.data)
        return true;
    const __m256 zero = _mm256_setzero_ps();
    const __m256 half = _mm256_set1_ps(0.707f);
    const __m256 one = _mm256_set1_ps(1.f);
    // An infinite pixel (the logarithm of +inf) is left out of the flow, as a
    // neighbour beyond the border is: a difference to or from it counts as 0,
    // so that it keeps its value and its neighbours are smoothed as if it
    // were not there. Finite logarithms never differ by an infinity. Pictures
    // without one skip the test.
    const float inf = std::numeric_limits<float>::infinity();
    bool anyInfinite = false;
    for (const PixBuffer<float>* c : channels)
        for (uint32_t y = 0; y < uh && !anyInfinite; ++y)
            anyInfinite = std::find(c->row(y), c->row(y) + uw, inf) != c->row(y) + uw;
    const __m256 infinity = _mm256_set1_ps(inf);
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    const auto finiteOnly = [&](__m256 d) {
        return anyInfinite ? _mm256_and_ps(d, _mm256_cmp_ps(_mm256_and_ps(d, magnitude), infinity, _CMP_LT_OQ)) : d;
    };
    float dt = 0.5f;
    for (int k = 0; k < 20; ++k) {
        dt *= 0.9f;
        const __m256 vdt = _mm256_set1_ps(dt);
        for (size_t c = 0; c < n; ++c) {
            const PixBuffer<float>& u = *channels[c];
            const PixBuffer<float>& v = diff[c];
            PixBuffer<float>& out = next[c];
            for (uint32_t y = 0; y < uh; ++y) {
                const float* ur = u.row(y);
                const float* vr = v.row(y);
                float* U = ubuf.row(y) + 8;
                for (uint32_t x = 0; x < uw; ++x)
                    U[x] = ur[x] + vr[x];
                U[-1] = U[0];
                U[uw] = U[uw - 1];
            }
            for (uint32_t y = 0; y < uh; ++y) {
                const float* U0 = ubuf.row(y) + 8;
                const float* Un = ubuf.row(y > 0 ? y - 1 : 0) + 8;
                const float* Us = ubuf.row(y + 1 < uh ? y + 1 : y) + 8;
                const float* v0 = v.row(y);
                const float* l = lambda.row(y);
                float* o = out.row(y);
                for (uint32_t x = 0; x < uw; x += 8) {
                    const __m256 centre = _mm256_load_ps(U0 + x);
                    const __m256 ds = finiteOnly(_mm256_sub_ps(_mm256_load_ps(Us + x), centre));
                    const __m256 de = finiteOnly(_mm256_sub_ps(_mm256_loadu_ps(U0 + x + 1), centre));
                    const __m256 dn = finiteOnly(_mm256_sub_ps(_mm256_load_ps(Un + x), centre));
                    const __m256 dw = finiteOnly(_mm256_sub_ps(_mm256_loadu_ps(U0 + x - 1), centre));
                    const __m256 n1 = _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(ds, ds), _mm256_mul_ps(de, de)));
                    const __m256 n2 = _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(dn, dn), _mm256_mul_ps(dw, dw)));
                    const __m256 limit = _mm256_mul_ps(_mm256_max_ps(n1, n2), half);
                    const __m256 a = _mm256_and_ps(_mm256_div_ps(_mm256_add_ps(ds, de), n1),
                                                   _mm256_cmp_ps(n1, zero, _CMP_GT_OQ));
                    const __m256 b = _mm256_and_ps(_mm256_div_ps(_mm256_add_ps(dn, dw), n2),
                                                   _mm256_cmp_ps(n2, zero, _CMP_GT_OQ));
                    const __m256 vc = _mm256_load_ps(v0 + x);
                    // The step goes towards (V + dt flow) / (1 + dt lambda),
                    // the fidelity pull taken implicitly, by at most dt times
                    // the limit. An explicit pull overshoots once dt lambda
                    // passes 2, as it does for every pixel of snr above about
                    // 4.5, and then swings the difference by dt times the
                    // local contrast: by orders of magnitude at a lamp's edge.
                    const __m256 target = _mm256_div_ps(_mm256_fmadd_ps(vdt, _mm256_add_ps(a, b), vc),
                                                        _mm256_fmadd_ps(vdt, _mm256_load_ps(l + x), one));
                    const __m256 reach = _mm256_mul_ps(vdt, limit);
                    const __m256 step =
                        _mm256_min_ps(_mm256_max_ps(_mm256_sub_ps(target, vc), _mm256_sub_ps(zero, reach)), reach);
                    // An infinite fidelity (strength 0) holds the pixel at 0;
                    // a step that is not a number holds it where it is.
                    const __m256 next = _mm256_add_ps(vc, step);
                    _mm256_store_ps(o + x, _mm256_blendv_ps(vc, next, _mm256_cmp_ps(next, next, _CMP_ORD_Q)));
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
    const PixBuffer<float>* snr = result->constChannel(ImageBuffer::MetaSnr);
    std::vector<PixBuffer<float>*> channels;
    if (!logChannels(result, &snr, &channels))
        return true;
    const uint32_t uw = static_cast<uint32_t>(result->width), uh = static_cast<uint32_t>(result->height);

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

// ---------------------------------------------------------------------------
// The device paths: the result's channels and its snr live in images of the
// process-wide OpenCL context and stay there.

namespace {

const opencl::ImageFormat kFloat(opencl::ChannelOrder::R, opencl::ChannelType::Float);

// The kernel objects are shared by every noise killer of the process and
// keep their arguments between binding and running: one device run of the
// noise killer at a time.
std::mutex& deviceRuns()
{
    static std::mutex m;
    return m;
}

// Binds the arguments of one run in order, then enqueues it.
class Launch
{
public:
    explicit Launch(opencl::Kernel& kernel) : m_kernel(kernel) { m_kernel.reset_bindings(); }
    Launch& image(const opencl::Image& img)
    {
        m_kernel.bind(m_index++, img);
        return *this;
    }
    Launch& buffer(const opencl::Buffer<float>& b)
    {
        cl_mem mem = b.handle();
        m_kernel.bind(m_index++, &mem, sizeof(mem));
        return *this;
    }
    Launch& integer(int v) { return raw(&v, sizeof(v)); }
    Launch& real(float v) { return raw(&v, sizeof(v)); }
    Launch& int2(int x, int y)
    {
        const int v[2] = {x, y};
        return raw(v, sizeof(v));
    }
    Launch& int4(int x, int y, int z, int w)
    {
        const int v[4] = {x, y, z, w};
        return raw(v, sizeof(v));
    }
    void run(const opencl::Layout& layout) { m_kernel.execute(layout); }

private:
    Launch& raw(const void* p, uint64_t size)
    {
        m_kernel.bind(m_index++, p, size);
        return *this;
    }
    opencl::Kernel& m_kernel;
    uint32_t m_index = 0;
};

bool allValid(std::initializer_list<const opencl::Kernel*> kernels)
{
    for (const opencl::Kernel* k : kernels)
        if (!k->isValid())
            return false;
    return true;
}

bool programUsable(const opencl::Program* program)
{
    if (program && program->isValid())
        return true;
    GABLE_LOG_ERROR("Noise Killer Filter - Unable to load OpenCL program");
    return false;
}

// The Gaussian of standard deviation 2 pixels integrated over each pixel,
// taps 0 ... 8.
std::vector<float> gaussianTaps()
{
    return {0.19741265f, 0.17466632f, 0.12097758f, 0.06559062f, 0.027834684f,
            0.0092447102f, 0.0024027228f, 0.00048860908f, 7.7724457e-05f};
}

struct Layouts
{
    opencl::Layout plane, volume;
};

Layouts layoutsFor(const opencl::Context& ctx, uint64_t w, uint64_t h, uint64_t n)
{
    return {ctx.device().createLayout(2, opencl::vec4{w, h}, opencl::vec4{0, 0}),
            ctx.device().createLayout(3, opencl::vec4{w, h, n}, opencl::vec4{0, 0, 0})};
}

bool usableResult(const ImageBuffer& r)
{
    return r.onDevice() && r.width > 0 && r.height > 0 && r.channelCount() > 0;
}

} // namespace

bool NoiseKillerFilter::filterSC_CL(ImageBuffer* result) const
{
    opencl::Program* program = getProgram();
    if (!programUsable(program))
        return true;
    static opencl::Kernel filterKernel = program->createKernel("filterSC");
    static opencl::Kernel logKernel = program->createKernel("logimg");
    static opencl::Kernel invLogKernel = program->createKernel("invlogimg");
    static opencl::Kernel sharpenKernel = program->createKernel("sharpen");
    if (!allValid({&filterKernel, &logKernel, &invLogKernel, &sharpenKernel})) {
        GABLE_LOG_ERROR("Noise Killer Filter - Unable to load OpenCL kernels");
        return true;
    }
    if (!usableResult(*result))
        return true;
    std::lock_guard<std::mutex> lock(deviceRuns());
    try {
        opencl::Context& ctx = Common::clContext();
        const uint64_t w = static_cast<uint64_t>(result->width), h = static_cast<uint64_t>(result->height);
        const uint64_t n = static_cast<uint64_t>(result->channelCount());
        std::vector<float> taps = gaussianTaps();
        const opencl::Buffer<float> tapBuffer(ctx, taps);
        const opencl::Image2D snr = result->getOpenclSNR();
        // The result's image is only read: a failure on the way leaves it
        // as it was.
        const opencl::Image2DArray input = result->getOpenclImage();
        const opencl::Image2DArray A(ctx, w, h, n, kFloat);
        const opencl::Image2DArray B(ctx, w, h, n, kFloat);
        const Layouts l = layoutsFor(ctx, w, h, n);
        const float s = 0.5f * strength;

        Launch(logKernel).image(input).image(A).run(l.volume);
        for (int round = 0; round < 2; ++round) {
            Launch(filterKernel).image(snr).image(A).image(B).buffer(tapBuffer).integer(8).real(s).integer(0).run(l.plane);
            Launch(filterKernel).image(snr).image(B).image(A).buffer(tapBuffer).integer(8).real(s).integer(1).run(l.plane);
        }
        Launch(invLogKernel).image(A).image(B).run(l.volume);
        ctx.queue.finish();
        result->setOpenclImage(B);
    } catch (const cl::Error& e) {
        GABLE_LOG_ERROR("Noise Killer Filter - OpenCL error {} in {}", e.err(), e.what());
        return false;
    }
    return true;
}

namespace {

// Twenty explicit steps of the TV flow of the difference image D (zero at
// the start) on the logarithms L; on return D holds the final difference
// and scratch has been overwritten.
void tvIterations(opencl::Kernel& tv, const opencl::Image2D& lambda, const opencl::Image2DArray& L,
                  opencl::Image2DArray* D, opencl::Image2DArray* scratch, const opencl::Layout& volume)
{
    float dt = 0.5f;
    for (int k = 0; k < 20; ++k) {
        dt *= 0.9f;
        Launch(tv).image(lambda).image(L).image(*D).image(*scratch).real(dt).run(volume);
        std::swap(*D, *scratch);
    }
}

} // namespace

bool NoiseKillerFilter::filterTV_CL(ImageBuffer* result) const
{
    if (result->dummy)
        return true;
    opencl::Program* program = getProgram();
    if (!programUsable(program))
        return true;
    static opencl::Kernel filterKernel = program->createKernel("filterTV");
    static opencl::Kernel logKernel = program->createKernel("logimg");
    static opencl::Kernel invlogKernel = program->createKernel("invlogimg");
    static opencl::Kernel sumKernel = program->createKernel("sum");
    static opencl::Kernel lambdaKernel = program->createKernel("computeLambda");
    if (!allValid({&filterKernel, &logKernel, &invlogKernel, &sumKernel, &lambdaKernel})) {
        GABLE_LOG_ERROR("Noise Killer Filter - Unable to load OpenCL kernels");
        return true;
    }
    if (!usableResult(*result))
        return true;
    std::lock_guard<std::mutex> lock(deviceRuns());
    try {
        opencl::Context& ctx = Common::clContext();
        const uint64_t w = static_cast<uint64_t>(result->width), h = static_cast<uint64_t>(result->height);
        const uint64_t n = static_cast<uint64_t>(result->channelCount());
        std::vector<float> zeros(static_cast<size_t>(w * h * n), 0.f);
        const opencl::Image2D lambda(ctx, w, h, kFloat);
        const opencl::Image2D snr = result->getOpenclSNR();
        // The result's image is only read: a failure on the way leaves it
        // as it was.
        const opencl::Image2DArray input = result->getOpenclImage();
        opencl::Image2DArray A(ctx, w, h, n, kFloat); // the logarithms, at the end the result
        opencl::Image2DArray B(ctx, w, h, n, kFloat, zeros.data());
        opencl::Image2DArray scratch(ctx, w, h, n, kFloat);
        const Layouts l = layoutsFor(ctx, w, h, n);

        Launch(lambdaKernel).image(snr).image(lambda).real(strength).run(l.plane);
        Launch(logKernel).image(input).image(A).run(l.volume);
        tvIterations(filterKernel, lambda, A, &B, &scratch, l.volume);
        Launch(sumKernel).image(A).image(B).image(scratch).run(l.volume);
        Launch(invlogKernel).image(scratch).image(A).run(l.volume);
        ctx.queue.finish();
        result->setOpenclImage(A);
    } catch (const cl::Error& e) {
        GABLE_LOG_ERROR("Noise Killer Filter - OpenCL error {} in {}", e.err(), e.what());
        return false;
    }
    return true;
}

bool NoiseKillerFilter::filterUltra_CL(ImageBuffer* result) const
{
    opencl::Program* program = getProgram();
    if (!programUsable(program))
        return true;
    static opencl::Kernel filterKernel = program->createKernel("filterSC");
    static opencl::Kernel filterKernelSub = program->createKernel("filterSupersampledSC");
    static opencl::Kernel logKernel = program->createKernel("logimg");
    static opencl::Kernel invLogKernel = program->createKernel("invlogimg");
    static opencl::Kernel sharpenKernel = program->createKernel("sharpen");
    static opencl::Kernel tenserKernel = program->createKernel("filterTV");
    static opencl::Kernel sumKernel = program->createKernel("sum");
    static opencl::Kernel lambdaKernel = program->createKernel("computeLambda");
    if (!allValid({&filterKernel, &logKernel, &invLogKernel, &filterKernelSub, &sharpenKernel, &tenserKernel,
                   &sumKernel, &lambdaKernel})) {
        GABLE_LOG_ERROR("Noise Killer Filter - Unable to load OpenCL kernels");
        return true;
    }
    if (!usableResult(*result))
        return true;
    std::lock_guard<std::mutex> lock(deviceRuns());
    try {
        opencl::Context& ctx = Common::clContext();
        const uint64_t w = static_cast<uint64_t>(result->width), h = static_cast<uint64_t>(result->height);
        const uint64_t n = static_cast<uint64_t>(result->channelCount());
        std::vector<float> taps(9);
        for (int i = 0; i < 9; ++i)
            taps[static_cast<size_t>(i)] = (std::erf((static_cast<float>(i) + 0.5f) * 0.5f * 0.70710677f) -
                                            std::erf((static_cast<float>(i) - 0.5f) * 0.5f * 0.70710677f)) *
                                           0.5f;
        const opencl::Buffer<float> tapBuffer(ctx, taps);
        std::vector<float> zeros(static_cast<size_t>(w * h * n), 0.f);
        const opencl::Image2D snr = result->getOpenclSNR();
        // The result's image is only read: a failure on the way leaves it
        // as it was.
        const opencl::Image2DArray input = result->getOpenclImage();
        opencl::Image2DArray A(ctx, w, h, n, kFloat); // the logarithms, at the end the result
        opencl::Image2DArray D(ctx, w, h, n, kFloat, zeros.data());
        opencl::Image2DArray scratch(ctx, w, h, n, kFloat);
        const opencl::Image2D lambda(ctx, w, h, kFloat);
        const Layouts l = layoutsFor(ctx, w, h, n);

        Launch(lambdaKernel).image(snr).image(lambda).real(0.75f * strength).run(l.plane);
        Launch(logKernel).image(input).image(A).run(l.volume);
        tvIterations(tenserKernel, lambda, A, &D, &scratch, l.volume);
        Launch(sumKernel).image(A).image(D).image(scratch).run(l.volume);
        const float s = 0.18f * strength;
        for (int round = 0; round < 4; ++round) {
            Launch(filterKernelSub).image(snr).image(scratch).image(A).buffer(tapBuffer).integer(8).real(s)
                .integer(round % 2).run(l.plane);
            Launch(sharpenKernel).image(A).image(scratch).real(-0.15f).run(l.volume);
        }
        Launch(invLogKernel).image(scratch).image(A).run(l.volume);
        ctx.queue.finish();
        result->setOpenclImage(A);
    } catch (const cl::Error& e) {
        GABLE_LOG_ERROR("Noise Killer Filter - OpenCL error {} in {}", e.err(), e.what());
        return false;
    }
    return true;
}

bool NoiseKillerFilter::filterBL_CL(ImageBuffer* result) const
{
    if (result->dummy)
        return true;
    opencl::Program* program = getProgram();
    if (!program || !program->isValid()) {
        GABLE_LOG_ERROR("Noise Killer Filter - Unable to load OpenCL program");
        return false;
    }
    static opencl::Kernel filterKernel = program->createKernel("filterBL");
    static opencl::Kernel generateBKernel = program->createKernel("filterBLgenerateB");
    static opencl::Kernel computeOffsetDissimilarity = program->createKernel("filterBLdissimilarity");
    static opencl::Kernel accumulateKernel0 = program->createKernel("filterBLaccumulate0");
    static opencl::Kernel accumulateKernel1 = program->createKernel("filterBLaccumulate1");
    static opencl::Kernel normalizeKernel = program->createKernel("filterBLnormalize");
    static opencl::Kernel xPatchConvolutionKernel = program->createKernel("filterBLconvolX");
    static opencl::Kernel yPatchConvolutionKernel = program->createKernel("filterBLconvolY");
    static opencl::Kernel expMulKernel = program->createKernel("filterBLexpMul");
    static opencl::Kernel logImageKernel = program->createKernel("logimg");
    static opencl::Kernel zeroFill3DKernel = program->createKernel("filterBLzeroFill3D");
    static opencl::Kernel zeroFill2DKernel = program->createKernel("filterBLzeroFill2D");
    if (!allValid({&filterKernel, &generateBKernel, &computeOffsetDissimilarity, &accumulateKernel0,
                   &accumulateKernel1, &logImageKernel, &normalizeKernel, &xPatchConvolutionKernel,
                   &yPatchConvolutionKernel, &expMulKernel, &zeroFill3DKernel, &zeroFill2DKernel})) {
        GABLE_LOG_ERROR("Noise Killer Filter - Unable to load OpenCL kernels");
        return false;
    }
    // Strength 0 asks for no smoothing (its noise weights would be infinite).
    if (!usableResult(*result) || !(strength > 0.f))
        return true;
    std::lock_guard<std::mutex> lock(deviceRuns());
    try {
        opencl::Context& ctx = Common::clContext();
        const int w = result->width, h = result->height;
        const uint64_t uw = static_cast<uint64_t>(w), uh = static_cast<uint64_t>(h);
        const uint64_t n = static_cast<uint64_t>(result->channelCount());
        const opencl::Image2DArray input = result->getOpenclImage();
        const opencl::Image2DArray logChannels(ctx, uw, uh, n, kFloat);
        opencl::Image2DArray sums(ctx, uw, uh, n, kFloat), nextSums(ctx, uw, uh, n, kFloat);
        const opencl::Image2D snr = result->getOpenclSNR();
        const opencl::Image2D noise(ctx, uw, uh, kFloat), dissimilarity(ctx, uw, uh, kFloat),
            patch(ctx, uw, uh, kFloat);
        opencl::Image2D weights(ctx, uw, uh, kFloat), nextWeights(ctx, uw, uh, kFloat);
        const Layouts l = layoutsFor(ctx, uw, uh, n);
        const float k = 1.f / (strength * 0.75f);

        Launch(zeroFill3DKernel).image(sums).run(l.volume);
        Launch(zeroFill2DKernel).image(weights).run(l.plane);
        Launch(logImageKernel).image(input).image(logChannels).run(l.volume);
        Launch(generateBKernel).image(noise).image(snr).real(k).run(l.plane);

        const int a = quality == 2 ? 16 : quality == 3 ? 32 : 6;
        const int shifts[5][2] = {{0, 0}, {2, 2}, {2, -2}, {-2, 2}, {-2, -2}};
        // Every accumulation runs over the whole image and writes every
        // pixel, so the running sums carry over through the exchange; the
        // domain tells which pixels gain terms.
        auto exchange = [&] {
            std::swap(sums, nextSums);
            std::swap(weights, nextWeights);
        };
        for (const auto& [dx, dy] : NoiseKillerMath::searchOffsets(a)) {
            if (dx == 0 && dy == 0) {
                const int used = (w > 2 && h > 2 && quality > 0) ? 5 : 1;
                for (int i = 0; i < used; ++i) {
                    const int sx = shifts[i][0], sy = shifts[i][1];
                    Launch(accumulateKernel0).image(nextSums).image(nextWeights).image(sums).image(input)
                        .image(weights).image(noise).real(1.f).int2(sx, sy)
                        .int4(std::max(-sx, 0), std::max(-sy, 0), w - std::max(sx, 0), h - std::max(sy, 0))
                        .run(l.plane);
                    exchange();
                }
                continue;
            }
            if (std::abs(dx) >= w || std::abs(dy) >= h)
                continue;
            const int xs = std::max(-dx, 0), xe = w - std::max(dx, 0);
            const int ys = std::max(-dy, 0), ye = h - std::max(dy, 0);
            const opencl::Layout region = ctx.device().createLayout(
                2, opencl::vec4{static_cast<uint64_t>(xe - xs), static_cast<uint64_t>(ye - ys)},
                opencl::vec4{static_cast<uint64_t>(xs), static_cast<uint64_t>(ys)});
            Launch(computeOffsetDissimilarity).image(dissimilarity).image(logChannels).image(noise).int2(dx, dy)
                .run(region);
            Launch(xPatchConvolutionKernel).image(patch).image(dissimilarity).integer(3).run(region);
            Launch(yPatchConvolutionKernel).image(dissimilarity).image(patch).integer(3).run(region);
            Launch(expMulKernel).image(patch).image(dissimilarity).real(-0.10204082f).run(region);
            const int used = (xe - xs > 2 && ye - ys > 2 && quality > 0) ? 5 : 1;
            for (int i = 0; i < used; ++i) {
                const int sx = shifts[i][0], sy = shifts[i][1];
                // G(d, s): g and g + s both in the overlap region.
                const int gx0 = sx > 0 ? xs : xs - sx, gx1 = sx > 0 ? xe - sx : xe;
                const int gy0 = sy > 0 ? ys : ys - sy, gy1 = sy > 0 ? ye - sy : ye;
                if (gx1 <= gx0 || gy1 <= gy0)
                    continue;
                Launch(accumulateKernel1).image(nextSums).image(nextWeights).image(sums).image(input).image(weights)
                    .image(patch).image(noise).int2(dx, dy).real(1.f).int2(sx, sy).int4(gx0, gy0, gx1, gy1)
                    .run(l.plane);
                exchange();
            }
        }
        Launch(normalizeKernel).image(input).image(sums).image(weights).image(noise).run(l.volume);
        ctx.queue.finish();
    } catch (const cl::Error& e) {
        GABLE_LOG_ERROR("Noise Killer Filter - OpenCL error {} in {}", e.err(), e.what());
        return false;
    }
    return true;
}
