// The tone-mapping and spectral filters on a 1024 x 512 result, each beside
// OpenCV doing comparable work (the same Gaussian scales, the same curve,
// the same weight matrix) on the same pixels.
#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "core/imagebuffer.h"
#include "nodes/filters/reinhardglobalfilter.h"
#include "nodes/filters/reinhardlocalfilter.h"
#include "nodes/filters/spectraltoxyzfilter.h"
#include "nodes/spectra/abstractspectrum.h"

namespace
{

// The size and band count are shared by the filters' inputs and OpenCV's, so the items per second
// of both sides count the same pixels.
constexpr int kW = 1024, kH = 512, kBands = 41;

// A repeatable test value that is never zero, which the logarithms in cvCurve need: 0.05 to about
// 0.94, plus 20 right of the middle column, a hard edge for the local filter. For c = 1, x = 600,
// y = 10 the sum is 4335, its remainder by 97 is 67, and the value is 0.05 + 0.62 + 20, about
// 20.67.
float pattern(int c, int x, int y)
{
    return 0.05f + 0.9f * static_cast<float>((x * 7 + y * 13 + c * 5) % 97) / 97.f + (x > kW / 2 ? 20.f : 0.f);
}

ImageBuffer rgbResult()
{
    std::vector<Gable::ChannelInfo> infos = {{0.f, "R"}, {0.f, "G"}, {0.f, "B"}};
    ImageBuffer b(infos, kW, kH);
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                b.line(c, y)[x] = pattern(c, x, y);
    return b;
}

ImageBuffer spectralResult()
{
    std::vector<Gable::ChannelInfo> infos;
    // Wavelengths in metres, 10 nm apart: band 0 lies at 380 nm and band 40 at 780 nm.
    for (int i = 0; i < kBands; ++i)
        infos.emplace_back((380.f + 10.f * i) * 1e-9f, "w" + std::to_string(i), Gable::ResponseSpectral);
    ImageBuffer b(infos, kW, kH);
    for (int c = 0; c < kBands; ++c)
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                b.line(c, y)[x] = pattern(c, x, y);
    return b;
}

std::vector<cv::Mat> cvPlanes(int channels)
{
    std::vector<cv::Mat> planes;
    for (int c = 0; c < channels; ++c) {
        // A new matrix for each channel: copying a cv::Mat shares its pixels, so one matrix reused
        // for all channels would leave every plane showing the last pattern.
        cv::Mat m(kH, kW, CV_32F);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                m.at<float>(y, x) = pattern(c, x, y);
        planes.push_back(m);
    }
    return planes;
}

// The curve of the global filter with OpenCV's vector log and exp.
void cvCurve(const ReinhardCurve& k, const cv::Mat& lum, cv::Mat& factor)
{
    // Powers are taken as exp(e * log(x)), so the luminance must be positive. Per pixel the factor
    // is (((lum * r)^e + ke) / ((lum * k)^e + 1))^strength, and the caller multiplies the colour
    // planes by it.
    cv::Mat a, b, t;
    cv::log(lum * k.r, a);
    cv::exp(a * k.e, a);
    cv::log(lum * k.k, b);
    cv::exp(b * k.e, b);
    cv::divide(a + k.ke, b + 1.0, t);
    cv::log(t, t);
    cv::exp(t * k.strength, factor);
}

void BM_ReinhardGlobal(benchmark::State& state)
{
    const ImageBuffer source = rgbResult();
    ReinhardGlobalFilter f("t");
    // The registration's Arg(0) and Arg(1) arrive here, giving one result line for each setting of
    // the filter's last argument.
    const bool fast = state.range(0) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The filter works in place, so each iteration starts from a new copy. Without it the
        // second iteration would map pixels that are already mapped.
        ImageBuffer r = source;
        r.line(0, 0); // take the storage unique outside the timing
        r.line(1, 0);
        r.line(2, 0);
        state.ResumeTiming();
        f.filter(&r, 0, fast);
        benchmark::DoNotOptimize(r.line(0, 0));
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_ReinhardGlobal)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ReinhardGlobalOpenCV(benchmark::State& state)
{
    std::vector<cv::Mat> planes = cvPlanes(3);
    const ReinhardCurve k = ReinhardCurve::make(1.f, 0.8f);
    cv::Mat lum, factor;
    for (auto _ : state) {
        // The weights add up to 1, so a grey pixel keeps its value: 0.5 in all three planes gives
        // a luminance of 0.5.
        lum = planes[0] * 0.2126f + planes[1] * 0.7152f + planes[2] * 0.0722f;
        cvCurve(k, lum, factor);
        // All three planes take the same factor, so a pixel's ratios of red to green to blue stay
        // as they were.
        for (cv::Mat& p : planes)
            p = p.mul(factor);
        benchmark::DoNotOptimize(planes[0].data);
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_ReinhardGlobalOpenCV)->Unit(benchmark::kMillisecond);

void BM_ReinhardLocal(benchmark::State& state)
{
    const ImageBuffer source = rgbResult();
    ReinhardLocalFilter f("l");
    for (auto _ : state) {
        state.PauseTiming();
        ImageBuffer r = source;
        r.line(0, 0);
        r.line(1, 0);
        r.line(2, 0);
        state.ResumeTiming();
        f.filter(&r, 0, false);
        benchmark::DoNotOptimize(r.line(0, 0));
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_ReinhardLocal)->Unit(benchmark::kMillisecond);

// Seven Gaussian blurs of the luminance with the same sigmas and radii, the
// scale selection and the curve, with OpenCV.
void BM_ReinhardLocalOpenCV(benchmark::State& state)
{
    std::vector<cv::Mat> planes = cvPlanes(3);
    const ReinhardCurve k = ReinhardCurve::make(3.f, 1.f);
    const auto& coef = ReinhardLocalFilter::coefficients();
    std::vector<cv::Mat> levels(ReinhardLocalFilter::kScales);
    cv::Mat lum, factor;
    for (auto _ : state) {
        lum = planes[0] * 0.2126f + planes[1] * 0.7152f + planes[2] * 0.0722f;
        for (int i = 0; i < ReinhardLocalFilter::kScales; ++i) {
            // The radius t gives a kernel of 2t + 1 pixels, odd as GaussianBlur requires, with t
            // pixels on either side of the centre.
            const int t = ReinhardLocalFilter::radius(i);
            // Each scale is 1.6 times as wide as the one before: sigma is about 0.25 pixels at i =
            // 0 and about 4.15 at i = 6.
            const double sigma = 0.35 * std::pow(1.6, i) / std::sqrt(2.0);
            cv::GaussianBlur(lum, levels[static_cast<size_t>(i)], cv::Size(2 * t + 1, 2 * t + 1), sigma, sigma,
                             cv::BORDER_REPLICATE);
        }
        // v holds the blur chosen so far for each pixel, starting from the finest. The mask going
        // is 255 where a pixel may still move to a wider blur and 0 where it has stopped.
        cv::Mat v = levels[0].clone(), going(kH, kW, CV_8U, cv::Scalar(255));
        for (int i = 1; i < ReinhardLocalFilter::kScales; ++i) {
            // Where a pixel is still going, v equals level i - 1, so this compares neighbouring
            // scales. Where it has stopped, the value has no effect, as the mask stays 0.
            cv::Mat test = cv::abs(v - levels[static_cast<size_t>(i)]) / (v + coef[static_cast<size_t>(i - 1)]);
            // The and makes a stop final, even if a wider scale would pass again. With a
            // coefficient near 0, a pixel going from 1.0 to 1.02 passes (0.02); a next level of
            // 1.2 fails (about 0.18), and the pixel keeps 1.02 from then on.
            going &= test < 0.05;
            levels[static_cast<size_t>(i)].copyTo(v, going);
        }
        cvCurve(k, v, factor);
        for (cv::Mat& p : planes)
            p = p.mul(factor);
        benchmark::DoNotOptimize(planes[0].data);
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_ReinhardLocalOpenCV)->Unit(benchmark::kMillisecond);

void BM_SpectralToXYZ(benchmark::State& state)
{
    // Each of the spectral benchmarks registers the types itself, so any of them can be run alone
    // with a benchmark filter. In a full run the call is therefore repeated within one process.
    AbstractSpectrum::registerTypes();
    const ImageBuffer source = spectralResult();
    SpectralToXYZFilter f("x");
    for (auto _ : state) {
        state.PauseTiming();
        ImageBuffer r = source;
        // Touches channels 0 to 2 only, as for the RGB results; any storage the filter takes
        // beyond these counts as timed work.
        for (int c = 0; c < 3; ++c)
            r.line(c, 0);
        state.ResumeTiming();
        f.filter(&r, 0, false);
        benchmark::DoNotOptimize(r.line(0, 0));
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_SpectralToXYZ)->Unit(benchmark::kMillisecond);

// The weights alone: hat spectra against the colour-matching functions.
void BM_SpectralToXYZWeights(benchmark::State& state)
{
    AbstractSpectrum::registerTypes();
    const ImageBuffer source = spectralResult();
    std::vector<GableMath::Vec3<float>> w;
    for (auto _ : state) {
        SpectralToXYZFilter::weights(source, &w);
        benchmark::DoNotOptimize(w.data());
    }
}
BENCHMARK(BM_SpectralToXYZWeights)->Unit(benchmark::kMillisecond);

// The same weights as one matrix product over the planar channels.
void BM_SpectralToXYZOpenCV(benchmark::State& state)
{
    AbstractSpectrum::registerTypes();
    const ImageBuffer source = spectralResult();
    std::vector<GableMath::Vec3<float>> w;
    SpectralToXYZFilter::weights(source, &w);
    // One row each for X, Y and Z and one column per band: 3 x 41 times the 41 x 524288 of stacked
    // gives 3 x 524288, a row of pixels per component.
    cv::Mat weights(3, kBands, CV_32F);
    for (int k = 0; k < kBands; ++k) {
        weights.at<float>(0, k) = w[static_cast<size_t>(k)].x;
        weights.at<float>(1, k) = w[static_cast<size_t>(k)].y;
        weights.at<float>(2, k) = w[static_cast<size_t>(k)].z;
    }
    std::vector<cv::Mat> planes = cvPlanes(kBands);
    cv::Mat stacked(kBands, kW * kH, CV_32F);
    // reshape views a plane as a single row without copying, which works because a newly allocated
    // matrix is continuous. The row of stacked already has that size and type, so copyTo writes
    // into stacked itself.
    for (int k = 0; k < kBands; ++k)
        planes[static_cast<size_t>(k)].reshape(1, 1).copyTo(stacked.row(k));
    cv::Mat xyz;
    for (auto _ : state) {
        // Only the product is timed: the weights and the stacking are done beforehand. The empty
        // matrix with factor 0 means that nothing is added to the product.
        cv::gemm(weights, stacked, 1.0, cv::Mat(), 0.0, xyz);
        benchmark::DoNotOptimize(xyz.data);
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_SpectralToXYZOpenCV)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
