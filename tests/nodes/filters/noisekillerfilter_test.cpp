#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <sstream>

#include "common/common.h"
#include "gableio/gablereader.h"
#include "gableio/gablewriter.h"
#include "core/opencl/opencl.h"
#include "nodes/filters/noisekillerfilter.h"
#include "tests/nodes/filters/filtertestutil.h"
#include "tests/support/logcapture.h"

using GableTypes::Value;

namespace {

Value text(const char* s) { return Value(std::string(s)); }

// Sets the result's snr meta channel to snr(x, y).
template <class F>
void setSnr(ImageBuffer* r, F&& snr)
{
    PixBuffer<float> b(static_cast<uint32_t>(r->width), static_cast<uint32_t>(r->height));
    for (int y = 0; y < r->height; ++y)
        for (int x = 0; x < r->width; ++x)
            b.row(static_cast<uint32_t>(y))[x] = snr(x, y);
    r->metaChannels[ImageBuffer::MetaSnr] = b;
}

void setUniformSnr(ImageBuffer* r, float snr)
{
    setSnr(r, [snr](int, int) { return snr; });
}

// A step edge between 1 (left half) and 4 (right half) in every channel,
// with multiplicative Gaussian noise of relative standard deviation
// `noise`, so that the snr of every pixel is 1 / noise.
ImageBuffer noisyStep(int w, int h, int channels, float noise, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> n(0.f, noise);
    std::vector<std::string> names;
    for (int c = 0; c < channels; ++c)
        names.push_back("c" + std::to_string(c));
    ImageBuffer r = FilterTest::makeResult(names, w, h, [&](int, int x, int) {
        const float clean = x < w / 2 ? 1.f : 4.f;
        return clean * std::max(0.05f, 1.f + n(rng));
    });
    setUniformSnr(&r, 1.f / noise);
    return r;
}

struct Flatness
{
    double relativeSd = 0.0; // of the flat parts, relative to their level
    double left = 0.0;       // mean of the column just left of the edge
    double right = 0.0;      // mean of the column just right of the edge
};

// Noise left in the flat parts (two columns away from the edge and the
// borders) and the levels right at the edge.
Flatness measure(const ImageBuffer& r, int c)
{
    const int w = r.width, h = r.height;
    double sum2 = 0.0;
    int count = 0;
    for (int y = 3; y < h - 3; ++y)
        for (int x = 3; x < w - 3; ++x) {
            if (std::abs(x - w / 2) < 3 && x != w / 2 - 1)
                continue;
            const double level = x < w / 2 ? 1.0 : 4.0;
            const double d = FilterTest::at(r, c, x, y) / level - 1.0;
            sum2 += d * d;
            ++count;
        }
    Flatness f;
    f.relativeSd = std::sqrt(sum2 / count);
    for (int y = 0; y < h; ++y) {
        f.left += FilterTest::at(r, c, w / 2 - 1, y) / h;
        f.right += FilterTest::at(r, c, w / 2, y) / h;
    }
    return f;
}

NoiseKillerFilter killer(const char* method, const char* quality = "fast", float strength = 4.f)
{
    NoiseKillerFilter f("nk");
    EXPECT_TRUE(f.setParameter("method", text(method)));
    EXPECT_TRUE(f.setParameter("quality", text(quality)));
    EXPECT_TRUE(f.setParameter("strength", Value(static_cast<double>(strength))));
    return f;
}

} // namespace

TEST(NoiseKiller, DefaultsAndParameterList)
{
    NoiseKillerFilter f("d");
    EXPECT_EQ(f.typeName(), "noisekiller");
    EXPECT_EQ(f.method, 0);
    EXPECT_EQ(f.quality, 0);
    EXPECT_EQ(f.strength, 4.f);
    const ParameterList p = f.parameters();
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[0]->name(), "enabled");
    EXPECT_EQ(p[1]->name(), "method");
    EXPECT_EQ(p[2]->name(), "strength");
    EXPECT_EQ(p[2]->realValue(), 4.0);
    EXPECT_EQ(p[2]->realMax(), 10.0);
    // "quality" exists only under "blaster"; "snr" is listed so that a node
    // in that mode is written with a word the reader knows.
    const std::vector<std::string> names = {"fuser", "tenser", "ultra", "blaster", "snr"};
    ASSERT_EQ(p[1]->choiceNames(), names);
    const auto& lists = p[1]->conditionalLists();
    ASSERT_EQ(lists.size(), 5u);
    for (size_t i = 0; i < lists.size(); ++i)
        EXPECT_EQ(lists[i].size(), i == 3 ? 1u : 0u) << i;
    EXPECT_EQ(lists[3][0]->name(), "quality");

    f.strength = 2.5f;
    f.quality = 2;
    f.method = 3;
    std::unique_ptr<AbstractSceneNode> copy(f.clone());
    auto* c = dynamic_cast<NoiseKillerFilter*>(copy.get());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->strength, 2.5f);
    EXPECT_EQ(c->quality, 2);
    EXPECT_EQ(c->method, 3);
}

TEST(NoiseKiller, MethodAndQualityWords)
{
    struct Case
    {
        const char* name;
        const char* word;
        bool accepted;
        int method, quality; // afterwards, starting from method 3, quality 1
    };
    const Case cases[] = {
        {"method", "fuser", true, 0, 1},   {"method", "fuser2d", true, 0, 1}, {"method", "tenser", true, 1, 1},
        {"method", "musigny", true, 1, 1}, {"method", "ultra", true, 2, 1},   {"method", "fuser2", true, 2, 1},
        {"method", "blaster", true, 3, 1}, {"method", "snr", true, 4, 1},     {"method", "Fuser", false, 3, 1},
        {"method", "median", false, 3, 1}, {"quality", "fast", true, 3, 0},   {"quality", "low", true, 3, 0},
        {"quality", "medium", true, 3, 1}, {"quality", "high", true, 3, 2},   {"quality", "veryhigh", true, 3, 3},
        {"quality", "ultra", false, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.word);
        NoiseKillerFilter f("m");
        f.method = 3;
        f.quality = 1;
        EXPECT_EQ(f.setParameter(c.name, text(c.word)), c.accepted);
        EXPECT_EQ(f.method, c.method);
        EXPECT_EQ(f.quality, c.quality);
    }
    // The list reports the mode, whatever word chose it.
    NoiseKillerFilter f("m");
    ASSERT_TRUE(f.setParameter("method", text("musigny")));
    EXPECT_EQ(f.parameters()[1]->choiceIndex(), 1);
    ASSERT_TRUE(f.setParameter("method", text("snr")));
    EXPECT_EQ(f.parameters()[1]->choiceIndex(), 4);
}

TEST(NoiseKiller, StrengthsAreClampedAndAveraged)
{
    struct Case
    {
        Value value;
        bool ok;
        float stored;
    };
    const Case cases[] = {{Value(12.0), true, 10.f}, {Value(-3.0), true, 0.f}, {text("abc"), false, 0.f},
                          {Value(6.5), true, 6.5f}, {text("2.25"), true, 2.25f}};
    for (const Case& c : cases) {
        NoiseKillerFilter f("s");
        EXPECT_EQ(f.setParameter("strength", c.value), c.ok);
        EXPECT_EQ(f.strength, c.stored);
    }
    NoiseKillerFilter f("s");
    EXPECT_TRUE(f.setParameter("strength_GN", Value(6.0)));
    EXPECT_EQ(f.strength, 3.f);
    EXPECT_TRUE(f.setParameter("strength_IN", Value(2.0)));
    EXPECT_EQ(f.strength, 4.f);
    EXPECT_TRUE(f.setParameter("strength_IN", Value(30.0)));
    EXPECT_EQ(f.strengthIN, 10.f);
    EXPECT_EQ(f.strength, 8.f);
    EXPECT_TRUE(f.setParameter("strength", Value(7.0)));
    EXPECT_EQ(f.strength, 7.f);
    EXPECT_EQ(f.strengthGN, 6.f);
    EXPECT_EQ(f.strengthIN, 10.f);
    // Unknown names are accepted and change nothing; "enabled" still works.
    EXPECT_TRUE(f.setParameter("radius", Value(3.0)));
    EXPECT_EQ(f.strength, 7.f);
    EXPECT_TRUE(f.setParameter("enabled", Value(false)));
    EXPECT_FALSE(f.enabled);
}

// A node written to a document reads back with its settings, the "snr"
// mode among them.
TEST(NoiseKiller, DocumentRoundTrip)
{
    AbstractFilter::registerTypes();
    struct Case
    {
        const char* method;
        const char* quality;
        int code;
    };
    const Case cases[] = {{"blaster", "high", 3}, {"snr", "fast", 4}, {"musigny", "fast", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        NoiseKillerFilter f = killer(c.method, c.quality, 2.5f);
        std::stringstream stream;
        {
            std::unique_ptr<GableIO::Writer> writer = GableIO::Writer::createFromFormat(&stream, "lyxml");
            ASSERT_TRUE(writer);
            writer->openScene("lyricroot");
            f.writeToScene(writer.get(), "");
            writer->closeScene();
        }
        std::stringstream in(stream.str());
        std::unique_ptr<GableIO::Reader> reader = GableIO::Reader::createFormatReader(&in, true);
        ASSERT_TRUE(reader && reader->openScene("lyricroot"));
        AbstractSceneNode::Ptr node;
        while (!node && !reader->atEnd() && !reader->hasError()) {
            reader->readNext();
            if (reader->isStartElement())
                node = AbstractSceneNode::readNodeFromScene(reader.get());
        }
        auto* back = dynamic_cast<NoiseKillerFilter*>(node.get());
        ASSERT_TRUE(back) << stream.str();
        EXPECT_EQ(back->method, c.code);
        EXPECT_EQ(back->quality, f.quality);
        EXPECT_EQ(back->strength, 2.5f);
    }
}

TEST(NoiseKiller, DispatchAndNoiseChannels)
{
    const auto value = [](int c, int x, int y) { return 0.5f + c + 0.25f * ((x * 7 + y * 3) % 5); };
    auto withNoise = [&] {
        ImageBuffer r = FilterTest::makeResult({"R", "G", "B"}, 6, 5, value);
        PixBuffer<float>* spp = r.writableChannel(ImageBuffer::MetaSpp);
        PixBuffer<float>* var = r.writableChannel(ImageBuffer::MetaVariance);
        for (uint32_t y = 0; y < 5; ++y)
            for (uint32_t x = 0; x < 6; ++x) {
                spp->row(y)[x] = 16.f;
                var->row(y)[x] = 400.f;
            }
        return r;
    };
    auto unchanged = [&](const ImageBuffer& r) {
        for (int c = 0; c < 3; ++c)
            for (int y = 0; y < 5; ++y)
                for (int x = 0; x < 6; ++x)
                    if (FilterTest::at(r, c, x, y) != value(c, x, y))
                        return false;
        return true;
    };
    NoiseKillerFilter f("nk");

    // Quantities above 5, negative ones among them, are refused untouched.
    for (int q : {6, -1}) {
        ImageBuffer r = withNoise();
        EXPECT_FALSE(f.filter(&r, q, false));
        EXPECT_TRUE(r.hasMetaChannel(ImageBuffer::MetaVariance));
        EXPECT_FALSE(r.hasMetaChannel(ImageBuffer::MetaSnr));
    }
    // The fast request only consumes the noise information.
    {
        ImageBuffer r = withNoise();
        EXPECT_TRUE(f.filter(&r, 0, true));
        EXPECT_TRUE(r.draft);
        EXPECT_TRUE(unchanged(r));
        EXPECT_FALSE(r.hasNoiseInfo());
        EXPECT_TRUE(r.hasMetaChannel(ImageBuffer::MetaDepth));
    }
    // Without variance (and snr) there is nothing to work from.
    {
        ImageBuffer r = withNoise();
        r.metaChannels.erase(ImageBuffer::MetaVariance);
        EXPECT_FALSE(f.filter(&r, 0, false));
        EXPECT_TRUE(r.hasMetaChannel(ImageBuffer::MetaSpp));
        EXPECT_TRUE(unchanged(r));
    }
    // "snr" smooths nothing but still consumes the noise information.
    {
        NoiseKillerFilter s("s");
        ASSERT_TRUE(s.setParameter("method", text("snr")));
        ImageBuffer r = withNoise();
        EXPECT_TRUE(s.filter(&r, 5, false));
        EXPECT_TRUE(unchanged(r));
        EXPECT_FALSE(r.hasNoiseInfo());
    }
    // A dummy result gets its snr made and dropped; no channels: refused.
    {
        ImageBuffer d = ImageBuffer::createDummy({{0.f, "R"}}, 4, 4);
        d.metaChannels[ImageBuffer::MetaVariance] = PixBuffer<float>(4, 4);
        d.metaChannels[ImageBuffer::MetaSpp] = PixBuffer<float>(4, 4);
        EXPECT_TRUE(f.filter(&d, 0, false));
        EXPECT_FALSE(d.hasNoiseInfo());
        ImageBuffer empty;
        EXPECT_FALSE(f.filter(&empty, 0, false));
    }
    // Filtering consumes the noise information: a second noise killer of
    // the same chain has none left.
    {
        ImageBuffer r = withNoise();
        EXPECT_TRUE(f.filter(&r, 0, false));
        EXPECT_FALSE(r.hasNoiseInfo());
        EXPECT_TRUE(r.hasMetaChannel(ImageBuffer::MetaDepth));
        EXPECT_FALSE(f.filter(&r, 0, false));
    }
}

TEST(NoiseKiller, UltraOnTheHostIsSCWithAWarning)
{
    ImageBuffer a = noisyStep(12, 9, 3, 0.2f, 7);
    ImageBuffer b = a;
    LogCapture::instance().clear();
    EXPECT_TRUE(killer("ultra").filter(&a, 0, false));
    EXPECT_TRUE(LogCapture::instance().contains(
        kWarning, "Ultra Noise Killer mode is only available when OpenCL is activated. Using Fuser mode instead"));
    EXPECT_TRUE(killer("fuser").filter(&b, 0, false));
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 12; ++x)
                ASSERT_EQ(FilterTest::at(a, c, x, y), FilterTest::at(b, c, x, y));
}

// Every host mode keeps a uniform picture, reduces noise of known variance
// in the flat parts and keeps a step edge.
TEST(NoiseKiller, HostModesSmoothNoiseAndKeepEdges)
{
    struct Case
    {
        const char* method;
        const char* quality;
        float strength;
        double maxSdRatio; // noise left over noise given
    };
    // BL weighs patches by exp(-5 M) with M the patch dissimilarity over
    // (0.75 strength)^2 per unit of noise: it needs a high strength to mix
    // pixels whose noise is 10 %.
    const Case cases[] = {{"fuser", "fast", 4.f, 0.8}, {"tenser", "fast", 4.f, 0.8}, {"blaster", "fast", 10.f, 0.8},
                          {"blaster", "medium", 10.f, 0.8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.quality);
        const NoiseKillerFilter f = killer(c.method, c.quality, c.strength);

        ImageBuffer flat = FilterTest::uniform({"R", "G", "B"}, 11, 9, 0.37f);
        setUniformSnr(&flat, 5.f);
        ASSERT_TRUE(f.filter(&flat, 0, false));
        for (int ch = 0; ch < 3; ++ch)
            for (int y = 0; y < 9; ++y)
                for (int x = 0; x < 11; ++x)
                    ASSERT_NEAR(FilterTest::at(flat, ch, x, y), 0.37f, 2e-6f) << ch << " " << x << " " << y;

        const float noise = 0.1f;
        ImageBuffer r = noisyStep(32, 24, 3, noise, 11);
        const Flatness before = measure(r, 1);
        ASSERT_TRUE(f.filter(&r, 0, false));
        const Flatness after = measure(r, 1);
        EXPECT_NEAR(before.relativeSd, noise, 0.02);
        EXPECT_LT(after.relativeSd, c.maxSdRatio * noise);
        // The edge is a jump by 4: smoothing across it would bring the two
        // columns next to it towards 2.5.
        EXPECT_NEAR(after.left, 1.0, 0.1);
        EXPECT_NEAR(after.right, 4.0, 0.4);
    }
}

namespace {

// Two pixels above each other, values a and b, both of snr S: SC mode mixes
// only along the column. Per vertical pass each pixel keeps `self` times
// its own logarithm and gains `other` times exp(-D / (sigma s)^2) of its
// neighbour's, with D the squared log difference, sigma = 1/S and
// s = strength / 2. The result after two rounds, in double precision.
std::pair<double, double> twoPixelSC(double a, double b, double snr, double strength, double self, double other)
{
    double la = std::log(a), lb = std::log(b);
    const double scale = (1.0 / snr) * 0.5 * strength;
    for (int round = 0; round < 2; ++round) {
        const double d = (la - lb) * (la - lb);
        const double w = other * std::exp(-d / (scale * scale));
        const double na = (self * la + w * lb) / (self + w);
        const double nb = (self * lb + w * la) / (self + w);
        la = na;
        lb = nb;
    }
    return {std::exp(la), std::exp(lb)};
}

} // namespace

// The bilateral weight of SC mode against its closed form: the host window
// is cut at the border (the neighbour is at tap 1 of the 2-pixel Gaussian).
TEST(NoiseKiller, SCWeightsOnTwoPixels)
{
    const double g0 = 0.19741265, g1 = 0.17466632;
    // snr chosen so that D / (sigma s)^2 is 1 in the first round.
    const double snr = 2.0 / std::log(2.0);
    ImageBuffer r = FilterTest::makeResult({"Y"}, 1, 2, [](int, int, int y) { return y == 0 ? 1.f : 2.f; });
    setUniformSnr(&r, static_cast<float>(snr));
    ASSERT_TRUE(killer("fuser").filter(&r, 0, false));
    const auto [a, b] = twoPixelSC(1.0, 2.0, snr, 4.0, g0, g1);
    // The noise level comes from the processor's fast reciprocal.
    EXPECT_NEAR(FilterTest::at(r, 0, 0, 0), a, 1e-3 * a);
    EXPECT_NEAR(FilterTest::at(r, 0, 0, 1), b, 1e-3 * b);
    EXPECT_GT(FilterTest::at(r, 0, 0, 0), 1.1f); // it did mix
}

namespace {

// Two pixels side by side, values a < b, both of snr S: each step moves a
// pixel's logarithm by at most `limit` times the gap towards where the TV
// flow would take it with the fidelity 2.0547 / s^2 + 2.1237 / s pulling it
// back implicitly, s = strength ln(1 + 1 / (S - 1)). The result after the
// twenty steps.
std::pair<double, double> twoPixelTV(double a, double b, double snr, double strength, double limit)
{
    const double s = strength * std::log(1.0 + 1.0 / (snr - 1.0));
    const double lambda = 2.0547 / (s * s) + 2.1237 / s;
    const double ua = std::log(a), ub = std::log(b);
    double va = 0.0, vb = 0.0, dt = 0.5;
    for (int k = 0; k < 20; ++k) {
        dt *= 0.9;
        const double gap = (ub + vb) - (ua + va);
        const double l = std::fabs(gap) * limit;
        const double sign = gap > 0 ? 1.0 : gap < 0 ? -1.0 : 0.0;
        const double na = va + std::clamp((va + dt * sign) / (1.0 + dt * lambda) - va, -dt * l, dt * l);
        const double nb = vb + std::clamp((vb - dt * sign) / (1.0 + dt * lambda) - vb, -dt * l, dt * l);
        va = na;
        vb = nb;
    }
    return {std::exp(ua + va), std::exp(ub + vb)};
}

} // namespace

TEST(NoiseKiller, TVFlowOnTwoPixels)
{
    ImageBuffer r = FilterTest::makeResult({"Y"}, 2, 1, [](int, int x, int) { return x == 0 ? 1.f : 2.f; });
    setUniformSnr(&r, 3.f);
    ASSERT_TRUE(killer("tenser").filter(&r, 0, false));
    const auto [a, b] = twoPixelTV(1.0, 2.0, 3.0, 4.0, 0.707);
    EXPECT_NEAR(FilterTest::at(r, 0, 0, 0), a, 1e-5 * a);
    EXPECT_NEAR(FilterTest::at(r, 0, 1, 0), b, 1e-5 * b);
    EXPECT_GT(FilterTest::at(r, 0, 0, 0), 1.1f);
}

namespace {

// Two pixels side by side, values a and b, snr S: the one usable offset
// pairs them, its 7 x 7 box mean is the one dissimilarity over 49, and each
// pixel becomes the mean of itself and its neighbour weighted by the noise
// weight B = S / (0.75 strength) and the patch weight exp(-5 M).
std::pair<double, double> twoPixelBL(double a, double b, double snr, double strength)
{
    const double B = snr / (0.75 * strength);
    const double d = B * B * std::pow(std::log(a) - std::log(b), 2.0);
    const double c = std::exp(-5.0 * d / 49.0);
    return {(B * a + c * B * b) / (B + c * B), (B * b + c * B * a) / (B + c * B)};
}

} // namespace

TEST(NoiseKiller, BLWeightsOnTwoPixels)
{
    ImageBuffer r = FilterTest::makeResult({"Y"}, 2, 1, [](int, int x, int) { return x == 0 ? 1.f : 2.f; });
    setUniformSnr(&r, 6.f);
    ASSERT_TRUE(killer("blaster").filter(&r, 0, false));
    const auto [a, b] = twoPixelBL(1.0, 2.0, 6.0, 4.0);
    EXPECT_NEAR(FilterTest::at(r, 0, 0, 0), a, 1e-5 * a);
    EXPECT_NEAR(FilterTest::at(r, 0, 1, 0), b, 1e-5 * b);
    EXPECT_GT(FilterTest::at(r, 0, 0, 0), 1.1f);
}

// Pixels without a usable snr: SC and BL keep them and never let them
// contribute.
TEST(NoiseKiller, PixelsWithoutUsableSnr)
{
    const float bad[] = {0.f, -2.f, NAN, INFINITY};
    for (float s : bad) {
        SCOPED_TRACE(s);
        ImageBuffer r = FilterTest::makeResult({"Y"}, 7, 7, [](int, int x, int y) { return 1.f + 0.1f * ((x + 2 * y) % 3); });
        setSnr(&r, [s](int x, int y) { return x == 3 && y == 3 ? s : 8.f; });
        r.line(0, 3)[3] = 50.f; // an outlier that must neither move nor spread
        ASSERT_TRUE(killer("fuser").filter(&r, 0, false));
        EXPECT_NEAR(FilterTest::at(r, 0, 3, 3), 50.f, 50.f * 1e-5f);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 7; ++x)
                if (x != 3 || y != 3) {
                    EXPECT_LT(FilterTest::at(r, 0, x, y), 1.25f) << x << " " << y;
                }
    }
    for (float s : {0.f, -2.f, NAN}) {
        SCOPED_TRACE(s);
        ImageBuffer r = FilterTest::uniform({"Y"}, 9, 9, 2.f);
        r.line(0, 4)[4] = 7.f;
        setSnr(&r, [s](int x, int y) { return x == 4 && y == 4 ? s : 10.f; });
        ASSERT_TRUE(killer("blaster").filter(&r, 0, false));
        EXPECT_EQ(FilterTest::at(r, 0, 4, 4), 7.f);
        EXPECT_NEAR(FilterTest::at(r, 0, 3, 4), 2.f, 1e-5f);
    }
    ImageBuffer z = FilterTest::uniform({"Y"}, 5, 5, 3.f);
    setUniformSnr(&z, 0.f);
    ASSERT_TRUE(killer("blaster").filter(&z, 0, false));
    EXPECT_EQ(FilterTest::at(z, 0, 2, 2), 3.f);
}

// A lamp on black as a rendering gives it: a bright square of high snr on
// black without variance (snr not a number). Every mode keeps the black
// black and the square's pixels where they were; TV's explicit fidelity step
// swung the square's edge by factors of up to 20 and BL lit a ring in the
// dark around it.
TEST(NoiseKiller, LampOnBlackKeepsItsEdgeAndItsDark)
{
    for (const char* method : {"fuser", "tenser", "blaster"}) {
        SCOPED_TRACE(method);
        const auto lit = [](int x, int y) { return x >= 8 && x < 16 && y >= 6 && y < 14; };
        ImageBuffer r = FilterTest::makeResult({"X", "Y", "Z"}, 24, 20, [&](int c, int x, int y) {
            return lit(x, y) ? (c + 1) * (1.f + 0.003f * ((x * 7 + y * 3) % 5)) : 0.f;
        });
        setSnr(&r, [&](int x, int y) { return lit(x, y) ? 300.f : NAN; });
        const ImageBuffer before = r;
        ASSERT_TRUE(killer(method).filter(&r, 0, false));
        for (int c = 0; c < 3; ++c)
            for (int y = 0; y < 20; ++y)
                for (int x = 0; x < 24; ++x) {
                    const float v = FilterTest::at(r, c, x, y), v0 = FilterTest::at(before, c, x, y);
                    if (lit(x, y))
                        ASSERT_NEAR(v, v0, 0.01f * v0) << c << " " << x << " " << y;
                    else
                        ASSERT_LT(v, 1e-20f) << c << " " << x << " " << y;
                }
    }
}

// Black and negative values enter as the logarithm of 1e-30: nothing
// becomes NaN, black comes back as about 1e-30.
TEST(NoiseKiller, BlackPixelsStayFinite)
{
    for (const char* method : {"fuser", "tenser", "blaster"}) {
        SCOPED_TRACE(method);
        ImageBuffer r = FilterTest::makeResult({"R", "G"}, 8, 6, [](int c, int x, int) {
            return c == 0 ? (x < 4 ? 0.f : 1.f) : (x == 2 ? -1.f : 0.5f);
        });
        setUniformSnr(&r, 4.f);
        ASSERT_TRUE(killer(method).filter(&r, 0, false));
        for (int c = 0; c < 2; ++c)
            for (int y = 0; y < 6; ++y)
                for (int x = 0; x < 8; ++x) {
                    const float v = FilterTest::at(r, c, x, y);
                    ASSERT_TRUE(std::isfinite(v)) << c << " " << x << " " << y;
                    // BL mixes the values themselves, the others their logarithms.
                    if (std::string(method) != "blaster" || c == 0) {
                        ASSERT_GE(v, 0.f);
                    }
                }
        EXPECT_LT(FilterTest::at(r, 0, 0, 3), 1e-20f);
        EXPECT_NEAR(FilterTest::at(r, 0, 7, 3), 1.f, 0.05f);
    }
}

namespace {

// A +inf pixel in one channel and a NaN in the other, on a noisy step; the
// reference holds the noisy value there in the first channel and a 0 in the
// second. The +inf pixel is left out of the TV flow and stays +inf, its
// neighbours smoothed nearly as in the reference and every pixel beyond the
// flow's reach (20 steps) exactly so; the NaN enters as black, as a 0 does.
void checkTVWithNonFinitePixels(const std::function<ImageBuffer(const ImageBuffer&)>& run)
{
    const int w = 48, h = 40, ix = 10, iy = 20, nx = 30, ny = 12;
    ImageBuffer reference = noisyStep(w, h, 2, 0.2f, 7);
    reference.line(1, ny)[nx] = 0.f;
    ImageBuffer bad = reference;
    bad.line(0, iy)[ix] = INFINITY;
    bad.line(1, ny)[nx] = NAN;
    const ImageBuffer got = run(bad), want = run(reference);
    EXPECT_EQ(FilterTest::at(got, 0, ix, iy), INFINITY);
    EXPECT_LT(FilterTest::at(got, 1, nx, ny), 1e-20f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            EXPECT_EQ(FilterTest::at(got, 1, x, y), FilterTest::at(want, 1, x, y)) << x << " " << y;
            if (x == ix && y == iy)
                continue;
            const float v = FilterTest::at(got, 0, x, y), v0 = FilterTest::at(want, 0, x, y);
            if (std::abs(x - ix) + std::abs(y - iy) > 20)
                ASSERT_EQ(v, v0) << x << " " << y;
            else
                ASSERT_NEAR(v, v0, 0.05f * v0) << x << " " << y;
        }
}

} // namespace

TEST(NoiseKiller, TVLeavesAnInfinitePixelOutOfTheFlow)
{
    checkTVWithNonFinitePixels([](const ImageBuffer& in) {
        ImageBuffer r = in;
        EXPECT_TRUE(killer("tenser").filter(&r, 0, false));
        return r;
    });
}

// Tiny and degenerate inputs: one-pixel results and narrow images keep
// finite values; a strength of 0 smooths nothing; a pixel without variance
// (infinite snr) does not turn its neighbours into NaN.
TEST(NoiseKiller, DegenerateInputs)
{
    for (const char* method : {"fuser", "tenser", "blaster"}) {
        SCOPED_TRACE(method);
        ImageBuffer one = FilterTest::uniform({"R"}, 1, 1, 0.8f);
        setUniformSnr(&one, 3.f);
        ASSERT_TRUE(killer(method).filter(&one, 0, false));
        EXPECT_NEAR(FilterTest::at(one, 0, 0, 0), 0.8f, 1e-6f);

        ImageBuffer narrow = noisyStep(5, 12, 2, 0.2f, 3);
        ASSERT_TRUE(killer(method, "medium").filter(&narrow, 0, false));
        for (int c = 0; c < 2; ++c)
            for (int y = 0; y < 12; ++y)
                for (int x = 0; x < 5; ++x)
                    ASSERT_TRUE(std::isfinite(FilterTest::at(narrow, c, x, y)));

        ImageBuffer r = noisyStep(10, 8, 1, 0.2f, 5);
        const ImageBuffer before = r;
        ASSERT_TRUE(killer(method, "fast", 0.f).filter(&r, 0, false));
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 10; ++x)
                ASSERT_NEAR(FilterTest::at(r, 0, x, y), FilterTest::at(before, 0, x, y),
                            1e-5f * FilterTest::at(before, 0, x, y));

        ImageBuffer s = noisyStep(10, 8, 1, 0.2f, 9);
        setSnr(&s, [](int x, int y) { return x == 2 && y == 2 ? INFINITY : 5.f; });
        ASSERT_TRUE(killer(method).filter(&s, 0, false));
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 10; ++x)
                ASSERT_TRUE(std::isfinite(FilterTest::at(s, 0, x, y))) << x << " " << y;
    }
}

TEST(NoiseKiller, BLKeepsTheDepthChannel)
{
    ImageBuffer r = noisyStep(9, 7, 2, 0.1f, 1);
    PixBuffer<float>* depth = r.writableChannel(ImageBuffer::MetaDepth);
    ASSERT_TRUE(depth);
    depth->row(3)[4] = 12.5f;
    ASSERT_TRUE(killer("blaster").filter(&r, 0, false));
    ASSERT_TRUE(r.hasMetaChannel(ImageBuffer::MetaDepth));
    EXPECT_EQ(r.constChannel(ImageBuffer::MetaDepth)->row(3)[4], 12.5f);
}

// The box means of the non-local means: windows clipped to the region,
// the same mean whatever the clipping would otherwise change.
TEST(NoiseKiller, BoxMeansClipToTheRegion)
{
    PixBuffer<float> in(10, 6), out(10, 6);
    for (uint32_t y = 0; y < 6; ++y)
        for (uint32_t x = 0; x < 10; ++x)
            in.row(y)[x] = static_cast<float>(x + 10 * y);
    NoiseKillerFilter::pixBufferXConvol(in, &out, 2, 8, 1, 5, 3);
    for (int y = 1; y < 5; ++y)
        for (int x = 2; x < 8; ++x) {
            double s = 0.0;
            for (int j = std::max(x - 3, 2); j <= std::min(x + 3, 7); ++j)
                s += j + 10 * y;
            EXPECT_NEAR(out.row(static_cast<uint32_t>(y))[x], s / 7.0, 1e-5) << x << " " << y;
        }
    EXPECT_EQ(out.row(0)[3], 0.f); // outside the region: untouched
    EXPECT_EQ(out.row(2)[9], 0.f);
    std::vector<double> scratch(10);
    PixBuffer<float> col(10, 6);
    NoiseKillerFilter::pixBufferYConvol(in, &col, 0, 10, 0, 6, 3, scratch.data());
    for (int y = 0; y < 6; ++y) {
        double s = 0.0;
        for (int j = std::max(y - 3, 0); j <= std::min(y + 3, 5); ++j)
            s += 4 + 10 * j;
        EXPECT_NEAR(col.row(static_cast<uint32_t>(y))[4], s / 7.0, 1e-5) << y;
    }
}

// ---------------------------------------------------------------------------
// The device paths, on the first OpenCL device (pocl on a machine without a
// GPU). One context serves every test here: the noise killer builds its
// program once per process.

namespace {

using FilterTest::sharedDevice;

class NoiseKillerOnDevice : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!sharedDevice() || !sharedDevice()->isValid())
            GTEST_SKIP() << "no OpenCL device";
        saved = Common::clContext();
        Common::clContext() = *sharedDevice();
        ASSERT_TRUE(NoiseKillerFilter::getProgram()->isValid());
    }
    void TearDown() override { Common::clContext() = saved; }

    static ImageBuffer run(const NoiseKillerFilter& f, const ImageBuffer& host)
    {
        ImageBuffer r = host;
        r.switchToOpencl();
        EXPECT_TRUE(r.onDevice());
        EXPECT_TRUE(f.filter(&r, 0, false));
        EXPECT_FALSE(r.hasNoiseInfo());
        return r.copyToHost();
    }

    opencl::Context saved;
};

} // namespace

TEST_F(NoiseKillerOnDevice, ModesSmoothNoiseAndKeepEdges)
{
    struct Case
    {
        const char* method;
        const char* quality;
        float strength;
        double maxSdRatio;
        bool sharpens; // ultra sharpens: the edge overshoots but is not smoothed over
    };
    // Six channels: more than one work item's worth of four.
    const Case cases[] = {{"fuser", "fast", 4.f, 0.8, false}, {"tenser", "fast", 4.f, 0.8, false},
                          {"ultra", "fast", 4.f, 0.8, true}, {"blaster", "fast", 10.f, 0.8, false},
                          {"blaster", "medium", 10.f, 0.8, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.quality);
        const NoiseKillerFilter f = killer(c.method, c.quality, c.strength);
        ImageBuffer flat = FilterTest::makeResult({"a", "b", "c", "d", "e", "f"}, 11, 9,
                                                  [](int ch, int, int) { return 0.2f + 0.3f * ch; });
        setUniformSnr(&flat, 5.f);
        const ImageBuffer out = run(f, flat);
        for (int ch = 0; ch < 6; ++ch)
            for (int y = 0; y < 9; ++y)
                for (int x = 0; x < 11; ++x)
                    ASSERT_NEAR(FilterTest::at(out, ch, x, y), 0.2f + 0.3f * ch, 2e-5f * (1.f + ch))
                        << ch << " " << x << " " << y;

        const float noise = 0.1f;
        const ImageBuffer r = noisyStep(32, 24, 6, noise, 11);
        const ImageBuffer smoothed = run(f, r);
        for (int ch : {0, 5}) {
            const Flatness after = measure(smoothed, ch);
            EXPECT_NEAR(measure(r, ch).relativeSd, noise, 0.02);
            EXPECT_LT(after.relativeSd, c.maxSdRatio * noise);
            if (c.sharpens) {
                EXPECT_LT(after.left, 1.1);
                EXPECT_GT(after.right, 3.6);
            } else {
                EXPECT_NEAR(after.left, 1.0, 0.1);
                EXPECT_NEAR(after.right, 4.0, 0.4);
            }
        }
    }
}

// BL computes the same sums on the device as on the host (up to the fast
// logarithm and exponential and the single-precision box sums), the border
// bands of every offset and shift included. (TV is not compared: its flow
// limit differs on purpose, 0.707 on the host, sqrt(1/2) on the device, and
// the flow near an edge is sensitive to it.)
TEST_F(NoiseKillerOnDevice, BLMatchesTheHost)
{
    struct Case
    {
        const char* method;
        const char* quality;
        float tolerance;
    };
    const Case cases[] = {{"blaster", "fast", 2e-4f}, {"blaster", "medium", 2e-4f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.quality);
        const NoiseKillerFilter f = killer(c.method, c.quality);
        ImageBuffer host = noisyStep(17, 13, 3, 0.15f, 21);
        setSnr(&host, [](int x, int y) { return x == 5 && y == 4 ? 0.f : 3.f + 0.5f * ((x * y) % 4); });
        const ImageBuffer device = run(f, host);
        ASSERT_TRUE(f.filter(&host, 0, false));
        for (int ch = 0; ch < 3; ++ch)
            for (int y = 0; y < 13; ++y)
                for (int x = 0; x < 17; ++x) {
                    const float h = FilterTest::at(host, ch, x, y);
                    ASSERT_NEAR(FilterTest::at(device, ch, x, y), h, c.tolerance * h) << ch << " " << x << " " << y;
                }
    }
}

TEST_F(NoiseKillerOnDevice, PixelsWithoutUsableSnrKeepTheirValue)
{
    for (const char* method : {"fuser", "tenser"}) {
        SCOPED_TRACE(method);
        ImageBuffer r = FilterTest::uniform({"Y"}, 9, 9, 1.f);
        r.line(0, 4)[4] = 50.f;
        setSnr(&r, [](int x, int y) { return x == 4 && y == 4 ? 0.f : 8.f; });
        const ImageBuffer out = run(killer(method), r);
        if (std::string(method) == "fuser") {
            EXPECT_NEAR(FilterTest::at(out, 0, 4, 4), 50.f, 50.f * 1e-4f);
            EXPECT_NEAR(FilterTest::at(out, 0, 3, 4), 1.f, 1e-4f);
        }
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 9; ++x)
                ASSERT_TRUE(std::isfinite(FilterTest::at(out, 0, x, y)));
    }
    // Strength 0 smooths nothing in any mode.
    for (const char* method : {"fuser", "tenser", "blaster"}) {
        SCOPED_TRACE(method);
        const ImageBuffer r = noisyStep(10, 8, 2, 0.2f, 4);
        const ImageBuffer out = run(killer(method, "fast", 0.f), r);
        for (int c = 0; c < 2; ++c)
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 10; ++x)
                    ASSERT_NEAR(FilterTest::at(out, c, x, y), FilterTest::at(r, c, x, y),
                                2e-5f * FilterTest::at(r, c, x, y)) << c << " " << x << " " << y;
    }
}

// On the device the window reads the edge pixel again beyond the border:
// of the taps -8 ... 8 of the first pixel, -8 ... 0 fall on itself and
// 1 ... 8 on its neighbour; the pass along the row sees one pixel only.
TEST_F(NoiseKillerOnDevice, SCWeightsOnTwoPixels)
{
    const double g[9] = {0.19741265, 0.17466632, 0.12097758, 0.06559062, 0.027834684,
                         0.0092447102, 0.0024027228, 0.00048860908, 7.7724457e-05};
    double self = 0.0, other = 0.0;
    for (int i = 0; i <= 8; ++i) {
        self += g[i];
        other += i > 0 ? g[i] : 0.0;
    }
    const double snr = 2.0 / std::log(2.0);
    ImageBuffer r = FilterTest::makeResult({"Y"}, 1, 2, [](int, int, int y) { return y == 0 ? 1.f : 2.f; });
    setUniformSnr(&r, static_cast<float>(snr));
    const ImageBuffer out = run(killer("fuser"), r);
    const auto [a, b] = twoPixelSC(1.0, 2.0, snr, 4.0, self, other);
    EXPECT_NEAR(FilterTest::at(out, 0, 0, 0), a, 1e-4 * a);
    EXPECT_NEAR(FilterTest::at(out, 0, 0, 1), b, 1e-4 * b);
}

TEST_F(NoiseKillerOnDevice, TVFlowOnTwoPixels)
{
    ImageBuffer r = FilterTest::makeResult({"Y"}, 2, 1, [](int, int x, int) { return x == 0 ? 1.f : 2.f; });
    setUniformSnr(&r, 3.f);
    const ImageBuffer out = run(killer("tenser"), r);
    const auto [a, b] = twoPixelTV(1.0, 2.0, 3.0, 4.0, std::sqrt(0.5));
    EXPECT_NEAR(FilterTest::at(out, 0, 0, 0), a, 1e-5 * a);
    EXPECT_NEAR(FilterTest::at(out, 0, 1, 0), b, 1e-5 * b);
}

TEST_F(NoiseKillerOnDevice, TVLeavesAnInfinitePixelOutOfTheFlow)
{
    checkTVWithNonFinitePixels([](const ImageBuffer& in) { return run(killer("tenser"), in); });
}

TEST_F(NoiseKillerOnDevice, BLWeightsOnTwoPixels)
{
    ImageBuffer r = FilterTest::makeResult({"Y"}, 2, 1, [](int, int x, int) { return x == 0 ? 1.f : 2.f; });
    setUniformSnr(&r, 6.f);
    const ImageBuffer out = run(killer("blaster"), r);
    const auto [a, b] = twoPixelBL(1.0, 2.0, 6.0, 4.0);
    EXPECT_NEAR(FilterTest::at(out, 0, 0, 0), a, 1e-5 * a);
    EXPECT_NEAR(FilterTest::at(out, 0, 1, 0), b, 1e-5 * b);
}

// The device modes only read the image of the result they are given and
// replace it once every step is queued, so a failing OpenCL call on the way
// leaves the result as it was; the failure is reported.
TEST_F(NoiseKillerOnDevice, DeviceModesLeaveTheGivenImageAndReportFailures)
{
    const auto contents = [](const ImageBuffer& shape, const opencl::Image2DArray& image) {
        ImageBuffer view = shape;
        view.setOpenclImage(image);
        return view.copyToHost();
    };
    for (const char* method : {"fuser", "tenser", "ultra"}) {
        SCOPED_TRACE(method);
        const NoiseKillerFilter f = killer(method);
        const ImageBuffer host = noisyStep(16, 12, 3, 0.1f, 5);
        ImageBuffer r = host;
        r.switchToOpencl();
        ASSERT_TRUE(r.onDevice());
        const ImageBuffer shape = r;
        const opencl::Image2DArray given = r.getOpenclImage();
        ASSERT_TRUE(f.filter(&r, 0, false));
        ASSERT_NE(r.getOpenclImage().memoryObject(), given.memoryObject());
        const ImageBuffer after = contents(shape, given);
        ASSERT_EQ(after.channelCount(), 3);
        for (int c = 0; c < 3; ++c)
            for (int y = 0; y < 12; ++y)
                for (int x = 0; x < 16; ++x)
                    ASSERT_EQ(FilterTest::at(after, c, x, y), FilterTest::at(host, c, x, y)) << c << " " << x << " " << y;

        // A device call that fails: a result wider than the device's
        // images can be, so that no working image can be made for it.
        ImageBuffer failing = host;
        failing.switchToOpencl();
        const opencl::Image2DArray kept = failing.getOpenclImage();
        failing.width = static_cast<int32_t>(sharedDevice()->device().image2dMaxWidth + 1);
        LogScope log;
        EXPECT_FALSE(f.filter(&failing, 0, false));
        EXPECT_TRUE(log.containsPart("Noise Killer Filter - OpenCL error"));
        EXPECT_EQ(failing.getOpenclImage().memoryObject(), kept.memoryObject());
        const ImageBuffer unchanged = contents(shape, kept);
        for (int y = 0; y < 12; ++y)
            ASSERT_EQ(FilterTest::at(unchanged, 1, 3, y), FilterTest::at(host, 1, 3, y)) << y;
    }
}
