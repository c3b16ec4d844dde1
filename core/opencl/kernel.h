#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "core/opencl/buffer.h"
#include "core/opencl/clhpp.h"
#include "core/opencl/image.h"
#include "core/opencl/layout.h"

namespace opencl {

/// One kernel function of a built program, with the queue it runs on.
class Kernel {
public:
    /// Bookkeeping of one kernel argument: `size` is the byte size of the
    /// value last bound to it as raw bytes (0 until then).
    struct Argument {
        std::string name;
        std::string typeName;
        std::uint64_t size = 0;
    };

    Kernel() = default;
    /// Takes over `kernel`; raises cl::Error ("clGetKernelInfo") when its
    /// name or argument count cannot be read.
    Kernel(cl::Context context, cl::CommandQueue queue, cl::Kernel&& kernel);

    bool isValid() const;

    /// The record at `index`; std::out_of_range for an index past the end.
    const Argument& get_argument(std::uint64_t index) const;
    /// The index of the first argument named `name`, 4294967295 when none.
    std::uint32_t get_argument_index(const std::string& name) const;

    /// The variadic `execute` binds from index 0 again.
    void reset_bindings() { bindIndex = 0; }

    /// Sets argument `index` to the image's memory object.
    void bind(std::uint32_t index, const Image& image);
    /// Sets argument `index` to `size` raw bytes.
    void bind(std::uint32_t index, const void* value, std::uint64_t size);

    /// Queues one run over `layout`; submission errors are logged.
    void execute(const Layout& layout);
    void operator()(const Layout& layout);

    /// Binds each argument at the next index, then queues one run.
    template <typename... Args>
    void execute(const Layout& layout, const Args&... args)
    {
        (bindNext(args), ...);
        execute(layout);
    }

    std::string name;
    cl::Context context;
    cl::CommandQueue queue;
    std::vector<Argument> arguments;
    cl::Kernel handle;
    std::uint32_t bindIndex = 0;

private:
    void submit(const Layout& layout, const char* function);
    void bindMemory(std::uint32_t index, const cl::Memory& memory);

    void bindNext(const Image& image) { bind(bindIndex++, image); }
    template <typename T>
    void bindNext(const Buffer<T>& buffer)
    {
        bindMemory(bindIndex++, buffer.handle);
    }
    template <typename T, typename = std::enable_if_t<std::is_arithmetic_v<T>>>
    void bindNext(T value)
    {
        static_assert(sizeof(T) == 4, "kernel scalars are 32-bit integers or floats");
        T copy = value;
        bind(bindIndex++, &copy, sizeof(copy));
    }
};

} // namespace opencl
