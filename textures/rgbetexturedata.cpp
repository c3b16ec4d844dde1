/*
 * Answers colour and spectral queries for Radiance pictures by weighting the linear r, g, b that
 * the base class decodes. prepareType supplies the weights, and until it has run, spectra,
 * importance and power come out as 0. A single pixel needs only a dot product with cached factors.
 * Sums over an area are kept per primary by accumulate and turned into one result later, so the
 * same sums can serve several quantities.
 */
#include "textures/rgbetexturedata.h"

#include <algorithm>

#include "core/preparedata.h"
#include "nodes/spectra/abstractspectrum.h"
#include "textures/rgbprimaries.h"
#include "textures/textureresult.h"

namespace
{
float dot3(const GableMath::Vec3<float>& a, const GableMath::Vec3<float>& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
} // namespace

bool RgbeTextureData::load(std::istream* stream, const RendererControl& control)
{
    return loadRadiance(stream, control, 0, "RgbeTextureData::load : wrong HDR pixel format");
}

ImageBuffer RgbeTextureData::toImageBuffer() const
{
    ImageBuffer buffer = decodedBuffer({"R", "G", "B"});
    TextureResult::attachNodes(buffer, "custom", TextureResult::primarySpectra(), TextureResult::Output::None);
    return buffer;
}

int RgbeTextureData::channelIndex(const std::string& name) const
{
    if (name == "R")
        return 0;
    if (name == "G")
        return 1;
    if (name == "B")
        return 2;
    // getChannel treats -1 as green, so a caller that cares about unknown names has to test this
    // result itself.
    return -1;
}

GableMath::Vec3<float> RgbeTextureData::getXyzPix(uint32_t x, uint32_t y) const
{
    return clampedPositive(srgbToXyzMatrix() * decoded(x, y));
}

GableMath::Vec3<float> RgbeTextureData::getNormalPix(uint32_t x, uint32_t y) const
{
    // Each component maps 0.5 to 0. Red runs backwards, 0 giving 1 and 1 giving -1. Decoded values
    // above 1 leave the -1..1 range, and the vector is not normalized here.
    const GableMath::Vec3<float> v = decoded(x, y);
    return GableMath::Vec3<float>(1.f - 2.f * v.x, 2.f * v.y - 1.f, 2.f * v.z - 1.f);
}

SSVec RgbeTextureData::spectrumOf(const GableMath::Vec3<float>& rgb, uint32_t packet) const
{
    return RgbPrimaries::spectrum(primaryTables, primaries, rgb.x, rgb.y, rgb.z, packet);
}

SSVec RgbeTextureData::getPackedSpectrum(uint32_t x, uint32_t y, uint32_t packet, int) const
{
    return spectrumOf(decoded(x, y), packet);
}

SSVec RgbeTextureData::getPackedSpectrum(const BilinearCoords& b, uint32_t packet, int) const
{
    return spectrumOf(decoded(b), packet);
}

float RgbeTextureData::getDecay(uint32_t x, uint32_t y, int) const
{
    const GableMath::Vec3<float> v = decoded(x, y);
    return std::max(v.x, std::max(v.y, v.z));
}

float RgbeTextureData::getDecay(const BilinearCoords& b, int) const
{
    // Interpolates first and takes the maximum second, so the result belongs to the blended colour
    // rather than to one of the corners.
    const GableMath::Vec3<float> v = decoded(b);
    return std::max(v.x, std::max(v.y, v.z));
}

float RgbeTextureData::getImportance(uint32_t x, uint32_t y) const
{
    return dot3(decoded(x, y), importanceFactors);
}

float RgbeTextureData::getImportance(const BilinearCoords& b) const
{
    return dot3(decoded(b), importanceFactors);
}

float RgbeTextureData::getPower(uint32_t x, uint32_t y) const
{
    return dot3(decoded(x, y), powerFactors);
}

float RgbeTextureData::getLuminousPower(uint32_t x, uint32_t y) const
{
    return dot3(decoded(x, y), luminousFactors);
}

void RgbeTextureData::accumulate(std::vector<double>* acc, uint32_t x, uint32_t y, float w) const
{
    // A vector of another size is restarted from zero, so callers may pass an empty one but must
    // not mix in sums from a store with a different channel count.
    if (acc->size() != 3)
        acc->assign(3, 0.0);
    const GableMath::Vec3<float> v = decoded(x, y);
    (*acc)[0] += w * v.x;
    (*acc)[1] += w * v.y;
    (*acc)[2] += w * v.z;
}

float RgbeTextureData::accumulatedDecay(const std::vector<double>& acc) const
{
    return RgbPrimaries::decay(acc);
}

float RgbeTextureData::accumulatedImportance(const std::vector<double>& acc) const
{
    return RgbPrimaries::importance(primaries, acc);
}

float RgbeTextureData::accumulatedPower(const std::vector<double>& acc) const
{
    return RgbPrimaries::power(primaries, acc);
}

float RgbeTextureData::accumulatedLuminousPower(const std::vector<double>& acc) const
{
    return RgbPrimaries::luminousPower(primaries, acc);
}

float RgbeTextureData::accumulatedIntegral(const std::vector<double>& acc, SpectrumPtr s1, SpectrumPtr s2) const
{
    // Without s1 the result is the power of the sums, and s2 is then ignored.
    return RgbPrimaries::integral(primaries, acc, s1, s2);
}

bool RgbeTextureData::prepareType(const PrepareData& data)
{
    for (int k = 0; k < 3; ++k)
        primaries[k] = data.commonSpectrum(4 + k);
    // The tables point into the spectra that primaries owns, so they are taken after the loop and
    // must be refreshed together with it.
    primaryTables = RgbPrimaries::tablesOf(primaries);
    // Calls one member function of primary k. A missing primary gives 0, which removes its colour
    // component from the dot products.
    auto factor = [&](int k, float (AbstractSpectrum::*f)() const) {
        return primaries[k] ? ((*primaries[k]).*f)() : 0.f;
    };
    // Components follow the r, g, b order: a pixel of (1, 0, 0) gets just the first primary's
    // average as its importance.
    importanceFactors = GableMath::Vec3<float>(factor(0, &AbstractSpectrum::average), factor(1, &AbstractSpectrum::average),
                                               factor(2, &AbstractSpectrum::average));
    powerFactors = GableMath::Vec3<float>(factor(0, &AbstractSpectrum::power), factor(1, &AbstractSpectrum::power),
                                          factor(2, &AbstractSpectrum::power));
    luminousFactors =
        GableMath::Vec3<float>(factor(0, &AbstractSpectrum::luminousPower), factor(1, &AbstractSpectrum::luminousPower),
                               factor(2, &AbstractSpectrum::luminousPower));
    return true;
}
