#include "nodes/filters/purkinjefilter.h"

#include <cmath>

#include "gabletypes/gablelog.h"
#include "gabletypes/mat.h"
#include "nodes/filters/filtertools.h"

namespace {

GableMath::Mat3<float> lmsToXyz()
{
    const GableMath::Mat3<float> hpe(0.4002f, 0.7076f, -0.0808f, -0.2263f, 1.1653f, 0.0457f, 0.f, 0.f, 0.9182f);
    return hpe.inverted();
}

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
    FilterTools::onHost(result, [this](ImageBuffer* r) { return filterCPU(r); });
    return true;
}

bool PurkinjeFilter::filterCPU(ImageBuffer* result) const
{
    const int li = FilterTools::channelNamed(*result, "L"), mi = FilterTools::channelNamed(*result, "M"),
              si = FilterTools::channelNamed(*result, "S"), ri = FilterTools::channelNamed(*result, "R");
    for (int i : {li, mi, si, ri, 0, 1, 2})
        if (i < 0 || !result->constChannel(i) || !result->constChannel(i)->data)
            return false;
    const GableMath::Mat3<float> inv = lmsToXyz();
    const float v = visionmode;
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
