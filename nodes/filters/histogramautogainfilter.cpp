#include "nodes/filters/histogramautogainfilter.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "nodes/filters/filtertools.h"

int HistogramAutoGainFilter::bin(float l)
{
    if (!(l > 0.f) || std::fabs(l) > std::numeric_limits<float>::max())
        return 0;
    const float s = static_cast<float>(30.0 * std::log2(static_cast<double>(l)));
    const int b = static_cast<int>(std::floor(s)) + 3001;
    return std::clamp(b, 1, 6000);
}

void HistogramAutoGainFilter::histogram(const ImageBuffer& result, Histogram* counts)
{
    counts->fill(0);
    FilterTools::forEachLuminance(result, FilterTools::colourChannels(result), [&](float l) {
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
    const int t = std::clamp(static_cast<int>(std::floor(30.f * lo)) + 3001, 1, 6000);
    int o = std::clamp(static_cast<int>(std::ceil(30.f * hi)) + 3000, 1, 6000);
    if (o < t)
        o = t;
    const int w = o - t + 1;
    int best = 0;
    uint64_t bestCount = 0;
    for (int j = 0; j <= 5999 - o + t; ++j) {
        const uint64_t n = c[static_cast<size_t>(j + w)] - c[static_cast<size_t>(j)];
        if (n >= bestCount) { // on equal counts the higher window wins
            bestCount = n;
            best = j;
        }
    }
    const int v = best + 1 - t;
    const float ev = static_cast<float>(std::pow(2.0, static_cast<double>(evadjust)));
    const float shift = static_cast<float>(std::pow(0.5, static_cast<double>(static_cast<float>(v) / 30.f)));
    return ev * shift;
}

bool HistogramAutoGainFilter::filter(ImageBuffer* result, int quantity, bool) const
{
    if (!result || quantity != Gable::QuantityRaw)
        return false;
    if (!FilterTools::colourChannels(*result).valid())
        return false;
    if (result->dummy)
        return true;
    Histogram counts;
    if (result->onDevice()) {
        const ImageBuffer copy = result->copyToHost();
        if (copy.channelCount() == 0)
            return false;
        histogram(copy, &counts);
    } else {
        histogram(*result, &counts);
    }
    result->gain = static_cast<double>(gainFor(counts));
    return true;
}
