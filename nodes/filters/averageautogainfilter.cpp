#include "nodes/filters/averageautogainfilter.h"

#include <cmath>

#include "gabletypes/gablelog.h"
#include "nodes/filters/filtertools.h"

float AverageAutoGainFilter::luminanceSum(const ImageBuffer& result)
{
    float sum = 0.f;
    FilterTools::forEachLuminance(result, FilterTools::colourChannels(result), [&](float l) { sum += l; });
    return sum;
}

bool AverageAutoGainFilter::filter(ImageBuffer* result, int quantity, bool) const
{
    if (!FilterTools::rawColourResult(result, quantity))
        return false;
    if (result->dummy)
        return true;
    // A device result is measured on a host copy; only the gain changes.
    float sum = 0.f;
    if (result->onDevice()) {
        const ImageBuffer copy = result->copyToHost();
        if (copy.channelCount() == 0)
            return false;
        sum = luminanceSum(copy);
    } else {
        sum = luminanceSum(*result);
    }
    const int32_t pixels = result->width * result->height;
    const float mean = sum / static_cast<float>(pixels);
    // A black (or empty, or non-finite) result has no mean to expose for: an
    // infinite gain would turn every later pixel into NaN.
    if (!(mean > 0.f) || !std::isfinite(mean)) {
        GABLE_LOG_WARN("Average Auto Gain Filter : mean luminance is {}, gain left unchanged", mean);
        return false;
    }
    const double g = std::pow(2.0, static_cast<double>(evadjust)) * 0.18 / static_cast<double>(mean);
    result->gain = static_cast<double>(static_cast<float>(g));
    return true;
}
