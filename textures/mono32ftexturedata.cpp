/*
 * Stores a picture with one float per pixel, read as the level of a flat spectrum. Pixels come
 * from an OpenEXR stream, a window of an ImageBuffer or an inline payload, and each of these paths
 * hands the work to helpers shared with the other float stores. prepareType measures a flat
 * spectrum of value 1, and the importance, power and luminous results are the sample times those
 * measures, so it has to run before them. Weighted sums over many pixels are built by accumulate
 * and read by the accumulated functions.
 */
#include "textures/mono32ftexturedata.h"

#include <ImfChannelList.h>
#include <ImfHeader.h>

#include "core/preparedata.h"
#include "gabletypes/color.h"
#include "gabletypes/gablelog.h"
#include "nodes/scenenode/abstractscenenode.h"
#include "nodes/spectra/uniformspectrum.h"
#include "textures/textureresult.h"

bool Mono32fTextureData::load(std::istream* stream, const RendererControl& control)
{
    // The callback tells loadExr which channel to read, or returns false when the header lists
    // none.
    return loadExr(stream, control, [this](const Imf::Header& header, std::vector<std::string>* names) {
        const Imf::ChannelList& list = header.channels();
        if (list.begin() == list.end()) {
            GABLE_LOG_WARN("No channels in OpenEXR image : {}", sourceName());
            return false;
        }
        // The library keeps the list ordered by name: the first one is taken.
        channelName = list.begin().name();
        *names = {channelName};
        return true;
    });
}

std::shared_ptr<Mono32fTextureData> Mono32fTextureData::fromImageBufferImp(const ImageBuffer& buffer, int x, int y,
                                                                           int w, int h)
{
    // Only a buffer with exactly one channel fits; the caller must expect null for any other
    // count.
    if (buffer.channelCount() != 1)
        return nullptr;
    const int channels[1] = {0};
    const float scales[1] = {1.f};
    return importWindow<Mono32fTextureData>(buffer, channels, scales, x, y, w, h);
}

ImageBuffer Mono32fTextureData::toImageBuffer() const
{
    ImageBuffer buffer = exportBuffer({channelName});
    TextureResult::attachNodes(buffer, "custom", {AbstractSceneNode::createObject("spectrum", "uniform", channelName)},
                               TextureResult::Output::Gain);
    return buffer;
}

bool Mono32fTextureData::writeInline(GableIO::Writer* writer) const
{
    return writeInlinePayload(writer, "mono32f");
}

bool Mono32fTextureData::readInlineInternal(GableIO::Reader* reader)
{
    return readInlinePayload(reader);
}

GableMath::Vec3<float> Mono32fTextureData::getRgbPix(uint32_t x, uint32_t y) const
{
    // Same as the matrix times (v, v, v), the triple getXyzPix returns: each component is v times
    // the sum of its matrix row.
    const GableMath::Mat3<float> m = GableTypes::matrixXYZtoRGB(GableTypes::ColorSpaceSRGB);
    const float v = *samples(x, y);
    return GableMath::Vec3<float>(v * (m(0, 0) + m(0, 1) + m(0, 2)), v * (m(1, 0) + m(1, 1) + m(1, 2)),
                                  v * (m(2, 0) + m(2, 1) + m(2, 2)));
}

GableMath::Vec3<float> Mono32fTextureData::getXyzPix(uint32_t x, uint32_t y) const
{
    return GableMath::Vec3<float>(*samples(x, y));
}

void Mono32fTextureData::accumulate(std::vector<double>* acc, uint32_t x, uint32_t y, float w) const
{
    // A vector of another size, such as an empty one, restarts from a single zero, and whatever it
    // held is dropped.
    if (acc->size() != 1)
        acc->assign(1, 0.0);
    (*acc)[0] += w * *samples(x, y);
}

float Mono32fTextureData::accumulatedDecay(const std::vector<double>& acc) const
{
    return acc.size() == 1 ? static_cast<float>(acc[0]) : 0.f;
}

float Mono32fTextureData::accumulatedImportance(const std::vector<double>& acc) const
{
    return acc.size() == 1 ? static_cast<float>(acc[0] * importanceFactor) : 0.f;
}

float Mono32fTextureData::accumulatedPower(const std::vector<double>& acc) const
{
    return acc.size() == 1 ? static_cast<float>(acc[0] * powerFactor) : 0.f;
}

float Mono32fTextureData::accumulatedLuminousPower(const std::vector<double>& acc) const
{
    return acc.size() == 1 ? static_cast<float>(acc[0] * luminousFactor) : 0.f;
}

float Mono32fTextureData::accumulatedIntegral(const std::vector<double>& acc, SpectrumPtr s1, SpectrumPtr s2) const
{
    if (acc.size() != 1)
        return 0.f;
    // With no s1 the result is the plain power and s2 is not looked at; with both, the sum scales
    // the integral of their product.
    if (!s1)
        return static_cast<float>(acc[0] * powerFactor);
    if (s2)
        return static_cast<float>(acc[0] * s1->productIntegral(*s2));
    return static_cast<float>(acc[0] * s1->integral());
}

bool Mono32fTextureData::prepareType(const PrepareData& data)
{
    // A temporary node: prepared on its own, outside the scene's per-node states.
    UniformSpectrum unit("sp", 1.f);
    unit.prepareNode(data);
    importanceFactor = unit.average();
    // A flat spectrum of 1 integrates to the width of the range: from 400 to 700 the factor is
    // 300, and a sample of 0.5 then has power 150.
    powerFactor = static_cast<float>(data.maxWavelength() - data.minWavelength()) * unit.m_value;
    luminousFactor = unit.luminousPower();
    return true;
}
