#pragma once

#include <array>
#include <vector>

#include "files/images/radiancehdr.h"
#include "textures/texturedata.h"

// The common part of the Radiance HDR stores: the file's shared-exponent
// pixels kept as they are and decoded on every read through a 256-entry
// exponent table (m * 2^(E - 136) / (exposure * colour correction)).
class RadianceTextureData : public AbstractTextureData
{
public:
    bool isLoaded() const override { return loaded; }

    GableMath::Vec3<float> decoded(uint32_t x, uint32_t y) const
    {
        const RadianceHdr::Pixel& p = pixels[x + static_cast<size_t>(y) * width];
        const GableMath::Vec3<float>& e = table[p.c[3]];
        return GableMath::Vec3<float>(p.c[0] * e.x, p.c[1] * e.y, p.c[2] * e.z);
    }
    GableMath::Vec3<float> decoded(const BilinearCoords& b) const
    {
        return b.blend(decoded(b.x0, b.y0), decoded(b.x0, b.y1), decoded(b.x1, b.y0), decoded(b.x1, b.y1));
    }

    std::vector<RadianceHdr::Pixel> pixels;
    std::array<GableMath::Vec3<float>, 256> table{};

protected:
    // Reads the picture; wrongFormat is logged when its pixel format is not format.
    bool loadRadiance(std::istream* stream, const RendererControl& control, uint32_t format, const char* wrongFormat);
    // The decoded picture, top row first, with the given channel names.
    ImageBuffer decodedBuffer(const std::vector<std::string>& names) const;
};
