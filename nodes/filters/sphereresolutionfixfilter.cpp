/*
 * Evens out the horizontal resolution of a latitude-longitude image by blurring a row more the
 * closer it lies to a pole. The entry point, filter, screens the request, then sends device images
 * to filterCL and host images to filterSSE. Both paths start from rowCosines; the host path turns
 * a row's cosine into weights with rowTaps, while the device path hands the cosines to its kernel.
 * On the host, rows never mix, so one row of scratch space is enough.
 */
#include "nodes/filters/sphereresolutionfixfilter.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "common/common.h"
#include "common/resources.h"
#include "core/opencl/opencl.h"
#include "gabletypes/gablelog.h"
#include "nodes/filters/filtertools.h"

namespace {

constexpr float kPi = 3.1415927f;

// The sinc-like taper of the row kernel, g(t) = 1 - (pi/2) t^2 + (pi/2 - 1) t^4.
inline float taper(float t)
{
    // The coefficients add up to 0 at t = 1, so the kernel fades out at its edge instead of being
    // cut off.
    const float t2 = t * t;
    return 1.f - 1.5707964f * t2 + 0.5707964f * t2 * t2;
}

} // namespace

std::vector<float> SphereResolutionFixFilter::rowCosines(int height)
{
    std::vector<float> c(static_cast<size_t>(std::max(height, 0)));
    for (int i = 0; i < height; ++i) {
        // Counting from the nearer pole gives mirrored rows bit-identical cosines. For height 4,
        // rows 0 and 3 get cos(-0.375 pi) = 0.383 and rows 1 and 2 get 0.924. The half-pixel
        // offset keeps the cosine above 0, which rowTaps needs in order to end.
        const int r = std::min(i, height - 1 - i);
        c[static_cast<size_t>(i)] =
            std::cos(((static_cast<float>(r) + 0.5f) / static_cast<float>(height) - 0.5f) * kPi);
    }
    return c;
}

// For a cosine of 0.383 the taps are 0.5, 0.612 and 0.076; n = 3 gives 1.148 and stops. The sum is
// 1 + 2 x 0.688 = 2.376.
std::vector<float> SphereResolutionFixFilter::rowTaps(float cosine, float* sum)
{
    std::vector<float> taps{0.5f};
    float s = 1.f;
    for (int n = 1;; ++n) {
        const float f = static_cast<float>(n) * cosine;
        // Written as a negation so that a NaN cosine also ends the loop, leaving the centre tap
        // alone with a sum of 1.
        if (!(f <= 1.f))
            break;
        const float g = taper(f);
        const float w = g * g;
        if (!(w > 0.01f))
            break;
        taps.push_back(w);
        s += w + w;
    }
    *sum = s;
    return taps;
}

bool SphereResolutionFixFilter::filter(ImageBuffer* result, int quantity, bool fast) const
{
    if (!result || quantity == Gable::QuantityBsdf)
        return false;
    // Comes before the dummy test, so a dummy result loses its noise information too.
    result->removeNoiseInfo();
    if (result->dummy)
        return true;
    if (fast)
        result->draft = true;
    if (result->onDevice()) {
        if (result->channelCount() <= kMaxDeviceChannels)
            return filterCL(result);
        // More layers than the kernel accumulates: the host path on a copy.
        return FilterTools::onHost(result, [this](ImageBuffer* r) { return filterSSE(r); });
    }
    return filterSSE(result);
}

bool SphereResolutionFixFilter::filterSSE(ImageBuffer* result) const
{
    const int W = result->width, H = result->height;
    if (W <= 0 || H <= 0)
        return true;
    const std::vector<float> cosines = rowCosines(H);
    std::vector<float> work(static_cast<size_t>(W));
    for (int i = 0; i < H; ++i) {
        const float c = cosines[static_cast<size_t>(i)];
        // At a cosine of 0.89 the nearest neighbour's weight is down to about 0.013, just above
        // the 0.01 cutoff, so little changes at this border.
        if (!(c < 0.89f))
            continue; // near the equator, and a cosine that is not a number
        float sum = 0.f;
        const std::vector<float> taps = rowTaps(c, &sum);
        const float inv = 1.f / sum;
        for (int ch = 0; ch < result->channelCount(); ++ch) {
            float* row = result->line(ch, i);
            if (!row)
                continue;
            // The row is overwritten in place, while later pixels still need the unfiltered values
            // of earlier ones.
            std::copy_n(row, W, work.begin());
            for (int x = 0; x < W; ++x) {
                float acc = 0.f;
                int right = x, left = x;
                // At n = 0 both indices are x, so the 0.5 tap counts the centre pixel twice, for a
                // weight of 1. If the taps outnumber the columns the indices keep going round, and
                // dividing by the full sum still preserves a constant row.
                for (size_t n = 0; n < taps.size(); ++n) {
                    acc += taps[n] * (work[static_cast<size_t>(left)] + work[static_cast<size_t>(right)]);
                    right = right == W - 1 ? 0 : right + 1;
                    left = left == 0 ? W - 1 : left - 1;
                }
                row[x] = inv * acc;
            }
        }
    }
    return true;
}

bool SphereResolutionFixFilter::filterCL(ImageBuffer* result) const
{
    opencl::Context& context = Common::clContext();
    // Program and kernel are built once, on the first call, and reused by later ones.
    static const opencl::Program program = [&context] {
        ResourceStream source("/cl/sphereresolutionfixfilter.cl");
        return context.buildProgram(std::move(source));
    }();
    static opencl::Kernel kernel = program.createKernel("sphere_resolution_fix_filter");
    if (!kernel.isValid()) {
        GABLE_LOG_ERROR("Sphere Resolution Fix Filter - Unable to load OpenCL kernel");
        return true;
    }
    const int W = result->width, H = result->height;
    if (W <= 0 || H <= 0)
        return true;
    std::vector<float> cosines = rowCosines(H);
    // A failing device call leaves the result as it was.
    try {
        const uint64_t w = static_cast<uint64_t>(W), h = static_cast<uint64_t>(H);
        const opencl::Image2DArray input = result->getOpenclImage();
        // A separate target, because a pixel's neighbours must be read unfiltered; the result
        // adopts it only after the kernel call has returned without an error.
        opencl::Image2DArray output(context, w, h, static_cast<uint64_t>(result->channelCount()),
                                    opencl::ImageFormat(opencl::ChannelOrder::R, opencl::ChannelType::Float));
        const opencl::Buffer<float> cosBuffer(context, cosines);
        const opencl::Layout layout = context.device().createLayout(3, opencl::vec4{w, h, 1}, opencl::vec4{0, 0, 0});
        {
            // One shared kernel for the process: one run at a time binds it.
            static std::mutex running;
            std::lock_guard<std::mutex> lock(running);
            kernel.reset_bindings();
            kernel.execute(layout, input, output, cosBuffer);
        }
        result->setOpenclImage(output);
    } catch (const cl::Error& e) {
        GABLE_LOG_ERROR("Sphere Resolution Fix Filter - OpenCL error {} in {}", e.err(), e.what());
        return false;
    }
    return true;
}
