/*
 * Declares a filter that brightens or darkens a result in stops without touching its pixels:
 * gainev 1 doubles the gain, -1 halves it, 0 keeps it.
 */
#pragma once

#include "nodes/filters/abstractfilter.h"

// Multiplies the result's gain by 2^gainev.
class GainFilter : public DeclaredNode<GainFilter, AbstractFilter>
{
public:
    static constexpr const char* typeNameStatic = "gain";
    explicit GainFilter(const std::string& name) : DeclaredNode(name) {}

    static void declareParameters(Declaration& d)
    {
        d.real("gainev", &GainFilter::gainev).range(-30.0, 30.0).decimals(1).unit("EV").steps(0.5, 0.0);
    }
    bool filter(ImageBuffer* result, int quantity, bool fast) const override;

    float gainev = 0.f; // stops
};
