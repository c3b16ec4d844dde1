#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace GableTypes {

// A colour value: three float components tagged with the colour space in
// which they are to be read.
class TriColor {
public:
    // The codes are stored in scene documents; keep them.
    enum class Space : int32_t {
        XYZ = 0,  // CIE XYZ tristimulus values
        xyY = 1,  // chromaticity x, y and luminance Y
        sRGB = 2, // sRGB with its transfer curve, each in 0..255
        RGB = 3,  // linear RGB on the sRGB primaries, named " RGB"
        Lab = 4,  // CIE L*a*b*
        Luv = 5,  // CIE L*u*v*
    };

    // The default colour (0.3333, 0.3333, 1) in XYZ.
    TriColor();
    TriColor(Space space, std::array<float, 3> const& components);
    TriColor(std::string const& spaceName, std::array<float, 3> const& components);
    TriColor(char const* spaceName, std::array<float, 3> const& components);

    // The name of a space ("XYZ", "xyY", "sRGB", " RGB", "L*a*b*", "L*u*v*"),
    // "" for a value outside the table.
    static char const* colorSpaceToString(Space space);
    // Exact, case-sensitive; "Lab" and "Luv" are accepted as well; anything
    // else (null included) gives Space::RGB.
    static Space colorSpaceFromString(char const* name);
    // Whether colorSpaceFromString reads the name as the space it names:
    // true for the names above ("RGB" too, the name of " RGB" once the
    // blank is skipped), false for any other text (null included), which it
    // takes for linear RGB.
    static bool isColorSpaceName(char const* name);
    // For a name none of the spaces has, the text that says so and lists
    // the names; empty for a known name, an empty text or null.
    static std::string unknownSpaceName(char const* name);
    // The space name of a colour text, what follows its three numbers and
    // blanks; empty when the text has no name or does not begin with three
    // numbers.
    static std::string spaceNameOf(std::string const& text);
    // For a colour text whose space name is not one of the known names, the
    // note that says so and that it is read as linear RGB; empty otherwise
    // (no name, a known name, or no colour text).
    static std::string unknownSpaceNote(std::string const& text);

    // Three numbers (strtod) and a space name; on failure the default colour
    // and *ok false.
    static TriColor fromString(std::string const& text, bool* ok = nullptr);
    // The three components in %g form, each followed by one blank, then the
    // space's name.
    std::string toString() const;

    Space space() const { return m_space; }
    void setSpace(Space space) { m_space = space; }
    std::array<float, 3> const& components() const { return m_components; }
    std::array<float, 3>& components() { return m_components; }
    void setComponents(std::array<float, 3> const& components) { m_components = components; }
    float operator[](std::size_t i) const { return m_components[i]; }
    float& operator[](std::size_t i) { return m_components[i]; }
    float const* data() const { return m_components.data(); }

    bool operator==(TriColor const& other) const = default;

private:
    std::array<float, 3> m_components;
    Space m_space;
};

} // namespace GableTypes
