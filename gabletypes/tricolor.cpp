/*
 * Converts colours to and from text made of three numbers and a colour space name. One name table,
 * matched exactly, serves reading, writing and checking. An unmatched name is read as linear RGB
 * instead of failing, so fromString reports failure for the numbers alone, and a caller who wants
 * to tell the user about a bad name passes the same text to unknownSpaceNote.
 */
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

namespace {

// Every name a colour space is known by, the one it is written with first.
// The only list of them: reading, checking and the notes all go through it.
struct SpaceName {
    char const* name;
    TriColor::Space space;
};
// Entries of one space must stay next to each other, because unknownSpaceName drops second names
// by comparing with the entry before. The bare "RGB" is needed for reading back: the text readers
// skip all blanks before the name, so the blank of " RGB" never reaches the lookup.
constexpr SpaceName spaceNames[] = {
    {"XYZ", TriColor::Space::XYZ},    {"xyY", TriColor::Space::xyY},    {"sRGB", TriColor::Space::sRGB},
    {" RGB", TriColor::Space::RGB},   {"RGB", TriColor::Space::RGB},    {"L*a*b*", TriColor::Space::Lab},
    {"Lab", TriColor::Space::Lab},    {"L*u*v*", TriColor::Space::Luv}, {"Luv", TriColor::Space::Luv},
};

SpaceName const* findSpaceName(char const* name)
{
    if (!name)
        return nullptr;
    for (SpaceName const& entry : spaceNames)
        if (std::strcmp(name, entry.name) == 0)
            return &entry;
    return nullptr;
}

} // namespace

char const* TriColor::colorSpaceToString(Space space)
{
    for (SpaceName const& entry : spaceNames)
        if (entry.space == space)
            return entry.name;
    return "";
}

TriColor::Space TriColor::colorSpaceFromString(char const* name)
{
    SpaceName const* entry = findSpaceName(name);
    return entry ? entry->space : Space::RGB;
}

bool TriColor::isColorSpaceName(char const* name) { return findSpaceName(name) != nullptr; }

std::string TriColor::unknownSpaceName(char const* name)
{
    if (!name || !*name || isColorSpaceName(name))
        return std::string();
    // The spaces by the names they are written with, the blank of " RGB"
    // left out (a note would hide it).
    std::string names;
    // Starts out equal to XYZ, the space of the first entry; the test for an empty list is what
    // still lets that entry through.
    Space last{};
    for (SpaceName const& entry : spaceNames) {
        if (!names.empty() && entry.space == last)
            continue;
        if (!names.empty())
            names += ", ";
        names += entry.name[0] == ' ' ? entry.name + 1 : entry.name;
        last = entry.space;
    }
    return "\"" + std::string(name) + "\" is no colour space name (" + names + ", matched exactly)";
}

std::string TriColor::spaceNameOf(std::string const& text)
{
    // Has to scan exactly as fromString does, or the note would speak of another name than the one
    // that was read.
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
    const std::string note = unknownSpaceName(spaceNameOf(text).c_str());
    return note.empty() ? note : note + "; the colour is read as linear RGB";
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
            // Numbers already read are dropped: "1 2 abc" gives the default colour, not (1, 2, 0).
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
    // Blanks after the name count as part of it, so "1 0 0 sRGB" is sRGB, but with a trailing
    // blank it is linear RGB, with *ok true in both cases.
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
