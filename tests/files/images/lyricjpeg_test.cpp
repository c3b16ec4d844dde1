/*
 * Checks JpegWriter and JpegReader against OpenCV and against each other, mostly on streams held
 * in memory. Picture supplies rows of known colours, writeJpeg() takes the writer through its
 * usual order of calls (image info, profile, header, pixels, end), and iccMarkers() walks the
 * finished bytes to find the embedded profile. A reader needs readHeader() before readData8bit(),
 * and the list it returns starts with the bottom row. Colours are compared with a tolerance
 * because JPEG is lossy.
 */
#include "files/images/lyricjpeg.h"

#include <chrono>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "imagetestsupport.h"

namespace
{

const std::string kOnly8bit = "Only 8bit JPEG output is supported";
const std::string kIccTooLarge = "ICC profile to large for being embedded in JPEG file";

// A colour picture of w x h with a distinct colour in each quadrant, as B, G, R, filler rows.
struct Picture
{
    int w, h;
    std::vector<uint8_t> bgrx;
    // Points into bgrx, so a copied Picture would still refer to the pixels of the original.
    std::vector<const uint8_t*> rows;

    Picture(int width, int height) : w(width), h(height), bgrx(static_cast<size_t>(width) * height * 4)
    {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                uint8_t* p = &bgrx[(static_cast<size_t>(y) * w + x) * 4];
                // Blue tells left from right and green tells top from bottom, so a picture flipped
                // either way is noticed. At 32 x 16 the right half starts at x = 16 and the lower
                // half at y = 8.
                const bool right = x >= w / 2, bottom = y >= h / 2;
                p[0] = right ? 220 : 20;  // blue
                p[1] = bottom ? 200 : 40; // green
                p[2] = 120;               // red
                p[3] = 7;                 // ignored
            }
        for (int y = 0; y < h; ++y)
            rows.push_back(&bgrx[static_cast<size_t>(y) * w * 4]);
    }
};

// Uses EXPECT because ASSERT leaves the function with a plain return, which does not compile in
// one that returns a string.
std::string writeJpeg(const Picture& pic, const std::vector<char>* profile = nullptr)
{
    std::ostringstream os;
    JpegWriter writer(&os);
    EXPECT_TRUE(writer.setImageInfo(pic.w, pic.h, 8));
    if (profile)
    {
        EXPECT_TRUE(writer.setIccProfile("test", *profile));
    }
    EXPECT_TRUE(writer.writeHeader());
    EXPECT_TRUE(writer.writePixels(pic.rows.data(), LayoutBgr | LayoutFiller));
    EXPECT_TRUE(writer.writeEnd());
    EXPECT_FALSE(writer.hasError());
    return os.str();
}

// The APP2 ICC markers of a JPEG: (sequence, count, payload size) each.
struct IccMarker
{
    int seq, count;
    size_t size;
};

// Steps from marker to marker by their lengths and collects the ones that carry a profile.
std::vector<IccMarker> iccMarkers(const std::string& jpeg)
{
    std::vector<IccMarker> out;
    // Skips the two-byte start-of-image marker, which has no length.
    size_t pos = 2;
    while (pos + 4 <= jpeg.size() && static_cast<uint8_t>(jpeg[pos]) == 0xFF)
    {
        const uint8_t marker = static_cast<uint8_t>(jpeg[pos + 1]);
        // Start of scan: compressed data follows, which cannot be walked by marker lengths. The
        // profile markers come before it.
        if (marker == 0xDA)
            break;
        // The length is big-endian and counts its own two bytes but not the two marker bytes,
        // hence the step of 2 + len below.
        const size_t len = (static_cast<uint8_t>(jpeg[pos + 2]) << 8) | static_cast<uint8_t>(jpeg[pos + 3]);
        // After the length come 12 signature bytes, the sequence number and the count. The profile
        // data is therefore len minus 2 + 12 + 2 = 16. The explicit 12 keeps the signature's
        // closing zero byte in the string.
        if (marker == 0xE2 && jpeg.compare(pos + 4, 12, std::string("ICC_PROFILE\0", 12)) == 0)
            out.push_back({static_cast<uint8_t>(jpeg[pos + 16]), static_cast<uint8_t>(jpeg[pos + 17]), len - 16});
        pos += 2 + len;
    }
    return out;
}

} // namespace

TEST(Jpeg, OpenCvDecodesWhatWeWriteAndWeReadItBottomUp)
{
    const Picture pic(32, 16);
    const std::string jpeg = writeJpeg(pic);
    // The Mat wraps the string's memory without copying it, so jpeg must stay alive during
    // decoding.
    const cv::Mat mat = cv::imdecode(cv::Mat(1, static_cast<int>(jpeg.size()), CV_8U, const_cast<char*>(jpeg.data())), cv::IMREAD_COLOR);
    ASSERT_EQ(mat.cols, 32);
    ASSERT_EQ(mat.rows, 16);
    // One point (x, y) in each quadrant, near the corners and away from the colour borders, where
    // lossy coding may mix neighbours.
    const int checks[][2] = {{2, 2}, {29, 2}, {2, 13}, {29, 13}};
    for (auto& c : checks)
    {
        // OpenCV takes the row first, so y is passed before x.
        const cv::Vec3b bgr = mat.at<cv::Vec3b>(c[1], c[0]);
        const uint8_t* ref = &pic.bgrx[(static_cast<size_t>(c[1]) * 32 + c[0]) * 4];
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(bgr[k], ref[k], 3) << c[0] << "," << c[1];
    }

    std::istringstream in(jpeg);
    JpegReader reader(&in);
    ASSERT_TRUE(reader.readHeader());
    EXPECT_EQ(reader.width(), 32);
    EXPECT_EQ(reader.height(), 16);
    EXPECT_FALSE(reader.isGrayscale());
    const std::vector<uint8_t> rgba = reader.readData8bit(true, true);
    ASSERT_EQ(rgba.size(), 32u * 16 * 4);
    EXPECT_FALSE(reader.hasError());
    // The first pixel of the list is the bottom-left of the picture (blue 20, green 200).
    EXPECT_NEAR(rgba[0], 120, 3);
    EXPECT_NEAR(rgba[1], 200, 3);
    EXPECT_NEAR(rgba[2], 20, 3);
    // The filler byte 7 is not carried over; a JPEG has no alpha, so the reader fills in 255.
    EXPECT_EQ(rgba[3], 255);
    // The last row of the list is the top of the picture.
    const uint8_t* top = &rgba[(15u * 32 + 31) * 4];
    // List row 15, column 31 is the picture's top right corner, with green 40 and blue 220.
    EXPECT_NEAR(top[1], 40, 3);
    EXPECT_NEAR(top[2], 220, 3);

    std::istringstream in2(jpeg);
    JpegReader grey(&in2);
    ASSERT_TRUE(grey.readHeader());
    // With false as the first argument even a colour picture comes back as one grey value per
    // pixel.
    EXPECT_EQ(grey.readData8bit(false, true).size(), 32u * 16);
}

TEST(Jpeg, GreyPictureReadsAsGreyOrRgba)
{
    // The Mat is given as rows, then columns: 10 high and 6 wide, which makes the 60 values
    // expected below.
    cv::Mat g(10, 6, CV_8UC1);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 6; ++x)
            g.at<uint8_t>(y, x) = static_cast<uint8_t>(y < 5 ? 30 : 210);
    std::vector<uint8_t> encoded;
    ASSERT_TRUE(cv::imencode(".jpg", g, encoded, {cv::IMWRITE_JPEG_QUALITY, 100}));
    const std::string jpeg(encoded.begin(), encoded.end());

    std::istringstream a(jpeg);
    JpegReader r1(&a);
    ASSERT_TRUE(r1.readHeader());
    EXPECT_TRUE(r1.isGrayscale());
    const auto grey = r1.readData8bit(false, false);
    ASSERT_EQ(grey.size(), 60u);
    EXPECT_NEAR(grey[0], 210, 3); // bottom row first

    std::istringstream b(jpeg);
    JpegReader r2(&b);
    ASSERT_TRUE(r2.readHeader());
    const auto rgba = r2.readData8bit(true, true);
    ASSERT_EQ(rgba.size(), 240u);
    for (size_t i = 0; i < rgba.size(); i += 4)
    {
        // Grey is repeated in the three colour components, so they must be equal exactly, whatever
        // the coding loss.
        EXPECT_EQ(rgba[i], rgba[i + 1]);
        EXPECT_EQ(rgba[i], rgba[i + 2]);
        EXPECT_EQ(rgba[i + 3], 255);
    }
}

// A marker's length field has 16 bits, so a larger profile is split into numbered pieces, each
// also giving the total count.
TEST(Jpeg, IccProfileChunks)
{
    struct Case
    {
        size_t size;
        std::vector<int> sequence;
    };
    // 65519 is the most that one marker can hold: 65535 less the 16 bytes of length, signature and
    // numbering. 100000 bytes therefore need two markers, and an empty profile gives none.
    const Case cases[] = {{0, {}}, {65519, {1}}, {100000, {1, 2}}};
    const Picture pic(8, 8);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.size);
        std::vector<char> profile(c.size);
        for (size_t i = 0; i < c.size; ++i)
            profile[i] = static_cast<char>(i * 31);
        const std::string jpeg = writeJpeg(pic, &profile);
        const auto markers = iccMarkers(jpeg);
        ASSERT_EQ(markers.size(), c.sequence.size());
        size_t total = 0;
        for (size_t i = 0; i < markers.size(); ++i)
        {
            EXPECT_EQ(markers[i].seq, c.sequence[i]);
            EXPECT_EQ(markers[i].count, static_cast<int>(c.sequence.size()));
            total += markers[i].size;
        }
        EXPECT_EQ(total, c.size);
    }
}

// Setting a colour space is enough to embed a profile; setIccProfile is not called here.
TEST(Jpeg, ColourSpaceEmbedsItsProfile)
{
    const Picture pic(8, 8);
    for (int space : {0, 1, 2})
    {
        SCOPED_TRACE(space);
        const std::vector<char> profile = ImageCodecs::iccProfile(GableTypes::ColorSpace(space));
        // Without this check, a missing profile would pass the size comparison below as 0 == 0.
        ASSERT_FALSE(profile.empty());
        std::ostringstream os;
        JpegWriter writer(&os);
        ASSERT_TRUE(writer.setImageInfo(8, 8, 8));
        ASSERT_TRUE(writer.setColorSpace(GableTypes::ColorSpace(space)));
        ASSERT_TRUE(writer.writeHeader());
        ASSERT_TRUE(writer.writePixels(pic.rows.data(), 5));
        // The markers precede the scan data, so they can be counted without calling writeEnd
        // first.
        const auto markers = iccMarkers(os.str());
        size_t total = 0;
        for (const auto& m : markers)
            total += m.size;
        EXPECT_EQ(total, profile.size());
    }
}

TEST(Jpeg, ProfileTooLargeIsRefusedAndWritesNothing)
{
    LogCapture::instance().clear();
    const Picture pic(8, 8);
    std::ostringstream os;
    JpegWriter writer(&os);
    ASSERT_TRUE(writer.setImageInfo(8, 8, 8));
    // The piece count is a single byte, so 255 * 65519 = 16707345 bytes is the limit, and this is
    // one more. The setter accepts the data; the refusal comes when the header has to be written.
    ASSERT_TRUE(writer.setIccProfile("big", std::vector<char>(255 * 65519 + 1, 'x')));
    EXPECT_FALSE(writer.writePixels(pic.rows.data(), 5));
    // The size is checked before any output, so the stream does not receive the start of a file.
    EXPECT_TRUE(os.str().empty());
    EXPECT_TRUE(LogCapture::instance().containsPart(kIccTooLarge));
}

// Once a call has failed the writer stays in its error state: even valid 8-bit settings are
// refused afterwards, and nothing reaches the stream.
TEST(Jpeg, SixteenBitsSpendTheWriter)
{
    std::ostringstream os;
    JpegWriter writer(&os);
    EXPECT_FALSE(writer.setImageInfo(8, 8, 16));
    EXPECT_TRUE(writer.hasError());
    EXPECT_EQ(writer.errorMessage(), kOnly8bit);
    EXPECT_FALSE(writer.setImageInfo(8, 8, 8));
    EXPECT_FALSE(writer.writeHeader());
    const Picture pic(8, 8);
    EXPECT_FALSE(writer.writePixels(pic.rows.data(), 5));
    EXPECT_TRUE(os.str().empty());
}

TEST(Jpeg, RgbLayoutZeroTakesThreeBytes)
{
    std::vector<uint8_t> rgb(4 * 4 * 3);
    for (size_t i = 0; i < rgb.size(); i += 3)
    {
        rgb[i] = 250;
        rgb[i + 1] = 10;
        rgb[i + 2] = 10;
    }
    std::vector<const uint8_t*> rows;
    // Without filler, a row is 4 pixels * 3 bytes = 12 bytes.
    for (int y = 0; y < 4; ++y)
        rows.push_back(&rgb[y * 12]);
    std::ostringstream os;
    JpegWriter writer(&os);
    ASSERT_TRUE(writer.setImageInfo(4, 4, 8));
    // writeHeader was not called; writePixels takes care of the header itself.
    ASSERT_TRUE(writer.writePixels(rows.data(), 0));
    const std::string jpeg = os.str();
    const cv::Mat mat = cv::imdecode(cv::Mat(1, static_cast<int>(jpeg.size()), CV_8U, const_cast<char*>(jpeg.data())), cv::IMREAD_COLOR);
    ASSERT_FALSE(mat.empty());
    // OpenCV decodes to B, G, R, so red is at index 2.
    EXPECT_GT(mat.at<cv::Vec3b>(1, 1)[2], 230); // red
    EXPECT_LT(mat.at<cv::Vec3b>(1, 1)[0], 30);
}

TEST(Jpeg, TruncatedAndCraftedStreamsEnd)
{
    const Picture pic(64, 64);
    const std::string jpeg = writeJpeg(pic);
    // An APP marker whose length runs far past the end of the stream makes the
    // library skip past the end; a stream cut in the middle of the scan data.
    const std::string crafted = std::string("\xFF\xD8\xFF\xE1\xFF\xF0", 6) + "abc";
    const std::string inputs[] = {jpeg.substr(0, jpeg.size() / 2), crafted, jpeg.substr(0, 3), std::string()};
    for (const std::string& data : inputs)
    {
        SCOPED_TRACE(data.size());
        // What matters for these inputs is that reading comes to an end. Whether it succeeds is
        // not checked in this loop, since the half file may well have a readable header.
        const auto start = std::chrono::steady_clock::now();
        std::istringstream in(data);
        JpegReader reader(&in);
        if (reader.readHeader())
            reader.readData8bit(true, false);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
    std::istringstream in(crafted);
    JpegReader reader(&in);
    EXPECT_FALSE(reader.readHeader());
    EXPECT_TRUE(reader.hasError());
    // After a failed header, asking for pixels gives an empty list.
    EXPECT_TRUE(reader.readData8bit(true, true).empty());
}

// A picture cut in its scan data is refused, with the library's own words;
// one that lacks only its end marker still holds every pixel and is read.
TEST(Jpeg, ACutPictureIsRefusedButAMissingEndMarkerIsNot)
{
    const Picture pic(64, 64);
    const std::string jpeg = writeJpeg(pic);
    // Finds the start-of-scan marker. Cutting halfway between it and the end keeps the header
    // whole and loses part of the picture: with the scan at 600 and a size of 1000, 800 bytes
    // remain.
    const size_t scan = jpeg.find("\xFF\xDA");
    ASSERT_NE(scan, std::string::npos);
    {
        std::istringstream in(jpeg.substr(0, (scan + jpeg.size()) / 2));
        JpegReader reader(&in);
        ASSERT_TRUE(reader.readHeader());
        reader.readData8bit(true, false);
        EXPECT_TRUE(reader.hasError());
        EXPECT_NE(reader.errorMessage().find("ends before the picture"), std::string::npos)
            << reader.errorMessage();
    }
    // The last two bytes are the end-of-image marker.
    std::istringstream whole(jpeg), cut(jpeg.substr(0, jpeg.size() - 2));
    JpegReader complete(&whole), unended(&cut);
    ASSERT_TRUE(complete.readHeader());
    ASSERT_TRUE(unended.readHeader());
    const std::vector<uint8_t> expected = complete.readData8bit(true, false);
    // Equality is right here despite the lossy format, since both readers decode the same scan
    // data.
    EXPECT_EQ(unended.readData8bit(true, false), expected);
    EXPECT_FALSE(unended.hasError());
}

TEST(Jpeg, FullDiskFailsTheWrite)
{
    std::ofstream full("/dev/full", std::ios::binary);
    ASSERT_TRUE(full.is_open());
    const Picture pic(256, 256);
    JpegWriter writer(&full);
    ASSERT_TRUE(writer.setImageInfo(256, 256, 8));
    // The settings are accepted because nothing is written yet; the full device shows up once
    // pixel data goes out, and writeEnd must not hide it.
    EXPECT_FALSE(writer.writePixels(pic.rows.data(), 5));
    EXPECT_TRUE(writer.hasError());
    EXPECT_FALSE(writer.writeEnd());
}
