#pragma once

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "core/imagebuffer.h"
#include "gabletypes/gablelog.h"
#include "gabletypes/gablevalue.h"
#include "gabletypes/vec.h"
#include "nodes/outputs/abstractoutput.h"
#include "platform/numeric.h"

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

// Tells the host, once for each name, that an output was asked for a channel
// its result does not have, so that a picture of the first channel is not
// taken for the one asked (a Stokes component, a mistyped "Y"). A copy of the
// output starts with nothing told.
class MissingChannelNotice
{
public:
    MissingChannelNotice() = default;
    MissingChannelNotice(const MissingChannelNotice&) {}
    MissingChannelNotice& operator=(const MissingChannelNotice&) { return *this; }

    void check(const ImageBuffer& result, const std::string& name, const std::string& output)
    {
        if (name.empty() || result.channelCount() == 0 || result.channelIndex(name) < result.channelCount())
            return;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (m_told == name)
                return;
            m_told = name;
        }
        GABLE_LOG_WARN("Output \"{}\": the result has no channel \"{}\"; its first channel \"{}\" is shown", output,
                       name, result.channelName(0));
    }

private:
    std::mutex m_mutex;
    std::string m_told;
};

// The words of the colour spaces and of the pixel depths of the picture outputs.
inline const std::vector<std::string>& colorSpaceWords()
{
    static const std::vector<std::string> words = {"srgb", "adobergb", "prophotorgb", "xyzrgb"};
    return words;
}
inline const std::vector<std::string>& depthWords()
{
    static const std::vector<std::string> words = {"8", "16", "32"};
    return words;
}

inline float clamp01(float v) { return v < 0.f ? 0.f : (v > 1.f ? 1.f : v); }

// A number limited to [0, 1]; the fallback when it does not convert.
inline bool readUnit(const GableTypes::Value& value, float fallback, float* field)
{
    bool ok = false;
    const float v = value.toNumber<float>(&ok, fallback);
    *field = ok ? clamp01(v) : fallback;
    return ok;
}

// "white": two numbers in a text, or a list of exactly two numbers. A value
// that does not hold two numbers leaves the white as it was (a white with a
// zero coordinate would make every conversion skip its adaptation).
inline bool readWhite(const GableTypes::Value& value, GableMath::Vec2<float>* white)
{
    using GableTypes::Value;
    if (value.type() == Value::String) {
        const std::string text = value.toString(nullptr, 0, "\n");
        const char* p = text.c_str();
        char* end = nullptr;
        const double a = platform::strtodC(p, &end);
        if (end == p)
            return false;
        p = end;
        const double b = platform::strtodC(p, &end);
        if (end == p)
            return false;
        *white = {static_cast<float>(a), static_cast<float>(b)};
        return true;
    }
    if ((value.type() == Value::Int32List || value.type() == Value::FloatList || value.type() == Value::DoubleList) &&
        value.size() == 2) {
        bool ok = false;
        const std::vector<double> v = value.toDoubleList(&ok);
        if (ok && v.size() == 2) {
            *white = {static_cast<float>(v[0]), static_cast<float>(v[1])};
            return true;
        }
    }
    return false;
}

// A result without channels, or a stand-in, gives no picture.
inline bool nothingToShow(const ImageBuffer& result) { return result.channelCount() == 0 || result.dummy; }

// The start of every row of a picture, as the image writers take them.
inline std::vector<const uint8_t*> rowAddresses(const AbstractOutput::OutputBuffer& buffer)
{
    std::vector<const uint8_t*> rows(buffer.height);
    for (uint32_t y = 0; y < buffer.height; ++y)
        rows[y] = buffer.row(y);
    return rows;
}

} // namespace OutputParameters
