/*
 * Exercises the texture store that keeps one float per wavelength and pixel, from interpolation
 * between channels to loading, inline storage and conversion to and from an image buffer. Stores
 * are built directly by spectral(), decoded from an EXR or an inline document, or taken from a
 * spectral result. Channels sit in a map keyed by wavelength, so channel 0 is the shortest one
 * whatever order they were given in. Plain channel lookups work on a loaded store, whereas the
 * basis behind spectra and accumulation comes from prepare().
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include <ImfDoubleAttribute.h>
#include <ImfFloatAttribute.h>

#include "core/preparedata.h"
#include "core/renderercontrol.h"
#include "files/lyric/bufferstream.h"
#include "gableio/gablereader.h"
#include "gableio/gablewriter.h"
#include "gabletypes/ssvec.h"
#include "nodes/filters/abstractfilter.h"
#include "nodes/outputs/abstractoutput.h"
#include "nodes/scenenode/abstractscenenode.h"
#include "tests/support/logcapture.h"
#include "tests/textures/texturefiles.h"
#include "textures/sp32ftexturedata.h"

namespace
{

// A store of the given wavelengths (metres) and pixel floats (pixel after
// pixel, channels in ascending wavelength order).
std::shared_ptr<Sp32fTextureData> spectral(uint32_t w, uint32_t h, const std::vector<float>& wavelengths,
                                           const std::vector<float>& floats)
{
    auto store = std::make_shared<Sp32fTextureData>();
    // Names follow the position in the argument while the map sorts by wavelength, so wl0 is
    // channel 0 only if the shortest comes first.
    for (size_t i = 0; i < wavelengths.size(); ++i)
        store->channels[wavelengths[i]] = "wl" + std::to_string(i);
    store->channelCount = static_cast<uint32_t>(wavelengths.size());
    store->stride = store->channelCount;
    store->width = w;
    store->height = h;
    store->allocate(static_cast<uint64_t>(w) * h);
    // With two wavelengths and w = 2, float 3 belongs to pixel 3 / 2 = 1, that is (1, 0), and to
    // channel 3 % 2 = 1.
    for (size_t i = 0; i < floats.size(); ++i) {
        const size_t pixel = i / wavelengths.size();
        store->samples(static_cast<uint32_t>(pixel % w), static_cast<uint32_t>(pixel / w))[i % wavelengths.size()] =
            floats[i];
    }
    store->loaded = true;
    return store;
}

// Returns what readInline() makes of the document's first element, with the reader standing on its
// start. Null means that no reader fits, the root does not open, no element follows or
// readInline() refuses, so a test that must tell these apart looks at the log.
AbstractTextureData::Ptr readBack(const std::string& document)
{
    std::stringstream stream(document);
    auto reader = GableIO::Reader::createFormatReader(&stream, true);
    if (!reader || !reader->openScene("lyricroot"))
        return nullptr;
    while (!reader->atEnd() && !reader->hasError()) {
        reader->readNext();
        if (reader->isStartElement())
            return AbstractTextureData::readInline(reader.get());
    }
    return nullptr;
}

// Writes the element by hand rather than through writeInlineImage(), so that sizes and float
// counts may contradict each other. Width and height go in as text, which lets a case pass 0 or
// -2.
std::string payload(const std::vector<float>& wavelengths, const char* w, const char* h,
                    const std::vector<std::vector<float>>& lists)
{
    std::stringstream stream;
    auto writer = GableIO::Writer::createFromFormat(&stream, "lyxml");
    writer->openScene("lyricroot");
    writer->startElement("image");
    writer->addAttribute("name", GableTypes::Value("s"));
    writer->addAttribute("type", GableTypes::Value("inline"));
    writer->addAttribute("format", GableTypes::Value("sp32f"));
    writer->addAttribute("width", GableTypes::Value(w));
    writer->addAttribute("height", GableTypes::Value(h));
    writer->addAttribute("wavelengths", GableTypes::Value(wavelengths));
    for (const auto& l : lists)
        writer->addValue(GableTypes::Value(l));
    writer->endElement();
    writer->closeScene();
    return stream.str();
}

// The packet and lane that sample wavelength wl of the range lo .. hi: lane
// k lies at lo + (hi - lo) (k 2^28 + (packet >> 1)) 2^-31.
std::pair<uint32_t, int> packetAt(double wl, double lo, double hi)
{
    // For 5.5e-7 in 3.8e-7 .. 7.8e-7 the fraction is 0.425; times 8 that is 3.4, so the lane is 3
    // and the rest 0.4 * 2^28. The wavelength must lie below hi, since hi itself would give lane
    // 8, one past the last.
    const double f = (wl - lo) / (hi - lo) * 2147483648.0;
    const int lane = static_cast<int>(f / 268435456.0);
    const uint32_t rest = static_cast<uint32_t>(f - lane * 268435456.0);
    return {rest << 1, lane};
}

} // namespace

TEST(SpectralStore, SpectrumInterpolatesBetweenChannels)
{
    auto pd = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    auto store = spectral(1, 1, {5e-7f, 6e-7f}, {1.f, 3.f});
    ASSERT_TRUE(store->prepare(*pd));
    ASSERT_EQ(store->basis.size(), 2u);
    struct Case
    {
        double wl;
        float expected;
    };
    // 5.5e-7 is halfway between the channels, (1 + 3) / 2 = 2, and 5.25e-7 a quarter of the way, 1
    // + 0.25 * 2 = 1.5. Outside them the nearest channel holds: 1 at 4e-7, 3 at 7e-7.
    for (const Case& c : {Case{5.5e-7, 2.f}, Case{4e-7, 1.f}, Case{7e-7, 3.f}, Case{5.25e-7, 1.5f}}) {
        SCOPED_TRACE(c.wl);
        const auto [packet, lane] = packetAt(c.wl, 3.8e-7, 7.8e-7);
        EXPECT_NEAR(store->getPackedSpectrum(0, 0, packet, 0)[lane], c.expected, 0.02f);
    }
    // The bases sum to 1: a pixel of ones is flat 1, its power the range width.
    auto ones = spectral(1, 1, {4.5e-7f, 5e-7f, 6.5e-7f}, {1.f, 1.f, 1.f});
    ASSERT_TRUE(ones->prepare(*pd));
    const SSVec flat = ones->getPackedSpectrum(0, 0, 123456u, 0);
    for (int k = 0; k < 8; ++k)
        EXPECT_NEAR(flat[k], 1.f, 1e-3f);
    EXPECT_NEAR(ones->getPower(0, 0), 4e-7f, 4e-9f);
    EXPECT_NEAR(ones->getImportance(0, 0), 1.f, 1e-2f);
    // One channel: every lane is its value; a second preparation keeps one basis per channel.
    auto single = spectral(1, 1, {5e-7f}, {0.7f});
    ASSERT_TRUE(single->prepare(*pd));
    // Preparing again has to replace the basis; appending to it would leave two entries for one
    // channel.
    ASSERT_TRUE(single->prepare(*pd));
    EXPECT_EQ(single->basis.size(), 1u);
    const SSVec s = single->getPackedSpectrum(0, 0, 777u, 0);
    for (int k = 0; k < 8; ++k)
        EXPECT_NEAR(s[k], 0.7f, 1e-5f);
}

TEST(SpectralStore, PixelRules)
{
    auto pd = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    auto store = spectral(2, 1, {5e-7f, 6e-7f}, {-1.f, -2.f, 0.5f, 0.25f});
    // An index outside 0 .. 1 falls back to channel 0 instead of failing, so 2 and -1 read the
    // same value as 0.
    for (int c : {2, -1, 0})
        EXPECT_FLOAT_EQ(store->getChannel(0, 0, c), -1.f);
    EXPECT_FLOAT_EQ(store->getChannel(1, 0, 1), 0.25f);
    // Decay is held at 0 for a negative pixel, while the channel and RGB lookups pass the sign
    // through.
    EXPECT_EQ(store->getDecay(0, 0, 0), 0.f);
    EXPECT_EQ(store->getXyzPix(0, 0), GableMath::Vec3<float>(0.f, 0.f, 0.f));
    EXPECT_FLOAT_EQ(store->getRgbPix(0, 0).y, -1.f);
    EXPECT_EQ(store->channelIndex("wl1"), 1);
    // An unknown name gives -1, which getChannel() would read as channel 0, so a caller has to
    // test the index first.
    EXPECT_EQ(store->channelIndex("nosuch"), -1);
    // Seven entries match neither state of the store: accumulate() resizes the vector to the
    // basis, to none now and to two after prepare().
    std::vector<double> acc(7, 1.0);
    store->accumulate(&acc, 1, 0, 2.f);
    EXPECT_TRUE(acc.empty()); // no basis before preparation
    ASSERT_TRUE(store->prepare(*pd));
    store->accumulate(&acc, 1, 0, 2.f);
    ASSERT_EQ(acc.size(), 2u);
    EXPECT_DOUBLE_EQ(acc[0], 1.0);
    EXPECT_FLOAT_EQ(store->accumulatedDecay({-1.0, -3.0}), 0.f);
    EXPECT_FLOAT_EQ(store->accumulatedPower({1.0}), 0.f);
    // Power is linear in the accumulated values, so weight 2 gives twice the pixel's power. The
    // absolute tolerance is tiny because power scales with a range only 4e-7 wide.
    EXPECT_NEAR(store->accumulatedPower(acc), 2.f * store->getPower(1, 0), 1e-12f);
    EXPECT_THROW(store->samples(2, 0), std::out_of_range);
}

TEST(SpectralStore, ExrChannelsByWavelength)
{
    // a at 6e-7 (float attribute), b at 5e-7 (double attribute); 2 x 2.
    const std::vector<float> a = {1, 2, 3, 4}, b = {10, 20, 30, 40};
    // The names sort as a, b but the wavelengths as b, a, so ordering the channels by name would
    // fail the checks below.
    auto bytes = TextureFiles::exr({"a", "b"}, 0, 0, 2, 2, {a, b}, [](Imf::Header& header) {
        header.insert("a.wavelength", Imf::FloatAttribute(6e-7f));
        header.insert("b.wavelength", Imf::DoubleAttribute(5e-7));
    });
    BufferStream headerStream(bytes);
    auto detected = AbstractTextureData::initializeFromHeader(&headerStream);
    ASSERT_TRUE(std::dynamic_pointer_cast<Sp32fTextureData>(detected));
    Sp32fTextureData store;
    BufferStream stream(bytes);
    ASSERT_TRUE(store.load(&stream, RendererControl()));
    ASSERT_EQ(store.channelCount, 2u);
    EXPECT_EQ(store.channels.begin()->second, "b");
    // File top row (min y) is store row 1.
    EXPECT_FLOAT_EQ(store.getChannel(0, 1, 0), 10.f);
    // Channel 1 is a, and store row 0 is the file's bottom row {3, 4}, hence 4 at x = 1.
    EXPECT_FLOAT_EQ(store.getChannel(1, 0, 1), 4.f);
    const ImageBuffer buffer = store.toImageBuffer();
    ASSERT_EQ(buffer.channelCount(), 2);
    EXPECT_FLOAT_EQ(buffer.channelInfo(0).wavelength, 5e-7f);
    EXPECT_FLOAT_EQ(buffer.pixelValue(0, 0, 0), 10.f);

    // A channel without a wavelength makes the file not spectral.
    auto partial = TextureFiles::exr({"a", "b"}, 0, 0, 2, 2, {a, b},
                                     [](Imf::Header& header) { header.insert("a.wavelength", Imf::FloatAttribute(6e-7f)); });
    LogScope log;
    Sp32fTextureData refused;
    BufferStream partialStream(partial);
    EXPECT_FALSE(refused.load(&partialStream, RendererControl()));
    // The refusal is silent: the return value alone tells the caller that the file was not taken.
    EXPECT_EQ(LogCapture::instance().countFrom(kWarning), 0u);
}

TEST(SpectralStore, InlineRoundTripAndRules)
{
    auto store = spectral(2, 1, {5e-7f, 6e-7f}, {1.f, 2.f, 3.f, 4.f});
    std::stringstream stream;
    {
        // The writer lives in its own block, so it is closed and destroyed before the stream is
        // read back.
        auto writer = GableIO::Writer::createFromFormat(&stream, "lybin");
        writer->openScene("lyricroot");
        EXPECT_TRUE(store->writeInlineImage(writer.get(), "spectrum"));
        writer->closeScene();
    }
    auto back = std::dynamic_pointer_cast<Sp32fTextureData>(readBack(stream.str()));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->channels, store->channels);
    EXPECT_EQ(back->chunks, store->chunks);

    // Wavelengths in any order: channel 0 is the shortest, named by insertion.
    auto reversed = std::dynamic_pointer_cast<Sp32fTextureData>(readBack(payload({6e-7f, 5e-7f}, "1", "1", {{7.f, 8.f}})));
    ASSERT_TRUE(reversed);
    EXPECT_EQ(reversed->channels.begin()->second, "wl1");
    // The floats are not reordered with the wavelength list: 7 comes first and so belongs to 5e-7,
    // although 6e-7 was listed first.
    EXPECT_FLOAT_EQ(reversed->getChannel(0, 0, 0), 7.f);

    struct Case
    {
        const char* what;
        const char* w;
        const char* h;
        std::vector<std::vector<float>> lists;
        const char* message;
    };
    // Two wavelengths on 2 x 1 pixels need four floats. The negative case carries eight because -2
    // * -2 * 2 = 8: its count agrees with the product of its sizes, so the sign itself has to be
    // refused. A null message stands for a refusal that logs no error.
    const Case cases[] = {
        {"width 0", "0", "1", {{1, 2}}, nullptr},
        {"negative sizes", "-2", "-2", {{1, 2, 3, 4, 5, 6, 7, 8}}, nullptr},
        {"one float too few", "2", "1", {{1, 2, 3}}, "Missing pixel data in inline image"},
        {"one float too many", "2", "1", {{1, 2, 3, 4, 5}}, "Unexpected data at the end of inline image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogScope log;
        EXPECT_FALSE(readBack(payload({5e-7f, 6e-7f}, c.w, c.h, c.lists)));
        if (c.message)
            EXPECT_TRUE(log.contains(c.message));
        else
            EXPECT_EQ(LogCapture::instance().countFrom(kError), 0u);
    }
    EXPECT_FALSE(readBack(payload({}, "1", "1", {{1}})));
}

TEST(SpectralStore, FromSpectralResult)
{
    // Two channels survive: R is not spectral, and "again" repeats the wavelength of "five", where
    // the first one wins.
    ImageBuffer buffer(std::vector<Gable::ChannelInfo>{{6e-7f, "six", Gable::ResponseSpectral},
                                                      {0.f, "R", Gable::ResponseEnergy},
                                                      {5e-7f, "five", Gable::ResponseSpectral},
                                                      {5e-7f, "again", Gable::ResponseSpectral}},
                       2, 2);
    // The value tells channel and row, 10 k + y, so 21 can only be buffer channel 2 at row 1.
    for (int k = 0; k < 4; ++k)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                buffer.line(k, y)[x] = 10.f * k + y;
    auto store = std::dynamic_pointer_cast<Sp32fTextureData>(AbstractTextureData::fromImageBuffer(buffer, 0, 0, 2, 2));
    ASSERT_TRUE(store);
    ASSERT_EQ(store->channelCount, 2u);
    EXPECT_EQ(store->channels.begin()->second, "five");
    EXPECT_FLOAT_EQ(store->getChannel(0, 1, 0), 21.f); // first channel of 5e-7, buffer row 1
    EXPECT_FLOAT_EQ(store->getChannel(0, 1, 1), 1.f);
    // A 2 x 2 cut from (1, 1) reaches past the 2 x 2 buffer and yields no store.
    EXPECT_FALSE(AbstractTextureData::fromImageBuffer(buffer, 1, 1, 2, 2));
}

// A result made from a spectral store shows through its output as colour:
// the spectral channels become X, Y, Z before the gain applies.
TEST(SpectralStore, ResultOutputConvertsToXyzBeforeTheGain)
{
    AbstractSceneNode::registerBuiltInTypes();
    auto store = spectral(1, 1, {4.5e-7f, 5.5e-7f, 6.5e-7f}, {1.f, 2.f, 3.f});
    ImageBuffer result = store->toImageBuffer();
    ASSERT_TRUE(result.output);
    std::vector<std::string> chain;
    for (const auto& filter : result.output->filters())
        chain.push_back(filter->typeName() + ":" + filter->name());
    EXPECT_EQ(chain, (std::vector<std::string>{"spectoxyz:spectoxyz", "gain:gain"}));
    // The filters work on the buffer in place, and the store was not prepared for it. Three
    // spectral channels went in, so the count of three proves little; the names show that X, Y, Z
    // replaced them.
    result.output->filter(&result, false);
    ASSERT_EQ(result.channelCount(), 3);
    EXPECT_EQ(result.channelInfo(0).name, "X");
    EXPECT_EQ(result.channelInfo(1).name, "Y");
    EXPECT_EQ(result.channelInfo(2).name, "Z");
    EXPECT_GT(result.pixelValue(1, 0, 0), 0.f); // Y of a positive spectrum
}
