// The members of XyzSpectrumGenerator that work on prepared spectra. They
// reach the spectrum nodes, so they are kept apart from the colour tools
// that the image codecs link.
#include <cmath>
#include <limits>

#include "core/preparedata.h"
#include "gabletypes/colortools.h"
#include "gabletypes/ssvec.h"
#include "gabletypes/xyzspectrumgrid.h"
#include "nodes/spectra/tabulatedspectrum.h"

namespace Gable {

namespace {

// The size that the base set, m_spectra and a caller's weights must all have. On a mismatch the
// code below gives zeros rather than indexing past an end.
constexpr size_t baseCount = size_t(XyzGrid::baseCount);

// s, x and y of a colour, and whether the colour has a spectrum at all: a
// positive brightness and a chromaticity of finite numbers.
bool colourOf(GableMath::Vec3<float> const& xyz, float* x, float* y, float* s)
{
    XyzSpectrumGenerator::scaledChromaticity(xyz, x, y, s);
    // Comparisons with NaN are false, so a NaN in s, x or y is rejected here without a separate
    // test, and an infinite x or y exceeds the largest float.
    const float largest = std::numeric_limits<float>::max();
    return *s > 0.0f && std::fabs(*x) <= largest && std::fabs(*y) <= largest;
}

} // namespace

XyzSpectrumGenerator::XyzSpectrumGenerator(Mode mode, PrepareData const& data)
{
    const BaseSet& set = xyzBaseSpectraStatic(mode);
    // Returning here leaves m_spectra empty. The evaluating methods compare its size with
    // baseCount, so such a generator answers 0 for every colour and weight set.
    if (set.size() != baseCount)
        return;
    // The same bounds as the static set: the doubles nearest to the
    // single-precision 380 and 780 nm.
    const double lo = double(3.8e-7f), hi = double(7.8e-7f);
    m_spectra.reserve(baseCount);
    for (const auto& table : set) {
        auto spectrum = std::make_shared<TabulatedSpectrum>(std::string(), lo, hi, table->values(),
                                                            TabulatedSpectrum::Meter);
        // A spectrum that fails to prepare keeps a zero table.
        spectrum->prepare(data);
        // The order of the set is kept: the corner indices of a lookup and the entries of a weight
        // vector both address spectra by this position.
        m_spectra.push_back(std::move(spectrum));
    }
}

void XyzSpectrumGenerator::getPackedSpectrum(float* out, GableMath::Vec3<float> const& xyz,
                                             unsigned int packet) const
{
    float x, y, s;
    if (m_spectra.size() != baseCount || !colourOf(xyz, &x, &y, &s)) {
        // All eight values are written even for a colour without a spectrum, so the caller never
        // reads stale data.
        for (int k = 0; k < 8; ++k)
            out[k] = 0.0f;
        return;
    }
    LookupIndices li;
    getLookupIndices(x, y, &li);
    const float u = li.angularWeight, v = li.radialWeight;
    SSVec t;
    // Bilinear weights of the four corners, which add up to 1. With u = 0.25 and v = 0.5 they are
    // 0.375, 0.125, 0.375 and 0.125. The brightness s scales the finished blend.
    t.setAddMul2(m_spectra[li.corners[0]]->packedValues(packet), (1.0f - u) * (1.0f - v),
                 m_spectra[li.corners[1]]->packedValues(packet), u * (1.0f - v));
    t.addMul2(m_spectra[li.corners[2]]->packedValues(packet), v * (1.0f - u),
              m_spectra[li.corners[3]]->packedValues(packet), u * v);
    (t * s).store(out);
}

// Applies f to each corner spectrum and blends the four numbers, without building the blended
// spectrum. For a maximum this is not the peak of the blend: two corners peaking at 2 and 4 at
// different wavelengths, weighted one half each, give 3, while their blend may peak lower.
template <class F> float XyzSpectrumGenerator::blended(GableMath::Vec3<float> const& xyz, F&& f) const
{
    float x, y, s;
    if (m_spectra.size() != baseCount || !colourOf(xyz, &x, &y, &s))
        return 0.0f;
    LookupIndices li;
    getLookupIndices(x, y, &li);
    const float u = li.angularWeight, v = li.radialWeight;
    float S[4];
    for (int k = 0; k < 4; ++k)
        S[k] = f(*m_spectra[li.corners[k]]);
    // The corner order and weights must match getPackedSpectrum, or these figures would describe a
    // different spectrum from the one it returns.
    return s * ((1.0f - v) * ((1.0f - u) * S[0] + u * S[1]) + v * ((1.0f - u) * S[2] + u * S[3]));
}

float XyzSpectrumGenerator::getDecay(GableMath::Vec3<float> const& xyz) const
{
    return blended(xyz, [](const AbstractSpectrum& spectrum) { return spectrum.max(); });
}

float XyzSpectrumGenerator::getImportance(GableMath::Vec3<float> const& xyz) const
{
    return blended(xyz, [](const AbstractSpectrum& spectrum) { return spectrum.average(); });
}

float XyzSpectrumGenerator::getPower(GableMath::Vec3<float> const& xyz) const
{
    return blended(xyz, [](const AbstractSpectrum& spectrum) { return spectrum.power(); });
}

template <class F> float XyzSpectrumGenerator::accumulated(std::vector<double> const& weights, F&& f) const
{
    if (weights.size() != baseCount || m_spectra.size() != baseCount)
        return 0.0f;
    float sum = 0.0f;
    // Each step is computed in double with one rounding, then narrowed to float, so the last bits
    // depend on the order of the terms.
    for (size_t i = 0; i < baseCount; ++i)
        sum = float(std::fma(double(f(*m_spectra[i])), weights[i], double(sum)));
    return sum;
}

float XyzSpectrumGenerator::accumulatedDecay(std::vector<double> const& weights) const
{
    return accumulated(weights, [](const AbstractSpectrum& spectrum) { return spectrum.max(); });
}

float XyzSpectrumGenerator::accumulatedImportance(std::vector<double> const& weights) const
{
    return accumulated(weights, [](const AbstractSpectrum& spectrum) { return spectrum.average(); });
}

float XyzSpectrumGenerator::accumulatedPower(std::vector<double> const& weights) const
{
    return accumulated(weights, [](const AbstractSpectrum& spectrum) { return spectrum.power(); });
}

float XyzSpectrumGenerator::accumulatedLuminousPower(std::vector<double> const& weights) const
{
    return accumulated(weights, [](const AbstractSpectrum& spectrum) { return spectrum.luminousPower(); });
}

float XyzSpectrumGenerator::accumulatedIntegral(std::vector<double> const& weights, SpectrumPtr const& a,
                                                SpectrumPtr const& b) const
{
    // Without a, the result is the plain power and b is ignored even when it is set.
    if (!a)
        return accumulatedPower(weights);
    if (!b)
        return accumulated(weights, [&a](const AbstractSpectrum& spectrum) { return spectrum.productIntegral(a); });
    return accumulated(weights,
                       [&a, &b](const AbstractSpectrum& spectrum) { return spectrum.productIntegral(a, b); });
}

} // namespace Gable
