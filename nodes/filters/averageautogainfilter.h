#pragma once

#include "nodes/filters/abstractfilter.h"

// Sets the result's gain so that its mean luminance lands on middle grey:
// mean x gain = 0.18 x 2^evadjust. Only the gain changes. A result without
// colour channels is measured on the grey the picture outputs draw of it.
class AverageAutoGainFilter : public DeclaredNode<AverageAutoGainFilter, AbstractFilter>
{
public:
    static constexpr const char* typeNameStatic = "averageautogain";
    explicit AverageAutoGainFilter(const std::string& name) : DeclaredNode(name) {}

    static void declareParameters(Declaration& d)
    {
        d.real("evadjust", &AverageAutoGainFilter::evadjust).range(-30.0, 30.0).decimals(1).unit("EV").steps(0.5, 0.0);
    }
    bool filter(ImageBuffer* result, int quantity, bool fast) const override;
    // The host path: the sequential sum of the luminances.
    bool filterCPU(ImageBuffer* result) const;
    // The device path: the luminance of 8 x 8 tiles (of Y where the result
    // has it, else of R, G, B; of a grey's one channel), reduced by 64 on the device until at most 64
    // partial sums come back. Unusable kernels are logged and leave the gain.
    bool filterCL(ImageBuffer* result) const;
    // The sequential single-precision sum of the pixel luminances of a host
    // result.
    static float luminanceSum(const ImageBuffer& result);
    // Sets the gain from the sum of the luminances; false (gain unchanged,
    // warned) when the mean is not positive and finite.
    bool applyMean(ImageBuffer* result, float sum) const;

    float evadjust = 0.f; // stops
};
