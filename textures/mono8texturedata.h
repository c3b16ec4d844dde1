#pragma once

#include <vector>

#include "textures/texturedata.h"

// 8-bit grey with an optional alpha plane: every grey PNG (16-bit grey
// reduced to 8 bits), JPEG and TIFF picture. The grey plane comes first, the
// alpha plane (when the picture has one) follows it at alphaOffset.
class Mono8TextureData : public AbstractTextureData
{
public:
    // The (u, v) look-ups of the base beside the pixel forms below.
    using AbstractTextureData::getChannel;
    using AbstractTextureData::getDecay;
    using AbstractTextureData::getImportance;
    using AbstractTextureData::getPackedSpectrum;

    Mono8TextureData();

    bool load(std::istream* stream, const RendererControl& control) override;
    bool isLoaded() const override { return loaded; }
    ImageBuffer toImageBuffer() const override;
    // "G" the grey plane, "A" the alpha plane when there is one.
    int channelIndex(const std::string& name) const override;
    GableMath::Vec3<float> getRgbPix(uint32_t x, uint32_t y) const override;
    GableMath::Vec3<float> getXyzPix(uint32_t x, uint32_t y) const override;
    GableMath::Vec3<float> getNormalPix(uint32_t x, uint32_t y) const override;
    float getChannel(uint32_t x, uint32_t y, int c) const override;
    float getChannel(const BilinearCoords& coords, int c) const override;
    SSVec getPackedSpectrum(uint32_t x, uint32_t y, uint32_t packet, int flags) const override;
    SSVec getPackedSpectrum(const BilinearCoords& coords, uint32_t packet, int flags) const override;
    float getDecay(uint32_t x, uint32_t y, int flags) const override;
    float getDecay(const BilinearCoords& coords, int flags) const override;
    float getImportance(uint32_t x, uint32_t y) const override;
    float getImportance(const BilinearCoords& coords) const override;
    float getPower(uint32_t x, uint32_t y) const override;
    float getLuminousPower(uint32_t x, uint32_t y) const override;
    void accumulate(std::vector<double>* acc, uint32_t x, uint32_t y, float weight) const override;
    float accumulatedDecay(const std::vector<double>& acc) const override;
    float accumulatedImportance(const std::vector<double>& acc) const override;
    float accumulatedPower(const std::vector<double>& acc) const override;
    float accumulatedLuminousPower(const std::vector<double>& acc) const override;
    float accumulatedIntegral(const std::vector<double>& acc, SpectrumPtr s1, SpectrumPtr s2) const override;
    bool prepareType(const PrepareData& data) override;

    std::vector<uint8_t> pixels;
    std::vector<float> srgbToLinear;
    uint32_t alphaOffset = 0;
    float importanceWeight = 0.f;
    float powerWeight = 0.f;
    float luminousWeight = 0.f;

private:
    float linear(uint32_t x, uint32_t y) const { return srgbToLinear[pixels[x + static_cast<size_t>(y) * width]]; }
    float linearBilinear(const BilinearCoords& c) const;
};
