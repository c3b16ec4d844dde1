#pragma once

#include "nodes/filters/abstractfilter.h"

// Drago's adaptive logarithmic tone mapping: from the mean and the maximum
// of the luminance channel (G or Y) it computes a display value Ld per pixel
// and divides the pixel's three colour channels by it. Host only: a result
// on the OpenCL device is mapped on a host copy.
class DragoFilter : public DeclaredNode<DragoFilter, AbstractFilter>
{
public:
    static constexpr const char* typeNameStatic = "drago";
    explicit DragoFilter(const std::string& name) : DeclaredNode(name) {}

    static void declareParameters(Declaration& d)
    {
        d.real("b", &DragoFilter::b).range(static_cast<double>(0.1f), 1.0).decimals(2).unit("").steps(0.0, 0.0);
        d.integer("ld", &DragoFilter::ld).range(0.0, 2147483647.0);
    }
    bool filter(ImageBuffer* result, int quantity, bool fast) const override;
    bool filterCPU(ImageBuffer* result) const;

    float b = 0.85f;  // bias
    int32_t ld = 100; // maximum display luminance
};
