#pragma once

#include <immintrin.h>

#include "nodes/filters/abstractfilter.h"

// The tone curve of the Reinhard filters: a pixel of luminance Y (gain
// applied) has its colour multiplied by
//     ((ke + (Y / W^2)^e) / (1 + (k Y)^e))^strength,  W = 2^stops,
// with e = 1.01 / (strength + 0.01) and k chosen so that, at full strength,
// 0.18 stays 0.18 and W is brought to 1. stops = 0 or strength = 0 give 1.
struct ReinhardCurve
{
    float e = 1.f;
    float strength = 1.f;
    float k = 1.f;
    float ke = 1.f;
    float r = 1.f; // 1 / W^2

    static ReinhardCurve make(float stops, float strength);
    // Four lanes with the vectorised logarithm and exponential. Where both
    // powers overflow (high luminance at small strength) the ratio is taken
    // from their logarithms instead of infinity over infinity.
    __m128 factor4(__m128 y) const;
    float factor(float y) const;
};

// Global Reinhard tone mapping: every pixel's colour channels are scaled by
// the curve at that pixel's luminance (a result without colour channels: its
// first channel, the grey the picture outputs draw). In fast mode the luminance is taken
// to the nearest quarter stop through a table and the result is marked as a
// draft. A result on the OpenCL device is mapped there (the precise curve;
// the fast flag then changes nothing).
class ReinhardGlobalFilter : public DeclaredNode<ReinhardGlobalFilter, AbstractFilter>
{
public:
    static constexpr const char* typeNameStatic = "reinhardglobal";
    explicit ReinhardGlobalFilter(const std::string& name) : DeclaredNode(name) {}

    static void declareParameters(Declaration& d)
    {
        d.real("stops", &ReinhardGlobalFilter::stops).range(0.0, 16.0).decimals(1).unit("EV").steps(0.5, 0.0);
        d.real("strength", &ReinhardGlobalFilter::strength).range(0.0, 1.0).decimals(2).steps(0.1, 0.0);
    }
    bool filter(ImageBuffer* result, int quantity, bool fast) const override;

    bool filterSSE(ImageBuffer* result) const;
    bool fastFilter(ImageBuffer* result) const;
    // The device path: the result's image array is replaced by the mapped
    // one. An unusable kernel logs an error and leaves the result.
    bool filterCL(ImageBuffer* result) const;

    float stops = 1.f;
    float strength = 0.8f;
};
