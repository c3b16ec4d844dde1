/*
 * Moves the pixels of an ImageBuffer between host memory and an OpenCL device. On the device the
 * channels are layers of one float image array, in the order of channelInfos, while the meta
 * channels are separate 2D images under their own keys. switchToOpencl and switchToHost build the
 * new side completely before they release the old one, so a failed transfer leaves the result
 * where it was. copyToHost reads without changing the object, and deepcopy duplicates the device
 * images for a second owner. Transfer helpers log and return failure, while the creation and copy
 * helpers throw cl::Error.
 */
#include "core/imagebuffer.h"

#include <cstring>

#include "common/common.h"
#include "core/opencl/context.h"
#include "core/opencl/errors.h"
#include "gabletypes/gablelog.h"


#define CL_MIRROR_LOG(level, function, ...) \
    GableLog::getInstance()->log(level, VerboseNormal, "core/imagebuffer", __LINE__, function, __VA_ARGS__)

namespace
{

const opencl::ImageFormat kFloatFormat(opencl::ChannelOrder::R, opencl::ChannelType::Float);

opencl::Context& globalContext() { return Common::clContext(); }

// Blocking transfers between host rows and one layer of a device image; false (after
// logging the call and the error name) when OpenCL refuses.
bool writeLayer(const opencl::Image& image, const PixBuffer<float>& buffer, uint64_t layer, int32_t w, int32_t h)
{
    // The third coordinate selects the layer of an image array. A plain 2D image has to be
    // addressed with layer 0, as the meta channels are.
    const size_t origin[3] = {0, 0, static_cast<size_t>(layer)};
    const size_t region[3] = {static_cast<size_t>(w), static_cast<size_t>(h), 1};
    // CL_TRUE makes the call wait, so the host buffer may be released as soon as it returns. The
    // row pitch is in bytes and comes from the stride, not the width, since host rows may be
    // padded: a stride of 1024 floats is 4096 bytes.
    const cl_int err = ::clEnqueueWriteImage(image.queue(), image.memoryObject(), CL_TRUE, origin, region,
                                             static_cast<size_t>(buffer.stride) * sizeof(float), 0, buffer.ptr(), 0,
                                             nullptr, nullptr);
    if (err != CL_SUCCESS)
    {
        CL_MIRROR_LOG(spdlog::level::err, "switchToOpencl", "{} {}", "clEnqueueWriteImage", opencl::parse_err(err));
        return false;
    }
    return true;
}

// Counterpart of writeLayer. host must have room for h rows of rowPitchBytes; function only names
// the caller in the log.
bool readLayer(const opencl::Image& image, float* host, size_t rowPitchBytes, uint64_t layer, int32_t w, int32_t h,
               const char* function)
{
    const size_t origin[3] = {0, 0, static_cast<size_t>(layer)};
    const size_t region[3] = {static_cast<size_t>(w), static_cast<size_t>(h), 1};
    const cl_int err = ::clEnqueueReadImage(image.queue(), image.memoryObject(), CL_TRUE, origin, region, rowPitchBytes,
                                            0, host, 0, nullptr, nullptr);
    if (err != CL_SUCCESS)
    {
        CL_MIRROR_LOG(spdlog::level::err, function, "{} {}", "clEnqueueReadImage", opencl::parse_err(err));
        return false;
    }
    return true;
}

void copyImage(const opencl::Image& from, const opencl::Image& to, uint64_t w, uint64_t h, uint64_t layers)
{
    const size_t origin[3] = {0, 0, 0};
    const size_t region[3] = {static_cast<size_t>(w), static_cast<size_t>(h), static_cast<size_t>(layers)};
    // Only enqueued, not waited for, so the error thrown below concerns the enqueueing and not the
    // later execution. Both images must belong to the context of the queue, which createLike sees
    // to.
    const cl_int err = ::clEnqueueCopyImage(to.queue(), from.memoryObject(), to.memoryObject(), origin, origin, region, 0,
                                            nullptr, nullptr);
    if (err != CL_SUCCESS)
        throw cl::Error(err, "clEnqueueCopyImage");
}

// Reads one device layer into a new zero-filled host buffer; an invalid buffer when
// the storage or the read fails.
PixBuffer<float> readBuffer(const opencl::Image& image, uint64_t layer, int32_t w, int32_t h, const char* function)
{
    PixBuffer<float> b(static_cast<uint32_t>(w), static_cast<uint32_t>(h));
    // Callers recognise failure by a null data pointer, and the empty buffer returned here carries
    // one.
    if (!b.isValid() || !b.data)
        return PixBuffer<float>();
    if (!readLayer(image, b.ptr(), static_cast<size_t>(b.stride) * sizeof(float), layer, w, h, function))
        return PixBuffer<float>();
    return b;
}

// New float images in the context and on the queue of an existing image, so that a
// copy lives beside its source; raise cl::Error("clCreateImage") on failure.
cl_mem createLike(const opencl::Image& like, cl_mem_object_type type, uint64_t w, uint64_t h, uint64_t layers)
{
    // The context is asked from the source's command queue, because a copy between images of
    // different contexts is not allowed.
    cl_context context = nullptr;
    cl_int err = ::clGetCommandQueueInfo(like.queue(), CL_QUEUE_CONTEXT, sizeof(context), &context, nullptr);
    if (err != CL_SUCCESS)
        throw cl::Error(err, "clGetCommandQueueInfo");
    const cl_image_format format = {CL_R, CL_FLOAT};
    // Zeroed so that the pitches are 0, as OpenCL demands when no host pointer is given. The array
    // size matters only for the array type and is ignored for a 2D image.
    cl_image_desc desc{};
    desc.image_type = type;
    desc.image_width = static_cast<size_t>(w);
    desc.image_height = static_cast<size_t>(h);
    desc.image_array_size = static_cast<size_t>(layers);
    cl_mem mem = ::clCreateImage(context, CL_MEM_READ_WRITE, &format, &desc, nullptr, &err);
    // A null handle without an error code is also treated as failure, with CL_INVALID_VALUE
    // standing in for the missing code.
    if (err != CL_SUCCESS || !mem)
        throw cl::Error(err != CL_SUCCESS ? err : CL_INVALID_VALUE, "clCreateImage");
    return mem;
}

opencl::Image2DArray newArrayLike(const opencl::Image& like, uint64_t w, uint64_t h, uint64_t layers)
{
    opencl::Image2DArray img;
    // The wrapper takes over the reference that clCreateImage returned, so the raw handle is not
    // released here.
    img.object = std::make_shared<cl::Image2DArray>(createLike(like, CL_MEM_OBJECT_IMAGE2D_ARRAY, w, h, layers));
    img.queue = like.queue;
    img.width = w;
    img.height = h;
    img.layers = layers;
    // Has to be set by hand, since the object is assembled field by field; deepcopy and
    // setOpenclImage ignore an array without it.
    img.created = true;
    return img;
}

opencl::Image2D newImageLike(const opencl::Image& like, uint64_t w, uint64_t h)
{
    opencl::Image2D img;
    img.object = std::make_shared<cl::Image2D>(createLike(like, CL_MEM_OBJECT_IMAGE2D, w, h, 1));
    img.queue = like.queue;
    img.width = w;
    img.height = h;
    return img;
}

} // namespace

// Gives this object its own images in place of handles shared with source. A member is assigned
// only after its copy has been enqueued, so an exception leaves that member as it was, though
// earlier ones may already be replaced.
void ImageBuffer::OpenCLData::deepcopy(const OpenCLData& source)
{
    if (source.image.created)
    {
        opencl::Image2DArray copy = newArrayLike(source.image, source.image.width, source.image.height, source.image.layers);
        copyImage(source.image, copy, source.image.width, source.image.height, source.image.layers);
        image = copy;
    }
    for (const auto& [key, src] : source.metaImages)
    {
        opencl::Image2D copy = newImageLike(src, src.width, src.height);
        copyImage(src, copy, src.width, src.height, 1);
        metaImages[key] = copy;
    }
}

void ImageBuffer::switchToOpencl() { switchToOpencl(globalContext()); }

void ImageBuffer::switchToOpencl(opencl::Context& ctx)
{
    // Comes before the upload, so a MetaSnr channel present by then travels with the other meta
    // channels and getOpenclSNR can find it.
    generateSNR();
    if (onDevice() || dummy || channelInfos.empty())
        return;
    if (!ctx.isValid() || width <= 0 || height <= 0)
        return;

    // The device copy is built completely before the host copy is let go: when any
    // transfer fails the result stays on the host, whole.
    OpenCLData mirror;
    bool ok = true;
    try
    {
        mirror.image = opencl::Image2DArray(ctx, static_cast<uint64_t>(width), static_cast<uint64_t>(height),
                                            channelInfos.size(), kFloatFormat);
        for (size_t i = 0; i < channelInfos.size() && ok; ++i)
        {
            // A channel without a host buffer makes the transfer fail; its layer would otherwise
            // hold undefined pixels.
            const PixBuffer<float>* b = i < channelData.size() ? &channelData[i] : nullptr;
            ok = b && b->data && b->width >= static_cast<uint32_t>(width) && b->height >= static_cast<uint32_t>(height)
                && writeLayer(mirror.image, *b, i, width, height);
        }
        for (const auto& [key, buffer] : metaChannels)
        {
            if (!ok)
                break;
            opencl::Image2D img(ctx, static_cast<uint64_t>(width), static_cast<uint64_t>(height), kFloatFormat);
            // The size is tested first because the transfer reads height rows of width floats from
            // the buffer.
            ok = buffer.data && buffer.width >= static_cast<uint32_t>(width) && buffer.height >= static_cast<uint32_t>(height)
                && writeLayer(img, buffer, 0, width, height);
            mirror.metaImages[key] = img;
        }
    }
    catch (const cl::Error& e)
    {
        CL_MIRROR_LOG(spdlog::level::err, "switchToOpencl", "{} {}", e.what(), opencl::parse_err(e.err()));
        // Creating an image may throw, while writeLayer returns false. Both end in the same flag,
        // so there is one failure path.
        ok = false;
    }
    if (!ok)
    {
        CL_MIRROR_LOG(spdlog::level::err, "switchToOpencl", "ImageBuffer::switchToOpencl : transfer failed, the result stays in host memory");
        return;
    }
    // The first change to the object. From here the pixels exist only on the device, and the host
    // containers are emptied to match.
    openclData = mirror;
    channelData.clear();
    metaChannels.clear();
}

void ImageBuffer::switchToHost()
{
    if (!onDevice())
        return;
    if (!channelInfos.empty() && width > 0 && height > 0)
    {
        std::vector<PixBuffer<float>> channels;
        std::unordered_map<int32_t, PixBuffer<float>> metas;
        bool ok = true;
        for (size_t i = 0; i < channelInfos.size() && ok; ++i)
        {
            // An entry is pushed even when the read failed; the flag then ends the loop and the
            // local vector is dropped.
            channels.push_back(readBuffer(openclData.image, i, width, height, "switchToHost"));
            ok = channels.back().data != nullptr;
        }
        for (const auto& [key, img] : openclData.metaImages)
        {
            if (!ok)
                break;
            PixBuffer<float> b = readBuffer(img, 0, width, height, "switchToHost");
            ok = b.data != nullptr;
            metas[key] = b;
        }
        if (!ok)
        {
            // Keep the device copy rather than replace it by zeros.
            CL_MIRROR_LOG(spdlog::level::err, "switchToHost", "ImageBuffer::switchToHost : transfer failed, the result stays on the OpenCL device");
            return;
        }
        // The locals replace the host containers only after the last read has succeeded.
        channelData = std::move(channels);
        metaChannels = std::move(metas);
    }
    else
        channelData.clear();
    // Drops this object's handles, which is also what makes it count as a host result again.
    openclData = OpenCLData();
}

// Leaves the object on the device, unlike switchToHost, and so can serve const callers such as
// writeLyric. A result already on the host is returned as a plain copy.
ImageBuffer ImageBuffer::copyToHost() const
{
    if (!onDevice())
        return ImageBuffer(*this);
    if (channelInfos.empty() || width <= 0 || height <= 0)
        return ImageBuffer();
    std::vector<PixBuffer<float>> buffers;
    for (size_t i = 0; i < channelInfos.size(); ++i)
    {
        PixBuffer<float> b = readBuffer(openclData.image, i, width, height, "copyToHost");
        if (!b.data)
            return ImageBuffer(); // a failed read gives no result rather than a wrong one
        buffers.push_back(b);
    }
    ImageBuffer answer(width, height, channelInfos, buffers);
    // The constructor receives only size, channels and pixels; the remaining metadata has to be
    // carried over separately.
    answer.setMetadata(*this);
    for (const auto& [key, img] : openclData.metaImages)
    {
        PixBuffer<float> b = readBuffer(img, 0, width, height, "copyToHost");
        if (!b.data)
            return ImageBuffer();
        // Stored directly under its key, so that whatever meta channels the device holds come
        // across, MetaSnr included.
        answer.metaChannels[key] = b;
    }
    return answer;
}

opencl::Image2DArray ImageBuffer::getOpenclImage() const
{
    // The returned object shares the device image through its shared pointer; no pixels are
    // copied.
    return onDevice() ? openclData.image : opencl::Image2DArray();
}

// Takes over the array as the pixel storage and drops the host buffers. Size, channelInfos and the
// device meta images stay as they are, so the array has to fit them: layer i will be read as
// channel i.
void ImageBuffer::setOpenclImage(const opencl::Image2DArray& array)
{
    if (!array.created)
        return;
    openclData.image = array;
    channelData.clear();
    metaChannels.clear();
}

bool ImageBuffer::hasOpenCLMetaChannel(int32_t meta) const { return openclData.metaImages.count(meta) != 0; }

opencl::Image2D ImageBuffer::getOpenclMetaChannel(int32_t meta) const
{
    auto it = openclData.metaImages.find(meta);
    // An unknown key gives a default-constructed image; hasOpenCLMetaChannel tells the two cases
    // apart beforehand.
    return it != openclData.metaImages.end() ? it->second : opencl::Image2D();
}

// A lookup only: nothing is computed here, so the image is empty unless a MetaSnr channel was
// uploaded.
opencl::Image2D ImageBuffer::getOpenclSNR() { return getOpenclMetaChannel(MetaSnr); }
