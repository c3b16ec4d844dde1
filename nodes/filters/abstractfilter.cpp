#include "nodes/filters/abstractfilter.h"

#include "gabletypes/gablelog.h"

void AbstractFilter::declareParameters(FamilyDeclaration& d)
{
    // Anything that is not a true word disables the filter; the value is
    // never refused, so documents that spell it otherwise still read.
    d.customValue(Parameter(Parameter::Bool_t{}, "enabled", true),
                  [](const AbstractFilter& f, Parameter& p) { p.assignBool(f.enabled); },
                  [](AbstractFilter& f, const GableTypes::Value& v) {
                      f.enabled = v.toBool(nullptr);
                      return true;
                  });
}

bool AbstractFilter::setParameter(const std::string& name, const GableTypes::Value& value)
{
    if (name == "cl")
        return true;
    return SceneNodeFamily::setParameter(name, value);
}

bool AbstractFilter::filter(ImageBuffer* result, int quantity, bool fast) const
{
    // Only link nodes reach here with a target: they stand for the filter
    // they name. The depth bound stops a cycle of links that preparation
    // did not catch.
    const auto target = std::dynamic_pointer_cast<AbstractFilter const>(link());
    if (!target || !result)
        return false;
    thread_local int depth = 0;
    if (depth >= 64) {
        GABLE_LOG_WARN("Linked filter \"{}\" : too many nested links, not filtering", name());
        return false;
    }
    ++depth;
    const bool ok = target->filter(result, quantity, fast);
    --depth;
    return ok;
}
