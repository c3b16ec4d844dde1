/*
 * Fills the integer store of the base class from a PNG stream: the header gives the size and
 * alpha, then the 16-bit samples are decoded and handed over.
 */
#include "textures/rgba16texturedata.h"

#include <istream>

#include "files/images/lyricpng.h"

bool Rgba16TextureData::load(std::istream* stream, const RendererControl&)
{
    if (loaded)
        return true;
    if (!stream)
        return false;
    PngReader reader(stream);
    reader.readHeader();
    if (reader.hasError())
        return readerFailed("PNG", reader.errorMessage());
    // takePixels compares the sample count with this size, so both sides are set first.
    width = static_cast<uint32_t>(reader.width());
    height = static_cast<uint32_t>(reader.height());
    planes = 1;
    hasAlpha = reader.hasAlpha();
    std::vector<uint16_t> samples = reader.readData16bit(true, true);
    if (reader.hasError())
        return readerFailed("PNG", reader.errorMessage());
    return takePixels(std::move(samples));
}
