/*
 * Tests the Radiance HDR codec in both directions: header parsing, flat and run-length pixel data,
 * pixel encoding and the exponent table used for decoding. Most inputs are built in memory from
 * header and bytesOf and loaded through loadText, while decode turns stored pixels back into
 * floats. Loading puts the bottom row first in the pixel list, whereas write emits the list from
 * its start as the top row, so comparisons after a round trip swap rows. Failures are checked by
 * exact errorMessage text. The last test has OpenCV read a written file as an independent check.
 */
#include "files/images/radiancehdr.h"

#include <atomic>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "imagetestsupport.h"

using RadianceHdr::Image;
using RadianceHdr::Pixel;
using V3 = GableMath::Vec3<float>;

namespace
{

// The codec's own messages.
const std::string kIdentifier = "Radiace HDR load error : Missing radiance image (*os) identifier";
const std::string kMissingFormat = "Radiance HDR load error : missing FORMAT";
// This text and the next two end in a separator because the codec appends the rejected value as it
// stood in the file.
const std::string kUnknownFormat = "Radiance HDR load error : unknown FORMAT : ";
const std::string kInvalidExposure = "Radiance HDR load error : invalid EXPOSURE : ";
const std::string kInvalidColorCorr = "Radiance HDR load error : invalid COLORCORR : ";
const std::string kWrongData = "Radiance HDR load error : wrong data in HDR (*os)";
const std::string kLoadSize = "Radiance HDR load error : HDR image size is wrong or too large";
const std::string kPremature = "Radiance HDR load error : premature end of (*os)";
// load puts this general text in place of the specific one that loadHeader sets.
const std::string kHeaderFailed = "Could not read hdr header. ";
const std::string kWriteSize = "Radiance HDR write error : HDR image size is wrong or too large";
const std::string kWriteBuffer = "Radiance HDR write error : buffer size does not match image dimensions";
const std::string kWriteStream = "Radiance HDR write error : could not write the output stream";
const std::string kLutNoHeader =
    "RadianceHdr::Image::getExpLUT256 : you must load header before getting exponent look-up table";

// Bytes 0 to 2 are the mantissas and byte 3 is their shared exponent. Arguments are ints so that
// tests can pass sums; anything above 255 would wrap.
Pixel px(int a, int b, int c, int e)
{
    Pixel p;
    p.c[0] = static_cast<uint8_t>(a);
    p.c[1] = static_cast<uint8_t>(b);
    p.c[2] = static_cast<uint8_t>(c);
    p.c[3] = static_cast<uint8_t>(e);
    return p;
}

// Smallest header the loader accepts. The empty line ends the fields, and pixel data must follow
// directly after the newline of the resolution line.
std::string header(const std::string& resolution = "-Y 2 +X 3")
{
    return "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n" + resolution + "\n";
}

// Appends byte by byte, so zeros are kept and values from 128 to 255 can be written as plain ints.
std::string bytesOf(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s.push_back(static_cast<char>(v));
    return s;
}

bool loadText(Image& img, const std::string& text)
{
    std::istringstream in(text);
    return img.load(in, RendererControl());
}

// Each channel is its mantissa times the table entry for the pixel's exponent byte. The image must
// have headerLoaded set, or getExpLUT256 refuses and the expectation fails.
V3 decode(const Image& img, const Pixel& p)
{
    V3 lut[256];
    EXPECT_TRUE(img.getExpLUT256(lut));
    const V3& f = lut[p.c[3]];
    return V3(p.c[0] * f.x, p.c[1] * f.y, p.c[2] * f.z);
}

} // namespace

TEST(RadianceHdr, EncodePixelCases)
{
    struct Case
    {
        const char* what;
        V3 value;
        Pixel expected;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The largest component sets the exponent. 1 is 0.5 * 2^1, giving mantissa 0.5 * 256 = 128 and
    // exponent byte 1 + 128 = 129. For 2^-130, which is 0.5 * 2^-129, the byte would be -1, so the
    // pixel becomes all zero. Black keeps exponent byte 128, and negative or NaN components count
    // as 0 without affecting the others.
    const Case cases[] = {
        {"one", V3(1, 1, 1), px(128, 128, 128, 129)},
        {"black", V3(0, 0, 0), px(0, 0, 0, 128)},
        {"negative", V3(-1, 0, 0), px(0, 0, 0, 128)},
        {"nan counts as 0", V3(nan, 1, 1), px(0, 128, 128, 129)},
        {"below 2^-129", V3(std::ldexp(1.f, -130), 0, 0), px(0, 0, 0, 0)},
        {"half", V3(0.5f, 0.25f, 0), px(128, 64, 0, 128)},
        // Exponents that would wrap saturate to the largest pixel, and infinities are clamped.
        {"huge", V3(std::numeric_limits<float>::max(), 0, 0), px(255, 0, 0, 255)},
        {"infinite", V3(inf, inf, 0), px(255, 255, 0, 255)},
    };
    Image img;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const Pixel p = img.encodePixel(c.value);
        EXPECT_EQ(p.c[0], c.expected.c[0]);
        EXPECT_EQ(p.c[1], c.expected.c[1]);
        EXPECT_EQ(p.c[2], c.expected.c[2]);
        EXPECT_EQ(p.c[3], c.expected.c[3]);
    }
}

TEST(RadianceHdr, EncodeDecodeRoundTripWithinMantissaPrecision)
{
    Image img;
    img.exposure = 2.f;
    img.colorCorrection = V3(1.f, 0.5f, 4.f);
    img.headerLoaded = true; // the table needs only exposure and correction
    const V3 values[] = {V3(1, 1, 1), V3(3.7f, 0.2f, 0.01f), V3(1e-20f, 2e-20f, 3e-20f), V3(1e20f, 5e19f, 1e18f)};
    for (const V3& v : values)
    {
        const V3 back = decode(img, img.encodePixel(v));
        // Encoding multiplies by exposure and correction, so the largest component has to be
        // picked after both. For (1, 1, 1) that is max(1, 0.5, 4) * 2 = 8.
        const float m = std::max(v.x, std::max(v.y * 0.5f, v.z * 4.f)) * 2.f;
        // The shared exponent keeps the largest corrected component to 1/128 of itself.
        const float tol = std::ldexp(1.f, std::ilogb(m) - 7);
        // The factors 2, 1 and 8 are exposure times correction for each channel. They bring the
        // decoded values back to the scale in which tol was computed. For m = 8, tol is 2^(3 - 7)
        // = 0.0625, one mantissa step.
        EXPECT_NEAR(back.x * 2.f, v.x * 2.f, tol);
        EXPECT_NEAR(back.y * 1.f, v.y * 1.f, tol);
        EXPECT_NEAR(back.z * 8.f, v.z * 8.f, tol);
    }
}

TEST(RadianceHdr, HeaderRefusals)
{
    struct Case
    {
        std::string text;
        std::string message;
    };
    // Matching is strict: a carriage return after the identifier or a space after the format name
    // is enough for refusal. The resolution must give Y before X, and each side must lie in
    // 1..32768.
    const Case cases[] = {
        {"#?RGBE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 3\n", kIdentifier},
        {"#?RADIANCE\r\nFORMAT=32-bit_rle_rgbe\r\n\r\n-Y 2 +X 3\r\n", kIdentifier},
        {"#?RADIANCE", kIdentifier},
        {"", kIdentifier},
        {"#?RADIANCE\nEXPOSURE=1\n\n-Y 2 +X 3\n", kMissingFormat},
        {"#?RADIANCE\nFORMAT=32-bit_rle_rgbe \n\n-Y 2 +X 3\n", kUnknownFormat + "32-bit_rle_rgbe "},
        {"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\nEXPOSURE=0\n\n-Y 2 +X 3\n", kInvalidExposure + "0"},
        {"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\nEXPOSURE=-1\n\n-Y 2 +X 3\n", kInvalidExposure + "-1"},
        {"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\nCOLORCORR=1 2\n\n-Y 2 +X 3\n", kInvalidColorCorr + "1 2"},
        {header("+X 3 -Y 2"), kWrongData},
        {header("-Y 0 +X 3"), kLoadSize},
        {header("-Y 40000 +X 3"), kLoadSize},
        {header("-Y 2 +X 32769"), kLoadSize},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        Image img;
        std::istringstream in(c.text);
        EXPECT_FALSE(img.loadHeader(in));
        EXPECT_EQ(img.errorMessage, c.message);
        EXPECT_FALSE(img.headerLoaded);
        // The same text through load must fail too, but with the general header message.
        Image img2;
        EXPECT_FALSE(loadText(img2, c.text));
        EXPECT_EQ(img2.errorMessage, kHeaderFailed);
    }
}

TEST(RadianceHdr, HeaderIgnoresOddLinesAndReadsValues)
{
    // Lines without a usable name and value are skipped, as is an unknown name of 3000 characters.
    // The second EXPOSURE replaces the first, so the result is 2 and not 4 * 2 = 8, and the
    // letters after the number are ignored. SOFTWARE is split at its first equals sign only, and
    // words after the resolution are dropped.
    const std::string text = "#?RADIANCE\n# comment\n=starts\nends=\nnoequals\n" + std::string(3000, 'a') + "=1\n"
        + "FORMAT=32-bit_rle_xyze\nEXPOSURE=4\nEXPOSURE=2abc\nCOLORCORR=1 2 4\nSOFTWARE=tool=1\n\n+Y 5 -X 9 trailing\n";
    Image img;
    std::istringstream in(text);
    ASSERT_TRUE(img.loadHeader(in));
    EXPECT_EQ(img.format, 1u);
    EXPECT_FLOAT_EQ(img.exposure, 2.f);
    EXPECT_FLOAT_EQ(img.colorCorrection.y, 2.f);
    EXPECT_EQ(img.software, "tool=1");
    EXPECT_FALSE(img.negativeY);
    EXPECT_TRUE(img.negativeX);
    EXPECT_EQ(img.height, 5u);
    EXPECT_EQ(img.width, 9u);
    // The table divides out exposure and correction: (128, 128, 128, 129) is 1 / (2 * c).
    V3 lut[256];
    ASSERT_TRUE(img.getExpLUT256(lut));
    EXPECT_EQ(lut[0].x, 0.f);
    EXPECT_FLOAT_EQ(128 * lut[129].x, 0.5f);
    EXPECT_FLOAT_EQ(128 * lut[129].y, 0.25f);
    EXPECT_FLOAT_EQ(128 * lut[129].z, 0.125f);
}

TEST(RadianceHdr, AllFourOrientationsPlacePixels)
{
    struct Case
    {
        const char* resolution;
        // Index in the list (row 0 = bottom) of the first pixel of the file.
        size_t firstIndex;
    };
    // The list is 3 wide with row 0 at the bottom. With -Y the file starts at the top, so its
    // first pixel goes to row 1: index 3 with +X, or 3 + 2 = 5 with -X. With +Y it starts in row
    // 0, at index 0 or 2.
    const Case cases[] = {{"-Y 2 +X 3", 3}, {"-Y 2 -X 3", 5}, {"+Y 2 +X 3", 0}, {"+Y 2 -X 3", 2}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.resolution);
        std::string data = header(c.resolution) + bytesOf({9, 8, 7, 130});
        // The other five pixels differ from the first one, so it can match at one index only.
        for (int i = 1; i < 6; ++i)
            data += bytesOf({1 + i * 10, 2, 3, 128});
        Image img;
        ASSERT_TRUE(loadText(img, data)) << img.errorMessage;
        ASSERT_EQ(img.pixels.size(), 6u);
        EXPECT_EQ(img.pixels[c.firstIndex], px(9, 8, 7, 130));
    }
}

TEST(RadianceHdr, WriteThenLoadSwapsRowsAndKeepsBytes)
{
    Image out(3, 2);
    for (int i = 0; i < 6; ++i)
        out.pixels[i] = px(10 * i + 1, 10 * i + 2, 10 * i + 3, 120 + i);
    std::ostringstream os;
    ASSERT_TRUE(out.write(os));
    const std::string text = os.str();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // pixel bytes follow the header.
    EXPECT_EQ(text.rfind("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\nSOFTWARE=Lyric 2024 v12.2.8\nEXPOSURE=1\nCOLORCORR=1 1 1\n\n-Y 2 +X 3\n", 0), 0u);

    Image in;
    ASSERT_TRUE(loadText(in, text)) << in.errorMessage;
    ASSERT_EQ(in.width, 3u);
    ASSERT_EQ(in.height, 2u);
    for (int x = 0; x < 3; ++x)
    {
        // List row 0 was written as the top row, and loading stores the top row last:
        // out.pixels[0] comes back as in.pixels[3].
        EXPECT_EQ(in.pixels[3 + x], out.pixels[x]);
        EXPECT_EQ(in.pixels[x], out.pixels[3 + x]);
    }
}

TEST(RadianceHdr, WidthsOutsideRunLengthRangeAreWrittenFlat)
{
    struct Case
    {
        uint32_t width;
        bool runLength;
    };
    // The cases sit on both sides of the limits: run-length rows are written for widths 8 to
    // 32767. 32768 is still a valid image size, but is written flat.
    const Case cases[] = {{3, false}, {7, false}, {8, true}, {300, true}, {32767, true}, {32768, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.width);
        Image out(c.width, 2);
        // Red and green change from pixel to pixel while blue stays at 200, so run-length rows get
        // both literal stretches and long repeats.
        for (size_t i = 0; i < out.pixels.size(); ++i)
            out.pixels[i] = px(static_cast<int>(i % 251), static_cast<int>((i * 7) % 256), 200, 100 + static_cast<int>(i % 50));
        // Unnormalised pixels that look like markers still come back with their values.
        out.pixels[0] = px(1, 1, 1, 140);
        out.pixels[c.width] = px(2, 2, 3, 140);
        std::ostringstream os;
        ASSERT_TRUE(out.write(os));
        const std::string text = os.str();
        // Pixel data begins after the newline that ends the resolution line, which is found by its
        // "+X".
        const size_t data = text.find('\n', text.find("+X")) + 1;
        EXPECT_EQ(text[data] == 2 && text[data + 1] == 2, c.runLength);

        Image in;
        ASSERT_TRUE(loadText(in, text)) << in.errorMessage;
        in.headerLoaded = true;
        for (uint32_t row = 0; row < 2; ++row)
            for (uint32_t x = 0; x < c.width; ++x)
            {
                const Pixel& a = out.pixels[row * c.width + x];
                const Pixel& b = in.pixels[(1 - row) * c.width + x];
                // Values are compared instead of bytes because one value has several encodings:
                // (1, 1, 1, 140) and (128, 128, 128, 133) both decode to 16. Exposure and
                // correction are 1, so the factors are powers of two and the comparison can be
                // exact.
                const V3 va = decode(in, a), vb = decode(in, b);
                ASSERT_EQ(va.x, vb.x) << x;
                ASSERT_EQ(va.y, vb.y) << x;
                ASSERT_EQ(va.z, vb.z) << x;
            }
    }
}

TEST(RadianceHdr, FlatRepeatMarkersAndMixedScanlines)
{
    // Row written first (top): A, marker 3 -> A four times, then B. Second: run-length row.
    const std::string flatRow = bytesOf({10, 20, 30, 130}) + bytesOf({1, 1, 1, 3}) + bytesOf({5, 6, 7, 131});
    // Marker 2, 2 and the width in two bytes, high byte first. The four channels then follow one
    // after another instead of pixel by pixel. The loader takes such a row at width 5, although
    // write uses them only from 8.
    std::string rle = bytesOf({2, 2, 0, 5});
    for (int pos = 0; pos < 4; ++pos)
        rle += bytesOf({128 + 5, 40 + pos}); // one repeat run of five
    Image img;
    ASSERT_TRUE(loadText(img, header("-Y 2 +X 5") + flatRow + rle)) << img.errorMessage;
    // The top row fills indices 5 to 9: A itself plus three repeats, then B at 9. The kind of row
    // is decided for each scanline, so both kinds can occur in one image.
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(img.pixels[5 + x], px(10, 20, 30, 130)) << x;
    EXPECT_EQ(img.pixels[9], px(5, 6, 7, 131));
    for (int x = 0; x < 5; ++x)
        EXPECT_EQ(img.pixels[x], px(40, 41, 42, 43));

    // Count 0 repeats once; a marker at the start of a row repeats black.
    Image img2;
    // The first row is A, one repeat of A, then B. The second opens with a marker of count 1,
    // which must give a zero pixel and not repeat B from the row before.
    const std::string rows = bytesOf({10, 20, 30, 130}) + bytesOf({1, 1, 1, 0}) + bytesOf({5, 6, 7, 131})
        + bytesOf({1, 1, 1, 1}) + bytesOf({9, 9, 9, 129}) + bytesOf({9, 9, 9, 129});
    ASSERT_TRUE(loadText(img2, header("-Y 2 +X 3") + rows)) << img2.errorMessage;
    EXPECT_EQ(img2.pixels[3], px(10, 20, 30, 130));
    EXPECT_EQ(img2.pixels[4], px(10, 20, 30, 130));
    EXPECT_EQ(img2.pixels[5], px(5, 6, 7, 131));
    EXPECT_EQ(img2.pixels[0], px(0, 0, 0, 0));
}

TEST(RadianceHdr, BadPixelDataIsRefused)
{
    struct Case
    {
        const char* what;
        std::string data;
        std::string message;
    };
    // A count of 100 announces 100 literal bytes, but the row has room for only 8.
    std::string runPastEnd = bytesOf({2, 2, 0, 8, 100});
    // The long filler after the bad counts keeps the stream from ending early, so those cases must
    // fail as wrong data. A zero count fills no pixels; the loader has to go on reading until the
    // stream ends and then report that, without looping forever.
    const Case cases[] = {
        {"marker width differs", header("-Y 1 +X 8") + bytesOf({2, 2, 0, 9}) + std::string(64, '\x01'), kWrongData},
        {"run past the end", header("-Y 1 +X 8") + bytesOf({2, 2, 0, 8, 128 + 9, 1}) + std::string(64, '\x01'), kWrongData},
        {"literal past the end", header("-Y 1 +X 8") + runPastEnd + std::string(200, '\x01'), kWrongData},
        {"cut after one scanline", header("-Y 2 +X 3") + std::string(12, '\x40'), kPremature},
        {"cut inside a run-length row", header("-Y 1 +X 8") + bytesOf({2, 2, 0, 8, 8, 1, 2}), kPremature},
        {"zero-length runs until the end", header("-Y 1 +X 8") + bytesOf({2, 2, 0, 8}) + std::string(50, '\0'), kPremature},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Image img;
        EXPECT_FALSE(loadText(img, c.data));
        EXPECT_EQ(img.errorMessage, c.message);
        // The pixel list keeps its full size after a failed load, so its size doesn't show whether
        // loading succeeded.
        EXPECT_EQ(img.pixels.size(), static_cast<size_t>(img.width) * img.height);
    }
}

// A stopped load returns false like a failed one, but leaves errorMessage empty; that is how a
// caller can tell them apart.
TEST(RadianceHdr, StopFlagEndsLoadAfterHeader)
{
    std::atomic<bool> stop{true};
    Image img;
    // 24 bytes are all six pixels, so missing data can't be the reason for the false result.
    std::istringstream in(header() + std::string(24, '\x40'));
    EXPECT_FALSE(img.load(in, RendererControl(&stop)));
    EXPECT_TRUE(img.headerLoaded);
    EXPECT_EQ(img.errorMessage, "");
}

TEST(RadianceHdr, LutNeedsHeader)
{
    // The log is shared, so a message left by an earlier test could satisfy the check below.
    LogCapture::instance().clear();
    Image img;
    V3 lut[256];
    // A marker value: a refused call must leave the caller's table untouched.
    lut[7] = V3(3, 3, 3);
    EXPECT_FALSE(img.getExpLUT256(lut));
    EXPECT_EQ(lut[7].x, 3.f);
    EXPECT_TRUE(LogCapture::instance().containsPart(kLutNoHeader));
}

TEST(RadianceHdr, WriteRefusals)
{
    std::ostringstream os;
    Image empty;
    EXPECT_FALSE(empty.write(os));
    EXPECT_EQ(empty.errorMessage, kWriteSize);
    Image wrong(4, 4);
    // Leaves 15 pixels for a 4 x 4 image.
    wrong.pixels.pop_back();
    EXPECT_FALSE(wrong.write(os));
    EXPECT_EQ(wrong.errorMessage, kWriteBuffer);
    // Both checks must come before any output, so a refused image doesn't even leave a header in
    // the stream.
    EXPECT_TRUE(os.str().empty());

    // A full disk is a failure, not a success.
    std::ofstream full("/dev/full", std::ios::binary);
    ASSERT_TRUE(full.is_open());
    Image img(64, 64);
    EXPECT_FALSE(img.write(full));
    EXPECT_EQ(img.errorMessage, kWriteStream);
}

TEST(RadianceHdr, OpenCvReadsWhatWeWrite)
{
    const uint32_t w = 40, h = 7;
    Image out(w, h);
    std::vector<V3> values(w * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
        {
            // Blue jumps between 0.5, 100.5 and 200.5, so the exponent changes between
            // neighbouring pixels. At width 40 the rows are written run-length encoded.
            const V3 v(0.01f + x * 0.37f, 1.f / (1 + y), 0.5f + (x % 3) * 100.f);
            values[y * w + x] = v;
            out.pixels[y * w + x] = out.encodePixel(v);
        }
    const std::filesystem::path path = ImageTest::tempDir() / "opencv_check.hdr";
    {
        // The enclosing block closes the file, so all data is on disk before OpenCV opens it.
        std::ofstream f(path, std::ios::binary);
        ASSERT_TRUE(out.write(f));
    }
    // Without the any-depth flag OpenCV would convert the picture to 8 bits per channel.
    cv::Mat mat = cv::imread(path.string(), cv::IMREAD_ANYDEPTH | cv::IMREAD_ANYCOLOR);
    ASSERT_FALSE(mat.empty());
    ASSERT_EQ(mat.type(), CV_32FC3);
    ASSERT_EQ(mat.cols, static_cast<int>(w));
    ASSERT_EQ(mat.rows, static_cast<int>(h));

    Image in;
    std::ifstream f(path, std::ios::binary);
    ASSERT_TRUE(in.load(f, RendererControl()));
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
        {
            // OpenCV stores blue first and the top row first, hence the reversed channel indices
            // below and the flipped row for our own pixels.
            const cv::Vec3f bgr = mat.at<cv::Vec3f>(static_cast<int>(y), static_cast<int>(x));
            const V3 ours = decode(in, in.pixels[(h - 1 - y) * w + x]);
            const V3& v = values[y * w + x];
            // The tolerance follows the largest component because all three share its exponent.
            // For 200.5 a mantissa step is 2^8 / 256 = 1 and the allowed error about 2, even for a
            // small red value in the same pixel.
            const float m = std::max(v.x, std::max(v.y, v.z));
            // Both decoders agree to within a mantissa step (one may add half a step).
            EXPECT_NEAR(bgr[2], ours.x, m / 100.f);
            EXPECT_NEAR(bgr[1], ours.y, m / 100.f);
            EXPECT_NEAR(bgr[0], ours.z, m / 100.f);
            EXPECT_NEAR(ours.x, v.x, m / 100.f);
        }
}
