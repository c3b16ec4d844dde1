#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "core/renderercontrol.h"
#include "gabletypes/vec.h"

namespace RadianceHdr
{

// One shared-exponent pixel: three mantissas (R, G, B or X, Y, Z) and the exponent.
struct Pixel
{
    uint8_t c[4] = {0, 0, 0, 0};

    bool operator==(const Pixel& o) const
    {
        return c[0] == o.c[0] && c[1] == o.c[1] && c[2] == o.c[2] && c[3] == o.c[3];
    }
};

// Reader and writer of Radiance HDR pictures (RGBE or XYZE, flat or run-length scanlines).
// After load, row 0 of pixels is the bottom row of the picture; write emits rows in list
// order under the orientation of negativeY / negativeX (defaults: "-Y", "+X", top row first).
class Image
{
public:
    static constexpr uint32_t kMaxSize = 32768;

    std::vector<Pixel> pixels;
    uint32_t width = 0;
    uint32_t height = 0;
    float exposure = 1.f;
    GableMath::Vec3<float> colorCorrection{1.f, 1.f, 1.f};
    std::string software;
    uint32_t format = 0;
    std::string errorMessage;
    bool negativeX = false;
    bool negativeY = true;
    bool headerLoaded = false;

    Image();
    Image(uint32_t width, uint32_t height);
    ~Image();

    bool loadHeader(std::istream& in);
    bool loadHeader(std::istream* in);
    bool loadData(std::istream& in, const RendererControl& control);
    bool loadData(std::istream* in, const RendererControl& control);
    bool load(std::istream& in, const RendererControl& control);
    bool load(std::istream* in, const RendererControl& control);
    bool write(std::ostream& out);
    bool write(std::ostream* out);

    Pixel encodePixel(const GableMath::Vec3<float>& value) const;
    uint32_t newRunLengthEncodingMagic() const;
    bool getExpLUT256(GableMath::Vec3<float>* table) const;

private:
    static bool sizeValid(uint32_t w, uint32_t h);
};

} // namespace RadianceHdr
