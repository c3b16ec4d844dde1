#include "nodes/filters/spectralweights.h"

#include <immintrin.h>

#include "core/preparedata.h"
#include "nodes/spectra/trianglespectrum.h"

namespace SpectralWeights {

WavelengthMap wavelengthMap(const ImageBuffer& result)
{
    WavelengthMap map;
    for (size_t k = 0; k < result.channelInfos.size(); ++k) {
        const float wl = result.channelInfos[k].wavelength;
        if (wl > 0.f)
            map.emplace(wl, static_cast<uint32_t>(k)); // keeps the first channel of a wavelength
    }
    return map;
}

std::vector<std::vector<float>> hatWeights(const WavelengthMap& map, size_t channelCount, const PrepareData& context,
                                           const std::vector<std::shared_ptr<AbstractSpectrum const>>& curves)
{
    std::vector<std::vector<float>> w(channelCount, std::vector<float>(curves.size(), 0.f));
    std::vector<std::pair<float, uint32_t>> samples(map.begin(), map.end());
    for (size_t i = 0; i < samples.size(); ++i) {
        // A foot of 0 means no slope on that side: the end samples are half
        // hats, the range ending at them.
        const float left = i > 0 ? samples[i - 1].first : 0.f;
        const float right = i + 1 < samples.size() ? samples[i + 1].first : 0.f;
        TriangleSpectrum hat("", left, samples[i].first, right, 1.f);
        if (!hat.prepare(context))
            continue;
        const uint32_t channel = samples[i].second;
        if (channel >= channelCount)
            continue;
        for (size_t j = 0; j < curves.size(); ++j)
            w[channel][j] = curves[j] ? hat.productIntegral(*curves[j]) : 0.f;
    }
    return w;
}

void applyWeights(ImageBuffer* result, const std::vector<std::vector<float>>& weights, size_t outputs)
{
    const size_t count = weights.size();
    if (result->width <= 0 || result->height <= 0 || outputs == 0)
        return;
    const ImageBuffer& source = *result;
    std::vector<const float*> in(count);
    std::vector<float*> out(outputs);
    struct Sum
    {
        __m256 v;
    };
    std::vector<Sum> acc(outputs);
    for (int y = 0; y < result->height; ++y) {
        // Writable rows first: taking a row writable may give the channel
        // storage of its own, which the inputs then read.
        for (size_t j = 0; j < outputs; ++j)
            out[j] = result->line(static_cast<int>(j), y);
        for (size_t k = 0; k < count; ++k)
            in[k] = source.line(static_cast<int>(k), y);
        for (int x = 0; x < result->width; x += 8) {
            for (size_t j = 0; j < outputs; ++j)
                acc[j].v = _mm256_setzero_ps();
            for (size_t k = 0; k < count; ++k) {
                if (!in[k])
                    continue;
                const __m256 v = _mm256_load_ps(in[k] + x);
                for (size_t j = 0; j < outputs; ++j)
                    acc[j].v = _mm256_fmadd_ps(v, _mm256_set1_ps(weights[k][j]), acc[j].v);
            }
            for (size_t j = 0; j < outputs; ++j)
                if (out[j])
                    _mm256_store_ps(out[j] + x, acc[j].v);
        }
    }
}

void describeXyz(ImageBuffer* result)
{
    result->setChannelInfo(0, Gable::ChannelInfo(0.f, "X", Gable::ResponseUnknown));
    result->setChannelInfo(1, Gable::ChannelInfo(0.f, "Y", Gable::ResponseLuminous));
    result->setChannelInfo(2, Gable::ChannelInfo(0.f, "Z", Gable::ResponseUnknown));
    result->reduceChannels(3);
}

} // namespace SpectralWeights
