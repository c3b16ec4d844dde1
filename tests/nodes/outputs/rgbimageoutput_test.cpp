/*
 * Exercises RgbImageOutput in two stages: the static imageBytes(), which turns an ImageBuffer into
 * padded rows of 8, 16 or 32 bits, and writeResult(), which puts the same pixels into a file.
 * Small synthetic results come from makeResult() and uniformResult(), and many expected values are
 * computed here in double, apart from the converter. The host conversion then serves as the
 * reference for the PNG and JPEG files read back and for the OpenCL path. Log messages go to one
 * shared LogCapture, so the log is cleared before a block whose message could be confused with an
 * earlier one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfInputFile.h>
#include <ImfStandardAttributes.h>

#include "files/images/exrstreams.h"
#include "files/images/lyricjpeg.h"
#include "files/images/lyricpng.h"
#include "files/images/radiancehdr.h"
#include "gabletypes/color.h"
#include "gabletypes/colortools.h"
#include "nodes/outputs/rgbimageoutput.h"
#include "tests/nodes/outputs/outputtestdata.h"
#include "tests/support/logcapture.h"

using GableTypes::Value;

namespace
{

// The IEC 61966-2-1 transfer curve, in double.
double srgbEncode(double v)
{
    // NaN fails both comparisons and passes through unchanged, so the expected byte of a NaN
    // channel has to be given as a literal 0 rather than through this function.
    v = v < 0 ? 0 : (v > 1 ? 1 : v);
    // 0.002 takes the linear piece: 12.92 * 0.002 * 255 = 6.59, byte 7. 0.18 takes the power
    // piece: about 0.4614 * 255 = 117.65, byte 118.
    return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}
int srgbByte(double v) { return static_cast<int>(std::lround(255 * srgbEncode(v))); }
// The inner fmax() runs first, so a NaN would become 0 here, unlike in srgbEncode(). Example:
// 0.002 at gamma 2.2 gives about 0.0593, byte 15.
int gammaByte(double v, double gamma) { return static_cast<int>(std::lround(255 * std::pow(std::fmin(std::fmax(v, 0), 1), 1 / gamma))); }

// The first pixel of the 8-bit conversion: blue, green, red, fourth byte.
std::array<int, 4> firstPixel(const ImageBuffer& r, GableTypes::ColorSpace space = GableTypes::ColorSpaceSRGB,
                              float hcc = 0.f, GableMath::Vec2<float> white = {0.31271f, 0.32902f})
{
    // The conversion result has to stay in a local: p points into its memory, and the four bytes
    // are copied out before it is destroyed.
    const auto b = RgbImageOutput::imageBytes(r, space, RgbImageOutput::Depth8, white, hcc, nullptr);
    const unsigned char* p = b.data();
    return {p[0], p[1], p[2], p[3]};
}

// Arguments follow the byte order of the pixel, blue first. The tolerance covers the three colours
// only; the fourth byte must be exactly 255.
void expectNear(const std::array<int, 4>& got, int b, int g, int r, int tolerance)
{
    EXPECT_NEAR(got[0], b, tolerance);
    EXPECT_NEAR(got[1], g, tolerance);
    EXPECT_NEAR(got[2], r, tolerance);
    EXPECT_EQ(got[3], 255);
}

} // namespace

TEST(RgbImageOutput, ParametersAndOlderNames)
{
    RgbImageOutput out("o");
    const ParameterList params = out.parameters();
    // Has to stop the test on a mismatch, because the loop below indexes six entries.
    ASSERT_EQ(params.size(), 6u);
    const char* names[] = {"colorspace", "depth", "xwhite", "ywhite", "hcc", "drawinfo"};
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(params[i]->name(), names[i]);
    // Holds for a node with its default settings, so it has to run before the cases below change
    // depth and colour space. The comparison covers the order of the names too.
    EXPECT_EQ(out.formats(), (std::vector<std::string>{"jpg", "png"}));

    // The cases run in order on one node, so their effects add up. An accepted value replaces the
    // earlier one and a refused value must leave it alone.
    struct Case
    {
        const char* name;
        Value value;
        bool ok;
    };
    // "primaries" is another name for the colour space and "perceptualcolor" for hcc. Colour space
    // names are case sensitive: "sRGB" is refused here while "srgb" is accepted further down.
    // White coordinates outside 0 to 1 are accepted and clamped, not refused.
    const Case cases[] = {{"colorspace", Value("adobe"), true},  {"colorspace", Value("sRGB"), false},
                          {"primaries", Value("xyzrgb"), true},  {"depth", Value(16), true},
                          {"depth", Value(24), false},           {"xwhite", Value(1.5f), true},
                          {"ywhite", Value(-0.2f), true},        {"hcc", Value("many"), false},
                          {"perceptualcolor", Value(0.25f), true}, {"enabled", Value("x"), true},
                          {"filters", Value("x"), true},         {"nosuch", Value("x"), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(out.setParameter(c.name, c.value), c.ok);
    }
    // State left by the whole sequence: "xyzrgb" came after "adobe", the refused 24 left the depth
    // at 16, 1.5 and -0.2 were clamped to 1 and 0, and "many" did not disturb hcc.
    EXPECT_EQ(out.m_colorSpace, GableTypes::ColorSpaceXYZ);
    EXPECT_EQ(out.m_depth, RgbImageOutput::Depth16);
    EXPECT_EQ(out.m_white.x, 1.f);
    EXPECT_EQ(out.m_white.y, 0.f);
    EXPECT_EQ(out.m_hcc, 0.25f);

    // One string sets both coordinates, which "xwhite" and "ywhite" set singly.
    EXPECT_TRUE(out.setParameter("white", Value("0.3457 0.3585")));
    EXPECT_FLOAT_EQ(out.m_white.x, 0.3457f);
    EXPECT_FLOAT_EQ(out.m_white.y, 0.3585f);
    // A white that does not read keeps the previous one.
    for (const Value& refused : {Value("0.3457"), Value("none"), Value(std::vector<float>{0.3f, 0.3f, 0.3f})}) {
        // Refused are one number, a word and a list of three. Both coordinates are checked
        // afterwards, so a half-applied "0.3457" would show.
        EXPECT_FALSE(out.setParameter("white", refused));
        EXPECT_FLOAT_EQ(out.m_white.x, 0.3457f);
        EXPECT_FLOAT_EQ(out.m_white.y, 0.3585f);
    }

    // Formats follow depth and colour space.
    out.setParameter("depth", Value("32"));
    // At 32 bits "hdr" is offered for sRGB only; switching to Adobe RGB leaves "exr" alone.
    out.setParameter("colorspace", Value("srgb"));
    EXPECT_EQ(out.formats(), (std::vector<std::string>{"exr", "hdr"}));
    out.setParameter("colorspace", Value("adobergb"));
    EXPECT_EQ(out.formats(), (std::vector<std::string>{"exr"}));
    out.setParameter("colorspace", Value("prophotorgb"));
    // The profile follows the colour space even though the depth is still 32 at this point.
    EXPECT_EQ(out.getImage8bitICCProfile(), Gable::colorSpaceICCProfile(GableTypes::ColorSpaceProPhotoRGB));
    EXPECT_FALSE(out.getImage8bitICCProfile().empty());

    // A copy carries the settings and shares the filters.
    std::unique_ptr<AbstractSceneNode> copy(out.clone());
    auto* c = dynamic_cast<RgbImageOutput*>(copy.get());
    ASSERT_NE(c, nullptr);
    // Changing the copy must not reach the original, which keeps 32 bits, while the colour space
    // set before cloning is found in the copy.
    c->setParameter("depth", Value("8"));
    EXPECT_EQ(out.m_depth, RgbImageOutput::Depth32);
    EXPECT_EQ(c->m_colorSpace, GableTypes::ColorSpaceProPhotoRGB);
}

TEST(RgbImageOutput, KnownColoursInSrgb)
{
    // D65 white in XYZ (any luminance scale) gives a neutral grey.
    for (float scale : {1.f, 0.5f, 0.18f}) {
        SCOPED_TRACE(scale);
        // Y equals the scale, so the grey must be the encoded scale itself: 0.5 gives about 0.7354
        // * 255, byte 188.
        const ImageBuffer white = uniformResult({"X", "Y", "Z"}, {0.95047f * scale, scale, 1.08883f * scale}, 3, 2);
        const auto px = firstPixel(white);
        EXPECT_NEAR(px[0], px[1], 1);
        EXPECT_NEAR(px[1], px[2], 1);
        EXPECT_NEAR(px[1], srgbByte(scale), 1);
    }
    // The sRGB primaries, given by their XYZ, come out as pure primaries.
    const auto m = GableTypes::matrixRGBtoXYZ(GableTypes::ColorSpaceSRGB);
    // Entry m.c[p] holds the XYZ of primary p. Since the pixel is stored blue first, channel k is
    // read from byte 2 - k: red, k = 0, from byte 2.
    for (int p = 0; p < 3; ++p) {
        SCOPED_TRACE(p);
        const ImageBuffer r = uniformResult({"X", "Y", "Z"}, {m.c[p].x, m.c[p].y, m.c[p].z}, 1, 1);
        const auto px = firstPixel(r);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(px[2 - k], k == p ? 255 : 0, 1);
    }
    // Transfer curves against their definitions.
    const float values[] = {1.f, 0.18f, 0.002f};
    // The three values reach different parts of the curve: 1 its upper end, 0.18 the power piece,
    // and 0.002 the linear piece below 0.0031308.
    const ImageBuffer rgb = uniformResult({"R", "G", "B"}, {values[0], values[1], values[2]}, 1, 1);
    expectNear(firstPixel(rgb), srgbByte(0.002), srgbByte(0.18), 255, 1);
    // R, G, B values are taken as they are in the chosen space: only the transfer curve changes,
    // with no matrix between primaries, so plain powers of 2.2 and 1.8 predict the bytes.
    expectNear(firstPixel(rgb, GableTypes::ColorSpaceAdobeRGB), gammaByte(0.002, 2.2), gammaByte(0.18, 2.2), 255, 2);
    expectNear(firstPixel(rgb, GableTypes::ColorSpaceProPhotoRGB), gammaByte(0.002, 1.8), gammaByte(0.18, 1.8), 255, 2);
    // The values of the conversion as a system, exact.
    const auto exact = firstPixel(rgb);
    EXPECT_EQ(exact, (std::array<int, 4>{7, 118, 255, 255}));
}

TEST(RgbImageOutput, ChannelChoiceGainAndLimits)
{
    // R, G, B win over X, Y, Z; without a full set the first channel is grey.
    const ImageBuffer both = uniformResult({"X", "Y", "Z", "R", "G", "B"}, {1.f, 1.f, 1.f, 0.f, 0.18f, 0.f}, 2, 1);
    expectNear(firstPixel(both), 0, srgbByte(0.18), 0, 1);
    // The first channel, X = 0.18, must supply the grey. Y = 1 would give white, so a wrong choice
    // cannot go unnoticed.
    const ImageBuffer partial = uniformResult({"X", "Y"}, {0.18f, 1.f}, 2, 1);
    const int grey = srgbByte(0.18);
    expectNear(firstPixel(partial), grey, grey, grey, 1);

    // Negative and NaN give 0 in 8 bits; 32 bits keeps them, times the gain.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A width of 13 is deliberately no multiple of 16, which makes the row padding visible in the
    // strides below.
    ImageBuffer r = uniformResult({"R", "G", "B"}, {-0.5f, nan, 0.25f}, 13, 2);
    r.gain = 2.0;
    // The gain applies before the curve: blue is 0.25 * 2 = 0.5, byte 188.
    expectNear(firstPixel(r), srgbByte(0.5), 0, 0, 1);
    const auto f = RgbImageOutput::imageBytes(r, GableTypes::ColorSpaceSRGB, RgbImageOutput::Depth32, {0.31271f, 0.32902f}, 0.5f, nullptr);
    ASSERT_EQ(f.stride, 256u); // 16 pixels of 16 bytes
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 13; ++x) {
            // In 32 bits a host row is planar: 16 floats of red, then 16 of green, then 16 of
            // blue. The planes start at the padded width, not at 13.
            const float* row = reinterpret_cast<const float*>(f.row(y));
            EXPECT_EQ(row[x], -1.f);
            EXPECT_TRUE(std::isnan(row[16 + x]));
            EXPECT_EQ(row[32 + x], 0.5f);
        }
    // Rows are padded to 16 pixels at these depths too: 16 * 4 bytes = 64 and 16 * 8 bytes = 128.
    EXPECT_EQ(RgbImageOutput::imageBytes(r, GableTypes::ColorSpaceSRGB, RgbImageOutput::Depth8, {}, 0, nullptr).stride, 64u);
    EXPECT_EQ(RgbImageOutput::imageBytes(r, GableTypes::ColorSpaceSRGB, RgbImageOutput::Depth16, {}, 0, nullptr).stride, 128u);

    // 16 bits: words blue, green, red.
    const ImageBuffer g = uniformResult({"R", "G", "B"}, {1.f, 0.18f, 0.f}, 3, 1);
    const auto w = RgbImageOutput::imageBytes(g, GableTypes::ColorSpaceSRGB, RgbImageOutput::Depth16, {}, 0, nullptr);
    for (int x = 0; x < 3; ++x) {
        uint16_t words[4];
        // Copying the 8 bytes of a pixel avoids reading the byte buffer through a pointer of
        // another type.
        std::memcpy(words, w.row(0) + 8 * x, 8);
        EXPECT_EQ(words[0], 0);
        // The tolerance of 40 is well below one 8-bit step, which is 257 in 16 bits, so a result
        // that merely widened 8-bit values would be likely to miss it.
        EXPECT_NEAR(words[1], 65535 * srgbEncode(0.18), 40);
        EXPECT_EQ(words[2], 65535);
    }

    // No channels, or a placeholder: no image.
    EXPECT_EQ(RgbImageOutput::imageBytes(ImageBuffer(), GableTypes::ColorSpaceSRGB, RgbImageOutput::Depth8, {}, 0, nullptr).width, 0u);
    // The placeholder has a real size and a usable channel name, so only its being a dummy can
    // lead to the empty image.
    const ImageBuffer dummy = ImageBuffer::createDummy({Gable::ChannelInfo(0.f, "R")}, 4, 4);
    const auto d = RgbImageOutput::imageBytes(dummy, GableTypes::ColorSpaceSRGB, RgbImageOutput::Depth8, {}, 0, nullptr);
    EXPECT_EQ(d.width, 0u);
    EXPECT_TRUE(d.empty());
}

TEST(RgbImageOutput, HighlightCompressionKeepsHueAndLuminance)
{
    // (2, 1, 0): hcc 1 moves it inside the gamut, keeping its luminance and hue.
    const ImageBuffer bright = uniformResult({"R", "G", "B"}, {2.f, 1.f, 0.f}, 8, 1);
    const auto pixel = RgbImageOutput::imageBytes(bright, GableTypes::ColorSpaceSRGB, RgbImageOutput::Depth8, {}, 1.f, nullptr);
    // Solve the balanced colour independently: luminance of (1, 1, 0), max 1,
    // and no change along the hue direction t = (G - B, B - R, R - G).
    const double lum = 0.2126 + 0.7152;
    // bal = (1, g, b) with 0.7152 g + 0.0722 b = lum - 0.2126 and -2 g + b = -1.
    const double g = (lum - 0.2126 + 0.0722) / (0.7152 + 2 * 0.0722);
    // For (2, 1, 0) t is (1, -2, 1), at right angles to the colour itself, so 1 - 2 g + b = 0.
    // This gives g = 0.916 and b = 0.832, and the luminance is again 0.2126 + 0.6551 + 0.0601 =
    // 0.9278.
    const double b = 2 * g - 1;
    const unsigned char* p = pixel.data();
    EXPECT_EQ(p[2], 255);
    EXPECT_NEAR(p[1], srgbByte(g), 1);
    EXPECT_NEAR(p[0], srgbByte(b), 1);

    // Without compression the curve clamps: (1, 1, 0).
    expectNear(firstPixel(bright, GableTypes::ColorSpaceSRGB, 0.f), 0, 255, 255, 0);

    // In-range neighbours of an over-range pixel stay as they were.
    const ImageBuffer mixed = makeResult({"R", "G", "B"}, 8, 1, [](int c, int x, int) {
        // Only pixel 3 is over range, and only in red. It sits among ordinary pixels, so a
        // conversion that handles several pixels at once must still treat each one separately.
        return x == 3 ? (c == 0 ? 3.f : 0.5f) : 0.1f * static_cast<float>(c + 1);
    });
    const ImageBuffer plain = uniformResult({"R", "G", "B"}, {0.1f, 0.2f, 0.3f}, 8, 1);
    // Both images use the same hcc, so a difference at the other pixels can only come from the
    // bright neighbour.
    const auto a = RgbImageOutput::imageBytes(mixed, GableTypes::ColorSpaceSRGB, RgbImageOutput::Depth8, {}, 0.5f, nullptr);
    const auto c = RgbImageOutput::imageBytes(plain, GableTypes::ColorSpaceSRGB, RgbImageOutput::Depth8, {}, 0.5f, nullptr);
    for (int x = 0; x < 8; ++x) {
        if (x == 3)
            continue;
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(a.row(0)[4 * x + k], c.row(0)[4 * x + k], 1);
    }

    // A grey beyond white has no hue to keep: white.
    expectNear(firstPixel(uniformResult({"R", "G", "B"}, {2.f, 2.f, 2.f}, 1, 1), GableTypes::ColorSpaceSRGB, 0.5f), 255, 255, 255, 0);
}

TEST(RgbImageOutput, Image8bitIntoUnalignedCallerMemory)
{
    RgbImageOutput out("o");
    const ImageBuffer r = uniformResult({"R", "G", "B"}, {0.f, 0.18f, 1.f}, 10, 3);
    // Ten pixels pad to 16, so a row takes 64 bytes. The extra byte lets the image start at an odd
    // offset, and the 0xab fill differs from the 0 and 255 expected below.
    std::vector<unsigned char> memory(3 * 64 + 1, 0xab);
    ASSERT_TRUE(out.getImage8bit(r, memory.data() + 1));
    for (int y = 0; y < 3; ++y) {
        const unsigned char* row = memory.data() + 1 + 64 * y;
        EXPECT_EQ(row[0], 255);
        EXPECT_EQ(row[2], 0);
        EXPECT_EQ(row[4 * 9 + 3], 255);
    }
    std::vector<unsigned char> untouched(64, 0xcd);
    // A failed conversion must report false and leave the caller's memory alone.
    EXPECT_FALSE(out.getImage8bit(ImageBuffer(), untouched.data()));
    EXPECT_EQ(untouched[0], 0xcd);
}

TEST(RgbImageOutput, FilesReadBackEqualTheConversion)
{
    // Values differ between rows, columns and channels, so a flipped row or swapped channel shows.
    // They run from 0.05 to 0.5 + 0.4 + 0.2 = 1.1, slightly beyond white.
    const ImageBuffer r = makeResult({"R", "G", "B"}, 10, 3, [](int c, int x, int y) {
        return 0.05f * static_cast<float>(x + 1) + 0.2f * static_cast<float>(y) + 0.1f * static_cast<float>(c);
    });
    RgbImageOutput out("o");
    // Uses the node's own white and hcc; with other settings the bytes would not have to match
    // what writeResult() produces.
    const auto bytes = RgbImageOutput::imageBytes(r, GableTypes::ColorSpaceSRGB, RgbImageOutput::Depth8, out.m_white, out.m_hcc, nullptr);

    // PNG, 8 bits: exact. The reader delivers the bottom row first.
    {
        std::stringstream s;
        ASSERT_TRUE(out.writeResult(r, &s, "png"));
        PngReader reader(&s);
        ASSERT_TRUE(reader.readHeader());
        EXPECT_EQ(reader.width(), 10);
        EXPECT_EQ(reader.bitDepth(), 8);
        const auto data = reader.readData8bit(true, false);
        ASSERT_EQ(data.size(), 10u * 3 * 3);
        // Two orders are undone here: reader row 2 - y is result row y, and the reader's red-first
        // channel k is byte 2 - k of the conversion. Reader rows are packed at 30 bytes, while
        // row(y) steps over the padding.
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 10; ++x)
                for (int k = 0; k < 3; ++k)
                    EXPECT_EQ(data[(static_cast<size_t>(2 - y) * 10 + x) * 3 + k], bytes.row(y)[4 * x + 2 - k]);
    }
    // JPEG: within the codec's loss (chroma is subsampled).
    {
        std::stringstream s;
        ASSERT_TRUE(out.writeResult(r, &s, "jpg"));
        JpegReader reader(&s);
        ASSERT_TRUE(reader.readHeader());
        const auto data = reader.readData8bit(true, false);
        ASSERT_EQ(data.size(), 10u * 3 * 3);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 10; ++x)
                for (int k = 0; k < 3; ++k)
                    EXPECT_NEAR(data[(static_cast<size_t>(2 - y) * 10 + x) * 3 + k], bytes.row(y)[4 * x + 2 - k], 16);
    }
    // EXR at any depth setting: the linear values times the gain.
    {
        std::stringstream s;
        // The node is still at its default depth, for which formats() lists only "jpg" and "png",
        // yet writeResult() accepts the name.
        ASSERT_TRUE(out.writeResult(r, &s, "exr"));
        ExrIStream in(s, "r.exr");
        Imf::InputFile file(in);
        EXPECT_TRUE(Imf::hasChromaticities(file.header()));
        std::vector<float> px(3 * 30);
        // Interleaved layout: 12 bytes from pixel to pixel and 120 from row to row, with each
        // channel's slice starting one float after the previous one.
        Imf::FrameBuffer frame;
        for (int k = 0; k < 3; ++k)
            frame.insert(k == 0 ? "R" : (k == 1 ? "G" : "B"),
                         Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(px.data() + k), 12, 120));
        file.setFrameBuffer(frame);
        file.readPixels(0, 2);
        // Rows come top first here, so no flip. The comparison includes values up to 1.1, which
        // shows that the file is neither clamped nor encoded.
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 10; ++x)
                for (int k = 0; k < 3; ++k)
                    EXPECT_FLOAT_EQ(px[(static_cast<size_t>(y) * 10 + x) * 3 + k], r.line(k, y)[x]);
    }
    // HDR: RGBE within its 8-bit mantissa.
    {
        LogCapture::instance().clear();
        std::stringstream s;
        ASSERT_TRUE(out.writeResult(r, &s, "hdr"));
        EXPECT_TRUE(LogCapture::instance().contains(kWarning, "HDR image output only supports 32-bit depth, writing in 32-bit"));
        RadianceHdr::Image img;
        ASSERT_TRUE(img.load(s, RendererControl()));
        EXPECT_EQ(img.format, 0u);
        // Indexed by the exponent byte: a channel is its mantissa byte times the table entry of
        // the pixel's shared exponent.
        GableMath::Vec3<float> lut[256];
        img.getExpLUT256(lut);
        // After loading, list row 0 is the bottom row: result row 2.
        const auto& p = img.pixels[0 * 10 + 4];
        // Red at x = 4 in row 2 is 0.25 + 0.4 = 0.65, so about 0.01 is allowed. The shared
        // exponent follows the largest channel, blue at 0.85, which makes one mantissa step 1/256.
        EXPECT_NEAR(p.c[0] * lut[p.c[3]].x, r.line(0, 2)[4], r.line(0, 2)[4] / 64.f);
    }
    // Format names are exact.
    for (const char* f : {"JPG", "jpeg", "", "csv"}) {
        std::stringstream s;
        EXPECT_FALSE(out.writeResult(r, &s, f));
        EXPECT_TRUE(s.str().empty());
    }
    // Depth substitutions are reported, and the write goes on.
    LogCapture::instance().clear();
    // Changes the node for the rest of the test, so it has to come after the blocks that rely on
    // the default depth.
    out.setParameter("depth", Value("32"));
    std::stringstream png;
    ASSERT_TRUE(out.writeResult(r, &png, "png"));
    EXPECT_TRUE(LogCapture::instance().contains(kInfo, "PNG image output only supports 8-bit and 16-bit depths, writing in 16-bit"));
    PngReader reader(&png);
    ASSERT_TRUE(reader.readHeader());
    EXPECT_EQ(reader.bitDepth(), 16);
}

#include "common/common.h"
#include "core/opencl/device.h"

TEST(RgbImageOutput, DeviceConversionMatchesHost)
{
    const auto devices = opencl::Device::getNamedDevices();
    if (devices.empty())
        GTEST_SKIP() << "no OpenCL device";
    // The context is shared by the whole process, so it is set up only if nothing has done so yet.
    // The second check is needed because initialization may still leave no valid context.
    if (!Common::clContext().isValid())
        Common::initialize(true, devices.front().first);
    if (!Common::clContext().isValid())
        GTEST_SKIP() << "no OpenCL context";

    // X, Y, Z and two more channels, colours in and beyond the gamut.
    const ImageBuffer host = makeResult({"X", "Y", "Z", "S1", "S2"}, 13, 3, [](int c, int x, int y) {
        // The two extra channels hold 7, far from the colour values, so a kernel that picks or
        // strides over the wrong channel gives visibly different pixels.
        return c < 3 ? 0.08f * static_cast<float>(x + 1) * (0.5f + 0.3f * static_cast<float>(c)) + 0.3f * static_cast<float>(y)
                     : 7.f;
    });
    ImageBuffer device = host;
    device.switchToOpencl();
    // Without this the comparison could pass with the host path on both sides.
    ASSERT_TRUE(device.onDevice());
    const GableMath::Vec2<float> white{0.31271f, 0.32902f};
    for (auto space : {GableTypes::ColorSpaceSRGB, GableTypes::ColorSpaceAdobeRGB, GableTypes::ColorSpaceProPhotoRGB}) {
        SCOPED_TRACE(static_cast<int>(space));
        const auto a = RgbImageOutput::imageBytes(host, space, RgbImageOutput::Depth8, white, 0.f, nullptr);
        const auto b = RgbImageOutput::imageBytes(device, space, RgbImageOutput::Depth8, white, 0.f, nullptr);
        // An empty image says nothing about its cause, so the captured log entries are added to
        // the failure output before the assertion ends the test.
        if (b.empty())
            for (const auto& e : LogCapture::instance().entries())
                ADD_FAILURE() << e.text;
        ASSERT_FALSE(b.empty());
        // Only the 13 real pixels are compared; the padding up to 16 is left out.
        for (int y = 0; y < 3; ++y)
            for (int k = 0; k < 4 * 13; ++k)
                EXPECT_NEAR(a.row(y)[k], b.row(y)[k], 1);
    }
    // 32 bits on the device: interleaved floats with 0 as the fourth.
    const auto a = RgbImageOutput::imageBytes(host, GableTypes::ColorSpaceSRGB, RgbImageOutput::Depth32, white, 0.5f, nullptr);
    const auto b = RgbImageOutput::imageBytes(device, GableTypes::ColorSpaceSRGB, RgbImageOutput::Depth32, white, 0.5f, nullptr);
    for (int x = 0; x < 13; ++x) {
        // The layouts differ: the host row has planes of 16 floats, the device row four floats per
        // pixel. Green of pixel x is therefore pa[16 + x] but pb[1] after stepping 4 * x.
        const float* pa = reinterpret_cast<const float*>(a.row(1));
        const float* pb = reinterpret_cast<const float*>(b.row(1)) + 4 * x;
        EXPECT_NEAR(pb[0], pa[x], 1e-5f);
        EXPECT_NEAR(pb[1], pa[16 + x], 1e-5f);
        EXPECT_NEAR(pb[2], pa[32 + x], 1e-5f);
        EXPECT_EQ(pb[3], 0.f);
    }
    // The files of a device result hold the same values.
    RgbImageOutput out("o");
    std::stringstream s;
    ASSERT_TRUE(out.writeResult(device, &s, "exr"));
    ExrIStream in(s, "d.exr");
    Imf::InputFile file(in);
    // Only green is read, tightly packed: 4 bytes per pixel and 13 * 4 = 52 per row.
    std::vector<float> g(13 * 3);
    Imf::FrameBuffer frame;
    frame.insert("G", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(g.data()), 4, 52));
    file.setFrameBuffer(frame);
    file.readPixels(0, 2);
    // Row 1 starts at 13 in the packed file data, while the green plane of the host row starts at
    // 16.
    for (int x = 0; x < 13; ++x)
        EXPECT_NEAR(g[13 + x], reinterpret_cast<const float*>(a.row(1))[16 + x], 1e-5f);
}

TEST(RgbImageOutput, ResultWritesItsDefaultFormat)
{
    ImageBuffer r = uniformResult({"R", "G", "B"}, {0.2f, 0.4f, 0.6f}, 4, 4);
    auto out = std::make_shared<RgbImageOutput>("o");
    // The result and the test refer to the same node, so each depth set in the loop changes what
    // the result reports as its default format.
    r.output = out;
    struct Case
    {
        const char* depth;
        const char* format;
        std::string magic;
    };
    // The leading bytes identify the file type, so the check looks at what was really written and
    // not just at the reported name.
    const Case cases[] = {{"8", "jpg", "\xff\xd8"}, {"16", "png", "\x89PNG"}, {"32", "exr", std::string("\x76\x2f\x31\x01", 4)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        out->setParameter("depth", Value(c.depth));
        EXPECT_EQ(r.defaultFormat(), c.format);
        std::stringstream s;
        // An empty name selects the default format here, whereas RgbImageOutput::writeResult()
        // refuses an empty name.
        ASSERT_TRUE(r.writeResult(s, ""));
        EXPECT_EQ(s.str().substr(0, c.magic.size()), c.magic);
    }
}
