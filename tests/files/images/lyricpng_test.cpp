/*
 * Checks PngWriter and PngReader on pictures held in memory, with OpenCV and libpng itself as
 * independent judges. encode() uses libpng to make the reader's test inputs, writeRgb16() takes
 * the writer through its usual order of calls, and chunksOf() reports the colour information that
 * libpng finds in the output. PNG is lossless, so 16-bit samples are compared exactly. A reader
 * needs exactly one readHeader() before its data is read, and its lists start with the bottom row.
 */
#include "files/images/lyricpng.h"

#include <cmath>
#include <csetjmp>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <png.h>

#include "imagetestsupport.h"

namespace
{

const std::string kHeaderAlreadyRead = "Header already read";
const std::string kHeaderFirst = "Header must be read first";
const std::string kReadError = "Error reading from input stream";

// Fixture writer for the variants our writer does not make (palette, grey, 1 bit).
struct RawPng
{
    int colorType;
    int bitDepth;
    int w, h;
    std::vector<std::vector<uint8_t>> rows; // packed as the file stores them
    std::vector<png_color> palette;
    // One alpha value for each palette entry, in palette order.
    std::vector<uint8_t> trns;
};

// Called by libpng for each piece of output; the pointer registered in encode() is the string that
// collects it.
void appendData(png_structp png, png_bytep data, size_t n)
{
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), n);
}

std::string encode(const RawPng& raw)
{
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here instead of returning, so both structs are freed
    // at this point. The empty string returned then makes the reader under test fail on its
    // header.
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "fixture PNG";
        return {};
    }
    png_set_write_fn(png, &out, appendData, nullptr);
    png_set_IHDR(png, info, raw.w, raw.h, raw.bitDepth, raw.colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!raw.palette.empty())
        png_set_PLTE(png, info, raw.palette.data(), static_cast<int>(raw.palette.size()));
    if (!raw.trns.empty())
        png_set_tRNS(png, info, raw.trns.data(), static_cast<int>(raw.trns.size()), nullptr);
    // Writes out what has been set so far, so the palette and its transparency have to be set
    // before this call.
    png_write_info(png, info);
    for (const auto& r : raw.rows)
        png_write_row(png, r.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// The chunks a PNG carries, read back with libpng.
struct Chunks
{
    bool srgb = false, iccp = false, chrm = false, gama = false;
    std::string iccName;
    double white[2] = {0, 0}, red[2] = {0, 0}, green[2] = {0, 0}, blue[2] = {0, 0};
    double gamma = 0;
};

void readData(png_structp png, png_bytep data, size_t n)
{
    auto* in = static_cast<std::istringstream*>(png_get_io_ptr(png));
    in->read(reinterpret_cast<char*>(data), static_cast<std::streamsize>(n));
}

// Reads just the information ahead of the pixels and notes which colour entries are present.
Chunks chunksOf(const std::string& bytes)
{
    Chunks c;
    std::istringstream in(bytes);
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_read_struct(&png, &info, nullptr);
        ADD_FAILURE() << "reading chunks";
        return c;
    }
    png_set_read_fn(png, &in, readData);
    // Stops before the image data. That is enough, since PNG requires the colour chunks to come
    // earlier.
    png_read_info(png, info);
    int intent = 0;
    c.srgb = png_get_sRGB(png, info, &intent) != 0;
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 len = 0;
    c.iccp = png_get_iCCP(png, info, &name, &compression, &profile, &len) != 0;
    // The name is filled in just when a profile is present. It belongs to libpng's info struct, so
    // it is copied before that is destroyed.
    if (c.iccp)
        c.iccName = name;
    c.chrm = png_get_cHRM(png, info, &c.white[0], &c.white[1], &c.red[0], &c.red[1], &c.green[0], &c.green[1], &c.blue[0],
                          &c.blue[1]) != 0;
    c.gama = png_get_gAMA(png, info, &c.gamma) != 0;
    png_destroy_read_struct(&png, &info, nullptr);
    return c;
}

// Expects four 16-bit values per pixel, the fourth being filler. With setSpace false, cs is not
// used and the writer gets no colour space at all.
std::string writeRgb16(int w, int h, const std::vector<uint16_t>& bgrx, int layout, GableTypes::ColorSpace cs, bool setSpace)
{
    std::ostringstream os;
    PngWriter writer(&os);
    EXPECT_TRUE(writer.setImageInfo(w, h, 16, false));
    if (setSpace)
    {
        EXPECT_TRUE(writer.setColorSpace(cs));
    }
    EXPECT_TRUE(writer.writeHeader());
    std::vector<const uint8_t*> rows;
    for (int y = 0; y < h; ++y)
        rows.push_back(reinterpret_cast<const uint8_t*>(&bgrx[static_cast<size_t>(y) * w * 4]));
    EXPECT_TRUE(writer.writePixels(rows.data(), layout));
    EXPECT_TRUE(writer.writeEnd());
    EXPECT_FALSE(writer.hasError()) << writer.errorMessage();
    return os.str();
}

// Each colour changes differently along x and y, so swapped channels or rows are noticed. In large
// pictures the values wrap at 65536: blue at x = 299 would be 210300 and is stored as 13692. The
// 300 x 300 case compares no samples, so that does no harm there.
std::vector<uint16_t> gradient16(int w, int h)
{
    std::vector<uint16_t> v(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            uint16_t* p = &v[(static_cast<size_t>(y) * w + x) * 4];
            p[0] = static_cast<uint16_t>(1000 + x * 700); // blue
            p[1] = static_cast<uint16_t>(60000 - y * 900); // green
            p[2] = static_cast<uint16_t>(x * 300 + y * 11); // red
            p[3] = 0xBEEF; // ignored
        }
    return v;
}

} // namespace

TEST(Png, SixteenBitBgrFillerLittleEndianRoundTrip)
{
    const int w = 7, h = 5;
    const auto src = gradient16(w, h);
    // PNG stores 16-bit samples with the high byte first, while the rows hold them in memory
    // order, so the layout asks for a byte swap.
    const std::string png = writeRgb16(w, h, src, LayoutBgr | LayoutSwapBytes | LayoutFiller, GableTypes::ColorSpace(0), false);

    const cv::Mat mat = cv::imdecode(cv::Mat(1, static_cast<int>(png.size()), CV_8U, const_cast<char*>(png.data())), cv::IMREAD_UNCHANGED);
    // Three channels of 16 bits show that the filler was dropped and not stored as alpha.
    ASSERT_EQ(mat.type(), CV_16UC3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const cv::Vec3w bgr = mat.at<cv::Vec3w>(y, x);
            const uint16_t* p = &src[(static_cast<size_t>(y) * w + x) * 4];
            ASSERT_EQ(bgr[0], p[0]);
            ASSERT_EQ(bgr[1], p[1]);
            ASSERT_EQ(bgr[2], p[2]);
        }

    std::istringstream in(png);
    PngReader reader(&in);
    ASSERT_TRUE(reader.readHeader());
    EXPECT_EQ(reader.bitDepth(), 16);
    EXPECT_FALSE(reader.hasAlpha());
    const auto samples = reader.readData16bit(true, true);
    ASSERT_EQ(samples.size(), static_cast<size_t>(w) * h * 4);
    // Bottom row first: list row 0 is picture row h - 1.
    const uint16_t* first = &src[(static_cast<size_t>(h - 1) * w) * 4];
    // The source is B, G, R and the reader returns R, G, B, so the indices 0 and 2 change places.
    EXPECT_EQ(samples[0], first[2]);
    EXPECT_EQ(samples[1], first[1]);
    EXPECT_EQ(samples[2], first[0]);
    // The picture has no alpha, so the reader fills in the largest 16-bit value, not the filler
    // 0xBEEF.
    EXPECT_EQ(samples[3], 65535);

    std::istringstream in8(png);
    PngReader r8(&in8);
    ASSERT_TRUE(r8.readHeader());
    const auto bytes = r8.readData8bit(true, true);
    ASSERT_EQ(bytes.size(), static_cast<size_t>(w) * h * 4);
    EXPECT_EQ(bytes[3], 255);
    // 65535 / 255 = 257 is the factor between the two depths. Green in the bottom row is 60000 - 4
    // * 900 = 56400, or about 219.5, and a difference of 1 allows for either rounding.
    EXPECT_NEAR(bytes[1], first[1] / 257.0, 1.0);
}

// Feeds the reader three kinds of file that PngWriter is not used for here: palette with
// transparency, 1-bit grey, and 8-bit RGB read as grey.
TEST(Png, ReaderVariants)
{
    // Palette with tRNS: entry 1 transparent.
    RawPng pal{PNG_COLOR_TYPE_PALETTE, 8, 2, 2, {{0, 1}, {1, 0}}, {{255, 0, 0}, {0, 0, 255}}, {255, 0}};
    // 1-bit grey: 0 and 1 alternate.
    RawPng bit{PNG_COLOR_TYPE_GRAY, 1, 3, 2, {{0xA0}, {0x40}}, {}, {}};
    // 8-bit RGB for luminance.
    RawPng rgb{PNG_COLOR_TYPE_RGB, 8, 1, 1, {{200, 100, 50}}, {}, {}};

    {
        std::istringstream in(encode(pal));
        PngReader r(&in);
        ASSERT_TRUE(r.readHeader());
        // The alpha comes from the transparency entries, although the palette colours themselves
        // have none.
        EXPECT_TRUE(r.hasAlpha());
        EXPECT_FALSE(r.isGrayscale());
        const auto v = r.readData8bit(true, true);
        ASSERT_EQ(v.size(), 16u);
        // List row 0 is the file's last row: (1, 0) -> blue transparent, red opaque.
        EXPECT_EQ(v[2], 255);
        EXPECT_EQ(v[3], 0);
        EXPECT_EQ(v[4], 255);
        EXPECT_EQ(v[7], 255);
    }
    {
        std::istringstream in(encode(bit));
        PngReader r(&in);
        ASSERT_TRUE(r.readHeader());
        // Reports the depth stored in the file, even though the samples are expanded to 8 bits
        // below.
        EXPECT_EQ(r.bitDepth(), 1);
        EXPECT_TRUE(r.isGrayscale());
        const auto v = r.readData8bit(false, false);
        // The high bits come first: 0xA0 starts with 1, 0, 1 and 0x40 with 0, 1, 0. The second row
        // is listed first, and each 1 becomes 255.
        const std::vector<uint8_t> expected = {0, 255, 0, 255, 0, 255};
        EXPECT_EQ(v, expected);
    }
    {
        std::istringstream in(encode(rgb));
        PngReader r(&in);
        ASSERT_TRUE(r.readHeader());
        // Colour read as grey is a weighted sum, here 42.52 + 71.52 + 3.61 = 117.65.
        const auto v = r.readData8bit(false, false);
        ASSERT_EQ(v.size(), 1u);
        // Luminance of linear weights 0.2126, 0.7152, 0.0722 (libpng works on the
        // gamma-decoded values when the file says nothing, so allow a little).
        EXPECT_NEAR(v[0], 0.2126 * 200 + 0.7152 * 100 + 0.0722 * 50, 2.0);
    }
}

TEST(Png, OrderAndStreamErrors)
{
    RawPng rgb{PNG_COLOR_TYPE_RGB, 8, 64, 64, {}, {}, {}};
    for (int y = 0; y < 64; ++y)
    {
        std::vector<uint8_t> row(64 * 3);
        // A varied pattern gives the file a fair amount of image data, so that half of it still
        // contains the whole header but not all the pixels.
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = static_cast<uint8_t>(i * 7 + y * 13);
        rgb.rows.push_back(row);
    }
    const std::string png = encode(rgb);

    std::istringstream a(png);
    PngReader before(&a);
    // Asking for pixels first is an error, not a hidden header read.
    EXPECT_TRUE(before.readData8bit(true, true).empty());
    EXPECT_TRUE(before.hasError());
    EXPECT_EQ(before.errorMessage(), kHeaderFirst);

    std::istringstream b(png);
    PngReader twice(&b);
    ASSERT_TRUE(twice.readHeader());
    // A second call fails even though the first one succeeded, and it leaves the reader in its
    // error state.
    EXPECT_FALSE(twice.readHeader());
    EXPECT_TRUE(twice.hasError());
    EXPECT_EQ(twice.errorMessage(), kHeaderAlreadyRead);

    std::istringstream c(png.substr(0, png.size() / 2));
    PngReader cut(&c);
    ASSERT_TRUE(cut.readHeader());
    // A cut file gives no pixels at all, not the rows decoded up to that point.
    EXPECT_TRUE(cut.readData8bit(true, false).empty());
    EXPECT_EQ(cut.errorMessage(), kReadError);

    std::istringstream d("not a png at all");
    PngReader bad(&d);
    EXPECT_FALSE(bad.readHeader());
    EXPECT_TRUE(bad.hasError());
}

// Space 0 is marked as sRGB and carries no profile; spaces 1 and 2 are described by gamma,
// chromaticities and a named profile instead.
TEST(Png, ColourSpaceChunks)
{
    const auto src = gradient16(2, 2);
    const Chunks srgb = chunksOf(writeRgb16(2, 2, src, 7, GableTypes::ColorSpace(0), true));
    EXPECT_TRUE(srgb.srgb);
    EXPECT_TRUE(srgb.gama);
    EXPECT_TRUE(srgb.chrm);
    EXPECT_FALSE(srgb.iccp);

    struct Case
    {
        int space;
        double gamma;
        double white[2], red[2], green[2], blue[2];
    };
    // xy chromaticities of the spaces (white, red, green, blue).
    const Case cases[] = {
        {1, 1 / 2.2, {0.3127, 0.3290}, {0.64, 0.33}, {0.21, 0.71}, {0.15, 0.06}},
        {2, 1 / 1.8, {0.3457, 0.3585}, {0.7347, 0.2653}, {0.1596, 0.8404}, {0.0366, 0.0001}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.space);
        const Chunks k = chunksOf(writeRgb16(2, 2, src, 7, GableTypes::ColorSpace(c.space), true));
        EXPECT_FALSE(k.srgb);
        ASSERT_TRUE(k.gama);
        // The file stores gamma as a whole number of 1/100000, so 1 / 2.2 is held as 0.45455 and
        // the tolerance covers that rounding.
        EXPECT_NEAR(k.gamma, c.gamma, 1e-5);
        ASSERT_TRUE(k.chrm);
        EXPECT_NEAR(k.white[0], c.white[0], 2e-4);
        EXPECT_NEAR(k.white[1], c.white[1], 2e-4);
        EXPECT_NEAR(k.red[0], c.red[0], 2e-4);
        EXPECT_NEAR(k.green[1], c.green[1], 2e-4);
        EXPECT_NEAR(k.blue[0], c.blue[0], 2e-4);
        // The expected profile chunk depends on this profile being available, so its absence is
        // reported here first.
        ASSERT_FALSE(ImageCodecs::iccProfile(GableTypes::ColorSpace(c.space)).empty());
        EXPECT_TRUE(k.iccp);
        EXPECT_EQ(k.iccName, c.space == 1 ? "Adobe RGB" : "Prophoto RGB");
    }
}

// Sets a profile by hand together with a colour space. The profile must be embedded under the
// given name, and the colour space must still add its gamma and chromaticities.
TEST(Png, AdobeRgbProfileBecomesIccpChunk)
{
    const std::vector<char> profile =
        ImageTest::readFile(std::filesystem::path(GABLE_TEST_DATA_DIR) / "icc" / "iccfree_compatibleWithAdobeRGB1998.icc");
    ASSERT_FALSE(profile.empty());
    std::ostringstream os;
    PngWriter writer(&os);
    // With the last argument true the picture has alpha, so a pixel is four bytes, all of them
    // stored.
    ASSERT_TRUE(writer.setImageInfo(1, 1, 8, true));
    ASSERT_TRUE(writer.setIccProfile("Adobe RGB", profile)) << writer.errorMessage();
    ASSERT_TRUE(writer.setColorSpace(GableTypes::ColorSpace(1)));
    ASSERT_TRUE(writer.writeHeader());
    const uint8_t pixel[4] = {1, 2, 3, 4};
    const uint8_t* rows[1] = {pixel};
    ASSERT_TRUE(writer.writePixels(rows, 0));
    ASSERT_TRUE(writer.writeEnd());
    const Chunks k = chunksOf(os.str());
    EXPECT_TRUE(k.iccp);
    EXPECT_EQ(k.iccName, "Adobe RGB");
    EXPECT_TRUE(k.chrm);
    EXPECT_TRUE(k.gama);
}

TEST(Png, FullDiskFailsTheWrite)
{
    std::ofstream full("/dev/full", std::ios::binary);
    ASSERT_TRUE(full.is_open());
    const auto src = gradient16(300, 300);
    PngWriter writer(&full);
    ASSERT_TRUE(writer.setImageInfo(300, 300, 16, false));
    // The results of this call and of writePixels are left unchecked, because a buffered stream
    // may accept data before the device refuses it. By writeEnd the failure has to be known.
    writer.writeHeader();
    std::vector<const uint8_t*> rows;
    for (int y = 0; y < 300; ++y)
        rows.push_back(reinterpret_cast<const uint8_t*>(&src[static_cast<size_t>(y) * 300 * 4]));
    writer.writePixels(rows.data(), 7);
    EXPECT_FALSE(writer.writeEnd());
    EXPECT_TRUE(writer.hasError());
}
