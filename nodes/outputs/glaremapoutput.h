#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "gabletypes/color.h"
#include "gabletypes/vec.h"
#include "nodes/outputs/abstractoutput.h"
#include "nodes/outputs/glaremap_utils.h"

// The glare map of a fisheye result. Asking it for the display picture runs
// the glare analysis (sources, the chosen rating, the JSON glare table that
// hosts read as the output's JSON result); it then shows, by "outputtype",
// the result as an RGB picture ("rgbimage"), one channel through a colour
// scale ("sceneradiance") or writes the variance as a table ("table"). With
// "overlay" on, the pictures paint the sources of the last analysis over the
// image at half opacity.
//
// The analysis state is one per process (GlareMapUtils). Writing a picture
// with "overlay" on runs the analysis for the result written, so that a file
// marks that result's sources; a result the analysis refuses is written
// without marks.
class GlareMapOutput : public DeclaredNode<GlareMapOutput, AbstractOutput>
{
public:
    static constexpr const char* typeNameStatic = "glaremap";

    using GlIdx = Glare::GlIdx;
    using PosIdx = Glare::PosIdx;

    enum Depth : int32_t
    {
        Depth8 = 0,
        Depth16 = 1,
        Depth32 = 2,
    };
    enum OutputType : int32_t
    {
        RgbMode = 0,
        ChannelMode = 1,
        TableMode = 2,
    };

    explicit GlareMapOutput(const std::string& name);
    static void declareParameters(Declaration& d);

    // Also takes "white" (both chromaticities in one value) and "enabled"
    // (ignored), which are never listed.
    bool setParameter(const std::string& name, const GableTypes::Value& value) override;

    float magicAutoRangeValue(const ImageBuffer& result) const override;
    bool writeResult(const ImageBuffer& result, std::ostream* stream, const std::string& format) const override;
    // The product of the current mode, with the overlay of the analysis the
    // shared state holds.
    bool writeProduct(const ImageBuffer& result, std::ostream* stream, const std::string& format) const;
    bool analyse(const ImageBuffer& result) const;
    int quantity() const override { return m_outputType == ChannelMode ? m_quantity : Gable::QuantityRaw; }
    std::vector<std::string> formats() const override;
    // The RGB mode writes the four picture formats whatever its depth.
    std::vector<std::string> writtenFormats() const override;
    // Runs the glare analysis, hands its table to setJsonResult, then draws
    // the picture of the RGB or channel mode (rows of 32 * ceil(W / 8) bytes,
    // blue, green, red, alpha). False when the result cannot be analysed, in
    // the table mode and when no picture was drawn.
    bool getImage8bit(const ImageBuffer& result, unsigned char* memory) const override;
    std::vector<char> getImage8bitICCProfile() const override;

    // What the glare analysis takes from the node.
    Glare::Settings glareSettings() const;

    // --- table mode ----------------------------------------------------------
    bool t_writeResult(const ImageBuffer& result, std::ostream* stream, const std::string& format) const;

    // --- RGB mode ------------------------------------------------------------
    std::vector<std::string> rgb_formats() const;
    // The RGB picture (as RgbImageOutput makes it: 8-bit B, G, R, 255; 16-bit
    // little-endian B, G, R, 0 words; 32-bit planar red, green, blue, unused
    // rows of W8 floats), with the glare sources of the last analysis blended
    // in at half opacity when overlay is on. Empty for a result without
    // channels or a placeholder. Caller memory needs no particular alignment.
    static OutputBuffer rgb_imageBytes(const ImageBuffer& result, GableTypes::ColorSpace space, Depth depth,
                                       const GableMath::Vec2<float>& white, float hcc, bool overlay, unsigned char* data);
    static bool rgb_imageBytesCPU(OutputBuffer& out, const ImageBuffer& result, GableTypes::ColorSpace space, Depth depth,
                                  const GableMath::Vec2<float>& white, float hcc, bool overlay);
    bool rgb_writeResult(const ImageBuffer& result, std::ostream* stream, const std::string& format) const;
    bool rgb_writeResultImageJPG(const ImageBuffer& result, std::ostream* stream) const;
    bool rgb_writeResultImagePNG(const ImageBuffer& result, std::ostream* stream) const;
    bool rgb_writeResultImageEXR(const ImageBuffer& result, std::ostream* stream) const;
    bool rgb_writeResultImageHDR(const ImageBuffer& result, std::ostream* stream) const;
    bool rgb_getImage8bit(const ImageBuffer& result, unsigned char* memory) const;
    std::vector<char> rgb_getImage8bitICCProfile() const;

    // --- channel mode --------------------------------------------------------
    // The false-colour picture of the channel, in the caller's memory when
    // given, else owned; *converted tells whether pixels were written.
    OutputBuffer ch_image8bit(const ImageBuffer& result, unsigned char* destination, bool* converted = nullptr) const;
    bool ch_image8bitCPU(OutputBuffer& out, const ImageBuffer& result) const;
    bool ch_writeResult(const ImageBuffer& result, std::ostream* stream, const std::string& format) const;
    bool ch_writeResultImageJPG(const ImageBuffer& result, std::ostream* stream) const;
    bool ch_writeResultImagePNG(const ImageBuffer& result, std::ostream* stream) const;
    bool ch_writeResultImageEXR(const ImageBuffer& result, std::ostream* stream) const;
    bool ch_writeResultImageHDR(const ImageBuffer& result, std::ostream* stream) const;

    // Glare-source detection and rating.
    int m_method = 0; // 0 "contrast", 1 "luminance"
    float m_value = 20.f;
    int m_minArea = 200;
    GlIdx m_glareIndex = Glare::UGR;
    PosIdx m_positionIndex = Glare::KIM;
    bool m_overlay = false;
    // Stored and written with the node; no picture reads them.
    bool m_overlayIdx = false;
    bool m_drawInfo = false;
    bool m_drawGmInfo = false;
    int m_outputType = RgbMode;
    // RGB mode.
    GableTypes::ColorSpace m_colorSpace = GableTypes::ColorSpaceSRGB;
    Depth m_depth = Depth8;
    GableMath::Vec2<float> m_white{0.31271f, 0.32902f};
    float m_hcc = 0.5f;
    // Channel mode; the empty channel name shows the variance.
    int m_quantity = Gable::QuantitySceneRadiance;
    std::string m_channel;
    int m_colors = 0;
    float m_rangeMax = 1.f;
    bool m_logarithmic = false;
    int m_logDecades = 1;
    bool m_legend = false;
    bool m_grid = false;
    int m_gridX = 30;
    int m_gridY = 30;
};
