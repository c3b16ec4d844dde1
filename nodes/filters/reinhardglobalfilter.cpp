/*
 * Scales colours by a tone curve that depends only on each pixel's own luminance.
 * ReinhardCurve::make turns the two parameters into constants once per run, and factor4 evaluates
 * the curve for four luminances at a time. filterSSE calls it for each group of pixels, while
 * fastFilter uses it to fill a table and then only looks factors up; both work in place through
 * scaleColours. filterCL passes the same constants and luminance weights to an OpenCL kernel and
 * swaps the result's image afterwards.
 */
#include "nodes/filters/reinhardglobalfilter.h"

#include <cmath>
#include <mutex>

#include "common/common.h"
#include "common/resources.h"
#include "core/opencl/opencl.h"
#include "gabletypes/gablelog.h"
#include "nodes/filters/filtertools.h"
#include "nodes/filters/ssemath.h"

using FilterMath::sse_exp_ps;
using FilterMath::sse_log_ps;

// Worked case, stops = 1 and strength = 1: W = 2, e = 1, k = ke = (1 - 0.045) / (1 - 0.18) =
// 1.1646, r = 0.25. Luminance 0.18 then gets 1.2096 / 1.2096 = 1, and luminance 2 gets 1.6646 /
// 3.3293 = 0.5, which brings it to 1.
ReinhardCurve ReinhardCurve::make(float stops, float strength)
{
    ReinhardCurve c;
    const float w = static_cast<float>(std::pow(2.0, static_cast<double>(stops)));
    const float w2 = w * w;
    c.strength = strength;
    // The 0.01 keeps the exponent finite at strength 0, where e becomes 101; the 1.01 makes it
    // exactly 1 at full strength.
    c.e = 1.01f / (strength + 0.01f);
    const double a = std::pow(static_cast<double>(0.18f / w2), static_cast<double>(c.e));
    const double b = std::pow(static_cast<double>(0.18f), static_cast<double>(c.e));
    c.k = static_cast<float>(std::pow((1.0 - a) / (1.0 - b), static_cast<double>(strength)));
    c.ke = static_cast<float>(std::pow(static_cast<double>(c.k), static_cast<double>(c.e)));
    c.r = 1.f / w2;
    return c;
}

// Powers are computed as exponentials of logarithms: la is the logarithm of (Y / W^2)^e and lb
// that of (k Y)^e. The operand order of the first maximum matters, since _mm_max_ps returns its
// second operand when one of them is NaN.
__m128 ReinhardCurve::factor4(__m128 y) const
{
    // A luminance below 0 (a pixel filter's negative lobe beside a bright
    // edge) takes the factor of black, as the table of the fast path gives
    // it, instead of the logarithm's NaN; a NaN luminance does so too.
    y = _mm_max_ps(y, _mm_setzero_ps());
    const __m128 ve = _mm_set1_ps(e);
    const __m128 la = _mm_mul_ps(ve, sse_log_ps(_mm_mul_ps(y, _mm_set1_ps(r))));
    const __m128 lb = _mm_mul_ps(ve, sse_log_ps(_mm_mul_ps(_mm_set1_ps(k), y)));
    const __m128 num = _mm_add_ps(_mm_set1_ps(ke), sse_exp_ps(la));
    const __m128 den = _mm_add_ps(_mm_set1_ps(1.f), sse_exp_ps(lb));
    __m128 lq = sse_log_ps(_mm_div_ps(num, den));
    // exp overflows from 88.4; beyond 80 the added constants no longer
    // matter against the powers.
    const __m128 limit = _mm_set1_ps(80.f);
    // Testing lb alone is enough. For stops of 0 or more, r is at most 1 and k at least 1, so la
    // never exceeds lb. At strength 0, where e = 101 and k = 1, the limit is already passed at a
    // luminance of about 2.21.
    const __m128 bigB = _mm_cmpgt_ps(lb, limit);
    if (_mm_movemask_ps(bigB)) {
        // The numerator's logarithm is la itself only where la is large too; elsewhere ke still
        // counts and the ordinary logarithm is kept. Subtracting lb then stands for the division,
        // as the 1 in the denominator vanishes beside exp(80).
        const __m128 logNum = _mm_blendv_ps(sse_log_ps(num), la, _mm_cmpgt_ps(la, limit));
        lq = _mm_blendv_ps(lq, _mm_sub_ps(logNum, lb), bigB);
    }
    return sse_exp_ps(_mm_mul_ps(_mm_set1_ps(strength), lq));
}

// Runs the vector code on four copies and keeps one lane, so a single value gets the same factor
// as a pixel in a row.
float ReinhardCurve::factor(float y) const
{
    alignas(16) float out[4];
    _mm_store_ps(out, factor4(_mm_set1_ps(y)));
    return out[0];
}

namespace {

// Luminance weights of the colour channels with the gain folded in.
void luminanceWeights(const ImageBuffer& result, const FilterTools::ColourChannels& c, float w[3])
{
    // Without RGB the whole weight goes to the middle entry, so the luminance is read through
    // c.index[1].
    const float g = static_cast<float>(result.gain);
    if (c.rgb) {
        w[0] = g * 0.2126f;
        w[1] = g * 0.7152f;
        w[2] = g * 0.0722f;
    } else {
        w[0] = 0.f;
        w[1] = g;
        w[2] = 0.f;
    }
}

// Calls scale(luminance vector) for every group of four pixels of every
// row, the last group reaching into the row padding, and multiplies the
// three colour channels by what it returns (a grey's one channel once).
template <class Scale>
void scaleColours(ImageBuffer* result, const FilterTools::ColourChannels& c, Scale&& scale)
{
    // The guard is needed for a width of 0 too: (0 - 1) / 4 + 1 is 1 in integer division, so one
    // group would still be processed.
    if (result->width <= 0 || result->height <= 0)
        return;
    float w[3];
    luminanceWeights(*result, c, w);
    const __m128 w0 = _mm_set1_ps(w[0]), w1 = _mm_set1_ps(w[1]), w2 = _mm_set1_ps(w[2]);
    // Rounds up: 5 pixels make 2 groups, so pixels 5 to 7 are read and written as padding. Rows
    // must be 16-byte aligned and padded to a multiple of 4.
    const int groups = (result->width - 1) / 4 + 1;
    for (int y = 0; y < result->height; ++y) {
        float* p0 = result->line(c.index[0], y);
        float* p1 = result->line(c.index[1], y);
        float* p2 = result->line(c.index[2], y);
        for (int gi = 0; gi < groups; ++gi) {
            const int x = gi * 4;
            const __m128 a = _mm_load_ps(p0 + x), b = _mm_load_ps(p1 + x), d = _mm_load_ps(p2 + x);
            const __m128 lum = _mm_fmadd_ps(w2, d, _mm_fmadd_ps(w1, b, _mm_mul_ps(w0, a)));
            const __m128 f = scale(lum);
            _mm_store_ps(p0 + x, _mm_mul_ps(a, f));
            if (c.grey)
                continue;
            _mm_store_ps(p1 + x, _mm_mul_ps(b, f));
            _mm_store_ps(p2 + x, _mm_mul_ps(d, f));
        }
    }
}

} // namespace

bool ReinhardGlobalFilter::filter(ImageBuffer* result, int quantity, bool fast) const
{
    if (!FilterTools::rawShownResult(result, quantity))
        return false;
    result->removeNoiseInfo();
    if (result->dummy)
        return true;
    if (result->onDevice())
        return filterCL(result);
    return fast ? fastFilter(result) : filterSSE(result);
}

bool ReinhardGlobalFilter::filterCL(ImageBuffer* result) const
{
    const FilterTools::ColourChannels c = FilterTools::shownChannels(*result);
    if (!c.valid())
        return false;
    opencl::Context& context = Common::clContext();
    // The program is built once, from the context of the first call, and the kernel made from it
    // serves later calls.
    static const opencl::Program program = [&context] {
        ResourceStream source("/cl/reinhardglobalfilter.cl");
        return context.buildProgram(std::move(source));
    }();
    static opencl::Kernel kernel = program.createKernel("reinhard_global_filter_rgb");
    if (!kernel.isValid()) {
        GABLE_LOG_ERROR("Reinhard Global Filter - Unable to load OpenCL kernels");
        return true;
    }
    if (result->width <= 0 || result->height <= 0)
        return true;
    // A failing device call leaves the result as it was.
    try {
        const uint64_t w = static_cast<uint64_t>(result->width), h = static_cast<uint64_t>(result->height);
        const opencl::Image2DArray input = result->getOpenclImage();
        // The new image has as many layers as the result has channels, because the channel list is
        // left unchanged here.
        opencl::Image2DArray output(context, w, h, static_cast<uint64_t>(result->channelCount()),
                                    opencl::ImageFormat(opencl::ChannelOrder::R, opencl::ChannelType::Float));
        const opencl::Layout layout = context.device().createLayout(3, opencl::vec4{w, h, 1}, opencl::vec4{0, 0, 0});
        const ReinhardCurve curve = ReinhardCurve::make(stops, strength);
        float weights[4] = {0.f, 0.f, 0.f, 0.f};
        luminanceWeights(*result, c, weights);
        const uint32_t channels[4] = {static_cast<uint32_t>(c.index[0]), static_cast<uint32_t>(c.index[1]),
                                      static_cast<uint32_t>(c.index[2]), 0u};
        {
            // The kernel is shared by every node of the process and keeps its
            // arguments: one run at a time binds and enqueues it.
            static std::mutex running;
            std::lock_guard<std::mutex> lock(running);
            kernel.reset_bindings();
            kernel.bind(0, input);
            kernel.bind(1, output);
            kernel.bind(2, channels, sizeof(channels));
            kernel.bind(3, weights, sizeof(weights));
            kernel.bind(4, &curve.strength, sizeof(float));
            kernel.bind(5, &curve.e, sizeof(float));
            kernel.bind(6, &curve.r, sizeof(float));
            kernel.bind(7, &curve.k, sizeof(float));
            kernel.bind(8, &curve.ke, sizeof(float));
            kernel.execute(layout);
        }
        result->setOpenclImage(output);
    } catch (const cl::Error& e) {
        GABLE_LOG_ERROR("Reinhard Global Filter - OpenCL error {} in {}", e.err(), e.what());
        return false;
    }
    return true;
}

bool ReinhardGlobalFilter::filterSSE(ImageBuffer* result) const
{
    const FilterTools::ColourChannels c = FilterTools::shownChannels(*result);
    if (!c.valid())
        return false;
    if (!FilterTools::hasHostPixels(*result, c))
        return true;
    const ReinhardCurve curve = ReinhardCurve::make(stops, strength);
    scaleColours(result, c, [&](__m128 lum) { return curve.factor4(lum); });
    return true;
}

bool ReinhardGlobalFilter::fastFilter(ImageBuffer* result) const
{
    const FilterTools::ColourChannels c = FilterTools::shownChannels(*result);
    if (!c.valid())
        return false;
    // Set before the check for host pixels, so a result without them is marked as well.
    result->draft = true;
    if (!FilterTools::hasHostPixels(*result, c))
        return true;
    const ReinhardCurve curve = ReinhardCurve::make(stops, strength);
    // Entry i holds the factor of luminance 2^(i/4 - 128).
    alignas(16) float table[1024];
    const __m128 ln2 = sse_log_ps(_mm_set1_ps(2.f));
    for (int i = 0; i < 1024; i += 4) {
        const __m128 idx = _mm_setr_ps(float(i), float(i + 1), float(i + 2), float(i + 3));
        // 2^x is computed as exp(x ln 2). Entry 512 stands for luminance 1, and four entries make
        // one stop.
        const __m128 x = sse_exp_ps(_mm_mul_ps(ln2, _mm_fmadd_ps(_mm_set1_ps(0.25f), idx, _mm_set1_ps(-128.f))));
        _mm_store_ps(table + i, curve.factor4(x));
    }
    const __m128 iflog2m4f = _mm_set1_ps(5.7707801f); // 4 / ln 2
    const __m128 c512f = _mm_set1_ps(512.f);
    scaleColours(result, c, [&](__m128 lum) {
        // The inverse of the table's spacing: luminance 0.18 gives 4 * -2.474 + 512 = 502.1, which
        // rounds to entry 502, the factor of 2^-2.5 = 0.177.
        __m128 index = _mm_fmadd_ps(sse_log_ps(lum), iflog2m4f, c512f);
        index = _mm_max_ps(index, _mm_setzero_ps()); // a NaN index becomes 0 too
        // Bounds the index to the table, so an infinite luminance takes the last entry. This has
        // to follow the maximum: a NaN meeting this minimum first would come out as 1023, the
        // brightest entry, instead of 0.
        index = _mm_min_ps(index, _mm_set1_ps(1023.f));
        alignas(16) int32_t at[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(at), _mm_cvtps_epi32(index));
        return _mm_setr_ps(table[at[0]], table[at[1]], table[at[2]], table[at[3]]);
    });
    return true;
}
