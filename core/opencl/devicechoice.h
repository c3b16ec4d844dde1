#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/opencl/context.h"
#include "core/opencl/device.h"

namespace opencl {

/// The device engine initialisation builds its context on, from a labelled
/// list in walk order: the device whose label equals `requestedName` exactly
/// ends the walk; before that, each GPU replaces the pick when nothing is
/// picked yet or its global memory is strictly smaller than the pick's.
/// CPUs and accelerators are taken only by exact label. Nothing when no
/// device qualifies.
std::optional<Device> chooseDevice(const std::vector<NamedDevice>& devices,
                                   const std::string& requestedName);

/// Logs the device of a valid context: the CPU fall-back warning when it is
/// not a GPU, then "OpenCL Device : {vendor} {name}". Nothing for an
/// invalid context.
void logContextDevice(const Context& context);

} // namespace opencl
