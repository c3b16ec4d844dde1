#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/common.h"
#include "core/opencl/opencl.h"
#include "nodes/filters/sphereresolutionfixfilter.h"
#include "tests/nodes/filters/filtertestutil.h"

namespace {

// A pattern without symmetry, so that a wrong neighbour shows.
float pattern(int c, int x, int y) { return 1.f + 0.5f * c + std::sin(1.3f * x + 0.7f * y) + 0.01f * x * x; }

} // namespace

// Two rows, both at 45 degrees of latitude: the centre tap 0.5 counted
// twice and one neighbour on each side with g(cos 45)^2, wrapping around.
TEST(SphereResolutionFixFilter, TwoRowsAtFortyFiveDegrees)
{
    const double c = std::cos(M_PI / 4);
    const double g = 1.0 - M_PI / 2 * c * c + (M_PI / 2 - 1.0) * c * c * c * c;
    const double w1 = g * g; // about 0.12766; the next tap has n c > 1
    const int W = 6;
    ImageBuffer r = FilterTest::makeResult({"a"}, W, 2, pattern);
    SphereResolutionFixFilter f("s");
    ASSERT_TRUE(f.filter(&r, 0, false));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < W; ++x) {
            const double expected = (pattern(0, x, y) + w1 * (pattern(0, (x + W - 1) % W, y) + pattern(0, (x + 1) % W, y))) /
                                    (1.0 + 2.0 * w1);
            EXPECT_NEAR(FilterTest::at(r, 0, x, y), expected, 1e-5) << x << " " << y;
        }
}

// The row kernel is normalised and symmetric on a closed circle: each row
// keeps its total light, a constant row stays constant, rows near the
// equator are left exactly, and mirrored rows are smoothed alike.
TEST(SphereResolutionFixFilter, RowsKeepTheirLight)
{
    const int W = 17, H = 24;
    ImageBuffer source = FilterTest::makeResult({"a", "b"}, W, H, pattern);
    // Rows i and H - 1 - i hold the same values.
    for (int c = 0; c < 2; ++c)
        for (int y = H / 2; y < H; ++y)
            for (int x = 0; x < W; ++x)
                source.line(c, y)[x] = FilterTest::at(source, c, x, H - 1 - y);
    ImageBuffer r = source;
    SphereResolutionFixFilter f("s");
    ASSERT_TRUE(f.filter(&r, 0, false));
    const std::vector<float> cosines = SphereResolutionFixFilter::rowCosines(H);
    for (int c = 0; c < 2; ++c)
        for (int y = 0; y < H; ++y) {
            double before = 0, after = 0;
            for (int x = 0; x < W; ++x) {
                before += FilterTest::at(source, c, x, y);
                after += FilterTest::at(r, c, x, y);
                EXPECT_EQ(FilterTest::at(r, c, x, y), FilterTest::at(r, c, x, H - 1 - y));
                if (cosines[static_cast<size_t>(y)] >= 0.89f) {
                    EXPECT_EQ(FilterTest::at(r, c, x, y), FilterTest::at(source, c, x, y));
                }
            }
            EXPECT_NEAR(after, before, 1e-5 * std::fabs(before)) << c << " " << y;
        }
    // The polar row is smoothed over more pixels than the next one.
    float sum0 = 0, sum1 = 0;
    EXPECT_GT(SphereResolutionFixFilter::rowTaps(cosines[0], &sum0).size(),
              SphereResolutionFixFilter::rowTaps(cosines[3], &sum1).size());

    ImageBuffer flat = FilterTest::uniform({"a"}, W, H, 2.f);
    ASSERT_TRUE(f.filter(&flat, 0, false));
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            ASSERT_NEAR(FilterTest::at(flat, 0, x, y), 2.f, 2e-6f);

    // One row at the equator: nothing to even out.
    ImageBuffer single = FilterTest::makeResult({"a"}, W, 1, pattern);
    ASSERT_TRUE(f.filter(&single, 0, false));
    for (int x = 0; x < W; ++x)
        EXPECT_EQ(FilterTest::at(single, 0, x, 0), pattern(0, x, 0));
}

TEST(SphereResolutionFixFilter, MetaChannelsQuantityAndDraft)
{
    SphereResolutionFixFilter f("s");
    ImageBuffer r = FilterTest::makeResult({"a"}, 5, 4, pattern);
    EXPECT_FALSE(f.filter(&r, Gable::QuantityBsdf, false));
    EXPECT_TRUE(r.hasMetaChannel(ImageBuffer::MetaVariance));
    EXPECT_EQ(FilterTest::at(r, 0, 0, 0), pattern(0, 0, 0));

    ASSERT_TRUE(f.filter(&r, Gable::QuantitySceneRadiance, true));
    EXPECT_TRUE(r.draft); // although fully filtered
    EXPECT_NE(FilterTest::at(r, 0, 0, 0), pattern(0, 0, 0));
    EXPECT_FALSE(r.hasMetaChannel(ImageBuffer::MetaVariance));
    EXPECT_FALSE(r.hasMetaChannel(ImageBuffer::MetaSpp));
    EXPECT_TRUE(r.hasMetaChannel(ImageBuffer::MetaDepth));

    ImageBuffer dummy = ImageBuffer::createDummy({{0.f, "a"}}, 5, 4);
    dummy.metaChannels[ImageBuffer::MetaSpp] = PixBuffer<float>(5, 4);
    EXPECT_TRUE(f.filter(&dummy, 0, false));
    EXPECT_FALSE(dummy.hasMetaChannel(ImageBuffer::MetaSpp));
}

// The device filters every row (also those near the equator that the host
// leaves); where the host filters, both give the same taps. A result with
// more layers than the kernel holds is smoothed on a host copy.
TEST(SphereResolutionFixFilter, DeviceAgreesWithTheHost)
{
    std::vector<opencl::NamedDevice> named = opencl::Device::getNamedDevices();
    if (named.empty())
        GTEST_SKIP() << "no OpenCL device";
    opencl::Context saved = Common::clContext();
    Common::clContext() = opencl::Context(named.front().second);
    SphereResolutionFixFilter f("s");
    const int W = 11, H = 20;
    const std::vector<float> cosines = SphereResolutionFixFilter::rowCosines(H);
    for (int channels : {3, 70}) {
        SCOPED_TRACE(channels);
        std::vector<std::string> names;
        for (int c = 0; c < channels; ++c)
            names.push_back("c" + std::to_string(c));
        ImageBuffer host = FilterTest::makeResult(names, W, H, pattern);
        ImageBuffer device = host;
        device.switchToOpencl();
        ASSERT_TRUE(device.onDevice());
        ASSERT_TRUE(f.filter(&host, 0, false));
        ASSERT_TRUE(f.filter(&device, 0, false));
        ASSERT_TRUE(device.onDevice());
        const ImageBuffer back = device.copyToHost();
        ASSERT_EQ(back.channelCount(), channels);
        for (int c = 0; c < channels; c += 7)
            for (int y = 0; y < H; ++y) {
                const float cy = cosines[static_cast<size_t>(y)];
                if (cy >= 0.89f && cy < 0.91f)
                    continue; // the device's extra taps near the equator
                for (int x = 0; x < W; ++x)
                    EXPECT_NEAR(FilterTest::at(back, c, x, y), FilterTest::at(host, c, x, y), 1e-5f) << c << x << y;
            }
    }
    Common::clContext() = saved;
}
