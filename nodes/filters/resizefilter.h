#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "nodes/filters/abstractfilter.h"

// Resamples every channel of a result to a new size given in pixels or in
// percent (a missing side follows the aspect ratio). Each destination pixel
// integrates a blend of the quadratic "magic" kernel and two-lobe Lanczos
// kernel over its footprint in the source, from tabulated primitives. A
// separable host resampler, a nearest-neighbour shortcut for fast requests
// and an OpenCL resampler for results on the device.
//
// The noise meta channels ("variance", "spp", "snr") do not survive a
// resampling: they would describe pixels that no longer exist, so they are
// dropped rather than left as zeros that a later denoiser would read as
// data. "depth" is resampled with the colour channels on the host paths.
class ResizeFilter : public DeclaredNode<ResizeFilter, AbstractFilter>
{
public:
    static constexpr const char* typeNameStatic = "resize";
    explicit ResizeFilter(const std::string& name) : DeclaredNode(name) {}

    static void declareParameters(Declaration& d);
    bool filter(ImageBuffer* result, int quantity, bool fast) const override;

    static float magicKernelValue(float x);
    static float lanczosKernelValue(float x);
    float kernelValue(float x) const;
    // 1025 entries: the kernel's integral from -2 to -2 + i/256, normalised
    // so that the last entry is 1.
    static std::vector<float> initKernelPrimitive(const std::function<float(float)>& kernel);
    float kernelPrimitive(float x) const;
    float kernelIntegral(float a, float b) const;
    static bool insideKernel(float a, float b);

    // One axis: for each of the m destination pixels its first source index,
    // and the normalised weights tap-major (tap t of pixel i at t * m + i).
    void genTable(int sourceSize, int destSize, std::vector<unsigned int>& first, std::vector<float>& weights) const;

    // One host pass; false (result unchanged) when the new storage cannot
    // be had.
    bool resampleX(ImageBuffer* result, int newWidth) const;
    bool resampleY(ImageBuffer* result, int newHeight) const;
    bool filterSSE(ImageBuffer* result, int newWidth, int newHeight) const;
    bool fastFilter(ImageBuffer* result, int newWidth, int newHeight) const;
    bool filterCL(ImageBuffer* result, int newWidth, int newHeight) const;

    // The size the filter resizes a W x H result to.
    std::pair<int, int> targetSize(int W, int H) const;

    int unit = 0; // 0 pixels, 1 percent
    int width = 0;
    int height = 0;
    float sharpness = 0.f;

private:
    // The window of destination pixel i: first source index and the
    // normalised weights of its taps.
    void window(int n, int m, int i, unsigned int* first, std::vector<float>* weights) const;
};
