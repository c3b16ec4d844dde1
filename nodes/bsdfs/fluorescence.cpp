/*
 * Turns an absorption and an emission spectrum into band averages and one scale factor, then uses
 * them to move light from absorbing to emitting wavelengths. prepare has to run first: it fixes
 * the wavelength range, rejects negative spectra and fills the fields that transfer only reads.
 * Wavelengths are in metres, and the spectra are read through 32-bit codes spread linearly over
 * the range. Absorption is averaged in nanometre steps from the start of each band, emission at
 * the middle of each step.
 */
#include "nodes/bsdfs/fluorescence.h"

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <limits>

#include "core/preparedata.h"
#include "gabletypes/gablelog.h"
#include "nodes/spectra/abstractspectrum.h"

namespace {

constexpr double nanometre = 1e-9;

uint32_t codeOf(float lambda, float lo, float hi)
{
    if (lambda < lo)
        return 0u;
    if (lambda > hi)
        return 0xffffffffu;
    // Double precision is needed: as a float, 4294967295 rounds up to 2^32, which would not fit
    // the result at lambda = hi. Halfway through the range the code is about 2147483647.
    return uint32_t((double(lambda) - double(lo)) / (double(hi) - double(lo)) * 4294967295.0);
}

// The least value of the spectrum over [lo, hi], sampled every nanometre.
float leastValue(const AbstractSpectrum& spectrum, float lo, float hi)
{
    float least = std::numeric_limits<float>::infinity();
    for (double lambda = lo; lambda <= double(hi); lambda += nanometre)
        least = std::min(least, spectrum.value(codeOf(float(lambda), lo, hi)));
    return least;
}

// The mean of the spectrum over each eighth of [lo, hi], sampled at the
// middle of every nanometre (so that a step at a whole nanometre, as an
// emission band given in nanometres has, falls between two samples).
SSVec bandMeans(const AbstractSpectrum& spectrum, float lo, float hi)
{
    SSVec out(0.f);
    const double w = (double(hi) - double(lo)) / 8.0;
    // A range of 400 to 720 nm has bands of 40 nm and takes 40 samples in each, the first at 400.5
    // nm. Keeping at least one sample stops a very narrow band from dividing by 0.
    const int steps = std::max(1, int(std::lround(w / nanometre)));
    for (int b = 0; b < 8; ++b) {
        double sum = 0.0;
        for (int i = 0; i < steps; ++i)
            sum += spectrum.value(codeOf(float(double(lo) + w * (b + (i + 0.5) / steps)), lo, hi));
        out[b] = float(sum / steps);
    }
    return out;
}

} // namespace

SSVec Fluorescence::discretizeSpectrum(const AbstractSpectrum* spectrum, float lo, float hi)
{
    SSVec out(0.f);
    const float w = (hi - lo) * 0.125f;
    for (int b = 0; b < 8; ++b) {
        const float start = lo + float(b) * w;
        // Stopping a nanometre short leaves the boundary to the next band: 400 to 440 nm is read
        // up to about 439 nm. In a band under 1 nm, end falls below start and there is nothing to
        // average.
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

bool Fluorescence::prepare(const PrepareData& data, const AbstractSpectrum& absorption,
                           const AbstractSpectrum& emission, const char* owner)
{
    lo = float(data.minWavelength());
    hi = float(data.maxWavelength());
    // A negative absorbance reflects more than the substrate and emits
    // negative light; a negative emission takes light away elsewhere.
    for (const AbstractSpectrum* s : {&absorption, &emission}) {
        // A failure here returns with lo and hi already replaced, while the averages and the
        // normaliser keep their earlier values.
        const float least = leastValue(*s, lo, hi);
        if (least < 0.f) {
            GABLE_LOG_ERROR("{} : the {} spectrum \"{}\" is negative ({}) within the rendered band; "
                            "it must not be below 0",
                            owner, s == &absorption ? "absorption" : "emission", s->name(), least);
            return false;
        }
    }
    bands = discretizeSpectrum(&absorption, lo, hi);
    emissionBands = bandMeans(emission, lo, hi);
    const float integral = emission.integral();
    normaliser = integral != 0.f ? 1.f / integral : 0.f;
    if (quantumYield > 0.f && concentration > 0.f) {
        const double band = double(lo) * 1e9, top = double(hi) * 1e9;
        if (normaliser == 0.f)
            GABLE_LOG_WARN("{} : the emission spectrum \"{}\" is 0 over the rendered band ({:.0f} to {:.0f} nm); "
                           "the surface does not fluoresce",
                           owner, emission.name(), band, top);
        else if (bandMeans(absorption, lo, hi).hmax() <= 0.f)
            GABLE_LOG_WARN("{} : the absorption spectrum \"{}\" is 0 over the rendered band ({:.0f} to {:.0f} nm); "
                           "the surface does not fluoresce",
                           owner, absorption.name(), band, top);
    }
    return true;
}

SSVec Fluorescence::transfer(const SSVec& I, bool radiance) const
{
    const float w = (hi - lo) * 0.125f;
    SSVec out(0.f);
    for (int k = 0; k < 8; ++k) {
        float sum = 0.f;
        for (int j = 0; j < 8; ++j) {
            // F[k][j] for radiance, F[j][k] for importance.
            const int absorbing = radiance ? j : k;
            const int emitting = radiance ? k : j;
            // With B = 0.5, c = 1, Q = 0.8 and a flat emission of 1 over 320 nm, N is 1 / 320 nm
            // and w is 40 nm, so F = 0.05; the eight emitting bands add up to 0.4, which is Q c B.
            const float F = bands[absorbing] * concentration * emissionBands[emitting] * normaliser * quantumYield * w;
            sum += F * I[j];
        }
        out[k] = sum;
    }
    return out;
}
