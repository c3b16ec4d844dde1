/*
 * Picks a device from a labelled list, builds a context on it and reports the outcome to the log.
 * applyDeviceChoice drives the flow: it gets the list, passes it to chooseDevice, replaces the
 * caller's context on success and logs an error when the requested label was absent.
 * logContextDevice is separate and reads only the finished context.
 */
#include "core/opencl/devicechoice.h"

#include "core/opencl/cllog.h"

#include <algorithm>

namespace opencl {

std::optional<Device> chooseDevice(const std::vector<NamedDevice>& devices,
                                   const std::string& requestedName)
{
    std::optional<Device> picked;
    for (const NamedDevice& entry : devices) {
        const Device& device = entry.second;
        if (entry.first == requestedName) {
            // Stopping here keeps a later, smaller GPU from replacing the device asked for by
            // label.
            picked = device;
            break;
        }
        // With GPUs of 8, 4 and 4 GB in walk order, the second replaces the first and the third
        // changes nothing, so ties go to the earlier one.
        if (device.type == Device::TypeGpu
            && (!picked || device.globalMemSize < picked->globalMemSize))
            picked = device;
    }
    return picked;
}

namespace {

// What a host hears when the device it named is not there.
std::string missingDeviceText(const std::string& deviceName, const std::vector<NamedDevice>& devices,
                              bool madeAnother, bool keptEarlier)
{
    std::string text = "OpenCL device \"" + deviceName + "\" not found: ";
    if (devices.empty()) {
        text += "there is no OpenCL device";
    } else {
        text += "the OpenCL devices are ";
        for (size_t i = 0; i < devices.size(); ++i)
            text += (i ? ", \"" : "\"") + devices[i].first + "\"";
    }
    // Tested first because a context made just now can also count as valid, which would otherwise
    // read as an earlier one being kept.
    if (madeAnother)
        text += "; OpenCL runs on the GPU chosen in its place";
    else if (keptEarlier)
        text += "; OpenCL keeps the device chosen before";
    else
        text += "; OpenCL stays off";
    return text;
}

} // namespace

bool applyDeviceChoice(Context& context, bool openCL, const std::string& deviceName,
                       const DeviceLister& lister, bool* nameMissing)
{
    // Cleared before any early return or exception, so the caller's flag is never left stale.
    if (nameMissing)
        *nameMissing = false;
    if (!openCL)
        return false;
    // An empty std::function would throw when called, hence the fallback.
    const std::vector<NamedDevice> devices = lister ? lister() : Device::getNamedDevices();
    std::optional<Device> device = chooseDevice(devices, deviceName);
    // Worked out apart from `device`, which may hold a substitute GPU although the label was not
    // found.
    const bool missing = !deviceName.empty()
        && std::none_of(devices.begin(), devices.end(),
                        [&](const NamedDevice& entry) { return entry.first == deviceName; });
    if (device) {
        // Built as a local first: if construction throws, the caller's context has not been
        // touched.
        Context made(*device);
        context = std::move(made);
    }
    if (missing) {
        detail::logError(__FILE__, __LINE__, "initialize",
                         missingDeviceText(deviceName, devices, device.has_value(), context.isValid()));
        if (nameMissing)
            *nameMissing = true;
    }
    return device.has_value();
}

void logContextDevice(const Context& context)
{
    if (!context.isValid())
        return;
    const Device& device = context.device();
    if (device.type != Device::TypeGpu)
        detail::logWarning(__FILE__, __LINE__, "initialize",
                           "OpenCL falled back to CPU as no supported GPU device was found.This may "
                           "be much slower than disabling OpenCL");
    detail::logInfo(__FILE__, __LINE__, "initialize",
                    "OpenCL Device : " + device.vendor + " " + device.name);
}

} // namespace opencl
