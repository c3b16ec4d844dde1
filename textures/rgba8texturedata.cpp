/*
 * Picks an image decoder from the first byte of a stream and hands the decoded 8-bit samples to
 * the integer store of the base class. Each decoding branch sets the size and the alpha flag
 * first, because the base checks the sample count against that size. A separate static routine
 * decodes a single pixel by polynomial and uses no store.
 */
#include "textures/rgba8texturedata.h"

#include <bit>
#include <istream>

#include "files/images/lyricjpeg.h"
#include "files/images/lyricpng.h"
#include "files/images/lyrictiff.h"

bool Rgba8TextureData::load(std::istream* stream, const RendererControl&)
{
    if (loaded)
        return true;
    if (!stream)
        return false;
    // peek leaves the byte in the stream, so the chosen reader still sees the whole signature. An
    // empty stream gives end-of-file, which matches no branch and fails.
    const int first = stream->peek();
    std::vector<uint8_t> samples;
    if (first == 0x89) {
        PngReader reader(stream);
        reader.readHeader();
        if (reader.hasError())
            return readerFailed("PNG", reader.errorMessage());
        width = static_cast<uint32_t>(reader.width());
        height = static_cast<uint32_t>(reader.height());
        planes = 1;
        hasAlpha = reader.hasAlpha();
        samples = reader.readData8bit(true, true);
        if (reader.hasError())
            return readerFailed("PNG", reader.errorMessage());
    } else if (first == 0x49 || first == 0x4D) {
        TiffReader reader(stream);
        if (!reader.readHeader() || reader.hasError())
            return readerFailed("TIFF", reader.errorMessage());
        width = static_cast<uint32_t>(reader.width());
        height = static_cast<uint32_t>(reader.height());
        planes = 1;
        hasAlpha = reader.hasAlpha();
        samples = reader.readData8bit(true, true);
        if (reader.hasError())
            return readerFailed("TIFF", reader.errorMessage());
    } else if (first == 0xFF) {
        JpegReader reader(stream);
        reader.readHeader();
        if (reader.hasError())
            return false;
        width = static_cast<uint32_t>(reader.width());
        height = static_cast<uint32_t>(reader.height());
        planes = 1;
        // JPEG carries no alpha, yet takePixels still expects four samples per pixel.
        hasAlpha = false;
        samples = reader.readData8bit(true, true);
        if (reader.hasError()) // damaged data: the rows past the damage are not the file's
            return false;
    } else {
        return false;
    }
    return takePixels(std::move(samples));
}

void Rgba8TextureData::unsrgbSSE(const unsigned char* in, float* out)
{
    static const float k0 = std::bit_cast<float>(0x384DF62Bu);
    static const float k1 = std::bit_cast<float>(0x3730024Au);
    static const float k2 = std::bit_cast<float>(0x329E296Du);
    static const float kAlpha = std::bit_cast<float>(0x3B808081u);
    // The polynomial takes the raw byte, so its coefficients include the scaling from 0..255. It
    // has no constant term, hence 0 maps exactly to 0.
    for (int i = 0; i < 3; ++i) {
        const float v = static_cast<float>(in[i]);
        out[i] = v * (k0 + v * (k1 + v * k2));
    }
    out[3] = static_cast<float>(in[3]) * kAlpha;
}
