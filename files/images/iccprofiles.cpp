#include "files/images/iccprofiles.h"

#if __has_include("common/colortools.h")
#include "common/colortools.h"
#define GABLE_HAVE_ICC_PROFILES 1
#endif

namespace ImageCodecs
{

std::vector<char> iccProfile(GableTypes::ColorSpace colorSpace)
{
#ifdef GABLE_HAVE_ICC_PROFILES
    return Gable::colorSpaceICCProfile(colorSpace);
#else
    (void)colorSpace;
    return {};
#endif
}

std::string prettyName(GableTypes::ColorSpace colorSpace)
{
    static const char* const names[] = {"sRGB", "Adobe RGB", "Prophoto RGB", "XYZ/RGB"};
    const int i = static_cast<int>(colorSpace);
    return i >= 0 && i < 4 ? names[i] : "";
}

std::array<GableMath::Vec3<float>, 4> chromaticities(GableTypes::ColorSpace colorSpace)
{
    using V = GableMath::Vec3<float>;
    static const std::array<V, 4> table[4] = {
        {V(0.95043f, 1.f, 1.0889f), V(1.93939f, 1.f, 0.09091f), V(0.5f, 1.f, 0.16667f), V(2.5f, 1.f, 13.1667f)},
        {V(0.95043f, 1.f, 1.0889f), V(1.93939f, 1.f, 0.09091f), V(0.29577f, 1.f, 0.11268f), V(2.5f, 1.f, 13.1667f)},
        {V(0.96421f, 1.f, 0.82519f), V(2.76932f, 1.f, 0.f), V(0.18991f, 1.f, 0.f), V(366.f, 1.f, 9633.f)},
        {V(0.9642f, 1.f, 0.82491f), V(1.f, 0.f, 0.f), V(0.f, 1.f, 0.f), V(0.f, 0.f, 1.f)},
    };
    const int i = static_cast<int>(colorSpace);
    if (i < 0 || i >= 4)
        return {};
    return table[i];
}

} // namespace ImageCodecs
