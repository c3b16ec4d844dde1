/*
 * Checks how the output packs a luminance code and a chroma code into 8-bit pixels, and that its
 * PNG carries the same pixels. The encoding test works out expected bytes by hand and compares
 * them with imageBytes(), read through px(). The PNG test then takes imageBytes() as its
 * reference, so it covers row order, byte order and the missing alpha, not the packing itself.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "files/images/lyricpng.h"
#include "nodes/outputs/specialdisplayoutput.h"
#include "tests/nodes/outputs/outputtestdata.h"

using GableTypes::Value;

namespace
{
std::array<int, 4> px(const AbstractOutput::OutputBuffer& b, int x, int y = 0)
{
    const unsigned char* p = b.row(static_cast<uint32_t>(y)) + 4 * x;
    return {p[0], p[1], p[2], p[3]};
}
} // namespace

TEST(SpecialDisplayOutput, ParametersAndFormats)
{
    // Mode names are case-sensitive, and "opencl" is accepted although parameters() lists a single
    // entry. getImage8bit() returns false even for a valid result.
    SpecialDisplayOutput out("s");
    EXPECT_EQ(out.formats(), std::vector<std::string>{"png"});
    EXPECT_EQ(out.parameters().size(), 1u);
    EXPECT_TRUE(out.setParameter("mode", Value("sim2hdr")));
    EXPECT_FALSE(out.setParameter("mode", Value("SIM2HDR")));
    EXPECT_TRUE(out.setParameter("opencl", Value(1)));
    unsigned char memory[64];
    EXPECT_FALSE(out.getImage8bit(uniformResult({"L"}, {1.f}, 2, 2), memory));
}

TEST(SpecialDisplayOutput, Encoding)
{
    SpecialDisplayOutput out("s");
    // Black: luminance code 32, chroma code 4, in either column parity.
    const auto black = out.imageBytes(uniformResult({"L"}, {0.f}, 4, 1));
    // By the packing used for the grey below, codes 32 and 4 would give (32 % 32) * 8 + (4 % 4) *
    // 2 = 0 for the mixed byte; the expected 1 shows that this byte does not drop to 0.
    EXPECT_EQ(px(black, 1), (std::array<int, 4>{1, 1, 1, 255}));
    EXPECT_EQ(px(black, 2), (std::array<int, 4>{1, 1, 1, 255}));

    // A grey of Y' = 1 (64 x value x gain): the chromaticity of equal X', Y',
    // Z' is u' = 4/19, v' = 9/19.
    const double scale = 406.671875, offset = 0.546875;
    // Adding 0.5 before floor rounds to nearest: v = 773 and u = 345.
    const int v = static_cast<int>(std::floor(4 * (scale * 9 / 19 + offset) + 0.5));
    const int u = static_cast<int>(std::floor(4 * (scale * 4 / 19 + offset) + 0.5));
    const int L = 4080; // (0.5 * 253 + 1) * 32 for log2 Y' = 0
    ImageBuffer grey = uniformResult({"L"}, {1.f / 128.f}, 4, 2);
    grey.gain = 2.0;
    const auto g = out.imageBytes(grey);
    // Even columns carry v and odd columns u, with the outer two bytes swapped. L = 4080 splits
    // into 127 and remainder 16, so pixel 2 is {193, 127, 130, 255} and pixel 1 is {130, 127, 86,
    // 255}.
    EXPECT_EQ(px(g, 2), (std::array<int, 4>{v / 4, L / 32, (L % 32) * 8 + (v % 4) * 2, 255}));
    EXPECT_EQ(px(g, 1), (std::array<int, 4>{(L % 32) * 8 + (u % 4) * 2, L / 32, u / 4, 255}));

    // Saturation of the luminance code at both ends.
    EXPECT_EQ(px(out.imageBytes(uniformResult({"L"}, {1e6f}, 2, 1)), 0)[1], 254);
    EXPECT_EQ(px(out.imageBytes(uniformResult({"L"}, {2e-7f}, 2, 1)), 0)[1], 1);

    // R, G, B win over X, Y, Z; a colour next to black takes chroma code 4.
    const ImageBuffer mixed = makeResult({"X", "Y", "Z", "R", "G", "B"}, 2, 1, [](int c, int x, int) {
        return x == 0 || c < 3 ? 0.f : 0.01f;
    });
    const auto m = out.imageBytes(mixed);
    EXPECT_EQ(px(m, 0), (std::array<int, 4>{1, 1, 1, 255}));
    EXPECT_EQ(px(m, 1)[2], 1);
    EXPECT_GT(px(m, 1)[1], 1);

    // A one-pixel row keeps its own chroma.
    const auto one = out.imageBytes(uniformResult({"L"}, {1.f / 64.f}, 1, 1));
    EXPECT_EQ(px(one, 0)[0], v / 4);
    EXPECT_TRUE(out.imageBytes(ImageBuffer()).empty());
}

TEST(SpecialDisplayOutput, PngHoldsTheEncodedBytes)
{
    SpecialDisplayOutput out("s");
    const ImageBuffer r = makeResult({"R", "G", "B"}, 3, 2, [](int c, int x, int y) { return 0.01f * (c + 1) * (x + 1) + 0.02f * y; });
    const auto bytes = out.imageBytes(r);
    std::stringstream s;
    ASSERT_TRUE(out.writeResult(r, &s, "png"));
    PngReader reader(&s);
    ASSERT_TRUE(reader.readHeader());
    EXPECT_EQ(reader.width(), 3);
    EXPECT_FALSE(reader.hasAlpha());
    const auto data = reader.readData8bit(true, false);
    ASSERT_EQ(data.size(), 18u);
    // The PNG data starts with the highest y and has its colour bytes in reverse order: y = 0, x =
    // 1, k = 0 compares data[12] with byte 6 of row 0.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(data[(static_cast<size_t>(1 - y) * 3 + x) * 3 + k], bytes.row(y)[4 * x + 2 - k]);
    std::stringstream other;
    EXPECT_FALSE(out.writeResult(r, &other, "jpg"));
    EXPECT_TRUE(other.str().empty());
}
