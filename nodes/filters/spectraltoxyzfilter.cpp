/*
 * Projects the wavelength channels of a result onto the three CIE colour-matching functions and
 * leaves X, Y and Z channels. weights() validates the result and computes three factors per
 * channel, and filter() then hands them to the OpenCL path if the pixels are on the device or to
 * the host path if not. Both paths finish with SpectralWeights::describeXyz(), which names the
 * three outputs and removes the other channels. A dummy result gets that description without any
 * pixel work.
 */
#include "nodes/filters/spectraltoxyzfilter.h"

#include <mutex>

#include "common/common.h"
#include "common/resources.h"
#include "core/opencl/opencl.h"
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
    // The spectra are prepared over the range from the shortest to the longest wavelength present,
    // so light outside the sampled range adds nothing.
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
    // out is written only once all checks have passed, so a caller that gets false still has its
    // old vector. Channels without a wavelength get zeros and do not contribute.
    out->assign(n, GableMath::Vec3<float>(0.f, 0.f, 0.f));
    for (size_t k = 0; k < n; ++k)
        (*out)[k] = GableMath::Vec3<float>(683.f * w[k][0], 683.f * w[k][1], 683.f * w[k][2]);
    return true;
}

bool SpectralToXYZFilter::filter(ImageBuffer* result, int, bool) const
{
    if (!result)
        return false;
    // The weights come first because they can fail: the noise information is removed only from a
    // result that can be converted.
    std::vector<GableMath::Vec3<float>> w;
    if (!weights(*result, &w))
        return false;
    result->removeNoiseInfo();
    if (result->dummy) {
        SpectralWeights::describeXyz(result);
        return true;
    }
    if (result->onDevice())
        return filterCL(result, w); // false only when the device failed
    return filterSSE(result, w);
}

bool SpectralToXYZFilter::filterSSE(ImageBuffer* result, const std::vector<GableMath::Vec3<float>>& weights) const
{
    std::vector<std::vector<float>> m(weights.size());
    for (size_t k = 0; k < weights.size(); ++k)
        m[k] = {weights[k].x, weights[k].y, weights[k].z};
    // The first three channels are overwritten with the sums, while the later ones must remain
    // until all rows are read; describeXyz() removes them afterwards.
    SpectralWeights::applyWeights(result, m, 3);
    SpectralWeights::describeXyz(result);
    return true;
}

bool SpectralToXYZFilter::filterCL(ImageBuffer* result, const std::vector<GableMath::Vec3<float>>& weights) const
{
    opencl::Context& context = Common::clContext();
    // Program and kernel are built on the first call and kept for the process, so later calls
    // reuse the outcome, including a kernel that is not valid.
    static const opencl::Program program = [&context] {
        ResourceStream source("/cl/spectraltoxyzfilter.cl");
        return context.buildProgram(std::move(source));
    }();
    static opencl::Kernel kernel = program.createKernel("spectral_to_xyz_filter");
    if (!kernel.isValid()) {
        GABLE_LOG_ERROR("Spectral to XYZ filter - Unable to load OpenCL kernels");
        return true;
    }
    if (result->width <= 0 || result->height <= 0)
        return true;
    // A failing device call leaves the result as it was.
    try {
        // Four floats are laid out per channel, the last staying 0: channel 2 has its X, Y and Z
        // weights at 8, 9 and 10, and a 0 at 11.
        std::vector<float> coefs(weights.size() * 4, 0.f);
        std::vector<uint32_t> indices(weights.size());
        for (size_t k = 0; k < weights.size(); ++k) {
            coefs[4 * k + 0] = weights[k].x;
            coefs[4 * k + 1] = weights[k].y;
            coefs[4 * k + 2] = weights[k].z;
            indices[k] = static_cast<uint32_t>(k);
        }
        const opencl::Buffer<float> coefBuffer(context, coefs);
        const opencl::Buffer<uint32_t> indexBuffer(context, indices);
        const uint64_t w = static_cast<uint64_t>(result->width), h = static_cast<uint64_t>(result->height);
        // The kernel writes to a new three-layer image, one layer per output, so the input image
        // stays intact while it runs and remains the result's image if a call throws.
        opencl::Image2DArray output(context, w, h, 3,
                                    opencl::ImageFormat(opencl::ChannelOrder::R, opencl::ChannelType::Float));
        const opencl::Image2DArray input = result->getOpenclImage();
        const opencl::Layout layout = context.device().createLayout(3, opencl::vec4{w, h, 1}, opencl::vec4{0, 0, 0});
        {
            // One shared kernel for the process: one run at a time binds it.
            static std::mutex running;
            // The lock spans both calls, since bindings reset or set by another thread in between
            // would mix the arguments of two results.
            std::lock_guard<std::mutex> lock(running);
            kernel.reset_bindings();
            kernel.execute(layout, input, output, coefBuffer, indexBuffer);
        }
        // The channel list is cut to three before the three-layer image is attached, so that both
        // agree in number.
        SpectralWeights::describeXyz(result);
        result->setOpenclImage(output);
    } catch (const cl::Error& e) {
        GABLE_LOG_ERROR("Spectral to XYZ filter - OpenCL error {} in {}", e.err(), e.what());
        return false;
    }
    return true;
}
