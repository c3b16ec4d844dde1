#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "nodes/outputs/abstractoutput.h"
#include "nodes/outputs/outputparameters.h"

namespace Gable
{
// The colour scales of the channel image output, by "colors" index; each is
// the embedded image "/scales/<name>.png".
extern const char* const colorScaleNames[3];
} // namespace Gable

// Shows one channel of a result as a false-colour image: the channel's light
// quantity over "rangemax", on a linear or logarithmic scale, looked up in a
// colour scale.
class ChannelImageOutput : public DeclaredNode<ChannelImageOutput, AbstractOutput>
{
public:
    static constexpr const char* typeNameStatic = "channelimage";

    explicit ChannelImageOutput(const std::string& name);
    static void declareParameters(Declaration& d);

    float magicAutoRangeValue(const ImageBuffer& result) const override;
    bool writeResult(const ImageBuffer& result, std::ostream* stream, const std::string& format) const override;
    int quantity() const override { return m_quantity; }
    bool getImage8bit(const ImageBuffer& result, unsigned char* memory) const override;

    // The 8-bit BGRA image of the result (rows of 32 * ceil(W / 8) bytes), in
    // the caller's memory when given, else owned. *converted tells whether
    // pixels were written.
    OutputBuffer image8bit(const ImageBuffer& result, unsigned char* memory, bool* converted = nullptr) const;
    bool image8bitCPU(OutputBuffer& buffer, const ImageBuffer& result) const;
    // The same on the OpenCL device for a result whose channels live there.
    bool image8bitCL(OutputBuffer& buffer, const ImageBuffer& result) const;

    bool writeResultImageJPG(const ImageBuffer& result, std::ostream* stream) const;
    bool writeResultImagePNG(const ImageBuffer& result, std::ostream* stream) const;
    bool writeResultImageEXR(const ImageBuffer& result, std::ostream* stream) const;
    bool writeResultImageHDR(const ImageBuffer& result, std::ostream* stream) const;

    // The palette of a colour scale: r, g, b in [0, 1] per entry; black and
    // white when the scale cannot be read.
    static std::vector<float> loadPalette(int colors);

    int m_quantity = 0;
    std::string m_channel;
    int m_colors = 0;
    float m_rangeMax = 1.f;
    bool m_logarithmic = false;
    int m_logDecades = 1;
    bool m_info = false;
    bool m_legend = false;
    bool m_grid = false;
    int m_gridX = 30;
    int m_gridY = 30;

private:
    // The channel shown for a result (the first one for a name it lacks,
    // which the host is told once).
    int shownChannel(const ImageBuffer& result) const;
    mutable OutputParameters::MissingChannelNotice m_missingChannel;
};
