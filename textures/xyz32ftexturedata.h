/*
 * Declares the float XYZ texture, a three-channel FloatTextureData that adds the colour meaning of
 * its samples. The public overrides take a texel position or bilinear coordinates, and the private
 * xyz() helpers turn either into one vector. Queries with sampling flags pick their generator
 * through generator(); those without flags do not depend on the sampling mode. The matrix and
 * generators are shared state that prepareType() fills and the const look-ups only read.
 */
#pragma once

#include <memory>

#include "textures/floattexturedata.h"

namespace Gable
{
// A forward declaration is enough here, because the class only holds shared pointers to the
// generator and passes raw ones.
class XyzSpectrumGenerator;
}

// CIE X, Y, Z floats. Spectra come from the scene's XYZ-to-spectrum
// generators: the decay generator when the sampling flags carry 8, the
// default generator otherwise (and always for importance and power).
class Xyz32fTextureData : public FloatTextureData<3>
{
public:
    // The (u, v) look-ups of the base beside the pixel forms below.
    using AbstractTextureData::getChannel;
    using AbstractTextureData::getDecay;
    using AbstractTextureData::getImportance;
    using AbstractTextureData::getPackedSpectrum;

    Xyz32fTextureData() = default;

    static bool detectEXR(const Imf::Header& header);
    static std::shared_ptr<Xyz32fTextureData> fromImageBufferImp(const ImageBuffer& buffer, int x, int y, int w,
                                                                 int h);

    bool load(std::istream* stream, const RendererControl& control) override;
    ImageBuffer toImageBuffer() const override;
    bool writeInline(GableIO::Writer* writer) const override;
    bool readInlineInternal(GableIO::Reader* reader) override;
    int channelIndex(const std::string& name) const override;
    GableMath::Vec3<float> getRgbPix(uint32_t x, uint32_t y) const override;
    GableMath::Vec3<float> getXyzPix(uint32_t x, uint32_t y) const override;
    // Normals are the raw samples: no matrix, clamp or normalisation is applied.
    GableMath::Vec3<float> getNormalPix(uint32_t x, uint32_t y) const override { return getXyzPix(x, y); }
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

    // Set by prepareType() with each row divided by its sum; getRgbPix() depends on it.
    GableMath::Mat3<float> xyzToRgb;
    // Both generators are null until prepareType() runs and may be null after it, so test them
    // before use.
    std::shared_ptr<Gable::XyzSpectrumGenerator> defaultGenerator;
    std::shared_ptr<Gable::XyzSpectrumGenerator> decayGenerator;

private:
    // Returns a non-owning pointer, valid while the member keeps its generator, or null. A null
    // decay generator does not fall back to the default one.
    const Gable::XyzSpectrumGenerator* generator(int flags) const
    {
        return (flags & StoreFlag) ? decayGenerator.get() : defaultGenerator.get();
    }
    GableMath::Vec3<float> xyz(uint32_t x, uint32_t y) const
    {
        const float* s = samples(x, y);
        return GableMath::Vec3<float>(s[0], s[1], s[2]);
    }
    // Blends the XYZ values first, so a bilinear look-up evaluates the generator once instead of
    // mixing the spectra of several texels.
    GableMath::Vec3<float> xyz(const BilinearCoords& b) const
    {
        const auto s = blended(b);
        return GableMath::Vec3<float>(s[0], s[1], s[2]);
    }
};
