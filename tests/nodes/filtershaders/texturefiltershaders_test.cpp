#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/bounce.h"
#include "core/preparedata.h"
#include "nodes/filtershaders/angletableshader.h"
#include "nodes/filtershaders/imagespectralshader.h"
#include "nodes/images/inlineimage.h"
#include "textures/mono32ftexturedata.h"
#include "textures/sp32ftexturedata.h"

using GableTypes::Value;
using Vec2f = GableMath::Vec2<float>;
using Vec3f = GableMath::Vec3<float>;

namespace {

constexpr double lo = 3.8e-7, hi = 7.8e-7;
constexpr int repeat = AbstractTextureData::RepeatU | AbstractTextureData::RepeatV;

class TextureFilterShaders : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
    static bool prepared(const AbstractSceneNode& node)
    {
        auto data = PrepareData::prepareNode(float(lo), float(hi));
        return node.prepare(*data);
    }
};

// A w x h grey store whose pixel (x, y) holds 0.1 + 0.2 x + 0.4 y: every
// pixel of a 2 x 2 picture differs.
std::shared_ptr<Mono32fTextureData> greyStore(uint32_t w, uint32_t h)
{
    auto store = std::make_shared<Mono32fTextureData>();
    store->width = w;
    store->height = h;
    store->allocate(uint64_t(w) * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            *store->samples(x, y) = 0.1f + 0.2f * float(x) + 0.4f * float(y);
    store->loaded = true;
    return store;
}

// A 2 x 1 spectral store with channels at the ends of the range; between
// them the hat basis interpolates linearly. Pixel 0 rises, pixel 1 falls.
std::shared_ptr<Sp32fTextureData> rampStore()
{
    auto store = std::make_shared<Sp32fTextureData>();
    store->channels[float(lo)] = "a";
    store->channels[float(hi)] = "b";
    store->channelCount = 2;
    store->stride = 2;
    store->width = 2;
    store->height = 1;
    store->allocate(2);
    store->samples(0, 0)[0] = 0.2f;
    store->samples(0, 0)[1] = 0.6f;
    store->samples(1, 0)[0] = 1.0f;
    store->samples(1, 0)[1] = 0.0f;
    store->loaded = true;
    return store;
}

template <class Shader>
std::shared_ptr<Shader> withImage(const std::shared_ptr<AbstractTextureData>& store)
{
    auto shader = std::make_shared<Shader>("s");
    auto image = std::make_shared<InlineImage>("image");
    image->setTexture(store);
    EXPECT_TRUE(shader->setChild(image));
    return shader;
}

Bounce at(float u, float v, uint32_t code = 0)
{
    Bounce b;
    b.shadingCoords[Bounce::TexU] = u;
    b.shadingCoords[Bounce::TexV] = v;
    b.wavelengthCode = code;
    return b;
}

// Lane k of packet p lies at lo + (hi - lo) (k 2^28 + (p >> 1)) 2^-31.
double laneWavelength(uint32_t packet, int k)
{
    return lo + (hi - lo) * (double(k) * 268435456.0 + double(packet >> 1)) / 2147483648.0;
}

TEST_F(TextureFilterShaders, RegisteredUnderTheirTypeNames)
{
    auto image = AbstractSceneNode::createObject("filtershader", "image", "i");
    ASSERT_TRUE(dynamic_cast<ImageSpectralShader*>(image.get()));
    auto table = AbstractSceneNode::createObject("filtershader", "angletable", "t");
    ASSERT_TRUE(dynamic_cast<AngleTableShader*>(table.get()));
    EXPECT_TRUE(table->parameters().empty());
    EXPECT_FALSE(table->setParameter("uvscale", Value(2.0)));
    // Their default "image" child is a file image with no path: the child
    // fails first, and so do the shaders.
    EXPECT_FALSE(prepared(*image));
    EXPECT_FALSE(prepared(*table));
}

TEST_F(TextureFilterShaders, ImageReturnsTheStoredSpectrumAtTheLanes)
{
    auto shader = withImage<ImageSpectralShader>(rampStore());
    ASSERT_TRUE(prepared(*shader));
    const float start[2] = {0.2f, 1.0f}, end[2] = {0.6f, 0.0f};
    for (uint32_t packet : {0u, 12345678u, 0x1ffffffeu}) {
        for (int px = 0; px < 2; ++px) {
            // The top three bits of the code are flags, not wavelength.
            const Bounce b = at(0.25f + 0.5f * float(px), 0.5f, packet | 0xe0000000u);
            const SSVec s = shader->getPackedValues(b.shaderContext());
            for (int k = 0; k < 8; ++k) {
                const double t = (laneWavelength(packet, k) - lo) / (hi - lo);
                EXPECT_NEAR(s[k], start[px] + (end[px] - start[px]) * t, 1e-3) << "pixel " << px << " lane " << k;
            }
        }
    }
    EXPECT_EQ(shader->max(), -1.f);
    EXPECT_FALSE(shader->hasAlpha());
    EXPECT_EQ(shader->alpha(at(0.25f, 0.5f).shaderContext()), 1.f);
    EXPECT_EQ(shader->approxAverage(), 1.f);
}

TEST_F(TextureFilterShaders, ImageRepeatsAndScalesTextureCoordinates)
{
    auto store = greyStore(2, 2);
    auto shader = withImage<ImageSpectralShader>(store);
    ASSERT_TRUE(prepared(*shader));
    const auto value = [&](float u, float v) { return shader->decay(at(u, v).shaderContext()); };
    const auto lanes = [&](float u, float v) { return shader->getPackedValues(at(u, v).shaderContext())[3]; };

    // Every pixel centre gives that pixel's grey, once each.
    std::vector<float> seen;
    for (float u : {0.25f, 0.75f})
        for (float v : {0.25f, 0.75f}) {
            seen.push_back(value(u, v));
            EXPECT_FLOAT_EQ(lanes(u, v), value(u, v));
        }
    std::sort(seen.begin(), seen.end());
    const std::vector<float> pixels = {0.1f, 0.3f, 0.5f, 0.7f};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(seen[i], pixels[i]);

    // Repeating in both directions.
    EXPECT_EQ(value(1.25f, -0.25f), value(0.25f, 0.75f));
    EXPECT_EQ(value(-0.75f, 2.25f), value(0.25f, 0.25f));

    struct Case {
        Value scale;
        bool accepted;
        float su, sv, sw;
    };
    const std::vector<Case> cases = {
        {Value(std::string("2 2 1")), true, 2.f, 2.f, 1.f},
        {Value(std::vector<double>{1.0, -1.0, 7.0}), true, 1.f, -1.f, 7.f},
        {Value(std::string("2 3")), true, 2.f, 2.f, 1.f}, // two numbers read as one
        {Value(0.5), true, 0.5f, 0.5f, 1.f},
        {Value(std::string("wide")), false, 0.5f, 0.5f, 1.f}, // refused: the scale stays
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shader->setParameter("uvscale", c.scale), c.accepted) << c.scale.toString();
        EXPECT_EQ(shader->uvScale[0], c.su);
        EXPECT_EQ(shader->uvScale[1], c.sv);
        EXPECT_EQ(shader->uvScale[2], c.sw);
    }

    ASSERT_TRUE(shader->setParameter("uvscale", Value(std::string("2 2 1"))));
    // Twice in each direction: u 0.3 and 0.8 both read u' = 0.6 (pixel 1).
    EXPECT_EQ(value(0.3f, 0.1f), store->getDecay(Vec2f(0.6f, 0.2f), repeat));
    EXPECT_EQ(value(0.8f, 0.6f), store->getDecay(Vec2f(0.6f, 0.2f), repeat));
    EXPECT_NE(value(0.3f, 0.1f), store->getDecay(Vec2f(0.3f, 0.1f), repeat));
    // The third component does nothing; -1 in v mirrors (0.25 -> -0.25 -> 0.75).
    ASSERT_TRUE(shader->setParameter("uvscale", Value(std::vector<double>{1.0, -1.0, 5.0})));
    EXPECT_EQ(value(0.25f, 0.25f), store->getDecay(Vec2f(0.25f, 0.75f), repeat));
    EXPECT_NE(value(0.25f, 0.25f), store->getDecay(Vec2f(0.25f, 0.25f), repeat));
}

Bounce angles(const Vec3f& e, const Vec3f& l, bool eyePath)
{
    Bounce b;
    b.setKEt(e);
    b.setKLt(l);
    if (eyePath)
        b.flags |= Bounce::EyePath;
    else
        b.flags &= ~uint32_t(Bounce::EyePath);
    return b;
}

TEST_F(TextureFilterShaders, AngleTableCoordinates)
{
    const float halfPi = float(M_PI / 2);
    // Mirror configuration: the half vector is the normal whatever the
    // incidence, and y follows the incidence angle.
    for (float theta : {0.f, 0.3f, 0.9f, 1.4f}) {
        const float s = std::sin(theta), c = std::cos(theta);
        const Vec2f xy = AngleTableShader::tableCoords(angles(Vec3f(s, 0, c), Vec3f(-s, 0, c), true).shaderContext());
        EXPECT_NEAR(xy.x, 0.f, 1e-3f) << theta;
        EXPECT_NEAR(xy.y, 1.f - theta / halfPi, 1e-5f) << theta;
    }
    // A half vector at 45 degrees: eye along the normal, light along x.
    const Vec2f h45 = AngleTableShader::tableCoords(angles(Vec3f(0, 0, 1), Vec3f(1, 0, 0), true).shaderContext());
    EXPECT_NEAR(h45.x, 0.5f, 1e-6f);
    EXPECT_NEAR(h45.y, 1.f, 1e-6f);

    // Grazing or below-surface arrival: y just below 0 (acosf(0) over the
    // double quarter turn); |H| = 0 or a half vector below gives x = 1.
    const Vec2f grazing =
        AngleTableShader::tableCoords(angles(Vec3f(1, 0, 0), Vec3f(0, 0, 1), true).shaderContext());
    EXPECT_EQ(grazing.y, static_cast<float>(1.0 - double(std::acos(0.f)) / (M_PI / 2)));
    EXPECT_EQ(grazing.y, -2.7827536e-8f);
    const Vec2f opposite =
        AngleTableShader::tableCoords(angles(Vec3f(0.6f, 0, 0.8f), Vec3f(-0.6f, 0, -0.8f), true).shaderContext());
    EXPECT_EQ(opposite.x, 1.f);
    const Vec2f below =
        AngleTableShader::tableCoords(angles(Vec3f(0, 0, -1), Vec3f(0.6f, 0, -0.8f), false).shaderContext());
    EXPECT_EQ(below.x, 1.f);

    // The incidence comes from kEt on an eye path and from kLt on a light
    // path: swapping the directions and the flag gives the same coordinates.
    const Vec3f e(0.28f, 0.f, 0.96f), l(-0.6f, 0.f, 0.8f);
    const Vec2f eye = AngleTableShader::tableCoords(angles(e, l, true).shaderContext());
    const Vec2f light = AngleTableShader::tableCoords(angles(l, e, false).shaderContext());
    EXPECT_EQ(eye.x, light.x);
    EXPECT_EQ(eye.y, light.y);
    EXPECT_NEAR(eye.y, 1.f - std::acos(0.96f) / halfPi, 1e-6f);
}

TEST_F(TextureFilterShaders, AngleTableReadsTheTableAtThoseCoordinates)
{
    auto store = greyStore(2, 2);
    auto shader = withImage<AngleTableShader>(store);
    ASSERT_TRUE(prepared(*shader));
    const std::vector<std::pair<Vec3f, Vec3f>> configs = {
        {Vec3f(0, 0, 1), Vec3f(0, 0, 1)},         // normal incidence: bottom-left, as y = 0
        {Vec3f(1, 0, 0), Vec3f(0, 0, 1)},         // grazing arrival wraps to the top row
        {Vec3f(0.6f, 0, 0.8f), Vec3f(0, 0, -1)},  // transmission: x = 1 reads the left column
        {Vec3f(0.28f, 0, 0.96f), Vec3f(1, 0, 0)}, // somewhere inside
    };
    // The decay is asked before the next direction is drawn, one of the two
    // directions unknown: it is the table's largest wherever it is asked.
    float largest = 0.f;
    for (uint32_t y = 0; y < store->height; ++y)
        for (uint32_t x = 0; x < store->width; ++x)
            largest = std::max(largest, store->getDecay(x, y, repeat));
    for (const auto& [e, l] : configs) {
        const Bounce b = angles(e, l, true);
        const Vec2f xy = AngleTableShader::tableCoords(b.shaderContext());
        EXPECT_EQ(shader->decay(b.shaderContext()), largest);
        EXPECT_EQ(shader->getPackedValues(b.shaderContext())[5], store->getPackedSpectrum(xy, 0, repeat)[5]);
    }
    // Normal incidence reads the same pixel as y = 0; grazing arrival (half
    // vector at 45 degrees, x = 0.5) the other row.
    EXPECT_EQ(shader->getPackedValues(angles(Vec3f(0, 0, 1), Vec3f(0, 0, 1), true).shaderContext())[5],
              store->getPackedSpectrum(Vec2f(0.f, 0.f), 0, repeat)[5]);
    EXPECT_EQ(shader->getPackedValues(angles(Vec3f(1, 0, 0), Vec3f(0, 0, 1), true).shaderContext())[5],
              store->getPackedSpectrum(Vec2f(0.5f, 0.99f), 0, repeat)[5]);
    EXPECT_EQ(shader->max(), -1.f);
    EXPECT_FALSE(shader->hasAlpha());
}

} // namespace
