/*
 * Checks how ResizeFilter turns its settings into a target size, a table of weights and finally
 * resampled pixels. The early tests stop at one stage (parameters, targetSize, genTable and the
 * kernel functions); the later ones run filter() on small results and look at size, pixels and
 * meta channels. The last argument of filter() chooses between weighted resampling and a nearest
 * neighbour pick, which marks the result as a draft. A refused call has to leave the result as it
 * was. The device comparison also swaps the OpenCL context held by Common.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/common.h"
#include "core/opencl/opencl.h"
#include "nodes/filters/resizefilter.h"
#include "tests/nodes/filters/filtertestutil.h"
#include "tests/nodes/filters/parameterroundtrip.h"
#include "tests/support/logcapture.h"

using GableTypes::Value;

namespace {

// Sums channel c in double precision, so that rounding over up to 9600 floats stays far below the
// 2e-4 relative tolerance the sum is compared with. An empty result gives 0.
double channelSum(const ImageBuffer& r, int c)
{
    double s = 0.0;
    for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x)
            s += FilterTest::at(r, c, x, y);
    return s;
}

} // namespace

TEST(ResizeFilter, ParametersClampAndRefuse)
{
    // One filter goes through the whole sequence because each step builds on the last: the 1000
    // set in pixels is what the switch to percent cuts to 400, and that 400 is what the switch
    // back must keep.
    ResizeFilter f("r");
    EXPECT_TRUE(f.setParameter("width", Value(1000)));
    EXPECT_EQ(f.width, 1000);
    EXPECT_TRUE(f.setParameter("unit", Value("percent")));
    EXPECT_EQ(f.unit, 1);
    EXPECT_EQ(f.width, 400); // percent lowers what was set in pixels
    EXPECT_TRUE(f.setParameter("width", Value(500)));
    EXPECT_EQ(f.width, 400);
    EXPECT_TRUE(f.setParameter("unit", Value("pixels")));
    EXPECT_EQ(f.width, 400); // and pixels leave it
    // Out of range is not a refusal: the call returns true and stores the nearest limit.
    EXPECT_TRUE(f.setParameter("height", Value(70000)));
    EXPECT_EQ(f.height, 65536);

    // One setParameter() call on a filter holding width 7 and sharpness 0.5, with the expected
    // return value and three fields afterwards, so that a write to the wrong field shows as well.
    struct Case
    {
        const char* name;
        Value value;
        bool ok;
        int width;
        float sharpness;
        int unit;
    };
    // Numbers out of range are clamped and accepted (-5 gives 0, 1.5 gives 1); text that is not a
    // number is refused and leaves 7 or 0.5 in place. Unit names are case-sensitive: "Percent" is
    // refused although "percent" is accepted above.
    const Case cases[] = {
        {"width", Value(-5), true, 0, 0.5f, 0},
        {"width", Value("wide"), false, 0, 0.5f, 0},
        {"sharpness", Value(1.5), true, 7, 1.f, 0},
        {"sharpness", Value(-0.5), true, 7, 0.f, 0},
        {"sharpness", Value("sharp"), false, 7, 0.f, 0},
        {"sharpness", Value(0.25f), true, 7, 0.25f, 0},
        {"unit", Value("Percent"), false, 7, 0.5f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.value.toString(nullptr, 0, "\n"));
        ResizeFilter r("r");
        r.width = 7;
        r.sharpness = 0.5f;
        EXPECT_EQ(r.setParameter(c.name, c.value), c.ok);
        EXPECT_EQ(r.width, c.width);
        EXPECT_EQ(r.sharpness, c.sharpness);
        EXPECT_EQ(r.unit, c.unit);
    }

    // Both sizes lie under the percent limit of 400, so the round trip gives the same values
    // whether the unit is set before or after them.
    ResizeFilter kept("k");
    kept.unit = 1;
    kept.width = 250;
    kept.height = 30;
    kept.sharpness = 0.75f;
    FilterTest::expectParametersRoundTrip(kept);
}

TEST(ResizeFilter, TargetSizeFromPixelsPercentOrAspect)
{
    // Upper case is the source size, lower case the expected target. A width or height of 0 means
    // not set.
    struct Case
    {
        int unit, width, height, W, H, w, h;
    };
    // A side that is not set follows from the other by the aspect ratio: width 800 on 1000x500
    // gives 800 * 500 / 1000 = 400 rows. With neither set the source size stays. In the last row 1
    // * 3 / 1000 would round to 0, hence the lower bound of 1.
    const Case cases[] = {
        {1, 50, 50, 1000, 500, 500, 250},
        {0, 800, 0, 1000, 500, 800, 400},
        {0, 0, 300, 1000, 500, 600, 300},
        {0, 0, 0, 1000, 500, 1000, 500},
        {1, 1, 50, 50, 50, 50, 50}, // the width computes to 0 but is set: nothing changes
        {1, 0, 50, 50, 30, 25, 15}, // 50 percent of the rows, the width from the aspect 5:3
        {0, 3, 0, 1, 1000, 3, 3000},
        {0, 1, 0, 1000, 3, 1, 1}, // a derived side is at least 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H));
        ResizeFilter f("r");
        f.unit = c.unit;
        f.width = c.width;
        f.height = c.height;
        const auto [w, h] = f.targetSize(c.W, c.H);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
    }
}

// A 2:1 reduction with the magic kernel (a quadratic B-spline B): the
// destination pixel covering source [0, 2] weighs each source pixel k by
// the integral of B over [0 - (k + 1/2), 2 - (k + 1/2)], that is 5/6, 5/6,
// 1/6 and 0, normalised to 5/11, 5/11, 1/11, 0.
TEST(ResizeFilter, WeightsAreTheKernelIntegratedOverTheFootprint)
{
    ResizeFilter f("r");
    std::vector<unsigned int> first;
    std::vector<float> weights;
    // Source size 4, destination size 2. Each destination pixel gets the index of its first source
    // pixel in first, and all of them have the same number of taps.
    f.genTable(4, 2, first, weights);
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(weights.size() % 2, 0u);
    const size_t taps = weights.size() / 2;
    // Looks up the weight by source pixel instead of by tap. Weights are stored tap by tap, with
    // the destinations side by side, hence t * 2 + dest. The cast to int lets t go negative for a
    // source pixel before the first tap, which then counts as 0 like one after the last.
    auto weightOf = [&](int dest, int source) {
        const int t = source - static_cast<int>(first[static_cast<size_t>(dest)]);
        return t >= 0 && static_cast<size_t>(t) < taps ? weights[static_cast<size_t>(t) * 2 + dest] : 0.f;
    };
    // The second row mirrors the first. The divisor is 5/6 + 5/6 + 1/6 = 11/6 and not the full 2,
    // because the missing 1/6 would belong to a pixel beyond the border.
    const float expected[2][4] = {{5.f / 11, 5.f / 11, 1.f / 11, 0.f}, {0.f, 1.f / 11, 5.f / 11, 5.f / 11}};
    for (int d = 0; d < 2; ++d)
        for (int s = 0; s < 4; ++s)
            EXPECT_NEAR(weightOf(d, s), expected[d][s], 1e-3) << d << " " << s;

    // The kernels and their primitives: the magic kernel integrates to 1,
    // Lanczos is 1 at 0 and 0 at the integers.
    EXPECT_FLOAT_EQ(ResizeFilter::magicKernelValue(0.f), 0.75f);
    EXPECT_FLOAT_EQ(ResizeFilter::magicKernelValue(1.f), 0.125f);
    EXPECT_FLOAT_EQ(ResizeFilter::lanczosKernelValue(0.f), 1.f);
    EXPECT_NEAR(ResizeFilter::lanczosKernelValue(1.f), 0.f, 1e-6);
    // Outside the support the primitive is constant, exactly 0 on the left and exactly 1 on the
    // right, so an interval reaching past the kernel needs no clipping.
    EXPECT_EQ(f.kernelPrimitive(-3.f), 0.f);
    EXPECT_EQ(f.kernelPrimitive(3.f), 1.f);
    EXPECT_NEAR(f.kernelPrimitive(0.f), 0.5f, 1e-6); // symmetric kernel
    // Between -0.5 and 0.5 the kernel is 0.75 - x^2, and x^2 integrates to 1/12 there.
    EXPECT_NEAR(f.kernelIntegral(-0.5f, 0.5f), 2.f / 3.f, 1e-4); // 0.75 - 1/12
    // The arguments are the two ends of an interval, tested for overlap with the open range from
    // -2 to 2. Merely touching an end does not count, and neither does an interval whose ends are
    // swapped.
    EXPECT_TRUE(ResizeFilter::insideKernel(1.9f, 3.f));
    EXPECT_FALSE(ResizeFilter::insideKernel(2.f, 3.f));
    EXPECT_FALSE(ResizeFilter::insideKernel(-3.f, -2.f));
    EXPECT_FALSE(ResizeFilter::insideKernel(1.f, 0.f));
}

// A constant maps to itself, whatever the sizes, the blend or the path.
TEST(ResizeFilter, ConstantStaysConstant)
{
    struct Case
    {
        int W, H, w, h;
    };
    // Covers a reduction, an enlargement, one axis shrinking while the other grows, and single
    // rows or columns, where every tap but one falls outside the source.
    const Case cases[] = {{16, 12, 8, 6}, {7, 5, 19, 11}, {10, 10, 3, 17}, {1, 4, 3, 4}, {9, 1, 9, 3}};
    for (const Case& c : cases)
        for (float sharpness : {0.f, 0.5f, 1.f})
            for (bool fast : {false, true}) {
                SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H) + " -> " + std::to_string(c.w) + "x" +
                             std::to_string(c.h) + " s " + std::to_string(sharpness) + (fast ? " fast" : ""));
                ResizeFilter f("r");
                f.width = c.w;
                f.height = c.h;
                f.sharpness = sharpness;
                ImageBuffer r = FilterTest::makeResult({"a", "b"}, c.W, c.H, [](int ch, int, int) { return ch ? 3.5f : 0.25f; });
                ASSERT_TRUE(f.filter(&r, 0, fast));
                ASSERT_EQ(r.width, c.w);
                ASSERT_EQ(r.height, c.h);
                EXPECT_EQ(r.draft, fast);
                for (int y = 0; y < c.h; ++y)
                    for (int x = 0; x < c.w; ++x) {
                        // The two tolerances are the same in relative terms, about 8e-6 of each
                        // constant.
                        ASSERT_NEAR(FilterTest::at(r, 0, x, y), 0.25f, 2e-6f);
                        ASSERT_NEAR(FilterTest::at(r, 1, x, y), 3.5f, 3e-5f);
                    }
            }
}

// Radiance times pixel area is conserved: the integrated magic kernel is a
// partition of unity, so light away from the borders is redistributed, not
// made or lost, by a reduction or an enlargement.
TEST(ResizeFilter, ConservesTheIntegratedRadiance)
{
    // The blob has radius 10 around (23.5, 19), so it fills columns 14 to 33 and rows 10 to 28.
    // The empty margin matters: weights are normalised again at a border, which would change the
    // total of light lying there.
    const int W = 48, H = 40;
    const auto blob = [](int, int x, int y) {
        const float dx = x - 23.5f, dy = y - 19.f;
        const float r2 = dx * dx + dy * dy;
        return r2 < 100.f ? 1.f + 0.1f * x + 0.05f * y * (x % 3) : 0.f; // zero near the borders
    };
    struct Case
    {
        int w, h;
    };
    // Half size, a fractional reduction, an enlargement, and a change of height alone.
    for (const Case& c : {Case{24, 20}, Case{17, 13}, Case{96, 100}, Case{48, 15}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        ResizeFilter f("r");
        f.width = c.w;
        f.height = c.h;
        ImageBuffer r = FilterTest::makeResult({"Y"}, W, H, blob);
        const double before = channelSum(r, 0);
        ASSERT_TRUE(f.filter(&r, 0, false));
        // For 24x20 this is 1920 / 480 = 4: a quarter of the pixels, each standing for four times
        // the area.
        const double area = double(W) * H / (double(c.w) * c.h); // source pixels per destination pixel
        EXPECT_NEAR(channelSum(r, 0) * area, before, 2e-4 * before);
    }
}

TEST(ResizeFilter, NearestNeighbourPicksSourceColumns)
{
    ResizeFilter f("r");
    f.width = 4;
    f.height = 1;
    ImageBuffer up = FilterTest::makeResult({"a"}, 2, 1, [](int, int x, int) { return 10.f + x; });
    ASSERT_TRUE(f.filter(&up, 0, true));
    ASSERT_EQ(up.width, 4);
    EXPECT_TRUE(up.draft);
    // These match x * 2 / 4 = 0, 0.5, 1, 1.5 rounded half up and held to the last column, giving
    // columns 0, 1, 1, 1. The reduction below steps by 2 and picks columns 0 and 2, without
    // averaging.
    const float upExpected[4] = {10.f, 11.f, 11.f, 11.f};
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(FilterTest::at(up, 0, x, 0), upExpected[x]);
    f.width = 2;
    ImageBuffer down = FilterTest::makeResult({"a"}, 4, 1, [](int, int x, int) { return 10.f + x; });
    ASSERT_TRUE(f.filter(&down, 0, true));
    EXPECT_EQ(FilterTest::at(down, 0, 0, 0), 10.f);
    EXPECT_EQ(FilterTest::at(down, 0, 1, 0), 12.f);
}

TEST(ResizeFilter, RefusalsDummiesAndMetaChannels)
{
    ResizeFilter f("r");
    f.unit = 1;
    // 400 percent of 20000x100 asks for 80000x400, wider than the 65536 that a size in pixels can
    // reach.
    f.width = 400;
    f.height = 400;
    {
        LogScope log;
        ImageBuffer big = FilterTest::uniform({"a"}, 20000, 100, 1.f);
        EXPECT_FALSE(f.filter(&big, 0, false));
        EXPECT_TRUE(log.contains("Required image buffer too large in resize filter"));
        EXPECT_EQ(big.width, 20000);
    }
    f.unit = 0;
    f.width = 32;
    f.height = 16;
    ImageBuffer r = FilterTest::uniform({"a"}, 8, 8, 1.f);
    EXPECT_FALSE(f.filter(&r, Gable::QuantityBsdf, false));
    EXPECT_EQ(r.width, 8);
    ImageBuffer dummy = ImageBuffer::createDummy({{0.f, "a"}, {0.f, "b"}}, 64, 64);
    // A dummy goes through the same size computation; its new size, its channels and its gain are
    // what must come out right.
    dummy.gain = 3.0;
    ASSERT_TRUE(f.filter(&dummy, 0, false));
    EXPECT_TRUE(dummy.dummy);
    EXPECT_EQ(dummy.width, 32);
    EXPECT_EQ(dummy.height, 16);
    EXPECT_EQ(dummy.channelCount(), 2);
    EXPECT_EQ(dummy.gain, 3.0);
    ImageBuffer empty;
    EXPECT_TRUE(f.filter(&empty, 0, false)); // nothing to resize, no aspect ratio to divide by

    // A target that passes the size check for its channels but leaves no
    // room for the meta channels: refused, the result kept whole.
    ResizeFilter huge("h");
    // One float channel of 23170x23170 takes 2,147,395,600 bytes, just under 2^31; a side of 23171
    // would pass it.
    huge.width = 23170;
    huge.height = 23170;
    for (bool fast : {false, true}) {
        LogScope log;
        ImageBuffer tiny = FilterTest::uniform({"a"}, 2, 2, 1.f);
        EXPECT_FALSE(huge.filter(&tiny, 0, fast));
        EXPECT_EQ(tiny.width, 2);
        EXPECT_EQ(tiny.channelCount(), 1);
        EXPECT_EQ(FilterTest::at(tiny, 0, 1, 1), 1.f);
        EXPECT_TRUE(log.containsPart("no storage"));
    }

    // Noise information does not survive a resampling (it would describe
    // other pixels); depth is resampled with the channels.
    for (bool fast : {false, true}) {
        ImageBuffer m = FilterTest::uniform({"a"}, 8, 8, 1.f);
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < 8; ++x) {
                m.writableChannel(ImageBuffer::MetaDepth)->row(y)[x] = 2.5f;
                m.writableChannel(ImageBuffer::MetaSpp)->row(y)[x] = 16.f;
            }
        // The SNR channel has to exist before filtering, or its absence afterwards would prove
        // nothing.
        ASSERT_TRUE(m.generateSNR());
        ASSERT_TRUE(f.filter(&m, 0, fast));
        EXPECT_FALSE(m.hasMetaChannel(ImageBuffer::MetaVariance));
        EXPECT_FALSE(m.hasMetaChannel(ImageBuffer::MetaSpp));
        EXPECT_FALSE(m.hasMetaChannel(ImageBuffer::MetaSnr));
        ASSERT_TRUE(m.hasMetaChannel(ImageBuffer::MetaDepth));
        const PixBuffer<float>* depth = m.constChannel(ImageBuffer::MetaDepth);
        ASSERT_EQ(depth->width, 32u);
        ASSERT_EQ(depth->height, 16u);
        // Depth was constant at 2.5, so an interior pixel of the 32x16 result must still hold it
        // on either path.
        EXPECT_NEAR(depth->row(7)[20], 2.5f, 1e-5f);
    }
}

TEST(ResizeFilter, DeviceAgreesWithTheHost)
{
    std::vector<opencl::NamedDevice> named = opencl::Device::getNamedDevices();
    if (named.empty())
        GTEST_SKIP() << "no OpenCL device";
    opencl::Context saved = Common::clContext();
    Common::clContext() = opencl::Context(named.front().second);
    const auto value = [](int c, int x, int y) { return 0.5f + c + std::sin(0.7f * x) * std::cos(0.3f * y); };
    ResizeFilter f("r");
    f.width = 13;
    f.height = 7;
    // A sharpness strictly between 0 and 1 brings both kernels into the weights on each side.
    f.sharpness = 0.3f;
    ImageBuffer host = FilterTest::makeResult({"a", "b", "c"}, 20, 9, value);
    ImageBuffer device = host;
    // The copy is taken before either result is filtered, so both paths start from the same
    // pixels.
    device.switchToOpencl();
    ASSERT_TRUE(device.onDevice());
    ASSERT_TRUE(f.filter(&host, 0, false));
    ASSERT_TRUE(f.filter(&device, 0, false));
    // The filtered result has to stay on the device; falling back to the host would make the
    // comparison below one of the host with itself.
    ASSERT_TRUE(device.onDevice());
    EXPECT_EQ(device.width, 13);
    EXPECT_EQ(device.height, 7);
    const ImageBuffer back = device.copyToHost();
    ASSERT_EQ(back.channelCount(), 3);
    // Both passes are linear along their own axis, so their order does not
    // matter beyond rounding.
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 13; ++x)
                EXPECT_NEAR(FilterTest::at(back, c, x, y), FilterTest::at(host, c, x, y), 2e-5f) << c << x << y;
    Common::clContext() = saved;
}
