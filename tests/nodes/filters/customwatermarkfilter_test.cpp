/*
 * Stamps a small white image onto results with known pixels and compares each pixel with a
 * computed expectation. The fixture writes the PNG to a temporary directory, stamp() builds a
 * filter that points at it, and expectTile() checks both the stamped rectangle and the untouched
 * rest. An empty rectangle therefore serves as the check that nothing was stamped. Further tests
 * cover refusals, skipped stamps, parameter handling and a result held on an OpenCL device.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "common/common.h"
#include "core/opencl/opencl.h"
#include "nodes/filters/customwatermarkfilter.h"
#include "tests/nodes/filters/filtertestutil.h"
#include "tests/nodes/filters/parameterroundtrip.h"
#include "tests/support/logcapture.h"

using GableTypes::Value;

namespace {

// Differs between channels and between neighbouring pixels, so a wrong channel, a shifted tile or
// a mean over the wrong area shows up. Its values are multiples of 0.25, which float holds exactly
// here.
float value(int c, int x, int y) { return 1.f + c + 0.5f * x + 0.25f * y * y; }

// A 2 x 2 white PNG, written by the test.
class WatermarkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id keeps test processes that run at the same time from deleting each other's
        // directory.
        dir = std::filesystem::temp_directory_path() / ("gable-watermark-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        white = (dir / "white.png").string();
        // A fatal failure in SetUp keeps the test body from running without its image.
        ASSERT_TRUE(cv::imwrite(white, cv::Mat(2, 2, CV_8UC3, cv::Scalar(255, 255, 255))));
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Uses EXPECT because ASSERT returns without a value and can't be used in a function that
    // returns the filter.
    CustomWatermarkFilter stamp(int x, int y, bool repeat, float strength = 1.f) const
    {
        CustomWatermarkFilter f("w");
        EXPECT_TRUE(f.setParameter("filepath", Value(white)));
        EXPECT_TRUE(f.setParameter("X", Value(x)));
        EXPECT_TRUE(f.setParameter("Y", Value(y)));
        EXPECT_TRUE(f.setParameter("repeat", Value(repeat)));
        EXPECT_TRUE(f.setParameter("strength", Value(strength)));
        return f;
    }

    // Expects the white tile at columns [x0, x1) and rows [y0, y1) of every
    // channel to hold strength x the channel's mean there, and every other
    // pixel to be unchanged.
    static void expectTile(const ImageBuffer& r, int channels, int x0, int x1, int y0, int y1, float strength)
    {
        for (int c = 0; c < channels; ++c) {
            double mean = 0.0;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x)
                    mean += value(c, x, y);
            // For an empty rectangle this is 0/0, a NaN that is never compared, because no pixel
            // counts as inside.
            mean /= (x1 - x0) * (y1 - y0);
            for (int y = 0; y < r.height; ++y)
                for (int x = 0; x < r.width; ++x) {
                    const bool inside = x >= x0 && x < x1 && y >= y0 && y < y1 && !(x == 0 && y == 0);
                    // The expectation comes from value() and not from the image. For channel 0
                    // with columns 2 to 3, rows 1 to 2 and strength 0.5, the pixels 2.25, 2.75, 3
                    // and 3.5 have the mean 2.875, so all four must become 1.4375.
                    EXPECT_NEAR(FilterTest::at(r, c, x, y), inside ? strength * mean : value(c, x, y), 1e-5)
                        << c << " " << x << " " << y;
                }
        }
    }

    std::filesystem::path dir;
    std::string white;
};

} // namespace

TEST_F(WatermarkTest, WhiteTilePullsPixelsToTheMeanOfEveryChannel)
{
    // A fourth channel is stamped too.
    ImageBuffer r = FilterTest::makeResult({"X", "Y", "Z", "extra"}, 6, 5, value);
    CustomWatermarkFilter f = stamp(2, 1, false, 0.5f);
    ASSERT_TRUE(f.filter(&r, 0, false));
    expectTile(r, 4, 2, 4, 1, 3, 0.5f);

    // Left of the result: only the tile's right column shows.
    ImageBuffer left = FilterTest::makeResult({"X", "Y", "Z"}, 6, 5, value);
    // The tile covers columns -1 and 0, and the mean is taken over the visible column only: in
    // channel 0, 2 and 3.25 give 2.625.
    CustomWatermarkFilter g = stamp(-1, 2, false);
    ASSERT_TRUE(g.filter(&left, 0, false));
    expectTile(left, 3, 0, 1, 2, 4, 1.f);

    // At or past the right edge without repeat: nothing.
    ImageBuffer past = FilterTest::makeResult({"X", "Y", "Z"}, 6, 5, value);
    // The result is 6 wide, so column 6 is the first one outside it.
    CustomWatermarkFilter h = stamp(6, 0, false);
    ASSERT_TRUE(h.filter(&past, 0, false));
    expectTile(past, 3, 0, 0, 0, 0, 1.f);
}

TEST_F(WatermarkTest, RefusalsAndSkippedStamps)
{
    CustomWatermarkFilter f = stamp(0, 0, true);
    {
        LogScope log;
        ImageBuffer r = FilterTest::makeResult({"X", "Y"}, 6, 5, value);
        EXPECT_FALSE(f.filter(&r, 0, false));
        EXPECT_TRUE(log.contains("::CustomWatermarkFilterFilter : No XYZ Channels"));
    }
    {
        LogScope log;
        ImageBuffer r = FilterTest::makeResult({"X", "Y", "Z"}, 6, 5, value);
        // A quantity other than 0 is refused even though the channels fit, and the pixels must
        // stay as they were.
        EXPECT_FALSE(f.filter(&r, Gable::QuantitySceneRadiance, false));
        EXPECT_TRUE(log.contains("::CustomWatermarkFilterFilter : Not Filtering (quantity=!RAW)"));
        expectTile(r, 3, 0, 0, 0, 0, 1.f);
    }
    ImageBuffer dummy = ImageBuffer::createDummy({{0.f, "X"}, {0.f, "Y"}, {0.f, "Z"}}, 6, 5);
    EXPECT_TRUE(f.filter(&dummy, 0, false));

    // The stamp is skipped, and the filter still reports success: no file,
    // a missing file, a scale too small, a directory, or a scale so large
    // that the scaled image could not be held.
    struct Case
    {
        const char* what;
        std::string path;
        float scale;
        // Null means that the log isn't checked for this case, not that it must be empty.
        const char* warning;
    };
    const Case cases[] = {
        {"no file", "", 1.f, nullptr},
        {"missing file", (dir / "none.png").string(), 1.f, "Error can't read file"},
        {"scale 0", white, 0.f, "Watermark scale is too small."},
        {"directory", dir.string(), 1.f, "is not a regular file"},
        {"scale 1e30", white, 1e30f, "is too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CustomWatermarkFilter w("w");
        ASSERT_TRUE(w.setParameter("filepath", Value(c.path)));
        ASSERT_TRUE(w.setParameter("scale", Value(c.scale)));
        LogScope log;
        ImageBuffer r = FilterTest::makeResult({"X", "Y", "Z"}, 6, 5, value);
        // Success alone doesn't show that the stamp was skipped; the empty rectangle below does.
        EXPECT_TRUE(w.filter(&r, 0, false));
        expectTile(r, 3, 0, 0, 0, 0, 1.f);
        if (c.warning) {
            EXPECT_TRUE(log.containsPart(c.warning));
        }
    }
}

TEST_F(WatermarkTest, ParametersClampStrengthOnly)
{
    struct Case
    {
        const char* name;
        Value value;
        bool ok;
        // Both fields are compared in every case, so setting one must leave the other at its
        // default: 0.5 for strength, 1 for scale.
        float strength, scale;
    };
    // Strength is held within 0 to 2, so 3 becomes 2 and -1 becomes 0. Scale is stored as given,
    // even 0 or 1e30; such values take effect only in filter(), which skips the stamp. Text that
    // is no number is refused, yet the field still ends up 0.
    const Case cases[] = {
        {"strength", Value(3.0), true, 2.f, 1.f},    {"strength", Value(-1.0), true, 0.f, 1.f},
        {"strength", Value("x"), false, 0.f, 1.f},   {"scale", Value(0.0), true, 0.5f, 0.f},
        {"scale", Value(1e30), true, 0.5f, 1e30f},   {"scale", Value("big"), false, 0.5f, 0.f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.value.toString(nullptr, 0, "\n"));
        CustomWatermarkFilter f("w");
        EXPECT_EQ(f.setParameter(c.name, c.value), c.ok);
        EXPECT_EQ(f.strength, c.strength);
        EXPECT_EQ(f.scale, c.scale);
    }
    CustomWatermarkFilter f("w");
    EXPECT_TRUE(f.setParameter("X", Value(-20)));
    EXPECT_EQ(f.X, -20);
    EXPECT_TRUE(f.setParameter("repeat", Value("off")));
    EXPECT_FALSE(f.repeat);
    const ParameterList list = f.parameters();
    ASSERT_EQ(list.size(), 7u);
    // The bound is a float widened to double, which differs from the double 0.01, so the exact
    // comparison needs the cast.
    EXPECT_EQ(list[2]->realMin(), static_cast<double>(0.01f));
    // No file has to exist here, as the round trip concerns the parameters and doesn't run the
    // filter.
    f.filePath = "/data/mark.png";
    f.strength = 1.25f;
    f.scale = 0.5f;
    f.X = -20;
    f.Y = 40;
    FilterTest::expectParametersRoundTrip(f);
}

TEST_F(WatermarkTest, DeviceResultIsStampedAndComesBack)
{
    std::vector<opencl::NamedDevice> named = opencl::Device::getNamedDevices();
    if (named.empty())
        GTEST_SKIP() << "no OpenCL device";
    // The context is shared by the whole process, so it is kept here and put back at the end for
    // later tests.
    opencl::Context saved = Common::clContext();
    // Set before switchToOpencl(), which is passed no context of its own.
    Common::clContext() = opencl::Context(named.front().second);
    ImageBuffer r = FilterTest::makeResult({"X", "Y", "Z"}, 6, 5, value);
    r.switchToOpencl();
    ASSERT_TRUE(r.onDevice());
    CustomWatermarkFilter f = stamp(3, 2, false, 0.5f);
    ASSERT_TRUE(f.filter(&r, 0, false));
    // The filter has to leave the result on the device, wherever the stamping itself took place.
    ASSERT_TRUE(r.onDevice());
    // Columns 3 to 4 and rows 2 to 3 are checked on a host copy, with the same expectation as for
    // a host result.
    expectTile(r.copyToHost(), 3, 3, 5, 2, 4, 0.5f);
    Common::clContext() = saved;
}
