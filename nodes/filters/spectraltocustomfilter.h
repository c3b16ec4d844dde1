#pragma once

#include <vector>

#include "nodes/filters/abstractfilter.h"

// Spectral result -> one channel per response curve: the filter's list
// children of class "spectrum" (prefix "channel"). Output j is the integral
// of the result's piecewise-linear spectrum against curve j and carries that
// curve's name.
class SpectralToCustomFilter : public DeclaredNode<SpectralToCustomFilter, AbstractFilter>
{
public:
    static constexpr const char* typeNameStatic = "spectocustom";
    explicit SpectralToCustomFilter(const std::string& name);

    bool filter(ImageBuffer* result, int quantity, bool fast) const override;
    bool filterSSE(ImageBuffer* result, const std::vector<std::vector<float>>& weights) const;

private:
    // Names the first N channels after the curves, appending channels for
    // curves beyond the result's channels.
    void layoutOutputs(ImageBuffer* result, const char* function) const;
    void reduceOutputs(ImageBuffer* result, size_t inputs, const char* function) const;
};
