/*
 * Tests the CSV, OpenEXR and Radiance HDR writers and the export that picks a format from a path,
 * by writing small files and reading them back. Much of the input comes from result(), whose
 * samples follow a fixed formula, so the expected numbers can be worked out by hand. Output is
 * compared as plain text, through readEXR, through OpenEXR itself, or through RadianceHdr::Image.
 * A check for a log message first clears the shared LogCapture, so that a message from an earlier
 * step cannot satisfy it.
 */
#include "files/images/filewriters.h"

#include <cmath>
#include <fstream>
#include <sstream>

#include <ImfChannelList.h>
#include <ImfCompression.h>
#include <ImfFloatAttribute.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>
#include <ImfStringAttribute.h>
#include <gtest/gtest.h>
#include <half.h>

#include "files/images/radiancehdr.h"
#include "imagetestsupport.h"

namespace fs = std::filesystem;

namespace
{

// These are searched for as parts of a logged message, so a constant may stop where a variable
// piece, such as a file name, begins.
const std::string kCsvNull = "FileFormats::writeImageBufferToCSV error : null buffer";
const std::string kExrNull = "ImageBuffer::writeEXR error : null image";
const std::string kHdrNull = "ImageBuffer::writeImageBufferToHDR error : null image";
const std::string kHdrChannels = "ImageBuffer::writeImageBufferToHDR error : data must be XYZ, RGB or monochromatic";
const std::string kHdrOpen = "ImageBuffer::writeImageBufferToHDR error : could not open file for writing";
const std::string kExrOpen = "Error reading EXR file : The file ";
const std::string kOpenExrError = "OpenEXR - ";
const std::string kWriteFailed = "Error writing result file : ";
const std::string kFallback = "Could not save result under this format, saving in LYRAW format instead";

// Empties the folder before use, so that checks for existing files and file counts see just what
// this run wrote. The name may contain a slash: "csv/inner" clears that subfolder and leaves the
// files beside it in "csv" alone.
fs::path dir(const std::string& name)
{
    const fs::path d = ImageTest::tempDir() / name;
    // A path that does not exist is no error for remove_all, so the first run works too.
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

// Built from iterators, so zero bytes inside binary files are kept. A file that cannot be opened
// gives an empty string, and the comparison in the test then fails.
std::string text(const fs::path& p)
{
    const auto v = ImageTest::readFile(p);
    return std::string(v.begin(), v.end());
}

// Fills sample (x, y) of channel c with (c + 1) * 0.25 * (1 + x + 10 * y). Channel 1 at x = 2, y =
// 1 gives 2 * 0.25 * 13 = 6.5. Up to a width of 10, no two samples of a channel are equal, so
// swapped rows or columns show up. The small multiples of 0.25 are exact in float, which lets
// tests compare with equality after a gain of 0.5.
ImageBuffer result(std::vector<std::string> names, int w, int h, std::vector<float> wavelengths = {})
{
    std::vector<Gable::ChannelInfo> infos;
    // The wavelength list may be shorter than the names; the channels left over get 0.
    for (size_t i = 0; i < names.size(); ++i)
        infos.emplace_back(i < wavelengths.size() ? wavelengths[i] : 0.f, names[i]);
    ImageBuffer b(infos, w, h);
    for (int c = 0; c < b.channelCount(); ++c)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                b.line(c, y)[x] = static_cast<float>(c + 1) * 0.25f * static_cast<float>(1 + x + 10 * y);
    return b;
}

} // namespace

// Covers the text form, the naming of one file per channel, the counters, aborting and the empty
// buffer.
TEST(CsvWriter, TablesNamesAndCounters)
{
    const fs::path d = dir("csv");
    ImageBuffer one(std::vector<Gable::ChannelInfo>{Gable::ChannelInfo(0.f, "V")}, 2, 2);
    one.line(0, 0)[0] = 0.5f;
    one.line(0, 0)[1] = 1.f;
    // Column 1 of row 1 is left unset. The expected text shows it as 0, so the test also relies on
    // a new buffer starting at zero.
    one.line(0, 1)[0] = 0.25f;
    // A single channel goes to exactly the path given; with several, the channel name is put
    // before the extension, as in out.R.csv below.
    ASSERT_TRUE(FileWriters::writeImageBufferToCSV(one, (d / "one.csv").string()));
    EXPECT_EQ(text(d / "one.csv"), "0.5,1\n0.25,0\n");
    // The gain is applied while writing: 0.5, 1 and 0.25 come out as 1, 2 and 0.5.
    one.gain = 2.;
    ASSERT_TRUE(FileWriters::writeImageBufferToCSV(one, (d / "two.csv").string()));
    EXPECT_EQ(text(d / "two.csv"), "1,2\n0.5,0\n");

    auto total = std::make_shared<std::atomic<uint64_t>>(0);
    auto progress = std::make_shared<std::atomic<uint64_t>>(0);
    ASSERT_TRUE(FileWriters::writeImageBufferToCSV(result({"R", "G", "B"}, 3, 2), (d / "out.csv").string(), total, progress));
    for (const char* name : {"out.R.csv", "out.G.csv", "out.B.csv"})
        EXPECT_TRUE(fs::exists(d / name)) << name;
    // CSV progress counts samples: 3 channels * 3 columns * 2 rows = 18. At the end both counters
    // must agree.
    EXPECT_EQ(total->load(), 18u);
    EXPECT_EQ(progress->load(), 18u);

    // Channel names from documents or peers cannot leave the folder.
    const fs::path inner = dir("csv/inner");
    ASSERT_TRUE(FileWriters::writeImageBufferToCSV(result({"../../escape", "a/b"}, 1, 1), (inner / "r.csv").string()));
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(inner))
    {
        ++files;
        EXPECT_EQ(e.path().filename().string().find('/'), std::string::npos);
    }
    // The iterator does not descend into subfolders, so two entries mean that both channels landed
    // directly in this folder.
    EXPECT_EQ(files, 2u);
    EXPECT_FALSE(fs::exists(d.parent_path() / "r.escape.csv"));

    // The flag is already set before the call, so the writer must give up without leaving even the
    // first channel's file.
    auto abort = std::make_shared<std::atomic<bool>>(true);
    EXPECT_FALSE(FileWriters::writeImageBufferToCSV(result({"R", "G"}, 2, 2), (d / "ab.csv").string(), nullptr, nullptr, abort));
    EXPECT_FALSE(fs::exists(d / "ab.R.csv"));

    LogCapture::instance().clear();
    // A default-constructed buffer stands for the null buffer here.
    EXPECT_FALSE(FileWriters::writeImageBufferToCSV(ImageBuffer(), (d / "none.csv").string()));
    EXPECT_TRUE(LogCapture::instance().containsPart(kCsvNull));
}

// The same text is treated differently as a table field and as a part of a file name, so each case
// lists both results.
TEST(CsvWriter, FieldsAreQuotedAndNamesSanitised)
{
    struct Case
    {
        std::string in, field, name;
    };
    // A field with a comma, quote or line break is put in quotes, and its inner quotes are
    // doubled. In a file name, commas and quotes stay, while slashes and line breaks become
    // underscores. "../x" turns into "___x", one underscore for each of the two dots and the
    // slash, and an empty name becomes "_" so that something remains.
    const Case cases[] = {
        {"plain", "plain", "plain"},
        {"a,b", "\"a,b\"", "a,b"},
        {"say \"hi\"", "\"say \"\"hi\"\"\"", "say \"hi\""},
        {"two\nlines", "\"two\nlines\"", "two_lines"},
        {"../x", "../x", "___x"},
        {"..", "..", "__"},
        {"", "", "_"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(FileWriters::csvField(c.in), c.field);
        EXPECT_EQ(FileWriters::fileNamePart(c.in), c.name);
    }
}

// The channels go in as 700, 550, 450, flat and come back sorted by name. Digits sort before
// letters, so "flat" is last.
TEST(ExrFiles, SpectralChannelsRoundTripSortedByName)
{
    const fs::path d = dir("exr");
    ImageBuffer b = result({"700", "550", "450", "flat"}, 5, 3, {7e-7f, 5.5e-7f, 4.5e-7f, 0.f});
    // The gain is multiplied into the stored samples, so the values read back are half of those in
    // b.
    b.gain = 0.5;
    auto total = std::make_shared<std::atomic<uint64_t>>(0);
    auto progress = std::make_shared<std::atomic<uint64_t>>(0);
    ASSERT_TRUE(FileWriters::writeImageBufferToEXR(b, (d / "s.exr").string(), total, progress, nullptr));
    // EXR progress counts lines per channel, not samples as CSV does: 4 channels * 3 rows = 12.
    EXPECT_EQ(total->load(), 12u);
    EXPECT_EQ(progress->load(), 12u);

    const ImageBuffer r = ImageBuffer::readEXR((d / "s.exr").string());
    ASSERT_EQ(r.channelCount(), 4);
    const char* names[] = {"450", "550", "700", "flat"};
    // Exact comparison works because the wavelengths are held as floats on both sides of the file.
    const float wl[] = {4.5e-7f, 5.5e-7f, 7e-7f, 0.f};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(r.channelInfos[i].name, names[i]);
        EXPECT_EQ(r.channelInfos[i].wavelength, wl[i]);
        EXPECT_EQ(r.channelInfos[i].response, Gable::ResponseUnknown);
        // The position differs between the two buffers (channel 0 of r is channel 2 of b), so the
        // source is looked up by name.
        const int src = b.channelIndex(names[i]);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                ASSERT_EQ(r.pixelValue(i, x, y), static_cast<float>(b.line(src, y)[x] * 0.5));
    }
    EXPECT_TRUE(r.hasMetaChannel(ImageBuffer::MetaSpp));
}

// Reads a file written directly with OpenEXR, whose stored pixels cover just a part of the picture
// and do not start at the origin.
TEST(ExrFiles, HalfFloatFileWithOffsetDataWindow)
{
    const fs::path path = dir("exrwin") / "window.exr";
    {
        // The first box is the 40 x 40 display window, the second the data window. Both corners of
        // a box are included, so the stored part is 13 - 10 + 1 = 4 wide and 22 - 20 + 1 = 3 high.
        Imf::Header header(Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(39, 39)), Imath::Box2i(Imath::V2i(10, 20), Imath::V2i(13, 22)));
        header.channels().insert("R", Imf::Channel(Imf::HALF));
        header.channels().insert("G", Imf::Channel(Imf::HALF));
        header.insert("R.wavelength", Imf::FloatAttribute(-1.f));
        std::vector<half> r(12), g(12);
        for (int i = 0; i < 12; ++i)
        {
            // Multiples of 0.5 up to 5.5 are exact in half precision, so the checks below can use
            // equality.
            r[i] = half(0.5f * i);
            g[i] = half(-1.f * i);
        }
        Imf::FrameBuffer fb;
        Imath::Box2i win(Imath::V2i(10, 20), Imath::V2i(13, 22));
        // Slice::Make takes the address of the window's first pixel and works out the base pointer
        // that OpenEXR wants for pixel (0, 0). The strides are one half per column and four per
        // row.
        fb.insert("R", Imf::Slice::Make(Imf::HALF, r.data(), win, sizeof(half), 4 * sizeof(half)));
        fb.insert("G", Imf::Slice::Make(Imf::HALF, g.data(), win, sizeof(half), 4 * sizeof(half)));
        // The file is completed when this object is destroyed at the end of the block, which has
        // to happen before readEXR opens the path.
        Imf::OutputFile file(path.string().c_str(), header);
        file.setFrameBuffer(fb);
        file.writePixels(3);
    }
    const ImageBuffer b = ImageBuffer::readEXR(path.string());
    ASSERT_EQ(b.channelCount(), 2);
    // The size comes from the data window, not from the 40 x 40 display window.
    EXPECT_EQ(b.width, 4);
    EXPECT_EQ(b.height, 3);
    EXPECT_EQ(b.channelInfos[0].name, "G"); // sorted by name
    const int r = b.channelIndex("R"), g = b.channelIndex("G");
    EXPECT_EQ(b.channelInfos[r].wavelength, 0.f); // negative raised to 0
    // The file's pixel (10, 20) is pixel (0, 0).
    EXPECT_EQ(b.pixelValue(r, 0, 0), 0.f);
    EXPECT_EQ(b.pixelValue(r, 1, 0), 0.5f);
    // Column 3 of row 2 is source index 2 * 4 + 3 = 11, and 11 * 0.5 = 5.5.
    EXPECT_EQ(b.pixelValue(r, 3, 2), 5.5f);
    // Column 2 of row 1 is source index 6, which G holds as -6.
    EXPECT_EQ(b.pixelValue(g, 2, 1), -6.f);
}

// A failed read shows as a buffer with no channels plus a log message, and a failed write as
// false. An exception escaping from either would fail the test.
TEST(ExrFiles, FailuresAreReportedNotThrown)
{
    const fs::path d = dir("exrbad");
    LogCapture::instance().clear();
    EXPECT_EQ(ImageBuffer::readEXR((d / "missing.exr").string()).channelCount(), 0);
    EXPECT_TRUE(LogCapture::instance().containsPart(kExrOpen));
    {
        std::ofstream f(d / "garbage.exr", std::ios::binary);
        // The first four bytes are the OpenEXR signature, so the reader gets past that check and
        // fails on what follows.
        f << "v/1\x01 this is not an image";
    }
    LogCapture::instance().clear();
    EXPECT_EQ(ImageBuffer::readEXR((d / "garbage.exr").string()).channelCount(), 0);
    EXPECT_TRUE(LogCapture::instance().containsPart(kOpenExrError));

    // A subsampled channel is refused by the library: an error, an empty result.
    {
        Imf::Header header(4, 4);
        // With a sampling of 2 in both directions, the 4 x 4 picture stores 2 x 2 values, hence
        // the four floats and the row stride of two floats.
        header.channels().insert("C", Imf::Channel(Imf::FLOAT, 2, 2));
        std::vector<float> v(4, 1.f);
        Imf::FrameBuffer fb;
        fb.insert("C", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(v.data()), sizeof(float), 2 * sizeof(float), 2, 2));
        Imf::OutputFile file((d / "sub.exr").string().c_str(), header);
        file.setFrameBuffer(fb);
        file.writePixels(4);
    }
    LogCapture::instance().clear();
    EXPECT_EQ(ImageBuffer::readEXR((d / "sub.exr").string()).channelCount(), 0);
    EXPECT_TRUE(LogCapture::instance().containsPart(kOpenExrError));

    // An uncompressed file whose last line block holds half its line: the
    // library would complete the line from its own buffer, so it is refused.
    {
        Imf::Header header(2, 2);
        // Without compression each block holds one line at its plain size, here 2 floats or 8
        // bytes. That makes the end of the file predictable enough to edit below.
        header.compression() = Imf::NO_COMPRESSION;
        header.channels().insert("R", Imf::Channel(Imf::FLOAT));
        std::vector<float> v{0.6f, 0.9f, 0.3f, 0.05f};
        Imf::FrameBuffer fb;
        fb.insert("R", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(v.data()), sizeof(float), 2 * sizeof(float)));
        Imf::OutputFile file((d / "lines.exr").string().c_str(), header);
        file.setFrameBuffer(fb);
        file.writePixels(2);
    }
    {
        // The last block: its line number, its byte count (8), two floats.
        std::string bytes = text(d / "lines.exr");
        ASSERT_GT(bytes.size(), 16u);
        const int32_t shortened = 4;
        // The last block is 16 bytes: line number (4), byte count (4) and data (8). The count
        // therefore starts 12 bytes before the end. It is changed from 8 to 4, and the resize
        // drops the second float to match. The integer is copied in host order, which fits the
        // file's little-endian order on a little-endian machine.
        bytes.replace(bytes.size() - 12, 4, reinterpret_cast<const char*>(&shortened), 4);
        bytes.resize(bytes.size() - 4);
        std::ofstream f(d / "shortline.exr", std::ios::binary);
        f << bytes;
    }
    // The unedited file must read well, so that the refusal below can be put down to the shortened
    // block.
    EXPECT_EQ(ImageBuffer::readEXR((d / "lines.exr").string()).channelCount(), 1);
    LogCapture::instance().clear();
    EXPECT_EQ(ImageBuffer::readEXR((d / "shortline.exr").string()).channelCount(), 0);
    // Lines count from 0, so this is the second and last line of the picture.
    EXPECT_TRUE(LogCapture::instance().containsPart("scan line 1"));

    // Truncated file.
    ASSERT_TRUE(FileWriters::writeImageBufferToEXR(result({"A"}, 64, 64), (d / "whole.exr").string()));
    // Half of the file is written back as cut.exr, which must also give an empty result.
    const std::string whole = text(d / "whole.exr");
    {
        std::ofstream f(d / "cut.exr", std::ios::binary);
        f << whole.substr(0, whole.size() / 2);
    }
    EXPECT_EQ(ImageBuffer::readEXR((d / "cut.exr").string()).channelCount(), 0);

    // On Linux, /dev/full opens normally but refuses data as if the disk were full, so the failure
    // arises during writing and not at opening.
    EXPECT_FALSE(FileWriters::writeImageBufferToEXR(result({"A"}, 256, 256), "/dev/full"));
    LogCapture::instance().clear();
    EXPECT_FALSE(FileWriters::writeImageBufferToEXR(ImageBuffer(), (d / "none.exr").string()));
    EXPECT_TRUE(LogCapture::instance().containsPart(kExrNull));
}

// Extra attributes are copied into the header unless their name is one that the file format or the
// writer already uses.
TEST(ExrFiles, InstrumentAttributesSkipHeaderNames)
{
    const fs::path path = dir("exrattr") / "a.exr";
    // The first three names collide: compression and channels belong to each EXR header, and
    // A.wavelength is written from the channel's own info. Just lens and focal should get through.
    const FileWriters::Attributes attributes = {{"compression", GableTypes::Value(5)},
                                                {"channels", GableTypes::Value("x")},
                                                {"A.wavelength", GableTypes::Value(1.f)},
                                                {"lens", GableTypes::Value("wide")},
                                                {"focal", GableTypes::Value(0.05f)}};
    ASSERT_TRUE(FileWriters::writeImageBufferToEXR(result({"A"}, 2, 2, {5e-7f}), path.string(), attributes, nullptr, nullptr, nullptr));
    Imf::InputFile file(path.string().c_str());
    // The writer's own choice stays; the value 5 passed under this name is ignored.
    EXPECT_EQ(file.header().compression(), Imf::ZIP_COMPRESSION);
    // Fatal on purpose, since the next line dereferences the result.
    ASSERT_NE(file.header().findTypedAttribute<Imf::StringAttribute>("lens"), nullptr);
    EXPECT_EQ(file.header().findTypedAttribute<Imf::StringAttribute>("lens")->value(), "wide");
    EXPECT_FLOAT_EQ(file.header().findTypedAttribute<Imf::FloatAttribute>("focal")->value(), 0.05f);
    // This is the 5e-7 given to result(), not the 1.0 from the attribute list.
    EXPECT_FLOAT_EQ(file.header().findTypedAttribute<Imf::FloatAttribute>("A.wavelength")->value(), 5e-7f);
}

// Writes three channel sets that HDR can hold, then goes through the refusals: unsuitable
// channels, abort, missing folder, full disk and empty buffer.
TEST(HdrWriter, ChannelChoiceGainAndFailures)
{
    const fs::path d = dir("hdrw");
    auto load = [](const fs::path& p, RadianceHdr::Image& img) {
        std::ifstream f(p, std::ios::binary);
        return img.load(f, RendererControl());
    };
    // A pixel has three mantissa bytes and one shared exponent byte. The exponent selects a table
    // entry, whose components scale the mantissas back to floats.
    auto decoded = [](const RadianceHdr::Image& img, size_t index) {
        GableMath::Vec3<float> lut[256];
        img.getExpLUT256(lut);
        const auto& p = img.pixels[index];
        return GableMath::Vec3<float>(p.c[0] * lut[p.c[3]].x, p.c[1] * lut[p.c[3]].y, p.c[2] * lut[p.c[3]].z);
    };
    struct Case
    {
        std::vector<std::string> names;
        uint32_t format;
        // Index of the source channel expected in the first component of the picture.
        int first;
    };
    // In the first case the leading channel A must be passed over and R, at index 1, used. Format
    // is 1 for XYZ and 0 for RGB and for a single channel.
    const Case cases[] = {{{"A", "R", "G", "B"}, 0, 1}, {{"X", "Y", "Z"}, 1, 0}, {{"L"}, 0, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.names[0]);
        ImageBuffer b = result(c.names, 3, 2);
        b.gain = 2.;
        ASSERT_TRUE(FileWriters::writeImageBufferToHDR(b, (d / "w.hdr").string()));
        RadianceHdr::Image img;
        ASSERT_TRUE(load(d / "w.hdr", img));
        EXPECT_EQ(img.format, c.format);
        // The picture's top row (list row 1 after loading) is row 0 of the result.
        const GableMath::Vec3<float> v = decoded(img, 3 + 2);
        // For the first case, channel 1 at column 2 of row 0 is 2 * 0.25 * 3 = 1.5, and the gain
        // doubles it to 3.
        const float expected = b.line(c.first, 0)[2] * 2.f;
        // Eight-bit mantissas cannot hold each value exactly, so an error of 1/128 of the value is
        // allowed, about 0.023 for 3.
        EXPECT_NEAR(v.x, expected, expected / 128.f);
        if (c.names.size() == 1)
        {
            // A single channel is repeated in all three components, giving a grey picture.
            EXPECT_EQ(v.x, v.y);
            EXPECT_EQ(v.x, v.z);
        }
    }
    LogCapture::instance().clear();
    EXPECT_FALSE(FileWriters::writeImageBufferToHDR(result({"R", "G"}, 2, 2), (d / "rg.hdr").string()));
    EXPECT_TRUE(LogCapture::instance().containsPart(kHdrChannels));
    // The channels are checked before the file is opened, so a refusal leaves nothing behind.
    EXPECT_FALSE(fs::exists(d / "rg.hdr"));

    auto abort = std::make_shared<std::atomic<bool>>(true);
    EXPECT_FALSE(FileWriters::writeImageBufferToHDR(result({"L"}, 2, 2), (d / "ab.hdr").string(), nullptr, nullptr, abort));
    EXPECT_FALSE(fs::exists(d / "ab.hdr"));

    LogCapture::instance().clear();
    // The folders do not exist and this writer does not create them, unlike writeAuto below.
    EXPECT_FALSE(FileWriters::writeImageBufferToHDR(result({"L"}, 2, 2), (d / "no" / "such" / "x.hdr").string()));
    EXPECT_TRUE(LogCapture::instance().containsPart(kHdrOpen));
    EXPECT_FALSE(FileWriters::writeImageBufferToHDR(result({"L"}, 64, 64), "/dev/full"));
    EXPECT_FALSE(FileWriters::writeImageBufferToHDR(ImageBuffer(), (d / "n.hdr").string()));
}

// The format a name asks for is its last component's extension, whatever its
// case; a dot in a folder's name is none. The raw save of a rendering names
// its file the same way.
TEST(ResultExport, FormatAndExtensionOfAName)
{
    // The format is returned in lower case without its dot, and is empty if there is none.
    // withExtension replaces just the last extension, so c.tar.PNG becomes c.tar.lyraw. It appends
    // one where none exists, and "e." does not end up with two dots.
    const struct {
        const char* path;
        const char* format;
        const char* asRaw;
    } cases[] = {
        {"d/a.LyRaw", "lyraw", "d/a.lyraw"},
        {"d.v2/b", "", "d.v2/b.lyraw"},
        {"d/c.tar.PNG", "png", "d/c.tar.lyraw"},
        {"e.", "", "e.lyraw"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ImageBuffer::formatOfPath(c.path), c.format);
        EXPECT_EQ(ImageBuffer::withExtension(c.path, "lyraw"), c.asRaw);
    }
}

// A result of true means that the requested format was written. When the raw fallback is saved
// instead, writeAuto still returns false, so callers can tell the difference.
TEST(ResultExport, WriteAutoByExtension)
{
    const fs::path d = dir("auto");
    // R and S are neither RGB, XYZ nor a single channel, which is what makes the HDR request below
    // fail.
    const ImageBuffer b = result({"R", "S"}, 4, 4);
    // The extension is matched whatever its case, but the file keeps the name as it was given.
    ASSERT_TRUE(b.writeAuto((d / "a.LYRAW").string()));
    EXPECT_TRUE(fs::exists(d / "a.LYRAW"));
    EXPECT_EQ(ImageBuffer::readLyric((d / "a.LYRAW").string()).channelCount(), 2);

    // The rawexr extension selects the EXR writer and is shortened to .exr in the file name.
    // Missing folders are created on the way.
    ASSERT_TRUE(b.writeAuto((d / "new" / "folder" / "b.rawexr").string()));
    EXPECT_TRUE(fs::exists(d / "new" / "folder" / "b.exr"));

    // Channels that are neither RGB, XYZ nor single fall back to a raw result
    // file, which is not the format asked for.
    LogCapture::instance().clear();
    EXPECT_FALSE(b.writeAuto((d / "c.rawhdr").string()));
    EXPECT_TRUE(fs::exists(d / "c.lyraw"));
    EXPECT_TRUE(LogCapture::instance().containsPart(kFallback));

    // Without an output node an image format is not available: raw fallback.
    LogCapture::instance().clear();
    EXPECT_FALSE(b.writeAuto((d / "e.png").string()));
    EXPECT_TRUE(LogCapture::instance().containsPart(kWriteFailed));
    EXPECT_TRUE(fs::exists(d / "e.lyraw"));
    EXPECT_FALSE(fs::exists(d / "e.png"));
    // Neither the picture nor a partly written one may remain after the failure.
    EXPECT_FALSE(fs::exists(d / "e.png.part"));
    // An existing file of that name is kept; the raw fallback takes a name with the time.
    {
        std::ofstream f(d / "old.png");
        f << "old";
    }
    EXPECT_FALSE(b.writeAuto((d / "old.png").string()));
    EXPECT_EQ(text(d / "old.png"), "old");
    bool stamped = false;
    for (const auto& e : fs::directory_iterator(d))
    {
        const std::string name = e.path().filename().string();
        // The time in the name cannot be predicted, so the test looks for the prefix and the
        // extension. rfind with position 0 is a test for "starts with".
        stamped = stamped || (name.rfind("old-", 0) == 0 && e.path().extension() == ".lyraw");
    }
    EXPECT_TRUE(stamped);
    EXPECT_EQ(b.defaultFormat(), "");
    std::ostringstream os;
    // Writing to a stream has no file name to take a format from, and an empty format is refused.
    EXPECT_FALSE(b.writeResult(os, ""));
}
