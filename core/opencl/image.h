#pragma once

#include <cstdint>
#include <memory>

#include "core/opencl/clhpp.h"
#include "core/opencl/vec.h"

namespace opencl {

class Context;

enum class ChannelOrder : std::int32_t { R = 0, RG = 1, RGB = 2, RGBA = 3 };

enum class ChannelType : std::int32_t {
    Int8 = 0,
    UInt8 = 1,
    Int16 = 2,
    UInt16 = 3,
    Int32 = 4,
    UInt32 = 5,
    Half = 6,
    Float = 7,
};

/// Channel order and type of an image.
struct ImageFormat {
    ImageFormat(ChannelOrder order, ChannelType type)
        : order(order)
        , type(type)
    {
    }

    cl::ImageFormat tocl() const;

    ChannelOrder order;
    ChannelType type;
};

/// Base of the device images. Copies share the memory object.
class Image {
public:
    virtual ~Image() = default;

    bool isValid() const;

    /// Blocking read of `region` (origin x, y, layer; then width, height,
    /// depth) into `host`; pitches 0 mean tightly packed. OpenCL failures are
    /// logged and swallowed.
    void readToHost(void* host, const vec6& region, std::uint64_t rowPitch,
                    std::uint64_t slicePitch) const;

    /// The OpenCL memory object, null for a default image.
    cl_mem memoryObject() const { return object ? (*object)() : nullptr; }
    const cl::Memory* memory() const { return object.get(); }

    std::shared_ptr<cl::Memory> object;
    cl::CommandQueue queue;
};

class Image1D : public Image {
public:
    Image1D() = default;
    Image1D(Context& context, std::uint64_t width, ImageFormat format);
    Image1D(Context& context, std::uint64_t width, ImageFormat format, const void* hostData);

    std::uint64_t width = 0;
};

class Image2D : public Image {
public:
    Image2D() = default;
    Image2D(Context& context, std::uint64_t width, std::uint64_t height, ImageFormat format);
    Image2D(Context& context, std::uint64_t width, std::uint64_t height, ImageFormat format,
            const void* hostData);

    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

class Image2DArray : public Image {
public:
    Image2DArray() = default;
    Image2DArray(Context& context, std::uint64_t width, std::uint64_t height, std::uint64_t layers,
                 ImageFormat format);
    Image2DArray(Context& context, std::uint64_t width, std::uint64_t height, std::uint64_t layers,
                 ImageFormat format, const void* hostData);

    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t layers = 0;
    bool created = false;
};

} // namespace opencl
