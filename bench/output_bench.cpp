// The RGB output's 8-bit conversion of an XYZ result beside OpenCV doing the
// same work (XYZ to sRGB primaries, a 2.2 power curve, 8-bit quantisation) on
// the same values held interleaved.
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "core/imagebuffer.h"
#include "nodes/outputs/rgbimageoutput.h"

namespace
{

constexpr int kW = 2048, kH = 1024;

// A repeating pattern from 0.05 to about 0.949, the same for both benchmarks. For c = 1, x = 10, y
// = 20 the sum is 431, which gives 0.05 + 0.9 * 0.431 = 0.4379.
float value(int c, int x, int y) { return 0.05f + 0.9f * static_cast<float>((x * 7 + y * 13 + c * 101) % 1000) / 1000.f; }

ImageBuffer makeXyz()
{
    std::vector<Gable::ChannelInfo> infos = {{0.f, "X"}, {0.f, "Y"}, {0.f, "Z"}};
    ImageBuffer b(infos, kW, kH);
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                b.line(c, y)[x] = value(c, x, y);
    return b;
}

void BM_RgbOutput8bit(benchmark::State& state)
{
    const ImageBuffer r = makeXyz();
    // Benchmark arguments are integers, so halving them turns 0 and 1 into 0.0 and 0.5.
    const float hcc = static_cast<float>(state.range(0)) / 2.f;
    for (auto _ : state) {
        auto out = RgbImageOutput::imageBytes(r, GableTypes::ColorSpaceSRGB, RgbImageOutput::Depth8, {0.31271f, 0.32902f},
                                              hcc, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_RgbOutput8bit)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_OpenCvXyzTo8bit(benchmark::State& state)
{
    cv::Mat xyz(kH, kW, CV_32FC3);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < 3; ++c)
                xyz.ptr<float>(y)[3 * x + c] = value(c, x, y);
    // Kept outside the loop: OpenCV reuses a destination whose size and type already fit, so only
    // the first iteration allocates.
    cv::Mat bgr, curved, bytes;
    for (auto _ : state) {
        cv::cvtColor(xyz, bgr, cv::COLOR_XYZ2BGR);
        // The matrix can give negative components for colours outside sRGB. They must go before
        // the power, because cv::pow takes absolute values for a fractional exponent and would
        // turn them into light.
        cv::max(bgr, 0.0, bgr);
        cv::min(bgr, 1.0, bgr);
        cv::pow(bgr, 1.0 / 2.2, curved);
        // Scales, rounds and saturates to 8 bits: a linear 0.5 becomes 0.7297 after the curve and
        // is stored as 186.
        curved.convertTo(bytes, CV_8UC3, 255.0);
        benchmark::DoNotOptimize(bytes.data);
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_OpenCvXyzTo8bit)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
