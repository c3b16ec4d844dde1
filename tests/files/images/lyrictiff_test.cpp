/*
 * Checks TiffReader against small TIFF pictures written by libtiff itself. makeTiff turns a
 * TiffLayout into file bytes, and sampleValue supplies both the stored samples and the expected
 * results, so an expected byte is computed rather than looked up. The tests wrap the bytes in a
 * string stream, call readHeader first and then ask for properties and 8-bit pixels, whose rows
 * come back bottom row first. The remaining cases cover damaged input, a null stream and a header
 * that demands too much memory; there the reader must set its error state and message together.
 */
#include "files/images/lyrictiff.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <tiffio.h>

#include "imagetestsupport.h"

namespace
{

// Fixture writer: a w x h TIFF with the given layout; sample(x, y, s) gives the values.
struct TiffLayout
{
    // Doubles as the stem of the temporary file, so two layouts with the same name would write to
    // the same path.
    const char* name;
    uint16_t photometric;
    uint16_t samples;
    // Use 8 or 16: makeTiff divides this by 8 to get whole bytes per sample.
    uint16_t bits;
    bool palette;
};

const int kW = 5, kH = 3;

// The value is worked out in 0..255 and, for 16 bits, multiplied by 257 so that both bytes are
// equal. At x = 1, y = 2, s = 0 it is 180, stored as 180 * 257 = 46260, whose high byte is 180
// again. That is why the tests can ask for the 8-bit value even when the file holds 16 bits.
uint16_t sampleValue(int x, int y, int s, uint16_t bits)
{
    const int v = (x * 40 + y * 70 + s * 25) % 256;
    return bits == 16 ? static_cast<uint16_t>(v * 257) : static_cast<uint16_t>(v);
}

// Goes through a real file in the temporary directory and returns its bytes. If the file can't be
// opened, the failure is recorded and an empty string comes back; EXPECT is used because ASSERT
// can't return from a function with a result.
std::string makeTiff(const TiffLayout& layout)
{
    const std::filesystem::path path = ImageTest::tempDir() / (std::string(layout.name) + ".tif");
    TIFF* tif = TIFFOpen(path.string().c_str(), "w");
    EXPECT_NE(tif, nullptr);
    if (!tif)
        return {};
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kW);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kH);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, layout.bits);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, layout.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kH);
    // A fourth or second sample is beyond what the photometric type defines, so it has to be
    // declared as an extra one, here as alpha.
    if (layout.samples == 4 || layout.samples == 2)
    {
        const uint16_t extra = EXTRASAMPLE_ASSOCALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    std::vector<uint16_t> r(256), g(256), b(256);
    if (layout.palette)
    {
        for (int i = 0; i < 256; ++i)
        {
            r[i] = static_cast<uint16_t>(i * 257);
            g[i] = static_cast<uint16_t>((255 - i) * 257);
            b[i] = 0;
        }
        // libtiff takes the length of the three arrays from the bits per sample, so that tag must
        // be set earlier: 8 bits means 256 entries each.
        TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    }
    const int bytesPerSample = layout.bits / 8;
    std::vector<uint8_t> row(static_cast<size_t>(kW) * layout.samples * bytesPerSample);
    for (int y = 0; y < kH; ++y)
    {
        for (int x = 0; x < kW; ++x)
            for (int s = 0; s < layout.samples; ++s)
            {
                const uint16_t v = sampleValue(x, y, s, layout.bits);
                // Byte offset in the interleaved row: with three 8-bit samples, x = 2 and s = 1
                // give (2 * 3 + 1) * 1 = 7.
                const size_t i = (static_cast<size_t>(x) * layout.samples + s) * bytesPerSample;
                if (bytesPerSample == 2)
                    std::memcpy(&row[i], &v, 2);
                else
                    row[i] = static_cast<uint8_t>(v);
            }
        TIFFWriteScanline(tif, row.data(), y, 0);
    }
    // Closing writes out the pending data and the directory, so it must come before the file is
    // read back.
    TIFFClose(tif);
    const auto bytes = ImageTest::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

TEST(Tiff, VariantsDecodeBottomUp)
{
    struct Case
    {
        TiffLayout layout;
        bool grey;
        bool alpha;
    };
    // The palette file stores no alpha sample, yet the reader is expected to report alpha for it
    // and to return 255 in every alpha byte checked below.
    const Case cases[] = {
        {{"rgb8", PHOTOMETRIC_RGB, 3, 8, false}, false, false},
        {{"rgba8", PHOTOMETRIC_RGB, 4, 8, false}, false, true},
        {{"grey8", PHOTOMETRIC_MINISBLACK, 1, 8, false}, true, false},
        {{"grey16", PHOTOMETRIC_MINISBLACK, 1, 16, false}, true, false},
        {{"palette", PHOTOMETRIC_PALETTE, 1, 8, true}, false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.layout.name);
        // The data starts after some unrelated bytes: offsets are relative to the start.
        const std::string data = "prefix" + makeTiff(c.layout);
        std::istringstream in(data);
        // Skips the six bytes of "prefix", so the reader starts where the TIFF does.
        in.seekg(6);
        TiffReader reader(&in);
        ASSERT_TRUE(reader.readHeader());
        EXPECT_EQ(reader.width(), kW);
        EXPECT_EQ(reader.height(), kH);
        EXPECT_EQ(reader.bitDepth(), c.layout.bits);
        EXPECT_EQ(reader.isGrayscale(), c.grey);
        EXPECT_EQ(reader.hasAlpha(), c.alpha);

        const std::vector<uint8_t> rgba = reader.readData8bit(true, true);
        ASSERT_EQ(rgba.size(), static_cast<size_t>(kW) * kH * 4);
        // List row 0 is the bottom row of the picture (file row kH - 1).
        for (int x = 0; x < kW; ++x)
        {
            const uint8_t* p = &rgba[static_cast<size_t>(x) * 4];
            const int y = kH - 1;
            if (c.layout.palette)
            {
                // The colour map sends index i to red i and green 255 - i. At x = 1, y = 2 the
                // index is 180, so red is 180 and green 75.
                const int index = sampleValue(x, y, 0, 8);
                EXPECT_EQ(p[0], index);
                EXPECT_EQ(p[1], 255 - index);
                EXPECT_EQ(p[3], 255);
            }
            else if (c.grey)
            {
                EXPECT_EQ(p[0], sampleValue(x, y, 0, 8));
                EXPECT_EQ(p[0], p[1]);
                EXPECT_EQ(p[0], p[2]);
            }
            else
            {
                // Colours are expected exactly as stored, even with associated alpha: the reader
                // must not divide them by it.
                EXPECT_EQ(p[0], sampleValue(x, y, 0, 8));
                EXPECT_EQ(p[1], sampleValue(x, y, 1, 8));
                EXPECT_EQ(p[2], sampleValue(x, y, 2, 8));
                EXPECT_EQ(p[3], c.alpha ? sampleValue(x, y, 3, 8) : 255);
            }
        }
    }
}

TEST(Tiff, OutputLayouts)
{
    const std::string data = makeTiff({"layouts", PHOTOMETRIC_RGB, 3, 8, false});
    struct Case
    {
        bool rgb, alpha;
        size_t perPixel;
    };
    // For the 5 x 3 picture these give 60, 45, 15 and 30 bytes. Without rgb there is one colour
    // byte per pixel, followed by alpha if requested.
    const Case cases[] = {{true, true, 4}, {true, false, 3}, {false, false, 1}, {false, true, 2}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.perPixel);
        std::istringstream in(data);
        TiffReader reader(&in);
        ASSERT_TRUE(reader.readHeader());
        const auto v = reader.readData8bit(c.rgb, c.alpha);
        ASSERT_EQ(v.size(), kW * kH * c.perPixel);
        // The first pixel returned is the left end of the bottom file row: 2 * 70 = 140. The
        // layouts without rgb must also carry this red value.
        EXPECT_EQ(v[0], sampleValue(0, kH - 1, 0, 8)); // red byte first
        if (c.alpha)
        {
            EXPECT_EQ(v[c.perPixel - 1], 255);
        }
    }
}

TEST(Tiff, BadInputIsCountedNotThrown)
{
    const std::string good = makeTiff({"bad", PHOTOMETRIC_RGB, 3, 8, false});
    const std::string inputs[] = {std::string(), "II*\0garbage", good.substr(0, good.size() / 3), std::string(16, 'M')};
    for (const std::string& data : inputs)
    {
        SCOPED_TRACE(data.size());
        std::istringstream in(data);
        TiffReader reader(&in);
        // Whether the header is accepted isn't checked, as the inputs are damaged in different
        // ways. The rule tested is that hasError and a non-empty message go together.
        if (reader.readHeader())
            reader.readData8bit(true, true);
        // Whatever failed says what.
        EXPECT_EQ(reader.hasError(), !reader.errorMessage().empty()) << reader.errorMessage();
    }
    {
        std::istringstream in(good);
        TiffReader reader(&in);
        ASSERT_TRUE(reader.readHeader());
        EXPECT_EQ(reader.readData8bit(true, true).size(), size_t(kW) * kH * 4);
        EXPECT_EQ(reader.errorMessage(), "");
    }
    std::istringstream in("MM\0*nothing");
    TiffReader reader(&in);
    EXPECT_FALSE(reader.readHeader());
    EXPECT_TRUE(reader.hasError());
    // Asking for pixels after a failed header is allowed and gives an empty vector, with the error
    // still set.
    EXPECT_TRUE(reader.readData8bit(true, true).empty());
    EXPECT_NE(reader.errorMessage(), "");

    // A null stream must be reported by the constructor already, before readHeader is called.
    TiffReader none(nullptr);
    EXPECT_TRUE(none.hasError());
    EXPECT_NE(none.errorMessage(), "");
    EXPECT_FALSE(none.readHeader());
}

// A header whose strip layout makes libtiff ask for about 20 GB of working
// memory before decoding a pixel: refused, not allocated.
TEST(Tiff, OversizedInternalBufferIsRefused)
{
    static const unsigned char bytes[] = {
        0x49, 0x49, 0x2a, 0x00, 0x28, 0x00, 0x00, 0x00, 0x64, 0x64, 0x64, 0x64, 0x64, 0x64, 0x64, 0x64, 0x64, 0x64,
        0x64, 0x64, 0x64, 0x64, 0x64, 0x64, 0x64, 0x64, 0x64, 0x64, 0x64, 0x64, 0x64, 0x64, 0x64, 0x64, 0x64, 0x64,
        0x64, 0x64, 0x64, 0x64, 0x09, 0x00, 0x00, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x00,
        0x01, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0xfa, 0x00, 0x00, 0x02, 0x01, 0x03, 0x00, 0x01, 0x00,
        0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x03, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00,
        0x06, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x11, 0x01, 0x04, 0x00, 0x01, 0x00,
        0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x15, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x80, 0x00, 0x00,
        0x17, 0x01, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x1c, 0x01, 0x03, 0x00, 0x01, 0x00,
        0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    // The length is passed because the data contains zero bytes, at which a plain C string would
    // end.
    std::istringstream in(std::string(reinterpret_cast<const char*>(bytes), sizeof bytes));
    TiffReader reader(&in);
    // The header has to be accepted, so that the refusal is seen to come from the pixel read.
    ASSERT_TRUE(reader.readHeader());
    EXPECT_TRUE(reader.readData8bit(true, reader.hasAlpha()).empty());
    EXPECT_TRUE(reader.hasError());
    EXPECT_NE(reader.errorMessage(), "");
}
