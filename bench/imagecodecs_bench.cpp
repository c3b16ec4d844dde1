// Result accumulation and Radiance HDR encoding, each beside OpenCV doing the same work.
#include <sstream>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "core/imagebuffer.h"
#include "files/images/radiancehdr.h"

namespace
{

// Both encoders and both adders work on the same image size, so their item rates compare directly.
constexpr int kW = 1024, kH = 512;

ImageBuffer makeResult(float v)
{
    std::vector<Gable::ChannelInfo> infos = {Gable::ChannelInfo(0.f, "R"), Gable::ChannelInfo(0.f, "G"), Gable::ChannelInfo(0.f, "B")};
    ImageBuffer b(infos, kW, kH);
    // Negative indices reach the two planes kept beside the three channels, so add() has five
    // filled planes to work on.
    for (int c = -2; c < 3; ++c)
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                b.line(c, y)[x] = v + 0.001f * x;
    b.samples = 1;
    return b;
}

// The accumulator is never reset, so its values keep growing over the iterations while the work
// per iteration stays the same.
void BM_ResultAdd(benchmark::State& state)
{
    ImageBuffer acc = makeResult(1.f);
    const ImageBuffer delta = makeResult(2.f);
    for (auto _ : state)
    {
        acc.add(delta);
        // Makes the compiler assume that memory is read here, so that the sums written to acc
        // cannot be optimised away.
        benchmark::ClobberMemory();
    }
    // Items are pixels, not plane values: 1024 * 512 = 524288 per iteration, although five planes
    // are added.
    state.SetItemsProcessed(state.iterations() * kW * kH);
}

void BM_OpenCvAdd(benchmark::State& state)
{
    // The same five planes (three channels, variance, spp) as OpenCV matrices.
    std::vector<cv::Mat> acc(5), delta(5);
    for (int i = 0; i < 5; ++i)
    {
        acc[i] = cv::Mat(kH, kW, CV_32F, cv::Scalar(1.f));
        delta[i] = cv::Mat(kH, kW, CV_32F, cv::Scalar(2.f));
    }
    for (auto _ : state)
    {
        for (int i = 0; i < 5; ++i)
            cv::add(acc[i], delta[i], acc[i]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}

// The image and the stream are made inside the loop, so their allocation is timed along with
// encoding and writing.
void BM_HdrEncodeWrite(benchmark::State& state)
{
    const ImageBuffer b = makeResult(0.5f);
    for (auto _ : state)
    {
        RadianceHdr::Image img(kW, kH);
        for (int y = 0; y < kH; ++y)
        {
            const float* r = b.line(0, y);
            const float* g = b.line(1, y);
            const float* bl = b.line(2, y);
            // Pixels lie row by row: x = 5 in row 2 is element 2 * 1024 + 5 = 2053.
            for (int x = 0; x < kW; ++x)
                img.pixels[static_cast<size_t>(y) * kW + x] = img.encodePixel(GableMath::Vec3<float>(r[x], g[x], bl[x]));
        }
        std::ostringstream os;
        img.write(os);
        benchmark::DoNotOptimize(os.str().size());
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}

void BM_OpenCvHdrEncode(benchmark::State& state)
{
    cv::Mat m(kH, kW, CV_32FC3, cv::Scalar(0.5f, 0.6f, 0.7f));
    std::vector<uint8_t> out;
    for (auto _ : state)
    {
        // The extension alone selects the encoder; out lives outside the loop and is refilled by
        // each call.
        cv::imencode(".hdr", m, out);
        benchmark::DoNotOptimize(out.size());
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}

} // namespace

BENCHMARK(BM_ResultAdd);
BENCHMARK(BM_OpenCvAdd);
BENCHMARK(BM_HdrEncodeWrite);
BENCHMARK(BM_OpenCvHdrEncode);
BENCHMARK_MAIN();
