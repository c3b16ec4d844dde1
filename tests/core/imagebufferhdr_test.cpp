/*
 * Checks the import of Radiance HDR pictures into a result. The helpers write small files from
 * chosen pixel bytes, readHDR loads them, and the tests compare names, row order and decoded
 * values. Failed or stopped reads must come back as a result without channels.
 */
#include "core/imagebuffer.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "files/images/radiancehdr.h"

namespace
{

// Uses GABLE_TEST_TMP when it is set and not empty, otherwise a folder below the system's
// temporary directory. An existing folder is no error.
std::filesystem::path hdrDir()
{
    const char* env = std::getenv("GABLE_TEST_TMP");
    std::filesystem::path dir = env && *env ? std::filesystem::path(env) : std::filesystem::temp_directory_path() / "gable_core_test";
    std::filesystem::create_directories(dir);
    return dir;
}

// Three mantissas and the exponent they share. A channel decodes as mantissa x 2^(e - 136), so 128
// with exponent 129 is 1.0 and 64 is 0.5.
RadianceHdr::Pixel px(int a, int b, int c, int e)
{
    RadianceHdr::Pixel p;
    p.c[0] = static_cast<uint8_t>(a);
    p.c[1] = static_cast<uint8_t>(b);
    p.c[2] = static_cast<uint8_t>(c);
    p.c[3] = static_cast<uint8_t>(e);
    return p;
}

// The pixels are given row by row from the top. A name used before is overwritten, and the stream
// is closed on return, so the file is complete when the caller reads it.
std::string writeHdr(const std::string& name, uint32_t format, float exposure, const std::vector<RadianceHdr::Pixel>& topFirst,
                     uint32_t w, uint32_t h)
{
    RadianceHdr::Image img(w, h);
    img.format = format;
    img.exposure = exposure;
    img.pixels = topFirst;
    const std::string path = (hdrDir() / name).string();
    std::ofstream f(path, std::ios::binary);
    EXPECT_TRUE(img.write(f));
    return path;
}

} // namespace

TEST(HdrImport, ChannelsRowsAndDecoding)
{
    struct Case
    {
        uint32_t format;
        float exposure;
        const char* names[3];
        float scale;
    };
    // The format selects RGB or XYZ names. The exposure is divided out, so 2 halves the values.
    const Case cases[] = {{0, 1.f, {"R", "G", "B"}, 1.f}, {1, 1.f, {"X", "Y", "Z"}, 1.f}, {0, 2.f, {"R", "G", "B"}, 0.5f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.names[0] + std::to_string(c.exposure));
        // Row written first (the top) is red-ish (128, 64, 0, 129), the second blue.
        const std::string path = writeHdr("import.hdr", c.format, c.exposure,
                                          {px(128, 64, 0, 129), px(128, 64, 0, 129), px(0, 0, 128, 129), px(0, 0, 128, 0)}, 2, 2);
        const ImageBuffer b = ImageBuffer::readHDR(path);
        ASSERT_EQ(b.channelCount(), 3);
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_EQ(b.channelInfos[i].name, c.names[i]);
            EXPECT_EQ(b.channelInfos[i].wavelength, 0.f);
            EXPECT_EQ(b.channelInfos[i].response, Gable::ResponseUnknown);
        }
        EXPECT_EQ(b.gain, 1.);
        // Row 0 of the result is the top of the picture: 1.0, 0.5, 0 under exposure 1.
        EXPECT_FLOAT_EQ(b.pixelValue(0, 0, 0), 1.f * c.scale);
        EXPECT_FLOAT_EQ(b.pixelValue(1, 1, 0), 0.5f * c.scale);
        EXPECT_FLOAT_EQ(b.pixelValue(2, 0, 0), 0.f);
        EXPECT_FLOAT_EQ(b.pixelValue(2, 0, 1), 1.f * c.scale);
        EXPECT_FLOAT_EQ(b.pixelValue(2, 1, 1), 0.f); // exponent byte 0
    }
}

TEST(HdrImport, FailuresGiveAnEmptyResult)
{
    const std::string good = writeHdr("stop.hdr", 0, 1.f, std::vector<RadianceHdr::Pixel>(4, px(1, 2, 3, 130)), 2, 2);
    // The flag is set before the read starts, so the import stops without giving channels.
    std::atomic<bool> stop{true};
    EXPECT_EQ(ImageBuffer::readHDR(good, &stop).channelCount(), 0);
    EXPECT_EQ(ImageBuffer::readHDR(good, nullptr).channelCount(), 3);
    EXPECT_EQ(ImageBuffer::readHDR((hdrDir() / "missing.hdr").string()).channelCount(), 0);
    const std::string bad = (hdrDir() / "bad.hdr").string();
    {
        std::ofstream f(bad);
        // The header promises one pixel, but no pixel data follows it.
        f << "#?RGBE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 1\n";
    }
    EXPECT_EQ(ImageBuffer::readHDR(bad).channelCount(), 0);

    // A target that is too small is not written past.
    ImageBuffer small(std::vector<Gable::ChannelInfo>{Gable::ChannelInfo(0.f, "R")}, 2, 2);
    GableMath::Vec3<float> table[256] = {};
    small.readHDRpixels(std::vector<RadianceHdr::Pixel>(1), table);
    EXPECT_EQ(small.pixelValue(0, 0, 0), 0.f);
}
