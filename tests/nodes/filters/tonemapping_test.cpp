#include <gtest/gtest.h>

#include <cmath>

#include "nodes/filters/hv-dragofilter.h"
#include "nodes/filters/purkinjefilter.h"
#include "nodes/filters/reinhardglobalfilter.h"
#include "nodes/filters/reinhardlocalfilter.h"
#include "tests/nodes/filters/filtertestutil.h"

using FilterTest::at;
using FilterTest::makeResult;
using FilterTest::uniform;
using GableTypes::Value;

namespace {

// The global curve in double precision, from its definition.
double reinhard(double y, double stops, double strength)
{
    const double w2 = std::pow(4.0, stops);
    const double e = 1.01 / (strength + 0.01);
    const double a = std::pow(0.18 / w2, e), b = std::pow(0.18, e);
    const double k = std::pow((1 - a) / (1 - b), strength);
    return std::pow((std::pow(k, e) + std::pow(y / w2, e)) / (1 + std::pow(k * y, e)), strength);
}

// A grey ramp over many decades: R = G = B = value.
ImageBuffer ramp(int w, int h)
{
    return makeResult({"R", "G", "B"}, w, h, [w](int, int x, int y) {
        return static_cast<float>(std::pow(10.0, -3.0 + 6.0 * (y * w + x) / 200.0));
    });
}

} // namespace

TEST(ReinhardGlobal, MatchesTheClosedForm)
{
    struct Case
    {
        float stops, strength;
    };
    const Case cases[] = {{1.f, 0.8f}, {4.f, 1.f}, {2.5f, 0.3f}, {16.f, 0.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stops << " " << c.strength);
        ReinhardGlobalFilter f("t");
        ASSERT_TRUE(f.setParameter("stops", Value(double(c.stops))));
        ASSERT_TRUE(f.setParameter("strength", Value(double(c.strength))));
        ImageBuffer before = ramp(20, 10);
        ImageBuffer r = before;
        r.gain = before.gain = 0.5;
        ASSERT_TRUE(f.filter(&r, 0, false));
        double previous = -1;
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 20; ++x) {
                const double v = at(before, 1, x, y);
                const double expected = v * reinhard(v * 0.5, c.stops, c.strength);
                ASSERT_NEAR(at(r, 1, x, y) / expected, 1.0, 2e-5) << x << " " << y;
                EXPECT_EQ(at(r, 0, x, y), at(r, 1, x, y));
                // The mapped luminance grows with the input.
                EXPECT_GE(at(r, 1, x, y), previous);
                previous = at(r, 1, x, y);
            }
        EXPECT_FALSE(r.draft);
    }
}

TEST(ReinhardGlobal, FixedPointsAndIdentities)
{
    ReinhardGlobalFilter full("t");
    ASSERT_TRUE(full.setParameter("stops", Value(3.0)));
    ASSERT_TRUE(full.setParameter("strength", Value(1.0)));
    // At full strength 0.18 stays 0.18 and W = 8 goes to 1; black stays black.
    // A luminance below 0 (a pixel filter's negative lobe beside a bright
    // edge) takes black's factor on both paths, not a NaN.
    for (bool fast : {false, true}) {
        SCOPED_TRACE(fast);
        ImageBuffer r = makeResult({"X", "Y", "Z"}, 4, 1, [](int c, int x, int) {
            const float y[4] = {0.18f, 8.f, 0.f, -0.05f};
            return c == 1 ? y[x] : 1.f;
        });
        ASSERT_TRUE(full.filter(&r, 0, fast));
        const float tolerance = fast ? 0.1f : 1e-5f; // quarter stops
        EXPECT_NEAR(at(r, 1, 0, 0), 0.18f, 0.18f * tolerance);
        EXPECT_NEAR(at(r, 1, 1, 0), 1.f, tolerance);
        EXPECT_EQ(at(r, 1, 2, 0), 0.f);
        EXPECT_NEAR(at(r, 0, 0, 0), 1.f, tolerance); // X scaled by the factor of Y
        const float black = at(r, 0, 2, 0);
        ASSERT_TRUE(std::isfinite(black));
        EXPECT_EQ(at(r, 0, 3, 0), black);
        EXPECT_EQ(at(r, 1, 3, 0), -0.05f * black);
    }

    // stops 0 leaves every pixel, on both host paths.
    ReinhardGlobalFilter none("n");
    ASSERT_TRUE(none.setParameter("stops", Value(0.0)));
    for (bool fast : {false, true}) {
        ImageBuffer before = ramp(9, 3);
        ImageBuffer g = before;
        ASSERT_TRUE(none.filter(&g, 0, fast));
        for (int x = 0; x < 9; ++x)
            EXPECT_NEAR(at(g, 2, x, 1), at(before, 2, x, 1), 1e-5f * at(before, 2, x, 1));
    }
    // Small strength: the powers overflow for bright pixels; the factor stays
    // a number and the curve stays monotonic.
    ReinhardGlobalFilter soft("s");
    ASSERT_TRUE(soft.setParameter("strength", Value(0.01)));
    ImageBuffer bright = ramp(20, 10);
    ASSERT_TRUE(soft.filter(&bright, 0, false));
    float previous = 0.f;
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) {
            ASSERT_TRUE(std::isfinite(at(bright, 1, x, y))) << x << " " << y;
            EXPECT_GE(at(bright, 1, x, y), previous * (1 - 1e-5f));
            previous = at(bright, 1, x, y);
        }
}

TEST(ReinhardGlobal, FastPassIsQuarterStopAndADraft)
{
    ReinhardGlobalFilter f("t");
    ImageBuffer precise = ramp(20, 10), fast = precise;
    ASSERT_TRUE(f.filter(&precise, 0, false));
    ASSERT_TRUE(f.filter(&fast, 0, true));
    EXPECT_TRUE(fast.draft);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x)
            EXPECT_NEAR(at(fast, 1, x, y) / at(precise, 1, x, y), 1.0, 0.05);

    // A result without colour channels has its first channel, the grey the
    // pictures draw, mapped once by the curve of its value (gain 3), in both
    // passes; the other channels stay.
    for (const bool quick : {false, true}) {
        ImageBuffer spectral = uniform({"a", "b", "c"}, 10, 2, 0.5f);
        spectral.gain = 3.0;
        ASSERT_TRUE(f.filter(&spectral, 0, quick));
        const float expected = static_cast<float>(0.5 * reinhard(1.5, f.stops, f.strength));
        for (int x = 0; x < 10; ++x) {
            EXPECT_NEAR(at(spectral, 0, x, 1), expected, (quick ? 0.05f : 1e-6f) * expected) << quick;
            EXPECT_EQ(at(spectral, 1, x, 1), 0.5f);
            EXPECT_EQ(at(spectral, 2, x, 1), 0.5f);
        }
    }

    // Refusals and the contract's order: noise channels go before the dummy
    // check; a non-raw quantity keeps them.
    ImageBuffer none;
    EXPECT_FALSE(f.filter(&none, 0, false));
    ImageBuffer noisy = ramp(4, 4);
    EXPECT_FALSE(f.filter(&noisy, 1, false));
    EXPECT_TRUE(noisy.hasMetaChannel(ImageBuffer::MetaVariance));
    EXPECT_TRUE(f.filter(&noisy, 0, false));
    EXPECT_FALSE(noisy.hasMetaChannel(ImageBuffer::MetaVariance));
    ImageBuffer empty({{0.f, "R"}, {0.f, "G"}, {0.f, "B"}}, 0, 0);
    EXPECT_TRUE(f.filter(&empty, 0, false));
    EXPECT_TRUE(f.filter(&empty, 0, true));
    EXPECT_TRUE(empty.draft);

    ASSERT_TRUE(f.setParameter("stops", Value(20.0)));
    EXPECT_EQ(f.stops, 16.f);
}

TEST(ReinhardLocal, UniformPictureFollowsTheGlobalCurveUpToItsBorders)
{
    ReinhardLocalFilter f("l");
    const int w = 61, h = 48; // a width that leaves padding in every row
    const float v = 0.7f;
    ImageBuffer r = uniform({"R", "G", "B"}, w, h, v);
    ASSERT_TRUE(f.filter(&r, 0, false));
    // The coarsest level is chosen; its average is the pixel's luminance up
    // to the kernels' truncation, up to every border: all four repeat their
    // edge pixels.
    const double expected = v * reinhard(v, 3.0, 1.0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ASSERT_NEAR(at(r, 0, x, y) / expected, 1.0, 2e-3) << x << " " << y;

    // Black stays black, stops 0 changes nothing, fast mode only marks.
    ImageBuffer black = uniform({"X", "Y", "Z"}, 16, 16, 0.f);
    ASSERT_TRUE(f.filter(&black, 0, false));
    EXPECT_EQ(at(black, 1, 8, 8), 0.f);
    ReinhardLocalFilter flat("f");
    ASSERT_TRUE(flat.setParameter("stops", Value(0.0)));
    ImageBuffer before = ramp(20, 10), g = before;
    ASSERT_TRUE(flat.filter(&g, 0, false));
    for (int x = 0; x < 20; ++x)
        EXPECT_NEAR(at(g, 1, x, 5), at(before, 1, x, 5), 2e-5f * at(before, 1, x, 5));
    ImageBuffer draft = before;
    ASSERT_TRUE(f.filter(&draft, 0, true));
    EXPECT_TRUE(draft.draft);
    EXPECT_EQ(at(draft, 1, 3, 3), at(before, 1, 3, 3));
    EXPECT_FALSE(f.filter(&draft, 2, false));
}

TEST(ReinhardLocal, KernelTables)
{
    const int radii[ReinhardLocalFilter::kScales] = {2, 2, 3, 5, 7, 12, 18};
    for (int i = 0; i < ReinhardLocalFilter::kScales; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ReinhardLocalFilter::radius(i), radii[i]);
        const auto w = ReinhardLocalFilter::weights(i);
        double sum = w[0];
        for (size_t d = 1; d < w.size(); ++d)
            sum += 2 * w[d];
        EXPECT_NEAR(sum, 1.0, 1e-4); // a Gaussian truncated at three sigma and more
    }
    EXPECT_NEAR(ReinhardLocalFilter::coefficients()[3], 0.1716614f, 1e-6);
}

TEST(Drago, MapsByTheLogarithmicCurve)
{
    DragoFilter f("d");
    ImageBuffer before = makeResult({"R", "G", "B"}, 6, 4, [](int c, int x, int y) {
        return (c + 1) * 0.1f * static_cast<float>(1 + x + 6 * y);
    });
    ImageBuffer r = before;
    r.gain = 3.0;
    ASSERT_TRUE(f.filter(&r, 0, false));
    EXPECT_EQ(r.gain, 3.0);
    // The curve from its definition, on the luminance channel G.
    double sum = 0, maximum = 0;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
            sum += at(before, 1, x, y);
            maximum = std::max<double>(maximum, at(before, 1, x, y));
        }
    const double b = 0.85f, law = sum / 24 / std::pow(b + 1 - 0.85, 5), lwMax = maximum / law;
    const double s = 1.0 / std::log10(1 + lwMax), e = std::log(b) / std::log(0.5);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
            const double lw = 1000 * at(before, 1, x, y) / law;
            const double ld = std::log(lw + 1) * s / std::log(8 * std::pow(lw / lwMax, e) + 2);
            for (int c = 0; c < 3; ++c)
                ASSERT_NEAR(at(r, c, x, y), at(before, c, x, y) / ld, 1e-4 * at(before, c, x, y) / ld);
        }

    // ld 0 keeps the pixels; a black result is refused rather than made NaN.
    DragoFilter off("o");
    ASSERT_TRUE(off.setParameter("ld", Value(0)));
    ImageBuffer same = before;
    ASSERT_TRUE(off.filter(&same, 0, false));
    EXPECT_EQ(at(same, 2, 5, 3), at(before, 2, 5, 3));
    ImageBuffer black = uniform({"R", "G", "B"}, 3, 3, 0.f);
    EXPECT_FALSE(f.filter(&black, 0, false));
    EXPECT_EQ(at(black, 0, 1, 1), 0.f);
    // A pixel of negative luminance (a pixel filter's negative lobe beside a
    // bright edge) keeps its values, as one of zero luminance does, instead
    // of becoming NaN.
    ImageBuffer lobe = makeResult({"R", "G", "B"}, 4, 1, [](int c, int x, int) {
        return x == 2 ? -0.02f * float(c + 1) : 1.f + float(x);
    });
    ASSERT_TRUE(f.filter(&lobe, 0, false));
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(at(lobe, c, 2, 0), -0.02f * float(c + 1)) << c;
    EXPECT_LT(at(lobe, 1, 3, 0), 4.f); // the others are mapped

    // Parameters: "b" clamps to [0.1, 1] in single precision, "ld" to >= 0.
    ASSERT_TRUE(f.setParameter("b", Value(2.0)));
    EXPECT_EQ(f.b, 1.f);
    ASSERT_TRUE(f.setParameter("b", Value(0.0)));
    EXPECT_EQ(f.b, 0.1f);
    ASSERT_TRUE(f.setParameter("ld", Value(-5)));
    EXPECT_EQ(f.ld, 0);

    // Noise information goes before the dummy check, stays on a refusal.
    ImageBuffer dummy = ImageBuffer::createDummy({{0.f, "R"}, {0.f, "G"}, {0.f, "B"}}, 4, 4);
    EXPECT_TRUE(f.filter(&dummy, 0, false));
    ImageBuffer noisy = before;
    EXPECT_FALSE(f.filter(&noisy, 1, false));
    EXPECT_TRUE(noisy.hasMetaChannel(ImageBuffer::MetaVariance));
}

TEST(Purkinje, ConesAndRodsBecomeXyz)
{
    const GableMath::Mat3<float> inv =
        GableMath::Mat3<float>(0.4002f, 0.7076f, -0.0808f, -0.2263f, 1.1653f, 0.0457f, 0.f, 0.f, 0.9182f).inverted();
    struct Case
    {
        float mode;
        GableMath::Vec3<float> lms; // before the inverse matrix, for L=1 M=2 S=3 R=4
    };
    const Case cases[] = {
        {1.f, GableMath::Vec3<float>(683 * 0.8501095f * 1, 683 * 2.f, 683 * 1.6043639f * 3)},
        {0.f, GableMath::Vec3<float>(683 * 0.8501095f * 2.5f * 4, 683 * 2.5f * 4, 683 * 1.6043639f * 4 * 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        PurkinjeFilter f("p");
        ASSERT_TRUE(f.setParameter("visionmode", Value(double(c.mode))));
        ImageBuffer r = makeResult({"L", "M", "S", "R", "extra"}, 3, 2, [](int ch, int, int) { return ch + 1.f; });
        ASSERT_TRUE(f.filter(&r, 0, false));
        ASSERT_EQ(r.channelCount(), 3);
        EXPECT_EQ(r.channelInfo(1), Gable::ChannelInfo(0.f, "Y", Gable::ResponseLuminous));
        const GableMath::Vec3<float> xyz = inv * c.lms;
        EXPECT_NEAR(at(r, 0, 2, 1) / xyz.x, 1.f, 1e-5);
        EXPECT_NEAR(at(r, 1, 2, 1) / xyz.y, 1.f, 1e-5);
        EXPECT_NEAR(at(r, 2, 2, 1) / xyz.z, 1.f, 1e-5);
    }
    PurkinjeFilter f("p");
    ASSERT_TRUE(f.setParameter("visionmode", Value(1.5)));
    EXPECT_EQ(f.visionmode, 1.f);
    ImageBuffer rgb = uniform({"R", "G", "B"}, 2, 2, 1.f);
    EXPECT_FALSE(f.filter(&rgb, 0, false));
    EXPECT_EQ(rgb.channelCount(), 3);
    ImageBuffer dummy = ImageBuffer::createDummy({{0.f, "L"}, {0.f, "M"}, {0.f, "S"}, {0.f, "R"}}, 2, 2);
    EXPECT_TRUE(f.filter(&dummy, 0, false));
    ASSERT_EQ(dummy.channelCount(), 3);
    EXPECT_STREQ(dummy.channelName(2), "Z");
}

// A result without colour channels (an energy sensor's "E") is drawn as the
// grey of its first channel: the local Reinhard and Drago mappings scale
// that channel once, as they scale Y of an XYZ result of that luminance,
// and leave the others.
TEST(ToneMapping, AGreyIsMappedAsTheLuminanceItShows)
{
    const auto value = [](int, int x, int y) { return 0.05f * static_cast<float>(1 + x + 7 * y); };
    ReinhardLocalFilter local("l");
    DragoFilter drago("d");
    const AbstractFilter* filters[] = {&local, &drago};
    for (const AbstractFilter* f : filters) {
        SCOPED_TRACE(f->typeName());
        ImageBuffer xyz = makeResult({"X", "Y", "Z"}, 21, 9, value);
        ImageBuffer grey = makeResult({"E", "other"}, 21, 9, value);
        xyz.gain = grey.gain = 2.0;
        ASSERT_TRUE(f->filter(&xyz, 0, false));
        ASSERT_TRUE(f->filter(&grey, 0, false));
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 21; ++x) {
                ASSERT_EQ(at(grey, 0, x, y), at(xyz, 1, x, y)) << x << " " << y;
                ASSERT_EQ(at(grey, 1, x, y), value(1, x, y)) << x << " " << y;
            }
        EXPECT_NE(at(grey, 0, 20, 8), value(0, 20, 8));
    }
    ImageBuffer none;
    EXPECT_FALSE(local.filter(&none, 0, false));
    EXPECT_FALSE(drago.filter(&none, 0, false));
}
