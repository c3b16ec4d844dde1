#include "nodes/bsdfs/fluorescence.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "core/preparedata.h"
#include "nodes/spectra/abstractspectrum.h"

namespace {

constexpr double nanometre = 1e-9;

uint32_t codeOf(float lambda, float lo, float hi)
{
    if (lambda < lo)
        return 0u;
    if (lambda > hi)
        return 0xffffffffu;
    return uint32_t((double(lambda) - double(lo)) / (double(hi) - double(lo)) * 4294967295.0);
}

} // namespace

SSVec Fluorescence::discretizeSpectrum(const AbstractSpectrum* spectrum, float lo, float hi)
{
    SSVec out(0.f);
    const float w = (hi - lo) * 0.125f;
    for (int b = 0; b < 8; ++b) {
        const float start = lo + float(b) * w;
        const float end = float(double(start + w) - nanometre);
        if (end < start) {
            out[b] = std::numeric_limits<float>::quiet_NaN();
            continue;
        }
        float sum = 0.f;
        int count = 0;
        for (float lambda = start; lambda <= end; lambda = float(double(lambda) + nanometre)) {
            sum += spectrum->value(codeOf(lambda, lo, hi));
            ++count;
        }
        out[b] = sum / float(count);
    }
    return out;
}

void Fluorescence::prepare(const PrepareData& data, const AbstractSpectrum& absorption,
                           const AbstractSpectrum& emission)
{
    lo = float(data.minWavelength());
    hi = float(data.maxWavelength());
    bands = discretizeSpectrum(&absorption, lo, hi);
    const float integral = emission.integral();
    normaliser = integral != 0.f ? 1.f / integral : 0.f;
}

SSVec Fluorescence::transfer(const SSVec& I, const SSVec& e, bool radiance) const
{
    const float w = (hi - lo) * 0.125f;
    SSVec out(0.f);
    for (int k = 0; k < 8; ++k) {
        float sum = 0.f;
        for (int j = 0; j < 8; ++j) {
            // F[k][j] for radiance, F[j][k] for importance.
            const int absorbing = radiance ? j : k;
            const int emitting = radiance ? k : j;
            const float F = bands[absorbing] * concentration * e[emitting] * normaliser * quantumYield * w;
            sum += F * I[j];
        }
        out[k] = sum;
    }
    return out;
}
