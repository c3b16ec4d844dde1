#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <ImfForward.h>

#include "textures/texturedata.h"

// A spectral picture: one float per channel and pixel, each channel standing
// for one wavelength (metres). Channels are kept in ascending wavelength
// order; a pixel's spectrum interpolates linearly between neighbouring
// channels (hat-shaped basis spectra that sum to 1 everywhere) and keeps the
// end values beyond the first and last channel.
class Sp32fTextureData : public AbstractTextureData
{
public:
    using AbstractTextureData::getChannel;
    using AbstractTextureData::getDecay;
    using AbstractTextureData::getImportance;
    using AbstractTextureData::getPackedSpectrum;

    static constexpr uint32_t chunkShift = 20;
    static constexpr uint32_t chunkPixels = 1u << chunkShift;
    static constexpr uint64_t maxPixels = 1ull << 31;

    Sp32fTextureData() = default;

    // Wavelength -> channel name of a header whose every channel carries a
    // positive "<name>.wavelength" attribute; empty for any other header.
    static std::map<float, std::string> readChannelList(const Imf::Header& header);
    static bool detectEXR(const Imf::Header& header) { return !readChannelList(header).empty(); }
    static std::shared_ptr<Sp32fTextureData> fromImageBufferImp(const ImageBuffer& buffer, int x, int y, int w,
                                                                int h);

    bool load(std::istream* stream, const RendererControl& control) override;
    bool isLoaded() const override { return loaded; }
    ImageBuffer toImageBuffer() const override;
    bool writeInline(GableIO::Writer* writer) const override;
    bool readInlineInternal(GableIO::Reader* reader) override;
    int channelIndex(const std::string& name) const override;
    GableMath::Vec3<float> getRgbPix(uint32_t x, uint32_t y) const override;
    GableMath::Vec3<float> getXyzPix(uint32_t x, uint32_t y) const override;
    GableMath::Vec3<float> getNormalPix(uint32_t, uint32_t) const override
    {
        return GableMath::Vec3<float>(0.f, 0.f, 1.f);
    }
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

    // The floats of pixel (x, y), channelCount of them; checked access.
    const float* samples(uint32_t x, uint32_t y) const;
    float* samples(uint32_t x, uint32_t y) { return const_cast<float*>(std::as_const(*this).samples(x, y)); }
    // Chunks for count pixels of stride floats, zero-filled.
    void allocate(uint64_t count);

    uint32_t channelCount = 0;
    uint32_t stride = 1;
    std::vector<std::vector<float>> chunks;
    std::vector<SpectrumPtr> basis;
    std::vector<float> importanceFactors;
    std::vector<float> powerFactors;
    std::vector<float> luminousFactors;
    std::map<float, std::string> channels;

private:
    float dot(const float* v, const std::vector<float>& factors) const;
    std::vector<float> blended(const BilinearCoords& b) const;
    SSVec spectrumOf(const float* v, uint32_t packet) const;
    template <class F>
    float accumulated(const std::vector<double>& acc, F&& term) const;
};
