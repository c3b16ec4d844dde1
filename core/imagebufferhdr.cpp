/*
 * Loads a Radiance HDR picture into a three-channel ImageBuffer. readHDR decodes the stream into
 * packed pixels, names the channels RGB or XYZ after the picture's format and builds a 256-entry
 * table of scale factors. readHDRpixels then expands the pixels into the float channels with that
 * table, turning the row order upside down, and attaches the output node with a gain filter that
 * importedPictureOutput makes.
 */
#include "core/imagebuffer.h"

#include "core/renderercontrol.h"
#include "files/images/radiancehdr.h"
#include "gableio/filestreams.h"
#include "gabletypes/gablelog.h"
#include "nodes/outputs/abstractoutput.h"

#define HDR_LOG(level, function, ...) \
    GableLog::getInstance()->log(level, VerboseNormal, "core/imagebuffer", __LINE__, function, __VA_ARGS__)

ImageBuffer ImageBuffer::readHDR(const std::string& path, const std::atomic<bool>* stop)
{
    GableIO::FileIStream in(path, std::ios::in | std::ios::binary);
    if (!in.is_open())
    {
        HDR_LOG(spdlog::level::warn, "readHDR", "Error reading HDR file : The file {} could not be opened", path);
        return ImageBuffer();
    }
    // The caller's flag is read once, here.
    std::atomic<bool> localStop(stop ? stop->load() : false);
    const RendererControl control(&localStop);
    RadianceHdr::Image image;
    if (!image.load(in, control))
    {
        HDR_LOG(spdlog::level::warn, "readHDR", "Error loading HDR file {}", path);
        return ImageBuffer();
    }
    std::vector<Gable::ChannelInfo> infos;
    if (image.format == 0)
        infos = {Gable::ChannelInfo(0.f, "R"), Gable::ChannelInfo(0.f, "G"), Gable::ChannelInfo(0.f, "B")};
    else if (image.format == 1)
        infos = {Gable::ChannelInfo(0.f, "X"), Gable::ChannelInfo(0.f, "Y"), Gable::ChannelInfo(0.f, "Z")};
    else
    {
        HDR_LOG(spdlog::level::warn, "readHDR", "Reading radiance HDR file : unknown pixel format");
        return ImageBuffer();
    }
    ImageBuffer result(infos, static_cast<int32_t>(image.width), static_cast<int32_t>(image.height));
    // The fill writes channels 0, 1 and 2, so a buffer that does not have exactly these is given
    // up here.
    if (result.channelCount() != 3)
    {
        HDR_LOG(spdlog::level::warn, "readHDR", "Error loading HDR file {}", path);
        return ImageBuffer();
    }
    // Only the pixel vector is moved out; image itself is still needed to build the table below.
    std::vector<RadianceHdr::Pixel> pixels = std::move(image.pixels);
    GableMath::Vec3<float> table[256];
    image.getExpLUT256(table);
    result.readHDRpixels(pixels, table);
    return result;
}

std::shared_ptr<AbstractOutput> ImageBuffer::importedPictureOutput()
{
    // The cast gives null when the created node is not an AbstractOutput. That null is returned as
    // it is, so callers have to test for it.
    auto out = std::dynamic_pointer_cast<AbstractOutput>(AbstractSceneNode::createObject("output", "rgbimage", "output"));
    if (out)
        out->setChild(AbstractSceneNode::createObject("filter", "gain", "gain"));
    return out;
}

void ImageBuffer::readHDRpixels(const std::vector<RadianceHdr::Pixel>& pixels, const GableMath::Vec3<float>* table)
{
    // This check and the next only log. The method goes on and sets output and gain even when the
    // size guard further down then stops the fill.
    if (channelInfos.empty() || dummy)
        HDR_LOG(spdlog::level::debug, "readHDRpixels", "ImageBuffer::readHDRpixels : you can not fill a null ImageBuffer");
    if (static_cast<int64_t>(width) * height == 0)
        HDR_LOG(spdlog::level::debug, "readHDRpixels", "ImageBuffer::readHDRpixels : height or width is null");
    output = importedPictureOutput();
    gain = 1.;
    // The fill needs three channels of the picture's size and every pixel: anything
    // less is left alone rather than written past.
    if (!table || channelData.size() < 3 || width <= 0 || height <= 0
        || pixels.size() < static_cast<size_t>(width) * static_cast<size_t>(height))
        return;
    PixBuffer<float>* c[3] = {writableChannel(0), writableChannel(1), writableChannel(2)};
    // The loops below address columns up to width - 1 and rows up to height - 1, so a smaller
    // buffer is refused before the first write.
    for (PixBuffer<float>* b : c)
        if (!b || !b->data || b->width < static_cast<uint32_t>(width) || b->height < static_cast<uint32_t>(height))
            return;
    for (int32_t y = 0; y < height; ++y)
    {
        // Rows are flipped: with height 3 and width 10, y = 0 starts at source pixel (3 - 1 - 0) *
        // 10 = 20, the last source row.
        const RadianceHdr::Pixel* src = pixels.data() + static_cast<size_t>(height - 1 - y) * width;
        float* r = c[0]->row(static_cast<uint32_t>(y));
        float* g = c[1]->row(static_cast<uint32_t>(y));
        float* b = c[2]->row(static_cast<uint32_t>(y));
        for (int32_t x = 0; x < width; ++x)
        {
            // The fourth component is the exponent shared by the pixel's three mantissas. It
            // selects the table entry, whose x, y and z scale the three channels separately.
            const GableMath::Vec3<float>& f = table[src[x].c[3]];
            r[x] = src[x].c[0] * f.x;
            g[x] = src[x].c[1] * f.y;
            b[x] = src[x].c[2] * f.z;
        }
    }
}
