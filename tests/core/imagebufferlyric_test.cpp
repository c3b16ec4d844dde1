/*
 * Checks that results survive being written in the Lyric format and read back, and that damaged
 * documents are refused. Valid files come from writeLYRAW or from writeLyric on an open writer;
 * broken ones are put together as XML text or through the writer with wrong value counts.
 * readDocument then moves a reader to the "buffer" element and hands it to readLyric. A refused
 * document gives an empty result, and the error text stays in the reader.
 */
#include "core/imagebuffer.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gableio/gablereader.h"
#include "gableio/gablewriter.h"

namespace
{

// Errors the raw result reader raises.
const std::string kWidth = "SensorBuffer::readLyric error : invalid or missing buffer width";
const std::string kHeight = "SensorBuffer::readLyric error : invalid or missing buffer height";
const std::string kMoreValues = "SensorBuffer::readLyric error : <channel> holds more than width x height values";
const std::string kFewerValues = "SensorBuffer::readLyric error : <spp> holds fewer than width x height values";
const std::string kUnknownInBuffer = "Unknown element in <buffer> : <display>";
const std::string kUnexpectedEnd = "Unexpected end of Lyric Format data";

std::filesystem::path tempDir()
{
    const char* env = std::getenv("GABLE_TEST_TMP");
    std::filesystem::path dir = env && *env ? std::filesystem::path(env) : std::filesystem::temp_directory_path() / "gable_core_test";
    std::filesystem::create_directories(dir);
    return dir;
}

// Binary mode keeps the bytes exact, which the comparison of two files relies on.
std::string fileBytes(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gives each pixel a value made from channel, row and column, so a swapped channel or shifted row
// is noticed. Channel -1 at x 3, y 2 holds -1000 + 1 + 0.75 = -998.25. At the sizes used here the
// values are multiples of 0.25 and small enough to be exact in float.
ImageBuffer sample(int w, int h)
{
    std::vector<Gable::ChannelInfo> infos = {Gable::ChannelInfo(5.5e-7f, "wl550", Gable::ResponseSpectral),
                                             Gable::ChannelInfo(0.f, "Y", Gable::ResponseLuminous),
                                             Gable::ChannelInfo(0.f, "odd", static_cast<Gable::Response>(7))};
    ImageBuffer b(infos, w, h);
    // Runs over the meta channels from -4 up to -1 and then the three ordinary ones. A result has
    // no snr when built, so that index gives null and is skipped.
    for (int c = -4; c < 3; ++c)
    {
        PixBuffer<float>* p = b.writableChannel(c);
        if (!p)
            continue;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                p->row(y)[x] = static_cast<float>(c * 1000 + y * 0.5 + x * 0.25);
    }
    b.gain = 0.125;
    b.samples = 8;
    b.wrongsamples = 2;
    b.time = 12.5;
    b.sps = 4096;
    return b;
}

// Reads the "buffer" element of a document held in text (any encoding).
ImageBuffer readDocument(const std::string& text, std::string* error)
{
    std::istringstream in(text);
    std::unique_ptr<GableIO::Reader> reader = GableIO::Reader::createFormatReader(&in, true);
    if (!reader || !reader->openScene("lyricroot"))
    {
        *error = "cannot open";
        return ImageBuffer();
    }
    ImageBuffer result;
    // Reads on until the buffer starts, the document ends or an error occurs. A document without a
    // buffer therefore gives an empty result and no error.
    while (!reader->atEnd() && !reader->hasError())
    {
        reader->readNext();
        if (reader->isStartElement() && reader->name() == "buffer")
        {
            // The reader must stand on the start element at this point, as readLyric continues
            // from there.
            result = ImageBuffer::readLyric(reader.get());
            break;
        }
    }
    *error = reader->hasError() ? reader->errorString() : "";
    return result;
}

// The text is not checked, so tests can pass invalid buffers. The version matters because it
// changes how the reader treats channels and unknown elements.
std::string xmlDocument(const std::string& version, const std::string& buffer)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<lyricroot version=\"" + version + "\">\n" + buffer + "</lyricroot>\n";
}

// A binary document whose one channel carries `count` values.
std::string binaryWithValues(int w, int h, int count, const char* element)
{
    std::ostringstream os;
    auto writer = GableIO::Writer::createFromFormat(&os, "lybin");
    writer->openScene("lyricroot");
    writer->startElement("buffer");
    writer->addAttribute("width", GableTypes::Value(w));
    writer->addAttribute("height", GableTypes::Value(h));
    writer->startElement("channel");
    writer->addAttribute("name", GableTypes::Value("R"));
    // The wrong count goes to the element named by the caller. When that is "spp", the channel
    // itself gets its full w x h values.
    writer->addValue(GableTypes::Value(std::vector<float>(static_cast<size_t>(std::string(element) == "channel" ? count : w * h), 2.f)));
    writer->endElement();
    if (std::string(element) == "spp")
    {
        // The variance is complete, so the count of the spp is the one thing wrong in the
        // document.
        writer->startElement("variance");
        writer->addValue(GableTypes::Value(std::vector<float>(static_cast<size_t>(w * h), 1.f)));
        writer->endElement();
        writer->startElement("spp");
        writer->addValue(GableTypes::Value(std::vector<float>(static_cast<size_t>(count), 1.f)));
        writer->endElement();
    }
    writer->endElement();
    writer->closeScene();
    return os.str();
}

} // namespace

TEST(RawResult, RoundTripIsExactAndByteIdentical)
{
    const ImageBuffer original = sample(100, 200);
    const auto dir = tempDir();
    // Starts at 99 to show that the write sets the total and does not add to it.
    auto total = std::make_shared<std::atomic<uint64_t>>(99);
    auto progress = std::make_shared<std::atomic<uint64_t>>(0);
    ASSERT_TRUE(original.writeLYRAW((dir / "a.lyraw").string(), total, progress, nullptr));
    // Two chunks (16384 + 3616 values) for each of 3 channels, variance, spp and depth.
    EXPECT_EQ(total->load(), 12u);
    EXPECT_EQ(progress->load(), 12u);

    const ImageBuffer back = ImageBuffer::readLyric((dir / "a.lyraw").string());
    ASSERT_EQ(back.channelCount(), 3);
    EXPECT_EQ(back.width, 100);
    EXPECT_EQ(back.height, 200);
    EXPECT_EQ(back.gain, original.gain);
    EXPECT_EQ(back.samples, original.samples);
    EXPECT_EQ(back.wrongsamples, original.wrongsamples);
    EXPECT_EQ(back.time, original.time);
    EXPECT_EQ(back.sps, original.sps);
    EXPECT_EQ(back.channelInfos[0], original.channelInfos[0]);
    EXPECT_EQ(back.channelInfos[1], original.channelInfos[1]);
    EXPECT_EQ(back.channelInfos[2].response, Gable::ResponseUnknown); // code 7 travels as "unknown"
    EXPECT_FALSE(back.hasMetaChannel(ImageBuffer::MetaSnr));
    for (int c : {0, 1, 2, -1, -2, -4})
    {
        SCOPED_TRACE(c);
        const PixBuffer<float>* a = original.constChannel(c);
        const PixBuffer<float>* b = back.constChannel(c);
        ASSERT_TRUE(a && b);
        // Compared row by row because rows are padded: the padding is no part of the result and
        // need not match.
        for (int y = 0; y < 200; ++y)
            ASSERT_EQ(0, std::memcmp(a->row(y), b->row(y), 100 * sizeof(float))) << y;
    }
    // The response code 7 was already written as "unknown" the first time, so the second file can
    // match the first byte for byte.
    ASSERT_TRUE(back.writeLYRAW((dir / "b.lyraw").string()));
    EXPECT_EQ(fileBytes(dir / "a.lyraw"), fileBytes(dir / "b.lyraw"));
}

// 16384 values are 163.84 rows of 100, so the first chunk ends in the middle of a row and the
// second carries the remaining 3616.
TEST(RawResult, ValuesAreChunkedAcrossRows)
{
    std::ostringstream os;
    auto writer = GableIO::Writer::createFromFormat(&os, "lybin");
    writer->openScene("lyricroot");
    // writeLyric writes just the buffer element; opening and closing the scene around it is left
    // to the caller.
    ASSERT_TRUE(sample(100, 200).writeLyric(writer.get()));
    writer->closeScene();

    std::istringstream in(os.str());
    auto reader = GableIO::Reader::createFormatReader(&in, true);
    ASSERT_TRUE(reader && reader->openScene("lyricroot"));
    // Keyed by element name, so the chunks of the three channels end up in one list, and the
    // checks below look at its first two.
    std::map<std::string, std::vector<uint32_t>> chunks;
    std::string current;
    std::vector<std::string> order;
    while (!reader->atEnd() && !reader->hasError())
    {
        reader->readNext();
        if (reader->isStartElement())
        {
            current = reader->name();
            order.push_back(current);
        }
        else if (reader->isData())
            chunks[current].push_back(reader->peekValue().size());
    }
    const std::vector<std::string> expectedOrder = {"buffer", "channel", "channel", "channel", "variance", "spp", "depth"};
    EXPECT_EQ(order, expectedOrder);
    for (const char* name : {"channel", "variance", "spp", "depth"})
    {
        SCOPED_TRACE(name);
        const auto& c = chunks[name];
        ASSERT_GE(c.size(), 2u);
        EXPECT_EQ(c[0], 16384u);
        EXPECT_EQ(c[1], 3616u);
    }
}

TEST(RawResult, BadSizesAndCraftedValueCountsAreRefused)
{
    struct Case
    {
        const char* what;
        std::string document;
        std::string error; // empty: no error, empty result
    };
    // The size must be a number within limits, and 0 is allowed as an empty result without an
    // error. The binary cases give 17 and 7 values for a 4 x 3 buffer that needs 12.
    const Case cases[] = {
        {"width 70000", xmlDocument("12.2.8", "<buffer width=\"70000\" height=\"1\"><channel name=\"R\">1</channel></buffer>\n"), kWidth},
        {"width -1", xmlDocument("12.2.8", "<buffer width=\"-1\" height=\"1\"><channel name=\"R\">1</channel></buffer>\n"), kWidth},
        {"width text", xmlDocument("12.2.8", "<buffer width=\"wide\" height=\"1\"></buffer>\n"), kWidth},
        {"height missing", xmlDocument("12.2.8", "<buffer width=\"1\"></buffer>\n"), kHeight},
        {"width 0", xmlDocument("12.2.8", "<buffer width=\"0\" height=\"1\"></buffer>\n"), ""},
        {"extra values", binaryWithValues(4, 3, 12 + 5, "channel"), kMoreValues},
        {"fewer values", binaryWithValues(4, 3, 7, "spp"), kFewerValues},
        {"display in 4.x", xmlDocument("4.1.0", "<buffer width=\"1\" height=\"1\"><display/></buffer>\n"), kUnknownInBuffer},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::string error;
        const ImageBuffer b = readDocument(c.document, &error);
        // Nothing half-read is handed out: even where the size was valid, both channels and width
        // are 0.
        EXPECT_EQ(b.channelCount(), 0);
        EXPECT_EQ(b.width, 0);
        if (c.error.empty())
            EXPECT_EQ(error, "");
        else
            EXPECT_THAT(error, ::testing::HasSubstr(c.error));
    }
}

TEST(RawResult, OldDocumentsAndDefaults)
{
    // The channels state no response, and the variance has no spp beside it. The <display> element
    // with its content has to be skipped in these old versions.
    const std::string buffer = "<buffer width=\"2\" height=\"1\">"
                               "<channel name=\"E\">1 2</channel><channel name=\"Y\">1 2</channel>"
                               "<channel name=\"wl550\" wavelength=\"5.5e-07\">1 2</channel><channel name=\"R\">1 2</channel>"
                               "<variance>1 1</variance><display><anything/></display></buffer>\n";
    struct Case
    {
        const char* version;
        std::vector<Gable::Response> responses;
    };
    // For 3.1.0 the reader works out the response from the channel's description; for 3.2.4 the
    // same channels stay unknown.
    const Case cases[] = {
        {"3.1.0", {Gable::ResponseEnergy, Gable::ResponseLuminous, Gable::ResponseSpectral, Gable::ResponseUnknown}},
        {"3.2.4", {Gable::ResponseUnknown, Gable::ResponseUnknown, Gable::ResponseUnknown, Gable::ResponseUnknown}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.version);
        std::string doc = xmlDocument(c.version, buffer);
        std::string error;
        const ImageBuffer b = readDocument(doc, &error);
        ASSERT_EQ(error, "");
        ASSERT_EQ(b.channelCount(), 4);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(b.channelInfos[i].response, c.responses[i]) << i;
        EXPECT_FLOAT_EQ(b.channelInfos[2].wavelength, 5.5e-7f);
        // The buffer has no gain or samples attribute, so both fall back to 1.
        EXPECT_EQ(b.gain, 1.);
        EXPECT_EQ(b.samples, 1.);
        EXPECT_FALSE(b.hasMetaChannel(ImageBuffer::MetaVariance)); // no spp beside it
        EXPECT_EQ(b.pixelValue(0, 1, 0), 2.f);
    }
}

TEST(RawResult, AbortAndForeignElements)
{
    const auto dir = tempDir();
    const ImageBuffer big = sample(200, 200);
    // Set before the write begins, so the write must report failure, and what it leaves behind
    // must not read as a result.
    auto abort = std::make_shared<std::atomic<bool>>(true);
    EXPECT_FALSE(big.writeLYRAW((dir / "aborted.lyraw").string(), nullptr, nullptr, abort));
    EXPECT_EQ(ImageBuffer::readLyric((dir / "aborted.lyraw").string()).channelCount(), 0);

    ASSERT_TRUE(big.writeLYRAW((dir / "whole.lyraw").string()));
    // The same flag stops a read, although the file itself is whole, as the next line shows.
    EXPECT_EQ(ImageBuffer::readLyric((dir / "whole.lyraw").string(), abort).channelCount(), 0);
    EXPECT_EQ(ImageBuffer::readLyric((dir / "whole.lyraw").string()).channelCount(), 3);

    {
        std::ofstream f(dir / "foreign.lyraw");
        // A well-formed document with the right root but no buffer in it.
        f << xmlDocument("12.2.8", "<other/>\n");
    }
    EXPECT_EQ(ImageBuffer::readLyric((dir / "foreign.lyraw").string()).channelCount(), 0);
    EXPECT_EQ(ImageBuffer::readLyric((dir / "missing.lyraw").string()).channelCount(), 0);

    // A file cut in the middle reads as an empty result.
    const std::string whole = fileBytes(dir / "whole.lyraw");
    {
        std::ofstream f(dir / "cut.lyraw", std::ios::binary);
        f << whole.substr(0, whole.size() / 2);
    }
    EXPECT_EQ(ImageBuffer::readLyric((dir / "cut.lyraw").string()).channelCount(), 0);

    // A full disk is a failed write.
    EXPECT_FALSE(big.writeLYRAW("/dev/full"));
}
