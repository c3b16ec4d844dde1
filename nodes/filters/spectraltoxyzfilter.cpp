#include "nodes/filters/spectraltoxyzfilter.h"

#include "core/preparedata.h"
#include "gabletypes/gablelog.h"
#include "nodes/filters/filtertools.h"
#include "nodes/filters/spectralweights.h"
#include "nodes/spectra/abstractspectrum.h"
#include "nodes/spectra/basespectra.h"

bool SpectralToXYZFilter::weights(const ImageBuffer& result, std::vector<GableMath::Vec3<float>>* out)
{
    const size_t n = result.channelInfos.size();
    if (n < 3) {
        GABLE_LOG_WARN("Spectral to XYZ filter : at least 3 channels needed. Filter failed.");
        return false;
    }
    const SpectralWeights::WavelengthMap map = SpectralWeights::wavelengthMap(result);
    if (map.size() < 2) {
        GABLE_LOG_WARN("Spectral to XYZ filter : at least 2 input wavelengths needed. Filter failed.");
        return false;
    }
    const auto context = PrepareData::prepareNode(map.begin()->first, map.rbegin()->first);
    const std::vector<std::shared_ptr<AbstractSpectrum const>> cmf = {
        context->commonSpectrum(BaseSpectra::XBar), context->commonSpectrum(BaseSpectra::YBar),
        context->commonSpectrum(BaseSpectra::ZBar)};
    for (const auto& s : cmf)
        if (!s) {
            GABLE_LOG_WARN("Spectral to XYZ filter : no colour-matching functions. Filter failed.");
            return false;
        }
    const auto w = SpectralWeights::hatWeights(map, n, *context, cmf);
    out->assign(n, GableMath::Vec3<float>(0.f, 0.f, 0.f));
    for (size_t k = 0; k < n; ++k)
        (*out)[k] = GableMath::Vec3<float>(683.f * w[k][0], 683.f * w[k][1], 683.f * w[k][2]);
    return true;
}

bool SpectralToXYZFilter::filter(ImageBuffer* result, int, bool) const
{
    if (!result)
        return false;
    std::vector<GableMath::Vec3<float>> w;
    if (!weights(*result, &w))
        return false;
    result->removeNoiseInfo();
    if (result->dummy) {
        SpectralWeights::describeXyz(result);
        return true;
    }
    // A device result is converted on a host copy that goes back to the
    // device.
    FilterTools::onHost(result, [&](ImageBuffer* r) { return filterSSE(r, w); });
    return true;
}

bool SpectralToXYZFilter::filterSSE(ImageBuffer* result, const std::vector<GableMath::Vec3<float>>& weights) const
{
    std::vector<std::vector<float>> m(weights.size());
    for (size_t k = 0; k < weights.size(); ++k)
        m[k] = {weights[k].x, weights[k].y, weights[k].z};
    SpectralWeights::applyWeights(result, m, 3);
    SpectralWeights::describeXyz(result);
    return true;
}
