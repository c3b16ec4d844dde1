/*
 * Supplies what an image made from a texture carries besides its pixels: channel descriptions, a
 * tree of instrument, sensor and output nodes, and a check that its storage exists. The nodes come
 * from the AbstractSceneNode factory by type name, and a null result is skipped, so the tree may
 * be partial. The functions share no state of their own; primarySpectra() reads the engine's
 * global primaries and hands out renamed clones.
 */
#include "textures/textureresult.h"

#include <vector>

#include "common/common.h"
#include "nodes/instruments/abstractinstrument.h"
#include "nodes/scenenode/abstractscenenode.h"
#include "nodes/spectra/abstractspectrum.h"
#if __has_include("nodes/outputs/abstractoutput.h")
#include "nodes/outputs/abstractoutput.h"
// dynamic_pointer_cast needs the complete AbstractOutput type, so buffer.output is assigned only
// when this macro is set.
#define GABLE_TEXTURE_RESULT_OUTPUT 1
#endif

namespace TextureResult
{

void attachNodes(ImageBuffer& buffer, const std::string& sensorType,
                 const std::vector<std::shared_ptr<AbstractSceneNode>>& sensorSpectra, Output kind)
{
    auto instrument = AbstractSceneNode::createObject("instrument", "defaultrawinstrument", "instrument");
    auto sensor = AbstractSceneNode::createObject("sensor", sensorType, "sensor");
    if (sensor)
        for (const auto& spectrum : sensorSpectra)
            if (spectrum)
                sensor->setChild(spectrum);
    // Stays null for Output::None, which also makes the cast below clear buffer.output.
    std::shared_ptr<AbstractSceneNode> output;
    if (kind != Output::None) {
        output = AbstractSceneNode::createObject("output", "rgbimage", "output");
        std::vector<const char*> filters;
        if (kind == Output::SpectralToXyzThenGain)
            filters.push_back("spectoxyz");
        filters.push_back("gain");
        if (output)
            for (const char* type : filters)
                if (auto filter = AbstractSceneNode::createObject("filter", type, type))
                    output->setChild(filter);
    }
    if (instrument) {
        if (sensor)
            instrument->setChild(sensor);
        if (output)
            instrument->setChild(output);
        buffer.instrument = std::dynamic_pointer_cast<AbstractInstrument>(instrument);
    }
#ifdef GABLE_TEXTURE_RESULT_OUTPUT
    // Sits outside the instrument test, so the output is stored even when no instrument could be
    // created.
    buffer.output = std::dynamic_pointer_cast<AbstractOutput>(output);
#endif
}

std::vector<std::shared_ptr<AbstractSceneNode>> primarySpectra()
{
    std::vector<std::shared_ptr<AbstractSceneNode>> out;
    const Common::SpectrumPtr* primaries[3] = {&Common::_primaryR, &Common::_primaryG, &Common::_primaryB};
    const char* names[3] = {"R", "G", "B"};
    for (int i = 0; i < 3; ++i) {
        // A missing primary is skipped without shifting the names: with no green, the result is
        // "R", "B".
        if (!*primaries[i])
            continue;
        // The clone is renamed, so the shared primary keeps its own name.
        std::shared_ptr<AbstractSceneNode> copy((*primaries[i])->clone());
        copy->setName(names[i]);
        out.push_back(std::move(copy));
    }
    return out;
}

std::vector<Gable::ChannelInfo> channels(const std::vector<std::string>& names)
{
    std::vector<Gable::ChannelInfo> out;
    for (const std::string& n : names)
        out.emplace_back(0.f, n, Gable::ResponseUnknown);
    return out;
}

bool holds(const ImageBuffer& buffer, std::size_t channelCount)
{
    // A failed three-channel allocation has 0 channels, and 0 != 3 gives false.
    return buffer.isValid() && channelCount > 0 && buffer.channelCount() == static_cast<int>(channelCount);
}

} // namespace TextureResult
