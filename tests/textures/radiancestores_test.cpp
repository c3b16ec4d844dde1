/*
 * Checks the two stores for Radiance HDR pictures, RGBE and XYZE, which keep three mantissas and a
 * shared exponent per pixel. Files are built in memory by TextureFiles::hdr and read through
 * hdrStore, then decoded pixels, exports and spectral values are compared. Store rows run from the
 * bottom up. Each store accepts its own pixel format and refuses the other's.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/preparedata.h"
#include "gabletypes/colortools.h"
#include "nodes/spectra/abstractspectrum.h"
#include "core/renderercontrol.h"
#include "files/lyric/bufferstream.h"
#include "tests/support/logcapture.h"
#include "tests/textures/texturefiles.h"
#include "textures/rgbetexturedata.h"
#include "textures/xyzetexturedata.h"

namespace
{

// Three mantissas followed by the shared exponent, in the order of the file.
RadianceHdr::Pixel px(uint8_t a, uint8_t b, uint8_t c, uint8_t e)
{
    RadianceHdr::Pixel p;
    p.c[0] = a;
    p.c[1] = b;
    p.c[2] = c;
    p.c[3] = e;
    return p;
}

// The store is returned after a failed load too, so that its state can be checked. Here ok is
// required: it is written without a null test.
template <class Store>
std::shared_ptr<Store> hdrStore(const std::vector<char>& bytes, bool* ok)
{
    auto store = std::make_shared<Store>();
    BufferStream stream(bytes);
    *ok = store->load(&stream, RendererControl());
    return store;
}

} // namespace

TEST(RadianceStores, DecodingRowsAndExposure)
{
    // Top row: (128, 128, 128) at 2^0 scale (E 128) and a zero exponent;
    // bottom row: (64, 128, 255) at E 129, and (128, 0, 0) at E 128.
    const std::vector<RadianceHdr::Pixel> pixels = {px(128, 128, 128, 128), px(200, 10, 10, 0), px(64, 128, 255, 129),
                                                     px(128, 0, 0, 128)};
    bool ok = false;
    // A value is mantissa / 256 x 2^(E - 128): 128 at E 128 gives 0.5, and 255 at E 129 gives 255
    // / 128. An exponent of 0 means black whatever the mantissas are, hence the 200 that must read
    // as 0.
    auto rgbe = hdrStore<RgbeTextureData>(TextureFiles::hdr(2, 2, 0, pixels), &ok);
    ASSERT_TRUE(ok);
    const auto top = rgbe->getRgbPix(0, 1);
    EXPECT_FLOAT_EQ(top.x, 0.5f);
    const auto zero = rgbe->getRgbPix(1, 1);
    EXPECT_EQ(zero.x, 0.f);
    EXPECT_EQ(zero.y, 0.f);
    EXPECT_FLOAT_EQ(rgbe->getChannel(0, 0, 2), 255.f / 128.f);
    EXPECT_FLOAT_EQ(rgbe->getChannel(0, 0, 5), 1.f); // any other index reads green
    const auto n = rgbe->getNormalPix(0, 0);
    EXPECT_FLOAT_EQ(n.x, 0.f); // decoded (0.5, 1, 255/128)
    EXPECT_FLOAT_EQ(n.y, 1.f);
    // Exposure 2 halves every value.
    auto dim = hdrStore<RgbeTextureData>(TextureFiles::hdr(2, 2, 0, pixels, 2.f), &ok);
    ASSERT_TRUE(ok);
    EXPECT_FLOAT_EQ(dim->getRgbPix(0, 1).x, 0.25f);
    // The result is top-down.
    const ImageBuffer buffer = rgbe->toImageBuffer();
    ASSERT_EQ(buffer.channelCount(), 3);
    EXPECT_FLOAT_EQ(buffer.pixelValue(0, 0, 0), 0.5f);
    // Channel 2, column 0, row 1. This check proves the row order, because red is 0.5 at the left
    // of both rows while blue differs.
    EXPECT_FLOAT_EQ(buffer.pixelValue(2, 0, 1), 255.f / 128.f);
    // Loaded once.
    BufferStream empty{std::vector<char>()};
    EXPECT_TRUE(rgbe->load(&empty, RendererControl()));
}

TEST(RadianceStores, PixelFormatsAreChecked)
{
    const std::vector<RadianceHdr::Pixel> pixels = {px(1, 2, 3, 128)};
    LogScope log;
    bool ok = true;
    // The third argument of hdr selects the format: 0 for RGBE, 1 for XYZE. The pixel bytes are
    // the same in both files, so it is the header that decides.
    hdrStore<XyzeTextureData>(TextureFiles::hdr(1, 1, 0, pixels), &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(log.contains("XyzeTextureData::load : wrong HDR pixel format"));
    hdrStore<RgbeTextureData>(TextureFiles::hdr(1, 1, 1, pixels), &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(log.contains("RgbeTextureData::load : wrong HDR pixel format"));
    std::vector<char> truncated = TextureFiles::hdr(16, 16, 0, std::vector<RadianceHdr::Pixel>(256, px(9, 9, 9, 130)));
    // The header and the first rows are intact and the end is missing; rows already read must not
    // make the store count as loaded.
    truncated.resize(truncated.size() - 100);
    auto store = hdrStore<RgbeTextureData>(truncated, &ok);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(store->isLoaded());
}

TEST(RadianceStores, SpectralSide)
{
    bool ok = false;
    // Decodes to (0.5, 0.25, 0.125): three different weights, so primaries applied in the wrong
    // order would show.
    auto rgbe = hdrStore<RgbeTextureData>(TextureFiles::hdr(1, 1, 0, {px(128, 64, 32, 128)}), &ok);
    ASSERT_TRUE(ok);
    auto pd = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    ASSERT_TRUE(rgbe->prepare(*pd));
    const auto v = rgbe->getRgbPix(0, 0);
    const SSVec s = rgbe->getPackedSpectrum(0, 0, 4242u, 0);
    for (int k = 0; k < 8; ++k) {
        float expected = 0.f;
        for (int c = 0; c < 3; ++c)
            expected += v[c] * pd->commonSpectrum(4 + c)->packedValues(4242u)[k];
        // The absolute part of the tolerance covers wavelengths where the sum is close to 0.
        EXPECT_NEAR(s[k], expected, 1e-6f + 1e-5f * std::fabs(expected));
    }
    EXPECT_FLOAT_EQ(rgbe->getDecay(0, 0, 0), 0.5f);
    // The largest of three negative sums is -1, so the search must start from the first sum and
    // not from 0.
    EXPECT_FLOAT_EQ(rgbe->accumulatedDecay({-1.0, -2.0, -3.0}), -1.f);
    EXPECT_FLOAT_EQ(rgbe->accumulatedDecay({1.0, 2.0}), 0.f);
    std::vector<double> acc;
    rgbe->accumulate(&acc, 0, 0, 2.f);
    ASSERT_EQ(acc.size(), 3u);
    // Green 0.25 times the weight 2.
    EXPECT_DOUBLE_EQ(acc[1], 0.5);

    auto xyze = hdrStore<XyzeTextureData>(TextureFiles::hdr(1, 1, 1, {px(128, 128, 128, 128)}), &ok);
    ASSERT_TRUE(ok);
    ASSERT_TRUE(xyze->prepare(*pd));
    const GableMath::Vec3<float> c(0.5f, 0.5f, 0.5f);
    EXPECT_FLOAT_EQ(xyze->getDecay(0, 0, 0), xyze->defaultGenerator->getDecay(c));
    // With the bit of value 8 set, the decay generator is used and the colour is first scaled by
    // the white point (0.9505, 1, 1.089). Without it, the default generator gets the stored colour
    // as it is.
    EXPECT_FLOAT_EQ(xyze->getDecay(0, 0, 8), xyze->decayGenerator->getDecay(GableMath::Vec3<float>(0.5f * 0.9505f, 0.5f, 0.5f * 1.089f)));
    EXPECT_FLOAT_EQ(xyze->getChannel(0, 0, 3), 0.5f);
    EXPECT_EQ(xyze->getXyzPix(0, 0), c);
}
