#include "nodes/filters/reinhardlocalfilter.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "nodes/filters/filtertools.h"
#include "nodes/filters/reinhardglobalfilter.h"

namespace {

constexpr std::array<float, ReinhardLocalFilter::kScales> kScale = {1.f,      1.6f,      2.56f,     4.096f,
                                                                     6.5536f, 10.48576f, 16.777216f};
constexpr float kThreshold = 0.05f;

// A float image of the result's size with rows padded to 8.
struct Plane
{
    int width = 0, height = 0, stride = 0;
    std::vector<float> data;
    Plane(int w, int h) : width(w), height(h), stride((w + 7) / 8 * 8), data(static_cast<size_t>(stride) * h, 0.f) {}
    float* row(int y) { return data.data() + static_cast<size_t>(y) * stride; }
    const float* row(int y) const { return data.data() + static_cast<size_t>(y) * stride; }
};

} // namespace

const std::array<float, ReinhardLocalFilter::kScales>& ReinhardLocalFilter::coefficients()
{
    static const std::array<float, kScales> c = [] {
        std::array<float, kScales> out{};
        for (int i = 0; i < kScales; ++i)
            out[static_cast<size_t>(i)] = 2.88f / (kScale[static_cast<size_t>(i)] * kScale[static_cast<size_t>(i)]);
        return out;
    }();
    return c;
}

int ReinhardLocalFilter::radius(int scale)
{
    const float o = 0.35f * kScale[static_cast<size_t>(scale)];
    return static_cast<int>(3.f * o + 1.f);
}

std::vector<float> ReinhardLocalFilter::weights(int scale)
{
    const float o = 0.35f * kScale[static_cast<size_t>(scale)];
    const int t = radius(scale);
    std::vector<float> w(static_cast<size_t>(t) + 1);
    for (int d = 0; d <= t; ++d)
        w[static_cast<size_t>(d)] =
            0.5f * (std::erf((static_cast<float>(d) + 0.5f) / o) - std::erf((static_cast<float>(d) - 0.5f) / o));
    return w;
}

bool ReinhardLocalFilter::filter(ImageBuffer* result, int quantity, bool fast) const
{
    if (!FilterTools::rawColourResult(result, quantity))
        return false;
    result->removeNoiseInfo();
    if (result->dummy)
        return true;
    if (fast) {
        result->draft = true;
        return true;
    }
    return FilterTools::onHost(result, [this](ImageBuffer* r) { return filterSSE(r); });
}

bool ReinhardLocalFilter::filterSSE(ImageBuffer* result) const
{
    const FilterTools::ColourChannels c = FilterTools::colourChannels(*result);
    if (!c.valid())
        return false;
    const int w = result->width, h = result->height;
    if (w <= 0 || h <= 0 || !FilterTools::hasHostPixels(*result, c))
        return true;

    const float g = static_cast<float>(result->gain);
    const float lw[3] = {c.rgb ? g * 0.2126f : 0.f, c.rgb ? g * 0.7152f : g, c.rgb ? g * 0.0722f : 0.f};
    const int maxRadius = radius(kScales - 1);

    // Luminance rows with zeros on both sides: samples left of the first
    // column count as zero, and so do those past the row padding.
    const int stride = (w + 7) / 8 * 8;
    const int padded = stride + 2 * maxRadius;
    std::vector<float> lum(static_cast<size_t>(padded) * h, 0.f);
    for (int y = 0; y < h; ++y) {
        const float* p0 = result->line(c.index[0], y);
        const float* p1 = result->line(c.index[1], y);
        const float* p2 = result->line(c.index[2], y);
        float* out = lum.data() + static_cast<size_t>(y) * padded + maxRadius;
        for (int x = 0; x < stride; ++x)
            out[x] = std::fma(lw[2], p2[x], std::fma(lw[1], p1[x], lw[0] * p0[x]));
    }

    std::vector<Plane> levels;
    levels.reserve(kScales);
    Plane horizontal(w, h);
    for (int i = 0; i < kScales; ++i) {
        const std::vector<float> wt = weights(i);
        const int t = radius(i);
        for (int y = 0; y < h; ++y) {
            const float* in = lum.data() + static_cast<size_t>(y) * padded + maxRadius;
            float* out = horizontal.row(y);
            for (int x = 0; x < stride; ++x)
                out[x] = wt[0] * in[x];
            for (int d = 1; d <= t; ++d) {
                const float wd = wt[static_cast<size_t>(d)];
                for (int x = 0; x < stride; ++x)
                    out[x] += wd * (in[x + d] + in[x - d]);
            }
        }
        levels.emplace_back(w, h);
        Plane& level = levels.back();
        // Rows beyond the top and bottom repeat the edge rows.
        for (int y = 0; y < h; ++y) {
            float* out = level.row(y);
            const float* mid = horizontal.row(y);
            for (int x = 0; x < stride; ++x)
                out[x] = wt[0] * mid[x];
            for (int d = 1; d <= t; ++d) {
                const float wd = wt[static_cast<size_t>(d)];
                const float* below = horizontal.row(std::min(y + d, h - 1));
                const float* above = horizontal.row(std::max(y - d, 0));
                for (int x = 0; x < stride; ++x)
                    out[x] += wd * (below[x] + above[x]);
            }
        }
    }

    const ReinhardCurve curve = ReinhardCurve::make(stops, strength);
    const auto& coef = coefficients();
    const __m256 signMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    const __m256 threshold = _mm256_set1_ps(kThreshold);
    for (int y = 0; y < h; ++y) {
        float* p[3] = {result->line(c.index[0], y), result->line(c.index[1], y), result->line(c.index[2], y)};
        for (int x = 0; x < stride; x += 8) {
            __m256 v = _mm256_loadu_ps(levels[0].row(y) + x);
            __m256 going = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
            for (int i = 1; i < kScales; ++i) {
                const __m256 next = _mm256_loadu_ps(levels[static_cast<size_t>(i)].row(y) + x);
                const __m256 diff = _mm256_and_ps(_mm256_sub_ps(v, next), signMask);
                const __m256 test =
                    _mm256_mul_ps(diff, _mm256_rcp_ps(_mm256_add_ps(_mm256_set1_ps(coef[static_cast<size_t>(i - 1)]), v)));
                // Ordered: a NaN test does not stop the selection.
                going = _mm256_andnot_ps(_mm256_cmp_ps(test, threshold, _CMP_GE_OQ), going);
                v = _mm256_blendv_ps(v, next, going);
            }
            alignas(32) float vs[8];
            _mm256_store_ps(vs, v);
            const __m128 f0 = curve.factor4(_mm_load_ps(vs));
            const __m128 f1 = curve.factor4(_mm_load_ps(vs + 4));
            const __m256 f = _mm256_set_m128(f1, f0);
            for (float* ch : p)
                _mm256_store_ps(ch + x, _mm256_mul_ps(_mm256_load_ps(ch + x), f));
        }
    }
    return true;
}
