/*
 * Exposes a picture automatically: it counts pixels by log2 luminance, finds the densest window of
 * the target width and sets the gain that moves it onto the target range. filter picks histogram
 * or histogramCL by where the pixels live, and gainFor turns the counts into a gain. Both counters
 * must agree on the numbering of bin, since gainFor converts bin distances straight into stops.
 */
#include "nodes/filters/histogramautogainfilter.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <mutex>
#include <vector>

#include "common/common.h"
#include "common/resources.h"
#include "core/opencl/opencl.h"
#include "gabletypes/gablelog.h"
#include "nodes/filters/filtertools.h"

int HistogramAutoGainFilter::bin(float l)
{
    // The negated comparison refuses NaN together with zero and negative values.
    if (!(l > 0.f) || std::fabs(l) > std::numeric_limits<float>::max())
        return 0;
    const float s = static_cast<float>(30.0 * std::log2(static_cast<double>(l)));
    // Luminance 1 lands in bin 3001, 2 in 3031 and 0.5 in 2971. The floor matters below 1: 0.99
    // gives -0.43 and belongs in bin 3000, where truncation would put it in 3001.
    const int b = static_cast<int>(std::floor(s)) + 3001;
    return std::clamp(b, 1, 6000);
}

void HistogramAutoGainFilter::histogram(const ImageBuffer& result, Histogram* counts)
{
    counts->fill(0);
    FilterTools::forEachLuminance(result, FilterTools::shownChannels(result), [&](float l) {
        // Bin 0 means "not counted" and stays 0, which gainFor relies on as the start of its
        // running sums.
        if (const int b = bin(l))
            ++(*counts)[static_cast<size_t>(b)];
    });
}

float HistogramAutoGainFilter::gainFor(const Histogram& counts) const
{
    // Cumulative counts in 64 bits: a result may hold more than 2^32 pixels
    // in principle, and the window differences must not wrap.
    std::array<uint64_t, kBins> c{};
    uint64_t running = 0;
    for (size_t k = 0; k < counts.size(); ++k) {
        running += counts[k];
        c[k] = running;
    }
    const float lo = std::min(low, high), hi = std::max(low, high);
    // The default range of -7 to 1 gives t = 2791 and o = 3030, a window of 240 bins or 8 stops.
    const int t = std::clamp(static_cast<int>(std::floor(30.f * lo)) + 3001, 1, 6000);
    int o = std::clamp(static_cast<int>(std::ceil(30.f * hi)) + 3000, 1, 6000);
    // With low equal to high at 0, t is 3001 and o is 3000; the window is then widened to one bin.
    if (o < t)
        o = t;
    const int w = o - t + 1;
    int best = 0;
    uint64_t bestCount = 0;
    // Window j covers the bins j + 1 to j + w; the last j makes j + w exactly 6000, the end of the
    // array.
    for (int j = 0; j <= 5999 - o + t; ++j) {
        const uint64_t n = c[static_cast<size_t>(j + w)] - c[static_cast<size_t>(j)];
        if (n >= bestCount) { // on equal counts the higher window wins
            bestCount = n;
            best = j;
        }
    }
    // v is how many bins the window lies above the target. A uniform picture of luminance 1 has
    // its highest full window start at bin 3001, so v is 210 and the gain 2^-7: it lands on the
    // low end of the range.
    const int v = best + 1 - t;
    const float ev = static_cast<float>(std::pow(2.0, static_cast<double>(evadjust)));
    const float shift = static_cast<float>(std::pow(0.5, static_cast<double>(static_cast<float>(v) / 30.f)));
    return ev * shift;
}

bool HistogramAutoGainFilter::filter(ImageBuffer* result, int quantity, bool) const
{
    if (!FilterTools::rawShownResult(result, quantity))
        return false;
    if (result->dummy)
        return true;
    Histogram counts;
    if (result->onDevice()) {
        if (!histogramCL(*result, &counts))
            return true; // logged; the gain stays
    } else {
        histogram(*result, &counts);
    }
    // The old gain is replaced, not multiplied, so a second run gives the same value.
    result->gain = static_cast<double>(gainFor(counts));
    return true;
}

bool HistogramAutoGainFilter::histogramCL(const ImageBuffer& result, Histogram* counts)
{
    const FilterTools::ColourChannels c = FilterTools::shownChannels(result);
    if (!c.valid())
        return false;
    opencl::Context& context = Common::clContext();
    static const opencl::Program program = [&context] {
        ResourceStream source("/cl/histogramautogainfilter.cl");
        return context.buildProgram(std::move(source));
    }();
    static opencl::Kernel kernel = program.createKernel("histo_rgb");
    if (!kernel.isValid()) {
        GABLE_LOG_ERROR("Histogram Auto Gain Filter - Unable to load OpenCL kernels");
        return false;
    }
    counts->fill(0);
    if (result.width <= 0 || result.height <= 0)
        return true;
    try {
        std::vector<uint32_t> zeros(kBins, 0u);
        const opencl::Buffer<uint32_t> histo(context, zeros);
        const uint64_t w = static_cast<uint64_t>(result.width), h = static_cast<uint64_t>(result.height);
        const opencl::Layout layout = context.device().createLayout(3, opencl::vec4{w, h, 1}, opencl::vec4{0, 0, 0});
        const opencl::Image2DArray input = result.getOpenclImage();
        const uint32_t channels[4] = {static_cast<uint32_t>(c.index[0]), static_cast<uint32_t>(c.index[1]),
                                      static_cast<uint32_t>(c.index[2]), 0u};
        // Without R, G and B only the middle lane counts: Y, or the single channel of a grey.
        const float weights[4] = {c.rgb ? 0.2126f : 0.f, c.rgb ? 0.7152f : 1.f, c.rgb ? 0.0722f : 0.f, 0.f};
        // One shared kernel for the process: one run at a time binds it.
        static std::mutex running;
        std::lock_guard<std::mutex> lock(running);
        kernel.reset_bindings();
        kernel.bind(0, input);
        kernel.handle.setArg(1, histo.handle);
        kernel.bind(2, channels, sizeof(channels));
        kernel.bind(3, weights, sizeof(weights));
        kernel.execute(layout);
        // A blocking read under the lock, so the counts are complete on return.
        histo.queue.enqueueReadBuffer(histo.handle, CL_TRUE, 0, kBins * sizeof(uint32_t), counts->data());
    } catch (const cl::Error& e) {
        GABLE_LOG_ERROR("Histogram Auto Gain Filter - OpenCL error {} in {}", e.err(), e.what());
        return false;
    }
    return true;
}
