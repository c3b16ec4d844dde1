/*
 * Serves colour, spectrum and power queries from one flat array of integer samples. Colour
 * look-ups turn three samples into linear values by table, and prepareType works out the numbers
 * that weight them; channel and normal look-ups use the raw samples instead. A derived class sets
 * width and height, decodes its file and passes the samples to takePixels, which marks the store
 * as loaded. prepareType has to run before spectrum, power and XYZ queries mean anything. Sums
 * over an area are gathered by accumulate, one per primary, and evaluated afterwards by the
 * accumulated functions.
 */
#pragma once

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "core/preparedata.h"
#include "gabletypes/color.h"
#include "nodes/spectra/abstractspectrum.h"
#include "textures/rgbprimaries.h"
#include "textures/srgbtable.h"
#include "textures/texturedata.h"
#include "textures/textureresult.h"

// The colour stores of integer images (8 or 16 bits per sample): four
// sRGB-encoded samples R, G, B, A per pixel as the file held them. Colours
// are decoded through a table; a pixel's spectrum is the sum of the three
// display primaries weighted by its linear R, G, B.
template <class Sample>
class RgbaIntegerTextureData : public AbstractTextureData
{
public:
    // The (u, v) look-ups of the base beside the pixel forms below.
    using AbstractTextureData::getChannel;
    using AbstractTextureData::getDecay;
    using AbstractTextureData::getImportance;
    using AbstractTextureData::getPackedSpectrum;

    // 255 for 8-bit samples and 65535 for 16-bit ones. A 4-byte Sample would shift by 32, which
    // the language leaves undefined.
    static constexpr uint32_t maxSample = (1u << (8 * sizeof(Sample))) - 1u;

    // Until a picture is taken, the array holds mid-range samples (128 or 32768), alpha included,
    // for the size the base starts with.
    RgbaIntegerTextureData()
        : pixels(static_cast<size_t>(width) * height * 4, static_cast<Sample>((maxSample + 1) / 2)),
          srgbToLinear(srgbDecodingTable(maxSample))
    {
    }

    bool isLoaded() const override { return loaded; }
    bool isOpaque() const override { return opaque; }

    int channelIndex(const std::string& name) const override
    {
        if (name.size() != 1)
            return -1;
        switch (name[0]) {
        case 'R': return 0;
        case 'G': return 1;
        case 'B': return 2;
        case 'A': return 3;
        default: return -1;
        }
    }

    // Final: the store's own look-ups, and shaders that know the store,
    // read it without a virtual call.
    GableMath::Vec3<float> getRgbPix(uint32_t x, uint32_t y) const final
    {
        const Sample* p = pixel(x, y);
        return GableMath::Vec3<float>(srgbToLinear[p[0]], srgbToLinear[p[1]], srgbToLinear[p[2]]);
    }
    GableMath::Vec3<float> getXyzPix(uint32_t x, uint32_t y) const override
    {
        return clampedPositive(rgbToXyz * getRgbPix(x, y));
    }
    GableMath::Vec3<float> getNormalPix(uint32_t x, uint32_t y) const override
    {
        // Normals are plain numbers, so the samples bypass the sRGB table. Red is flipped: in an
        // 8-bit picture sample 0 gives 1 and sample 255 gives -1, while green rises from -1 to 1.
        const Sample* p = pixel(x, y);
        const float k = 2.f / static_cast<float>(maxSample);
        return GableMath::Vec3<float>(1.f - k * p[0], k * p[1] - 1.f, k * p[2]);
    }
    float getChannel(uint32_t x, uint32_t y, int c) const override
    {
        return pixel(x, y)[sampleOf(c)] * (1.f / static_cast<float>(maxSample));
    }
    float getChannel(const BilinearCoords& b, int c) const override
    {
        // Raw samples are blended and then scaled, without sRGB decoding: half way between the
        // 8-bit values 0 and 255 the result is 0.5.
        const int k = sampleOf(c);
        return b.blend(static_cast<float>(pixel(b.x0, b.y0)[k]), static_cast<float>(pixel(b.x0, b.y1)[k]),
                       static_cast<float>(pixel(b.x1, b.y0)[k]), static_cast<float>(pixel(b.x1, b.y1)[k])) *
               (1.f / static_cast<float>(maxSample));
    }
    SSVec getPackedSpectrum(uint32_t x, uint32_t y, uint32_t packet, int) const override
    {
        return spectrumOf(getRgbPix(x, y), packet);
    }
    SSVec getPackedSpectrum(const BilinearCoords& b, uint32_t packet, int) const override
    {
        return spectrumOf(rgbBilinear(b), packet);
    }
    float getDecay(uint32_t x, uint32_t y, int) const override
    {
        const GableMath::Vec3<float> t = getRgbPix(x, y);
        return std::max(t.x, std::max(t.y, t.z));
    }
    float getDecay(const BilinearCoords& b, int) const override
    {
        // The maximum is taken after blending, so half way between pure red and pure green it is
        // 0.5 and not 1.
        const GableMath::Vec3<float> t = rgbBilinear(b);
        return std::max(t.x, std::max(t.y, t.z));
    }
    float getImportance(uint32_t x, uint32_t y) const override { return dot(getRgbPix(x, y), primaryAverages); }
    float getImportance(const BilinearCoords& b) const override { return dot(rgbBilinear(b), primaryAverages); }
    float getPower(uint32_t x, uint32_t y) const override { return dot(getRgbPix(x, y), primaryPowers); }
    float getLuminousPower(uint32_t x, uint32_t y) const override
    {
        return dot(getRgbPix(x, y), primaryLuminousPowers);
    }

    void accumulate(std::vector<double>* acc, uint32_t x, uint32_t y, float w) const override
    {
        // An empty vector is set up here. A vector of any other wrong size is reset too, which
        // drops what it held.
        if (acc->size() != 3)
            acc->assign(3, 0.0);
        const GableMath::Vec3<float> t = getRgbPix(x, y);
        (*acc)[0] += w * t.x;
        (*acc)[1] += w * t.y;
        (*acc)[2] += w * t.z;
    }
    float accumulatedDecay(const std::vector<double>& acc) const override { return RgbPrimaries::decay(acc); }
    float accumulatedImportance(const std::vector<double>& acc) const override
    {
        return RgbPrimaries::importance(primaries, acc);
    }
    float accumulatedPower(const std::vector<double>& acc) const override
    {
        return RgbPrimaries::power(primaries, acc);
    }
    float accumulatedLuminousPower(const std::vector<double>& acc) const override
    {
        return RgbPrimaries::luminousPower(primaries, acc);
    }
    float accumulatedIntegral(const std::vector<double>& acc, SpectrumPtr s1, SpectrumPtr s2) const override
    {
        return RgbPrimaries::integral(primaries, acc, s1, s2);
    }

    bool prepareType(const PrepareData& data) override
    {
        // A missing primary gets weight 0 and adds nothing to importance or power. Spectra are
        // stricter: they are 0 unless all three primaries are set.
        for (int k = 0; k < 3; ++k) {
            primaries[k] = data.commonSpectrum(4 + k);
            primaryAverages[k] = primaries[k] ? primaries[k]->average() : 0.f;
            primaryPowers[k] = primaries[k] ? primaries[k]->power() : 0.f;
            primaryLuminousPowers[k] = primaries[k] ? primaries[k]->luminousPower() : 0.f;
        }
        // These are bare pointers into the primaries, so they must be derived again whenever the
        // primaries change.
        primaryTables = RgbPrimaries::tablesOf(primaries);
        rgbToXyz = srgbToXyzMatrix();
        return true;
    }

    // Top row first, linear values; the sensor measures the engine's primaries.
    ImageBuffer toImageBuffer() const override
    {
        ImageBuffer buffer(TextureResult::channels({"R", "G", "B"}), static_cast<int32_t>(width),
                           static_cast<int32_t>(height));
        buffer.gain = 1.0;
        TextureResult::attachNodes(buffer, "custom", TextureResult::primarySpectra(), TextureResult::Output::Gain);
        // When this test fails, the buffer goes back without any pixels written.
        if (!TextureResult::holds(buffer, 3))
            return buffer;
        for (uint32_t i = 0; i < height; ++i)
            for (int k = 0; k < 3; ++k) {
                float* line = buffer.line(k, static_cast<int>(i));
                for (uint32_t j = 0; j < width; ++j)
                    line[j] = srgbToLinear[pixel(j, height - 1 - i)[k]];
            }
        return buffer;
    }

    std::vector<Sample> pixels;
    // Indexed directly by a sample value, so it needs maxSample + 1 entries.
    std::vector<float> srgbToLinear;
    SpectrumPtr primaries[3];
    RgbPrimaries::Tables primaryTables;
    float primaryAverages[3] = {0.f, 0.f, 0.f};
    float primaryPowers[3] = {0.f, 0.f, 0.f};
    float primaryLuminousPowers[3] = {0.f, 0.f, 0.f};
    GableMath::Mat3<float> rgbToXyz;

protected:
    // Takes decoded samples (four per pixel) as the new picture.
    bool takePixels(std::vector<Sample>&& samples)
    {
        // pixel() indexes without a bounds check and relies on this test: a 2 x 3 picture must
        // bring exactly 24 samples.
        if (samples.size() != static_cast<size_t>(width) * height * 4)
            return false;
        pixels = std::move(samples);
        opaque = true;
        // Alpha sits at indexes 3, 7, 11 and so on. The scan stops at the first value below the
        // maximum, so an opaque picture is read to its end.
        for (size_t i = 3; i < pixels.size() && opaque; i += 4)
            opaque = pixels[i] == static_cast<Sample>(maxSample);
        loaded = true;
        return true;
    }

private:
    bool opaque = false;
    // An index outside 0..3, such as the -1 that channelIndex returns for an unknown name, falls
    // back to green.
    static int sampleOf(int c) { return c >= 0 && c <= 3 ? c : 1; }
    const Sample* pixel(uint32_t x, uint32_t y) const
    {
        // The terms are widened before multiplying, so large pictures do not overflow 32 bits. In
        // a picture 10 wide, pixel (2, 1) starts at (2 + 10) * 4 = 48.
        return &pixels[(static_cast<size_t>(x) + static_cast<size_t>(y) * width) * 4];
    }
    // The four corners are decoded before blending, so interpolation works on linear values and
    // not on encoded samples.
    GableMath::Vec3<float> rgbBilinear(const BilinearCoords& b) const
    {
        return b.blend(getRgbPix(b.x0, b.y0), getRgbPix(b.x0, b.y1), getRgbPix(b.x1, b.y0), getRgbPix(b.x1, b.y1));
    }
    SSVec spectrumOf(const GableMath::Vec3<float>& t, uint32_t packet) const
    {
        return RgbPrimaries::spectrum(primaryTables, primaries, t.x, t.y, t.z, packet);
    }
    static float dot(const GableMath::Vec3<float>& t, const float* w) { return t.x * w[0] + t.y * w[1] + t.z * w[2]; }
};
