/*
 * Scales each pixel by the Reinhard curve taken at a local average of luminance instead of the
 * pixel's own. The host path blurs the luminance at seven scales, each a horizontal pass into a
 * shared plane followed by a vertical pass into a level of its own. It then walks from the
 * smallest level to the largest, stops in each lane before the average changes too much, and feeds
 * the chosen average to ReinhardCurve::factor4. The device path runs the same three stages as
 * kernels and takes its tap weights, coefficients and curve constants from the same functions.
 */
#include "nodes/filters/reinhardlocalfilter.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "gabletypes/gablelog.h"
#include "nodes/filters/filterdevice.h"
#include "nodes/filters/filtertools.h"
#include "nodes/filters/reinhardglobalfilter.h"

namespace {

// Each scale is 1.6 times the one before, up to 1.6^6 = 16.777216.
constexpr std::array<float, ReinhardLocalFilter::kScales> kScale = {1.f,      1.6f,      2.56f,     4.096f,
                                                                     6.5536f, 10.48576f, 16.777216f};
// Largest relative change between neighbouring scales that still lets the selection move on to the
// wider one.
constexpr float kThreshold = 0.05f;

// n zero floats, 32-byte aligned.
class AlignedFloats
{
public:
    explicit AlignedFloats(size_t n)
    {
        // std::aligned_alloc wants a size that is a multiple of the alignment, so the bytes are
        // rounded up: 9 floats take 36 bytes and get 64. The minimum of 32 keeps a request for 0
        // floats from becoming a zero-size allocation.
        const size_t bytes = std::max<size_t>((n * sizeof(float) + 31) / 32 * 32, 32);
        m_data.reset(static_cast<float*>(std::aligned_alloc(32, bytes)));
        if (!m_data)
            throw std::bad_alloc();
        std::fill(m_data.get(), m_data.get() + n, 0.f);
    }
    float* data() { return m_data.get(); }
    const float* data() const { return m_data.get(); }

private:
    // Memory from std::aligned_alloc has to go back through std::free, hence the custom deleter
    // instead of delete[].
    std::unique_ptr<float[], decltype(&std::free)> m_data{nullptr, &std::free};
};

// A float image of the result's size with rows padded to 8.
struct Plane
{
    // Must stay declared before data: members are initialised in declaration order and the size of
    // data is computed from stride. A width of 13 gives a stride of 16, so each row starts on a
    // 32-byte boundary.
    int width = 0, height = 0, stride = 0;
    AlignedFloats data;
    Plane(int w, int h) : width(w), height(h), stride((w + 7) / 8 * 8), data(static_cast<size_t>(stride) * h) {}
    float* row(int y) { return data.data() + static_cast<size_t>(y) * stride; }
    const float* row(int y) const { return data.data() + static_cast<size_t>(y) * stride; }
};

} // namespace

// Entry i is 2.88 / scale^2: 2.88 for the first scale, 1.125 for the second, about 0.0102 for the
// last. It is the constant part of the divisor in the scale selection, so wider scales tolerate
// less change in dark areas.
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

// Gives the largest tap distance, always more than three times o: the first scale has o = 0.35 and
// 2.05 truncates to 2, the last has o = 5.872 and 18.6 truncates to 18.
int ReinhardLocalFilter::radius(int scale)
{
    const float o = 0.35f * kScale[static_cast<size_t>(scale)];
    return static_cast<int>(3.f * o + 1.f);
}

// Returns one side of a symmetric kernel, index 0 being the centre. Each weight is the integral of
// a Gaussian over one pixel's width, so the sum over both sides telescopes to erf((t + 0.5) / o).
// That is above 0.9999 for the radii used, so no normalisation follows. For the first scale the
// centre weighs about 0.957 and each direct neighbour 0.022.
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
    if (!FilterTools::rawShownResult(result, quantity))
        return false;
    result->removeNoiseInfo();
    if (result->dummy)
        return true;
    // Fast mode leaves the pixels unmapped and only marks the draft. The test comes before the
    // device check, so it holds for device results too.
    if (fast) {
        result->draft = true;
        return true;
    }
    if (result->onDevice())
        return filterCL(result);
    return filterSSE(result);
}

namespace {

// The eight lane permutations lane -> lane ^ p of v, p = 0 ... 7.
inline void xorPermutations(__m256 v, __m256 out[8])
{
    // _mm256_permute_ps moves lanes only within each 128-bit half, so the permutations with bit 4
    // set start from this copy with its halves exchanged.
    const __m256 swapped = _mm256_permute2f128_ps(v, v, 1); // lane ^ 4
    out[0] = v;
    // _MM_SHUFFLE names the source of the highest lane first: (2, 3, 0, 1) puts lanes 1, 0, 3, 2
    // into lanes 0 to 3, which is lane ^ 1.
    out[1] = _mm256_permute_ps(v, _MM_SHUFFLE(2, 3, 0, 1));
    out[2] = _mm256_permute_ps(v, _MM_SHUFFLE(1, 0, 3, 2));
    out[3] = _mm256_permute_ps(v, _MM_SHUFFLE(0, 1, 2, 3));
    out[4] = swapped;
    out[5] = _mm256_permute_ps(swapped, _MM_SHUFFLE(2, 3, 0, 1));
    out[6] = _mm256_permute_ps(swapped, _MM_SHUFFLE(1, 0, 3, 2));
    out[7] = _mm256_permute_ps(swapped, _MM_SHUFFLE(0, 1, 2, 3));
}

// The horizontal kernel of one scale as products of blocks: output lane a
// of a group takes, from input block m (eight pixels starting 8 m after the
// group) permuted by p, the weight of distance |8 m + (a ^ p) - a|, zero
// beyond the radius. Blocks m run from -L/8 to L/8, L the radius rounded up
// to 8: 8 (2 L + 8) floats, 32-byte aligned.
struct BlockWeights
{
    int halfBlocks = 0; // L / 8
    AlignedFloats storage;
    float* data = nullptr;

    // The count is 2 * halfBlocks + 1 blocks of 8 permutations of 8 lanes. Radius 2 gives
    // halfBlocks = 1 and 192 floats, radius 18 gives 3 and 448.
    BlockWeights(const std::vector<float>& w, int radius)
        : halfBlocks((radius + 7) / 8), storage(static_cast<size_t>(8 * (16 * halfBlocks + 8))), data(storage.data())
    {
        for (int m = -halfBlocks; m <= halfBlocks; ++m)
            for (int p = 0; p < 8; ++p)
                for (int a = 0; a < 8; ++a) {
                    // For a fixed a, the values a ^ p run through all eight lanes as p does, so
                    // each input pixel of a block is counted exactly once. Example: m = -1, p = 7,
                    // a = 0 gives |-8 + 7 - 0| = 1, the left neighbour of the group's first pixel.
                    const int d = std::abs(8 * m + (a ^ p) - a);
                    data[static_cast<size_t>(((m + halfBlocks) * 8 + p) * 8 + a)] =
                        d <= radius ? w[static_cast<size_t>(d)] : 0.f;
                }
    }
    const float* block(int m, int p) const { return data + ((m + halfBlocks) * 8 + p) * 8; }
};

} // namespace

// Every level is blurred directly from the picture's luminance, not from the level before it. The
// colour channels are therefore written only in the last loop, once all levels exist; scaling them
// earlier would feed changed pixels into later scales.
bool ReinhardLocalFilter::filterSSE(ImageBuffer* result) const
{
    const FilterTools::ColourChannels c = FilterTools::shownChannels(*result);
    if (!c.valid())
        return false;
    const int w = result->width, h = result->height;
    if (w <= 0 || h <= 0 || !FilterTools::hasHostPixels(*result, c))
        return true;

    const float g = static_cast<float>(result->gain);
    const __m256 lw0 = _mm256_set1_ps(c.rgb ? g * 0.2126f : 0.f);
    const __m256 lw1 = _mm256_set1_ps(c.rgb ? g * 0.7152f : g);
    const __m256 lw2 = _mm256_set1_ps(c.rgb ? g * 0.0722f : 0.f);
    const int stride = (w + 7) / 8 * 8;
    // The widest radius, 18, rounds up to 24. A multiple of 8 keeps the start of the row 32-byte
    // aligned for the aligned loads, and 24 covers the three extra blocks read on each side at the
    // last scale.
    const int margin = (radius(kScales - 1) + 7) / 8 * 8;

    // One row of luminances extended on both sides by its end pixels, as the
    // vertical pass repeats the edge rows: zeros there would darken the
    // averages along the left and right borders and so brighten those
    // columns of a uniform picture.
    AlignedFloats lum(static_cast<size_t>(stride + 2 * margin));
    // Scratch plane for the horizontal pass, overwritten by each scale; only the finished levels
    // are kept.
    Plane horizontal(w, h);
    std::vector<Plane> levels;
    levels.reserve(kScales);
    for (int i = 0; i < kScales; ++i) {
        const std::vector<float> wt = weights(i);
        const int t = radius(i);
        const BlockWeights blocks(wt, t);
        for (int y = 0; y < h; ++y) {
            const float* p0 = result->line(c.index[0], y);
            const float* p1 = result->line(c.index[1], y);
            const float* p2 = result->line(c.index[2], y);
            float* row = lum.data() + margin;
            for (int x = 0; x < stride; x += 8) {
                const __m256 l = _mm256_fmadd_ps(
                    lw2, _mm256_load_ps(p2 + x),
                    _mm256_fmadd_ps(lw1, _mm256_load_ps(p1 + x), _mm256_mul_ps(lw0, _mm256_load_ps(p0 + x))));
                _mm256_store_ps(row + x, l);
            }
            std::fill(row - margin, row, row[0]);
            // Has to follow the loop above, which also stores luminances computed from the row
            // padding. With w = 13 the cells 13 to 39 all take the value of pixel 12, replacing
            // those.
            std::fill(row + w, row + stride + margin, row[w - 1]);
            float* out = horizontal.row(y);
            __m256 perms[8];
            for (int x = 0; x < stride; x += 8) {
                __m256 sum = _mm256_setzero_ps();
                // Each output group is a sum of block products: radius 2 needs 3 blocks of 8
                // permutations, 24 multiply-adds for eight pixels.
                for (int m = -blocks.halfBlocks; m <= blocks.halfBlocks; ++m) {
                    xorPermutations(_mm256_load_ps(row + x + 8 * m), perms);
                    for (int p = 0; p < 8; ++p)
                        sum = _mm256_fmadd_ps(_mm256_load_ps(blocks.block(m, p)), perms[p], sum);
                }
                _mm256_store_ps(out + x, sum);
            }
        }
        // Rows beyond the top and bottom repeat the edge rows.
        levels.emplace_back(w, h);
        Plane& level = levels.back();
        for (int y = 0; y < h; ++y) {
            float* out = level.row(y);
            const float* mid = horizontal.row(y);
            const __m256 w0 = _mm256_set1_ps(wt[0]);
            // The centre row assigns the output, and the loop over d then accumulates onto it, so
            // this has to run first.
            for (int x = 0; x < stride; x += 8)
                _mm256_store_ps(out + x, _mm256_mul_ps(w0, _mm256_load_ps(mid + x)));
            for (int d = 1; d <= t; ++d) {
                const __m256 wd = _mm256_set1_ps(wt[static_cast<size_t>(d)]);
                // The kernel is symmetric, so the rows at distance d on both sides share one
                // weight. The clamping also serves pictures lower than the radius: with h = 1 both
                // pointers name row 0.
                const float* below = horizontal.row(std::min(y + d, h - 1));
                const float* above = horizontal.row(std::max(y - d, 0));
                for (int x = 0; x < stride; x += 8) {
                    const __m256 pair = _mm256_add_ps(_mm256_load_ps(below + x), _mm256_load_ps(above + x));
                    _mm256_store_ps(out + x, _mm256_fmadd_ps(wd, pair, _mm256_load_ps(out + x)));
                }
            }
        }
    }
    const ReinhardCurve curve = ReinhardCurve::make(stops, strength);
    const auto& coef = coefficients();
    // Clears the sign bit, which gives the absolute value of the difference.
    const __m256 signMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    const __m256 threshold = _mm256_set1_ps(kThreshold);
    for (int y = 0; y < h; ++y) {
        // A grey (a result without colour channels) is its first channel,
        // scaled once.
        float* p[3] = {result->line(c.index[0], y), result->line(c.index[1], y), result->line(c.index[2], y)};
        const int scaled = c.grey ? 1 : 3;
        for (int x = 0; x < stride; x += 8) {
            // Starts from the narrowest average, which is also what a lane keeps if its very first
            // comparison stops it.
            __m256 v = _mm256_loadu_ps(levels[0].row(y) + x);
            __m256 going = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
            for (int i = 1; i < kScales; ++i) {
                const __m256 next = _mm256_loadu_ps(levels[static_cast<size_t>(i)].row(y) + x);
                const __m256 diff = _mm256_and_ps(_mm256_sub_ps(v, next), signMask);
                // Relative change between neighbouring scales, with an approximate reciprocal in
                // place of a division. At i = 1 with v = 1, a next average of 1.3 gives 0.3 / 3.88
                // = 0.077 and stops the lane at 1, while 1.1 gives 0.026 and lets it move on.
                const __m256 test =
                    _mm256_mul_ps(diff, _mm256_rcp_ps(_mm256_add_ps(_mm256_set1_ps(coef[static_cast<size_t>(i - 1)]), v)));
                // Ordered: a NaN test does not stop the selection.
                going = _mm256_andnot_ps(_mm256_cmp_ps(test, threshold, _CMP_GE_OQ), going);
                // Lanes still going take the wider average; stopped lanes keep theirs. Bits of
                // going are only ever cleared, so a stopped lane cannot resume at a later scale.
                v = _mm256_blendv_ps(v, next, going);
            }
            alignas(32) float vs[8];
            _mm256_store_ps(vs, v);
            const __m128 f0 = curve.factor4(_mm_load_ps(vs));
            const __m128 f1 = curve.factor4(_mm_load_ps(vs + 4));
            // The high half is the first argument, so f1, made from lanes 4 to 7, comes before f0.
            const __m256 f = _mm256_set_m128(f1, f0);
            for (int k = 0; k < scaled; ++k)
                _mm256_store_ps(p[k] + x, _mm256_mul_ps(_mm256_load_ps(p[k] + x), f));
        }
    }
    return true;
}

bool ReinhardLocalFilter::filterCL(ImageBuffer* result) const
{
    if (result->dummy)
        return true;
    const FilterTools::ColourChannels c = FilterTools::shownChannels(*result);
    if (!c.valid())
        return false;
    static const opencl::Program program = FilterDevice::buildProgram("/cl/reinhardlocalfilter.cl");
    static opencl::Kernel hLumAvgKernel = program.createKernel("horiz_lumaverage");
    static opencl::Kernel vLumAvgKernel = program.createKernel("vert_lumaverage");
    static opencl::Kernel tonemappingKernel = program.createKernel("tonemapping");
    if (!FilterDevice::allValid({&hLumAvgKernel, &vLumAvgKernel, &tonemappingKernel})) {
        GABLE_LOG_ERROR("Reinhard Local Filter - Unable to load OpenCL kernels");
        return true;
    }
    if (result->width <= 0 || result->height <= 0)
        return true;

    // The device kernels take t_i taps per side (w_i(0) ... w_i(t_i - 1)).
    std::vector<float> kernels;
    std::vector<uint32_t> sizes;
    for (int i = 0; i < kScales; ++i) {
        std::vector<float> w = weights(i);
        // Drops the outermost weight before the size is recorded, so the stored count matches the
        // taps that are appended.
        w.pop_back();
        // Each scale adds a pair, the start of its weights in kernels and their number. The first
        // three scales give (0, 2), (2, 2) and (4, 3).
        sizes.push_back(static_cast<uint32_t>(kernels.size()));
        sizes.push_back(static_cast<uint32_t>(w.size()));
        kernels.insert(kernels.end(), w.begin(), w.end());
    }
    std::vector<float> coefs(coefficients().begin(), coefficients().end());
    const float g = static_cast<float>(result->gain);
    // The gain travels here by itself, which is why lumWeights below leaves it out, unlike the
    // host path's weights.
    std::vector<float> averaging = {static_cast<float>(kScales), g};
    const ReinhardCurve curve = ReinhardCurve::make(stops, strength);
    // The values carry no names, so their order is part of the interface with the tonemapping
    // kernel.
    std::vector<float> mapping = {curve.e, curve.strength, curve.k, curve.r, curve.ke, kThreshold};
    const std::array<uint32_t, 4> colour = FilterDevice::layerIndices({c.index[0], c.index[1], c.index[2]});
    const float lumWeights[4] = {c.rgb ? 0.2126f : 0.f, c.rgb ? 0.7152f : 1.f, c.rgb ? 0.0722f : 0.f, 0.f};
    try {
        opencl::Context& context = Common::clContext();
        const opencl::Buffer<float> kernelsBuffer(context, kernels);
        const opencl::Buffer<uint32_t> sizesBuffer(context, sizes);
        const opencl::Buffer<float> coefsBuffer(context, coefs);
        const opencl::Buffer<float> averagingBuffer(context, averaging);
        const opencl::Buffer<float> mappingBuffer(context, mapping);
        const opencl::Image2DArray input = result->getOpenclImage();
        // One layer per scale in both intermediate images, so a single run of each averaging
        // kernel covers all seven.
        const opencl::Image2DArray horizontal = FilterDevice::floatLayers(context, *result, kScales);
        const opencl::Image2DArray vertical = FilterDevice::floatLayers(context, *result, kScales);
        opencl::Image2DArray output =
            FilterDevice::floatLayers(context, *result, static_cast<uint64_t>(result->channelCount()));
        const opencl::Layout layout = FilterDevice::pixelLayout(context, *result);
        {
            // The kernels are shared by every node of the process and keep
            // their arguments: one run at a time binds and enqueues them.
            static std::mutex running;
            std::lock_guard<std::mutex> lock(running);
            // The explicit bindings start at index 5 because execute passes five arguments of its
            // own after the layout. Resetting first drops what an earlier run left bound.
            hLumAvgKernel.reset_bindings();
            hLumAvgKernel.bind(5, colour.data(), sizeof(colour));
            hLumAvgKernel.bind(6, lumWeights, sizeof(lumWeights));
            hLumAvgKernel.execute(layout, input, horizontal, kernelsBuffer, sizesBuffer, averagingBuffer);
            vLumAvgKernel.reset_bindings();
            // The stages are chained through their images: this one reads what the horizontal pass
            // wrote, and the tone mapping reads vertical. Their order cannot change.
            vLumAvgKernel.execute(layout, horizontal, vertical, kernelsBuffer, sizesBuffer, averagingBuffer);
            tonemappingKernel.reset_bindings();
            tonemappingKernel.bind(5, colour.data(), sizeof(colour));
            tonemappingKernel.execute(layout, input, output, vertical, coefsBuffer, mappingBuffer);
        }
        // Reached only when no call above has thrown, so after an OpenCL error the result still
        // holds its input image.
        result->setOpenclImage(output);
    } catch (const cl::Error& e) {
        GABLE_LOG_ERROR("Reinhard Local Filter - OpenCL error {} in {}", e.err(), e.what());
        return false;
    }
    return true;
}
