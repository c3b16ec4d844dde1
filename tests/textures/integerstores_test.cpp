/*
 * Checks the 8-bit and 16-bit integer picture stores, colour and grey, on small PNG, TIFF and JPEG
 * files built in memory. The loaded helper runs a real load and gives null on refusal, so most
 * tests load, prepare where spectra are needed, and then compare queries. Two readings of a sample
 * must be kept apart: getChannel and normals use the raw value divided by its maximum, while
 * colours, decay and spectra go through the srgbToLinear table. Rows are stored bottom first, and
 * results are exported top first.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/preparedata.h"
#include "core/renderercontrol.h"
#include "files/lyric/bufferstream.h"
#include "tests/textures/texturefiles.h"
#include "textures/mono8texturedata.h"
#include "textures/rgba16texturedata.h"
#include "textures/rgba8texturedata.h"

namespace
{

// A refused load gives null and the store is lost, so broken input is tested by a plain
// EXPECT_FALSE on the result.
template <class Store>
std::shared_ptr<Store> loaded(const std::vector<char>& bytes)
{
    auto store = std::make_shared<Store>();
    BufferStream stream(bytes);
    if (!store->load(&stream, RendererControl()))
        return nullptr;
    return store;
}

// The standard sRGB curve for x in 0..1, computed directly so that the 16-bit table is compared
// with something other than itself.
float srgbDecode(float x)
{
    return x < 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f);
}

} // namespace

TEST(IntegerStores, DecodingTableEnds)
{
    // The curve changes from its straight part to the power part at 0.04045. 10 / 255 is 0.0392
    // and 11 / 255 is 0.0431, so entries 10 and 11 lie on either side of the change.
    Rgba8TextureData store;
    EXPECT_EQ(store.srgbToLinear.size(), 256u);
    EXPECT_FLOAT_EQ(store.srgbToLinear[0], 0.f);
    EXPECT_FLOAT_EQ(store.srgbToLinear[10], (10.f / 255.f) / 12.92f);
    EXPECT_FLOAT_EQ(store.srgbToLinear[11], std::pow((11.f / 255.f + 0.055f) / 1.055f, 2.4f));
    EXPECT_NEAR(store.srgbToLinear[255], 1.f, 1e-6f);
    Rgba16TextureData wide;
    EXPECT_EQ(wide.srgbToLinear.size(), 65536u);
    EXPECT_NEAR(wide.srgbToLinear[32768], srgbDecode(32768.f / 65535.f), 1e-6f);
    // The mid-grey image of a new store, not loaded.
    EXPECT_FALSE(store.isLoaded());
    // Four bytes a pixel, so 16 bytes are four pixels.
    EXPECT_EQ(store.pixels.size(), 16u);
    EXPECT_EQ(store.pixels[0], 128);
}

TEST(IntegerStores, EveryReaderKeepsTheTopRowLast)
{
    // 2 x 2 pictures, top row red then green, bottom row blue then white.
    const std::vector<uint8_t> rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
    // The PNG helper takes 16-bit samples for both depths; the values stay 0 and 255 and are
    // written with 8 bits.
    const std::vector<uint16_t> rgb16(rgb.begin(), rgb.end());
    struct Case
    {
        const char* name;
        std::vector<char> bytes;
    };
    const Case cases[] = {
        {"png", TextureFiles::png(2, 2, 8, false, rgb16)},
        {"tiff", TextureFiles::tiff(2, 2, 3, rgb)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto store = loaded<Rgba8TextureData>(c.bytes);
        ASSERT_TRUE(store);
        EXPECT_EQ(store->width, 2u);
        EXPECT_EQ(store->height, 2u);
        // Row 1 is the top row of a picture two rows high, so (0, 1) must be the red pixel and (0,
        // 0) the blue one.
        const auto topLeft = store->getRgbPix(0, 1);
        EXPECT_FLOAT_EQ(topLeft.x, 1.f);
        EXPECT_FLOAT_EQ(topLeft.y, 0.f);
        const auto bottomLeft = store->getRgbPix(0, 0);
        EXPECT_FLOAT_EQ(bottomLeft.z, 1.f);
        EXPECT_FLOAT_EQ(bottomLeft.x, 0.f);
        EXPECT_FLOAT_EQ(store->getChannel(1, 0, 3), 1.f); // alpha filled with 255
    }
    // JPEG is lossy: only the brightest channel is checked.
    const std::vector<uint8_t> big(16 * 16 * 3, 0);
    std::vector<uint8_t> half = big;
    // 8 rows of 16 pixels with 3 samples are the first 384 bytes, and the file starts with its top
    // line.
    for (size_t i = 0; i < 8 * 16 * 3; ++i)
        half[i] = 255; // the top half white
    auto jpeg = loaded<Rgba8TextureData>(TextureFiles::jpeg(16, 16, half));
    ASSERT_TRUE(jpeg);
    // Store row 12 lies in the white top half and row 3 in the black bottom half. Both are well
    // away from the edge at row 8, and the wide limits leave room for compression errors.
    EXPECT_GT(jpeg->getDecay(3, 12, 0), 0.9f);
    EXPECT_LT(jpeg->getDecay(3, 3, 0), 0.1f);
    EXPECT_FALSE(jpeg->hasAlpha);
}

TEST(IntegerStores, ColourPixelQuantities)
{
    // Pure red: the decoding table leaves 0 and 1 alone, so the expected values below are plain
    // numbers.
    auto store = loaded<Rgba8TextureData>(TextureFiles::png(1, 1, 8, true, {255, 0, 0, 255}));
    ASSERT_TRUE(store);
    auto pd = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    ASSERT_TRUE(store->prepare(*pd));
    const auto rgb = store->getRgbPix(0, 0);
    EXPECT_FLOAT_EQ(rgb.x, 1.f);
    EXPECT_FLOAT_EQ(rgb.y, 0.f);
    EXPECT_FLOAT_EQ(store->getDecay(0, 0, 0), 1.f);
    // The three values fit x = 1 - 2R, y = 2G - 1 and z = B: red is mirrored, and blue is taken
    // without rescaling. With (1, 0, 0) this gives (-1, -1, 0).
    const auto n = store->getNormalPix(0, 0);
    EXPECT_FLOAT_EQ(n.x, -1.f);
    EXPECT_FLOAT_EQ(n.y, -1.f);
    EXPECT_FLOAT_EQ(n.z, 0.f);
    // XYZ of the red primary, the first column of the sRGB matrix.
    const auto xyz = store->getXyzPix(0, 0);
    EXPECT_NEAR(xyz.x, 0.4124f, 1e-4f);
    EXPECT_NEAR(xyz.y, 0.2126f, 1e-4f);
    EXPECT_NEAR(xyz.z, 0.0193f, 1e-4f);
    // Red is the red primary itself: its spectrum, average and power.
    const auto& red = pd->commonSpectrum(4);
    ASSERT_TRUE(red);
    // With weights (1, 0, 0) the pixel's spectrum must equal the primary in all eight values of a
    // packet, for low and high packet numbers alike.
    for (uint32_t packet : {0u, 12345u, 0x1fffffffu}) {
        const SSVec s = store->getPackedSpectrum(0, 0, packet, 0);
        const SSVec r = red->packedValues(packet);
        for (int k = 0; k < 8; ++k)
            EXPECT_FLOAT_EQ(s[k], r[k]);
    }
    EXPECT_FLOAT_EQ(store->getImportance(0, 0), red->average());
    EXPECT_FLOAT_EQ(store->getPower(0, 0), red->power());
    // Channels: raw, G for any index outside 0..3.
    for (int c : {-1, 1, 7})
        EXPECT_FLOAT_EQ(store->getChannel(0, 0, c), 0.f);
    // Red is 1 and green is 0, so the zeros above show that the fallback is green and not the
    // first channel.
    EXPECT_FLOAT_EQ(store->getChannel(0, 0, 0), 1.f);
    EXPECT_EQ(store->channelIndex("A"), 3);
    EXPECT_EQ(store->channelIndex("RG"), -1);
    // Accumulation starts from three zeros whatever the vector held.
    std::vector<double> acc(5, 9.0);
    // Weight 2 times the linear pixel (1, 0, 0) gives the sums (2, 0, 0). The decay of the sums is
    // the largest of them, and the power is twice that of the red primary.
    store->accumulate(&acc, 0, 0, 2.f);
    ASSERT_EQ(acc.size(), 3u);
    EXPECT_DOUBLE_EQ(acc[0], 2.0);
    EXPECT_DOUBLE_EQ(acc[1], 0.0);
    EXPECT_FLOAT_EQ(store->accumulatedDecay(acc), 2.f);
    EXPECT_NEAR(store->accumulatedPower(acc), 2.f * red->power(), 1e-6f * red->power());
    // Two sums instead of three: the answer is 0.
    EXPECT_FLOAT_EQ(store->accumulatedDecay({1.0, 2.0}), 0.f);
}

TEST(IntegerStores, SixteenBitPng)
{
    auto store = loaded<Rgba16TextureData>(TextureFiles::png(1, 1, 16, false, {65535, 32768, 0}));
    ASSERT_TRUE(store);
    EXPECT_FLOAT_EQ(store->getChannel(0, 0, 0), 1.f);
    // The raw ratio, about 0.5; the decoded value would be near 0.21.
    EXPECT_FLOAT_EQ(store->getChannel(0, 0, 1), 32768.f / 65535.f);
    const auto n = store->getNormalPix(0, 0);
    EXPECT_FLOAT_EQ(n.x, -1.f);
    // Normals are computed from the raw sample as well; a decoded one would tilt the vector.
    EXPECT_NEAR(n.y, 2.f * 32768.f / 65535.f - 1.f, 1e-6f);
    EXPECT_FLOAT_EQ(n.z, 0.f);
    // A JPEG stream is read as PNG and refused.
    EXPECT_FALSE(loaded<Rgba16TextureData>(TextureFiles::jpeg(1, 1, {1, 2, 3})));
}

TEST(IntegerStores, GreyPlanes)
{
    // Top row (10, a 200), (20, a 100); bottom row (30, a 0), (40, a 255).
    auto alpha = loaded<Mono8TextureData>(TextureFiles::greyPng(2, 2, true, {10, 200, 20, 100, 30, 0, 40, 255}));
    ASSERT_TRUE(alpha);
    EXPECT_TRUE(alpha->hasAlpha);
    EXPECT_EQ(alpha->channelIndex("A"), 1);
    EXPECT_EQ(alpha->channelIndex("G"), 0);
    EXPECT_EQ(alpha->channelIndex("R"), -1);
    EXPECT_FLOAT_EQ(alpha->getChannel(0, 1, 0), 10.f / 255.f);
    EXPECT_FLOAT_EQ(alpha->getChannel(0, 1, 1), 200.f / 255.f);
    EXPECT_FLOAT_EQ(alpha->getChannel(1, 0, 1), 1.f);
    // Decay uses the decoded grey, unlike the raw channel values just above.
    EXPECT_FLOAT_EQ(alpha->getDecay(1, 0, 0), alpha->srgbToLinear[40]);
    // Columns 0 and 1 and rows 0 and 1 at equal weights: the mean of all four alphas, 555 / 4 =
    // 138.75, divided by 255.
    AbstractTextureData::BilinearCoords mid{0, 1, 0, 1, 0.5f, 0.5f, 0.5f, 0.5f};
    EXPECT_FLOAT_EQ(alpha->getChannel(mid, 1), (200.f + 100.f + 0.f + 255.f) / 4.f / 255.f);

    auto plain = loaded<Mono8TextureData>(TextureFiles::greyPng(1, 1, false, {77}));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->channelIndex("A"), -1);
    // Without an alpha plane, channel 1 falls back to the grey value.
    EXPECT_FLOAT_EQ(plain->getChannel(0, 0, 1), 77.f / 255.f);
    const auto n = plain->getNormalPix(0, 0);
    // A grey picture carries no direction, so its normal points straight along z.
    EXPECT_EQ(n.z, 1.f);
    auto pd = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    ASSERT_TRUE(plain->prepare(*pd));
    // Grey 77 decodes to about 0.074. The spectrum is flat at that height, so the average equals
    // it, each packed value equals it, and the power is the height times the band width of 4e-7.
    const float t = plain->srgbToLinear[77];
    EXPECT_FLOAT_EQ(plain->getImportance(0, 0), t);
    EXPECT_NEAR(plain->getPower(0, 0), t * 4e-7f, 1e-12f);
    EXPECT_FLOAT_EQ(plain->getPackedSpectrum(0, 0, 99u, 0)[3], t);

    // A grey TIFF becomes grey through the red sample.
    auto tiff = loaded<Mono8TextureData>(TextureFiles::tiff(1, 2, 1, {50, 60}));
    ASSERT_TRUE(tiff);
    // The picture is one pixel wide and two high; its first sample, 50, is the top and so lies in
    // store row 1.
    EXPECT_FLOAT_EQ(tiff->getChannel(0, 1, 0), 50.f / 255.f);
}

TEST(IntegerStores, ResultIsTopDownAndLinear)
{
    // 3 x 2: top row dark grey, bottom row white.
    std::vector<uint16_t> s;
    for (int i = 0; i < 3; ++i)
        s.insert(s.end(), {64, 64, 64});
    for (int i = 0; i < 3; ++i)
        s.insert(s.end(), {255, 255, 255});
    auto store = loaded<Rgba8TextureData>(TextureFiles::png(3, 2, 8, false, s));
    ASSERT_TRUE(store);
    const ImageBuffer buffer = store->toImageBuffer();
    ASSERT_EQ(buffer.channelCount(), 3);
    EXPECT_EQ(buffer.width, 3);
    // The arguments are channel, column and row: red in the top row is the decoded 64, then blue
    // in the bottom row is white.
    EXPECT_FLOAT_EQ(buffer.pixelValue(0, 1, 0), store->srgbToLinear[64]);
    EXPECT_FLOAT_EQ(buffer.pixelValue(2, 0, 1), 1.f);
}

TEST(IntegerStores, BrokenStreamsFailWithoutCrash)
{
    const std::vector<char> png = TextureFiles::png(8, 8, 8, false, std::vector<uint16_t>(8 * 8 * 3, 100));
    // Half of a valid PNG keeps the signature, so the failure comes from inside the decoder and
    // has to be turned into a refusal by both stores.
    std::vector<char> truncated(png.begin(), png.begin() + static_cast<long>(png.size() / 2));
    EXPECT_FALSE(loaded<Rgba8TextureData>(truncated));
    EXPECT_FALSE(loaded<Mono8TextureData>(truncated));
    // The two letters that begin a BMP file, with no complete header after them.
    EXPECT_FALSE(loaded<Rgba8TextureData>({'B', 'M', 0, 0}));
    EXPECT_FALSE(loaded<Rgba8TextureData>({}));
    std::vector<char> garbage(64, '\x49');
    EXPECT_FALSE(loaded<Rgba8TextureData>(garbage));
    std::vector<char> jpegHead = TextureFiles::jpeg(8, 8, std::vector<uint8_t>(8 * 8 * 3, 9));
    // 40 bytes keep the JPEG signature but none of the picture data.
    jpegHead.resize(40);
    EXPECT_FALSE(loaded<Rgba8TextureData>(jpegHead));
}

TEST(IntegerStores, OpaqueOnlyWhenEveryAlphaIsFull)
{
    struct Case
    {
        const char* name;
        std::vector<char> bytes;
        // sixteen picks the store to load into, and opaque is the expected answer. Full alpha is
        // 255 in one store and 65535 in the other, so 254 and 65534 miss it by a single step.
        bool sixteen, opaque;
    };
    const Case cases[] = {
        {"rgb png", TextureFiles::png(2, 1, 8, false, {1, 2, 3, 4, 5, 6}), false, true},
        {"rgba png, full alpha", TextureFiles::png(2, 1, 8, true, {1, 2, 3, 255, 4, 5, 6, 255}), false, true},
        {"rgba png, one pixel 254", TextureFiles::png(2, 1, 8, true, {1, 2, 3, 255, 4, 5, 6, 254}), false, false},
        {"rgb 16-bit png", TextureFiles::png(1, 1, 16, false, {1, 2, 3}), true, true},
        {"rgba 16-bit png, 65534", TextureFiles::png(1, 1, 16, true, {1, 2, 3, 65534}), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The two branches have different pointer types, so one is converted to the base class by
        // hand for the conditional to have a common type.
        const std::shared_ptr<AbstractTextureData> store =
            c.sixteen ? std::shared_ptr<AbstractTextureData>(loaded<Rgba16TextureData>(c.bytes))
                      : loaded<Rgba8TextureData>(c.bytes);
        ASSERT_TRUE(store);
        EXPECT_EQ(store->isOpaque(), c.opaque);
    }
    // A store not loaded from a file claims nothing.
    EXPECT_FALSE(Rgba8TextureData().isOpaque());
}
