#pragma once

#include <cstdint>
#include <vector>

#include "core/opencl/clhpp.h"
#include "core/opencl/context.h"

namespace opencl {

/// A device array of floats or unsigned 32-bit integers, filled once from
/// host memory. The data is on the device when the constructor returns.
template <typename T>
class Buffer {
public:
    static_assert(std::is_same_v<T, float> || std::is_same_v<T, std::uint32_t>,
                  "buffers hold float or unsigned 32-bit values");

    /// Raises cl::Error on any failure ("clCreateBuffer" for an empty list).
    Buffer(const Context& context, std::vector<T>& data)
        : byteSize(data.size() * sizeof(T))
        , count(data.size())
        , queue(context.queue)
        , handle(context.handle, data.begin(), data.end(), false, false)
    {
    }

    std::uint64_t byteSize = 0;
    std::uint64_t count = 0;
    cl::CommandQueue queue;
    cl::Buffer handle;
};

} // namespace opencl
