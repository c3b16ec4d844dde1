#pragma once

#include <functional>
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

/// The device list of engine start-up; `Device::getNamedDevices` unless a
/// caller (a test) hands in its own.
using DeviceLister = std::function<std::vector<NamedDevice>()>;

/// The OpenCL step of engine start-up: with `openCL` on, lists the devices,
/// chooses one by `chooseDevice` and moves a new context on it into
/// `context`. With OpenCL off, or when nothing is chosen, `context` keeps
/// what an earlier call put there. OpenCL errors of the listing or of the
/// context creation leave as cl::Error with `context` unchanged. True when a
/// new context was made. With `openCL` on, a non-empty `deviceName` that
/// labels no listed device is logged as an error that names it, the listed
/// devices (or that there are none) and which device OpenCL is left with;
/// `*nameMissing`, when given, tells whether that happened.
bool applyDeviceChoice(Context& context, bool openCL, const std::string& deviceName,
                       const DeviceLister& lister = &Device::getNamedDevices, bool* nameMissing = nullptr);

/// Logs the device of a valid context: the CPU fall-back warning when it is
/// not a GPU, then "OpenCL Device : {vendor} {name}". Nothing for an
/// invalid context.
void logContextDevice(const Context& context);

} // namespace opencl
