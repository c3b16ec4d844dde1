#pragma once

#include <string>

#include "nodes/filters/abstractfilter.h"

// Pastes the result it is given (the render of a region of interest) into a
// full-size result saved earlier as a raw result file, at a pixel offset;
// inside the overlap each pixel comes from whichever of the two has the
// higher signal-to-noise ratio (ImageBuffer::merge). The merged whole
// replaces the given result. The saved result is read on every call.
class MergeFilter : public DeclaredNode<MergeFilter, AbstractFilter>
{
public:
    static constexpr const char* typeNameStatic = "merge";
    explicit MergeFilter(const std::string& name) : DeclaredNode(name) {}

    static void declareParameters(Declaration& d);
    bool filter(ImageBuffer* result, int quantity, bool fast) const override;

    int xOffset = 0;
    int yOffset = 0;
    int regionWidth = -1;  // -1: not set
    int regionHeight = -1; // -1: not set
    std::string rawPath;
};
