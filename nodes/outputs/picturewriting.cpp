/*
 * Writes a finished picture of 32-bit floats to a stream, through OpenEXR or as Radiance HDR. Both
 * functions read the rows by the interleaved flag, which must match how the picture was converted,
 * since nothing here checks it. The EXR path lets OpenEXR read straight from the picture, while
 * the HDR path first encodes the pixels into an image of its own. Failures are logged and returned
 * as false.
 */
#include "nodes/outputs/picturewriting.h"

#include <exception>

#include <ImfChannelList.h>
#include <ImfChromaticitiesAttribute.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <ImfStandardAttributes.h>
#include <ImfThreading.h>

#include "files/images/exrstreams.h"
#include "files/images/radiancehdr.h"
#include "gabletypes/gablelog.h"

namespace PictureWriting
{

bool writeRgbExr(const AbstractOutput::OutputBuffer& picture, std::ostream* stream, GableTypes::ColorSpace space,
                 const char* streamName, bool interleaved)
{
    const int w = static_cast<int>(picture.width), h = static_cast<int>(picture.height);
    try {
        Imf::Header header(w, h);
        header.compression() = Imf::ZIP_COMPRESSION;
        for (const char* name : {"R", "G", "B"})
            header.channels().insert(name, Imf::Channel(Imf::FLOAT));
        const auto c = GableTypes::colorSpaceChromaticities(space);
        // Turns a tristimulus colour into its x, y chromaticity, so (0.5, 1, 0.5) gives (0.25,
        // 0.5). A sum of 0 gives (0, 0) instead of a division by zero.
        auto xy = [](const GableMath::Vec3<float>& v) {
            const float s = v.x + v.y + v.z;
            return s != 0.f ? Imath::V2f(v.x / s, v.y / s) : Imath::V2f(0.f, 0.f);
        };
        // The constructor takes red, green, blue and then white, while the array holds white
        // first, hence index 0 at the end.
        Imf::addChromaticities(header, Imf::Chromaticities(xy(c[1]), xy(c[2]), xy(c[3]), xy(c[0])));
        // Declared before file so that it is destroyed after it: OpenEXR still writes to the
        // stream when the file object closes.
        ExrOStream exrStream(*stream, streamName);
        Imf::OutputFile file(exrStream, header, Imf::globalThreadCount());
        Imf::FrameBuffer frame;
        // The slice bases are those of pixel (0, 0).
        char* base = reinterpret_cast<char*>(picture.data());
        const size_t stride = picture.stride;
        if (interleaved) {
            frame.insert("R", Imf::Slice(Imf::FLOAT, base, 4 * sizeof(float), stride));
            frame.insert("G", Imf::Slice(Imf::FLOAT, base + 4, 4 * sizeof(float), stride));
            frame.insert("B", Imf::Slice(Imf::FLOAT, base + 8, 4 * sizeof(float), stride));
        } else {
            frame.insert("R", Imf::Slice(Imf::FLOAT, base, sizeof(float), stride));
            // Offsets are in bytes: rows of 16 pixels take 256 bytes, with green at byte 64 and
            // blue at 128.
            frame.insert("G", Imf::Slice(Imf::FLOAT, base + stride / 4, sizeof(float), stride));
            frame.insert("B", Imf::Slice(Imf::FLOAT, base + stride / 2, sizeof(float), stride));
        }
        file.setFrameBuffer(frame);
        file.writePixels(h);
    } catch (const std::exception& e) {
        // A failing stream or header must not leave the engine as an exception.
        GABLE_LOG_ERROR("Error writing OpenEXR file : {}", e.what());
        return false;
    }
    return true;
}

bool writeRgbHdr(const AbstractOutput::OutputBuffer& picture, std::ostream* stream, GableTypes::ColorSpace space,
                 bool interleaved)
{
    const uint32_t w = picture.width, h = picture.height;
    RadianceHdr::Image image(w, h);
    image.format = space == GableTypes::ColorSpaceXYZ ? 1u : 0u;
    if (image.pixels.size() == static_cast<size_t>(w) * h)
        for (uint32_t y = 0; y < h; ++y) {
            const float* row = reinterpret_cast<const float*>(picture.row(y));
            const size_t step = interleaved ? 4 : 1;
            const float* r = row;
            // Here the pointer counts floats, so the same quarter of a 256-byte stride is 256 / 16
            // = 16 floats.
            const float* g = interleaved ? row + 1 : row + picture.stride / 16;
            const float* b = interleaved ? row + 2 : row + picture.stride / 8;
            for (uint32_t x = 0; x < w; ++x)
                image.pixels[static_cast<size_t>(y) * w + x] = image.encodePixel({r[x * step], g[x * step], b[x * step]});
        }
    const bool ok = image.write(stream);
    if (!ok) {
        GABLE_LOG_WARN("Error writing Radiance HDR file");
        GABLE_LOG_WARN("{}", image.errorMessage);
    }
    return ok;
}

} // namespace PictureWriting
