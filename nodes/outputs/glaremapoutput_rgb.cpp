// The RGB mode of the glare map: the picture of RgbImageOutput with the glare
// sources of the last analysis blended in, and its files.

#include "nodes/outputs/glaremapoutput.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <mutex>
#include <ostream>

#include <opencv2/imgproc.hpp>

#include "gabletypes/colortools.h"
#include "gabletypes/gablelog.h"
#include "nodes/outputs/outputparameters.h"
#include "nodes/outputs/picturewriting.h"
#include "nodes/outputs/rgbimageoutput.h"

namespace
{
using OutputParameters::nothingToShow;

// Blends the sources of the last glare analysis into a picture made by
// RgbImageOutput: where the index map marks a source, each channel becomes
// half its value and half the source colour, blurred by 1-2-1 in both
// directions so that a source's border mixes with its neighbours (black
// outside the sources). The 8- and 16-bit values blend on the transfer
// curve's output, the 32-bit ones on linear values. Maps left by an
// analysis of another size are not used.
void overlaySources(AbstractOutput::OutputBuffer& out, GlareMapOutput::Depth depth)
{
    GlareMapUtils& glare = GlareMapUtils::getInstance();
    std::lock_guard<std::recursive_mutex> lock(glare.mutex());
    const cv::Mat& index = glare.m_indexmap;
    if (glare.m_glaremap.empty() || out.empty() || glare.m_glaremap.type() != CV_8UC3 || index.type() != CV_8UC1 ||
        glare.m_glaremap.cols != static_cast<int>(out.width) || glare.m_glaremap.rows != static_cast<int>(out.height) ||
        index.size() != glare.m_glaremap.size())
        return;
    cv::Mat colour;
    glare.m_glaremap.convertTo(colour, CV_32FC3, 1.0 / 255.0);
    const cv::Mat kernel = (cv::Mat_<float>(1, 3) << 0.25f, 0.5f, 0.25f);
    cv::filter2D(colour, colour, -1, kernel, cv::Point(-1, -1), 0.0, cv::BORDER_REFLECT_101);
    cv::filter2D(colour, colour, -1, kernel.t(), cv::Point(-1, -1), 0.0, cv::BORDER_REFLECT_101);

    for (int y = 0; y < colour.rows; ++y) {
        const cv::Vec3f* o = colour.ptr<cv::Vec3f>(y);
        const uint8_t* label = index.ptr<uint8_t>(y);
        unsigned char* row = out.row(static_cast<uint32_t>(y));
        for (int x = 0; x < colour.cols; ++x) {
            if (label[x] == 0)
                continue;
            if (depth == GlareMapOutput::Depth32) {
                // Planes of red, green and blue floats along the row.
                float* red = reinterpret_cast<float*>(row);
                float* green = reinterpret_cast<float*>(row + out.stride / 4);
                float* blue = reinterpret_cast<float*>(row + out.stride / 2);
                red[x] = 0.5f * red[x] + 0.5f * o[x][2];
                green[x] = 0.5f * green[x] + 0.5f * o[x][1];
                blue[x] = 0.5f * blue[x] + 0.5f * o[x][0];
            } else if (depth == GlareMapOutput::Depth16) {
                unsigned char* px = row + 8 * x; // little-endian words blue, green, red
                for (int c = 0; c < 3; ++c) {
                    const float v = static_cast<float>(px[2 * c] | (px[2 * c + 1] << 8)) / 65535.f;
                    const float w = std::nearbyint(std::min(65535.f * (0.5f * v + 0.5f * o[x][c]), 65535.f));
                    const unsigned word = static_cast<unsigned>(w);
                    px[2 * c] = static_cast<unsigned char>(word & 0xffu);
                    px[2 * c + 1] = static_cast<unsigned char>(word >> 8);
                }
            } else {
                unsigned char* px = row + 4 * x; // blue, green, red, 255
                for (int c = 0; c < 3; ++c) {
                    const float v = static_cast<float>(px[c]) / 255.f;
                    px[c] = static_cast<unsigned char>(std::nearbyint(std::min(255.f * (0.5f * v + 0.5f * o[x][c]), 255.f)));
                }
            }
        }
    }
}

GlareMapOutput::Depth knownDepth(GlareMapOutput::Depth depth)
{
    return depth == GlareMapOutput::Depth16 || depth == GlareMapOutput::Depth32 ? depth : GlareMapOutput::Depth8;
}
} // namespace

AbstractOutput::OutputBuffer GlareMapOutput::rgb_imageBytes(const ImageBuffer& result, GableTypes::ColorSpace space, Depth depth,
                                                            const GableMath::Vec2<float>& white, float hcc, bool overlay,
                                                            unsigned char* data)
{
    if (nothingToShow(result) || result.width <= 0 || result.height <= 0)
        return OutputBuffer();
    // A depth of no known size is drawn, and sized, as 8 bits.
    depth = knownDepth(depth);
    const uint32_t bytes = depth == Depth16 ? 2 : (depth == Depth32 ? 4 : 1);
    const uint32_t stride = OutputParameters::groupStride(result.width, 4 * bytes);
    const uint32_t w = static_cast<uint32_t>(result.width), h = static_cast<uint32_t>(result.height);
    OutputBuffer buffer = data ? OutputBuffer(w, h, 8 * bytes, stride, data) : OutputBuffer(w, h, 8 * bytes, stride);
    if (buffer.empty())
        return OutputBuffer();
    // A result left on the OpenCL device is drawn from its host copy, so that
    // the overlay finds the planar layout it expects.
    const ImageBuffer copy = result.onDevice() ? result.copyToHost() : ImageBuffer();
    const ImageBuffer& host = result.onDevice() ? copy : result;
    // A result whose channels do not cover its size gives no picture rather
    // than pixels nobody wrote.
    if (!rgb_imageBytesCPU(buffer, host, space, depth, white, hcc, overlay))
        return OutputBuffer();
    return buffer;
}

bool GlareMapOutput::rgb_imageBytesCPU(OutputBuffer& out, const ImageBuffer& result, GableTypes::ColorSpace space, Depth depth,
                                       const GableMath::Vec2<float>& white, float hcc, bool overlay)
{
    if (nothingToShow(result) || out.empty() || result.onDevice())
        return false;
    depth = knownDepth(depth);
    if (!RgbImageOutput::imageBytesCPU(out, result, space, static_cast<RgbImageOutput::Depth>(depth), white, hcc))
        return false;
    if (overlay)
        overlaySources(out, depth);
    return true;
}

bool GlareMapOutput::rgb_getImage8bit(const ImageBuffer& result, unsigned char* memory) const
{
    if (!memory)
        return false;
    const OutputBuffer picture = rgb_imageBytes(result, m_colorSpace, Depth8, m_white, m_hcc, m_overlay, memory);
    return picture.width != 0;
}

std::vector<char> GlareMapOutput::rgb_getImage8bitICCProfile() const { return Gable::colorSpaceICCProfile(m_colorSpace); }

bool GlareMapOutput::rgb_writeResult(const ImageBuffer& result, std::ostream* stream, const std::string& format) const
{
    if (!stream)
        return false;
    if (format == "jpg")
        return rgb_writeResultImageJPG(result, stream);
    if (format == "png")
        return rgb_writeResultImagePNG(result, stream);
    if (format == "exr")
        return rgb_writeResultImageEXR(result, stream);
    if (format == "hdr")
        return rgb_writeResultImageHDR(result, stream);
    return false;
}

bool GlareMapOutput::rgb_writeResultImageJPG(const ImageBuffer& result, std::ostream* stream) const
{
    if (m_depth != Depth8)
        GABLE_LOG_INFO("JPEG image output only supports 8-bit depth");
    const OutputBuffer picture = rgb_imageBytes(result, m_colorSpace, Depth8, m_white, m_hcc, m_overlay, nullptr);
    if (picture.empty())
        return false;
    return PictureWriting::writeJpg(picture, stream, m_colorSpace);
}

bool GlareMapOutput::rgb_writeResultImagePNG(const ImageBuffer& result, std::ostream* stream) const
{
    Depth depth = m_depth;
    if (depth == Depth32) {
        GABLE_LOG_INFO("PNG image output only supports 8-bit and 16-bit depths, writing in 16-bit");
        depth = Depth16;
    }
    const OutputBuffer picture = rgb_imageBytes(result, m_colorSpace, depth, m_white, m_hcc, m_overlay, nullptr);
    if (picture.empty())
        return false;
    return PictureWriting::writePng(picture, stream, depth == Depth16 ? 16 : 8, m_colorSpace);
}

bool GlareMapOutput::rgb_writeResultImageEXR(const ImageBuffer& result, std::ostream* stream) const
{
    // Always linear 32-bit floats, whatever depth the node shows.
    const OutputBuffer picture = rgb_imageBytes(result, m_colorSpace, Depth32, m_white, m_hcc, m_overlay, nullptr);
    if (picture.empty())
        return false;
    return PictureWriting::writeRgbExr(picture, stream, m_colorSpace, "", false);
}

bool GlareMapOutput::rgb_writeResultImageHDR(const ImageBuffer& result, std::ostream* stream) const
{
    if (m_depth != Depth32)
        GABLE_LOG_WARN("HDR image output only supports 32-bit depth, writing in 32-bit");
    GableTypes::ColorSpace space = m_colorSpace;
    if (space != GableTypes::ColorSpaceSRGB && space != GableTypes::ColorSpaceXYZ) {
        GABLE_LOG_WARN("HDR image output only supports sRGB and XYZRGB color spaces, writing in sRGB");
        space = GableTypes::ColorSpaceSRGB;
    }
    const OutputBuffer picture = rgb_imageBytes(result, space, Depth32, m_white, m_hcc, m_overlay, nullptr);
    if (picture.empty())
        return false;
    return PictureWriting::writeRgbHdr(picture, stream, space, false);
}
