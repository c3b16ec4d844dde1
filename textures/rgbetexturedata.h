/*
 * Gives the three numbers of a decoded Radiance pixel their meaning as weights of the red, green
 * and blue primaries. Queries start from the base's decoded value, at a pixel or at bilinear
 * coordinates, and combine it with the spectra and factors held here. prepareType fills those
 * members, so it has to come before any spectral or power query.
 */
#pragma once

#include "textures/radiancetexturedata.h"
#include "textures/rgbprimaries.h"

// Radiance HDR pictures of RGBE pixels. A pixel's spectrum is the display
// primaries weighted by its decoded r, g, b.
class RgbeTextureData : public RadianceTextureData
{
public:
    // The (u, v) look-ups of the base beside the pixel forms below.
    using AbstractTextureData::getChannel;
    using AbstractTextureData::getDecay;
    using AbstractTextureData::getImportance;
    using AbstractTextureData::getPackedSpectrum;

    RgbeTextureData() = default;

    bool load(std::istream* stream, const RendererControl& control) override;
    ImageBuffer toImageBuffer() const override;
    int channelIndex(const std::string& name) const override;
    // Uses no primaries, so it does not depend on prepareType.
    GableMath::Vec3<float> getRgbPix(uint32_t x, uint32_t y) const override { return decoded(x, y); }
    GableMath::Vec3<float> getXyzPix(uint32_t x, uint32_t y) const override;
    GableMath::Vec3<float> getNormalPix(uint32_t x, uint32_t y) const override;
    float getChannel(uint32_t x, uint32_t y, int c) const override { return pick(decoded(x, y), c); }
    float getChannel(const BilinearCoords& coords, int c) const override { return pick(decoded(coords), c); }
    SSVec getPackedSpectrum(uint32_t x, uint32_t y, uint32_t packet, int flags) const override;
    SSVec getPackedSpectrum(const BilinearCoords& coords, uint32_t packet, int flags) const override;
    float getDecay(uint32_t x, uint32_t y, int flags) const override;
    float getDecay(const BilinearCoords& coords, int flags) const override;
    float getImportance(uint32_t x, uint32_t y) const override;
    float getImportance(const BilinearCoords& coords) const override;
    float getPower(uint32_t x, uint32_t y) const override;
    float getLuminousPower(uint32_t x, uint32_t y) const override;
    // The caller keeps acc between calls and then passes it to the accumulated functions, which
    // return 0 for any size other than three.
    void accumulate(std::vector<double>* acc, uint32_t x, uint32_t y, float weight) const override;
    float accumulatedDecay(const std::vector<double>& acc) const override;
    float accumulatedImportance(const std::vector<double>& acc) const override;
    float accumulatedPower(const std::vector<double>& acc) const override;
    float accumulatedLuminousPower(const std::vector<double>& acc) const override;
    float accumulatedIntegral(const std::vector<double>& acc, SpectrumPtr s1, SpectrumPtr s2) const override;
    bool prepareType(const PrepareData& data) override;

    // Shared ownership keeps the spectra alive for the bare pointers in primaryTables. An entry
    // may be null, and the spectrum of every pixel is then 0.
    SpectrumPtr primaries[3];
    RgbPrimaries::Tables primaryTables;
    // The average, power and luminous power of the primaries are kept in r, g, b order in these
    // three vectors. They replace virtual calls per pixel and stay 0 until prepareType runs.
    GableMath::Vec3<float> importanceFactors{0.f, 0.f, 0.f};
    GableMath::Vec3<float> powerFactors{0.f, 0.f, 0.f};
    GableMath::Vec3<float> luminousFactors{0.f, 0.f, 0.f};

private:
    // 0 red, 2 blue, any other index green.
    static float pick(const GableMath::Vec3<float>& v, int c) { return c == 0 ? v.x : (c == 2 ? v.z : v.y); }
    SSVec spectrumOf(const GableMath::Vec3<float>& rgb, uint32_t packet) const;
};
