#pragma once

#include <array>
#include <string>
#include <vector>

#include "gabletypes/color.h"
#include "gabletypes/vec.h"

// What the image writers need to describe a colour space: its ICC profile, its
// display name and its white point and primaries in CIE XYZ.
namespace ImageCodecs
{
std::vector<char> iccProfile(GableTypes::ColorSpace colorSpace);
// "sRGB", "Adobe RGB", "Prophoto RGB", "XYZ/RGB"; empty for other values.
std::string prettyName(GableTypes::ColorSpace colorSpace);
std::array<GableMath::Vec3<float>, 4> chromaticities(GableTypes::ColorSpace colorSpace);
} // namespace ImageCodecs
