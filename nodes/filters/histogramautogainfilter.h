#pragma once

#include <array>
#include <cstdint>

#include "nodes/filters/abstractfilter.h"

// Sets the result's gain from its histogram of log2 luminance (1/30 stop
// bins): the window of the target width holding the most pixels is moved
// onto the target range [low, high] (stops). Only the gain changes. A result
// without colour channels is measured on the grey the picture outputs draw.
class HistogramAutoGainFilter : public DeclaredNode<HistogramAutoGainFilter, AbstractFilter>
{
public:
    static constexpr const char* typeNameStatic = "histogramautogain";
    static constexpr int kBins = 6001;
    using Histogram = std::array<uint32_t, kBins>;

    explicit HistogramAutoGainFilter(const std::string& name) : DeclaredNode(name) {}

    static void declareParameters(Declaration& d)
    {
        d.real("evadjust", &HistogramAutoGainFilter::evadjust).range(-30.0, 30.0).decimals(1).unit("EV").steps(0.5, 0.0);
        d.real("low", &HistogramAutoGainFilter::low).range(-30.0, 30.0).decimals(1).unit("EV").steps(0.5, 0.0);
        d.real("high", &HistogramAutoGainFilter::high).range(-30.0, 30.0).decimals(1).unit("EV").steps(0.5, 0.0);
    }
    bool filter(ImageBuffer* result, int quantity, bool fast) const override;

    // The bin of a luminance (1..6000), or 0 for one that is not counted
    // (not above 0, or not finite).
    static int bin(float luminance);
    static void histogram(const ImageBuffer& result, Histogram* counts);
    // The same histogram counted on the OpenCL device; false (logged) when
    // the kernel is not usable or the device fails.
    static bool histogramCL(const ImageBuffer& result, Histogram* counts);
    // The gain that moves the densest window of the histogram onto the
    // target range.
    float gainFor(const Histogram& counts) const;

    float evadjust = 0.f;
    float low = -7.f;
    float high = 1.f;
};
