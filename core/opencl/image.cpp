/*
 * Creates OpenCL images of one, two or layered two dimensions and copies their pixels back to host
 * memory. The public constructors all funnel into createImage, which fills one descriptor and
 * raises cl::Error on failure; they then wrap the raw handle for shared ownership and keep the
 * context's queue. readToHost later uses that stored queue and handle, and logs errors instead of
 * throwing them.
 */
#include "core/opencl/image.h"

#include "core/opencl/cllog.h"
#include "core/opencl/context.h"
#include "core/opencl/errors.h"

namespace opencl {

cl::ImageFormat ImageFormat::tocl() const
{
    // Both tables are indexed by enum value, so their order must follow ChannelOrder and
    // ChannelType. The masks keep the index inside the 4 and 8 entries: an out-of-range order of 5
    // would become 1, CL_RG.
    static const cl_channel_order orders[] = {CL_R, CL_RG, CL_RGB, CL_RGBA};
    static const cl_channel_type types[] = {CL_SIGNED_INT8,   CL_UNSIGNED_INT8, CL_SIGNED_INT16,
                                            CL_UNSIGNED_INT16, CL_SIGNED_INT32, CL_UNSIGNED_INT32,
                                            CL_HALF_FLOAT,     CL_FLOAT};
    return cl::ImageFormat(orders[static_cast<int>(order) & 3], types[static_cast<int>(type) & 7]);
}

bool Image::isValid() const
{
    // The first test covers a default image without a wrapper, the second a wrapper holding a null
    // handle.
    return object && (*object)() != nullptr;
}

void Image::readToHost(void* host, const vec6& region, std::uint64_t rowPitch,
                       std::uint64_t slicePitch) const
{
    try {
        // For an array image the third origin value is the first layer and the third size value
        // the layer count: {0, 0, 2, 64, 64, 1} reads layer 2 of a 64x64 array. A plain 2D image
        // needs 0 and 1 there.
        const size_t origin[3] = {region[0], region[1], region[2]};
        const size_t size[3] = {region[3], region[4], region[5]};
        // CL_TRUE makes the call wait, so `host` is filled on return and no event is needed.
        cl_int err = ::clEnqueueReadImage(queue(), memoryObject(), CL_TRUE, origin, size, rowPitch,
                                          slicePitch, host, 0, nullptr, nullptr);
        if (err != CL_SUCCESS)
            throw cl::Error(err, "clEnqueueReadImage");
    } catch (const cl::Error& e) {
        detail::logError(__FILE__, __LINE__, "readToHost",
                         std::string(e.what()) + " " + parse_err(e.err()));
    }
}

namespace {

constexpr cl_mem_flags flagsFor(const void* hostData)
{
    // The copy flag is valid only with a non-null host pointer. It makes OpenCL copy the pixels
    // during creation, so the caller may free them afterwards.
    return hostData ? (CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR) : CL_MEM_READ_WRITE;
}

// clCreateImage with a full descriptor; raises cl::Error("clCreateImage").
cl_mem createImage(const Context& context, cl_mem_object_type imageType, std::uint64_t width,
                   std::uint64_t height, std::uint64_t layers, ImageFormat format,
                   const void* hostData)
{
    cl::ImageFormat clFormat = format.tocl();
    cl_image_desc desc{};
    desc.image_type = imageType;
    desc.image_width = width;
    desc.image_height = height;
    desc.image_depth = 0;
    // Only array images use this field; the other constructors pass 0.
    desc.image_array_size = layers;
    // Zero pitches mean tightly packed host rows: RGBA Float at width 4 is read as 4 * 16 = 64
    // bytes per row.
    desc.image_row_pitch = 0;
    desc.image_slice_pitch = 0;
    desc.num_mip_levels = 0;
    desc.num_samples = 0;
    desc.buffer = nullptr;
    cl_int err = CL_SUCCESS;
    cl_mem mem = ::clCreateImage(context.handle(), flagsFor(hostData), &clFormat, &desc,
                                 const_cast<void*>(hostData), &err);
    // A null handle reported as success is given CL_INVALID_VALUE, so the exception never carries
    // CL_SUCCESS.
    if (err != CL_SUCCESS || mem == nullptr)
        throw cl::Error(err != CL_SUCCESS ? err : CL_INVALID_VALUE, "clCreateImage");
    return mem;
}

} // namespace

Image1D::Image1D(Context& context, std::uint64_t width_, ImageFormat format)
    : Image1D(context, width_, format, nullptr)
{
}

Image1D::Image1D(Context& context, std::uint64_t width_, ImageFormat format, const void* hostData)
{
    cl_mem mem = createImage(context, CL_MEM_OBJECT_IMAGE1D, width_, 0, 0, format, hostData);
    // The wrapper takes over the reference from creation without adding one; the memory object is
    // released when the last Image copy drops it.
    object = std::make_shared<cl::Image1D>(mem);
    queue = context.queue;
    width = width_;
}

Image2D::Image2D(Context& context, std::uint64_t width_, std::uint64_t height_, ImageFormat format)
    : Image2D(context, width_, height_, format, nullptr)
{
}

Image2D::Image2D(Context& context, std::uint64_t width_, std::uint64_t height_, ImageFormat format,
                 const void* hostData)
{
    cl_mem mem = createImage(context, CL_MEM_OBJECT_IMAGE2D, width_, height_, 0, format, hostData);
    object = std::make_shared<cl::Image2D>(mem);
    queue = context.queue;
    width = width_;
    height = height_;
}

Image2DArray::Image2DArray(Context& context, std::uint64_t width_, std::uint64_t height_,
                           std::uint64_t layers_, ImageFormat format)
    : Image2DArray(context, width_, height_, layers_, format, nullptr)
{
}

Image2DArray::Image2DArray(Context& context, std::uint64_t width_, std::uint64_t height_,
                           std::uint64_t layers_, ImageFormat format, const void* hostData)
{
    cl_mem mem = createImage(context, CL_MEM_OBJECT_IMAGE2D_ARRAY, width_, height_, layers_,
                             format, hostData);
    object = std::make_shared<cl::Image2DArray>(mem);
    queue = context.queue;
    width = width_;
    height = height_;
    layers = layers_;
    // Set last, so it becomes true only after creation succeeded; a default-constructed array
    // keeps false.
    created = true;
}

} // namespace opencl
