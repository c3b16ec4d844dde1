#pragma once

#include "textures/rgbaintegertexturedata.h"

// 16-bit colour with alpha: colour PNG pictures of 16 bits per sample.
class Rgba16TextureData : public RgbaIntegerTextureData<uint16_t>
{
public:
    Rgba16TextureData() = default;

    // Every stream is read as PNG.
    bool load(std::istream* stream, const RendererControl& control) override;
};
