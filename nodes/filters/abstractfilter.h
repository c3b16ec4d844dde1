#pragma once

#include <string>

#include "core/imagebuffer.h"
#include "nodes/scenenode/noderegistration.h"

// The family of filter nodes (class "filter"): post-processing steps that an
// output runs over a render result, in place, before converting it. A filter
// changes either the result's gain (the exposure scale every later reader
// applies) or its channel values.
//
// The contract of filter(): a filter refuses (false, result untouched) what
// it cannot work on; it returns true when it worked or had nothing to do (a
// dummy result). Filters of the colour family work on raw results only
// (quantity 0). A result whose channels live on the OpenCL device is handled
// by the filter's device path, or by its host path on a host copy that is
// moved back to the device afterwards.
class AbstractFilter : public SceneNodeFamily<AbstractFilter>
{
public:
    static constexpr const char* classNameLiteral = "filter";

    explicit AbstractFilter(const std::string& name) : SceneNodeFamily(name) {}
    AbstractFilter(const AbstractFilter& other) = default;

    // Every filter type, in the family's fixed order, then "linked"
    // (filterregistration.cpp). The first is the default type.
    static void registerTypes();

    // "enabled", the one parameter of every filter.
    static void declareParameters(FamilyDeclaration& d);
    // "cl" (written by older documents) is accepted and ignored.
    bool setParameter(const std::string& name, const GableTypes::Value& value) override;

    // Filters the result in place. The family default does nothing and
    // reports false; a resolved link node applies its target instead.
    virtual bool filter(ImageBuffer* result, int quantity, bool fast) const;

    // A disabled filter stays in the document but outputs skip it.
    bool enabled = true;
};
