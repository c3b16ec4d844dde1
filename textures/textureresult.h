#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/imagebuffer.h"

class AbstractSceneNode;

namespace TextureResult
{

// Gives a render result made from a texture the nodes that describe it: an
// instrument "instrument" of type "defaultrawinstrument" holding a sensor
// "sensor" of the given type with the given spectrum children (in order),
// then, when withOutput is set, an output "output" of type "rgbimage"
// holding a "gain" filter. Node types that are not registered are left out.
void attachNodes(ImageBuffer& buffer, const std::string& sensorType,
                 const std::vector<std::shared_ptr<AbstractSceneNode>>& sensorSpectra, bool withOutput);

// Copies of the engine's red, green and blue primaries named "R", "G", "B".
std::vector<std::shared_ptr<AbstractSceneNode>> primarySpectra();

// The channel descriptions of a result: the names, wavelength 0, response unknown.
std::vector<Gable::ChannelInfo> channels(const std::vector<std::string>& names);

} // namespace TextureResult
