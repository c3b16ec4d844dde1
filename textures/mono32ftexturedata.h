/*
 * Answers texture look-ups for single-float pixels by treating the value as constant over
 * wavelength. Look-ups by pixel read the stored sample directly, while those by BilinearCoords
 * blend the neighbouring samples and then follow the same rule. Spectrum, decay and channel reads
 * return the value as it is; importance, power and luminous power multiply it by factors that
 * prepareType fills. Until then the factors are zero, and so are those results.
 */
#pragma once

#include <memory>
#include <string>

#include "textures/floattexturedata.h"

// One float per pixel, a flat spectrum of that value.
class Mono32fTextureData : public FloatTextureData<1>
{
public:
    // The (u, v) look-ups of the base beside the pixel forms below.
    using AbstractTextureData::getChannel;
    using AbstractTextureData::getDecay;
    using AbstractTextureData::getImportance;
    using AbstractTextureData::getPackedSpectrum;

    Mono32fTextureData() = default;

    static std::shared_ptr<Mono32fTextureData> fromImageBufferImp(const ImageBuffer& buffer, int x, int y, int w,
                                                                  int h);

    bool load(std::istream* stream, const RendererControl& control) override;
    ImageBuffer toImageBuffer() const override;
    bool writeInline(GableIO::Writer* writer) const override;
    bool readInlineInternal(GableIO::Reader* reader) override;
    // 0 for the store's channel name (an empty name matches a store without one).
    int channelIndex(const std::string& name) const override { return name == channelName ? 0 : -1; }
    GableMath::Vec3<float> getRgbPix(uint32_t x, uint32_t y) const override;
    GableMath::Vec3<float> getXyzPix(uint32_t x, uint32_t y) const override;
    // One value holds no direction, so each pixel has the same normal, straight along +z.
    GableMath::Vec3<float> getNormalPix(uint32_t, uint32_t) const override
    {
        return GableMath::Vec3<float>(0.f, 0.f, 1.f);
    }
    // The channel number is not looked at: with one sample per pixel, even the -1 that
    // channelIndex gives for an unknown name reads that sample.
    float getChannel(uint32_t x, uint32_t y, int) const override { return *samples(x, y); }
    float getChannel(const BilinearCoords& coords, int) const override { return blended(coords)[0]; }
    // The packet number is not needed, as a flat spectrum has the same value at every wavelength.
    SSVec getPackedSpectrum(uint32_t x, uint32_t y, uint32_t, int) const override { return SSVec(*samples(x, y)); }
    SSVec getPackedSpectrum(const BilinearCoords& coords, uint32_t, int) const override
    {
        return SSVec(blended(coords)[0]);
    }
    float getDecay(uint32_t x, uint32_t y, int) const override { return *samples(x, y); }
    float getDecay(const BilinearCoords& coords, int) const override { return blended(coords)[0]; }
    float getImportance(uint32_t x, uint32_t y) const override { return *samples(x, y) * importanceFactor; }
    float getImportance(const BilinearCoords& coords) const override { return blended(coords)[0] * importanceFactor; }
    float getPower(uint32_t x, uint32_t y) const override { return *samples(x, y) * powerFactor; }
    float getLuminousPower(uint32_t x, uint32_t y) const override { return *samples(x, y) * luminousFactor; }
    void accumulate(std::vector<double>* acc, uint32_t x, uint32_t y, float weight) const override;
    float accumulatedDecay(const std::vector<double>& acc) const override;
    float accumulatedImportance(const std::vector<double>& acc) const override;
    float accumulatedPower(const std::vector<double>& acc) const override;
    float accumulatedLuminousPower(const std::vector<double>& acc) const override;
    float accumulatedIntegral(const std::vector<double>& acc, SpectrumPtr s1, SpectrumPtr s2) const override;
    bool prepareType(const PrepareData& data) override;

    // Taken by load from the file's header; toImageBuffer uses it for the exported channel and for
    // its spectrum node.
    std::string channelName;
    float importanceFactor = 0.f;
    // Depends on the wavelength range given to prepareType, so a new range needs a new call.
    float powerFactor = 0.f;
    float luminousFactor = 0.f;
};
