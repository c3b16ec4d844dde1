#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "gabletypes/vec.h"

#if __has_include("gabletypes/color.h")
#include "gabletypes/color.h"
#else
namespace GableTypes
{
// The RGB working spaces of image output.
enum ColorSpace : int32_t
{
    ColorSpaceSRGB = 0,
    ColorSpaceAdobeRGB = 1,
    ColorSpaceProPhotoRGB = 2,
    ColorSpaceXYZ = 3,
};
} // namespace GableTypes
#endif

// What the image writers need to describe a colour space: its ICC profile, its
// display name and its white point and primaries in CIE XYZ.
namespace ImageCodecs
{
std::vector<char> iccProfile(GableTypes::ColorSpace colorSpace);
std::string prettyName(GableTypes::ColorSpace colorSpace);
std::array<GableMath::Vec3<float>, 4> chromaticities(GableTypes::ColorSpace colorSpace);
} // namespace ImageCodecs
