/*
 * Builds an OpenCL program from source strings and makes Kernel objects that run on the same
 * context and queue. The constructor ends with either a built program or four empty handles, and
 * the methods that list or create kernels test this with isValid first and return an empty result
 * when it fails.
 */
#include "core/opencl/program.h"

namespace opencl {

Program::Program(cl::Context context_, cl::Device device_, cl::CommandQueue queue_,
                 std::vector<std::string> sources)
    : context(std::move(context_))
    , device(std::move(device_))
    , queue(std::move(queue_))
{
    try {
        cl::Program::Sources list;
        for (const std::string& s : sources)
            list.push_back(s);
        cl::Program program(context, list);
        program.build("");
        // Stored only once the build has succeeded, so a program that failed to build does not
        // reach handle.
        handle = std::move(program);
    } catch (const cl::Error&) {
        // The build log goes with the failed program; callers see isValid().
        context = cl::Context();
        device = cl::Device();
        queue = cl::CommandQueue();
        handle = cl::Program();
    }
}

bool Program::isValid() const
{
    return context() != nullptr && device() != nullptr && queue() != nullptr && handle() != nullptr;
}

Kernel Program::createKernel(const std::string& name) const
{
    if (!isValid())
        return Kernel();
    try {
        cl::Kernel kernel(handle, name.c_str());
        return Kernel(context, queue, std::move(kernel));
    } catch (const cl::Error&) {
        return Kernel();
    }
}

std::vector<Kernel> Program::createKernels()
{
    std::vector<Kernel> result;
    if (!isValid())
        return result;
    std::vector<cl::Kernel> kernels;
    // There is no catch here, unlike in createKernel, so a cl::Error leaves this method.
    handle.createKernels(&kernels);
    for (cl::Kernel& k : kernels)
        result.emplace_back(context, queue, std::move(k));
    return result;
}

std::vector<std::string> Program::getKernelNames() const
{
    std::vector<std::string> names;
    if (!isValid())
        return names;
    std::string text = handle.getInfo<CL_PROGRAM_KERNEL_NAMES>();
    std::size_t zero = text.find('\0');
    if (zero != std::string::npos)
        text.resize(zero);
    // Without this return the loop below would add one empty name.
    if (text.empty())
        return names;
    std::size_t start = 0;
    // Splits at semicolons: "blur;sum" gives "blur", start moves to 5, and the rest, "sum", ends
    // the loop.
    for (;;) {
        std::size_t semi = text.find(';', start);
        if (semi == std::string::npos) {
            names.push_back(text.substr(start));
            break;
        }
        names.push_back(text.substr(start, semi - start));
        start = semi + 1;
    }
    return names;
}

std::string Program::getBuildLog()
{
    cl_int err = CL_SUCCESS;
    std::string log = handle.getBuildInfo<CL_PROGRAM_BUILD_LOG>(device, &err);
    std::size_t zero = log.find('\0');
    if (zero != std::string::npos)
        log.resize(zero);
    return log;
}

} // namespace opencl
