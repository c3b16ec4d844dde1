#pragma once

#include <cstdint>
#include <ostream>

#include "core/opencl/vec.h"

namespace opencl {

/// The index space of one kernel run: dimensions and, per dimension, the
/// global size, the work-group size and the global offset.
struct Layout {
    std::uint32_t dimensions = 0;
    vec4 global;
    vec4 local;
    vec4 offset;

    Layout() = default;
    /// One dimension of `global` work items in groups of `local`.
    Layout(std::uint32_t global, std::uint32_t local);
    Layout(std::uint32_t dimensions, vec4 global, vec4 local, vec4 offset);

    /// Writes the work domain and the local work-item size, one line each.
    std::ostream& printInfo(std::ostream& out) const;
};

} // namespace opencl
