#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "core/bounce.h"
#include "core/preparedata.h"
#include "gabletypes/color.h"
#include "nodes/filtershaders/texturecolorshader.h"
#include "nodes/images/inlineimage.h"
#include "nodes/spectra/abstractspectrum.h"
#include "nodes/spectra/basespectra.h"
#include "textures/rgb32ftexturedata.h"
#include "textures/rgba8texturedata.h"

using GableTypes::Value;

namespace {

constexpr float lo = 3.8e-7f, hi = 7.8e-7f;
const uint32_t packet = 77u << 22;

class TextureColour : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
};

// A linear RGB picture of w x h pixels, pixel (x, y) at rgb[x + y w].
std::shared_ptr<Rgb32fTextureData> floatPicture(uint32_t w, uint32_t h, const float (*rgb)[3])
{
    auto store = std::make_shared<Rgb32fTextureData>();
    store->width = w;
    store->height = h;
    store->allocate(w * h);
    for (uint32_t p = 0; p < w * h; ++p)
        for (int c = 0; c < 3; ++c)
            store->samples(p % w, p / w)[c] = rgb[p][c];
    store->loaded = true;
    return store;
}

// A 2 x 2 linear RGB picture: pixel (x, y) given below.
std::shared_ptr<Rgb32fTextureData> picture()
{
    const float rgb[4][3] = {{0.5f, 0.5f, 0.5f}, {0.2f, 0.6f, 0.9f}, {1.f, 0.f, 0.25f}, {0.f, 0.1f, 0.f}};
    return floatPicture(2, 2, rgb);
}

// A 2 x 1 store filled as a file reader fills it.
struct OpaqueProbe : Rgba8TextureData
{
    using Rgba8TextureData::takePixels;
    bool take(std::vector<unsigned char>&& samples)
    {
        width = 2;
        height = 1;
        return takePixels(std::move(samples));
    }
};

std::shared_ptr<TextureColorShader> shader(const std::shared_ptr<AbstractTextureData>& store)
{
    auto s = std::make_shared<TextureColorShader>("t");
    auto image = std::make_shared<InlineImage>("image");
    image->setTexture(store);
    EXPECT_TRUE(s->setChild(image));
    return s;
}

struct Prepared
{
    std::unique_ptr<PrepareData> data = PrepareData::prepareNode(lo, hi);
    bool operator()(const AbstractSceneNode& n) const { return n.prepare(*data); }
    SSVec primaries(float r, float g, float b) const
    {
        return data->commonSpectrum(BaseSpectra::PrimaryR)->packedValues(packet) * r +
               data->commonSpectrum(BaseSpectra::PrimaryG)->packedValues(packet) * g +
               data->commonSpectrum(BaseSpectra::PrimaryB)->packedValues(packet) * b;
    }
};

// A vertex at homogeneous texture coordinates (u, v, 1); pixel centres of
// the 2 x 2 picture are at 0.25 and 0.75.
Bounce at(float u, float v)
{
    Bounce b;
    b.shadingCoords[Bounce::TexU] = b.shadingCoords[Bounce::TexU2] = u;
    b.shadingCoords[Bounce::TexV] = b.shadingCoords[Bounce::TexV2] = v;
    b.shadingCoords[Bounce::TexW] = 1.f;
    b.wavelengthCode = packet | (5u << 29);
    return b;
}

void expectLanes(const SSVec& got, const SSVec& want)
{
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(got[i], want[i], 1e-5f * std::fabs(want[i]) + 1e-7f) << "lane " << i;
}

} // namespace

TEST_F(TextureColour, DefaultsWeightThePrimariesByThePixel)
{
    Prepared prepared;
    auto s = shader(picture());
    ASSERT_TRUE(prepared(*s));
    const GableMath::Vec3<float> c = picture()->getRgbNearest(GableMath::Vec2<float>(0.75f, 0.25f), 3);
    EXPECT_NEAR(c.z, 0.9f, 1e-6f);
    expectLanes(s->getPackedValues(at(0.75f, 0.25f).shaderContext()), prepared.primaries(c.x, c.y, c.z));
    EXPECT_FLOAT_EQ(s->decay(at(0.75f, 0.25f).shaderContext()), 0.9f);
    EXPECT_FALSE(s->hasAlpha());
    EXPECT_EQ(s->alpha(at(0.75f, 0.25f).shaderContext()), 1.f);
    // Repeating in u and v.
    expectLanes(s->getPackedValues(at(1.25f, -0.25f).shaderContext()),
                s->getPackedValues(at(0.25f, 0.75f).shaderContext()));

    // The constructor's image has no file: the preparation fails.
    TextureColorShader bare("b");
    EXPECT_FALSE(prepared(bare));
}

// The tone curve passes (0, 0), (0.5, grey point), (1, 1); saturation 0
// leaves the luminance in all three channels; channels beyond [0, 1] pass
// on but the decay is clamped.
TEST_F(TextureColour, CurveSaturationScaleAndOffset)
{
    TextureColorShader t("t");
    for (const auto& [set, stored] : {std::pair{0.9f, 0.9f}, std::pair{0.25f, 0.25f}, std::pair{0.1f, 0.25f},
                                      std::pair{2.f, 0.9f}, std::pair{0.6f, 0.6f}}) {
        ASSERT_TRUE(t.setParameter("greypt", Value(set)));
        EXPECT_EQ(t.greyPoint(), stored);
        EXPECT_NEAR(t.curve(0.f), 0.f, 1e-7f) << stored;
        EXPECT_NEAR(t.curve(0.5f), stored, 1e-6f) << stored;
        EXPECT_NEAR(t.curve(1.f), 1.f, 1e-6f) << stored;
    }
    ASSERT_TRUE(t.setParameter("greypt", Value(0.25f)));
    EXPECT_NEAR(t.curve(0.3f), 0.09f, 1e-6f); // c squared

    Prepared prepared;
    auto s = shader(picture());
    ASSERT_TRUE(s->setParameter("greypt", Value(0.9f)));
    ASSERT_TRUE(prepared(*s));
    EXPECT_NEAR(s->decay(at(0.25f, 0.25f).shaderContext()), 0.9f, 1e-6f); // mid grey to the grey point

    auto grey = shader(picture());
    ASSERT_TRUE(grey->setParameter("saturation", Value(0.f)));
    ASSERT_TRUE(prepared(*grey));
    const auto k = GableTypes::vectorRGBtoY(GableTypes::ColorSpaceSRGB);
    const float y = k.x * 0.2f + k.y * 0.6f + k.z * 0.9f;
    expectLanes(grey->getPackedValues(at(0.75f, 0.25f).shaderContext()), prepared.primaries(y, y, y));

    auto bright = shader(picture());
    ASSERT_TRUE(bright->setParameter("scale", Value("2 1 1")));
    ASSERT_TRUE(bright->setParameter("offset", Value("0 0 0.5")));
    ASSERT_TRUE(prepared(*bright));
    EXPECT_EQ(bright->max(), 2.f);
    EXPECT_NEAR(bright->approxAverage(), 0.6424f, 1e-6f);
    // Pixel (1, 0, 0.25): R = 2 passes on, the decay stops at 1.
    expectLanes(bright->getPackedValues(at(0.25f, 0.75f).shaderContext()), prepared.primaries(2.f, 0.f, 0.75f));
    EXPECT_EQ(bright->decay(at(0.25f, 0.75f).shaderContext()), 1.f);
    // One number scales all three channels.
    ASSERT_TRUE(bright->setParameter("scale", Value(3.f)));
    EXPECT_EQ(bright->scale(), (Parameter::Vec3f{3.f, 3.f, 3.f}));
}

TEST_F(TextureColour, TextureCoordinateTransforms)
{
    Prepared prepared;
    auto s = shader(picture());
    ASSERT_TRUE(prepared(*s));
    const SSVec pixel10 = s->getPackedValues(at(0.75f, 0.25f).shaderContext());
    ASSERT_TRUE(s->setParameter("uvtran", Value("1 0 0.5 0 1 0 0 0 1")));
    expectLanes(s->getPackedValues(at(0.25f, 0.25f).shaderContext()), pixel10); // u shifted by 0.5
    ASSERT_TRUE(s->setParameter("uvtran", Value("2 0 0 0 2 0 0 0 1")));
    expectLanes(s->getPackedValues(at(0.375f, 0.125f).shaderContext()), pixel10); // twice per unit
    // Eight numbers: the first eight take effect and m8 is 0.
    EXPECT_FALSE(s->setParameter("uvtran", Value("1 0 0.5 0 1 0 0 0")));
    EXPECT_EQ(s->uvTransform(), (Parameter::Mat3f{1.f, 0.f, 0.5f, 0.f, 1.f, 0.f, 0.f, 0.f, 0.f}));
    EXPECT_FALSE(s->setParameter("uvtran", Value(std::vector<int32_t>{1, 0, 0, 0, 1, 0, 0, 0, 1})));
    EXPECT_EQ(s->uvTransform(), Parameter::Mat3f{});
    // The older uv scale.
    ASSERT_TRUE(s->setParameter("uvscale", Value("2 3 1")));
    EXPECT_EQ(s->uvTransform(), (Parameter::Mat3f{2.f, 0.f, 0.f, 0.f, 3.f, 0.f, 0.f, 0.f, 1.f}));
    ASSERT_TRUE(s->setParameter("uvscale", Value(2.f)));
    EXPECT_EQ(s->uvTransform(), (Parameter::Mat3f{2.f, 0.f, 0.f, 0.f, 2.f, 0.f, 0.f, 0.f, 1.f}));
    for (const auto& p : s->parameters())
        EXPECT_NE(p->name(), "uvscale");
}

TEST_F(TextureColour, AlphaSmoothOrStepped)
{
    auto store = std::make_shared<Rgba8TextureData>();
    store->width = 2;
    store->height = 1;
    store->pixels = {255, 255, 255, 127, 255, 255, 255, 131};
    store->loaded = true;
    Prepared prepared;
    auto s = shader(store);
    ASSERT_TRUE(prepared(*s));
    EXPECT_TRUE(s->hasAlpha());
    EXPECT_NEAR(s->alpha(at(0.25f, 0.5f).shaderContext()), 127.f / 255.f, 1e-6f);
    ASSERT_TRUE(s->setParameter("stepalpha", Value(true)));
    EXPECT_EQ(s->alpha(at(0.25f, 0.5f).shaderContext()), 0.f); // 0.498
    EXPECT_EQ(s->alpha(at(0.75f, 0.5f).shaderContext()), 1.f); // 0.514
}

TEST_F(TextureColour, AnOpaquePictureHasNoAlpha)
{
    // A picture whose alpha is full everywhere (as one without alpha is
    // read) offers no transparency to weigh; one translucent pixel does.
    for (const uint8_t a : {uint8_t(255), uint8_t(254)}) {
        SCOPED_TRACE(int(a));
        auto store = std::make_shared<OpaqueProbe>();
        ASSERT_TRUE(store->take({10, 20, 30, 255, 40, 50, 60, a}));
        Prepared prepared;
        auto s = shader(store);
        ASSERT_TRUE(prepared(*s));
        EXPECT_EQ(s->hasAlpha(), a != 255);
        EXPECT_NEAR(s->alpha(at(0.75f, 0.5f).shaderContext()), a / 255.f, 1e-6f);
        EXPECT_EQ(s->alpha(at(0.25f, 0.5f).shaderContext()), 1.f);
    }
}

// The values at a table of texture coordinates, for an 8-bit sRGB and a
// float picture of 3 x 2 pixels, with the default adjustments and with a
// tone curve, saturation, scale and offset, against the nearest pixel
// found by hand (u and v repeating, non-finite coordinates reading pixel
// (0, 0)), sRGB decoded by its formula and the primaries weighted by the
// result.
TEST_F(TextureColour, ValuesOnATableOfCoordinates)
{
    const uint8_t codes[6][3] = {{0, 10, 255}, {200, 3, 77}, {128, 128, 128}, {255, 0, 40}, {9, 250, 160}, {64, 32, 16}};
    const float linear[6][3] = {{0.5f, 0.02f, 2.f}, {0.f, 1.f, 0.25f}, {0.75f, 0.3f, 0.1f},
                                {1e-4f, 0.9f, 0.6f}, {0.2f, 0.2f, 0.2f}, {3.f, 0.f, 1.f}};
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const float below1 = std::nextafter(1.f, 0.f);
    const float uvs[][2] = {{0.1f, 0.2f},  {0.5f, 0.75f},   {0.9f, 0.6f},  {1.f / 3.f, 0.5f}, {2.f / 3.f, 0.f},
                            {below1, below1}, {1.f, 1.f},   {-0.1f, -0.7f}, {1.25f, -0.25f},  {7.4f, 3.9f},
                            {-1e-8f, 0.3f}, {1e30f, -1e30f}, {nan, 0.5f},   {0.5f, inf},       {-inf, nan}};

    auto srgb = [](uint8_t code) {
        const double x = code / 255.0;
        return static_cast<float>(x < 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4));
    };
    auto rgba8 = std::make_shared<OpaqueProbe>();
    {
        std::vector<unsigned char> samples;
        for (const auto& c : codes)
            samples.insert(samples.end(), {c[0], c[1], c[2], 255});
        rgba8->width = 3;
        rgba8->height = 2;
        ASSERT_TRUE(rgba8->takePixels(std::move(samples)));
    }
    auto floats = floatPicture(3, 2, linear);

    auto pixelOf = [](float u, float v) -> uint32_t {
        if (!std::isfinite(u) || !std::isfinite(v))
            return 0;
        auto axis = [](float c, uint32_t n) {
            const float f = std::floor((c - std::floor(c)) * static_cast<float>(n));
            return f <= 0.f ? 0u : std::min(static_cast<uint32_t>(f), n - 1);
        };
        return axis(u, 3) + 3 * axis(v, 2);
    };

    struct Adjustment
    {
        float grey, saturation;
        std::array<float, 3> scale, offset;
    };
    const Adjustment adjustments[] = {{0.5f, 1.f, {1.f, 1.f, 1.f}, {0.f, 0.f, 0.f}},
                                      {0.8f, 0.3f, {2.f, 0.5f, 1.f}, {0.f, 0.1f, -0.2f}},
                                      {0.3f, 0.f, {1.f, 1.f, 1.f}, {0.05f, 0.f, 0.f}}};
    const GableMath::Vec3<float> lum = GableTypes::vectorRGBtoY(GableTypes::ColorSpaceSRGB);
    for (const bool eightBit : {true, false}) {
        for (const Adjustment& adj : adjustments) {
            Prepared prepared;
            auto s = shader(eightBit ? std::shared_ptr<AbstractTextureData>(rgba8) : floats);
            ASSERT_TRUE(s->setParameter("greypt", Value(adj.grey)));
            ASSERT_TRUE(s->setParameter("saturation", Value(adj.saturation)));
            ASSERT_TRUE(s->setParameter("scale", Value(std::vector<float>(adj.scale.begin(), adj.scale.end()))));
            ASSERT_TRUE(s->setParameter("offset", Value(std::vector<float>(adj.offset.begin(), adj.offset.end()))));
            ASSERT_TRUE(prepared(*s));
            for (const auto& uv : uvs) {
                SCOPED_TRACE(testing::Message() << (eightBit ? "8-bit" : "float") << " grey " << adj.grey << " at ("
                                                << uv[0] << ", " << uv[1] << ")");
                const uint32_t p = pixelOf(uv[0], uv[1]);
                float c[3];
                for (int k = 0; k < 3; ++k)
                    c[k] = eightBit ? srgb(codes[p][k]) : linear[p][k];
                for (float& x : c)
                    x = s->curve(x);
                const float y = lum.x * c[0] + lum.y * c[1] + lum.z * c[2];
                float out[3];
                for (int k = 0; k < 3; ++k)
                    out[k] = ((1.f - adj.saturation) * y + adj.saturation * c[k]) * adj.scale[static_cast<size_t>(k)] +
                             adj.offset[static_cast<size_t>(k)];
                const Bounce b = at(uv[0], uv[1]);
                expectLanes(s->getPackedValues(b.shaderContext()), prepared.primaries(out[0], out[1], out[2]));
                EXPECT_NEAR(s->decay(b.shaderContext()), std::clamp(std::max({out[0], out[1], out[2]}), 0.f, 1.f),
                            1e-6f);
                EXPECT_FALSE(s->hasAlpha());
            }
        }
    }
}

// A vertex keeps the colour a texture made there for the next ask: what it
// answers must stay the shader's own colour at the vertex's coordinates
// when two textures share the vertex and when the vertex moves to other
// coordinates without being reset.
TEST_F(TextureColour, AVertexAsksAgainForItsOwnColour)
{
    Prepared prepared;
    auto first = shader(picture());
    const float other[4][3] = {{0.1f, 0.f, 0.f}, {0.f, 0.3f, 0.f}, {0.f, 0.f, 0.7f}, {0.4f, 0.4f, 0.4f}};
    auto second = shader(floatPicture(2, 2, other));
    ASSERT_TRUE(prepared(*first));
    ASSERT_TRUE(prepared(*second));
    Bounce b = at(0.75f, 0.25f);
    for (int round = 0; round < 2; ++round) {
        EXPECT_FLOAT_EQ(first->decay(b.shaderContext()), 0.9f);
        EXPECT_FLOAT_EQ(second->decay(b.shaderContext()), 0.3f);
        expectLanes(first->getPackedValues(b.shaderContext()), prepared.primaries(0.2f, 0.6f, 0.9f));
    }
    // Pixel (0, 1), then (1, 1) in the same vertex.
    b.shadingCoords[Bounce::TexV2] = 0.75f;
    b.shadingCoords[Bounce::TexU2] = 0.25f;
    EXPECT_FLOAT_EQ(first->decay(b.shaderContext()), 1.f);
    expectLanes(first->getPackedValues(b.shaderContext()), prepared.primaries(1.f, 0.f, 0.25f));
    b.shadingCoords[Bounce::TexU2] = 0.75f;
    EXPECT_FLOAT_EQ(first->decay(b.shaderContext()), 0.1f);
    expectLanes(second->getPackedValues(b.shaderContext()), prepared.primaries(0.4f, 0.4f, 0.4f));
}
