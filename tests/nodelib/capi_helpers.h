#pragma once

// Small helpers of the C API tests: owned character arrays taken into
// strings (and freed), and owned handles released at scope end.
#include <string>

#include "nodelib/gablenode_c.h"

// Copies count bytes (or up to the zero byte when count < 0) and frees
// the array the way a host does.
inline std::string takeChars(char* array, int64_t count = -1)
{
    if (!array)
        return "<null>";
    std::string s = count < 0 ? std::string(array) : std::string(array, static_cast<std::size_t>(count));
    freeCharArray(array);
    return s;
}

struct OwnedValue
{
    gable_value_t v;
    explicit OwnedValue(gable_value_t value) : v(value) {}
    ~OwnedValue() { gableValue_release(&v); }
    OwnedValue(const OwnedValue&) = delete;
    OwnedValue& operator=(const OwnedValue&) = delete;
};

struct OwnedNode
{
    gable_onode_t n;
    explicit OwnedNode(gable_onode_t node) : n(node) {}
    ~OwnedNode() { gableNode_release(&n); }
    OwnedNode(const OwnedNode&) = delete;
    OwnedNode& operator=(const OwnedNode&) = delete;
};
