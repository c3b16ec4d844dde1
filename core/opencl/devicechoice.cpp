#include "core/opencl/devicechoice.h"

#include "core/opencl/cllog.h"

namespace opencl {

std::optional<Device> chooseDevice(const std::vector<NamedDevice>& devices,
                                   const std::string& requestedName)
{
    std::optional<Device> picked;
    for (const NamedDevice& entry : devices) {
        const Device& device = entry.second;
        if (entry.first == requestedName) {
            picked = device;
            break;
        }
        if (device.type == Device::TypeGpu
            && (!picked || device.globalMemSize < picked->globalMemSize))
            picked = device;
    }
    return picked;
}

bool applyDeviceChoice(Context& context, bool openCL, const std::string& deviceName,
                       const DeviceLister& lister)
{
    if (!openCL)
        return false;
    const std::vector<NamedDevice> devices = lister ? lister() : Device::getNamedDevices();
    std::optional<Device> device = chooseDevice(devices, deviceName);
    // OpenCL was asked for: the host hears when it gets none, or another
    // device than it named.
    if (!device) {
        detail::logWarning(__FILE__, __LINE__, "initialize",
                           deviceName.empty() ? std::string("OpenCL asked for, but no OpenCL device was found")
                                              : "OpenCL asked for, but no OpenCL device \"" + deviceName +
                                                    "\" nor any GPU was found");
        return false;
    }
    if (!deviceName.empty()) {
        bool named = false;
        for (const NamedDevice& entry : devices)
            named = named || entry.first == deviceName;
        if (!named)
            detail::logWarning(__FILE__, __LINE__, "initialize",
                               "no OpenCL device is named \"" + deviceName + "\", a GPU is used instead");
    }
    Context made(*device);
    context = std::move(made);
    return true;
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
