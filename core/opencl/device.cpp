/*
 * Lists the OpenCL devices, copies their properties into Device records and chooses one by a bit
 * mask. Platform feeds both getNamedDevices, which numbers devices for display, and
 * Device::search, which leaves filtering and ranking to searchDevices. The constructor does the
 * querying, so records are compared, printed and used by createLayout without asking the driver
 * again. The listing order matters: it decides the numbers in the names and the winner among
 * equals.
 */
#include "core/opencl/device.h"

#include <cmath>
#include <map>
#include <sstream>

#include "common/statictables.h"

namespace opencl {

namespace {

// A std::string can hold a zero byte, and a name or extension carrying one would no longer equal
// the same text without it.
std::string cutAtZero(const std::string& text)
{
    std::size_t zero = text.find('\0');
    return zero == std::string::npos ? text : text.substr(0, zero);
}

// Bit i becomes flag i, from CL_FP_DENORM at bit 0 to CL_FP_FMA at bit 5; a value of 0x6 sets
// flags 1 and 2 alone. Higher bits are dropped.
std::array<bool, 6> fpFlags(cl_device_fp_config config)
{
    std::array<bool, 6> flags{};
    for (int bit = 0; bit < 6; ++bit)
        flags[bit] = (config >> bit) & 1u;
    return flags;
}

const char* boolText(bool value)
{
    return value ? "true" : "false";
}

std::string memText(std::uint64_t bytes)
{
    return to_memstr<unsigned long long>(bytes).text;
}

// Largest divisor of g that is not above s (s itself for g = 0).
std::uint64_t largestDivisor(std::uint64_t g, std::uint64_t s)
{
    if (s == 0)
        return 0;
    std::uint64_t d = s;
    // Ends at 1 at the latest. For g = 100 and s = 16 the values 16 to 11 leave remainders and the
    // loop stops at 10; for g = 0 the remainder is 0 at once.
    while (d > 1 && g % d != 0)
        --d;
    return d;
}

} // namespace

Platform::Platform(cl::Platform& platform)
    : handle(platform)
{
}

std::vector<Platform> Platform::getPlatforms()
{
    std::vector<Platform> result;
    try {
        std::vector<cl::Platform> platforms;
        cl::Platform::get(&platforms);
        for (cl::Platform& p : platforms)
            result.emplace_back(p);
    } catch (const cl::Error&) {
        // A machine without any OpenCL platform can raise here; callers then see an empty list and
        // go on as with no devices.
        result.clear();
    }
    return result;
}

std::vector<Device> Platform::getDevices() const
{
    std::vector<Device> result;
    std::vector<cl::Device> devices;
    try {
        handle.getDevices(CL_DEVICE_TYPE_ALL, &devices);
    } catch (const cl::Error& e) {
        // A platform without devices reports this as an error, though it is a normal answer here.
        // Other errors go on to the caller; neither getNamedDevices nor search catches them, so
        // one failing platform ends the whole listing.
        if (e.err() == CL_DEVICE_NOT_FOUND)
            return result;
        throw;
    }
    for (const cl::Device& d : devices)
        result.emplace_back(d);
    return result;
}

// cl_device_type is a bit field, but the value is compared whole: one with several bits set, or
// another kind such as CL_DEVICE_TYPE_CUSTOM, ends as TypeUnknown.
std::int32_t Device::typeFromCl(cl_device_type t)
{
    if (t == CL_DEVICE_TYPE_CPU)
        return TypeCpu;
    if (t == CL_DEVICE_TYPE_GPU)
        return TypeGpu;
    if (t == CL_DEVICE_TYPE_ACCELERATOR)
        return TypeAccelerator;
    return TypeUnknown;
}

std::set<std::string> Device::splitExtensions(const std::string& text)
{
    std::set<std::string> result;
    std::size_t start = 0;
    // After a trailing blank start equals text.size(); that last round finds no blank, sees an
    // empty piece and breaks. An empty text goes the same way.
    while (start <= text.size()) {
        std::size_t blank = text.find(' ', start);
        std::size_t end = blank == std::string::npos ? text.size() : blank;
        // Dropping pieces shorter than two characters also removes the empty ones between double
        // blanks: "cl_khr_fp64  cl_khr_icd " gives two names.
        if (end - start >= 2)
            result.insert(text.substr(start, end - start));
        if (blank == std::string::npos)
            break;
        start = blank + 1;
    }
    return result;
}

// Apart from the half-precision query, a refused query leaves the constructor as cl::Error, so no
// half-filled record is handed out.
Device::Device(const cl::Device& device)
    : handle(device)
{
    name = cutAtZero(device.getInfo<CL_DEVICE_NAME>());
    vendor = cutAtZero(device.getInfo<CL_DEVICE_VENDOR>());
    version = cutAtZero(device.getInfo<CL_DEVICE_VERSION>());
    driverVersion = cutAtZero(device.getInfo<CL_DRIVER_VERSION>());
    type = typeFromCl(device.getInfo<CL_DEVICE_TYPE>());
    available = device.getInfo<CL_DEVICE_AVAILABLE>() != 0;
    compilerAvailable = device.getInfo<CL_DEVICE_COMPILER_AVAILABLE>() != 0;
    endianLittle = device.getInfo<CL_DEVICE_ENDIAN_LITTLE>() != 0;
    // The numbers are positions in the cacheTypes table of verboseInfo; the two must change
    // together.
    switch (device.getInfo<CL_DEVICE_GLOBAL_MEM_CACHE_TYPE>()) {
    case CL_READ_ONLY_CACHE:
        globalMemCacheType = 0;
        break;
    case CL_READ_WRITE_CACHE:
        globalMemCacheType = 1;
        break;
    default:
        globalMemCacheType = 2;
        break;
    }
    globalMemCachelineSize = device.getInfo<CL_DEVICE_GLOBAL_MEM_CACHELINE_SIZE>();
    globalMemCacheSize = device.getInfo<CL_DEVICE_GLOBAL_MEM_CACHE_SIZE>();
    globalMemSize = device.getInfo<CL_DEVICE_GLOBAL_MEM_SIZE>();
    localMemIsGlobal = device.getInfo<CL_DEVICE_LOCAL_MEM_TYPE>() == CL_GLOBAL;
    localMemSize = device.getInfo<CL_DEVICE_LOCAL_MEM_SIZE>();
    maxClockFrequency = device.getInfo<CL_DEVICE_MAX_CLOCK_FREQUENCY>();
    maxComputeUnits = device.getInfo<CL_DEVICE_MAX_COMPUTE_UNITS>();
    maxConstantArgs = device.getInfo<CL_DEVICE_MAX_CONSTANT_ARGS>();
    maxConstantBufferSize = device.getInfo<CL_DEVICE_MAX_CONSTANT_BUFFER_SIZE>();
    maxMemAllocSize = device.getInfo<CL_DEVICE_MAX_MEM_ALLOC_SIZE>();
    maxParameterSize = device.getInfo<CL_DEVICE_MAX_PARAMETER_SIZE>();
    maxSamplers = device.getInfo<CL_DEVICE_MAX_SAMPLERS>();
    maxWorkItemDimensions = device.getInfo<CL_DEVICE_MAX_WORK_ITEM_DIMENSIONS>();
    maxWorkGroupSize = device.getInfo<CL_DEVICE_MAX_WORK_GROUP_SIZE>();
    maxWorkItemSizes.assign(maxWorkItemDimensions, 0);
    {
        std::vector<cl::size_type> sizes = device.getInfo<CL_DEVICE_MAX_WORK_ITEM_SIZES>();
        maxWorkItemSizes.assign(sizes.begin(), sizes.end());
    }
    errorCorrectionSupport = device.getInfo<CL_DEVICE_ERROR_CORRECTION_SUPPORT>() != 0;
    doubleFp = fpFlags(device.getInfo<CL_DEVICE_DOUBLE_FP_CONFIG>());
    // Devices without half precision may refuse this query; they are listed
    // with every half-precision flag false.
    try {
        halfFp = fpFlags(device.getInfo<CL_DEVICE_HALF_FP_CONFIG>());
    } catch (const cl::Error&) {
        halfFp = {};
    }
    extensions = splitExtensions(cutAtZero(device.getInfo<CL_DEVICE_EXTENSIONS>()));
    cl_device_exec_capabilities caps = device.getInfo<CL_DEVICE_EXECUTION_CAPABILITIES>();
    execKernel = (caps & CL_EXEC_KERNEL) != 0;
    execNativeKernel = (caps & CL_EXEC_NATIVE_KERNEL) != 0;
    imageSupport = device.getInfo<CL_DEVICE_IMAGE_SUPPORT>() != 0;
    image2dMaxHeight = device.getInfo<CL_DEVICE_IMAGE2D_MAX_HEIGHT>();
    image2dMaxWidth = device.getInfo<CL_DEVICE_IMAGE2D_MAX_WIDTH>();
    image3dMaxDepth = device.getInfo<CL_DEVICE_IMAGE3D_MAX_DEPTH>();
    image3dMaxHeight = device.getInfo<CL_DEVICE_IMAGE3D_MAX_HEIGHT>();
    image3dMaxWidth = device.getInfo<CL_DEVICE_IMAGE3D_MAX_WIDTH>();
    maxReadImageArgs = device.getInfo<CL_DEVICE_MAX_READ_IMAGE_ARGS>();
    maxWriteImageArgs = device.getInfo<CL_DEVICE_MAX_WRITE_IMAGE_ARGS>();
}

// Numbers count per name in list order and start at 1 even for a name that occurs once: names A,
// B, A become "A #1", "B #1", "A #2".
std::vector<NamedDevice> nameDevices(const std::vector<Device>& devices)
{
    std::vector<NamedDevice> result;
    std::map<std::string, unsigned> counts;
    for (const Device& d : devices) {
        unsigned count = ++counts[d.name];
        result.emplace_back(d.name + " #" + std::to_string(count), d);
    }
    return result;
}

std::vector<NamedDevice> Device::getNamedDevices()
{
    std::vector<Device> all;
    for (const Platform& p : Platform::getPlatforms()) {
        std::vector<Device> devices = p.getDevices();
        all.insert(all.end(), devices.begin(), devices.end());
    }
    return nameDevices(all);
}

namespace {

// Vendor flags form one group and type flags another. Within a group one match is enough, so Gpu |
// Accelerator accepts either type; both groups and every extension must hold. A group without a
// flag in mask does not filter.
bool passesFilters(const Device& d, std::uint32_t mask, const std::vector<std::string>& extensions)
{
    if (mask & (Intel | Nvidia | Amd)) {
        bool ok = ((mask & Intel) && d.vendor.find("Intel") != std::string::npos)
            || ((mask & Nvidia) && d.vendor.find("NVIDIA") != std::string::npos)
            || ((mask & Amd) && d.vendor.find("AMD") != std::string::npos);
        if (!ok)
            return false;
    }
    if (mask & (Cpu | Gpu | Accelerator)) {
        bool ok = ((mask & Cpu) && d.type == Device::TypeCpu)
            || ((mask & Gpu) && d.type == Device::TypeGpu)
            || ((mask & Accelerator) && d.type == Device::TypeAccelerator);
        if (!ok)
            return false;
    }
    for (const std::string& ext : extensions)
        if (!d.extensions.count(ext))
            return false;
    return true;
}

// -1: the candidate loses, 0: equal on every criterion, 1: it wins.
template <typename T>
int compareValue(T candidate, T current)
{
    return candidate > current ? 1 : (candidate < current ? -1 : 0);
}

// The criteria chosen in mask are compared in a fixed order, and the first that differs decides.
// With GlobalMemory | ClockFrequency and equal memory, a clock of 1500 wins against 1200. Equality
// on all of them returns false, so the device already held stays.
bool candidateWins(const Device& c, const Device& r, std::uint32_t mask)
{
    int cmp = 0;
    if (mask & GlobalMemory) {
        cmp = compareValue(c.globalMemSize, r.globalMemSize);
        if (cmp)
            return cmp > 0;
    }
    if (mask & ClockFrequency) {
        cmp = compareValue(c.maxClockFrequency, r.maxClockFrequency);
        if (cmp)
            return cmp > 0;
    }
    if (mask & WorkGroupSize) {
        cmp = compareValue(c.maxWorkGroupSize, r.maxWorkGroupSize);
        if (cmp)
            return cmp > 0;
    }
    if (mask & ImageSupport) {
        cmp = compareValue(int(c.imageSupport), int(r.imageSupport));
        if (cmp)
            return cmp > 0;
    }
    if (mask & Extensions)
        return c.extensions.size() > r.extensions.size();
    return false;
}

} // namespace

Device searchDevices(const std::vector<Device>& devices, std::uint32_t mask,
                     const std::vector<std::string>& extensions)
{
    // Remains a default record when no device passes; Context::create recognises that by the null
    // handle.
    Device result;
    bool picked = false;
    for (const Device& d : devices) {
        if (!passesFilters(d, mask, extensions))
            continue;
        // A mask below GlobalMemory is taken as having no ranking: each passing device replaces
        // the one before, and the last in the list is returned. Otherwise the first passing device
        // is taken without comparison, as result holds no real device yet, and later ones must be
        // strictly better.
        if (mask < GlobalMemory || !picked || candidateWins(d, result, mask)) {
            result = d;
            picked = true;
        }
    }
    return result;
}

Device Device::search(std::uint32_t mask, const std::vector<std::string>& extensions)
{
    std::vector<Device> all;
    for (const Platform& p : Platform::getPlatforms()) {
        std::vector<Device> devices = p.getDevices();
        all.insert(all.end(), devices.begin(), devices.end());
    }
    return searchDevices(all, mask, extensions);
}

std::string Device::typeName() const
{
    switch (type) {
    case TypeCpu:
        return "CPU";
    case TypeGpu:
        return "GPU";
    case TypeAccelerator:
        return "Accelerator";
    default:
        return "Unknown";
    }
}

std::string Device::shortInfo() const
{
    std::ostringstream out;
    out << "Vendor : " << vendor << "\n";
    out << "Type : " << typeName() << "\n";
    out << "OpenCL driver version : " << driverVersion << "\n";
    out << "Device version : " << version << "\n";
    out << "Memory : " << memText(globalMemSize) << "\n";
    out << "Max clock frequency : " << maxClockFrequency << "\n";
    out << "Max compute units : " << maxComputeUnits << "\n";
    out << "Max allocation : " << memText(maxMemAllocSize) << "\n";
    out << "Max image size : " << image2dMaxWidth << "x" << image2dMaxHeight;
    return out.str();
}

std::string Device::verboseInfo() const
{
    // The order follows the bits that fpFlags unpacks; a name moved here would label another bit's
    // flag.
    static const char* const fpNames[6] = {"denorm", "inf_nan", "round_to_nearest",
                                           "round_to_zero", "round_to_inf", "fma"};
    const char* dashes = "----------------";
    const char* cacheTypes[3] = {"ReadOnly", "ReadWrite", "None"};
    std::ostringstream out;
    out << " * Vendor : " << vendor << "\n";
    out << " * Type : " << typeName() << "\n";
    out << " * OpenCL driver version : " << driverVersion << "\n";
    out << " * Device version : " << version << "\n";
    out << " * Available : " << boolText(available) << "\n";
    out << " * Compiler Available : " << boolText(compilerAvailable) << "\n";
    out << " * Little : " << boolText(endianLittle) << "\n";
    out << "\n";
    out << "Memory propeties\n" << dashes << "\n";
    // The range check prints "None" for a cache type outside the table instead of reading past its
    // ends.
    out << " * Global memory cache type : "
        << cacheTypes[(globalMemCacheType >= 0 && globalMemCacheType <= 2) ? globalMemCacheType : 2] << "\n";
    out << " * Global cache line size : " << memText(globalMemCachelineSize) << "\n";
    out << " * Global cache size : " << memText(globalMemCacheSize) << "\n";
    out << " * Global size : " << memText(globalMemSize) << "\n";
    out << " * Local memory type : " << (localMemIsGlobal ? "Global" : "Local") << "\n";
    out << " * Local memory size : " << memText(localMemSize) << "\n";
    out << "\n";
    out << "Limits\n" << dashes << "\n";
    out << " * Max clock frequency : " << maxClockFrequency << "\n";
    out << " * Max compute units : " << maxComputeUnits << "\n";
    out << " * Max constant arguments : " << maxConstantArgs << "\n";
    out << " * Max constant buffer size : " << memText(maxConstantBufferSize) << "\n";
    out << " * Max memory allocation size : " << memText(maxMemAllocSize) << "\n";
    out << " * Max parameter size : " << memText(maxParameterSize) << "\n";
    out << " * Max samplers : " << maxSamplers << "\n";
    out << " * Max worgroup size : " << maxWorkGroupSize << "\n";
    out << " * Max workitem sizes : ";
    for (std::uint64_t s : maxWorkItemSizes)
        out << s << " ";
    out << "\n";
    out << "\n";
    out << "Feature Suport\n" << dashes << "\n";
    out << " * Correction support : " << boolText(errorCorrectionSupport) << "\n";
    out << "\n";
    for (int i = 0; i < 6; ++i)
        out << " * Double " << fpNames[i] << " supported : " << boolText(doubleFp[i]) << "\n";
    out << "\n";
    for (int i = 0; i < 6; ++i)
        out << " * Half float " << fpNames[i] << " supported : " << boolText(halfFp[i]) << "\n";
    out << "\n";
    out << " * Supported extensions : ";
    for (const std::string& e : extensions)
        out << e << " ";
    out << "\n";
    out << "\n";
    out << "Image Suport\n" << dashes << "\n";
    out << " * Image supported : " << boolText(imageSupport) << "\n";
    out << " * Image image2d_max_height : " << image2dMaxHeight << "\n";
    out << " * Image image2d_max_width : " << image2dMaxWidth << "\n";
    out << " * Image image3d_max_depth : " << image3dMaxDepth << "\n";
    out << " * Image image3d_max_height : " << image3dMaxHeight << "\n";
    out << " * Image image3d_max_width : " << image3dMaxWidth << "\n";
    out << " * Image max_read_args : " << maxReadImageArgs << "\n";
    out << " * Image max_write_args : " << maxWriteImageArgs << "\n";
    return out.str();
}

// OpenCL 1.2 wants each local size to divide its global size and their product to stay within the
// device's group limit. So each step takes a divisor and passes on only the room that is left.
Layout Device::createLayout(std::uint32_t dimensions, vec4 global, vec4 offset) const
{
    const std::uint64_t W = maxWorkGroupSize;
    vec4 local;
    if (dimensions == 1) {
        local[0] = largestDivisor(global[0], W);
    } else if (dimensions == 2) {
        // Bounding the first side by the square root of W keeps groups near square. With W = 256
        // and global 100 x 60, s is 16, local[0] becomes 10, 256 / 10 leaves 25 and local[1]
        // becomes 20: 200 items per group.
        auto s = static_cast<std::uint64_t>(std::pow(double(W), 0.5));
        local[0] = largestDivisor(global[0], s);
        // A device record without a work-group size gives empty groups.
        local[1] = local[0] ? largestDivisor(global[1], W / local[0]) : 0;
    } else if (dimensions == 3) {
        // c, the cube root, bounds the first side; s, the square root, bounds the product of the
        // first two. With W = 256 and global 64 x 64 x 64, c is 6 and s is 16: local[0] is 4,
        // local[1] is 4 from 16 / 4, and local[2] is 16 from 256 / 16.
        auto c = static_cast<std::uint64_t>(std::pow(double(W), 0.3333333333333333));
        auto s = static_cast<std::uint64_t>(std::pow(double(W), 0.5));
        local[0] = largestDivisor(global[0], c);
        local[1] = local[0] ? largestDivisor(global[1], s / local[0]) : 0;
        local[2] = (local[0] && local[1]) ? largestDivisor(global[2], W / (local[0] * local[1])) : 0;
    }
    return Layout(dimensions, global, local, offset);
}

} // namespace opencl
