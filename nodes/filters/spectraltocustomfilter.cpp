/*
 * Turns the wavelength channels of a result into one channel per response curve held as a child of
 * the filter. filter() checks the result, prepares copies of the curves over the wavelength range
 * it finds, and gets from SpectralWeights a weight for each pair of channel and curve. A dummy
 * result only has its channels renamed, added or cut; otherwise filterSSE() applies the weights
 * between those same two layout steps. Channels are added before the weights are applied and cut
 * only afterwards, because the outputs overwrite the first inputs in place.
 */
#include "nodes/filters/spectraltocustomfilter.h"

#include "core/preparedata.h"
#include "gabletypes/gablelog.h"
#include "nodes/filters/filtertools.h"
#include "nodes/filters/spectralweights.h"
#include "nodes/spectra/abstractspectrum.h"

SpectralToCustomFilter::SpectralToCustomFilter(const std::string& name) : DeclaredNode(name)
{
    GABLE_LOG_TRACE("Spectral to CUSTOM filter - constructor");
    addChildList("spectrum", "channel");
}

void SpectralToCustomFilter::layoutOutputs(ImageBuffer* result, const char* function) const
{
    const auto curves = getChildList<AbstractSpectrum>();
    // n is read once, before anything is appended: with 4 channels and 6 curves, curves 0 to 3
    // rename channels and curves 4 and 5 append one each.
    const size_t n = result->channelInfos.size();
    for (size_t j = 0; j < curves.size(); ++j) {
        if (j < n) {
            result->setChannelInfo(static_cast<int>(j), Gable::ChannelInfo(0.f, curves[j]->name(), Gable::ResponseUnknown));
        } else {
            GABLE_LOG_TRACE("SpectralToCustomFilter::{}; Create dummy output channel for '{}'", function,
                            curves[j]->name());
            result->addChannel(curves[j]->name(), result->width, result->height);
        }
    }
}

void SpectralToCustomFilter::reduceOutputs(ImageBuffer* result, size_t inputs, const char* function) const
{
    const size_t outputs = getChildList<AbstractSpectrum>().size();
    // inputs is the channel count from before layoutOutputs(). If there are more curves than that,
    // the count already equals the number of curves and nothing is cut.
    if (outputs < inputs) {
        GABLE_LOG_TRACE("SpectralToCustomFilter::{}; reducing number of output channels {} to {}", function, inputs,
                        outputs);
        result->reduceChannels(static_cast<int32_t>(outputs));
    }
}

bool SpectralToCustomFilter::filter(ImageBuffer* result, int, bool) const
{
    if (!result)
        return false;
    const size_t n = result->channelInfos.size();
    if (n < 3) {
        GABLE_LOG_WARN("Spectral to CUSTOM filter : at least 3 channels needed. Filter failed.");
        return false;
    }
    // The map is ordered by wavelength, so its first and last keys bound the range used below.
    // Channels without a positive wavelength are left out and equal wavelengths count once, so 3
    // channels can still give fewer than 2 entries.
    const SpectralWeights::WavelengthMap map = SpectralWeights::wavelengthMap(*result);
    if (map.size() < 2) {
        GABLE_LOG_WARN("Spectral to CUSTOM filter : at least 2 input wavelengths needed. Filter failed.");
        return false;
    }
    const auto children = getChildList<AbstractSpectrum>();
    // Without curves the conversion would leave a result without channels.
    if (children.empty()) {
        GABLE_LOG_WARN("Spectral to CUSTOM filter : no output spectrum. Filter failed.");
        return false;
    }
    const auto context = PrepareData::prepareNode(map.begin()->first, map.rbegin()->first);
    // The children are shared and stay as they are: private copies are
    // prepared over this result's range.
    std::vector<std::shared_ptr<AbstractSpectrum const>> curves;
    for (const auto& child : children) {
        std::shared_ptr<AbstractSpectrum> copy(static_cast<AbstractSpectrum*>(child->clone()));
        if (!copy->prepare(*context)) {
            GABLE_LOG_WARN("Spectral to CUSTOM filter : spectrum \"{}\" could not be prepared. Filter failed.",
                           child->name());
            return false;
        }
        curves.push_back(std::move(copy));
    }
    // One row per channel and one column per curve; a channel that is not in the map keeps a row
    // of zeros and adds nothing to the outputs.
    const auto weights = SpectralWeights::hatWeights(map, n, *context, curves);
    // The checks that can fail on the input or the curves all come before this first change to the
    // result.
    result->removeNoiseInfo();
    GABLE_LOG_TRACE("SpectralToCustomFilter::filter; num_channels in source : {}", n);
    GABLE_LOG_TRACE("SpectralToCustomFilter::filter, num_chan (wavelength>0) : {}, num_spec_out : {}", map.size(),
                    curves.size());
    if (result->dummy) {
        layoutOutputs(result, "filter");
        reduceOutputs(result, n, "filter");
        return true;
    }
    // A device result is converted on a host copy that goes back to the
    // device; a copy that cannot be read back leaves the result and fails.
    return FilterTools::onHost(result, [&](ImageBuffer* r) { return filterSSE(r, weights); });
}

bool SpectralToCustomFilter::filterSSE(ImageBuffer* result, const std::vector<std::vector<float>>& weights) const
{
    const size_t count = weights.size();
    const size_t outputs = weights.empty() ? 0 : weights.front().size();
    // Appended channels are inputs of weight 0: the weight rows grow with them.
    std::vector<std::vector<float>> w = weights;
    layoutOutputs(result, "filterSSE");
    // applyWeights() reads as many channels as w has rows. With 4 inputs and 2 curves w stays at 4
    // rows, so channels 2 and 3 are still read although they are not outputs.
    w.resize(result->channelInfos.size(), std::vector<float>(outputs, 0.f));
    GABLE_LOG_TRACE("SpectralToCustomFilter::filterSSE; width : {}, height : {}", result->width, result->height);
    GABLE_LOG_TRACE("SpectralToCustomFilter::filterSSE; num_channels in source : {}", result->channelInfos.size());
    GABLE_LOG_TRACE("SpectralToCustomFilter::filterSSE; num_spec_out : {}", outputs);
    SpectralWeights::applyWeights(result, w, outputs);
    reduceOutputs(result, count, "filterSSE");
    return true;
}
