/*
 * Holds textures whose texels are three floats X, Y, Z, and answers colour, spectrum, decay and
 * power queries on them. Data enters from an OpenEXR stream, an image buffer window or an inline
 * payload, and is read back through samples() for one texel or blended() for a bilinear mix. Those
 * values then go to a spectrum generator or through xyzToRgb. prepareType() has to run before the
 * look-ups: it sets the matrix and both generators, and a null generator makes the queries that
 * need it return zero.
 */
#include "textures/xyz32ftexturedata.h"

#include <ImfChannelList.h>
#include <ImfHeader.h>

#include "core/preparedata.h"
#include "gabletypes/color.h"
#include "gabletypes/colortools.h"
#include "gabletypes/gablelog.h"
#include "textures/textureresult.h"

namespace
{
// Maps an index outside 0..2 to 1, the Y sample, so the array access stays in bounds. The -1 that
// channelIndex() gives for an unknown name therefore reads Y.
int sampleOf(int c)
{
    return c >= 0 && c <= 2 ? c : 1;
}
} // namespace

bool Xyz32fTextureData::detectEXR(const Imf::Header& header)
{
    const Imf::ChannelList& list = header.channels();
    // Extra channels such as alpha do not matter, but all three names must be present, in upper
    // case.
    return list.findChannel("X") && list.findChannel("Y") && list.findChannel("Z");
}

bool Xyz32fTextureData::load(std::istream* stream, const RendererControl& control)
{
    // The callback checks the header and then names the channels to read. Their order fixes the
    // sample order, and xyz() and channelIndex() rely on X, Y, Z being samples 0, 1, 2.
    return loadExr(stream, control, [this](const Imf::Header& header, std::vector<std::string>* names) {
        if (!detectEXR(header)) {
            GABLE_LOG_WARN("Channels XYZ not found in OpenEXR image : {}", sourceName());
            return false;
        }
        *names = {"X", "Y", "Z"};
        return true;
    });
}

std::shared_ptr<Xyz32fTextureData> Xyz32fTextureData::fromImageBufferImp(const ImageBuffer& buffer, int x, int y,
                                                                         int w, int h)
{
    // Tested first so that the indices taken below refer to channels that exist.
    if (!buffer.hasChannel("X") || !buffer.hasChannel("Y") || !buffer.hasChannel("Z"))
        return nullptr;
    const int channels[3] = {buffer.channelIndex("X"), buffer.channelIndex("Y"), buffer.channelIndex("Z")};
    // One factor per entry of `channels`, in the same order; Y has factor 1.
    const float scales[3] = {0.9505f, 1.f, 1.089f};
    return importWindow<Xyz32fTextureData>(buffer, channels, scales, x, y, w, h);
}

ImageBuffer Xyz32fTextureData::toImageBuffer() const
{
    ImageBuffer buffer = exportBuffer({"X", "Y", "Z"});
    TextureResult::attachNodes(buffer, "ciexyz", {}, TextureResult::Output::Gain);
    return buffer;
}

bool Xyz32fTextureData::writeInline(GableIO::Writer* writer) const
{
    return writeInlinePayload(writer, "xyz32f");
}

bool Xyz32fTextureData::readInlineInternal(GableIO::Reader* reader)
{
    return readInlinePayload(reader);
}

int Xyz32fTextureData::channelIndex(const std::string& name) const
{
    if (name == "X")
        return 0;
    if (name == "Y")
        return 1;
    if (name == "Z")
        return 2;
    return -1;
}

GableMath::Vec3<float> Xyz32fTextureData::getRgbPix(uint32_t x, uint32_t y) const
{
    // The matrix has negative entries, so non-negative XYZ can still give a negative component:
    // (0, 1, 0) gives a negative red. Hence the clamp comes after the product.
    return clampedPositive(xyzToRgb * xyz(x, y));
}

GableMath::Vec3<float> Xyz32fTextureData::getXyzPix(uint32_t x, uint32_t y) const
{
    return xyz(x, y);
}

float Xyz32fTextureData::getChannel(uint32_t x, uint32_t y, int c) const
{
    return samples(x, y)[sampleOf(c)];
}

float Xyz32fTextureData::getChannel(const BilinearCoords& b, int c) const
{
    return blended(b)[static_cast<size_t>(sampleOf(c))];
}

SSVec Xyz32fTextureData::getPackedSpectrum(uint32_t x, uint32_t y, uint32_t packet, int flags) const
{
    // Starts at zero so that a null generator yields a black packet. The generator writes through
    // the float pointer, which relies on SSVec being laid out as plain packed floats.
    SSVec out(0.f);
    if (const auto* g = generator(flags))
        g->getPackedSpectrum(reinterpret_cast<float*>(&out), xyz(x, y), packet);
    return out;
}

SSVec Xyz32fTextureData::getPackedSpectrum(const BilinearCoords& b, uint32_t packet, int flags) const
{
    SSVec out(0.f);
    if (const auto* g = generator(flags))
        g->getPackedSpectrum(reinterpret_cast<float*>(&out), xyz(b), packet);
    return out;
}

float Xyz32fTextureData::getDecay(uint32_t x, uint32_t y, int flags) const
{
    const auto* g = generator(flags);
    return g ? g->getDecay(xyz(x, y)) : 0.f;
}

float Xyz32fTextureData::getDecay(const BilinearCoords& b, int flags) const
{
    const auto* g = generator(flags);
    return g ? g->getDecay(xyz(b)) : 0.f;
}

float Xyz32fTextureData::getImportance(uint32_t x, uint32_t y) const
{
    return defaultGenerator ? defaultGenerator->getImportance(xyz(x, y)) : 0.f;
}

float Xyz32fTextureData::getImportance(const BilinearCoords& b) const
{
    return defaultGenerator ? defaultGenerator->getImportance(xyz(b)) : 0.f;
}

float Xyz32fTextureData::getPower(uint32_t x, uint32_t y) const
{
    return defaultGenerator ? defaultGenerator->getPower(xyz(x, y)) : 0.f;
}

float Xyz32fTextureData::getLuminousPower(uint32_t x, uint32_t y) const
{
    // A static call that needs no generator, so it works even before prepareType().
    return Gable::XyzSpectrumGenerator::getLuminousPower(xyz(x, y));
}

void Xyz32fTextureData::accumulate(std::vector<double>* acc, uint32_t x, uint32_t y, float w) const
{
    // The weight is applied to X, Y and Z before summing. No generator takes part, so one
    // accumulator can serve all the accumulated...() queries afterwards; `acc` must not be null.
    const GableMath::Vec3<float> c = xyz(x, y);
    Gable::XyzSpectrumGenerator::accumulate(*acc, GableMath::Vec3<float>(w * c.x, w * c.y, w * c.z));
}

float Xyz32fTextureData::accumulatedDecay(const std::vector<double>& acc) const
{
    // Decay is evaluated with the decay generator, whereas the other accumulated queries use the
    // default one.
    return decayGenerator ? decayGenerator->accumulatedDecay(acc) : 0.f;
}

float Xyz32fTextureData::accumulatedImportance(const std::vector<double>& acc) const
{
    return defaultGenerator ? defaultGenerator->accumulatedImportance(acc) : 0.f;
}

float Xyz32fTextureData::accumulatedPower(const std::vector<double>& acc) const
{
    return defaultGenerator ? defaultGenerator->accumulatedPower(acc) : 0.f;
}

float Xyz32fTextureData::accumulatedLuminousPower(const std::vector<double>& acc) const
{
    return defaultGenerator ? defaultGenerator->accumulatedLuminousPower(acc) : 0.f;
}

float Xyz32fTextureData::accumulatedIntegral(const std::vector<double>& acc, SpectrumPtr s1, SpectrumPtr s2) const
{
    return defaultGenerator ? defaultGenerator->accumulatedIntegral(acc, s1, s2) : 0.f;
}

bool Xyz32fTextureData::prepareType(const PrepareData& data)
{
    defaultGenerator = data.xyzSpectrumGenerator(Gable::XyzSpectrumGenerator::Intensity);
    decayGenerator = data.xyzSpectrumGenerator(Gable::XyzSpectrumGenerator::Coefficient);
    // Rows normalised so that X = Y = Z gives a neutral grey.
    const GableMath::Mat3<float> m = GableTypes::matrixXYZtoRGB(GableTypes::ColorSpaceSRGB);
    GableMath::Mat3<float> n;
    for (int r = 0; r < 3; ++r) {
        // With X = Y = Z = 0.5, each RGB component becomes 0.5 * sum / sum = 0.5, whatever the
        // row.
        const float sum = m(r, 0) + m(r, 1) + m(r, 2);
        for (int c = 0; c < 3; ++c)
            n(r, c) = m(r, c) / sum;
    }
    xyzToRgb = n;
    return true;
}
