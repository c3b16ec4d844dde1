/*
 * Checks how a texture store turns (u, v) into pixels, through nearest and bilinear lookups under
 * clamp and repeat, and how it derives slopes and normals from them. Most stores are filled with a
 * simple function of column and row, so the expected values can be worked out by hand. The awkward
 * inputs get their own cases: coordinates far outside 0 .. 1, fractions that round up to 1,
 * one-pixel widths and non-finite numbers. The last test covers the rules for path, data and the
 * loaded flag.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "textures/mono32ftexturedata.h"
#include "core/preparedata.h"
#include "textures/rgb32ftexturedata.h"

namespace
{

// A mono float store of the given size whose pixel (x, y) holds f(x, y).
template <class F>
std::shared_ptr<Mono32fTextureData> monoStore(uint32_t w, uint32_t h, F&& f)
{
    auto store = std::make_shared<Mono32fTextureData>();
    store->width = w;
    store->height = h;
    store->allocate(static_cast<uint64_t>(w) * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            *store->samples(x, y) = f(x, y);
    store->loaded = true;
    return store;
}

using UV = GableMath::Vec2<float>;
// The flags add up: 4 turns nearest into bilinear and 3 turns clamp into repeat, so 7 is bilinear
// repeat.
constexpr int kNearestClamp = 0;
constexpr int kNearestRepeat = 3;
constexpr int kBilinearClamp = 4;
constexpr int kBilinearRepeat = 7;

} // namespace

TEST(TextureSampling, BilinearOfTwoByTwoMeetsCornersAndMean)
{
    // Corners 1 (bottom left), 2 (bottom right), 3 (top left), 4 (top right).
    auto store = monoStore(2, 2, [](uint32_t x, uint32_t y) { return 1.f + x + 2.f * y; });
    struct Case
    {
        float u, v;
        int flags;
        float expected;
    };
    // Bilinear clamp places u at u (w - 1), so 0.25 lands a quarter of the way from 1 to 2.
    // Bilinear repeat uses u w: 0.75 gives 1.5, halfway between column 1 and the wrapped column 0,
    // hence the mean of 2 and 1. In the last case 3.4e38 * 2 overflows a float, and the lookup
    // must still end in the last pixel.
    const Case cases[] = {
        {0.f, 0.f, kBilinearClamp, 1.f},   {1.f, 0.f, kBilinearClamp, 2.f},   {0.f, 1.f, kBilinearClamp, 3.f},
        {1.f, 1.f, kBilinearClamp, 4.f},   {0.5f, 0.5f, kBilinearClamp, 2.5f}, {0.25f, 0.f, kBilinearClamp, 1.25f},
        {-3.f, 7.f, kBilinearClamp, 3.f},  {0.f, 0.f, kBilinearRepeat, 1.f},   {0.5f, 0.5f, kBilinearRepeat, 4.f},
        {0.25f, 0.25f, kBilinearRepeat, 2.5f}, {0.75f, 0.f, kBilinearRepeat, 1.5f},
        // Nearest: pixel i covers [i/w, (i+1)/w).
        {0.49f, 0.49f, kNearestClamp, 1.f}, {0.5f, 0.5f, kNearestClamp, 4.f}, {1.f, 0.f, kNearestClamp, 2.f},
        {1.f, 0.f, kNearestRepeat, 1.f},   {-0.25f, 0.f, kNearestRepeat, 2.f}, {-0.25f, 0.f, kNearestClamp, 1.f},
        {1e30f, -1e30f, kNearestClamp, 2.f}, {3.4e38f, 3.4e38f, kNearestClamp, 4.f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.u << ", " << c.v << " flags " << c.flags);
        EXPECT_FLOAT_EQ(store->getChannel(UV(c.u, c.v), 0, c.flags), c.expected);
        EXPECT_FLOAT_EQ(store->getDecay(UV(c.u, c.v), c.flags), c.expected);
        EXPECT_FLOAT_EQ(store->getPackedSpectrum(UV(c.u, c.v), 0, c.flags)[5], c.expected);
    }
}

TEST(TextureSampling, BilinearWeightsSumToOneAndWrap)
{
    auto store = monoStore(4, 3, [](uint32_t, uint32_t) { return 0.f; });
    for (float u : {0.f, 0.1f, 0.37f, 0.5f, 0.999f, 1.f, -0.3f})
        for (int flags : {kBilinearClamp, kBilinearRepeat}) {
            const auto c = store->getBilinearCoords(UV(u, u), flags);
            EXPECT_FLOAT_EQ(c.wx0 + c.wx1, 1.f);
            EXPECT_FLOAT_EQ(c.wy0 + c.wy1, 1.f);
            EXPECT_LT(c.x0, 4u);
            EXPECT_LT(c.x1, 4u);
            EXPECT_LT(c.y1, 3u);
        }
    // Repeat just below 1: the right neighbour is column 0.
    EXPECT_EQ(store->getBilinearCoords(UV(0.99f, 0.f), kBilinearRepeat).x1, 0u);
    // Clamp on a 1-pixel-wide texture: both columns are 0.
    auto thin = monoStore(1, 2, [](uint32_t, uint32_t y) { return static_cast<float>(y); });
    const auto c = thin->getBilinearCoords(UV(0.7f, 0.5f), kBilinearClamp);
    EXPECT_EQ(c.x0, 0u);
    EXPECT_EQ(c.x1, 0u);
    EXPECT_FLOAT_EQ(thin->getChannel(UV(0.7f, 0.5f), 0, kBilinearClamp), 0.5f);
    // Repeat on it, where the fraction of u rounds up to 1: still column 0.
    const auto r = thin->getBilinearCoords(UV(-1e-9f, 0.f), kBilinearRepeat);
    // In float, -1e-9 minus its floor is 1, and 1 times the width would name column 1, which does
    // not exist.
    EXPECT_EQ(r.x0, 0u);
    EXPECT_EQ(r.x1, 0u);
    EXPECT_FLOAT_EQ(thin->getChannel(UV(-1e-9f, 0.25f), 0, kBilinearRepeat), 0.5f);
}

TEST(TextureSampling, NonFiniteCoordinatesNeverFail)
{
    auto store = monoStore(2, 2, [](uint32_t x, uint32_t y) { return 1.f + x + 2.f * y; });
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (float bad : {nan, inf, -inf}) {
        // One bad coordinate is enough for bilinear to answer 0. Nearest goes to pixel (0, 0)
        // altogether: keeping row 1 for v = 0.9 would have given 3, not 1.
        EXPECT_FLOAT_EQ(store->getChannel(UV(bad, 0.9f), 0, kBilinearRepeat), 0.f);
        EXPECT_FLOAT_EQ(store->getPackedSpectrum(UV(0.9f, bad), 0, kBilinearClamp).hmax(), 0.f);
        EXPECT_FLOAT_EQ(store->getChannel(UV(bad, 0.9f), 0, kNearestRepeat), 1.f); // pixel (0, 0)
        const auto d = store->differential(UV(bad, bad));
        EXPECT_EQ(d.x, 0.f);
        EXPECT_EQ(d.y, 0.f);
    }
}

TEST(TextureSampling, DifferentialIsMinusTheSlope)
{
    // Channel 1 of a mono store is its value: constant gives no slope.
    auto flat = monoStore(4, 4, [](uint32_t, uint32_t) { return 0.3f; });
    const auto d0 = flat->differential(UV(0.4f, 0.6f));
    EXPECT_FLOAT_EQ(d0.x, 0.f);
    EXPECT_FLOAT_EQ(d0.y, 0.f);
    // A ramp of a per column (away from the wrap) and b per row: the slope
    // per unit of u is a * width, per unit of v b * height.
    const float a = 0.01f, b = 0.03f;
    auto ramp = monoStore(8, 8, [&](uint32_t x, uint32_t y) { return a * x + b * y; });
    // u = 0.45 is 3.6 columns in, clear of the jump from column 7 back to 0. One column adds 0.01,
    // so a whole unit of u adds 0.08 and the result is -0.08; for v it is -0.24.
    const auto d = ramp->differential(UV(0.45f, 0.55f));
    EXPECT_NEAR(d.x, -a * 8.f, 1e-5f);
    EXPECT_NEAR(d.y, -b * 8.f, 1e-5f);
    // A fraction that rounds up to 1 reads columns w-1, 0, 1 with t = 0: the
    // same as u = 0 exactly.
    const auto wrapped = ramp->differential(UV(-1e-9f, 0.55f));
    const auto zero = ramp->differential(UV(0.f, 0.55f));
    EXPECT_FLOAT_EQ(wrapped.x, zero.x);
    EXPECT_FLOAT_EQ(wrapped.y, zero.y);
}

TEST(TextureSampling, NormalsBlendWithoutNormalising)
{
    auto store = std::make_shared<Rgb32fTextureData>();
    store->width = 2;
    store->height = 1;
    store->allocate(2);
    // A stored c decodes to 2 c - 1 in y and z but to 1 - 2 c in x, so the black right pixel
    // becomes (1, -1, -1) and the left one (0, 0, 1).
    const float left[3] = {0.5f, 0.5f, 1.f}, right[3] = {0.f, 0.f, 0.f};
    std::copy(left, left + 3, store->samples(0, 0));
    std::copy(right, right + 3, store->samples(1, 0));
    store->loaded = true;
    const auto n0 = store->getNormalNearest(UV(0.1f, 0.f), 0);
    EXPECT_FLOAT_EQ(n0.x, 0.f);
    EXPECT_FLOAT_EQ(n0.z, 1.f);
    const auto n1 = store->getNormalPix(1, 0);
    EXPECT_FLOAT_EQ(n1.x, 1.f);
    EXPECT_FLOAT_EQ(n1.y, -1.f);
    EXPECT_FLOAT_EQ(n1.z, -1.f);
    // Halfway, the decoded normals average to (0.5, -0.5, 0), about 0.71 long, so whoever needs a
    // unit vector has to normalise it.
    const auto mid = store->getNormalBilinear(UV(0.5f, 0.f), 0);
    EXPECT_FLOAT_EQ(mid.x, 0.5f);
    EXPECT_FLOAT_EQ(mid.y, -0.5f);
    EXPECT_FLOAT_EQ(mid.z, 0.f);
}

TEST(TextureSampling, PathAndDataAreFrozenOnceLoaded)
{
    Rgb32fTextureData store;
    store.setData({'a', 'b'});
    EXPECT_EQ(store.data.size(), 2u);
    // Setting a path drops the embedded bytes, so the store is left with the file as its source.
    store.setPath("/x.exr");
    EXPECT_EQ(store.path, "/x.exr");
    EXPECT_TRUE(store.data.empty());
    store.loaded = true;
    // Once loaded is set, setPath() has no effect, so the path must be given before load().
    store.setPath("/y.exr");
    EXPECT_EQ(store.path, "/x.exr");
    Rgb32fTextureData unloaded;
    auto pd = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    EXPECT_FALSE(unloaded.prepare(*pd));
}
