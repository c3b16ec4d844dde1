/*
 * Wraps one OpenCL kernel together with the context and command queue it runs on, binds its
 * arguments and queues its runs. Construction asks OpenCL for the function name and the argument
 * count and sizes the argument records to match. Arguments are bound first, through functions that
 * raise cl::Error on failure. A run then goes through submit, which logs OpenCL errors instead of
 * raising them, so the caller gets no sign of a failed submission.
 */
#include "core/opencl/kernel.h"

#include <stdexcept>

#include "core/opencl/cllog.h"
#include "core/opencl/errors.h"

namespace opencl {

Kernel::Kernel(cl::Context context_, cl::CommandQueue queue_, cl::Kernel&& kernel)
    : context(std::move(context_))
    , queue(std::move(queue_))
    , handle(std::move(kernel))
{
    // The query goes through handle because the constructor parameter has already been moved from.
    // The text is cut at the first NUL so that it compares equal to a plain name.
    name = handle.getInfo<CL_KERNEL_FUNCTION_NAME>();
    std::size_t zero = name.find('\0');
    if (zero != std::string::npos)
        name.resize(zero);
    // One default record per argument; this count is the limit that get_argument and the raw-bytes
    // bind check their index against.
    arguments.resize(handle.getInfo<CL_KERNEL_NUM_ARGS>());
}

bool Kernel::isValid() const
{
    return context() != nullptr && queue() != nullptr && handle() != nullptr;
}

const Kernel::Argument& Kernel::get_argument(std::uint64_t index) const
{
    if (index >= arguments.size())
        throw std::out_of_range("Kernel::get_argument: index out of range");
    return arguments[index];
}

std::uint32_t Kernel::get_argument_index(const std::string& argName) const
{
    for (std::size_t i = 0; i < arguments.size(); ++i)
        if (arguments[i].name == argName)
            return static_cast<std::uint32_t>(i);
    return 0xFFFFFFFFu;
}

void Kernel::bindMemory(std::uint32_t index, const cl::Memory& memory)
{
    cl_mem mem = memory();
    cl_int err = ::clSetKernelArg(handle(), index, sizeof(cl_mem), &mem);
    if (err != CL_SUCCESS)
        throw cl::Error(err, "clSetKernelArg");
}

void Kernel::bind(std::uint32_t index, const Image& image)
{
    cl_mem mem = image.memoryObject();
    cl_int err = ::clSetKernelArg(handle(), index, sizeof(cl_mem), &mem);
    if (err != CL_SUCCESS)
        throw cl::Error(err, "clSetKernelArg");
}

void Kernel::bind(std::uint32_t index, const void* value, std::uint64_t size)
{
    // Checked before the record is written, since the write would otherwise run past the vector.
    // The error is the one OpenCL itself uses for a bad index.
    if (index >= arguments.size())
        throw cl::Error(CL_INVALID_ARG_INDEX, "clSetKernelArg");
    arguments[index].size = size;
    cl_int err = ::clSetKernelArg(handle(), index, size, value);
    if (err != CL_SUCCESS)
        throw cl::Error(err, "clSetKernelArg");
}

void Kernel::submit(const Layout& layout, const char* function)
{
    // A layout with 0 dimensions, such as a default-constructed one, or with more than 3 queues
    // nothing and logs nothing.
    if (layout.dimensions < 1 || layout.dimensions > 3)
        return;
    try {
        cl::NDRange offset, global, local;
        switch (layout.dimensions) {
        case 1:
            offset = cl::NDRange(layout.offset[0]);
            global = cl::NDRange(layout.global[0]);
            local = cl::NDRange(layout.local[0]);
            break;
        case 2:
            offset = cl::NDRange(layout.offset[0], layout.offset[1]);
            global = cl::NDRange(layout.global[0], layout.global[1]);
            local = cl::NDRange(layout.local[0], layout.local[1]);
            break;
        default:
            offset = cl::NDRange(layout.offset[0], layout.offset[1], layout.offset[2]);
            global = cl::NDRange(layout.global[0], layout.global[1], layout.global[2]);
            local = cl::NDRange(layout.local[0], layout.local[1], layout.local[2]);
            break;
        }
        // Offset and local size are always passed, also when they are 0.
        cl_int err = ::clEnqueueNDRangeKernel(queue(), handle(), layout.dimensions, offset,
                                              global, local, 0, nullptr, nullptr);
        if (err != CL_SUCCESS)
            throw cl::Error(err, "clEnqueueNDRangeKernel");
    } catch (const cl::Error& e) {
        detail::logError(__FILE__, __LINE__, function,
                         std::string("OpenCL error: ") + e.what() + " " + parse_err(e.err()));
    }
}

void Kernel::execute(const Layout& layout)
{
    submit(layout, "execute");
}

void Kernel::operator()(const Layout& layout)
{
    submit(layout, "operator()");
}

} // namespace opencl
