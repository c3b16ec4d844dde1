#include <gtest/gtest.h>

#include <cmath>

#include "common/common.h"
#include "core/opencl/opencl.h"
#include "nodes/filters/histogramautogainfilter.h"
#include "nodes/filters/reinhardglobalfilter.h"
#include "nodes/filters/spectraltoxyzfilter.h"
#include "nodes/spectra/abstractspectrum.h"
#include "tests/nodes/filters/filtertestutil.h"

// Results whose channels live on the OpenCL device are filtered on a host
// copy and go back to the device.
class FiltersOnDevice : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::vector<opencl::NamedDevice> named = opencl::Device::getNamedDevices();
        if (named.empty())
            GTEST_SKIP() << "no OpenCL device";
        saved = Common::clContext();
        Common::clContext() = opencl::Context(named.front().second);
        ASSERT_TRUE(Common::clContext().isValid());
        AbstractSpectrum::registerTypes();
    }
    void TearDown() override { Common::clContext() = saved; }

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
