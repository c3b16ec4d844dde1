#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/imagebuffer.h"

class AbstractSceneNode;

namespace TextureResult
{

// The output a result made from a texture gets: none, an "rgbimage" output
// with a "gain" filter, or (spectral results) with a "spectoxyz" filter
// before the "gain" filter.
enum class Output { None, Gain, SpectralToXyzThenGain };

// Gives a render result made from a texture the nodes that describe it: an
// instrument "instrument" of type "defaultrawinstrument" holding a sensor
// "sensor" of the given type with the given spectrum children (in order),
// then the output "output" that `output` asks for, its filters named after
// their types. Node types that are not registered are left out.
void attachNodes(ImageBuffer& buffer, const std::string& sensorType,
                 const std::vector<std::shared_ptr<AbstractSceneNode>>& sensorSpectra, Output output);

// Copies of the engine's red, green and blue primaries named "R", "G", "B".
std::vector<std::shared_ptr<AbstractSceneNode>> primarySpectra();

// The channel descriptions of a result: the names, wavelength 0, response unknown.
std::vector<Gable::ChannelInfo> channels(const std::vector<std::string>& names);

// True when a result made for `channelCount` channels holds their storage: a
// result too large to allocate is left without channels (and still reads as
// valid, as an empty one does), so its lines must not be written.
bool holds(const ImageBuffer& buffer, std::size_t channelCount);

} // namespace TextureResult
