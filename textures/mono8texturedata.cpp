/*
 * Loads grey PNG, TIFF and JPEG pictures into bytes and answers texture look-ups from them. load
 * picks the reader by the first byte of the stream and splits interleaved grey and alpha into two
 * planes. Light quantities go through linear or linearBilinear, which decode the grey byte with
 * the srgbToLinear table, while getChannel gives the stored byte scaled to 0..1 and is the one
 * look-up that reads alpha. prepareType has to run before the importance, power and luminous
 * functions, since their weights start at zero.
 */
#include "textures/mono8texturedata.h"

#include <istream>

#include "core/preparedata.h"
#include "files/images/lyricjpeg.h"
#include "files/images/lyricpng.h"
#include "files/images/lyrictiff.h"
#include "gabletypes/systemmemory.h"
#include "nodes/spectra/uniformspectrum.h"
#include "textures/srgbtable.h"
#include "textures/textureresult.h"

namespace
{
constexpr float kInv255 = 1.f / 255.f;
}

// The base is built before these members, so its width and height can already size the plane. The
// fill gives look-ups something to read before a load: getChannel then returns 128 / 255, about
// 0.502.
Mono8TextureData::Mono8TextureData()
    : pixels(static_cast<size_t>(width) * height, 128), srgbToLinear(srgbDecodingTable(255))
{
}

bool Mono8TextureData::load(std::istream* stream, const RendererControl&)
{
    // A second call keeps the picture and leaves the stream alone.
    if (loaded)
        return true;
    if (!stream)
        return false;
    // peek leaves the byte in the stream, so the chosen reader still sees the file from its start.
    // An empty stream gives end-of-file, which matches no branch and ends in false.
    const int first = stream->peek();
    std::vector<uint8_t> samples;
    // Generic over the reader, so the three types can share these steps. It sets the size and the
    // alpha flag that the sample count is checked against below.
    auto take = [&](auto& reader, bool alpha) {
        width = static_cast<uint32_t>(reader.width());
        height = static_cast<uint32_t>(reader.height());
        planes = 1;
        hasAlpha = alpha;
        samples = reader.readData8bit(false, alpha);
    };
    if (first == 0x89) {
        PngReader reader(stream);
        reader.readHeader();
        if (reader.hasError())
            return readerFailed("PNG", reader.errorMessage());
        take(reader, reader.hasAlpha());
        // A good header can be followed by damaged rows, so the error state is asked for again
        // after the read.
        if (reader.hasError())
            return readerFailed("PNG", reader.errorMessage());
    } else if (first == 0x49 || first == 0x4D) {
        TiffReader reader(stream);
        if (!reader.readHeader() || reader.hasError())
            return readerFailed("TIFF", reader.errorMessage());
        take(reader, reader.hasAlpha());
        if (reader.hasError())
            return readerFailed("TIFF", reader.errorMessage());
    } else if (first == 0xFF) {
        JpegReader reader(stream);
        reader.readHeader();
        if (reader.hasError())
            return false;
        take(reader, false);
        if (reader.hasError()) // damaged data: the rows past the damage are not the file's
            return false;
    } else {
        return false;
    }
    const size_t count = static_cast<size_t>(width) * height;
    // One byte per pixel, or two with alpha: a 4 x 2 picture needs 8 or 16. The split below and
    // the later look-ups index by width and height, so any other count has to stop here.
    if (samples.size() != count * (hasAlpha ? 2 : 1))
        return false;
    if (!hasAlpha) {
        pixels = std::move(samples);
        alphaOffset = 0;
    } else {
        // The two planes are made beside the interleaved samples.
        uint64_t available = 0;
        if (!GableTypes::memoryFits(2 * uint64_t(count), &available))
            return readerFailed("grey", std::to_string(width) + " x " + std::to_string(height) + " picture " +
                                            GableTypes::memoryShortfall(2 * uint64_t(count), available));
        alphaOffset = static_cast<uint32_t>(count);
        pixels.assign(2 * count, 0);
        // In a 4 x 2 picture, i = 3 sends sample bytes 6 and 7 to positions 3 and 11.
        for (size_t i = 0; i < count; ++i) {
            pixels[i] = samples[2 * i];
            pixels[count + i] = samples[2 * i + 1];
        }
    }
    // Set last, so after a failure isLoaded stays false and load can be tried again.
    loaded = true;
    return true;
}

int Mono8TextureData::channelIndex(const std::string& name) const
{
    if (name == "G")
        return 0;
    if (name == "A" && hasAlpha)
        return 1;
    return -1;
}

GableMath::Vec3<float> Mono8TextureData::getRgbPix(uint32_t x, uint32_t y) const
{
    return GableMath::Vec3<float>(linear(x, y));
}

GableMath::Vec3<float> Mono8TextureData::getXyzPix(uint32_t x, uint32_t y) const
{
    return GableMath::Vec3<float>(linear(x, y));
}

GableMath::Vec3<float> Mono8TextureData::getNormalPix(uint32_t, uint32_t) const
{
    return GableMath::Vec3<float>(0.f, 0.f, 1.f);
}

float Mono8TextureData::getChannel(uint32_t x, uint32_t y, int c) const
{
    // Without alpha, channel 1 falls back to the grey plane, as does any number other than 1,
    // including the -1 of channelIndex.
    const size_t plane = (c == 1 && hasAlpha) ? alphaOffset : 0;
    return pixels[plane + x + static_cast<size_t>(y) * width] * kInv255;
}

float Mono8TextureData::getChannel(const BilinearCoords& b, int c) const
{
    const size_t plane = (c == 1 && hasAlpha) ? alphaOffset : 0;
    // The bytes are blended as stored and scaled once at the end, with no sRGB decoding.
    auto at = [&](uint32_t x, uint32_t y) { return static_cast<float>(pixels[plane + x + static_cast<size_t>(y) * width]); };
    return b.blend(at(b.x0, b.y0), at(b.x0, b.y1), at(b.x1, b.y0), at(b.x1, b.y1)) * kInv255;
}

float Mono8TextureData::linearBilinear(const BilinearCoords& b) const
{
    // Each neighbour is decoded before the blend because the sRGB curve is not a straight line:
    // half way between black and white this gives 0.5, while decoding the middle byte would give
    // about 0.21.
    return b.blend(linear(b.x0, b.y0), linear(b.x0, b.y1), linear(b.x1, b.y0), linear(b.x1, b.y1));
}

SSVec Mono8TextureData::getPackedSpectrum(uint32_t x, uint32_t y, uint32_t, int) const
{
    return SSVec(linear(x, y));
}

SSVec Mono8TextureData::getPackedSpectrum(const BilinearCoords& b, uint32_t, int) const
{
    return SSVec(linearBilinear(b));
}

float Mono8TextureData::getDecay(uint32_t x, uint32_t y, int) const
{
    return linear(x, y);
}

float Mono8TextureData::getDecay(const BilinearCoords& b, int) const
{
    return linearBilinear(b);
}

float Mono8TextureData::getImportance(uint32_t x, uint32_t y) const
{
    return linear(x, y) * importanceWeight;
}

float Mono8TextureData::getImportance(const BilinearCoords& b) const
{
    return linearBilinear(b) * importanceWeight;
}

float Mono8TextureData::getPower(uint32_t x, uint32_t y) const
{
    return linear(x, y) * powerWeight;
}

float Mono8TextureData::getLuminousPower(uint32_t x, uint32_t y) const
{
    return linear(x, y) * luminousWeight;
}

void Mono8TextureData::accumulate(std::vector<double>* acc, uint32_t x, uint32_t y, float w) const
{
    // One running sum is enough, since the grey level only scales a flat spectrum; alpha does not
    // enter it.
    if (acc->size() != 1)
        acc->assign(1, 0.0);
    (*acc)[0] += w * linear(x, y);
}

float Mono8TextureData::accumulatedDecay(const std::vector<double>& acc) const
{
    return acc.size() == 1 ? static_cast<float>(acc[0]) : 0.f;
}

float Mono8TextureData::accumulatedImportance(const std::vector<double>& acc) const
{
    return acc.size() == 1 ? static_cast<float>(acc[0] * importanceWeight) : 0.f;
}

float Mono8TextureData::accumulatedPower(const std::vector<double>& acc) const
{
    return acc.size() == 1 ? static_cast<float>(acc[0] * powerWeight) : 0.f;
}

float Mono8TextureData::accumulatedLuminousPower(const std::vector<double>& acc) const
{
    return acc.size() == 1 ? static_cast<float>(acc[0] * luminousWeight) : 0.f;
}

float Mono8TextureData::accumulatedIntegral(const std::vector<double>& acc, SpectrumPtr s1, SpectrumPtr s2) const
{
    if (acc.size() != 1)
        return 0.f;
    // The same three cases as for the float store: power alone, the integral against s1, or
    // against the product of s1 and s2.
    if (!s1)
        return static_cast<float>(acc[0] * powerWeight);
    if (s2)
        return static_cast<float>(acc[0] * s1->productIntegral(*s2));
    return static_cast<float>(acc[0] * s1->integral());
}

bool Mono8TextureData::prepareType(const PrepareData& data)
{
    UniformSpectrum unit("sp", 1.f);
    // Has to come before the three measures, which are read from the prepared node.
    unit.prepareNode(data);
    importanceWeight = unit.average();
    powerWeight = unit.power();
    luminousWeight = unit.luminousPower();
    return true;
}

ImageBuffer Mono8TextureData::toImageBuffer() const
{
    ImageBuffer buffer(TextureResult::channels({"G"}), static_cast<int32_t>(width), static_cast<int32_t>(height));
    buffer.gain = 1.0;
    TextureResult::attachNodes(buffer, "custom", {AbstractSceneNode::createObject("spectrum", "uniform", "G")}, TextureResult::Output::Gain);
    // When this check fails, the buffer goes back with its gain and node but with no pixels
    // written here.
    if (!TextureResult::holds(buffer, 1))
        return buffer;
    for (uint32_t i = 0; i < height; ++i) {
        float* line = buffer.line(0, static_cast<int>(i));
        for (uint32_t j = 0; j < width; ++j)
            line[j] = linear(j, height - 1 - i);
    }
    return buffer;
}
