#include "nodes/bsdfs/hsdf.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/samplers/abstractsampler.h"
#include "gabletypes/gablelog.h"
#include "nodes/bsdfs/drawchoices.h"
#include "nodes/spectra/abstractspectrum.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 2.0 * kPi;
// The least cosine weight of a ring (see prepare).
constexpr float kHorizonWeight = 1e-4f;

// Radial weight of ring r: the integral over u = 1 - cos(theta) of the hat
// function of the ring times 1 - u (the cosine), so that sums of cell values
// times these weights times the azimuth step are cosine-weighted hemisphere
// integrals (directional albedos).
double radialWeight(const std::vector<float>& p, unsigned r, unsigned rings)
{
    // A single ring holds its value over the whole hemisphere: the integral
    // of 1 - u over u from 0 to 1.
    if (rings < 2)
        return 0.5;
    double e = 0.0;
    if (r > 0) {
        const float term = (3.0f - 2.0f * p[r] - p[r - 1]) * (p[r] - p[r - 1]) / 6.0f;
        e += double(term);
    }
    if (r + 1 < rings) {
        const float term = (3.0f - 2.0f * p[r] - p[r + 1]) * (p[r + 1] - p[r]) / 6.0f;
        e += double(term);
    }
    return e;
}

} // namespace

bool Hsdf::prepare(const std::vector<std::shared_ptr<const AbstractSpectrum>>& spectra, bool withCosine)
{
    if (symmetry == 0)
        symmetry = 1;

    const unsigned channels = valuesPerNode;
    if (!spectra.empty() && spectra.size() != channels)
        return false;
    if (ringCount == 0 || ringStart.size() != std::size_t(ringCount) + 1 ||
        values.size() != std::size_t(nodeCount()) * channels) {
        GABLE_LOG_ERROR("Hsdf::prepare : the table has no rings");
        return false;
    }
    for (unsigned r = 0; r < ringCount; ++r) {
        const unsigned n = nodesInRing(r);
        if (n == 0 || (symmetry < 0 && n < 2)) {
            GABLE_LOG_ERROR("Hsdf::prepare : ring {} has {} cells, too few for symmetry {}", r, n, symmetry);
            return false;
        }
    }
    for (const auto& s : spectra)
        if (!s)
            return false;

    std::vector<float> channelWeight(channels, channels ? 1.0f / float(channels) : 0.0f);
    if (!spectra.empty())
        for (unsigned c = 0; c < channels; ++c)
            channelWeight[c] = spectra[c]->average();

    // Sparse sums become averages once: the weights are dropped, so that
    // preparing the table again does not divide its values a second time.
    normalizeWeights();
    weights.clear();

    // With the cosine, ring r's importance is weighted by 1 - u_r. The
    // horizon keeps a small weight rather than none, so that a direction
    // between a node of zero importance and a non-zero horizon node can
    // still be drawn (its value times the cosine is not zero there).
    auto ringWeight = [&](float u) { return withCosine ? std::max(1.0f - u, kHorizonWeight) : 1.0f; };
    // A single ring holds its value over the whole hemisphere; with the
    // cosine its importance falls from the normal (v = 0) to the horizon
    // (v = 1) as between two rings at these ends.
    const bool horizonRing = withCosine && ringCount == 1;
    const unsigned distributions = horizonRing ? 2u : ringCount;

    std::vector<double> albedo(channels, 0.0);
    std::vector<float> ringImportance(distributions, 0.0f);
    std::vector<float> importance;
    ringDistributions.clear();
    ringDistributions.reserve(distributions);
    for (unsigned r = 0; r < ringCount; ++r) {
        const unsigned first = ringStart[r];
        const unsigned n = nodesInRing(r);
        const double e = radialWeight(ringCoordinates, r, ringCount);
        const unsigned m = symmetry > 0 ? n : n - 1;
        const double step = kTwoPi / double(std::max(m, 1u));

        importance.assign(m + 1, 0.0f);
        for (unsigned j = 0; j <= m; ++j) {
            const float* cell = nodeValues(first + (j % n));
            float sum = 0.0f;
            for (unsigned c = 0; c < channels; ++c)
                sum += cell[c] * channelWeight[c];
            // A negative node (measured tables carry small negative noise)
            // counts as zero importance rather than being dropped, which
            // would shift every later node of the ring in azimuth.
            importance[j] = std::max(sum, 0.0f);
            const double s = (j == 0 || j == m) ? 0.5 : 1.0;
            for (unsigned c = 0; c < channels; ++c)
                albedo[c] += s * step * e * double(cell[c]);
        }
        const unsigned copies = horizonRing ? 2u : 1u;
        for (unsigned k = 0; k < copies; ++k) {
            const float w = ringWeight(horizonRing ? float(k) : ringCoordinates[r]);
            ringDistributions.emplace_back(int(m) + 1);
            TableDistribution1D& ring = ringDistributions.back();
            for (float x : importance)
                ring.appendValue(x * w);
            ringImportance[r + k] = float(double(ring.totalImportance()) * step);
        }
    }

    if (distributions > 1) {
        ringDistribution =
            TableDistribution1DEx(horizonRing ? std::vector<float>{0.0f, 1.0f} : ringCoordinates, ringImportance);
        totalImportance = float(ringDistribution.totalIntegral());
    } else {
        ringDistribution = TableDistribution1DEx();
        totalImportance = ringImportance[0];
    }

    maxValue = 0.0f;
    if (spectra.empty()) {
        // Without spectra each channel stands for itself.
        for (unsigned c = 0; c < channels; ++c)
            maxValue = std::max(maxValue, float(albedo[c]));
    } else {
        for (uint32_t i = 0; i < 1024; ++i) {
            const uint32_t code = ((i % 8u) << 29) + ((2u * (i / 8u) + 1u) << 21);
            float sum = 0.0f;
            for (unsigned c = 0; c < channels; ++c)
                sum += float(albedo[c]) * spectra[c]->value(code);
            maxValue = std::max(maxValue, sum);
        }
    }
    return true;
}

std::vector<float> Hsdf::cosineRingPositions(unsigned rings)
{
    std::vector<float> positions(rings);
    for (unsigned k = 0; k < rings; ++k)
        positions[k] = float(1.0 - std::cos(0.5 * kPi * double(k) / double(rings - 1)));
    if (!positions.empty())
        positions.back() = 1.f;
    return positions;
}

GableMath::Vec3<float> Hsdf::sampleDirection(AbstractSampler* sampler) const
{
    DrawChoices choices(sampler);
    return sampleDirection(sampler, choices);
}

GableMath::Vec3<float> Hsdf::sampleDirection(AbstractSampler* sampler, DrawChoices& choices) const
{
    // Prepared with the cosine, a single ring has a second distribution at
    // the horizon.
    const unsigned rings = unsigned(ringDistributions.size());
    if (!(totalImportance > 0.0f) || ringCount == 0 || rings < ringCount)
        return sampler->sampleUnitHemisphereF();

    const double u1 = sampler->next();
    const double u2 = sampler->next();

    float v;
    unsigned lower = 0;
    float t = 0.0f;
    if (rings >= 2) {
        v = ringDistribution.sampleBilinear(float(u2), nullptr, &lower, &t);
        lower = std::min(lower, rings - 2);
    } else {
        v = float(u2);
    }
    const unsigned upper = rings >= 2 ? lower + 1 : 0;

    const double t0 = ringDistributions[lower].totalImportance();
    const double t1 = ringDistributions[upper].totalImportance();
    const double den = (1.0 - t) * t0 + t * t1;
    const double p = den > 0.0 ? t * t1 / den : 0.0;
    const unsigned k = choices.choose(p) ? upper : lower;
    const TableDistribution1D& d = ringDistributions[k];

    float a;
    if (symmetry > 0) {
        const double x = double(symmetry) * u1;
        const double q = std::floor(x);
        a = float((q + double(d.sampleBilinear(float(x - q), nullptr, nullptr, nullptr))) / double(symmetry));
    } else {
        const double s = double(-symmetry);
        const double x = s * u1;
        const double q = std::floor(x);
        const double y = 2.0 * (x - q);
        double z;
        if (y < 1.0)
            z = d.sampleBilinear(float(y), nullptr, nullptr, nullptr);
        else
            z = 2.0 - double(d.sampleBilinear(float(2.0 - y), nullptr, nullptr, nullptr));
        a = float((2.0 * q + z) / (2.0 * s));
    }
    return uvToSpherical(GableMath::Vec2<float>(a, v));
}
