/*
 * Turns a result with cone and rod channels into X, Y and Z, either on the OpenCL device or in
 * place on the host. filter refuses unsuitable results before changing them, then picks the path
 * by where the pixels live; a dummy gets only its new channel descriptions. Both paths take their
 * matrix from lmsToXyz and relabel the channels with describeXyz. That relabelling has to come
 * after the source channels have been looked up by name, because it overwrites those names.
 */
#include "nodes/filters/purkinjefilter.h"

#include <array>
#include <cmath>
#include <mutex>

#include "gabletypes/gablelog.h"
#include "gabletypes/mat.h"
#include "nodes/filters/filterdevice.h"
#include "nodes/filters/filtertools.h"

namespace {

// The literal matrix goes from XYZ to LMS, hence the inversion. Its last row ties S to Z alone, so
// the inverse gives Z = S / 0.9182, about 1.089 S.
GableMath::Mat3<float> lmsToXyz()
{
    const GableMath::Mat3<float> hpe(0.4002f, 0.7076f, -0.0808f, -0.2263f, 1.1653f, 0.0457f, 0.f, 0.f, 0.9182f);
    return hpe.inverted();
}

// Labels the first three channels and cuts the list to three, so that it agrees with the three
// planes the host loop writes or the three layers of the device image.
void describeXyz(ImageBuffer* result)
{
    result->setChannelInfo(0, Gable::ChannelInfo(0.f, "X", Gable::ResponseUnknown));
    result->setChannelInfo(1, Gable::ChannelInfo(0.f, "Y", Gable::ResponseLuminous));
    result->setChannelInfo(2, Gable::ChannelInfo(0.f, "Z", Gable::ResponseUnknown));
    result->reduceChannels(3);
}

} // namespace

bool PurkinjeFilter::filter(ImageBuffer* result, int quantity, bool) const
{
    if (!result || quantity != Gable::QuantityRaw)
        return false;
    if (!result->hasChannels({"L", "M", "S", "R"})) {
        GABLE_LOG_WARN("PurkinjePostpro::filter error : source must contain LMSR channels");
        return false;
    }
    result->removeNoiseInfo();
    if (result->dummy) {
        describeXyz(result);
        return true;
    }
    if (result->onDevice())
        return filterCL(result);
    filterCPU(result);
    return true;
}

bool PurkinjeFilter::filterCL(ImageBuffer* result) const
{
    // Function statics: program and kernel are built on the first device run and reused by later
    // ones, whichever node makes them.
    static const opencl::Program program = FilterDevice::buildProgram("/cl/purkinjefilter.cl");
    static opencl::Kernel kernel = program.createKernel("purkinje_filter");
    if (!kernel.isValid()) {
        GABLE_LOG_ERROR("Purkinje Filter - Unable to load OpenCL kernels");
        return true;
    }
    if (result->width <= 0 || result->height <= 0)
        return true;
    const GableMath::Mat3<float> inv = lmsToXyz();
    // The indices are looked up by name, so the four responses may sit in any layer order.
    const std::array<uint32_t, 4> lmsr =
        FilterDevice::layerIndices({result->channelIndex("L"), result->channelIndex("M"), result->channelIndex("S"),
                                    result->channelIndex("R")});
    // float3 arguments take 16 bytes.
    const float rows[3][4] = {{inv(0, 0), inv(0, 1), inv(0, 2), 0.f},
                              {inv(1, 0), inv(1, 1), inv(1, 2), 0.f},
                              {inv(2, 0), inv(2, 1), inv(2, 2), 0.f}};
    try {
        opencl::Context& context = Common::clContext();
        const opencl::Image2DArray input = result->getOpenclImage();
        opencl::Image2DArray output = FilterDevice::floatLayers(context, *result, 3);
        const opencl::Layout layout = FilterDevice::pixelLayout(context, *result);
        {
            // The kernel is shared by every node of the process and keeps its
            // arguments: one run at a time binds and enqueues it.
            static std::mutex running;
            std::lock_guard<std::mutex> lock(running);
            kernel.reset_bindings();
            kernel.bind(0, input);
            kernel.bind(1, output);
            kernel.bind(2, lmsr.data(), sizeof(lmsr));
            kernel.bind(3, &visionmode, sizeof(float));
            for (uint32_t i = 0; i < 3; ++i)
                kernel.bind(4 + i, rows[i], sizeof(rows[i]));
            kernel.execute(layout);
        }
        // The channels change only once the device run is in place: a
        // failing call leaves the result as it was.
        describeXyz(result);
        result->setOpenclImage(output);
    } catch (const cl::Error& e) {
        GABLE_LOG_ERROR("Purkinje Filter - OpenCL error {} in {}", e.err(), e.what());
        return false;
    }
    return true;
}

bool PurkinjeFilter::filterCPU(ImageBuffer* result) const
{
    const int li = FilterTools::channelNamed(*result, "L"), mi = FilterTools::channelNamed(*result, "M"),
              si = FilterTools::channelNamed(*result, "S"), ri = FilterTools::channelNamed(*result, "R");
    // Channels 0 to 2 are checked along with the four inputs because they receive X, Y and Z,
    // whatever they held before. The sign test comes first, as it keeps a negative index from
    // reaching the channel lookup.
    for (int i : {li, mi, si, ri, 0, 1, 2})
        if (i < 0 || !result->constChannel(i) || !result->constChannel(i)->data)
            return false;
    const GableMath::Mat3<float> inv = lmsToXyz();
    const float v = visionmode;
    // Cone gain and rod weight over the blend: v = 1 gives 683 and 0, v = 0.5 gives 512.25 and
    // 0.75, v = 0 gives 0 and 1.
    const float q = 683.f * v * (2.f - v);
    const float rodWeight = 1.f - v * v;
    for (int y = 0; y < result->height; ++y) {
        const float* pl = result->line(li, y);
        const float* pm = result->line(mi, y);
        const float* ps = result->line(si, y);
        const float* pr = result->line(ri, y);
        float* out[3] = {result->line(0, y), result->line(1, y), result->line(2, y)};
        for (int x = 0; x < result->width; ++x) {
            // All four reads before the writes: inputs and outputs may be
            // the same channels.
            const float lc = pl[x], mc = pm[x], sc = ps[x], rod = pr[x];
            const float rodLM = 170.75f * rodWeight * 10.f * rod;
            const float rodS = 273.2f * rodWeight * 10.f * rod;
            // Each fma adds the rod share to the scaled cone signal. With v = 0.5, M = 0.01 and R
            // = 0.001 the middle component is 5.1225 + 1.2806, about 6.403.
            const GableMath::Vec3<float> lms(0.8501095f * std::fma(q, lc, rodLM), std::fma(q, mc, rodLM),
                                             1.6043639f * std::fma(q, sc, rodS));
            const GableMath::Vec3<float> xyz = inv * lms;
            out[0][x] = xyz.x;
            out[1][x] = xyz.y;
            out[2][x] = xyz.z;
        }
    }
    describeXyz(result);
    return true;
}
