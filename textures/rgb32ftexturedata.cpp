/*
 * Stores pictures as linear R, G, B floats and turns each pixel into spectral quantities through
 * three primary spectra. prepareType fetches the primaries and derives the tables, factors and
 * matrix that the spectrum, importance, power and XYZ look-ups read, so it has to run before them.
 * Single pixels are weighted with the cached factors, while weighted sums from accumulate are
 * handed to RgbPrimaries together with the primaries themselves.
 */
#include "textures/rgb32ftexturedata.h"

#include <algorithm>

#include <ImfChannelList.h>
#include <ImfHeader.h>

#include "core/preparedata.h"
#include "gabletypes/gablelog.h"
#include "nodes/spectra/abstractspectrum.h"
#include "textures/rgbprimaries.h"
#include "textures/textureresult.h"

namespace
{
// Numbers outside 0..2 read the green sample, so the -1 that channelIndex gives for an unknown
// name never indexes outside the pixel.
int sampleOf(int c)
{
    return c >= 0 && c <= 2 ? c : 1;
}
} // namespace

bool Rgb32fTextureData::detectEXR(const Imf::Header& header)
{
    const Imf::ChannelList& list = header.channels();
    return list.findChannel("R") && list.findChannel("G") && list.findChannel("B");
}

bool Rgb32fTextureData::load(std::istream* stream, const RendererControl& control)
{
    // The order of the names fixes the sample order, R at 0, G at 1 and B at 2, on which
    // channelIndex, getRgbPix and the factor arrays rely.
    return loadExr(stream, control, [this](const Imf::Header& header, std::vector<std::string>* names) {
        if (!detectEXR(header)) {
            GABLE_LOG_WARN("Channels RGB not found in OpenEXR image : {}", sourceName());
            return false;
        }
        *names = {"R", "G", "B"};
        return true;
    });
}

std::shared_ptr<Rgb32fTextureData> Rgb32fTextureData::fromImageBufferImp(const ImageBuffer& buffer, int x, int y,
                                                                         int w, int h)
{
    if (!buffer.hasChannel("R") || !buffer.hasChannel("G") || !buffer.hasChannel("B"))
        return nullptr;
    // Channels are found by name, so their order in the buffer does not matter: one laid out as B,
    // G, R gives 2, 1, 0. The scales follow the same R, G, B order.
    const int channels[3] = {buffer.channelIndex("R"), buffer.channelIndex("G"), buffer.channelIndex("B")};
    const float scales[3] = {0.9505f, 1.f, 1.089f};
    return importWindow<Rgb32fTextureData>(buffer, channels, scales, x, y, w, h);
}

ImageBuffer Rgb32fTextureData::toImageBuffer() const
{
    ImageBuffer buffer = exportBuffer({"R", "G", "B"});
    TextureResult::attachNodes(buffer, "custom", TextureResult::primarySpectra(), TextureResult::Output::Gain);
    return buffer;
}

bool Rgb32fTextureData::writeInline(GableIO::Writer* writer) const
{
    return writeInlinePayload(writer, "rgb32f");
}

bool Rgb32fTextureData::readInlineInternal(GableIO::Reader* reader)
{
    return readInlinePayload(reader);
}

int Rgb32fTextureData::channelIndex(const std::string& name) const
{
    if (name == "R")
        return 0;
    if (name == "G")
        return 1;
    if (name == "B")
        return 2;
    return -1;
}

GableMath::Vec3<float> Rgb32fTextureData::getRgbPix(uint32_t x, uint32_t y) const
{
    const float* s = samples(x, y);
    return GableMath::Vec3<float>(s[0], s[1], s[2]);
}

GableMath::Vec3<float> Rgb32fTextureData::getXyzPix(uint32_t x, uint32_t y) const
{
    // Uses the matrix set by prepareType. The product passes through clampedPositive because float
    // samples can be negative.
    return clampedPositive(rgbToXyz * getRgbPix(x, y));
}

GableMath::Vec3<float> Rgb32fTextureData::getNormalPix(uint32_t x, uint32_t y) const
{
    const float* s = samples(x, y);
    // Maps 0..1 to -1..1 with x mirrored: (0.5, 0.5, 1) gives (0, 0, 1), and a red sample of 1
    // gives x = -1. The result is not brought to unit length.
    return GableMath::Vec3<float>(1.f - 2.f * s[0], 2.f * s[1] - 1.f, 2.f * s[2] - 1.f);
}

float Rgb32fTextureData::getChannel(uint32_t x, uint32_t y, int c) const
{
    return samples(x, y)[sampleOf(c)];
}

float Rgb32fTextureData::getChannel(const BilinearCoords& b, int c) const
{
    return blended(b)[static_cast<size_t>(sampleOf(c))];
}

SSVec Rgb32fTextureData::spectrumOf(const float* rgb, uint32_t packet) const
{
    return RgbPrimaries::spectrum(primaryTables, primaries, rgb[0], rgb[1], rgb[2], packet);
}

SSVec Rgb32fTextureData::getPackedSpectrum(uint32_t x, uint32_t y, uint32_t packet, int) const
{
    return spectrumOf(samples(x, y), packet);
}

SSVec Rgb32fTextureData::getPackedSpectrum(const BilinearCoords& b, uint32_t packet, int) const
{
    // The pointer is used within this one expression; a temporary array would not outlive it.
    return spectrumOf(blended(b).data(), packet);
}

float Rgb32fTextureData::getDecay(uint32_t x, uint32_t y, int) const
{
    const float* s = samples(x, y);
    return std::max(s[0], std::max(s[1], s[2]));
}

float Rgb32fTextureData::getDecay(const BilinearCoords& b, int) const
{
    // The largest sample is taken after the blend: half way between pure red and pure green this
    // gives 0.5, where blending the two maxima would give 1.
    const auto s = blended(b);
    return std::max(s[0], std::max(s[1], s[2]));
}

namespace
{
// The measures are linear in the samples, so a weighted sum replaces a pass over the spectrum:
// samples (0.5, 1, 0) with weights (0.2, 0.7, 0.1) give 0.8.
float dot3(const float* s, const float* w)
{
    return s[0] * w[0] + s[1] * w[1] + s[2] * w[2];
}
} // namespace

float Rgb32fTextureData::getImportance(uint32_t x, uint32_t y) const
{
    return dot3(samples(x, y), importanceFactors);
}

float Rgb32fTextureData::getImportance(const BilinearCoords& b) const
{
    return dot3(blended(b).data(), importanceFactors);
}

float Rgb32fTextureData::getPower(uint32_t x, uint32_t y) const
{
    return dot3(samples(x, y), powerFactors);
}

float Rgb32fTextureData::getLuminousPower(uint32_t x, uint32_t y) const
{
    return dot3(samples(x, y), luminousFactors);
}

void Rgb32fTextureData::accumulate(std::vector<double>* acc, uint32_t x, uint32_t y, float w) const
{
    // Three sums, one per primary. A vector of another size restarts from zeros; a pixel (0.2,
    // 0.4, 0.6) with weight 0.5 then adds 0.1, 0.2 and 0.3.
    if (acc->size() != 3)
        acc->assign(3, 0.0);
    const GableMath::Vec3<float> rgb = getRgbPix(x, y);
    (*acc)[0] += w * rgb.x;
    (*acc)[1] += w * rgb.y;
    (*acc)[2] += w * rgb.z;
}

float Rgb32fTextureData::accumulatedDecay(const std::vector<double>& acc) const
{
    return RgbPrimaries::decay(acc);
}

float Rgb32fTextureData::accumulatedImportance(const std::vector<double>& acc) const
{
    return RgbPrimaries::importance(primaries, acc);
}

float Rgb32fTextureData::accumulatedPower(const std::vector<double>& acc) const
{
    return RgbPrimaries::power(primaries, acc);
}

float Rgb32fTextureData::accumulatedLuminousPower(const std::vector<double>& acc) const
{
    return RgbPrimaries::luminousPower(primaries, acc);
}

float Rgb32fTextureData::accumulatedIntegral(const std::vector<double>& acc, SpectrumPtr s1, SpectrumPtr s2) const
{
    return RgbPrimaries::integral(primaries, acc, s1, s2);
}

bool Rgb32fTextureData::prepareType(const PrepareData& data)
{
    // Slots 4, 5 and 6 are taken in the order R, G, B, to match the samples they are multiplied
    // with.
    for (int k = 0; k < 3; ++k)
        primaries[k] = data.commonSpectrum(4 + k);
    // Built from the primaries just fetched, so the two must be renewed together.
    primaryTables = RgbPrimaries::tablesOf(primaries);
    // A primary that is null gets a factor of 0 here and in the two loops below, so its sample
    // adds nothing to the pixel's measures.
    for (int k = 0; k < 3; ++k)
        importanceFactors[k] = primaries[k] ? primaries[k]->average() : 0.f;
    for (int k = 0; k < 3; ++k)
        powerFactors[k] = primaries[k] ? primaries[k]->power() : 0.f;
    for (int k = 0; k < 3; ++k)
        luminousFactors[k] = primaries[k] ? primaries[k]->luminousPower() : 0.f;
    rgbToXyz = srgbToXyzMatrix();
    return true;
}
