#pragma once

#include "gabletypes/tricolor.h"
#include "gabletypes/vec.h"

namespace GableTypes {

// A colour kept as chromaticity x, y and luminance Y, remembering the space
// it was given in, convertible to every TriColor space with gamut clipping
// and rounding of the displayed coordinates. RGB spaces use the sRGB
// primaries; L*a*b* and L*u*v* the white (0.9505, 1, 1.089).
class AdvColor {
public:
    // x = y = 0.3333, Y = 1 in XYZ.
    AdvColor() = default;
    AdvColor(TriColor::Space space, GableMath::Vec3<float> const& coordinates);
    explicit AdvColor(TriColor const& color);

    // Stores the colour; *changed tells whether what is stored differs from
    // what was asked for (clamping, rounding, the locus). Non-finite
    // coordinates are refused: the colour stays as it was, *changed is set
    // and the refusal is logged.
    void setValue(TriColor::Space space, GableMath::Vec3<float> const& coordinates, bool* changed = nullptr);
    // The coordinates in any space, rounded as displayed; *clipped tells
    // whether an RGB result had to be brought into its gamut.
    GableMath::Vec3<float> value(TriColor::Space space, bool* clipped = nullptr) const;
    TriColor toTriColor(TriColor::Space space, bool* clipped = nullptr) const;
    TriColor toTriColor(bool* clipped = nullptr) const { return toTriColor(m_space, clipped); }

    // The rounding of displayed coordinates.
    static GableMath::Vec3<float> roundedCoords(TriColor::Space space, GableMath::Vec3<float> const& v);

    // Y becomes Y |k|.
    AdvColor& operator*=(float k);

    float x() const { return m_x; }
    float y() const { return m_y; }
    float luminance() const { return m_Y; }
    TriColor::Space space() const { return m_space; }

    bool operator==(AdvColor const& o) const = default;

private:
    float m_x = 0.3333f;
    float m_y = 0.3333f;
    float m_Y = 1.0f;
    TriColor::Space m_space = TriColor::Space::XYZ;
};

} // namespace GableTypes
