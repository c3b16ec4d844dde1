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
    std::optional<Device> device = chooseDevice(lister ? lister() : Device::getNamedDevices(), deviceName);
    if (!device)
        return false;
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
