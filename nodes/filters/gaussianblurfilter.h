#pragma once

#include <vector>

#include "nodes/filters/abstractfilter.h"

// Blurs every channel of a result in place with a separable Gaussian of
// standard deviation sigma pixels, first along x, then along y. The kernel
// is the Gaussian integrated over each pixel, cut at ceil(5 sigma) pixels
// from the centre and not renormalised. The noise meta channels are dropped
// (they do not describe a blurred image); "depth" stays and is not blurred.
//
// Borders: the host pass along x counts pixels beyond the row as 0 and the
// pass along y repeats the first and last rows; the device repeats the edge
// pixels on all four sides.
class GaussianBlurFilter : public DeclaredNode<GaussianBlurFilter, AbstractFilter>
{
public:
    static constexpr const char* typeNameStatic = "gaussianblur";
    explicit GaussianBlurFilter(const std::string& name) : DeclaredNode(name) {}

    static void declareParameters(Declaration& d);
    bool filter(ImageBuffer* result, int quantity, bool fast) const override;

    bool filterSSE(ImageBuffer* result) const;
    // Logs and leaves the result when the kernels cannot be made.
    bool filterCL(ImageBuffer* result) const;

    // The taps k[0] ... k[R] of a Gaussian of that standard deviation,
    // k[i] the integral over [i - 1/2, i + 1/2], R = ceil(5 sigma).
    static std::vector<float> taps(float sigma);

    float sigma = 0.5f; // pixels, 0 to 64
};
