#pragma once

#include "textures/rgbaintegertexturedata.h"

// 8-bit colour with alpha: colour JPEG and TIFF pictures, colour PNG up to 8 bits.
class Rgba8TextureData : public RgbaIntegerTextureData<uint8_t>
{
public:
    Rgba8TextureData() = default;

    bool load(std::istream* stream, const RendererControl& control) override;

    // A table-free approximation of the sRGB decoding of one pixel (three
    // colour bytes, then alpha scaled to [0, 1]).
    static void unsrgbSSE(const unsigned char* in, float* out);
};
