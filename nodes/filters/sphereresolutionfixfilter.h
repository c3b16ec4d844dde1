#pragma once

#include <vector>

#include "nodes/filters/abstractfilter.h"

// Treats a result as a latitude-longitude map (rows are parallels from pole
// to pole, each row a closed circle) and smooths every row, with
// wrap-around, over about 0.9 / cos(latitude) pixels on each side, so that
// the kernel spans about the same arc everywhere and the resolution is even
// over the sphere. The host path leaves the rows within about 27 degrees of
// the equator (cosine at least 0.89) as they are.
class SphereResolutionFixFilter : public DeclaredNode<SphereResolutionFixFilter, AbstractFilter>
{
public:
    static constexpr const char* typeNameStatic = "sphereresolutionfix";
    // Layers the device kernel accumulates per pixel; a result with more
    // channels is smoothed on a host copy.
    static constexpr int kMaxDeviceChannels = 64;

    explicit SphereResolutionFixFilter(const std::string& name) : DeclaredNode(name) {}

    bool filter(ImageBuffer* result, int quantity, bool fast) const override;
    bool filterSSE(ImageBuffer* result) const;
    bool filterCL(ImageBuffer* result) const;

    // cos(latitude) of every row of a result of that height, rows i and
    // H - 1 - i alike.
    static std::vector<float> rowCosines(int height);
    // The taps of a row with that cosine: w_0 = 0.5 first, then w_n while
    // n c <= 1 and w_n > 0.01; *sum receives the sum of 2 w_n.
    static std::vector<float> rowTaps(float cosine, float* sum);
};
