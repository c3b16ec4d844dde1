#pragma once

// The RGB working spaces of image output (white points, primaries and
// conversion matrices), the sRGB transfer curve, the CIE L*a*b* companding
// function and the clamp of a chromaticity into the spectral locus.

#include "gabletypes/mat.h"
#include "gabletypes/vec.h"

#include <array>
#include <cstdint>

namespace GableTypes {

enum ColorSpace : int32_t {
    ColorSpaceSRGB = 0,        // "srgb"
    ColorSpaceAdobeRGB = 1,    // "adobergb"
    ColorSpaceProPhotoRGB = 2, // "prophotorgb"
    ColorSpaceXYZ = 3,         // "xyzrgb"
};

// The word by which outputs and ICC resources name a space ("srgb",
// "adobergb", "prophotorgb", "xyzrgb"); "" for any other value.
char const* colorSpaceName(ColorSpace space);

// White, red, green and blue of a space as XYZ vectors scaled to Y = 1 (the
// unit axes for the XYZ space); all zero for any other value.
std::array<GableMath::Vec3<float>, 4> colorSpaceChromaticities(ColorSpace space);

// XYZ = M * RGB, R = G = B = 1 giving the white point; NaN for any other value.
GableMath::Mat3<float> matrixRGBtoXYZ(ColorSpace space);
// The inverse of matrixRGBtoXYZ.
GableMath::Mat3<float> matrixXYZtoRGB(ColorSpace space);
// XYZ to RGB with a Bradford adaptation from the white of chromaticity
// (x, y) to the space's white. A white with y <= 0 or a non-finite
// coordinate is logged and gives the matrix without adaptation.
GableMath::Mat3<float> matrixXYZtoRGB(ColorSpace space, float x, float y);
// The Y row of matrixRGBtoXYZ: the luminance weights of R, G and B.
GableMath::Vec3<float> vectorRGBtoY(ColorSpace space);

// Linear to encoded sRGB per component, results in [0, 1].
GableMath::Vec3<float> sRGBcurve(GableMath::Vec3<float> const& linear);
// The same curve on four lanes at once.
GableMath::Vec3<float> sse_sRGBcurve(GableMath::Vec3<float> const& linear);
// Encoded sRGB to linear.
float unsRGBcurve(float encoded);
GableMath::Vec3<float> unsRGBcurve(GableMath::Vec3<float> const& encoded);

// The L*a*b* companding function f(t), t limited to [0, 1].
float cielab_f(float t);

// The chromaticity pulled onto the spectral locus (380-695 nm, closed by the
// purple line) when it lies outside; unchanged inside.
GableMath::Vec2<float> clampColor(GableMath::Vec2<float> const& xy);

} // namespace GableTypes
