/*
 * Resamples a picture to a new width and height, given in pixels or percent, by integrating a
 * smoothing kernel over the stretch of source each output pixel covers. filter() is the entry: it
 * asks targetSize() for the size, checks it, then sends the picture to a size-only change for
 * dummies, the OpenCL passes, the nearest-pixel draft, or the host passes. Host and device share
 * their weights, since window() computes them for one output pixel and genTable() packs the same
 * windows into a table for the kernels. The sides are resampled separately, one pass per axis.
 * Each path builds new images and swaps them into the result at the end, so a failure before that
 * leaves the picture whole.
 */
#include "nodes/filters/resizefilter.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>

#include "common/common.h"
#include "common/resources.h"
#include "core/opencl/opencl.h"
#include "gabletypes/gablelog.h"

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kHalfPi = 1.5707964f;

// The order is tied to the values of unit: index 0 is pixels and 1 is percent, and the setter
// below compares against these same texts.
const std::vector<std::string> kUnitNames = {"pixels", "percent"};

// Built on first use and then kept for the process. The table does not depend on sharpness, so
// changing that parameter never calls for a rebuild; kernelPrimitive() blends the two tables at
// lookup.
const std::vector<float>& magicTable()
{
    static const std::vector<float> table = ResizeFilter::initKernelPrimitive(&ResizeFilter::magicKernelValue);
    return table;
}

const std::vector<float>& lanczosTable()
{
    static const std::vector<float> table = ResizeFilter::initKernelPrimitive(&ResizeFilter::lanczosKernelValue);
    return table;
}

// The planes a resampling carries: every listed channel, then "depth" when
// the result has it (negative index).
std::vector<int> planesOf(const ImageBuffer& result)
{
    std::vector<int> planes;
    for (int c = 0; c < result.channelCount(); ++c)
        planes.push_back(c);
    // MetaDepth is a plane index like the others, so the passes can hand it to constChannel() and
    // writableChannel() without a separate branch.
    if (result.hasMetaChannel(ImageBuffer::MetaDepth))
        planes.push_back(ImageBuffer::MetaDepth);
    return planes;
}

// A new host result of the given size with the channels and metadata of
// `like`; its meta channels are only "depth", and only when `like` has it.
// Without channels when the storage could not be had (logged).
ImageBuffer newResultLike(const ImageBuffer& like, int w, int h)
{
    ImageBuffer out(like.channelInfos, w, h);
    // Callers recognise failure by a channel count of 0. That is unambiguous because filter()
    // returns early for a picture without channels.
    if (out.channelCount() != like.channelCount()) {
        GABLE_LOG_ERROR("Resize filter : no storage for a {} x {} result, the result is left as it is", w, h);
        return ImageBuffer();
    }
    // The metadata is copied first and then trimmed: noise information is dropped, and the depth
    // plane stays only if the source has one to resample.
    out.setMetadata(like);
    out.removeNoiseInfo();
    if (!like.hasMetaChannel(ImageBuffer::MetaDepth))
        out.metaChannels.erase(ImageBuffer::MetaDepth);
    return out;
}

// Guards the row loops, which index by the picture's size and not by the plane's. A plane that is
// missing or smaller than that size is skipped by the callers instead of being read past its end.
bool usable(const PixBuffer<float>* b, int w, int h)
{
    return b && b->data && b->width >= static_cast<uint32_t>(w) && b->height >= static_cast<uint32_t>(h);
}

// For each of n output samples, the nearest of the N source samples
// (index i * N / n rounded, held within the source).
std::vector<int> nearestSources(int n, int N)
{
    std::vector<int> idx(static_cast<size_t>(n));
    // Shrinking N = 5 to n = 2 gives a step of 2.5 and the indices 0 and 3, as lround takes halves
    // away from zero. Enlarging N = 2 to n = 4 gives 0, 0.5, 1, 1.5, hence 0, 1, 1 and 2; the
    // clamp brings the last back to 1.
    const float step = static_cast<float>(N) / static_cast<float>(n);
    for (int i = 0; i < n; ++i)
        idx[static_cast<size_t>(i)] = std::clamp(static_cast<int>(std::lround(static_cast<float>(i) * step)), 0, N - 1);
    return idx;
}

} // namespace

void ResizeFilter::declareParameters(Declaration& d)
{
    using F = ResizeFilter;
    d.customValue(Parameter(Parameter::Choice_t{}, "unit", 0, kUnitNames),
                  [](const F& f, Parameter& p) { p.assignChoiceIndex(f.unit); },
                  [](F& f, const GableTypes::Value& v) {
                      const std::string text = v.toString(nullptr, 0, "\n");
                      if (text == "pixels") {
                          f.unit = 0;
                          return true;
                      }
                      if (text == "percent") {
                          f.unit = 1;
                          // A side of 800 is valid in pixels but not in percent, so switching the
                          // unit has to cut both sides. Switching back to pixels does not restore
                          // the earlier values.
                          f.width = std::min(f.width, 400);
                          f.height = std::min(f.height, 400);
                          return true;
                      }
                      return false;
                  });
    // Makes the setter for one side; width and height share it through the member pointer.
    auto side = [](int F::*field) {
        return [field](F& f, const GableTypes::Value& v) {
            bool ok = false;
            const int n = v.toNumber<int>(&ok, 0);
            // The limit follows the unit in force when the side is set, so the order of
            // assignments matters. Setting 800 under percent stores 400, and it remains 400 if the
            // unit becomes pixels afterwards.
            const int limit = f.unit == 1 ? 400 : 65536;
            f.*field = std::clamp(n, 0, limit);
            if (ok && f.*field != n)
                GABLE_LOG_WARN("ResizeFilter : a side of {} is outside 0 to {} {}; {} is used", n, limit,
                               f.unit == 1 ? "percent" : "pixels", f.*field);
            return ok;
        };
    };
    // The declared range is that of pixels, the wider of the two units; the setter enforces the
    // 400 percent limit.
    d.customValue(Parameter(Parameter::Integer_t{}, "width", 0, 0, 65536),
                  [](const F& f, Parameter& p) { p.assignInt(f.width); }, side(&F::width));
    d.customValue(Parameter(Parameter::Integer_t{}, "height", 0, 0, 65536),
                  [](const F& f, Parameter& p) { p.assignInt(f.height); }, side(&F::height));
    d.customValue(Parameter(Parameter::Real_t{}, "sharpness", 0.0, 0.0, 1.0, 2, "", 0.1, 0.0),
                  [](const F& f, Parameter& p) { p.assignReal(f.sharpness); },
                  [](F& f, const GableTypes::Value& v) {
                      bool ok = false;
                      const float s = v.toNumber<float>(&ok, 0.f);
                      // Not a number counts as the lower bound.
                      f.sharpness = ok && s > 0.f ? std::min(s, 1.f) : 0.f;
                      return ok;
                  });
}

// ---------------------------------------------------------------------------
// Kernels and their primitives

float ResizeFilter::magicKernelValue(float x)
{
    // A bell of three parabolas, zero from 1.5 outwards and never negative. The pieces meet
    // without a jump: at x = 0.5 the middle one gives 0.75 - 0.25 = 0.5 and the outer one 0.5 * 1
    // * 1 = 0.5.
    if (x <= -1.5f)
        return 0.f;
    if (x < -0.5f)
        return 0.5f * (x + 1.5f) * (x + 1.5f);
    if (x < 0.5f)
        return 0.75f - x * x;
    if (x < 1.5f)
        return 0.5f * (x - 1.5f) * (x - 1.5f);
    return 0.f;
}

float ResizeFilter::lanczosKernelValue(float x)
{
    // The formula below would divide 0 by 0 here; 1 is its limit.
    if (x == 0.f)
        return 1.f;
    if (std::fabs(x) >= 2.f)
        return 0.f;
    const float px = kPi * x;
    // Negative between 1 and 2 on either side, about -0.064 at x = 1.5. Weights can therefore be
    // negative when sharpness is above 0, and resampled values may overshoot the range of their
    // neighbours.
    return 2.f * std::sin(px) * std::sin(x * kHalfPi) / (px * px);
}

float ResizeFilter::kernelValue(float x) const
{
    return (1.f - sharpness) * magicKernelValue(x) + sharpness * lanczosKernelValue(x);
}

// Tabulates the running integral of a kernel over -2 to 2 in 1024 steps of 1/256, by the trapezoid
// rule. Entry i is the share of the kernel's area left of -2 + i/256, so entry 0 is 0 and the
// table rises to 1 overall, though it may dip where the kernel is negative.
std::vector<float> ResizeFilter::initKernelPrimitive(const std::function<float(float)>& kernel)
{
    std::vector<float> table(1025, 0.f);
    double sum = 0.0;
    float previous = kernel(-2.f);
    for (int i = 1; i <= 1024; ++i) {
        const float x = static_cast<float>(i) * 0.00390625f - 2.f;
        const float k = kernel(x);
        sum += static_cast<double>((previous + k) * 0.5f * (1.f / 256.f));
        table[static_cast<size_t>(i)] = static_cast<float>(sum);
        previous = k;
    }
    // Scaling to a total area of 1 puts both kernels on the same footing, so a blend of their
    // tables also ends at 1. A kernel without positive area yields a table of zeros.
    const float scale = sum > 0.0 ? static_cast<float>(1.0 / sum) : 0.f;
    for (float& v : table)
        v *= scale;
    // Rounding in the scaling could leave the last entry slightly off 1, and kernelPrimitive()
    // would then jump at x = 2, beyond which it returns exactly 1.
    if (sum > 0.0)
        table[1024] = 1.f;
    return table;
}

float ResizeFilter::kernelPrimitive(float x) const
{
    if (x < -2.f)
        return 0.f;
    if (x > 2.f)
        return 1.f;
    // Maps x to a position in the table: -2 becomes 0, 0 becomes 512 and 2 becomes 1024.
    const float u = (x + 2.f) * 256.f;
    int i = static_cast<int>(std::floor(u));
    // At x = 2 the index would be 1024, and the interpolation reads entry i + 1. Holding i at 1023
    // makes t equal to 1 there, so the last entry is still the one returned.
    i = std::clamp(i, 0, 1023);
    const float t = std::clamp(u - static_cast<float>(i), 0.f, 1.f);
    const std::vector<float>& m = magicTable();
    const std::vector<float>& l = lanczosTable();
    const float pm = (1.f - t) * m[static_cast<size_t>(i)] + t * m[static_cast<size_t>(i) + 1];
    const float pl = (1.f - t) * l[static_cast<size_t>(i)] + t * l[static_cast<size_t>(i) + 1];
    // Integration is linear, so blending the two integrals equals integrating the blend that
    // kernelValue() describes, apart from each table's scaling to area 1.
    return sharpness * pl + (1.f - sharpness) * pm;
}

float ResizeFilter::kernelIntegral(float a, float b) const { return kernelPrimitive(b) - kernelPrimitive(a); }

// True when the interval from a to b overlaps the open support from -2 to 2. An interval that only
// touches an end holds no area and is left out.
bool ResizeFilter::insideKernel(float a, float b) { return b > -2.f && b >= a && a < 2.f; }

// ---------------------------------------------------------------------------
// Windows and tables

void ResizeFilter::window(int n, int m, int i, unsigned int* first, std::vector<float>* weights) const
{
    // Output pixel i covers a to f in source coordinates, and source pixel k has its centre at k +
    // 0.5. For n = 4, m = 2, i = 0 the stretch is 0 to 2. With sharpness 0, the areas for k = 0 to
    // 3 are about 5/6, 5/6, 1/6 and 0, which sum to 11/6 and become 5/11, 5/11, 1/11 and 0.
    const float scale = static_cast<float>(n) / static_cast<float>(m);
    const float a = static_cast<float>(i) * scale;
    const float f = static_cast<float>(i + 1) * scale;
    auto takesPart = [&](int k) {
        const float c = static_cast<float>(k) + 0.5f;
        return insideKernel(a - c, f - c);
    };
    // The search starts at the pixel containing the left edge and walks left while the kernel
    // still reaches. Both this and the loop below stop at the borders of the source, so windows
    // there have fewer taps.
    int start = std::clamp(static_cast<int>(std::floor(a)), 0, n - 1);
    while (start > 0 && takesPart(start - 1))
        --start;
    weights->clear();
    float sum = 0.f;
    // The first pixel is taken without a test, so there is at least one weight.
    for (int k = start; k <= n - 1 && (k == start || takesPart(k)); ++k) {
        const float c = static_cast<float>(k) + 0.5f;
        const float w = kernelIntegral(a - c, f - c);
        weights->push_back(w);
        sum += w;
    }
    *first = static_cast<unsigned int>(start);
    if (!(sum > 0.f) || !std::isfinite(sum)) {
        // Nothing of the kernel's mass falls into the window (cannot happen
        // for the kernels' blends, kept so that no weight is divided by 0):
        // the nearest source pixel.
        weights->assign(1, 1.f);
        *first = static_cast<unsigned int>(std::clamp(static_cast<int>(std::floor(0.5f * (a + f))), 0, n - 1));
        return;
    }
    // Dividing by the sum keeps flat areas at their value, also at the borders, where the part of
    // the kernel outside the picture is missing.
    for (float& w : *weights)
        w /= sum;
}

// Lays the windows out as rows of m entries: row t holds tap t of every output pixel. With m = 3,
// tap 2 of output pixel 1 is at 2 * 3 + 1 = 7.
void ResizeFilter::genTable(int n, int m, std::vector<unsigned int>& first, std::vector<float>& weights) const
{
    first.assign(static_cast<size_t>(std::max(m, 0)), 0u);
    weights.clear();
    std::vector<float> w;
    for (int i = 0; i < m; ++i) {
        unsigned int f = 0;
        window(n, m, i, &f, &w);
        first[static_cast<size_t>(i)] = f;
        // Windows differ in length. Appending a row of m zeros leaves the earlier entries in
        // place, and pixels with shorter windows keep weight 0 in the additional rows.
        while (weights.size() < w.size() * static_cast<size_t>(m))
            weights.resize(weights.size() + static_cast<size_t>(m), 0.f);
        // Normalised by the reciprocal of the sum, which window() has
        // already applied.
        for (size_t t = 0; t < w.size(); ++t)
            weights[t * static_cast<size_t>(m) + static_cast<size_t>(i)] = w[t];
    }
}

// ---------------------------------------------------------------------------
// Host passes

bool ResizeFilter::resampleX(ImageBuffer* result, int m) const
{
    const int W = result->width, H = result->height;
    // Skipping is more than a saving: at equal size and sharpness 0 the weights are about 1/6, 2/3
    // and 1/6, so running the pass would blur an axis that does not change.
    if (m == W)
        return true;
    ImageBuffer out = newResultLike(*result, m, H);
    if (out.channelCount() == 0)
        return false;
    // The windows depend on the column alone, so they are computed once and reused for all rows
    // and planes.
    std::vector<unsigned int> first(static_cast<size_t>(m));
    std::vector<std::vector<float>> taps(static_cast<size_t>(m));
    for (int i = 0; i < m; ++i)
        window(W, m, i, &first[static_cast<size_t>(i)], &taps[static_cast<size_t>(i)]);
    for (int plane : planesOf(*result)) {
        const PixBuffer<float>* src = result->constChannel(plane);
        PixBuffer<float>* dst = out.writableChannel(plane);
        if (!usable(src, W, H) || !usable(dst, m, H))
            continue;
        for (int y = 0; y < H; ++y) {
            const float* s = src->row(static_cast<uint32_t>(y));
            float* d = dst->row(static_cast<uint32_t>(y));
            for (int i = 0; i < m; ++i) {
                const std::vector<float>& w = taps[static_cast<size_t>(i)];
                const float* p = s + first[static_cast<size_t>(i)];
                float sum = 0.f;
                for (size_t t = 0; t < w.size(); ++t)
                    sum += w[t] * p[t];
                d[i] = sum;
            }
        }
    }
    std::swap(*result, out);
    return true;
}

bool ResizeFilter::resampleY(ImageBuffer* result, int m) const
{
    const int W = result->width, H = result->height;
    if (m == H)
        return true;
    ImageBuffer out = newResultLike(*result, W, m);
    if (out.channelCount() == 0)
        return false;
    for (int plane : planesOf(*result)) {
        const PixBuffer<float>* src = result->constChannel(plane);
        PixBuffer<float>* dst = out.writableChannel(plane);
        if (!usable(src, W, H) || !usable(dst, W, m))
            continue;
        // Whole padded rows, so that the loop runs in blocks of 8 floats.
        const uint32_t n = std::min(src->stride, dst->stride);
        std::vector<float> w;
        for (int j = 0; j < m; ++j) {
            unsigned int first = 0;
            window(H, m, j, &first, &w);
            float* d = dst->row(static_cast<uint32_t>(j));
            // The row is built by adding one weighted source row at a time, so it has to start
            // from zero.
            std::fill(d, d + n, 0.f);
            for (size_t t = 0; t < w.size(); ++t) {
                const float* s = src->row(first + static_cast<uint32_t>(t));
                const float wt = w[t];
                for (uint32_t x = 0; x < n; ++x)
                    d[x] += wt * s[x];
            }
        }
    }
    std::swap(*result, out);
    return true;
}

bool ResizeFilter::filterSSE(ImageBuffer* result, int w, int h) const
{
    // A pass that cannot get its storage leaves the result as it was.
    ImageBuffer copy(*result); // shares the pixel storage
    // Widening runs the horizontal pass first, otherwise the vertical one: 100 x 50 to 200 x 100
    // goes through 200 x 50, and 200 x 100 to 100 x 50 goes through 200 x 50 as well. The second
    // pass is not started if the first fails. Sharing storage is harmless because the passes write
    // into new images and only swap the copy.
    const bool ok = w > result->width ? resampleX(&copy, w) && resampleY(&copy, h)
                                      : resampleY(&copy, h) && resampleX(&copy, w);
    if (ok)
        std::swap(*result, copy);
    return ok;
}

bool ResizeFilter::fastFilter(ImageBuffer* target, int w, int h) const
{
    // Both passes on a copy (sharing the storage), so that a pass that
    // cannot get its storage leaves the result as it was.
    ImageBuffer copy(*target);
    ImageBuffer* result = &copy;
    const int W = result->width;
    if (w != W) {
        const std::vector<int> idx = nearestSources(w, W);
        const int H = result->height;
        ImageBuffer out = newResultLike(*result, w, H);
        if (out.channelCount() == 0)
            return false;
        // Set in both passes, since either may be the only one that runs.
        out.draft = true;
        for (int plane : planesOf(*result)) {
            const PixBuffer<float>* src = result->constChannel(plane);
            PixBuffer<float>* dst = out.writableChannel(plane);
            if (!usable(src, W, H) || !usable(dst, w, H))
                continue;
            for (int y = 0; y < H; ++y) {
                const float* s = src->row(static_cast<uint32_t>(y));
                float* d = dst->row(static_cast<uint32_t>(y));
                for (int i = 0; i < w; ++i)
                    d[i] = s[idx[static_cast<size_t>(i)]];
            }
        }
        std::swap(*result, out);
    }
    const int H = result->height;
    if (h != H) {
        const std::vector<int> idx = nearestSources(h, H);
        const int cw = result->width;
        ImageBuffer out = newResultLike(*result, cw, h);
        if (out.channelCount() == 0)
            return false;
        out.draft = true;
        for (int plane : planesOf(*result)) {
            const PixBuffer<float>* src = result->constChannel(plane);
            PixBuffer<float>* dst = out.writableChannel(plane);
            if (!usable(src, cw, H) || !usable(dst, cw, h))
                continue;
            // Rows are copied with their padding, up to the shorter of the two strides.
            const uint32_t n = std::min(src->stride, dst->stride);
            for (int j = 0; j < h; ++j)
                std::copy_n(src->row(static_cast<uint32_t>(idx[static_cast<size_t>(j)])), n,
                            dst->row(static_cast<uint32_t>(j)));
        }
        std::swap(*result, out);
    }
    std::swap(*target, copy);
    return true;
}

// ---------------------------------------------------------------------------
// Device pass

bool ResizeFilter::filterCL(ImageBuffer* result, int w, int h) const
{
    opencl::Context& context = Common::clContext();
    // The program and its kernels are built on the first call and kept for the process, bound to
    // the context of that call.
    static const opencl::Program program = [&context] {
        ResourceStream source("/cl/resizefilter.cl");
        return context.buildProgram(std::move(source));
    }();
    static opencl::Kernel xKernel = program.createKernel("xresize");
    static opencl::Kernel yKernel = program.createKernel("yresize");
    if (!xKernel.isValid() || !yKernel.isValid()) {
        GABLE_LOG_ERROR("Resize Filter - Unable to load OpenCL kernels");
        // Reported as success with the picture unchanged. As the height then stays the same,
        // filter() does not touch rowScale either.
        return true;
    }
    const int W = result->width, H = result->height;
    std::vector<unsigned int> firstX, firstY;
    std::vector<float> weightsX, weightsY;
    genTable(W, w, firstX, weightsX);
    genTable(H, h, firstY, weightsY);
    const uint64_t n = static_cast<uint64_t>(result->channelCount());
    const uint64_t uw = static_cast<uint64_t>(w), uh = static_cast<uint64_t>(h), uH = static_cast<uint64_t>(H);
    // One float per texel; the picture's channels are the n layers of the image arrays.
    const opencl::ImageFormat format(opencl::ChannelOrder::R, opencl::ChannelType::Float);
    // A failing device call leaves the result as it was.
    try {
        const opencl::Image2DArray source = result->getOpenclImage();
        // Holds the new width by the old height. Columns are resampled first here whichever way
        // the size changes, unlike on the host.
        opencl::Image2DArray middle(context, uw, uH, n, format);
        opencl::Image2DArray destination(context, uw, uh, n, format);
        const opencl::Buffer<uint32_t> firstXBuffer(context, firstX);
        const opencl::Buffer<uint32_t> firstYBuffer(context, firstY);
        // The table from genTable() becomes an image with one column per output pixel and one row
        // per tap, hence the height of size / uw.
        const opencl::Image2D coeffsX(context, uw, weightsX.size() / uw, format, weightsX.data());
        const opencl::Image2D coeffsY(context, uh, weightsY.size() / uh, format, weightsY.data());
        const opencl::Layout xLayout = context.device().createLayout(3, opencl::vec4{uw, uH, n}, opencl::vec4{0, 0, 0});
        const opencl::Layout yLayout = context.device().createLayout(3, opencl::vec4{uw, uh, n}, opencl::vec4{0, 0, 0});
        {
            // The kernels are shared by the process: one resize binds them at a time.
            static std::mutex running;
            std::lock_guard<std::mutex> lock(running);
            xKernel.reset_bindings();
            xKernel.execute(xLayout, source, middle, firstXBuffer, coeffsX);
            yKernel.reset_bindings();
            yKernel.execute(yLayout, middle, destination, firstYBuffer, coeffsY);
        }
        ImageBuffer out = ImageBuffer::createDummy(result->channelInfos, w, h);
        // The shell comes from createDummy(). If it kept the dummy mark, the next resize would
        // take the dummy branch of filter() and drop the device image.
        out.dummy = false;
        out.setMetadata(*result);
        out.setOpenclImage(destination);
        std::swap(*result, out);
    } catch (const cl::Error& e) {
        GABLE_LOG_ERROR("Resize Filter - OpenCL error {} in {}", e.err(), e.what());
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Filtering

std::pair<int, int> ResizeFilter::targetSize(int W, int H) const
{
    int w = width, h = height;
    if (unit == 1) {
        // Integer division rounds down: 33 percent of 150 pixels is 49, and 5 percent of 10 pixels
        // is 0.
        w = W * std::min(width, 400) / 100;
        h = H * std::min(height, 400) / 100;
    }
    if (w > 0 && h > 0)
        return {w, h};
    // A derived side beyond the largest a result may have is refused by the
    // size check; clamping first keeps it from wrapping around.
    auto derived = [](float v) { return static_cast<int>(std::clamp(std::lround(v), 1L, 65537L)); };
    // For a 300 x 200 picture the aspect is 1.5, so width 0 with height 100 gives 150 x 100. The
    // clamp's lower bound keeps a very flat picture at one row: 1000 x 1 taken to width 100 would
    // otherwise round to 0 rows.
    const float aspect = static_cast<float>(W) / static_cast<float>(H);
    // Tests the parameter and not the computed w: a 0 entered by the user asks for a derived side,
    // while a percentage that rounded down to 0 does not and ends in the unchanged size below.
    if (width == 0 && h > 0)
        return {derived(aspect * static_cast<float>(h)), h};
    if (height == 0 && w > 0)
        return {w, derived(static_cast<float>(w) / aspect)};
    return {W, H};
}

bool ResizeFilter::filter(ImageBuffer* result, int quantity, bool fast) const
{
    if (!result || quantity == Gable::QuantityBsdf)
        return false;
    // Nothing to resample (and no aspect ratio to derive a side from).
    if (result->width <= 0 || result->height <= 0 || result->channelCount() == 0)
        return true;
    const auto [w, h] = targetSize(result->width, result->height);
    // Checked before any path allocates; this is also where a derived side clamped to 65537 is
    // meant to be turned down.
    if (!ImageBuffer::checkSize(static_cast<uint64_t>(w), static_cast<uint64_t>(h),
                                static_cast<uint64_t>(result->channelCount()))) {
        GABLE_LOG_ERROR("Required image buffer too large in resize filter");
        return false;
    }
    if (w == result->width && h == result->height) {
        const int pw = result->width * std::min(width, 400) / 100, ph = result->height * std::min(height, 400) / 100;
        // Repeats the three ways in which targetSize() finds a size, to tell a real match from its
        // fallback. 100 percent of 10 x 10 passes silently, whereas 5 percent of it gives 0 x 0
        // and is warned about.
        const bool derivable = (pw > 0 && ph > 0) || (width == 0 && ph > 0) || (height == 0 && pw > 0);
        if (unit == 1 && (width != 0 || height != 0) && !derivable)
            GABLE_LOG_WARN("ResizeFilter : {} x {} percent of {} x {} pixels leaves no whole pixel; the result keeps "
                           "its size",
                           width, height, result->width, result->height);
        return true;
    }
    // Remembered before the branches, because they swap the result for a new image. Going from
    // 1000 rows to 250 multiplies rowScale by 4; after a failed pass the height is unchanged and
    // so is rowScale.
    const int rows = result->height;
    const double rowScale = result->rowScale;
    bool ok = true;
    if (result->dummy) {
        // A dummy gets a new size and keeps its metadata; no resampling is done.
        ImageBuffer out = ImageBuffer::createDummy(result->channelInfos, w, h);
        out.setMetadata(*result);
        std::swap(*result, out);
    } else if (result->onDevice()) {
        ok = filterCL(result, w, h);
    } else if (fast) {
        ok = fastFilter(result, w, h);
    } else {
        ok = filterSSE(result, w, h);
    }
    // Each new row spans rows / h of the rows the picture had.
    if (result->height != rows)
        result->rowScale = rowScale * static_cast<double>(rows) / static_cast<double>(result->height);
    return ok;
}
