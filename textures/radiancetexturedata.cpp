/*
 * Loads a Radiance HDR picture into a store and turns it back into a float buffer. loadRadiance
 * takes the pixels and the exponent table from the same image, and decodedBuffer needs both.
 */
#include "textures/radiancetexturedata.h"

#include "gabletypes/gablelog.h"
#include "textures/textureresult.h"

bool RadianceTextureData::loadRadiance(std::istream* stream, const RendererControl& control, uint32_t format,
                                       const char* wrongFormat)
{
    if (loaded)
        return true;
    if (!stream)
        return false;
    RadianceHdr::Image image;
    if (!image.load(stream, control)) {
        // A stopped load has no error to tell.
        if (!control.stopRequested())
            GABLE_LOG_WARN("{} : {}", image.errorMessage, sourceName());
        return false;
    }
    // Checked before any member changes, so a picture of another format leaves the store as it
    // was.
    if (image.format != format) {
        GABLE_LOG_WARN("{}", wrongFormat);
        return false;
    }
    if (image.pixels.size() != static_cast<size_t>(image.width) * image.height)
        return false;
    width = image.width;
    height = image.height;
    pixels = std::move(image.pixels);
    image.getExpLUT256(table.data());
    loaded = true;
    return true;
}

ImageBuffer RadianceTextureData::decodedBuffer(const std::vector<std::string>& names) const
{
    ImageBuffer buffer(TextureResult::channels(names), static_cast<int32_t>(width), static_cast<int32_t>(height));
    // Before a load the table holds only zeros, so the decoding is skipped.
    if (TextureResult::holds(buffer, names.size()) && loaded)
        buffer.readHDRpixels(pixels, table.data());
    buffer.gain = 1.0;
    return buffer;
}
