#pragma once

#include <immintrin.h>

#include <iosfwd>
#include <string>
#include <vector>

#include "gabletypes/color.h"
#include "gabletypes/vec.h"
#include "nodes/outputs/abstractoutput.h"

// Transfer curves on eight values at once; the input is limited to [0, 1].
__m256 avx_srgbcurve_ps(__m256 x);
__m256 avx_gamma22_ps(__m256 x);
__m256 avx_gamma18_ps(__m256 x);

// The main output: a result as an RGB picture, 8 bits per channel for display
// and JPEG or PNG files, 16 bits for PNG, linear floats for EXR and HDR.
class RgbImageOutput : public DeclaredNode<RgbImageOutput, AbstractOutput>
{
public:
    static constexpr const char* typeNameStatic = "rgbimage";

    enum Depth : int32_t
    {
        Depth8 = 0,
        Depth16 = 1,
        Depth32 = 2,
    };

    explicit RgbImageOutput(const std::string& name);
    static void declareParameters(Declaration& d);

    // Also takes the older names "white" (both coordinates in one value) and
    // "enabled" (ignored), which are never listed.
    bool setParameter(const std::string& name, const GableTypes::Value& value) override;
    // Writes "jpg", "png", "exr" and "hdr" whatever the depth and colour
    // space, converting to what the format holds (with a message where the
    // setting had to give way).
    bool writeResult(const ImageBuffer& result, std::ostream* stream, const std::string& format) const override;
    int quantity() const override { return Gable::QuantityRaw; }
    // Those of the four that suit the depth and colour space.
    std::vector<std::string> formats() const override;
    std::vector<std::string> writtenFormats() const override { return {"jpg", "png", "exr", "hdr"}; }
    bool getImage8bit(const ImageBuffer& result, unsigned char* memory) const override;
    std::vector<char> getImage8bitICCProfile() const override;

    // The converted image: 8 bits (B, G, R, 255 per pixel), 16 bits (four
    // little-endian words B, G, R, filler) or 32 bits (planar rows: W8 red,
    // W8 green, W8 blue, W8 unused floats), rows of W8 pixels with W8 the width
    // rounded up to a multiple of 8. Empty for a result without channels or a
    // placeholder. Caller memory needs no particular alignment. A result on
    // the OpenCL device is converted there (imageBytesCL).
    static OutputBuffer imageBytes(const ImageBuffer& result, GableTypes::ColorSpace space, Depth depth,
                                   const GableMath::Vec2<float>& white, float hcc, unsigned char* memory);
    static bool imageBytesCPU(OutputBuffer& buffer, const ImageBuffer& result, GableTypes::ColorSpace space, Depth depth,
                              const GableMath::Vec2<float>& white, float hcc);

    // The same on the OpenCL device for a result whose channels live there; a
    // 32-bit image is then interleaved (R, G, B, 0 floats per pixel).
    static bool imageBytesCL(OutputBuffer& buffer, const ImageBuffer& result, GableTypes::ColorSpace space, Depth depth,
                             const GableMath::Vec2<float>& white, float hcc);

    bool writeResultImageJPG(const ImageBuffer& result, std::ostream* stream) const;
    bool writeResultImagePNG(const ImageBuffer& result, std::ostream* stream) const;
    bool writeResultImageEXR(const ImageBuffer& result, std::ostream* stream) const;
    bool writeResultImageHDR(const ImageBuffer& result, std::ostream* stream) const;

    GableTypes::ColorSpace m_colorSpace = GableTypes::ColorSpaceSRGB;
    Depth m_depth = Depth8;
    GableMath::Vec2<float> m_white{0.31271f, 0.32902f};
    float m_hcc = 0.5f;
    bool m_drawInfo = false;
};
