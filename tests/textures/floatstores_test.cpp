/*
 * Checks the 32-bit float picture stores (RGB, XYZ and single channel) from filling to export.
 * Stores come from OpenEXR bytes through exrStore, from samples written directly by filled, from
 * an inline element through readInlineDocument, or from an ImageBuffer. Store row 0 is the bottom
 * of the picture, while EXR planes and results start with the top line, so expected values are
 * often flipped in y. Spectral quantities are queried after prepare() has received the wavelength
 * band. Tests that look at messages open a LogScope before the call that logs them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfTiledOutputFile.h>

#include "core/preparedata.h"
#include "core/renderercontrol.h"
#include "files/images/exrstreams.h"
#include "files/lyric/bufferstream.h"
#include "gableio/gablereader.h"
#include "gableio/gablewriter.h"
#include "gabletypes/colortools.h"
#include "nodes/spectra/abstractspectrum.h"
#include "tests/support/logcapture.h"
#include "tests/textures/texturefiles.h"
#include "textures/mono32ftexturedata.h"
#include "textures/rgb32ftexturedata.h"
#include "textures/xyz32ftexturedata.h"

namespace
{

// Returns the store even when the load failed, so that a test can look at what a refused load left
// behind. The result of load() goes to ok when a pointer is given, and is dropped otherwise.
template <class Store>
std::shared_ptr<Store> exrStore(const std::vector<char>& bytes, bool* ok = nullptr,
                                const RendererControl& control = RendererControl())
{
    auto store = std::make_shared<Store>();
    BufferStream stream(bytes);
    const bool loaded = store->load(&stream, control);
    if (ok)
        *ok = loaded;
    return store;
}

// Builds a store without any file. The channel count follows from the sample count, so samples
// must hold a whole number of values per pixel and neither side may be 0.
template <class Store>
std::shared_ptr<Store> filled(uint32_t w, uint32_t h, const std::vector<float>& samples)
{
    auto store = std::make_shared<Store>();
    store->width = w;
    store->height = h;
    store->allocate(static_cast<uint64_t>(w) * h);
    const size_t n = samples.size() / (static_cast<size_t>(w) * h);
    // Sample i belongs to pixel i / n, counted along rows from store row 0. In a 2 x 1 RGB picture
    // n is 3, so sample 4 is channel 1 of pixel 1, at x = 1, y = 0.
    for (size_t i = 0; i < samples.size(); ++i)
        store->samples(static_cast<uint32_t>(i / n % w), static_cast<uint32_t>(i / n / w))[i % n] = samples[i];
    // No load ran, so the flag is set by hand; the stores then count as loaded, as the round trip
    // below needs.
    store->loaded = true;
    return store;
}

// An inline image element written by hand: one data value per list.
std::string inlineDocument(const char* format, const char* w, const char* h, const std::vector<std::vector<float>>& lists,
                           const char* encoding = "lyxml")
{
    // Width, height and format are taken as text, so that a test can also announce sizes no real
    // store would write, such as a negative one.
    std::stringstream stream;
    auto writer = GableIO::Writer::createFromFormat(&stream, encoding);
    writer->openScene("lyricroot");
    writer->startElement("image");
    writer->addAttribute("name", GableTypes::Value("img"));
    writer->addAttribute("type", GableTypes::Value("inline"));
    writer->addAttribute("format", GableTypes::Value(format));
    writer->addAttribute("width", GableTypes::Value(w));
    writer->addAttribute("height", GableTypes::Value(h));
    for (const auto& l : lists)
        writer->addValue(GableTypes::Value(l));
    writer->endElement();
    writer->closeScene();
    return stream.str();
}

// Reads the first element of a document as an inline image.
AbstractTextureData::Ptr readInlineDocument(const std::string& document)
{
    // Gives null in three cases: the document cannot be opened, it holds no element, or readInline
    // refuses the element. Tests tell these apart by the log.
    std::stringstream stream(document);
    auto reader = GableIO::Reader::createFormatReader(&stream, true);
    if (!reader || !reader->openScene("lyricroot"))
        return nullptr;
    // Tokens before the first start element are skipped. A reader error also ends the loop, so a
    // broken document cannot keep it running.
    while (!reader->atEnd() && !reader->hasError()) {
        reader->readNext();
        if (reader->isStartElement())
            return AbstractTextureData::readInline(reader.get());
    }
    return nullptr;
}

} // namespace

TEST(FloatStores, ExrRowsChannelsAndWindow)
{
    // Data window (10, 20) .. (13, 21): 4 x 2; the file's top line becomes row 1.
    std::vector<float> r(8), g(8), b(8), a(8, 0.5f);
    // Each plane has its own range (R from 0, G from 10, B from 20), so a wrong channel, row or
    // column shows up in the value read.
    for (int i = 0; i < 8; ++i) {
        r[i] = static_cast<float>(i);
        g[i] = 10.f + i;
        b[i] = 20.f + i;
    }
    bool ok = false;
    // The planes are given in the order of the names, A, B, G, R, while the store numbers its
    // channels R, G, B.
    auto rgb = exrStore<Rgb32fTextureData>(TextureFiles::exr({"A", "B", "G", "R"}, 10, 20, 4, 2, {a, b, g, r}), &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(rgb->width, 4u);
    EXPECT_EQ(rgb->height, 2u);
    // File pixel (10, 21) (second line, index 4) is store (0, 0); (10, 20) is (0, 1).
    EXPECT_FLOAT_EQ(rgb->getChannel(0, 0, 0), 4.f);
    // File index 3 is the last pixel of the top line, so the next check reads b[3] = 23 at store
    // (3, 1).
    EXPECT_FLOAT_EQ(rgb->getChannel(0, 1, 0), 0.f);
    EXPECT_FLOAT_EQ(rgb->getChannel(3, 1, 2), 23.f);
    // Out-of-range channels read G, in both forms.
    EXPECT_FLOAT_EQ(rgb->getChannel(1, 0, 3), 15.f);
    EXPECT_FLOAT_EQ(rgb->getChannel(1, 0, -1), 15.f);
    // Both columns are 1 and both rows are 0, with full weight on the first of each pair. The
    // interpolation therefore gives pixel (1, 0) exactly, g[5] = 15.
    AbstractTextureData::BilinearCoords one{1, 1, 0, 0, 1.f, 0.f, 1.f, 0.f};
    EXPECT_FLOAT_EQ(rgb->getChannel(one, 7), 15.f);
    EXPECT_EQ(rgb->channelIndex("RG"), -1);

    // A single-channel store keeps one of the two channels, here A, although Y comes first in the
    // call. The value 0.5 below proves that the samples are A's too, and channel 9 still reads
    // that one plane.
    auto mono = exrStore<Mono32fTextureData>(TextureFiles::exr({"Y", "A"}, 0, 0, 4, 2, {g, a}), &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(mono->channelName, "A");
    EXPECT_EQ(mono->channelIndex("A"), 0);
    EXPECT_EQ(mono->channelIndex(""), -1);
    EXPECT_FLOAT_EQ(mono->getChannel(2, 1, 9), 0.5f);

    LogScope log;
    // R, G and B are not taken as a substitute for X, Y and Z: the load fails and the store stays
    // unloaded.
    auto xyz = exrStore<Xyz32fTextureData>(TextureFiles::exr({"R", "G", "B"}, 0, 0, 4, 2, {r, g, b}), &ok);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(xyz->isLoaded());
    EXPECT_TRUE(log.contains("Channels XYZ not found in OpenEXR image : embedded image"));
}

TEST(FloatStores, ExrFailuresAndWarnings)
{
    // One finite value, both infinities and a NaN, which together fill a 2 x 2 picture.
    const std::vector<float> plane = {1.f, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                                      std::numeric_limits<float>::quiet_NaN()};
    {
        LogScope log;
        bool ok = false;
        // Infinite values are a warning, not a failure. Two of them still log a single line, and
        // they are stored unchanged: store (1, 1) is the second pixel of the top line, +infinity.
        auto store = exrStore<Mono32fTextureData>(TextureFiles::exr({"V"}, 0, 0, 2, 2, {plane}), &ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(log.count("Warning : EXR contains infinite values"), 1u);
        EXPECT_TRUE(std::isinf(store->getChannel(1, 1, 0)));
    }
    {
        // PNG bytes are not an EXR file. The library reports such errors by exception, so load()
        // has to turn them into false and a log line; the part after the prefix is the library's
        // wording and is not compared.
        LogScope log;
        bool ok = true;
        auto store = exrStore<Mono32fTextureData>(TextureFiles::png(1, 1, 8, false, {1, 2, 3}), &ok);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(log.containsPart("OpenEXR - "));
    }
    {
        // A truncated file.
        std::vector<char> bytes = TextureFiles::exr({"V"}, 0, 0, 64, 64, {std::vector<float>(64 * 64, 2.f)});
        // Half of the file keeps its beginning, so it is still recognised as EXR and the failure
        // comes later than in the PNG case.
        bytes.resize(bytes.size() / 2);
        LogScope log;
        bool ok = true;
        exrStore<Mono32fTextureData>(bytes, &ok);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(log.containsPart("OpenEXR - "));
    }
    {
        // A stop request set before loading.
        std::atomic<bool> stop{true};
        // The control is given the address of the flag, so the flag must outlive the load.
        // Starting ok at true shows that the load really wrote false.
        bool ok = true;
        auto store = exrStore<Mono32fTextureData>(TextureFiles::exr({"V"}, 0, 0, 2, 2, {plane}), &ok,
                                                  RendererControl(&stop));
        EXPECT_FALSE(ok);
        EXPECT_FALSE(store->isLoaded());
    }
    {
        // Each side at most 2^20 pixels.
        LogScope log;
        bool ok = false;
        // One value more than the limit of 1048576. The same vector serves both pictures below;
        // the second has no use for the last value.
        const std::vector<float> line(1048577, 1.f);
        auto wide = exrStore<Mono32fTextureData>(TextureFiles::exr({"V"}, 0, 0, 1048577, 1, {line}), &ok);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(log.contains("OpenEXR image size too large : embedded image"));
        // The refusal comes before the store is resized, so the width is still the 2 of a new
        // store.
        EXPECT_EQ(wide->width, 2u);
        auto widest = exrStore<Mono32fTextureData>(TextureFiles::exr({"V"}, 0, 0, 1048576, 1, {line}), &ok);
        EXPECT_TRUE(ok);
        // A chunk holds 2^20 pixels, so a picture exactly at the limit fills one and needs no
        // second.
        EXPECT_EQ(widest->chunkCount(), 1u);
    }
    {
        // A second load of a loaded store does not read.
        auto store = exrStore<Mono32fTextureData>(TextureFiles::exr({"V"}, 0, 0, 2, 2, {plane}));
        // The stream has nothing to read, so true can only come from the early return for a store
        // that is already loaded.
        BufferStream empty{std::vector<char>()};
        EXPECT_TRUE(store->load(&empty, RendererControl()));
    }
}

// A tiled 64 x 8 picture of 4 x 8 tiles whose tile height then reads
// `height` in the header.
std::vector<char> tiledExr(uint32_t height)
{
    // The file is first written with its true tile height, then four bytes of the header are
    // replaced. The library writes a valid file this way, whatever height the caller asks for.
    std::ostringstream out;
    {
        // The block matters: the library completes the tile offset table when the output file is
        // destroyed, so the bytes may be taken only after that. The file is declared after the
        // stream and so goes first.
        ExrOStream stream(out, "tiled.exr");
        Imf::Header header(64, 8);
        header.channels().insert("V", Imf::Channel(Imf::FLOAT));
        header.setTileDescription(Imf::TileDescription(4, 8, Imf::ONE_LEVEL));
        std::vector<float> plane(64 * 8, 0.5f);
        Imf::FrameBuffer frame;
        // The strides are in bytes: one float to the next pixel, 64 floats to the next line. The
        // slice points into plane, which must live until the tiles are written.
        frame.insert("V", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(plane.data()), sizeof(float), 64 * sizeof(float)));
        Imf::TiledOutputFile file(stream, header);
        file.setFrameBuffer(frame);
        // 64 / 4 gives 16 tiles across and 8 / 8 gives one down, so a single row of tiles covers
        // the picture.
        file.writeTiles(0, file.numXTiles() - 1, 0, 0);
    }
    std::string bytes = out.str();
    // The attribute's name and type, each ended by a zero byte: 5 + 1 + 8 + 1 = 15. The length is
    // passed because the string would otherwise stop at the first zero.
    const std::string key("tiles\0tiledesc\0", 15);
    const size_t at = bytes.find(key);
    // A fatal ASSERT needs a function returning void, so the check is repeated as a condition to
    // keep the write below inside the string.
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos)
        for (int b = 0; b < 4; ++b) // after the size (4 bytes) and the x size (4), little endian
            bytes[at + key.size() + 8 + b] = static_cast<char>((height >> (8 * b)) & 0xffu);
    return std::vector<char>(bytes.begin(), bytes.end());
}

// Tiles read by scan lines come a row of tiles at a time: a tile height of
// 2^24 + 4 asks for a row of gigabytes (the library takes the tile size
// itself), refused with the file's name; the file as written loads.
TEST(FloatStores, ExrTilesTooLargeToRead)
{
    bool ok = false;
    // Height 8 is the value already there, so this load shows that the patching itself does no
    // harm.
    auto store = exrStore<Mono32fTextureData>(tiledExr(8), &ok);
    ASSERT_TRUE(ok);
    EXPECT_FLOAT_EQ(store->getChannel(37, 5, 0), 0.5f);
    LogScope log;
    ok = true;
    // A row of such tiles has 64 x 16777220 floats, or 4294968320 bytes. That is 1024 more than
    // 2^32, so a size computed in 32 bits would wrap to 1024 and look harmless.
    exrStore<Mono32fTextureData>(tiledExr((1u << 24) + 4), &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(log.containsPart("the tiles of embedded image (4 x 16777220 pixels) are too large to read"));
}

TEST(FloatStores, ColourConversions)
{
    // The limits of the wavelength band in metres, 380 to 780 nm. Its width, 4e-7, comes back
    // below as the power of a flat spectrum of height 1.
    auto pd = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    auto rgb = filled<Rgb32fTextureData>(2, 1, {1.f, 1.f, 1.f, -1.f, 0.f, 0.f});
    ASSERT_TRUE(rgb->prepare(*pd));
    const auto white = rgb->getXyzPix(0, 0);
    EXPECT_NEAR(white.x, 0.95043f, 1e-4f);
    EXPECT_NEAR(white.y, 1.f, 1e-4f);
    EXPECT_NEAR(white.z, 1.08890f, 1e-4f);
    // A red of -1 would give negative X and Z; the conversion to XYZ cuts them to 0.
    const auto negative = rgb->getXyzPix(1, 0);
    EXPECT_EQ(negative.x, 0.f);
    EXPECT_EQ(negative.z, 0.f);

    auto xyz = filled<Xyz32fTextureData>(2, 1, {1.f, 1.f, 1.f, 0.f, 0.f, 1.f});
    ASSERT_TRUE(xyz->prepare(*pd));
    // Equal X, Y and Z come out as RGB white, so this store's conversion adapts the white point.
    // The single-channel store below does not: its value 1 gives a reddish 1.205, 0.948, 0.909.
    const auto grey = xyz->getRgbPix(0, 0);
    EXPECT_NEAR(grey.x, 1.f, 1e-5f);
    EXPECT_NEAR(grey.y, 1.f, 1e-5f);
    EXPECT_NEAR(grey.z, 1.f, 1e-5f);
    // Z alone lies outside the RGB gamut: its red part is negative and is cut to exactly 0.
    const auto blue = xyz->getRgbPix(1, 0);
    EXPECT_EQ(blue.x, 0.f);
    EXPECT_NEAR(blue.y, 0.04382f, 2e-4f);
    EXPECT_NEAR(blue.z, 1.16327f, 2e-4f);
    // Flags 3 use the default generator, 11 the decay generator.
    const GableMath::Vec3<float> c(1.f, 1.f, 1.f);
    EXPECT_FLOAT_EQ(xyz->getDecay(0, 0, 3), xyz->defaultGenerator->getDecay(c));
    // 11 is 3 with the bit of value 8 added, and that bit selects the decay generator.
    EXPECT_FLOAT_EQ(xyz->getDecay(0, 0, 11), xyz->decayGenerator->getDecay(c));
    EXPECT_FLOAT_EQ(xyz->getLuminousPower(0, 0), 1.f);

    auto mono = filled<Mono32fTextureData>(2, 1, {1.f, -1.f});
    ASSERT_TRUE(mono->prepare(*pd));
    const auto tinted = mono->getRgbPix(0, 0);
    EXPECT_NEAR(tinted.x, 1.20498f, 1e-3f);
    EXPECT_NEAR(tinted.y, 0.94826f, 1e-3f);
    EXPECT_NEAR(tinted.z, 0.90878f, 1e-3f);
    // Unlike the RGB to XYZ conversion above, a negative grey keeps its sign here.
    EXPECT_NEAR(mono->getRgbPix(1, 0).x, -1.20498f, 1e-3f);
    EXPECT_FLOAT_EQ(mono->getImportance(0, 0), 1.f);
    EXPECT_NEAR(mono->getPower(0, 0), 4e-7f, 1e-12f);
    // The vector starts too long and filled with ones. accumulate must cut it to the store's one
    // sum and start from zero, giving 3 x 1 and not 4.
    std::vector<double> acc(5, 1.0);
    mono->accumulate(&acc, 0, 0, 3.f);
    ASSERT_EQ(acc.size(), 1u);
    EXPECT_DOUBLE_EQ(acc[0], 3.0);

    // An RGB pixel's spectrum is the primaries weighted by its samples, so
    // its power is the weighted sum of the primaries' powers.
    auto mixed = filled<Rgb32fTextureData>(1, 1, {0.2f, 0.5f, 0.3f});
    ASSERT_TRUE(mixed->prepare(*pd));
    float expected = 0.f;
    // Common spectra 4, 5 and 6 are the red, green and blue primaries, in channel order.
    for (int k = 0; k < 3; ++k)
        expected += mixed->samples(0, 0)[k] * pd->commonSpectrum(4 + k)->power();
    // Powers are as small as the band is wide, so the tolerance is relative to the expected value;
    // a fixed one could hide a large error.
    EXPECT_NEAR(mixed->getPower(0, 0), expected, 1e-6f * std::fabs(expected));
    std::vector<double> sums;
    mixed->accumulate(&sums, 0, 0, 1.f);
    EXPECT_NEAR(mixed->accumulatedPower(sums), expected, 1e-5f * std::fabs(expected));
    EXPECT_NEAR(mixed->accumulatedIntegral(sums, nullptr, nullptr), expected, 1e-5f * std::fabs(expected));
    // Two sums do not match the three channels, and the answer is 0.
    EXPECT_FLOAT_EQ(mixed->accumulatedDecay({1.0, 2.0}), 0.f);
    // A half in the first two channels means no tilt, while the third is used as it stands.
    const auto normal = filled<Rgb32fTextureData>(1, 1, {0.5f, 0.5f, 1.f})->getNormalPix(0, 0);
    EXPECT_FLOAT_EQ(normal.x, 0.f);
    EXPECT_FLOAT_EQ(normal.z, 1.f);
}

TEST(FloatStores, ChunksAndCheckedAccess)
{
    Mono32fTextureData store;
    // One pixel more than a chunk holds, so the second chunk has a single float. Pixel 1048576 is
    // its first entry.
    store.width = 1048577;
    store.height = 1;
    store.allocate(1048577);
    ASSERT_EQ(store.chunkCount(), 2u);
    EXPECT_EQ(store.chunk(1).size(), 1u);
    *store.samples(1048576, 0) = 7.f;
    EXPECT_EQ(store.chunk(1)[0], 7.f);
    // Index 1048577 falls in the second chunk but past its end; 5 x 2^20 falls past the last
    // chunk. Both bounds have to be checked.
    EXPECT_THROW(store.samplesAt(1048577), std::out_of_range);
    EXPECT_THROW(store.samplesAt(5u << 20), std::out_of_range);
}

TEST(FloatStores, InlineRoundTripInBothEncodings)
{
    for (const char* encoding : {"lyxml", "lybin"}) {
        SCOPED_TRACE(encoding);
        auto rgb = filled<Rgb32fTextureData>(2, 2, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
        std::stringstream stream;
        {
            auto writer = GableIO::Writer::createFromFormat(&stream, encoding);
            writer->openScene("lyricroot");
            EXPECT_TRUE(rgb->writeInlineImage(writer.get(), "picture"));
            writer->closeScene();
        }
        auto back = std::dynamic_pointer_cast<Rgb32fTextureData>(readInlineDocument(stream.str()));
        ASSERT_TRUE(back);
        EXPECT_TRUE(back->isLoaded());
        EXPECT_EQ(back->width, 2u);
        // The chunks are compared for exact equality, so the text encoding too must write enough
        // digits to restore each float.
        EXPECT_EQ(back->chunk(0), rgb->chunk(0));

        // A fraction, a negative and a very large value: the inline form must neither clamp nor
        // round them.
        auto mono = filled<Mono32fTextureData>(3, 1, {0.25f, -2.f, 1e30f});
        mono->channelName = "Q";
        std::stringstream monoStream;
        {
            auto writer = GableIO::Writer::createFromFormat(&monoStream, encoding);
            writer->openScene("lyricroot");
            mono->writeInlineImage(writer.get(), "m");
            writer->closeScene();
        }
        auto monoBack = std::dynamic_pointer_cast<Mono32fTextureData>(readInlineDocument(monoStream.str()));
        ASSERT_TRUE(monoBack);
        EXPECT_EQ(monoBack->channelName, "");
        EXPECT_EQ(monoBack->channelIndex(""), 0);
        EXPECT_EQ(monoBack->chunk(0), mono->chunk(0));
    }
}

TEST(FloatStores, InlinePayloadRules)
{
    const std::vector<float> four = {1, 2, 3, 4};
    struct Case
    {
        const char* what;
        const char* format;
        const char* w;
        const char* h;
        // Each inner list becomes one data value of the element. A 2 x 2 RGB picture needs 12
        // floats in total, however they are split.
        std::vector<std::vector<float>> lists;
        bool ok;
        // Null means that no particular message is expected; the test then requires that nothing
        // was logged at error level.
        const char* message;
        const char* encoding = "lyxml";
    };
    // Two rows depend on their numbers. -2 x -2 is 4, which matches the four floats, so the sign
    // of each side must be checked and not just the product. 65536 x 32769 is one row more than
    // 2^31 pixels and is refused for its size.
    const Case cases[] = {
        {"split into three values", "rgb32f", "2", "2", {four, four, four}, true, nullptr},
        {"eleven floats", "rgb32f", "2", "2", {four, four, {1, 2, 3}}, false, "Missing pixel data in inline image"},
        {"thirteen floats", "rgb32f", "2", "2", {four, four, {1, 2, 3, 4, 5}}, false,
         "Unexpected data at the end of inline image"},
        // The XML encoding writes no data for an empty list; the binary one does.
        {"an empty list", "rgb32f", "2", "2", {four, {}, four, four}, false, "Unexpected data at the end of inline image",
         "lybin"},
        {"no width", "mono32f", "", "2", {{1, 2}}, false, nullptr},
        {"negative width", "mono32f", "-2", "-2", {four}, false, nullptr},
        {"too many pixels", "mono32f", "65536", "32769", {four}, false, nullptr},
        {"format in other case", "Mono32f", "2", "2", {four}, false, nullptr},
        {"integer store kind", "rgba8", "1", "1", {four}, false, nullptr},
        {"unknown kind", "bitmap", "1", "1", {four}, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogScope log;
        auto store = readInlineDocument(inlineDocument(c.format, c.w, c.h, c.lists, c.encoding));
        EXPECT_EQ(store != nullptr, c.ok);
        if (c.message)
            EXPECT_TRUE(log.contains(c.message));
        else
            EXPECT_EQ(LogCapture::instance().countFrom(kError), 0u);
    }
}

TEST(FloatStores, LargeAnnouncedSizeHoldsOnlyTheDataGiven)
{
    // 2^31 pixels announced, four floats given: refused without sizing the picture.
    LogScope log;
    // 65536 x 32768 is exactly 2^31, which passes the size check, so the refusal comes from the
    // missing data. At 12 bytes a pixel the full picture would take 24 GiB.
    auto store = readInlineDocument(inlineDocument("rgb32f", "65536", "32768", {{1, 2, 3, 4}}));
    EXPECT_FALSE(store);
    EXPECT_TRUE(log.contains("Missing pixel data in inline image"));
}

TEST(FloatStores, APictureWiderThanAResultExportsAnEmptyResult)
{
    // A texture may be wider than a result can be (65536 pixels a side): the
    // export is then refused (the result logs why) and writes nothing.
    auto rgb = filled<Rgb32fTextureData>(65537, 1, std::vector<float>(3 * 65537, 1.f));
    // Zero channels mark the empty result. The two stores exceed the limit by one pixel, one in
    // width and the other in height.
    EXPECT_EQ(rgb->toImageBuffer().channelCount(), 0);
    auto mono = filled<Mono32fTextureData>(1, 65537, std::vector<float>(65537, 1.f));
    EXPECT_EQ(mono->toImageBuffer().channelCount(), 0);
}

TEST(FloatStores, ImageBufferExportAndImport)
{
    // 1 x 2: row 0 red, row 1 green.
    auto rgb = filled<Rgb32fTextureData>(1, 2, {1, 0, 0, 0, 1, 0});
    const ImageBuffer buffer = rgb->toImageBuffer();
    // The arguments of pixelValue are channel, column and row: first green at the top, then red at
    // the bottom.
    ASSERT_EQ(buffer.channelCount(), 3);
    EXPECT_FLOAT_EQ(buffer.pixelValue(1, 0, 0), 1.f); // top row is store row 1
    EXPECT_FLOAT_EQ(buffer.pixelValue(0, 0, 1), 1.f);

    ImageBuffer white(std::vector<Gable::ChannelInfo>{{0.f, "R"}, {0.f, "G"}, {0.f, "B"}, {0.f, "X"}, {0.f, "Y"}, {0.f, "Z"}},
                      2, 2);
    // Both complete sets of channels are present, and XYZ is preferred over RGB.
    auto xyz = AbstractTextureData::fromImageBuffer(white, 0, 0, 2, 2);
    EXPECT_TRUE(std::dynamic_pointer_cast<Xyz32fTextureData>(xyz));
    // The names are listed as B, G, R, so the import has to find its channels by name and not by
    // position.
    ImageBuffer rgbBuffer(std::vector<Gable::ChannelInfo>{{0.f, "B"}, {0.f, "G"}, {0.f, "R"}}, 2, 2);
    for (int k = 0; k < 3; ++k)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                rgbBuffer.line(k, y)[x] = 1.f;
    auto imported = std::dynamic_pointer_cast<Rgb32fTextureData>(AbstractTextureData::fromImageBuffer(rgbBuffer, 0, 0, 2, 2));
    ASSERT_TRUE(imported);
    // The import does not copy the values: ones in all three channels become 0.9505, 1 and 1.089,
    // whereas the export above kept a 1 as it was.
    EXPECT_FLOAT_EQ(imported->getChannel(0, 0, 0), 0.9505f);
    EXPECT_FLOAT_EQ(imported->getChannel(0, 0, 1), 1.f);
    EXPECT_FLOAT_EQ(imported->getChannel(0, 0, 2), 1.089f);
    // A window reaching past the result is refused rather than filled with -1.
    EXPECT_FALSE(AbstractTextureData::fromImageBuffer(rgbBuffer, 1, 0, 2, 2));
    // Two channels that form neither RGB nor XYZ give no store, while a lone channel, whatever
    // this one is called, becomes a single-channel store.
    ImageBuffer ab(std::vector<Gable::ChannelInfo>{{0.f, "A"}, {0.f, "B"}}, 1, 1);
    EXPECT_FALSE(AbstractTextureData::fromImageBuffer(ab, 0, 0, 1, 1));
    ImageBuffer one(std::vector<Gable::ChannelInfo>{{0.f, "V"}}, 1, 1);
    EXPECT_TRUE(std::dynamic_pointer_cast<Mono32fTextureData>(AbstractTextureData::fromImageBuffer(one, 0, 0, 1, 1)));
}
