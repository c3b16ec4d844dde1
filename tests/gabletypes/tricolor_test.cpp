/*
 * Checks a colour made of three numbers and a colour space, and its conversion to and from text.
 * Space names are matched exactly, and a name that is not known is read as linear RGB instead of
 * failing; separate calls let a reader detect and report that. Failure is kept for text without
 * three leading numbers.
 */
#include "gabletypes/tricolor.h"

#include <gtest/gtest.h>
#include <string>

using GableTypes::TriColor;
using Space = GableTypes::TriColor::Space;

TEST(TriColor, SpaceNames)
{
    struct Case {
        char const* name;
        Space space;
    };
    // Case and trailing blanks matter: "lab" and "XYZ " are unknown names. RGB is known with and
    // without its leading blank, because the written form has one.
    Case const cases[] = {
        {"XYZ", Space::XYZ},   {"xyY", Space::xyY},   {"sRGB", Space::sRGB},
        {"L*a*b*", Space::Lab}, {"Lab", Space::Lab},  {"L*u*v*", Space::Luv},
        {"Luv", Space::Luv},   {" RGB", Space::RGB},  {"RGB", Space::RGB},
        {"lab", Space::RGB},   {"", Space::RGB},      {"XYZ ", Space::RGB},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TriColor::colorSpaceFromString(c.name), c.space);
    }
    EXPECT_EQ(TriColor::colorSpaceFromString(nullptr), Space::RGB);
    // Only the names are known; the texts that fall to linear RGB are not
    // (readers warn of them).
    for (Case const& c : cases)
        EXPECT_EQ(TriColor::isColorSpaceName(c.name),
                  c.space != Space::RGB || std::string(c.name) == " RGB" || std::string(c.name) == "RGB")
            << c.name;
    for (char const* unknown : std::initializer_list<char const*>{"srgb", "rgb", "sRGB ", "XYZ,", nullptr})
        EXPECT_FALSE(TriColor::isColorSpaceName(unknown)) << (unknown ? unknown : "null");
    EXPECT_EQ(TriColor::spaceNameOf("1 2 3 srgb"), "srgb");
    // Blanks between the third number and the name are skipped, but a blank after the name stays
    // part of it. That is why "sRGB " is later found unknown.
    EXPECT_EQ(TriColor::spaceNameOf(" 1\t2 3\t sRGB "), "sRGB ");
    EXPECT_EQ(TriColor::spaceNameOf("1 2 3"), "");
    // The third item is no number, so the text has no place for a name, and the result is empty as
    // if none were given.
    EXPECT_EQ(TriColor::spaceNameOf("1 2 x XYZ"), "");
    EXPECT_STREQ(TriColor::colorSpaceToString(Space::RGB), " RGB");
    EXPECT_STREQ(TriColor::colorSpaceToString(Space::Lab), "L*a*b*");
    EXPECT_STREQ(TriColor::colorSpaceToString(static_cast<Space>(9)), "");
    // The values 0 to 5 are the valid spaces, and each written name must read back as the same
    // space, " RGB" with its blank included.
    for (int s = 0; s < 6; ++s) {
        auto space = static_cast<Space>(s);
        EXPECT_EQ(TriColor::colorSpaceFromString(TriColor::colorSpaceToString(space)), space);
    }
    // The note on a name no space has lists every space by its written
    // name (without the blank of " RGB"), and is empty for each known name.
    const std::string note = TriColor::unknownSpaceName("srgb");
    EXPECT_EQ(note, "\"srgb\" is no colour space name (XYZ, xyY, sRGB, RGB, L*a*b*, L*u*v*, matched exactly)");
    // An empty name gets no note either, though it is no known name: a colour without a name is
    // ordinary linear RGB.
    for (Case const& c : cases)
        EXPECT_EQ(TriColor::unknownSpaceName(c.name).empty(), TriColor::isColorSpaceName(c.name) || !*c.name)
            << c.name;
    EXPECT_EQ(TriColor::unknownSpaceName(nullptr), "");
    EXPECT_EQ(TriColor::unknownSpaceNote("1 2 3 srgb"), note + "; the colour is read as linear RGB");
    EXPECT_EQ(TriColor::unknownSpaceNote("1 2 3 Luv"), "");
}

TEST(TriColor, TextForms)
{
    TriColor d;
    EXPECT_EQ(d.space(), Space::XYZ);
    EXPECT_EQ(d[0], 0.3333f);
    EXPECT_EQ(d[2], 1.0f);
    EXPECT_EQ(d.toString(), "0.3333 0.3333 1 XYZ");
    // Of the two blanks, one separates the numbers from the name and the other belongs to " RGB".
    EXPECT_EQ(TriColor(Space::RGB, {1, 2, 3}).toString(), "1 2 3  RGB");
    EXPECT_EQ(TriColor(static_cast<Space>(7), {1, 2, 3}).toString(), "1 2 3 ");
    // Numbers are written with six significant digits, so 1234567 becomes 1.23457e+06 and does not
    // read back exactly.
    EXPECT_EQ(TriColor("Luv", {1234567, 0.5f, 1e-7f}).toString(), "1.23457e+06 0.5 1e-07 L*u*v*");

    struct Case {
        char const* text;
        bool ok;
        TriColor expected;
    };
    // The blank after "XYZ " changes the meaning and not the success: the same numbers come back
    // as RGB with ok true. Text that fails gives the default colour.
    Case const cases[] = {
        {"1 2 3", true, TriColor(Space::RGB, {1, 2, 3})},
        {"1 2 3 XYZ", true, TriColor(Space::XYZ, {1, 2, 3})},
        {"  1\t2\n3   sRGB", true, TriColor(Space::sRGB, {1, 2, 3})},
        {"1 2 3 XYZ ", true, TriColor(Space::RGB, {1, 2, 3})},
        {"1 2", false, TriColor()},
        {"", false, TriColor()},
        {"a 1 2 3", false, TriColor()},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        bool ok = !c.ok;
        EXPECT_EQ(TriColor::fromString(c.text, &ok), c.expected);
        EXPECT_EQ(ok, c.ok);
    }
    bool ok = false;
    // The default colour is also what a failed read returns, so the ok check below is needed to
    // show that the text was really parsed.
    EXPECT_EQ(TriColor::fromString(d.toString(), &ok), d);
    EXPECT_TRUE(ok);
}
