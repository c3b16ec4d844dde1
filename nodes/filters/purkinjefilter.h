#pragma once

#include "nodes/filters/abstractfilter.h"

// Low-light vision: a result holding cone ("L", "M", "S") and rod ("R")
// responses becomes CIE XYZ. "visionmode" blends from cone vision (1) to rod
// vision (0): the rod signal enters the cone signals with a weight growing
// as it falls, and the mixed cone signals go from LMS to XYZ through the
// inverse of the Hunt-Pointer-Estevez matrix.
class PurkinjeFilter : public DeclaredNode<PurkinjeFilter, AbstractFilter>
{
public:
    static constexpr const char* typeNameStatic = "purkinje";
    explicit PurkinjeFilter(const std::string& name) : DeclaredNode(name) {}

    static void declareParameters(Declaration& d)
    {
        d.real("visionmode", &PurkinjeFilter::visionmode).range(0.0, 1.0).decimals(2).steps(0.1, 0.0);
    }
    bool filter(ImageBuffer* result, int quantity, bool fast) const override;
    bool filterCPU(ImageBuffer* result) const;
    // The device path: the result's image array is replaced by the three
    // X, Y, Z layers. Unusable kernels are logged and leave the result.
    bool filterCL(ImageBuffer* result) const;

    float visionmode = 1.f;
};
