/*
 * Answers texture look-ups for three-float pixels, where the samples act as weights of the red,
 * green and blue primaries. Bilinear look-ups blend the three samples first and then follow the
 * path of the pixel form. What depends on the primaries is cached in the public members at the
 * end, which prepareType fills, so a look-up needs only a few multiplications or the prepared
 * tables. Channel, decay and normal reads use the samples alone and need no preparation.
 */
#pragma once

#include <memory>

#include "textures/floattexturedata.h"
#include "textures/rgbprimaries.h"

// Linear R, G, B floats. A pixel's spectrum is the display primaries weighted
// by its three samples.
class Rgb32fTextureData : public FloatTextureData<3>
{
public:
    // The (u, v) look-ups of the base beside the pixel forms below.
    using AbstractTextureData::getChannel;
    using AbstractTextureData::getDecay;
    using AbstractTextureData::getImportance;
    using AbstractTextureData::getPackedSpectrum;

    Rgb32fTextureData() = default;

    // Channels named exactly "R", "G" and "B" (others may be present).
    static bool detectEXR(const Imf::Header& header);
    // Gives null unless the buffer has channels named R, G and B; others may be present.
    static std::shared_ptr<Rgb32fTextureData> fromImageBufferImp(const ImageBuffer& buffer, int x, int y, int w,
                                                                 int h);

    bool load(std::istream* stream, const RendererControl& control) override;
    ImageBuffer toImageBuffer() const override;
    bool writeInline(GableIO::Writer* writer) const override;
    bool readInlineInternal(GableIO::Reader* reader) override;
    // Gives -1 for any name other than R, G or B; getChannel answers that number with the green
    // sample.
    int channelIndex(const std::string& name) const override;
    GableMath::Vec3<float> getRgbPix(uint32_t x, uint32_t y) const override;
    GableMath::Vec3<float> getXyzPix(uint32_t x, uint32_t y) const override;
    GableMath::Vec3<float> getNormalPix(uint32_t x, uint32_t y) const override;
    float getChannel(uint32_t x, uint32_t y, int c) const override;
    float getChannel(const BilinearCoords& coords, int c) const override;
    SSVec getPackedSpectrum(uint32_t x, uint32_t y, uint32_t packet, int flags) const override;
    SSVec getPackedSpectrum(const BilinearCoords& coords, uint32_t packet, int flags) const override;
    // The largest of the three samples, not their sum or average.
    float getDecay(uint32_t x, uint32_t y, int flags) const override;
    float getDecay(const BilinearCoords& coords, int flags) const override;
    float getImportance(uint32_t x, uint32_t y) const override;
    float getImportance(const BilinearCoords& coords) const override;
    float getPower(uint32_t x, uint32_t y) const override;
    float getLuminousPower(uint32_t x, uint32_t y) const override;
    // Expects the same vector on each call and keeps one sum per sample in it, for the accumulated
    // functions below.
    void accumulate(std::vector<double>* acc, uint32_t x, uint32_t y, float weight) const override;
    float accumulatedDecay(const std::vector<double>& acc) const override;
    float accumulatedImportance(const std::vector<double>& acc) const override;
    float accumulatedPower(const std::vector<double>& acc) const override;
    float accumulatedLuminousPower(const std::vector<double>& acc) const override;
    float accumulatedIntegral(const std::vector<double>& acc, SpectrumPtr s1, SpectrumPtr s2) const override;
    bool prepareType(const PrepareData& data) override;

    // In the order R, G, B. Entries can be null, and prepareType then sets their factors to 0.
    SpectrumPtr primaries[3];
    RgbPrimaries::Tables primaryTables;
    // Average of each primary; the next two arrays hold its power and luminous power. All are zero
    // until prepareType runs, and so are the pixel results made from them.
    float importanceFactors[3] = {0.f, 0.f, 0.f};
    float powerFactors[3] = {0.f, 0.f, 0.f};
    float luminousFactors[3] = {0.f, 0.f, 0.f};
    GableMath::Mat3<float> rgbToXyz;

private:
    // The one place where samples become a spectrum, shared by the pixel and bilinear forms; rgb
    // must point to three floats.
    SSVec spectrumOf(const float* rgb, uint32_t packet) const;
};
