#include "nodes/filters/spectralweights.h"

#include <immintrin.h>

#include <algorithm>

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
    // Weights contiguous per output: the inner loop runs over the inputs
    // with the accumulators of up to four outputs in registers.
    std::vector<float> flat(outputs * count);
    for (size_t j = 0; j < outputs; ++j)
        for (size_t k = 0; k < count; ++k)
            flat[j * count + k] = j < weights[k].size() ? weights[k][j] : 0.f;
    const ImageBuffer& source = *result;
    std::vector<const float*> in(count);
    std::vector<float*> out(outputs);
    const int stride = (result->width + 7) / 8 * 8;
    // Sums of one row, stored only once every output of the row is complete:
    // the outputs are inputs too.
    std::vector<float, std::allocator<float>> sums(outputs * static_cast<size_t>(stride) + 8);
    float* rowSums = sums.data();
    for (int y = 0; y < result->height; ++y) {
        // Writable rows first: taking a row writable may give the channel
        // storage of its own, which the inputs then read.
        for (size_t j = 0; j < outputs; ++j)
            out[j] = result->line(static_cast<int>(j), y);
        for (size_t k = 0; k < count; ++k)
            in[k] = source.line(static_cast<int>(k), y);
        for (size_t j0 = 0; j0 < outputs; j0 += 4) {
            const size_t n = std::min<size_t>(4, outputs - j0);
            const float* w0 = flat.data() + j0 * count;
            for (int x = 0; x < stride; x += 8) {
                __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
                for (size_t k = 0; k < count; ++k) {
                    if (!in[k])
                        continue;
                    const __m256 v = _mm256_load_ps(in[k] + x);
                    a0 = _mm256_fmadd_ps(v, _mm256_broadcast_ss(w0 + k), a0);
                    if (n > 1)
                        a1 = _mm256_fmadd_ps(v, _mm256_broadcast_ss(w0 + count + k), a1);
                    if (n > 2)
                        a2 = _mm256_fmadd_ps(v, _mm256_broadcast_ss(w0 + 2 * count + k), a2);
                    if (n > 3)
                        a3 = _mm256_fmadd_ps(v, _mm256_broadcast_ss(w0 + 3 * count + k), a3);
                }
                const __m256 a[4] = {a0, a1, a2, a3};
                for (size_t j = 0; j < n; ++j)
                    _mm256_storeu_ps(rowSums + (j0 + j) * static_cast<size_t>(stride) + x, a[j]);
            }
        }
        for (size_t j = 0; j < outputs; ++j)
            if (out[j])
                std::copy(rowSums + j * static_cast<size_t>(stride), rowSums + (j + 1) * static_cast<size_t>(stride),
                          out[j]);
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
