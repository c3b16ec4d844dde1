/*
 * Answers the same colour, spectrum and power queries as the float XYZ texture, but for texels
 * loaded from a Radiance picture and read through decoded(). The texel and bilinear overloads
 * differ only in how they decode; spectrumOf() and decayOf() then choose the generator from the
 * sampling flags. prepareType() must come before these look-ups, as it sets the generators, the
 * RGB matrix and the scale used for coefficient spectra.
 */
#include "textures/xyzetexturedata.h"

#include "core/preparedata.h"
#include "gabletypes/color.h"
#include "gabletypes/colortools.h"
#include "textures/textureresult.h"

bool XyzeTextureData::load(std::istream* stream, const RendererControl& control)
{
    return loadRadiance(stream, control, 1, "XyzeTextureData::load : wrong HDR pixel format");
}

ImageBuffer XyzeTextureData::toImageBuffer() const
{
    ImageBuffer buffer = decodedBuffer({"X", "Y", "Z"});
    // The sensor gets no spectrum children, and Output::None leaves the buffer without an output
    // node or gain filter.
    TextureResult::attachNodes(buffer, "ciexyz", {}, TextureResult::Output::None);
    return buffer;
}

int XyzeTextureData::channelIndex(const std::string& name) const
{
    if (name == "X")
        return 0;
    if (name == "Y")
        return 1;
    if (name == "Z")
        return 2;
    return -1;
}

GableMath::Vec3<float> XyzeTextureData::getRgbPix(uint32_t x, uint32_t y) const
{
    return clampedPositive(xyzToRgb * decoded(x, y));
}

// With StoreFlag set, the value is scaled per component before it reaches the decay generator: (1,
// 1, 1) is passed as (0.9505, 1, 1.089). Otherwise the default generator gets it unscaled. If the
// chosen generator is null, the packet stays zero and the other one is not tried.
SSVec XyzeTextureData::spectrumOf(const GableMath::Vec3<float>& xyz, uint32_t packet, int flags) const
{
    SSVec out(0.f);
    if (flags & StoreFlag) {
        if (decayGenerator)
            decayGenerator->getPackedSpectrum(reinterpret_cast<float*>(&out), xyz * illuminantScale, packet);
    } else if (defaultGenerator) {
        defaultGenerator->getPackedSpectrum(reinterpret_cast<float*>(&out), xyz, packet);
    }
    return out;
}

// Uses the same generator choice and scale as spectrumOf(), so decay and spectrum for the same
// flags describe the same colour. Change the two together.
float XyzeTextureData::decayOf(const GableMath::Vec3<float>& xyz, int flags) const
{
    if (flags & StoreFlag)
        return decayGenerator ? decayGenerator->getDecay(xyz * illuminantScale) : 0.f;
    return defaultGenerator ? defaultGenerator->getDecay(xyz) : 0.f;
}

SSVec XyzeTextureData::getPackedSpectrum(uint32_t x, uint32_t y, uint32_t packet, int flags) const
{
    return spectrumOf(decoded(x, y), packet, flags);
}

SSVec XyzeTextureData::getPackedSpectrum(const BilinearCoords& b, uint32_t packet, int flags) const
{
    return spectrumOf(decoded(b), packet, flags);
}

float XyzeTextureData::getDecay(uint32_t x, uint32_t y, int flags) const
{
    return decayOf(decoded(x, y), flags);
}

float XyzeTextureData::getDecay(const BilinearCoords& b, int flags) const
{
    return decayOf(decoded(b), flags);
}

float XyzeTextureData::getImportance(uint32_t x, uint32_t y) const
{
    // Importance takes no flags, so it uses the default generator and the unscaled value.
    return defaultGenerator ? defaultGenerator->getImportance(decoded(x, y)) : 0.f;
}

float XyzeTextureData::getImportance(const BilinearCoords& b) const
{
    return defaultGenerator ? defaultGenerator->getImportance(decoded(b)) : 0.f;
}

float XyzeTextureData::getPower(uint32_t x, uint32_t y) const
{
    return defaultGenerator ? defaultGenerator->getPower(decoded(x, y)) : 0.f;
}

float XyzeTextureData::getLuminousPower(uint32_t x, uint32_t y) const
{
    return Gable::XyzSpectrumGenerator::getLuminousPower(decoded(x, y));
}

void XyzeTextureData::accumulate(std::vector<double>* acc, uint32_t x, uint32_t y, float w) const
{
    // The weight multiplies the decoded value, not its stored form, so the sums are linear in X, Y
    // and Z.
    Gable::XyzSpectrumGenerator::accumulate(*acc, decoded(x, y) * w);
}

float XyzeTextureData::accumulatedDecay(const std::vector<double>& acc) const
{
    return decayGenerator ? decayGenerator->accumulatedDecay(acc) : 0.f;
}

float XyzeTextureData::accumulatedImportance(const std::vector<double>& acc) const
{
    return defaultGenerator ? defaultGenerator->accumulatedImportance(acc) : 0.f;
}

float XyzeTextureData::accumulatedPower(const std::vector<double>& acc) const
{
    return defaultGenerator ? defaultGenerator->accumulatedPower(acc) : 0.f;
}

float XyzeTextureData::accumulatedLuminousPower(const std::vector<double>& acc) const
{
    return defaultGenerator ? defaultGenerator->accumulatedLuminousPower(acc) : 0.f;
}

float XyzeTextureData::accumulatedIntegral(const std::vector<double>& acc, SpectrumPtr s1, SpectrumPtr s2) const
{
    return defaultGenerator ? defaultGenerator->accumulatedIntegral(acc, s1, s2) : 0.f;
}

bool XyzeTextureData::prepareType(const PrepareData& data)
{
    defaultGenerator = data.xyzSpectrumGenerator(Gable::XyzSpectrumGenerator::Intensity);
    decayGenerator = data.xyzSpectrumGenerator(Gable::XyzSpectrumGenerator::Coefficient);
    // The rows are used as they come, not divided by their sums as in Xyz32fTextureData, so equal
    // X, Y and Z are not forced to a neutral grey here.
    xyzToRgb = GableTypes::matrixXYZtoRGB(GableTypes::ColorSpaceSRGB);
    // Read only on the StoreFlag paths; the middle factor of 1 leaves Y unchanged.
    illuminantScale = GableMath::Vec3<float>(0.9505f, 1.f, 1.089f);
    return true;
}
