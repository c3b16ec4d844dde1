/*
 * Opens a context and queue on a chosen OpenCL device and builds programs for them. create takes
 * the device from Device::search; both forms of buildProgram end in the list form, which hands
 * context, device and queue to Program.
 */
#include "core/opencl/context.h"

#include <iterator>
#include <sstream>

#include "core/opencl/cllog.h"
#include "core/opencl/program.h"

namespace opencl {

Context::Context(const Device& device)
{
    std::vector<cl::Device> devices{device.handle};
    cl::Context context(devices);
    cl::CommandQueue commandQueue(context, device.handle, 0);
    handle = std::move(context);
    queue = std::move(commandQueue);
    m_device = device;
}

Context Context::create(std::uint32_t mask, const std::vector<std::string>& extensions)
{
    Device device = Device::search(mask, extensions);
    if (device.handle() == nullptr)
        return Context();
    detail::logTrace(__FILE__, __LINE__, "create", "Selected device : " + device.name);
    // A failure to create the context or queue leaves here as cl::Error; the empty context stands
    // for a search without a match.
    return Context(device);
}

Program Context::buildProgram(const std::vector<std::string>& sources) const
{
    std::vector<std::string> kept;
    for (const std::string& s : sources)
        if (!s.empty())
            kept.push_back(s);
    if (kept.empty())
        return Program();
    try {
        return Program(handle, m_device.handle, queue, std::move(kept));
    } catch (const cl::Error&) {
        return Program();
    }
}

Program Context::buildProgram(std::istream&& source) const
{
    std::string text((std::istreambuf_iterator<char>(source)), std::istreambuf_iterator<char>());
    return buildProgram(std::vector<std::string>{text});
}

} // namespace opencl
