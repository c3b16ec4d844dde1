#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "common/common.h"
#include "core/opencl/opencl.h"
#include "gablebase/custominstrumenttools.h"
#include "nodes/filters/averageautogainfilter.h"
#include "nodes/filters/histogramautogainfilter.h"
#include "nodes/filters/illuminancefilter.h"
#include "nodes/filters/purkinjefilter.h"
#include "nodes/filters/reinhardglobalfilter.h"
#include "nodes/filters/reinhardlocalfilter.h"
#include "nodes/filters/spectraltocustomfilter.h"
#include "nodes/filters/spectraltoxyzfilter.h"
#include "nodes/instruments/importedcaminstrument.h"
#include "nodes/spectra/abstractspectrum.h"
#include "nodes/spectra/uniformspectrum.h"
#include "tests/nodes/filters/filtertestutil.h"

using GableTypes::Value;

using FilterTest::sharedDevice;

// Results whose channels live on the OpenCL device are filtered there (or
// on a host copy that goes back to the device) to the host's values.
class FiltersOnDevice : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!sharedDevice() || !sharedDevice()->isValid())
            GTEST_SKIP() << "no OpenCL device";
        saved = Common::clContext();
        Common::clContext() = *sharedDevice();
        AbstractSpectrum::registerTypes();
    }
    void TearDown() override { Common::clContext() = saved; }

    static ImageBuffer onDevice(const ImageBuffer& host)
    {
        ImageBuffer device = host;
        device.switchToOpencl();
        EXPECT_TRUE(device.onDevice());
        return device;
    }

    // Every channel of a device result against the host's, pixels within
    // `margin` of a border left out.
    static void expectSameImage(const ImageBuffer& device, const ImageBuffer& host, float tolerance, int margin = 0)
    {
        ASSERT_TRUE(device.onDevice());
        const ImageBuffer back = device.copyToHost();
        ASSERT_EQ(back.channelCount(), host.channelCount());
        for (int c = 0; c < host.channelCount(); ++c) {
            EXPECT_EQ(back.channelInfo(c).name, host.channelInfo(c).name);
            for (int y = margin; y < host.height - margin; ++y)
                for (int x = margin; x < host.width - margin; ++x) {
                    const float h = FilterTest::at(host, c, x, y);
                    ASSERT_NEAR(FilterTest::at(back, c, x, y), h, tolerance * std::fabs(h)) << c << " " << x << " " << y;
                }
        }
    }

    opencl::Context saved;
};

TEST_F(FiltersOnDevice, SameAsOnTheHost)
{
    const auto value = [](int c, int x, int y) { return 0.01f * (c + 1) * (1 + x + 7 * y); };
    ImageBuffer host = FilterTest::makeResult({"R", "G", "B", "extra"}, 7, 5, value);
    ImageBuffer device = host;
    device.switchToOpencl();
    ASSERT_TRUE(device.onDevice());

    HistogramAutoGainFilter exposure("e");
    ReinhardGlobalFilter tonemap("t");
    ASSERT_TRUE(exposure.filter(&host, 0, false));
    ASSERT_TRUE(exposure.filter(&device, 0, false));
    EXPECT_EQ(device.gain, host.gain);
    // Bins at the edges: 2^-120 and 2^120 go to the first and last bin,
    // zero, negative and NaN luminances are not counted.
    ImageBuffer edges = FilterTest::makeResult({"X", "Y", "Z"}, 6, 1, [](int, int x, int) {
        const float v[6] = {std::ldexp(1.f, -120), std::ldexp(1.f, 120), 0.f, -1.f, NAN, 1.f};
        return v[x];
    });
    HistogramAutoGainFilter::Histogram onHost, onDevice;
    HistogramAutoGainFilter::histogram(edges, &onHost);
    edges.switchToOpencl();
    ASSERT_TRUE(HistogramAutoGainFilter::histogramCL(edges, &onDevice));
    EXPECT_EQ(onDevice, onHost);
    EXPECT_EQ(onDevice[1], 1u);
    EXPECT_EQ(onDevice[6000], 1u);
    EXPECT_EQ(onDevice[3001], 1u);
    ASSERT_TRUE(tonemap.filter(&host, 0, false));
    ASSERT_TRUE(tonemap.filter(&device, 0, false));
    ASSERT_TRUE(device.onDevice());
    const ImageBuffer back = device.copyToHost();
    ASSERT_EQ(back.channelCount(), 4);
    for (int c = 0; c < 4; ++c)
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x)
                ASSERT_NEAR(FilterTest::at(back, c, x, y), FilterTest::at(host, c, x, y),
                            2e-5f * std::fabs(FilterTest::at(host, c, x, y)))
                    << c << x << y;

    // A result without colour channels: its first channel, the grey it is
    // drawn as, is measured and mapped; the other channel stays.
    ImageBuffer greyHost = FilterTest::makeResult({"E", "other"}, 9, 3, value);
    ImageBuffer greyDevice = greyHost;
    greyDevice.switchToOpencl();
    ASSERT_TRUE(exposure.filter(&greyHost, 0, false));
    ASSERT_TRUE(exposure.filter(&greyDevice, 0, false));
    EXPECT_EQ(greyDevice.gain, greyHost.gain);
    ASSERT_TRUE(tonemap.filter(&greyHost, 0, false));
    ASSERT_TRUE(tonemap.filter(&greyDevice, 0, false));
    expectSameImage(greyDevice, greyHost, 2e-5f);
    EXPECT_NE(FilterTest::at(greyHost, 0, 4, 1), value(0, 4, 1));
    EXPECT_EQ(FilterTest::at(greyHost, 1, 4, 1), value(1, 4, 1));

    std::vector<Gable::ChannelInfo> infos = {{7e-7f, "a"}, {5e-7f, "b"}, {6e-7f, "c"}, {4e-7f, "d"}, {0.f, "e"}};
    ImageBuffer spectralHost(infos, 3, 3);
    for (int c = 0; c < 5; ++c)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x)
                spectralHost.line(c, y)[x] = 0.5f + c + x * y;
    ImageBuffer spectral = spectralHost;
    spectral.switchToOpencl();
    SpectralToXYZFilter xyz("x");
    ASSERT_TRUE(xyz.filter(&spectralHost, 0, false));
    ASSERT_TRUE(xyz.filter(&spectral, 0, false));
    EXPECT_TRUE(spectral.onDevice());
    EXPECT_EQ(spectral.channelCount(), 3);
    EXPECT_STREQ(spectral.channelName(1), "Y");
    const ImageBuffer xyzBack = spectral.copyToHost();
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x)
                ASSERT_NEAR(FilterTest::at(xyzBack, c, x, y), FilterTest::at(spectralHost, c, x, y),
                            1e-5f * std::fabs(FilterTest::at(spectralHost, c, x, y)))
                    << c << x << y;
}

// The device sums 8 x 8 tiles and reduces them by 64 on the device; the
// host adds one pixel after the other in single precision. Both give the
// gain of the exact mean, the host within the rounding of its running sum.
// A "Y" channel is what the device measures, also next to R, G and B.
TEST_F(FiltersOnDevice, AverageAutoGainMatchesTheHost)
{
    struct Case
    {
        std::vector<std::string> channels;
        int width, height;
    };
    // 7 x 5: one tile cut by both borders; 64 x 64: 64 tiles, no reduction
    // pass; 65 x 64: 72 tiles, one pass; 600 x 520: 4875 tiles, two passes.
    const Case cases[] = {{{"R", "G", "B"}, 7, 5},
                          {{"extra", "B", "G", "R"}, 64, 64},
                          {{"X", "Y", "Z"}, 65, 64},
                          {{"R", "G", "B"}, 600, 520},
                          {{"E"}, 7, 5},
                          {{"a", "b"}, 65, 64}};
    const auto value = [](int c, int x, int y) { return 0.01f * float(c + 1) + 0.001f * float((x * 7 + y * 3) % 50); };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        AverageAutoGainFilter f("a");
        ASSERT_TRUE(f.setParameter("evadjust", Value(1.0)));
        ImageBuffer host = FilterTest::makeResult(c.channels, c.width, c.height, value);
        ImageBuffer device = onDevice(host);
        ASSERT_TRUE(f.filter(&host, 0, false));
        ASSERT_TRUE(f.filter(&device, 0, false));
        const auto layer = [&](const char* name) {
            return int(std::find(c.channels.begin(), c.channels.end(), name) - c.channels.begin());
        };
        const bool rgb = layer("R") < int(c.channels.size());
        // Without colour channels: the first channel, the grey it is drawn as.
        const char* grey = layer("Y") < int(c.channels.size()) ? "Y" : c.channels[0].c_str();
        double sum = 0.0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                const auto v = [&](const char* name) { return double(value(layer(name), x, y)); };
                sum += rgb ? 0.2126 * v("R") + 0.7152 * v("G") + 0.0722 * v("B") : v(grey);
            }
        const double exact = 2.0 * 0.18 / (sum / (double(c.width) * c.height));
        const double pixels = double(c.width) * c.height;
        EXPECT_NEAR(device.gain / exact, 1.0, 1e-5);
        EXPECT_NEAR(host.gain / exact, 1.0, 1e-6 + pixels * 0x1p-24);
        // Only the gain changes.
        expectSameImage(device, FilterTest::makeResult(c.channels, c.width, c.height, value), 0.f);
    }
    // R, G, B and Y: the device measures Y (uniform 2), the host R, G, B (1).
    ImageBuffer both = FilterTest::makeResult({"R", "G", "B", "Y"}, 9, 9, [](int c, int, int) { return c == 3 ? 2.f : 1.f; });
    ImageBuffer device = onDevice(both);
    AverageAutoGainFilter f("a");
    ASSERT_TRUE(f.filter(&both, 0, false));
    ASSERT_TRUE(f.filter(&device, 0, false));
    EXPECT_NEAR(both.gain, 0.18, 1e-6);
    EXPECT_NEAR(device.gain, 0.09, 1e-6);
}

TEST_F(FiltersOnDevice, PurkinjeMatchesTheHost)
{
    for (float mode : {1.f, 0.4f, 0.f}) {
        SCOPED_TRACE(mode);
        PurkinjeFilter f("p");
        ASSERT_TRUE(f.setParameter("visionmode", Value(double(mode))));
        // The cone and rod channels in any order, with another channel.
        ImageBuffer host = FilterTest::makeResult({"R", "extra", "S", "L", "M"}, 11, 6, [](int c, int x, int y) {
            return 0.1f * float(c + 1) + 0.01f * float(x) + 0.02f * float(y);
        });
        ImageBuffer device = onDevice(host);
        ASSERT_TRUE(f.filter(&host, 0, false));
        ASSERT_TRUE(f.filter(&device, 0, false));
        ASSERT_EQ(device.channelCount(), 3);
        EXPECT_EQ(device.channelInfo(1).response, Gable::ResponseLuminous);
        expectSameImage(device, host, 2e-6f);
    }
}

// The device takes t_i taps per side, the host one tap more, and both
// repeat the edge at every border: away from the borders, on smooth light,
// they give the same image. The colour channels are found by
// name, the others copied.
TEST_F(FiltersOnDevice, ReinhardLocalMatchesTheHostAwayFromTheBorders)
{
    struct Case
    {
        std::vector<std::string> channels;
        double gain;
    };
    // The last, without colour channels, is mapped on its first: the grey
    // its picture shows.
    const Case cases[] = {{{"X", "Y", "Z"}, 1.0}, {{"extra", "B", "G", "R"}, 2.5}, {{"E", "other"}, 1.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channels[0]);
        ReinhardLocalFilter f("l");
        ImageBuffer host = FilterTest::makeResult(c.channels, 70, 60, [](int ch, int x, int y) {
            return (0.5f + 0.1f * float(ch)) * (1.f + 0.02f * float(x) + 0.03f * float(y));
        });
        host.gain = c.gain;
        const ImageBuffer before = host;
        ImageBuffer device = onDevice(host);
        ASSERT_TRUE(f.filter(&host, 0, false));
        ASSERT_TRUE(f.filter(&device, 0, false));
        const int margin = ReinhardLocalFilter::radius(ReinhardLocalFilter::kScales - 1) + 1;
        expectSameImage(device, host, 2e-4f, margin);
        const ImageBuffer back = device.copyToHost();
        const int untouched = c.channels[0] == "extra" ? 0 : (c.channels[0] == "E" ? 1 : -1);
        if (untouched >= 0) {
            for (int x = 0; x < 70; ++x)
                ASSERT_EQ(FilterTest::at(back, untouched, x, 7), FilterTest::at(before, untouched, x, 7));
        }
        if (c.channels[0] == "E") {
            EXPECT_NE(FilterTest::at(back, 0, 35, 30), FilterTest::at(before, 0, 35, 30));
        }
    }
    // Uniform light: every pixel, the borders too, takes the global curve.
    ReinhardLocalFilter f("l");
    ReinhardGlobalFilter global("g");
    ASSERT_TRUE(global.setParameter("stops", Value(3.0)));
    ASSERT_TRUE(global.setParameter("strength", Value(1.0)));
    ImageBuffer reference = FilterTest::uniform({"R", "G", "B"}, 1, 1, 0.7f);
    ASSERT_TRUE(global.filterSSE(&reference));
    ImageBuffer device = onDevice(FilterTest::uniform({"R", "G", "B"}, 30, 20, 0.7f));
    ASSERT_TRUE(f.filter(&device, 0, false));
    const ImageBuffer back = device.copyToHost();
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x)
            ASSERT_NEAR(FilterTest::at(back, 1, x, y), FilterTest::at(reference, 1, 0, 0), 2e-4f) << x << " " << y;
}

// The illuminance correction of a device result is the host's.
TEST_F(FiltersOnDevice, IlluminanceCorrectsDeviceResults)
{
    CustomInstrumentTools::CameraNodeInfo lens;
    lens.passPlaneDistance = 50.0;
    auto camera = std::make_shared<ImportedCamInstrument>("c");
    camera->m_systemInfo.lens = &lens;
    // The pupil shrinks from the axis outwards: a fall-off of its own.
    camera->m_systemInfo.vignetting = {{2.0, 1.5}, {3.0, 2.0}, {0.0, 0.0}, {0.0, 20.0}, {0.0, 20.0}};
    camera->m_sensorWidth = 0.02f;
    IlluminanceFilter f("i");
    Value::Table table{"yInput", "iInput"};
    table.resizeRows(2);
    table.set("yInput", 0, Value(0.0));
    table.set("iInput", 0, Value(1.0));
    table.set("yInput", 1, Value(12.0));
    table.set("iInput", 1, Value(0.6));
    ASSERT_TRUE(f.setParameter("illuminance", Value(table)));
    ImageBuffer host = FilterTest::uniform({"R", "G", "B"}, 20, 14, 2.f);
    host.instrument = camera;
    ImageBuffer device = onDevice(host);
    ASSERT_TRUE(f.filter(&host, 0, false));
    ASSERT_TRUE(f.filter(&device, 0, false));
    EXPECT_NE(FilterTest::at(host, 0, 15, 7), 2.f); // the correction did something
    expectSameImage(device, host, 0.f);
}

// A device result whose image cannot be read back is left as it was and
// the conversion reports the failure.
TEST_F(FiltersOnDevice, SpectralToCustomReportsAnUnreadableDeviceResult)
{
    std::vector<Gable::ChannelInfo> infos = {{4e-7f, "a", Gable::ResponseSpectral},
                                             {5e-7f, "b", Gable::ResponseSpectral},
                                             {6e-7f, "c", Gable::ResponseSpectral}};
    ImageBuffer result(infos, 4, 4);
    result.switchToOpencl();
    ASSERT_TRUE(result.onDevice());
    // A memory object that is no image: reading it fails.
    std::vector<float> one = {1.f};
    const opencl::Buffer<float> notAnImage(*sharedDevice(), one);
    opencl::Image2DArray broken = result.getOpenclImage();
    broken.object = std::make_shared<cl::Memory>(notAnImage.handle);
    result.setOpenclImage(broken);
    SpectralToCustomFilter f("s");
    ASSERT_TRUE(f.setChild(std::make_shared<UniformSpectrum>("flat", 1.f)));
    EXPECT_FALSE(f.filter(&result, 0, false));
    EXPECT_EQ(result.channelCount(), 3);
    EXPECT_EQ(result.getOpenclImage().memoryObject(), broken.memoryObject());
}
