/*
 * Describes colour spaces for the image writers, passing profile and chromaticity requests on to
 * the colour tools.
 */
#include "files/images/iccprofiles.h"

#include "gabletypes/colortools.h"

namespace ImageCodecs
{

std::vector<char> iccProfile(GableTypes::ColorSpace colorSpace) { return Gable::colorSpaceICCProfile(colorSpace); }

std::string prettyName(GableTypes::ColorSpace colorSpace)
{
    static const char* const names[] = {"sRGB", "Adobe RGB", "Prophoto RGB", "XYZ/RGB"};
    // The enum value is the index, so the names must keep its order.
    const int i = static_cast<int>(colorSpace);
    return i >= 0 && i < 4 ? names[i] : "";
}

std::array<GableMath::Vec3<float>, 4> chromaticities(GableTypes::ColorSpace colorSpace)
{
    return GableTypes::colorSpaceChromaticities(colorSpace);
}

} // namespace ImageCodecs
