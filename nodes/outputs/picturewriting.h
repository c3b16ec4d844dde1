#pragma once

#include <optional>
#include <ostream>

#include "files/images/lyricjpeg.h"
#include "files/images/lyricpng.h"
#include "gabletypes/colortools.h"
#include "nodes/outputs/abstractoutput.h"
#include "nodes/outputs/outputparameters.h"

// Writing a finished picture of an output (rows of B, G, R and a filler
// byte) as a JPEG or PNG file. A colour space, when given, is recorded in the
// file; without one the file carries none.
namespace PictureWriting
{

inline bool writeJpg(const AbstractOutput::OutputBuffer& picture, std::ostream* stream,
                     std::optional<GableTypes::ColorSpace> space = std::nullopt)
{
    JpegWriter writer(stream);
    const auto rows = OutputParameters::rowAddresses(picture);
    writer.setImageInfo(picture.width, picture.height, 8);
    if (space)
        writer.setColorSpace(*space);
    writer.writeHeader();
    writer.writePixels(rows.data(), LayoutBgr | LayoutFiller);
    writer.writeEnd();
    return !writer.hasError();
}

// bitDepth 8 or 16 bits a channel.
inline bool writePng(const AbstractOutput::OutputBuffer& picture, std::ostream* stream, int bitDepth,
                     std::optional<GableTypes::ColorSpace> space = std::nullopt)
{
    PngWriter writer(stream);
    const auto rows = OutputParameters::rowAddresses(picture);
    writer.setImageInfo(picture.width, picture.height, bitDepth, false);
    if (space)
        writer.setColorSpace(*space);
    writer.writeHeader();
    writer.writePixels(rows.data(), LayoutBgr | LayoutSwapBytes | LayoutFiller);
    writer.writeEnd();
    return !writer.hasError();
}

// A picture of 32-bit float R, G and B as an OpenEXR file (ZIP compressed,
// with the chromaticities of space). Rows are planar (red at the row start,
// green a quarter and blue half a stride further on), or interleaved R, G,
// B, 0 pixels. streamName names the file in the stream's messages.
bool writeRgbExr(const AbstractOutput::OutputBuffer& picture, std::ostream* stream, GableTypes::ColorSpace space,
                 const char* streamName, bool interleaved);

// The same picture as a Radiance HDR file, in XYZ for that space and as RGB
// for any other.
bool writeRgbHdr(const AbstractOutput::OutputBuffer& picture, std::ostream* stream, GableTypes::ColorSpace space,
                 bool interleaved);

} // namespace PictureWriting
