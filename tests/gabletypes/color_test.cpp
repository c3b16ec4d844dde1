/*
 * Checks the colour code from the bottom up: the matrices between RGB and XYZ, the transfer
 * curves, the clamp to the spectral locus, and then AdvColor, which stores a colour together with
 * the space it was set in. setValue reports through its flag whether the coordinates had to be
 * altered or were refused, and value reports through another whether the result was clipped.
 * Expected numbers carry tolerances for float rounding, and exact comparison is kept for results
 * that must not move at all.
 */
#include "gabletypes/advcolor.h"
#include "gabletypes/color.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace GableTypes;
using GableMath::Mat3;
using GableMath::Vec2;
using GableMath::Vec3;

TEST(ColorSpaces, RGBToXYZMatricesOfTheWorkingSpaces)
{
    struct Case {
        ColorSpace space;
        const char* name;
        float rows[9];
    };
    const Case cases[] = {
        {ColorSpaceSRGB, "srgb", {0.4123899f, 0.3575906f, 0.1804495f, 0.212639f, 0.7151812f, 0.07217979f, 0.01933101f, 0.1191993f, 0.9503697f}},
        {ColorSpaceAdobeRGB, "adobergb", {0.5766746f, 0.185558f, 0.1881975f, 0.2973484f, 0.6273726f, 0.07527898f, 0.02703195f, 0.07069235f, 0.9911758f}},
        {ColorSpaceProPhotoRGB, "prophotorgb", {0.7976646f, 0.1351928f, 0.03135259f, 0.2880363f, 0.711878f, 0.00008566282f, 0.0f, 0.0f, 0.82519f}},
        {ColorSpaceXYZ, "xyzrgb", {0.9642f, 0, 0, 0, 1, 0, 0, 0, 0.82491f}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(colorSpaceName(c.space), c.name);
        Mat3<float> m = matrixRGBtoXYZ(c.space);
        // The index runs along the rows, i / 3 being the row and i % 3 the column. The small
        // absolute part of the tolerance serves the entries that are zero.
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(m(i / 3, i % 3), c.rows[i], 2e-6f * std::fabs(c.rows[i]) + 1e-7f) << i;
        // R = G = B = 1 is the white; the inverse undoes the matrix.
        Vec3<float> white = m * Vec3<float>(1, 1, 1);
        // Entry 0 holds the XYZ of the space's white.
        Vec3<float> w = colorSpaceChromaticities(c.space)[0];
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(white[i], w[i], 2e-6f);
        Mat3<float> id = matrixXYZtoRGB(c.space) * m;
        // The diagonal of a 3 by 3 matrix has the indices 0, 4 and 8, the multiples of 4.
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(id(i / 3, i % 3), i % 4 == 0 ? 1.0f : 0.0f, 1e-5f);
        // Y is the middle component of XYZ, so its weights are the middle row.
        EXPECT_EQ(vectorRGBtoY(c.space), m.row(1));
        // No adaptation needed from the space's own white.
        float sum = w.x + w.y + w.z;
        Mat3<float> same = matrixXYZtoRGB(c.space, w.x / sum, w.y / sum);
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(same(i / 3, i % 3), matrixXYZtoRGB(c.space)(i / 3, i % 3), 1e-4f);
    }
    // Bradford from the D65 white of sRGB into ProPhoto's D50: the source
    // white lands on R = G = B.
    Vec3<float> d65 = colorSpaceChromaticities(ColorSpaceSRGB)[0];
    float s = d65.x + d65.y + d65.z;
    Vec3<float> rgb = matrixXYZtoRGB(ColorSpaceProPhotoRGB, d65.x / s, d65.y / s) * d65;
    EXPECT_NEAR(rgb.x, 1.0f, 1e-4f);
    EXPECT_NEAR(rgb.y, 1.0f, 1e-4f);
    EXPECT_NEAR(rgb.z, 1.0f, 1e-4f);

    // An impossible source white adapts nothing instead of filling the
    // matrix with infinities.
    for (float y : {0.0f, -0.1f, NAN}) {
        Mat3<float> m = matrixXYZtoRGB(ColorSpaceSRGB, 0.3f, y);
        EXPECT_EQ(m, matrixXYZtoRGB(ColorSpaceSRGB)) << y;
    }

    // Numbers outside the known spaces, above or below, do not fail: the chromaticities are zero
    // and the matrices are filled with NaN.
    EXPECT_STREQ(colorSpaceName(ColorSpace(7)), "");
    EXPECT_EQ(colorSpaceChromaticities(ColorSpace(7))[2], Vec3<float>(0, 0, 0));
    EXPECT_TRUE(std::isnan(matrixRGBtoXYZ(ColorSpace(7))(1, 1)));
    EXPECT_TRUE(std::isnan(matrixXYZtoRGB(ColorSpace(-1))(0, 2)));
}

TEST(ColorSpaces, TransferCurves)
{
    for (int i = 0; i <= 1000; ++i) {
        float c = i / 1000.0f;
        // Three spreads of the range 0 to 1 at once. The square crowds samples near black, where
        // the curve changes from line to power: c = 0.01 gives 0.0001, 0.01 and 0.1.
        Vec3<float> lin(c, c * c, std::sqrt(c));
        Vec3<float> enc = sRGBcurve(lin);
        Vec3<float> fast = sse_sRGBcurve(lin);
        for (int k = 0; k < 3; ++k) {
            // The SSE version may differ from the scalar one only by rounding, and decoding must
            // lead back to the linear input.
            EXPECT_NEAR(fast[k], enc[k], 3e-7f) << lin[k];
            EXPECT_NEAR(unsRGBcurve(enc[k]), lin[k], 2e-6f) << lin[k];
        }
        // The unused fourth float has to come out as zero.
        EXPECT_EQ(fast.pad, 0.0f);
    }
    // Both branches meet at the threshold; out-of-range input is clamped.
    EXPECT_NEAR(sRGBcurve(Vec3<float>(0.0031308f, 0, 0)).x, 12.92f * 0.0031308f, 1e-6f);
    // Evaluates the power branch just above the threshold and expects the value of the linear one,
    // about 0.04045.
    EXPECT_NEAR(1.055f * std::pow(0.00313081f, 1 / 2.4f) - 0.055f, 12.92f * 0.0031308f, 1e-6f);
    Vec3<float> clampedScalar = sRGBcurve(Vec3<float>(-1, 2, 1));
    Vec3<float> clampedFast = sse_sRGBcurve(Vec3<float>(-1, 2, 0));
    EXPECT_EQ(clampedScalar.x, 0.0f);
    EXPECT_NEAR(clampedScalar.y, 1.0f, 1e-7f); // 1.055 - 0.055 in float
    EXPECT_EQ(clampedScalar.y, clampedScalar.z);
    EXPECT_EQ(clampedFast.x, 0.0f);
    EXPECT_NEAR(clampedFast.y, 1.0f, 1e-7f);
    EXPECT_EQ(clampedFast.z, 0.0f);
    EXPECT_EQ(unsRGBcurve(-0.5f), 0.0f);
    EXPECT_EQ(unsRGBcurve(1.5f), 1.0f);
    // 0.04 lies below 0.04045 and so on the linear part. The division is done in double and
    // rounded once, hence the exact comparison.
    EXPECT_EQ(unsRGBcurve(0.04f), float(0.04f / 12.92));

    // Input is limited to 0 to 1 first. Above the threshold the function is a cube root, so 0.125
    // gives 0.5; at the threshold the linear formula must give the same value, about 0.2069.
    EXPECT_EQ(cielab_f(-1.0f), 0.0f);
    EXPECT_EQ(cielab_f(2.0f), 1.0f);
    EXPECT_NEAR(cielab_f(0.125f), 0.5f, 1e-7f);
    EXPECT_NEAR(cielab_f(0.008856452f), 7.787037f * 0.008856452f + 0.13793103f, 1e-6f);
}

TEST(ColorSpaces, ClampToTheSpectralLocus)
{
    struct Case {
        float x, y, ex, ey, tol;
    };
    // A tolerance of zero means that a point inside the locus must come back unchanged. The first
    // two points lie outside and move to its edge.
    const Case cases[] = {
        {0.9f, 0.9f, 0.5007f, 0.4984f, 1e-4f},
        {0.0f, 0.0f, 0.1224f, 0.0612f, 1e-4f},
        {1.0f / 3.0f, 1.0f / 3.0f, 1.0f / 3.0f, 1.0f / 3.0f, 0.0f},
        {0.3127f, 0.3290f, 0.3127f, 0.3290f, 0.0f},
        {0.64f, 0.33f, 0.64f, 0.33f, 0.0f}, // sRGB red lies inside
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x << "," << c.y);
        Vec2<float> r = clampColor(Vec2<float>(c.x, c.y));
        EXPECT_NEAR(r.x, c.ex, c.tol);
        EXPECT_NEAR(r.y, c.ey, c.tol);
    }
    // A clamped point stays where it is.
    Vec2<float> once = clampColor(Vec2<float>(0.9f, 0.9f));
    Vec2<float> twice = clampColor(once);
    EXPECT_NEAR(twice.x, once.x, 1e-6f);
    EXPECT_NEAR(twice.y, once.y, 1e-6f);
}

TEST(AdvColor, RoundedCoordinates)
{
    struct Case {
        TriColor::Space space;
        Vec3<float> in, out;
    };
    // XYZ and RGB keep six significant digits, so 123.456789 becomes 123.457. xyY keeps four
    // decimals, sRGB whole numbers, Lab and Luv two decimals for the lightness and one for the
    // other two. A negative lightness becomes 0, and an unknown space gives zeros.
    const Case cases[] = {
        {TriColor::Space::XYZ, {123.456789f, 1.0f, 0.0f}, {123.457f, 1.0f, 0.0f}},
        {TriColor::Space::RGB, {0.123456789f, 0.5f, -0.25f}, {0.123457f, 0.5f, -0.25f}},
        {TriColor::Space::XYZ, {-1.0f, -2.0f, 0.0f}, {-1.0f, -2.0f, 0.0f}},
        {TriColor::Space::xyY, {0.31271f, 0.32905f, 0.0f}, {0.3127f, 0.3291f, 0.0f}},
        {TriColor::Space::sRGB, {254.5f, 0.4f, 100.49f}, {255.0f, 0.0f, 100.0f}},
        {TriColor::Space::Lab, {53.2417f, 80.109f, 67.22f}, {53.24f, 80.1f, 67.2f}},
        {TriColor::Space::Luv, {-3.0f, -10.04f, 0.05f}, {0.0f, -10.0f, 0.1f}},
        {TriColor::Space(9), {1, 2, 3}, {0, 0, 0}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(int(c.space));
        Vec3<float> r = AdvColor::roundedCoords(c.space, c.in);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(r[i], c.out[i], 1e-6f * std::fabs(c.out[i]) + 1e-7f) << i;
    }
}

TEST(AdvColor, SetAndReadBack)
{
    AdvColor def;
    EXPECT_EQ(def.x(), 0.3333f);
    EXPECT_EQ(def.luminance(), 1.0f);

    // Starts as true, so the check below passes only if setValue writes false itself.
    bool changed = true;
    AdvColor white;
    white.setValue(TriColor::Space::sRGB, Vec3<float>(255, 255, 255), &changed);
    EXPECT_FALSE(changed);
    EXPECT_EQ(white.value(TriColor::Space::sRGB), Vec3<float>(255, 255, 255));
    EXPECT_NEAR(white.x(), 0.3127f, 2e-4f);
    EXPECT_NEAR(white.y(), 0.3290f, 2e-4f);
    EXPECT_NEAR(white.luminance(), 1.0f, 1e-5f);

    AdvColor red, over;
    red.setValue(TriColor::Space::sRGB, Vec3<float>(255, 0, 0), &changed);
    // 300 is limited to 255, which makes the colour equal to plain red, and only the flag tells
    // that the input was different.
    over.setValue(TriColor::Space::sRGB, Vec3<float>(300, 0, 0), &changed);
    EXPECT_TRUE(changed);
    EXPECT_EQ(over, red);
    EXPECT_EQ(over.value(TriColor::Space::sRGB), Vec3<float>(255, 0, 0));

    AdvColor low;
    // Converting xyY to XYZ divides by y, so a very small y is raised to about 0.005.
    low.setValue(TriColor::Space::xyY, Vec3<float>(0.1741f, 0.001f, 1.0f), &changed);
    EXPECT_TRUE(changed);
    EXPECT_NEAR(low.y(), 0.005f, 1e-4f);
    EXPECT_GE(low.y(), 0.0049f);

    // Black has no chromaticity of its own, since X + Y + Z is zero. It gets the point that
    // clampColor returns for (0, 0), and XYZ still reads back as exact zeros.
    AdvColor black(TriColor::Space::XYZ, Vec3<float>(0, 0, 0));
    EXPECT_EQ(black.luminance(), 0.0f);
    EXPECT_NEAR(black.x(), 0.1224f, 1e-4f);
    EXPECT_NEAR(black.y(), 0.0612f, 1e-4f);
    EXPECT_EQ(black.value(TriColor::Space::XYZ), Vec3<float>(0, 0, 0));

    AdvColor k(TriColor::Space::XYZ, Vec3<float>(0.2f, 0.3f, 0.4f));
    // The sign of the factor is dropped: Y goes from 0.3 to 0.6 and X from 0.2 to 0.4. The
    // chromaticity stays at 0.2 / 0.9 and 0.3 / 0.9, read back with four decimals.
    k *= -2.0f;
    EXPECT_NEAR(k.luminance(), 0.6f, 1e-6f);
    Vec3<float> xyz = k.value(TriColor::Space::XYZ);
    EXPECT_NEAR(xyz.x, 0.4f, 1e-5f);
    EXPECT_NEAR(xyz.z, 0.8f, 1e-5f);
    Vec3<float> xyY = k.value(TriColor::Space::xyY);
    EXPECT_NEAR(xyY.x, 0.2222f, 1e-6f);
    EXPECT_NEAR(xyY.y, 0.3333f, 1e-6f);

    // A saturated green outside the sRGB gamut: clipped, luminance kept.
    AdvColor green(TriColor::Space::xyY, Vec3<float>(0.2f, 0.7f, 0.5f));
    bool clipped = false;
    Vec3<float> rgb = green.value(TriColor::Space::RGB, &clipped);
    EXPECT_TRUE(clipped);
    // The dot product with the Y weights gives the luminance of the clipped colour, which must
    // still be 0.5.
    EXPECT_NEAR(vectorRGBtoY(ColorSpaceSRGB).dot(rgb), 0.5f, 1e-4f);
    for (int i = 0; i < 3; ++i)
        EXPECT_GE(rgb[i], 0.0f);
    // The flag still holds true from the call above, so value has to reset it when nothing is
    // clipped.
    green.value(TriColor::Space::XYZ, &clipped);
    EXPECT_FALSE(clipped);
}

TEST(AdvColor, PerceptualSpacesRoundTrip)
{
    struct Case {
        TriColor::Space space;
        Vec3<float> v;
        float tol;
    };
    // The tolerance of 0.11 leaves room for rounding Lab and Luv to one decimal, while whole sRGB
    // numbers must come back exactly.
    const Case cases[] = {
        {TriColor::Space::Lab, {50.0f, 20.0f, -30.0f}, 0.11f},
        {TriColor::Space::Lab, {5.0f, 1.0f, 2.0f}, 0.11f}, // the linear part near black
        {TriColor::Space::Luv, {60.0f, -20.0f, 35.0f}, 0.11f},
        {TriColor::Space::RGB, {0.25f, 0.5f, 0.125f}, 1e-5f},
        {TriColor::Space::sRGB, {12.0f, 200.0f, 99.0f}, 0.0f},
        {TriColor::Space::XYZ, {0.3f, 0.4f, 0.2f}, 1e-5f},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(int(c.space));
        bool changed = true;
        // Begins as a different colour in another space, so setValue has to replace both.
        AdvColor a(TriColor::Space::XYZ, Vec3<float>(1, 1, 1));
        a.setValue(c.space, c.v, &changed);
        EXPECT_FALSE(changed);
        EXPECT_EQ(a.space(), c.space);
        Vec3<float> back = a.value(c.space);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(back[i], c.v[i], c.tol) << i;
        TriColor t = a.toTriColor();
        EXPECT_EQ(t.space(), c.space);
        // Passing through TriColor must not change the luminance by even one bit.
        EXPECT_EQ(AdvColor(t).value(TriColor::Space::XYZ).y, a.value(TriColor::Space::XYZ).y);
    }
}

TEST(AdvColor, RefusesNonFiniteCoordinates)
{
    AdvColor a(TriColor::Space::XYZ, Vec3<float>(0.2f, 0.3f, 0.4f));
    AdvColor before = a;
    // Puts a bad number into each of the three positions in turn.
    const Vec3<float> bad[] = {{NAN, 1, 1}, {1, INFINITY, 1}, {1, 1, -INFINITY}};
    for (auto const& v : bad) {
        for (auto space : {TriColor::Space::XYZ, TriColor::Space::xyY, TriColor::Space::sRGB, TriColor::Space::Lab}) {
            bool changed = false;
            a.setValue(space, v, &changed);
            EXPECT_TRUE(changed);
            // Refused input leaves the earlier colour and its space as they were.
            EXPECT_EQ(a, before);
        }
    }
    // Finite input whose XYZ overflows is refused too.
    bool changed = false;
    // The way back from Lab cubes (L + 16) / 116, here near 1e28, which goes far beyond the
    // largest float.
    a.setValue(TriColor::Space::Lab, Vec3<float>(1e30f, 0, 0), &changed);
    EXPECT_TRUE(changed);
    EXPECT_EQ(a, before);
}

} // namespace
