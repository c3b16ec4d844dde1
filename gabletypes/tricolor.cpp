#include "gabletypes/tricolor.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gabletypes/stringref.h"
#include "platform/numeric.h"

namespace GableTypes {

TriColor::TriColor() : m_components{0.3333f, 0.3333f, 1.0f}, m_space(Space::XYZ) {}

TriColor::TriColor(Space space, std::array<float, 3> const& components)
    : m_components(components), m_space(space)
{
}

TriColor::TriColor(std::string const& spaceName, std::array<float, 3> const& components)
    : m_components(components), m_space(colorSpaceFromString(spaceName.c_str()))
{
}

TriColor::TriColor(char const* spaceName, std::array<float, 3> const& components)
    : m_components(components), m_space(colorSpaceFromString(spaceName))
{
}

char const* TriColor::colorSpaceToString(Space space)
{
    switch (space) {
    case Space::XYZ: return "XYZ";
    case Space::xyY: return "xyY";
    case Space::sRGB: return "sRGB";
    case Space::RGB: return " RGB";
    case Space::Lab: return "L*a*b*";
    case Space::Luv: return "L*u*v*";
    }
    return "";
}

TriColor::Space TriColor::colorSpaceFromString(char const* name)
{
    if (!name)
        return Space::RGB;
    if (std::strcmp(name, "XYZ") == 0)
        return Space::XYZ;
    if (std::strcmp(name, "xyY") == 0)
        return Space::xyY;
    if (std::strcmp(name, "sRGB") == 0)
        return Space::sRGB;
    if (std::strcmp(name, "L*a*b*") == 0 || std::strcmp(name, "Lab") == 0)
        return Space::Lab;
    if (std::strcmp(name, "L*u*v*") == 0 || std::strcmp(name, "Luv") == 0)
        return Space::Luv;
    return Space::RGB;
}

bool TriColor::isColorSpaceName(char const* name)
{
    if (!name)
        return false;
    for (char const* known : {"XYZ", "xyY", "sRGB", " RGB", "RGB", "L*a*b*", "Lab", "L*u*v*", "Luv"})
        if (std::strcmp(name, known) == 0)
            return true;
    return false;
}

std::string TriColor::spaceNameOf(std::string const& text)
{
    char const* p = text.c_str();
    for (int i = 0; i < 3; ++i) {
        char* end = nullptr;
        platform::strtodC(p, &end);
        if (end == p)
            return std::string();
        p = end;
    }
    while (isAsciiSpace(*p))
        ++p;
    return std::string(p);
}

std::string TriColor::unknownSpaceNote(std::string const& text)
{
    const std::string space = spaceNameOf(text);
    if (space.empty() || isColorSpaceName(space.c_str()))
        return std::string();
    return "\"" + space +
           "\" is no colour space name (XYZ, xyY, sRGB, RGB, L*a*b*, L*u*v*, matched exactly); the colour is read as "
           "linear RGB";
}

TriColor TriColor::fromString(std::string const& text, bool* ok)
{
    char const* p = text.c_str();
    std::array<float, 3> c{};
    for (int i = 0; i < 3; ++i) {
        char* end = nullptr;
        double v = platform::strtodC(p, &end);
        if (end == p) {
            if (ok)
                *ok = false;
            return TriColor();
        }
        c[i] = static_cast<float>(v);
        p = end;
    }
    while (isAsciiSpace(*p))
        ++p;
    // The name is the rest of the text up to its end (a NUL ends it too).
    if (ok)
        *ok = true;
    return TriColor(colorSpaceFromString(p), c);
}

std::string TriColor::toString() const
{
    std::string out;
    for (float v : m_components) {
        out += platform::formatG(static_cast<double>(v));
        out.push_back(' ');
    }
    out += colorSpaceToString(m_space);
    return out;
}

} // namespace GableTypes
