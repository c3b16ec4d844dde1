#pragma once

#include "nodes/filters/abstractfilter.h"

// Multiplies the result's gain by a camera sensitivity over 78 (ISO 78 keeps
// the gain).
class IsoSensitivityFilter : public DeclaredNode<IsoSensitivityFilter, AbstractFilter>
{
public:
    static constexpr const char* typeNameStatic = "isosensitivity";
    explicit IsoSensitivityFilter(const std::string& name) : DeclaredNode(name) {}

    static void declareParameters(Declaration& d)
    {
        d.real("iso", &IsoSensitivityFilter::iso).range(1.0, 204800.0).decimals(0).unit("ISO").steps(2.0, 400.0);
    }
    bool filter(ImageBuffer* result, int quantity, bool fast) const override;

    float iso = 400.f;
};
