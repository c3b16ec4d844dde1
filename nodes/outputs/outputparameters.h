#pragma once

#include <string>
#include <vector>

#include "core/imagebuffer.h"
#include "gabletypes/gablevalue.h"

// Small pieces the output types share: the quantity words, reading a word of
// a fixed list from a value, and the row geometry of the images they hand out.
namespace OutputParameters
{

inline const std::vector<std::string>& quantityNames()
{
    static const std::vector<std::string> names = {"raw",         "sensorirradiance", "sceneradiance", "sceneirradiance",
                                                    "sensorpower", "sensorexposure",   "bsdf"};
    return names;
}

// The value's text must be one of the words exactly; *index then takes its
// position. Any other text leaves *index alone.
inline bool wordIndex(const GableTypes::Value& value, const std::vector<std::string>& words, int* index)
{
    const std::string text = value.toString(nullptr, 0, "\n");
    for (size_t i = 0; i < words.size(); ++i)
        if (words[i] == text) {
            *index = static_cast<int>(i);
            return true;
        }
    return false;
}

// Bytes of one row of an image of `width` pixels of `pixelBytes` each, rounded
// up to whole groups of eight pixels (a multiple of 32 bytes).
inline uint32_t groupStride(int32_t width, uint32_t pixelBytes)
{
    const uint32_t w8 = (static_cast<uint32_t>(width < 0 ? 0 : width) + 7u) & ~7u;
    return w8 * pixelBytes;
}

// The channel an output shows for a name: a channel of the result, a meta
// channel named by its own name (negative index), or the first channel for an
// empty name and for one that matches nothing.
inline int selectChannel(const ImageBuffer& result, const std::string& name)
{
    if (name.empty())
        return 0;
    const int c = result.channelIndex(name);
    return c >= result.channelCount() ? 0 : c;
}

} // namespace OutputParameters
