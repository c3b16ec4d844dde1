/*
 * Exposes a raw result for middle grey by measuring its mean luminance and writing the matching
 * gain. The entry point turns away what it cannot measure and picks the host or the device path by
 * where the channels live. Both paths only produce a sum of luminances and hand it to applyMean,
 * the one place that sets the gain. The device path keeps its program and kernels in static
 * storage shared by all nodes, so a lock serialises their use.
 */
#include "nodes/filters/averageautogainfilter.h"

#include <array>
#include <cmath>
#include <memory>
#include <mutex>

#include "gabletypes/gablelog.h"
#include "nodes/filters/filterdevice.h"
#include "nodes/filters/filtertools.h"

float AverageAutoGainFilter::luminanceSum(const ImageBuffer& result)
{
    // Single-precision addition depends on its order, so this sum and the tile-wise one of the
    // device can differ in the last digits.
    float sum = 0.f;
    FilterTools::forEachLuminance(result, FilterTools::shownChannels(result), [&](float l) { sum += l; });
    return sum;
}

bool AverageAutoGainFilter::filter(ImageBuffer* result, int quantity, bool) const
{
    if (!FilterTools::rawShownResult(result, quantity))
        return false;
    // Tested after the raw check, so a dummy that fails that check is still refused.
    if (result->dummy)
        return true;
    return result->onDevice() ? filterCL(result) : filterCPU(result);
}

bool AverageAutoGainFilter::applyMean(ImageBuffer* result, float sum) const
{
    const int32_t pixels = result->width * result->height;
    const float mean = sum / static_cast<float>(pixels);
    // A black (or empty, or non-finite) result has no mean to expose for: an
    // infinite gain would turn every later pixel into NaN.
    if (!(mean > 0.f) || !std::isfinite(mean)) {
        GABLE_LOG_WARN("Average Auto Gain Filter : mean luminance is {}, gain left unchanged", mean);
        return false;
    }
    // With a mean of 0.36 and evadjust 1 the gain is 2 x 0.18 / 0.36 = 1; each further stop
    // doubles it.
    const double g = std::pow(2.0, static_cast<double>(evadjust)) * 0.18 / static_cast<double>(mean);
    result->gain = static_cast<double>(static_cast<float>(g));
    return true;
}

bool AverageAutoGainFilter::filterCPU(ImageBuffer* result) const
{
    if (!FilterTools::shownChannels(*result).valid())
        return false;
    return applyMean(result, luminanceSum(*result));
}

bool AverageAutoGainFilter::filterCL(ImageBuffer* result) const
{
    static const opencl::Program program = FilterDevice::buildProgram("/cl/averageautogainfilter.cl");
    static opencl::Kernel rgbInitKernel = program.createKernel("lum_reduce_8x8_rgb");
    static opencl::Kernel yInitKernel = program.createKernel("lum_reduce_8x8_y");
    static opencl::Kernel reduceKernel = program.createKernel("lum_reduce_64_iter");
    // The device measures Y where there is one, else the luminance of R, G,
    // B; a grey (no colour channels) its first channel, as on the host.
    const FilterTools::ColourChannels c = FilterTools::shownChannels(*result);
    // A y of 0 or more is the one layer the Y kernel reads; a negative y falls back to the three
    // colour layers.
    const int y = c.grey ? c.index[1] : FilterTools::channelNamed(*result, "Y");
    if (y < 0 && !c.rgb)
        return false;
    if (!FilterDevice::allValid({&rgbInitKernel, &yInitKernel, &reduceKernel})) {
        GABLE_LOG_ERROR("Average Auto Gain Filter - Unable to load OpenCL kernels");
        return true;
    }
    // There are no tiles to run: the sum 0 makes the mean 0 or NaN, and applyMean refuses either.
    if (result->width <= 0 || result->height <= 0)
        return applyMean(result, 0.f);
    float sum = 0.f;
    try {
        opencl::Context& context = Common::clContext();
        // Rounded up so that partial tiles at the edges count: 100 x 50 pixels give 13 x 7 = 91
        // tiles.
        const uint64_t cw = (static_cast<uint64_t>(result->width) + 7) / 8;
        const uint64_t ch = (static_cast<uint64_t>(result->height) + 7) / 8;
        uint64_t count = cw * ch;
        const opencl::Image2DArray input = result->getOpenclImage();
        std::vector<float> zeros(static_cast<size_t>(count), 0.f);
        auto current = std::make_unique<opencl::Buffer<float>>(context, zeros);
        // The kernels are shared by every node of the process and keep
        // their arguments: one run at a time binds and enqueues them.
        static std::mutex running;
        // Held to the end of the try block, past the read-back, and released as well when a call
        // throws.
        std::lock_guard<std::mutex> lock(running);
        const opencl::Layout tiles = context.device().createLayout(3, opencl::vec4{cw, ch, 1}, opencl::vec4{0, 0, 0});
        if (y >= 0) {
            const uint32_t layer = static_cast<uint32_t>(y);
            yInitKernel.reset_bindings();
            yInitKernel.execute(tiles, input, *current, layer);
        } else {
            const std::array<uint32_t, 4> layers = FilterDevice::layerIndices({c.index[0], c.index[1], c.index[2]});
            rgbInitKernel.reset_bindings();
            rgbInitKernel.bind(0, input);
            rgbInitKernel.handle.setArg(1, current->handle);
            rgbInitKernel.bind(2, layers.data(), sizeof(layers));
            rgbInitKernel.execute(tiles);
        }
        // Each pass folds up to 64 sums into one, in a fresh buffer that becomes the next input:
        // 32400 tiles shrink to 507, then to 8. A result of at most 64 tiles skips the loop.
        while (count > 64) {
            const uint64_t n = (count + 63) / 64;
            std::vector<float> partial(static_cast<size_t>(n), 0.f);
            auto next = std::make_unique<opencl::Buffer<float>>(context, partial);
            const opencl::Layout pass = context.device().createLayout(3, opencl::vec4{n, 1, 1}, opencl::vec4{0, 0, 0});
            reduceKernel.reset_bindings();
            reduceKernel.execute(pass, *current, static_cast<uint32_t>(count), *next);
            current = std::move(next);
            count = n;
        }
        for (float s : FilterDevice::readBack(*current))
            sum += s;
    } catch (const cl::Error& e) {
        GABLE_LOG_ERROR("Average Auto Gain Filter - OpenCL error {} in {}", e.err(), e.what());
        return false;
    }
    return applyMean(result, sum);
}
