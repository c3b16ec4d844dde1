/*
 * Checks how a filter merges a new render of a small region into a larger render saved on disk,
 * choosing pixel by pixel by signal-to-noise ratio. The fixture writes the saved render to a
 * temporary folder and reads it back; the region renders derive their ratios from that copy, so
 * they can be built only after the setup has run. Tests then configure a filter, run it in place
 * on a region render and compare radiances, or confirm that a refused merge left the render alone.
 * The device test also swaps the process-wide OpenCL context.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/common.h"
#include "core/opencl/opencl.h"
#include "nodes/filters/mergefilter.h"
#include "tests/nodes/filters/filtertestutil.h"
#include "tests/nodes/filters/parameterroundtrip.h"
#include "tests/support/logcapture.h"

using GableTypes::Value;

namespace {

// Stored saved values stay below 6.3 (channel 2 at 39, 29 gives 6.29) while region values start at
// 50, so a pixel taken from the wrong render cannot pass for the right one.
float savedValue(int c, int x, int y) { return 1.f + c + 0.01f * x + 0.1f * y; }
float regionValue(int c, int x, int y) { return 50.f + c + x + 2.f * y; }

// A saved full-size render of 40 x 30 pixels (100 samples) and a region
// render of 10 x 5 pixels (50 samples) whose signal-to-noise ratio is twice
// the saved one's in its left half and half of it in its right half.
class MergeFilterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id keeps test processes running at the same time out of each other's folder,
        // which TearDown deletes whole.
        dir = std::filesystem::temp_directory_path() / ("gable-merge-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        path = (dir / "saved.lyraw").string();
        ImageBuffer saved = FilterTest::makeResult({"X", "Y", "Z"}, 40, 30, savedValue);
        fillNoise(&saved, 100.f);
        saved.samples = 100;
        saved.gain = 0.01;
        ASSERT_TRUE(saved.writeLYRAW(path));
        // The ratios come from the file as read back, not from the buffer in memory. generateSNR
        // has to succeed here because region() scales the resulting channel.
        savedBack = ImageBuffer::readLyric(path);
        ASSERT_EQ(savedBack.width, 40);
        ASSERT_TRUE(savedBack.generateSNR());
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    static void fillNoise(ImageBuffer* r, float spp)
    {
        for (uint32_t y = 0; y < static_cast<uint32_t>(r->height); ++y)
            for (uint32_t x = 0; x < static_cast<uint32_t>(r->width); ++x) {
                r->writableChannel(ImageBuffer::MetaSpp)->row(y)[x] = spp;
                // The variance rises with the column: at 100 samples it is 50 in column 0 and 100
                // in column 10, so the noise is not uniform over the image.
                r->writableChannel(ImageBuffer::MetaVariance)->row(y)[x] = 0.5f * spp * (1.f + 0.1f * x);
            }
    }

    // The region render placed at (x0, y0) of the saved one.
    ImageBuffer region(int x0, int y0, int w = 10, int h = 5)
    {
        ImageBuffer r = FilterTest::makeResult({"X", "Y", "Z"}, w, h, regionValue);
        fillNoise(&r, 50.f);
        r.samples = 50;
        // Twice the saved gain, so copying stored values is not enough. A region value of 50 is
        // radiance 1.0 and has to become 100 under the saved gain of 0.01.
        r.gain = 0.02;
        r.wrongsamples = 3;
        PixBuffer<float> snr(static_cast<uint32_t>(w), static_cast<uint32_t>(h));
        const PixBuffer<float>* theirs = savedBack.constChannel(ImageBuffer::MetaSnr);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // A region placed past the edge has no saved pixel to compare with there. At x0 =
                // 35, columns 5 to 9 would read 40 to 44, so they reuse column 39 to stay inside
                // the buffer.
                const int sx = std::min(x0 + x, 39), sy = std::min(y0 + y, 29);
                snr.row(static_cast<uint32_t>(y))[x] =
                    theirs->row(static_cast<uint32_t>(sy))[sx] * (x < w / 2 ? 2.f : 0.5f);
            }
        // Setting the ratio channel directly lets the factors 2 and 0.5 decide which render wins,
        // independent of the noise written by fillNoise.
        r.metaChannels[ImageBuffer::MetaSnr] = snr;
        return r;
    }

    // Uses EXPECT because the ASSERT macros return without a value and cannot be used in a
    // function that returns a filter.
    MergeFilter filterAt(int x, int y) const
    {
        MergeFilter f("m");
        EXPECT_TRUE(f.setParameter("x_offset", Value(x)));
        EXPECT_TRUE(f.setParameter("y_offset", Value(y)));
        EXPECT_TRUE(f.setParameter("raw_path", Value(path)));
        return f;
    }

    // What the merged result should show: the radiance (stored value times
    // gain) of the render with the better signal-to-noise ratio.
    void expectMerged(const ImageBuffer& r, int x0, int y0, int w, int h)
    {
        // A failed ASSERT leaves only this helper, not the test that called it; here it prevents
        // reading pixels outside a result of the wrong size.
        ASSERT_EQ(r.width, 40);
        ASSERT_EQ(r.height, 30);
        EXPECT_DOUBLE_EQ(r.gain, 0.01);
        for (int c = 0; c < 3; ++c)
            for (int y = 0; y < 30; ++y)
                for (int x = 0; x < 40; ++x) {
                    const int rx = x - x0, ry = y - y0;
                    const bool inside = rx >= 0 && ry >= 0 && rx < w && ry < h && x < 40 && y < 30;
                    const double radiance = FilterTest::at(r, c, x, y) * r.gain;
                    // The 5 is half the default region width and must follow the split in
                    // region(). With the region at (30, 20), pixel (34, 20) of channel 0 expects
                    // 54 x 0.02 = 1.08, while (35, 20) keeps the saved 3.35 x 0.01 = 0.0335.
                    const double expected =
                        inside && rx < 5 ? regionValue(c, rx, ry) * 0.02 : savedValue(c, x, y) * 0.01;
                    ASSERT_NEAR(radiance, expected, 1e-6 * expected) << c << " " << x << " " << y;
                }
    }

    std::filesystem::path dir;
    std::string path;
    ImageBuffer savedBack;
};

} // namespace

TEST_F(MergeFilterTest, BetterPixelsOfTheRegionReplaceTheSavedOnes)
{
    // The region spans columns 30 to 39, ending exactly at the right edge, so nothing is clipped
    // in this first case.
    MergeFilter f = filterAt(30, 20);
    ImageBuffer r = region(30, 20);
    ASSERT_TRUE(f.filter(&r, Gable::QuantitySceneRadiance, false));
    expectMerged(r, 30, 20, 10, 5);
    EXPECT_EQ(r.wrongsamples, 3.0);

    // Placed past the right edge, the region is clipped to the saved result.
    MergeFilter edge = filterAt(35, 0);
    // Only columns 35 to 39 remain, which are the region's better left half, so every pixel that
    // survives the clipping replaces a saved one.
    ImageBuffer clipped = region(35, 0);
    ASSERT_TRUE(edge.filter(&clipped, 0, false));
    expectMerged(clipped, 35, 0, 5, 5);
}

TEST_F(MergeFilterTest, RegionSizeIsCheckedOnlyWhenBothSidesAreSet)
{
    const std::string warning = "::MergeFilter does not fit region of interest size.\n Try not to override "
                                "\u201cWidth\u201d and \u201cHeight\u201d in render setup.";
    struct Case
    {
        int width, height; // -1: left unset
        bool warns;
    };
    // The region is 10 x 5. One side left unset turns the check off even though 640 does not fit,
    // whereas 0 counts as set and therefore warns.
    for (const Case& c : {Case{640, 480, true}, Case{10, 5, false}, Case{640, -1, false}, Case{0, 0, true}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        MergeFilter f = filterAt(0, 0);
        if (c.width >= 0) {
            ASSERT_TRUE(f.setParameter("region_width", Value(c.width)));
        }
        if (c.height >= 0) {
            ASSERT_TRUE(f.setParameter("region_height", Value(c.height)));
        }
        LogScope log;
        ImageBuffer r = region(0, 0);
        ASSERT_TRUE(f.filter(&r, 0, false));
        EXPECT_EQ(log.contains(warning), c.warns);
        expectMerged(r, 0, 0, 10, 5); // merged either way
    }
}

TEST_F(MergeFilterTest, RefusedMergesKeepTheNewRender)
{
    // Saved channels that differ, and an offset outside the saved result:
    // the region render is kept rather than replaced by the saved file.
    const std::string other = (dir / "rgb.lyraw").string();
    ImageBuffer rgb = FilterTest::makeResult({"R", "G", "B"}, 40, 30, savedValue);
    ASSERT_TRUE(rgb.writeLYRAW(other));
    struct Case
    {
        const char* what;
        std::string path;
        int x;
    };
    // Offset 50 lies beyond the saved width of 40, and the directory is a path that exists but is
    // not a file.
    for (const Case& c : {Case{"channel names", other, 0}, Case{"offset", path, 50}, Case{"directory", dir.string(), 0}}) {
        SCOPED_TRACE(c.what);
        MergeFilter f("m");
        ASSERT_TRUE(f.setParameter("raw_path", Value(c.path)));
        ASSERT_TRUE(f.setParameter("x_offset", Value(c.x)));
        LogScope log;
        ImageBuffer r = region(0, 0);
        EXPECT_FALSE(f.filter(&r, 0, false));
        EXPECT_EQ(r.width, 10);
        // Exact equality, 50 + 2 + 3 + 8 = 63, together with the unchanged gain shows that a
        // refusal happens before any pixel is rescaled.
        EXPECT_EQ(FilterTest::at(r, 2, 3, 4), regionValue(2, 3, 4));
        EXPECT_EQ(r.gain, 0.02);
        EXPECT_TRUE(log.containsPart("::MergeFilter"));
    }

    // Without a saved result (the default empty path) the render stays.
    MergeFilter defaults("m");
    ImageBuffer r = region(0, 0);
    LogScope log;
    // An empty path counts as success although the read attempt is logged; a named file that does
    // not exist, below, makes the filter return false.
    EXPECT_TRUE(defaults.filter(&r, 0, false));
    EXPECT_TRUE(log.containsPart("readLyric"));
    EXPECT_EQ(r.width, 10);
    EXPECT_EQ(FilterTest::at(r, 1, 9, 4), regionValue(1, 9, 4));

    // A path that names no file: said so, and the render stays.
    MergeFilter missing("m");
    ASSERT_TRUE(missing.setParameter("raw_path", Value(std::string("/nonexistent/saved.lyraw"))));
    LogScope told;
    EXPECT_FALSE(missing.filter(&r, 0, false));
    EXPECT_TRUE(told.containsPart("there is no saved result /nonexistent/saved.lyraw"));
    EXPECT_EQ(FilterTest::at(r, 1, 9, 4), regionValue(1, 9, 4));
}

TEST_F(MergeFilterTest, QuantityDummyAndParameters)
{
    MergeFilter f = filterAt(0, 0);
    ImageBuffer r = region(0, 0);
    EXPECT_FALSE(f.filter(&r, Gable::QuantityBsdf, false));
    EXPECT_EQ(r.width, 10);
    {
        LogScope log;
        // A dummy result passes with its own width of 10 and does not grow to the saved 40.
        ImageBuffer dummy = ImageBuffer::createDummy({{0.f, "X"}}, 10, 5);
        EXPECT_TRUE(f.filter(&dummy, 0, false));
        EXPECT_TRUE(dummy.dummy);
        EXPECT_EQ(dummy.width, 10);
        EXPECT_FALSE(log.containsPart("readLyric")); // the file is not read
    }
    struct Case
    {
        const char* name;
        Value value;
        bool ok;
        int stored;
    };
    // Out-of-range numbers are accepted and clamped to 0 to 65536, so 70000 is stored as 65536.
    // The exception is -1, which a region size keeps as its unset mark but an offset turns into 0.
    // Numeric text is converted; other text is refused.
    const Case cases[] = {{"x_offset", Value(-5), true, 0},        {"region_height", Value(70000), true, 65536},
                          {"region_width", Value(0), true, 0},     {"y_offset", Value("down"), false, 0},
                          {"region_width", Value(-1), true, -1},   {"x_offset", Value(-1), true, 0},
                          {"y_offset", Value(std::string("12")), true, 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh filter for each case means a refused value is compared with the default, not
        // with what an earlier case stored.
        MergeFilter m("m");
        EXPECT_EQ(m.setParameter(c.name, c.value), c.ok);
        const std::string n = c.name;
        // Any name not listed falls through to regionHeight, so a case for another parameter needs
        // its own branch here.
        const int stored = n == "x_offset" ? m.xOffset : n == "y_offset" ? m.yOffset : n == "region_width" ? m.regionWidth : m.regionHeight;
        EXPECT_EQ(stored, c.stored);
    }
    MergeFilter m("m");
    EXPECT_EQ(m.regionWidth, -1);
    EXPECT_EQ(m.regionHeight, -1);
    {
        // A new node's document (region not set, written as -1) reads back
        // unset, without the clamping warning.
        LogScope log;
        FilterTest::expectParametersRoundTrip(m);
        EXPECT_FALSE(log.containsPart("outside 0 to 65536"));
    }
    // Values different from the defaults, so a parameter dropped on the way out or back would show
    // up.
    m.xOffset = 12;
    m.yOffset = 7;
    m.regionWidth = 640;
    m.regionHeight = 480;
    m.rawPath = "/data/saved.lyraw";
    FilterTest::expectParametersRoundTrip(m);
}

TEST_F(MergeFilterTest, DeviceResultComesBackOnTheDevice)
{
    std::vector<opencl::NamedDevice> named = opencl::Device::getNamedDevices();
    if (named.empty())
        GTEST_SKIP() << "no OpenCL device";
    // The context is shared by the whole process, so the previous one is held here and put back on
    // the last line for the tests that follow.
    opencl::Context saved = Common::clContext();
    Common::clContext() = opencl::Context(named.front().second);
    MergeFilter f = filterAt(30, 20);
    ImageBuffer r = region(30, 20);
    r.switchToOpencl();
    ASSERT_TRUE(r.onDevice());
    LogScope log;
    ASSERT_TRUE(f.filter(&r, 0, false));
    EXPECT_TRUE(log.contains("::MergeFilter does not support openCL. Switching to host..."));
    ASSERT_TRUE(r.onDevice());
    // The merge itself runs on the host and its result is moved back to the device, so the pixels
    // are copied to the host again before they are compared.
    expectMerged(r.copyToHost(), 30, 20, 10, 5);
    Common::clContext() = saved;
}
