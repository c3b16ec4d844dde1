/*
 * Compresses the brightness range of a picture by dividing each pixel by a display value computed
 * from its luminance. filter refuses what it cannot map and drops the noise channels, then
 * FilterTools::onHost runs filterCPU on host pixels. filterCPU makes two passes: the first
 * collects mean and maximum of the luminance channel, the second needs both to map the pixels in
 * place.
 */
#include "nodes/filters/hv-dragofilter.h"

#include <cmath>

#include "gabletypes/gablelog.h"
#include "nodes/filters/filtertools.h"

bool DragoFilter::filter(ImageBuffer* result, int quantity, bool) const
{
    if (!result)
        return false;
    if (quantity != Gable::QuantityRaw) {
        GABLE_LOG_TRACE("::filter : Not Filtering (quantity=!RAW)");
        return false;
    }
    if (!FilterTools::shownChannels(*result).valid()) {
        GABLE_LOG_TRACE("::filter : Not Filtering (no Channels)");
        return false;
    }
    // Done before the dummy test, so a dummy result loses its noise channels just as a rendered
    // one does.
    result->removeNoiseInfo();
    if (result->dummy) {
        GABLE_LOG_TRACE("::filter : Not Filtering (isDummy)");
        return true;
    }
    return FilterTools::onHost(result, [this](ImageBuffer* r) { return filterCPU(r); });
}

bool DragoFilter::filterCPU(ImageBuffer* result) const
{
    // A result without colour channels is mapped on the grey its picture
    // shows, its first channel (once).
    const FilterTools::ColourChannels c = FilterTools::shownChannels(*result);
    if (!c.valid() || !FilterTools::hasHostPixels(*result, c)) {
        GABLE_LOG_WARN("::filterCPU No channels in source, could not apply filter");
        return false;
    }
    // The middle index is G, Y or the single grey channel.
    const PixBuffer<float>* lum = result->constChannel(c.index[1]);
    float sum = 0.f;
    float maximum = 0.f;
    for (uint32_t x = 0; x < lum->width; ++x)
        for (uint32_t y = 0; y < lum->height; ++y) {
            const float v = lum->row(y)[x];
            sum += v;
            if (v > maximum)
                maximum = v;
        }
    const float mean = sum / static_cast<float>(lum->width * lum->height);
    GABLE_LOG_TRACE("::filterCPU Luminance : \"{}\"", mean);
    // With the default b of 0.85 the power is 1 and law equals the mean; a smaller b raises law,
    // at 0.1 to about 1024 times the mean.
    const float law = static_cast<float>(static_cast<double>(mean) /
                                         std::pow(static_cast<double>(b) + 1.0 - 0.85, 5.0));
    GABLE_LOG_TRACE("::filterCPU Law : \"{}\"", law);
    const float lwMax = maximum / law;
    GABLE_LOG_TRACE("::filterCPU LwMax : \"{}\"", lwMax);
    // The product is formed in 64 bits and capped, since ld may itself be as large as INT32_MAX;
    // ld 100 gives 1000.
    const int32_t exposure = static_cast<int32_t>(10LL * ld > INT32_MAX ? INT32_MAX : 10LL * ld);
    GABLE_LOG_TRACE("::filterCPU exposure : \"{}\"", exposure);
    // A black (or non-finite) luminance channel has no adaptation level: the
    // mapping would turn every pixel into NaN.
    if (!(law > 0.f) || !std::isfinite(law) || !(lwMax > 0.f) || !std::isfinite(lwMax)) {
        GABLE_LOG_WARN("::filterCPU Luminance is not positive, could not apply filter");
        return false;
    }
    if (result->height <= 0 || result->width <= 0)
        return true;
    const float kLog = std::log10(1.f + lwMax);
    const double s = 0.01 * ld / static_cast<double>(kLog);
    // The divisor is log(0.5), so e is 1 for b = 0.5, about 0.23 for 0.85 and 0 for 1.
    const double e = static_cast<double>(std::log(b)) / -0.6931471805599453;
    for (int y = 0; y < result->height; ++y) {
        float* p0 = result->line(c.index[0], y);
        float* p1 = result->line(c.index[1], y);
        float* p2 = result->line(c.index[2], y);
        for (int x = 0; x < result->width; ++x) {
            // Must be read before the divisions below, which overwrite the luminance channel as
            // well.
            const float lw = static_cast<float>(exposure) * p1[x] / law;
            // A luminance of 0 maps to Ld 0, taken as 1: the pixel keeps its
            // values. So does one below 0 (a pixel filter's negative lobe
            // beside a bright edge), whose logarithms would make it NaN.
            if (lw < 0.f)
                continue;
            const float d1 = std::log(lw + 1.f);
            const float ratio = lw / lwMax;
            // The argument runs from 2 for a black pixel to 10 where ratio is 1, so d2 stays
            // positive and can be divided by.
            const float d2 = static_cast<float>(std::log(8.0 * std::pow(static_cast<double>(ratio), e) + 2.0));
            float ldv = static_cast<float>(d1 * s) / d2;
            if (ldv == 0.f)
                ldv = 1.f;
            p0[x] /= ldv;
            // For a grey the three pointers are the same row; going on would divide the pixel
            // three times.
            if (c.grey)
                continue;
            p1[x] /= ldv;
            p2[x] /= ldv;
        }
    }
    return true;
}
