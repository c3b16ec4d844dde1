#include <gtest/gtest.h>

#include <cmath>

#include "common/common.h"
#include "core/opencl/opencl.h"
#include "nodes/filters/gaussianblurfilter.h"
#include "tests/nodes/filters/filtertestutil.h"

using GableTypes::Value;

namespace {

// The integral of the unit Gaussian of standard deviation s over [a, b].
double gaussianMass(double s, double a, double b)
{
    return 0.5 * (std::erf(b / (s * std::sqrt(2.0))) - std::erf(a / (s * std::sqrt(2.0))));
}

GaussianBlurFilter blur(float sigma)
{
    GaussianBlurFilter f("b");
    EXPECT_TRUE(f.setParameter("sigma", Value(static_cast<double>(sigma))));
    return f;
}

// A single bright pixel at (cx, cy).
ImageBuffer impulse(int w, int h, int cx, int cy)
{
    return FilterTest::makeResult({"Y"}, w, h, [cx, cy](int, int x, int y) { return x == cx && y == cy ? 1.f : 0.f; });
}

} // namespace

TEST(GaussianBlur, TapsAreThePixelIntegratedGaussian)
{
    EXPECT_EQ(GaussianBlurFilter::taps(0.f), std::vector<float>{1.f});
    const std::vector<float> half = GaussianBlurFilter::taps(0.5f);
    ASSERT_EQ(half.size(), 4u);
    const float expected[4] = {0.682689f, 0.157305f, 0.00135f, 0.f};
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(half[static_cast<size_t>(i)], expected[i], 2e-6f) << i;
    EXPECT_EQ(GaussianBlurFilter::taps(64.f).size(), 321u);
    // For every sigma: each tap is the Gaussian's mass over its pixel, the
    // kernel holds all of the mass, and its variance is sigma^2 plus the
    // 1/12 of a pixel's width.
    for (float s : {0.3f, 0.5f, 1.f, 2.5f, 7.f, 64.f}) {
        SCOPED_TRACE(s);
        const std::vector<float> k = GaussianBlurFilter::taps(s);
        EXPECT_EQ(k.size(), static_cast<size_t>(std::ceil(5.f * s)) + 1);
        double sum = 0.0, second = 0.0;
        for (size_t i = 0; i < k.size(); ++i) {
            EXPECT_NEAR(k[i], gaussianMass(s, i - 0.5, i + 0.5), 1e-6);
            const double weight = i == 0 ? 1.0 : 2.0;
            sum += weight * k[i];
            second += weight * k[i] * static_cast<double>(i * i);
        }
        EXPECT_NEAR(sum, 1.0, 2e-6);
        if (s >= 1.f) {
            EXPECT_NEAR(second, double(s) * s + 1.0 / 12.0, 1e-3 * s * s);
        }
    }
}

TEST(GaussianBlur, SigmaParameter)
{
    struct Case
    {
        Value value;
        bool ok;
        float stored;
    };
    const Case cases[] = {{Value(100.0), true, 64.f}, {Value(-3.0), true, 0.f}, {Value(2.0), true, 2.f},
                          {Value(std::string("abc")), false, 0.f}, {Value(std::string("1.5")), true, 1.5f}};
    for (const Case& c : cases) {
        GaussianBlurFilter f("b");
        EXPECT_EQ(f.setParameter("sigma", c.value), c.ok);
        EXPECT_EQ(f.sigma, c.stored);
    }
    // A value that is not a number has no kernel: refused, sigma kept.
    GaussianBlurFilter f("b");
    EXPECT_FALSE(f.setParameter("sigma", Value(std::nan(""))));
    EXPECT_EQ(f.sigma, 0.5f);
    const ParameterList p = f.parameters();
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[1]->name(), "sigma");
    EXPECT_EQ(p[1]->unit(), "px");
    EXPECT_EQ(p[1]->realMax(), 64.0);
    EXPECT_EQ(f.typeName(), "gaussianblur");
}

// An impulse far from the borders becomes the separable pixel-integrated
// Gaussian, its sum is conserved and its spread is sigma^2 + 1/12.
TEST(GaussianBlur, ImpulseBecomesTheGaussian)
{
    for (float s : {0.5f, 1.5f, 3.f}) {
        SCOPED_TRACE(s);
        const int n = 41, c = 20;
        ImageBuffer r = impulse(n, n, c, c);
        ASSERT_TRUE(blur(s).filter(&r, 0, false));
        double sum = 0.0, xx = 0.0, yy = 0.0;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const double v = FilterTest::at(r, 0, x, y);
                const double g = gaussianMass(s, x - c - 0.5, x - c + 0.5) * gaussianMass(s, y - c - 0.5, y - c + 0.5);
                ASSERT_NEAR(v, g, 1e-6) << x << " " << y;
                sum += v;
                xx += v * (x - c) * (x - c);
                yy += v * (y - c) * (y - c);
            }
        EXPECT_NEAR(sum, 1.0, 1e-5);
        // Below a pixel the sampled spread departs from the continuous one.
        if (s >= 1.f) {
            EXPECT_NEAR(xx, double(s) * s + 1.0 / 12.0, 2e-3);
            EXPECT_NEAR(yy, double(s) * s + 1.0 / 12.0, 2e-3);
        }
    }
}

// Both host passes extend the picture by its border pixels: a uniform
// picture keeps its value (times the taps' sum, within 1e-6 of 1) up to
// every edge, and a step at the left edge blurs as if it went on beyond.
TEST(GaussianBlur, BordersOnTheHost)
{
    for (float s : {0.5f, 2.f}) {
        SCOPED_TRACE(s);
        const int w = 30, h = 12;
        ImageBuffer r = FilterTest::uniform({"R", "G"}, w, h, 2.f);
        ASSERT_TRUE(blur(s).filter(&r, 0, false));
        const std::vector<float> k = GaussianBlurFilter::taps(s);
        const int R = static_cast<int>(k.size()) - 1;
        double full = k[0];
        for (int i = 1; i <= R; ++i)
            full += 2.0 * k[static_cast<size_t>(i)];
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_NEAR(FilterTest::at(r, 1, x, y), 2.0 * full * full, 2e-6) << x << " " << y;

        // Columns 0 and 1 bright: beyond the left edge the picture is bright too.
        ImageBuffer step = FilterTest::uniform({"Y"}, w, h, 0.f);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < 2; ++x)
                step.writableChannel(0)->row(static_cast<uint32_t>(y))[x] = 1.f;
        ASSERT_TRUE(blur(s).filter(&step, 0, false));
        for (int x = 0; x < w; ++x) {
            double expected = 0.0; // taps falling on columns up to 1, the border repeated
            for (int j = -R; j <= R; ++j)
                if (x + j <= 1)
                    expected += k[static_cast<size_t>(std::abs(j))];
            ASSERT_NEAR(FilterTest::at(step, 0, x, h / 2), expected * full, 2e-6) << x;
        }
    }
}

TEST(GaussianBlur, RefusalsFastDummyAndMetaChannels)
{
    auto make = [] {
        ImageBuffer r = impulse(9, 9, 4, 4);
        r.metaChannels[ImageBuffer::MetaSnr] = PixBuffer<float>(9, 9);
        r.writableChannel(ImageBuffer::MetaDepth)->row(4)[4] = 3.f;
        return r;
    };
    const GaussianBlurFilter f = blur(1.f);
    for (int q : {6, -2}) {
        ImageBuffer r = make();
        EXPECT_FALSE(f.filter(&r, q, false));
        EXPECT_TRUE(r.hasNoiseInfo());
        EXPECT_EQ(FilterTest::at(r, 0, 4, 4), 1.f);
    }
    {
        ImageBuffer r = make();
        EXPECT_TRUE(f.filter(&r, 3, true));
        EXPECT_TRUE(r.draft);
        EXPECT_FALSE(r.hasNoiseInfo());
        EXPECT_EQ(FilterTest::at(r, 0, 4, 4), 1.f);
    }
    {
        ImageBuffer d = ImageBuffer::createDummy({{0.f, "Y"}}, 9, 9);
        d.metaChannels[ImageBuffer::MetaSnr] = PixBuffer<float>(9, 9);
        EXPECT_TRUE(f.filter(&d, 0, false));
        EXPECT_FALSE(d.hasNoiseInfo());
    }
    {
        ImageBuffer r = make();
        ImageBuffer shared = r; // copies share storage until written
        EXPECT_TRUE(f.filter(&r, 0, false));
        EXPECT_FALSE(r.hasNoiseInfo());
        EXPECT_LT(FilterTest::at(r, 0, 4, 4), 0.5f);
        EXPECT_EQ(FilterTest::at(shared, 0, 4, 4), 1.f);
        // The depth is neither blurred nor dropped.
        EXPECT_EQ(r.constChannel(ImageBuffer::MetaDepth)->row(4)[4], 3.f);
        EXPECT_EQ(r.constChannel(ImageBuffer::MetaDepth)->row(4)[5], 0.f);
    }
    // Sigma 0 keeps every value.
    ImageBuffer r = make();
    ASSERT_TRUE(blur(0.f).filter(&r, 0, false));
    EXPECT_EQ(FilterTest::at(r, 0, 4, 4), 1.f);
    EXPECT_EQ(FilterTest::at(r, 0, 0, 4), 0.f);
}

// On the device every border repeats its edge pixels: a constant image
// stays constant, and the picture matches the host's.
TEST(GaussianBlur, OnTheDevice)
{
    std::vector<opencl::NamedDevice> named = opencl::Device::getNamedDevices();
    if (named.empty())
        GTEST_SKIP() << "no OpenCL device";
    static opencl::Context device(named.front().second);
    const opencl::Context saved = Common::clContext();
    Common::clContext() = device;
    for (float s : {0.f, 0.5f, 2.f}) {
        SCOPED_TRACE(s);
        ImageBuffer flat = FilterTest::uniform({"R", "G", "B"}, 17, 11, 3.f);
        flat.switchToOpencl();
        ASSERT_TRUE(flat.onDevice());
        ASSERT_TRUE(blur(s).filter(&flat, 0, false));
        ASSERT_TRUE(flat.onDevice());
        const ImageBuffer back = flat.copyToHost();
        for (int c = 0; c < 3; ++c)
            for (int y = 0; y < 11; ++y)
                for (int x = 0; x < 17; ++x)
                    ASSERT_NEAR(FilterTest::at(back, c, x, y), 3.f, 1e-5f) << c << " " << x << " " << y;

        ImageBuffer host = impulse(31, 31, 15, 15);
        ImageBuffer dev = host;
        dev.switchToOpencl();
        ASSERT_TRUE(blur(s).filter(&host, 0, false));
        ASSERT_TRUE(blur(s).filter(&dev, 0, false));
        const ImageBuffer d = dev.copyToHost();
        for (int y = 0; y < 31; ++y)
            for (int x = 0; x < 31; ++x)
                ASSERT_NEAR(FilterTest::at(d, 0, x, y), FilterTest::at(host, 0, x, y), 1e-6f) << x << " " << y;
    }
    Common::clContext() = saved;
}
