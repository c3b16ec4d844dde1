// The noise killer's host modes and the Gaussian blur on a 512 x 256 RGB
// result, each beside OpenCV doing comparable work on the same pixels: the
// blur beside cv::GaussianBlur of the same sigma, the bilateral SC mode
// beside cv::bilateralFilter over the same window.
#include <cmath>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "core/imagebuffer.h"
#include "nodes/filters/gaussianblurfilter.h"
#include "nodes/filters/noisekillerfilter.h"

namespace
{

constexpr int kW = 512, kH = 256;

ImageBuffer noisyResult()
{
    std::vector<Gable::ChannelInfo> infos = {{0.f, "R"}, {0.f, "G"}, {0.f, "B"}};
    ImageBuffer b(infos, kW, kH);
    // The fixed seed gives every call the same pixels, so the OpenCV cases filter the same image
    // as the filters they stand beside.
    std::mt19937 rng(5);
    std::normal_distribution<float> n(0.f, 0.1f);
    // A vertical edge splits the image: columns up to x = 256 have level 1, those from 257 on
    // level 4. The noise scales with the level, and the floor of 0.05 keeps every pixel positive.
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                b.line(c, y)[x] = (x > kW / 2 ? 4.f : 1.f) * std::max(0.05f, 1.f + n(rng));
    // A flat ratio of 10 matches the noise drawn above, whose deviation is 0.1 of the level.
    PixBuffer<float> snr(kW, kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            snr.row(static_cast<uint32_t>(y))[x] = 10.f;
    b.metaChannels[ImageBuffer::MetaSnr] = snr;
    return b;
}

cv::Mat asMat(const ImageBuffer& b)
{
    // cv::Mat takes rows before columns and interleaves its channels, whereas the buffer is
    // addressed by channel and row, hence the copy pixel by pixel.
    cv::Mat m(kH, kW, CV_32FC3);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            m.at<cv::Vec3f>(y, x) = cv::Vec3f(b.line(0, y)[x], b.line(1, y)[x], b.line(2, y)[x]);
    return m;
}

void noiseKiller(benchmark::State& state, const char* method)
{
    const ImageBuffer source = noisyResult();
    NoiseKillerFilter f("nk");
    f.setParameter("method", GableTypes::Value(std::string(method)));
    for (auto _ : state) {
        // Each iteration filters a fresh r, so no pass starts from already smoothed pixels.
        // Constructing r falls inside the timed loop and counts in the result.
        ImageBuffer r = source;
        f.filter(&r, 0, false);
        benchmark::DoNotOptimize(r.line(0, 0));
    }
}

void BM_NoiseKillerSC(benchmark::State& state) { noiseKiller(state, "fuser"); }
void BM_NoiseKillerTV(benchmark::State& state) { noiseKiller(state, "tenser"); }
void BM_NoiseKillerBL(benchmark::State& state) { noiseKiller(state, "blaster"); }

// Four passes of a 9-tap window, as SC mode makes.
void BM_OpenCVBilateral(benchmark::State& state)
{
    const cv::Mat m = asMat(noisyResult());
    // Declared outside the loop, so that OpenCV allocates them in the first iteration and reuses
    // them afterwards.
    cv::Mat a, b;
    for (auto _ : state) {
        cv::bilateralFilter(m, a, 9, 0.2, 2.0);
        cv::bilateralFilter(a, b, 9, 0.2, 2.0);
        benchmark::DoNotOptimize(b.data);
    }
}

void BM_GaussianBlur(benchmark::State& state)
{
    const ImageBuffer source = noisyResult();
    GaussianBlurFilter f("b");
    f.sigma = static_cast<float>(state.range(0));
    for (auto _ : state) {
        ImageBuffer r = source;
        f.filter(&r, 0, false);
        benchmark::DoNotOptimize(r.line(0, 0));
    }
}

void BM_OpenCVGaussianBlur(benchmark::State& state)
{
    const cv::Mat m = asMat(noisyResult());
    const double s = static_cast<double>(state.range(0));
    // Five sigmas on either side plus the centre tap: sigma 1 gives 11, 4 gives 41 and 16 gives
    // 161. The size is always odd, as GaussianBlur requires.
    const int side = 2 * static_cast<int>(std::ceil(5.0 * s)) + 1;
    cv::Mat out;
    for (auto _ : state) {
        cv::GaussianBlur(m, out, cv::Size(side, side), s, s, cv::BORDER_CONSTANT);
        benchmark::DoNotOptimize(out.data);
    }
}

} // namespace

BENCHMARK(BM_NoiseKillerSC)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NoiseKillerTV)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NoiseKillerBL)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCVBilateral)->Unit(benchmark::kMillisecond);
// Each Arg reaches the benchmark as range(0), the sigma in pixels.
BENCHMARK(BM_GaussianBlur)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCVGaussianBlur)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
