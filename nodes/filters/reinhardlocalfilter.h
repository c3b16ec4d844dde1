#pragma once

#include <array>
#include <vector>

#include "nodes/filters/abstractfilter.h"

// Local Reinhard tone mapping: the curve of the global filter evaluated, per
// pixel, at a local average luminance. The luminance is averaged with
// Gaussian kernels at seven scales (ratio 1.6); each pixel takes the largest
// scale up to which the averages stay within 5 % of each other. In fast
// mode nothing is mapped and the result is marked as a draft. A result on
// the OpenCL device is mapped there.
class ReinhardLocalFilter : public DeclaredNode<ReinhardLocalFilter, AbstractFilter>
{
public:
    static constexpr const char* typeNameStatic = "reinhardlocal";
    static constexpr int kScales = 7;

    explicit ReinhardLocalFilter(const std::string& name) : DeclaredNode(name) {}

    static void declareParameters(Declaration& d)
    {
        d.real("stops", &ReinhardLocalFilter::stops).range(0.0, 16.0).decimals(1).unit("EV").steps(0.5, 0.0);
        d.real("strength", &ReinhardLocalFilter::strength).range(0.0, 1.0).decimals(2).steps(0.1, 0.0);
    }
    bool filter(ImageBuffer* result, int quantity, bool fast) const override;
    // The host path, eight pixels per step.
    bool filterSSE(ImageBuffer* result) const;
    // The device path: t_i taps per side, every border repeating the edge,
    // and the selection test divided by c_i of the larger scale. The result's
    // image array is replaced by the mapped one; unusable kernels are logged
    // and leave the result.
    bool filterCL(ImageBuffer* result) const;

    // Kernel radius t_i and the weights w_i(0..t_i) of scale i.
    static int radius(int scale);
    static std::vector<float> weights(int scale);
    static const std::array<float, kScales>& coefficients();

    float stops = 3.f;
    float strength = 1.f;
};
