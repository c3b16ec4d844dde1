#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/opencl/clhpp.h"
#include "core/opencl/layout.h"

namespace opencl {

class Device;

/// A device together with the label under which it is offered to users:
/// its name, " #" and the count of devices of that name met so far.
using NamedDevice = std::pair<std::string, Device>;

/// Criteria of `Device::search`: vendor and type filters, then the
/// comparisons that decide between candidates (larger wins).
enum DeviceSearchFlags : std::uint32_t {
    Intel = 0x1,
    Nvidia = 0x2,
    Amd = 0x4,
    Cpu = 0x8,
    Gpu = 0x10,
    Accelerator = 0x20,
    GlobalMemory = 0x40,
    ClockFrequency = 0x100,
    WorkGroupSize = 0x200,
    ImageSupport = 0x400,
    Extensions = 0x8000,
};

/// One OpenCL platform.
class Platform {
public:
    Platform() = default;
    explicit Platform(cl::Platform& platform);

    /// Every platform, in the order the loader reports them; empty when no
    /// driver is installed or the listing fails.
    static std::vector<Platform> getPlatforms();
    /// Every device of the platform, of all types, in platform order.
    std::vector<Device> getDevices() const;

    cl::Platform handle;
};

/// The description of one OpenCL device, read once at construction.
/// The fields are public so that a list of devices can also be made by hand.
class Device {
public:
    /// Device kinds held in `type`.
    enum Type : std::int32_t { TypeCpu = 0, TypeGpu = 1, TypeAccelerator = 2, TypeUnknown = 3 };

    Device() = default;
    explicit Device(const cl::Device& device);

    /// Every device of every platform under its label ("name #k").
    static std::vector<NamedDevice> getNamedDevices();
    /// The device that best meets `mask` and has every one of `extensions`;
    /// a device with a null handle when none does.
    static Device search(std::uint32_t mask, const std::vector<std::string>& extensions);

    /// "CPU", "GPU", "Accelerator" or "Unknown".
    std::string typeName() const;
    std::string shortInfo() const;
    std::string verboseInfo() const;

    Layout createLayout(std::uint32_t dimensions, vec4 global, vec4 offset) const;

    /// Splits an extension text at single blanks, keeping pieces of two or
    /// more characters.
    static std::set<std::string> splitExtensions(const std::string& text);
    /// The `type` code of an OpenCL device type bit field.
    static std::int32_t typeFromCl(cl_device_type type);

    cl::Device handle;
    std::string name;
    std::string vendor;
    std::int32_t type = TypeUnknown;
    std::string version;
    std::string driverVersion;
    bool available = false;
    bool compilerAvailable = false;
    bool endianLittle = false;
    std::int32_t globalMemCacheType = 2;
    std::uint32_t globalMemCachelineSize = 0;
    std::uint64_t globalMemCacheSize = 0;
    std::uint64_t globalMemSize = 0;
    bool localMemIsGlobal = false;
    std::uint64_t localMemSize = 0;
    std::uint32_t maxClockFrequency = 0;
    std::uint32_t maxComputeUnits = 0;
    std::uint32_t maxConstantArgs = 0;
    std::uint64_t maxConstantBufferSize = 0;
    std::uint64_t maxMemAllocSize = 0;
    std::uint64_t maxParameterSize = 0;
    std::uint32_t maxSamplers = 0;
    std::uint64_t maxWorkGroupSize = 0;
    std::uint32_t maxWorkItemDimensions = 0;
    std::vector<std::uint64_t> maxWorkItemSizes;
    bool errorCorrectionSupport = false;
    /// denorm, inf_nan, round_to_nearest, round_to_zero, round_to_inf, fma
    std::array<bool, 6> doubleFp{};
    std::array<bool, 6> halfFp{};
    std::set<std::string> extensions;
    bool execKernel = false;
    bool execNativeKernel = false;
    bool imageSupport = false;
    std::uint64_t image2dMaxHeight = 0;
    std::uint64_t image2dMaxWidth = 0;
    std::uint64_t image3dMaxDepth = 0;
    std::uint64_t image3dMaxHeight = 0;
    std::uint64_t image3dMaxWidth = 0;
    std::uint32_t maxReadImageArgs = 0;
    std::uint32_t maxWriteImageArgs = 0;
};

/// Labels a device list in order: each device gets its name, " #" and the
/// 1-based count of devices of exactly that name so far.
std::vector<NamedDevice> nameDevices(const std::vector<Device>& devices);

/// The search rule of `Device::search` over a given list (walk order).
Device searchDevices(const std::vector<Device>& devices, std::uint32_t mask,
                     const std::vector<std::string>& extensions);

} // namespace opencl
