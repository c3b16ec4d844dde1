#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "common/common.h"
#include "common/resources.h"
#include "core/imagebuffer.h"
#include "core/opencl/opencl.h"

// Helpers shared by the OpenCL paths of the filters.
namespace FilterDevice {

// The program of one embedded "/cl/" source, built on the process-wide
// context; an invalid program when the source does not build.
inline opencl::Program buildProgram(const char* resource)
{
    ResourceStream source(resource);
    return Common::clContext().buildProgram(std::move(source));
}

inline bool allValid(std::initializer_list<const opencl::Kernel*> kernels)
{
    for (const opencl::Kernel* k : kernels)
        if (!k->isValid())
            return false;
    return true;
}

// A work layout of one item per pixel of the result, over (width, height, 1).
inline opencl::Layout pixelLayout(const opencl::Context& context, const ImageBuffer& result)
{
    return context.device().createLayout(3,
                                         opencl::vec4{static_cast<uint64_t>(result.width),
                                                      static_cast<uint64_t>(result.height), 1},
                                         opencl::vec4{0, 0, 0});
}

// A new image array of the result's size, one float per texel.
inline opencl::Image2DArray floatLayers(opencl::Context& context, const ImageBuffer& result, uint64_t layers)
{
    return opencl::Image2DArray(context, static_cast<uint64_t>(result.width), static_cast<uint64_t>(result.height),
                                layers, opencl::ImageFormat(opencl::ChannelOrder::R, opencl::ChannelType::Float));
}

// Layer indices as a kernel's uint4 (16 bytes); missing lanes are 0.
inline std::array<uint32_t, 4> layerIndices(std::initializer_list<int> layers)
{
    std::array<uint32_t, 4> out{0u, 0u, 0u, 0u};
    size_t i = 0;
    for (int l : layers)
        if (i < out.size())
            out[i++] = static_cast<uint32_t>(l);
    return out;
}

// A device buffer read back into host memory, blocking.
template <typename T>
std::vector<T> readBack(const opencl::Buffer<T>& buffer)
{
    std::vector<T> out(static_cast<size_t>(buffer.count));
    if (!out.empty())
        buffer.queue.enqueueReadBuffer(buffer.handle, CL_TRUE, 0, out.size() * sizeof(T), out.data());
    return out;
}

} // namespace FilterDevice
