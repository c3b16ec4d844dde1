#pragma once

#include <array>
#include <cmath>
#include <functional>

#include "core/imagebuffer.h"

// Helpers shared by the filters of the colour family.
namespace FilterTools {

// The three colour channels of a result: "R", "G", "B" when all three exist,
// else "X", "Y", "Z".
struct ColourChannels
{
    std::array<int, 3> index{{-1, -1, -1}};
    bool rgb = false;
    // One channel stands for all three (index {0, 0, 0}), see shownChannels.
    bool grey = false;
    bool valid() const { return index[0] >= 0; }
};

// The index of the first channel of that name; -1 when there is none.
inline int channelNamed(const ImageBuffer& result, const char* name)
{
    for (size_t i = 0; i < result.channelInfos.size(); ++i)
        if (result.channelInfos[i].name == name)
            return static_cast<int>(i);
    return -1;
}

inline ColourChannels colourChannels(const ImageBuffer& result)
{
    ColourChannels c;
    const int r = channelNamed(result, "R"), g = channelNamed(result, "G"), b = channelNamed(result, "B");
    if (r >= 0 && g >= 0 && b >= 0) {
        c.index = {r, g, b};
        c.rgb = true;
        return c;
    }
    const int x = channelNamed(result, "X"), y = channelNamed(result, "Y"), z = channelNamed(result, "Z");
    if (x >= 0 && y >= 0 && z >= 0)
        c.index = {x, y, z};
    return c;
}

// Whether a tone filter takes the result: a raw quantity with colour
// channels (R, G, B or X, Y, Z).
inline bool rawColourResult(const ImageBuffer* result, int quantity)
{
    return result && quantity == Gable::QuantityRaw && colourChannels(*result).valid();
}

// The channels of what the picture outputs draw: the colour channels, or,
// for a result without them (an energy sensor's "E", spectral bands), the
// first channel as a grey, R = G = B, whose luminance is the channel itself.
// The exposure and tone filters of the pictures measure and map this, so
// that such a result is shown rather than left at gain 1, where a camera's
// exposure of 1e-5 draws black.
inline ColourChannels shownChannels(const ImageBuffer& result)
{
    ColourChannels c = colourChannels(result);
    if (!c.valid() && result.channelCount() > 0) {
        c.index = {0, 0, 0};
        c.grey = true;
    }
    return c;
}

// Whether a filter of the picture takes the result: a raw quantity with
// any channel.
inline bool rawShownResult(const ImageBuffer* result, int quantity)
{
    return result && quantity == Gable::QuantityRaw && shownChannels(*result).valid();
}

// Rec. 709 luminance as the gain filters form it: 0.0722 B + (0.2126 R +
// 0.7152 G), each step a fused multiply-add.
inline float rec709Luminance(float r, float g, float b)
{
    return std::fma(0.0722f, b, std::fma(0.7152f, g, 0.2126f * r));
}

// Calls visit(luminance) for every pixel, row by row, left to right; the
// luminance of an XYZ result is its Y, that of a grey its one channel.
template <class Visit>
void forEachLuminance(const ImageBuffer& result, const ColourChannels& c, Visit&& visit)
{
    for (int y = 0; y < result.height; ++y) {
        const float* p0 = result.line(c.index[0], y);
        const float* p1 = result.line(c.index[1], y);
        const float* p2 = result.line(c.index[2], y);
        if (!p0 || !p1 || !p2)
            return;
        if (c.rgb)
            for (int x = 0; x < result.width; ++x)
                visit(rec709Luminance(p0[x], p1[x], p2[x]));
        else
            for (int x = 0; x < result.width; ++x)
                visit(p1[x]);
    }
}

// True when every colour channel has host storage of the result's size.
inline bool hasHostPixels(const ImageBuffer& result, const ColourChannels& c)
{
    for (int i : c.index) {
        const PixBuffer<float>* b = result.constChannel(i);
        if (!b || !b->data || b->width < static_cast<uint32_t>(result.width) ||
            b->height < static_cast<uint32_t>(result.height))
            return false;
    }
    return true;
}

// Runs a host-only operation on a result that may live on the OpenCL
// device: there the work is done on a host copy, which then goes back to
// the device and replaces the result. A copy that cannot be read back leaves
// the result as it was and reports false.
inline bool onHost(ImageBuffer* result, const std::function<bool(ImageBuffer*)>& work)
{
    if (!result->onDevice())
        return work(result);
    ImageBuffer copy = result->copyToHost();
    if (copy.channelCount() == 0)
        return false;
    const bool ok = work(&copy);
    copy.switchToOpencl();
    *result = std::move(copy);
    return ok;
}

} // namespace FilterTools
