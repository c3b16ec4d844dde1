// The members of the node wrappers (py_node.hpp) that need nothing of
// Python: the typed node classes (typedNode.hpp) build on them, also in a
// C++ host of the node library that defines GABLE_NODE_WRAPPERS_ONLY and
// compiles this source beside its own.

#include "py_node.hpp"

namespace GableNode
{

// ---------------------------------------------------------------------------
// parameters

std::vector<std::string> Parameter::choicesNames() const
{
    std::vector<std::string> names;
    if (!handle)
        return names;
    const uint32_t n = gableParameter_choicesSize(handle);
    names.reserve(n);
    // Each name ends up in a std::string of the result, so the list stays valid whatever the
    // library does with its text later.
    for (uint32_t i = 0; i < n; ++i)
        names.push_back(borrowedText(gableParameter_choiceName(handle, i)));
    return names;
}

// Gives raw handles, not Parameter objects. The choice index is passed on unchecked; a null handle
// gives an empty list.
std::vector<gable_parameter_t> Parameter::choiceParameters(uint32_t choice) const
{
    std::vector<gable_parameter_t> parameters;
    if (!handle)
        return parameters;
    const uint32_t n = gableParameter_choiceParametersSize(handle, choice);
    for (uint32_t i = 0; i < n; ++i)
        parameters.push_back(gableParameter_choiceParameter(handle, choice, i));
    return parameters;
}

std::vector<gable_parameter_t> Parameter::tableColumnParameters() const
{
    std::vector<gable_parameter_t> columns;
    if (!handle)
        return columns;
    const uint32_t n = gableParameter_tableColumnParamsSize(handle);
    for (uint32_t i = 0; i < n; ++i)
        columns.push_back(gableParameter_tableColumnParam(handle, i));
    return columns;
}

// ---------------------------------------------------------------------------
// nodes

namespace nodes
{
namespace
{
// The library keeps its result arrays per owner until the next call: copy.
std::vector<Node> borrowedNodes(gable_onode_t* array, int32_t count)
{
    std::vector<Node> result;
    // The sign is tested before the cast below: a count of -1 would become a huge size_t and make
    // reserve throw.
    if (!array || count <= 0)
        return result;
    result.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        result.emplace_back(array[i], true);
    return result;
}
} // namespace

std::vector<Node> Node::children() const
{
    const gable_onode_t h = live();
    if (!h)
        return {};
    // Starts at zero so that a call that leaves the count unset reads as no children.
    int32_t count = 0;
    gable_onode_t* array = gableNode_children(h, &count);
    return borrowedNodes(array, count);
}

std::vector<Node> Node::getChildList() const
{
    const gable_onode_t h = live();
    if (!h)
        return {};
    int32_t count = 0;
    gable_onode_t* array = gableNode_getChildList(h, &count);
    return borrowedNodes(array, count);
}

std::vector<gable_parameter_t> Node::parameters() const
{
    const gable_onode_t h = live();
    if (!h)
        return {};
    uint32_t count = 0;
    gable_parameter_t* array = gableNode_getParameters(h, &count);
    if (!array)
        return {};
    // Copies the handles out of the library's array, so callers may go on calling the library
    // while they loop over the result.
    return std::vector<gable_parameter_t>(array, array + count);
}

Parameter Node::getParameter(const std::string& name) const
{
    // Compares exact names among the node's own list only, without descending; the first match
    // wins, and no match gives a Parameter without a handle.
    for (gable_parameter_t p : parameters())
        if (borrowedText(gableParameter_name(p)) == name)
            return Parameter(p);
    return Parameter();
}

Parameter Node::findParameter(const std::string& name, const std::string& mode) const
{
    if (!live())
        return Parameter();
    // Without a mode only the node's own list is searched; with one, the recursive search starts
    // at the parameter of that name and nowhere else.
    if (mode.empty())
        return getParameter(name);
    const Parameter mother = getParameter(mode);
    if (!mother.isValid())
        return Parameter();
    return Parameter(gableParameter_findRecursive(mother.handle, name.c_str()));
}

Parameter Node::getActiveParameter(const std::string& name) const
{
    for (gable_parameter_t top : parameters()) {
        // Each top-level parameter offers one candidate. If it is null, has type 0 or bears
        // another name, the search moves on to the next top-level parameter, not deeper into this
        // one.
        const gable_parameter_t p = gableParameter_findRecursive(top, name.c_str());
        if (p && gableParameter_type(p) != 0 && borrowedText(gableParameter_name(p)) == name)
            return Parameter(p);
    }
    return Parameter();
}

bool Node::setParameter(const std::string& name, const Value& value, bool release) const
{
    const gable_onode_t h = live();
    // False can come from here, before the library has seen the value or the release flag, or from
    // the library's own answer below.
    if (!h || !value.handle)
        return false;
    return gableNode_setParameter(h, name.c_str(), value.handle, release);
}

} // namespace nodes
} // namespace GableNode
