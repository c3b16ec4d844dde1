/*
 * Interpolates sampled spectra and maps XYZ colours onto a polar grid of base spectra around the
 * white point. A colour is first reduced to a scaled chromaticity and a brightness, then its grid
 * cell gives four corner spectra with two blend weights. Those weights either evaluate the blend
 * at one wavelength or spread the brightness over a weight vector, so both uses must keep the same
 * corner order. The observer tables and base spectra are function-local statics read on first use,
 * and a failed read stays in effect for the rest of the process.
 */
#include "gabletypes/colortools.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include "common/resources.h"
#include "gabletypes/xyzspectrumgrid.h"

namespace Gable {

// ---------------------------------------------------------------------------
// SpectrumTable

SpectrumTable::SpectrumTable(double lo, double hi, std::vector<float> values)
    : m_values(std::move(values)), m_lo(lo)
{
    // A single sample is kept whatever the bounds are and leaves m_step at 0, which is why
    // valueUnprepared handles that case before it divides by the step.
    if (m_values.size() >= 2 && hi > lo)
        m_step = (hi - lo) / double(m_values.size() - 1);
    else if (m_values.size() != 1)
        m_values.clear();
}

SpectrumTable::SpectrumTable(std::vector<float> wavelengths, std::vector<float> values)
    : m_wavelengths(std::move(wavelengths)), m_values(std::move(values))
{
    // Both vectors are cleared together, since values left without wavelengths would be taken for
    // the evenly spaced form.
    if (m_wavelengths.size() != m_values.size()) {
        m_wavelengths.clear();
        m_values.clear();
    }
}

SpectrumTable SpectrumTable::fromResource(const std::string& resourcePath, bool* ok)
{
    ResourceStream stream(resourcePath, false, false);
    std::string firstLine;
    std::getline(stream, firstLine);
    std::vector<float> wavelengths, values;
    float w, v;
    // Reading stops at the first pair that does not parse, so a wavelength without a value is
    // dropped.
    while (stream >> w >> v) {
        // Equal wavelengths are rejected too: strict ascent keeps the divisor of the interpolation
        // above zero.
        if (!wavelengths.empty() && !(w > wavelengths.back())) {
            if (ok)
                *ok = false;
            return SpectrumTable();
        }
        wavelengths.push_back(w);
        values.push_back(v);
    }
    if (ok)
        *ok = !values.empty();
    return SpectrumTable(std::move(wavelengths), std::move(values));
}

float SpectrumTable::valueUnprepared(float wavelength) const
{
    const size_t n = m_values.size();
    if (n == 0 || !(wavelength == wavelength))
        return 0.0f;
    if (m_wavelengths.empty()) {
        if (n == 1)
            return wavelength == float(m_lo) ? m_values[0] : 0.0f;
        // Position counted in sample steps: with 5 samples from 400 to 800 nm, 650 nm gives p =
        // 2.5, hence i = 2 and f = 0.5.
        double p = (double(wavelength) - m_lo) / m_step;
        if (p < 0.0 || p > double(n - 1))
            return 0.0f;
        // At the last sample p equals n - 1; the limit n - 2 keeps i + 1 inside the table and
        // gives f = 1.
        size_t i = std::min(size_t(p), n - 2);
        float f = float(p - double(i));
        return m_values[i] + f * (m_values[i + 1] - m_values[i]);
    }
    if (wavelength < m_wavelengths.front() || wavelength > m_wavelengths.back())
        return 0.0f;
    if (n == 1)
        return m_values[0];
    // upper_bound finds the first wavelength above the argument. For 400, 500, 600 nm, an argument
    // of 500 gives 2 and thus segment 1 with f = 0; 600 gives 3, which the clamp turns into
    // segment 1 with f = 1.
    size_t i = size_t(std::upper_bound(m_wavelengths.begin(), m_wavelengths.end(), wavelength) - m_wavelengths.begin());
    i = std::clamp<size_t>(i, 1, n - 1) - 1;
    float f = (wavelength - m_wavelengths[i]) / (m_wavelengths[i + 1] - m_wavelengths[i]);
    return m_values[i] + f * (m_values[i + 1] - m_values[i]);
}

// ---------------------------------------------------------------------------
// wavelengthXYZ

GableMath::Vec3<float> wavelengthXYZ(float wavelength)
{
    struct Observer {
        SpectrumTable x = SpectrumTable::fromResource("/data/cie1931_xbar_2deg.txt");
        SpectrumTable y = SpectrumTable::fromResource("/data/cie1931_ybar_2deg.txt");
        SpectrumTable z = SpectrumTable::fromResource("/data/cie1931_zbar_2deg.txt");
    };
    static const Observer observer;
    return GableMath::Vec3<float>(observer.x.valueUnprepared(wavelength), observer.y.valueUnprepared(wavelength),
                                  observer.z.valueUnprepared(wavelength));
}

// ---------------------------------------------------------------------------
// colorSpaceICCProfile

std::vector<char> colorSpaceICCProfile(GableTypes::ColorSpace space)
{
    const char* name = GableTypes::colorSpaceName(space);
    if (!name || !*name)
        return {};
    ResourceStream stream(std::string("/icc/") + name + ".icc", false, false);
    return std::vector<char>(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// ---------------------------------------------------------------------------
// XyzSpectrumGenerator

namespace {

using namespace XyzGrid;

constexpr float third = 1.0f / 3.0f;

} // namespace

XyzSpectrumGenerator::BaseSet XyzSpectrumGenerator::loadBaseSpectra(Mode mode)
{
    ResourceStream stream("/data/xyz-basepeaks.txt", false, false);
    auto read = [&](std::vector<float>& row) {
        row.resize(sampleCount);
        for (float& v : row)
            if (!(stream >> v))
                return false;
        return true;
    };
    std::vector<float> factors;
    // The factor row precedes the base spectra, so it has to be consumed in both modes although
    // only Intensity applies it.
    if (!read(factors))
        return {};
    for (float& f : factors)
        f = intensityScale * f;

    // The bounds are the doubles nearest to the single-precision 380 and 780 nm.
    const double lo = double(3.8e-7f), hi = double(7.8e-7f);
    BaseSet set(baseCount);
    std::vector<float> row;
    for (int n = 0; n < baseCount; ++n) {
        if (!read(row))
            return {};
        if (mode == Intensity)
            for (int j = 0; j < sampleCount; ++j)
                row[size_t(j)] = factors[size_t(j)] * row[size_t(j)];
        // The white spectrum comes first in the table and goes last in the set.
        int position = n == 0 ? whiteIndex : n - 1;
        // The table takes its own copy of row, which leaves the buffer free for the next pass.
        set[size_t(position)] = std::make_shared<const SpectrumTable>(lo, hi, row);
    }
    return set;
}

const XyzSpectrumGenerator::BaseSet& XyzSpectrumGenerator::xyzBaseSpectraStatic(Mode mode)
{
    static const BaseSet intensityResult = loadBaseSpectra(Intensity);
    static const BaseSet coefficientResult = loadBaseSpectra(Coefficient);
    return mode == Intensity ? intensityResult : coefficientResult;
}

// Solves (a, b) = r * ((1 - u) * E + u * F), where E and F are the spokes on either side of the
// point as seen from the white point. r is 0 at white and 1 on the chord joining the spoke ends; u
// runs from E to F.
void XyzSpectrumGenerator::getLookupIndices(float x, float y, LookupIndices* out)
{
    const float a = x - third, b = y - third;
    int e, f;
    float g, h, l;
    // The cell between the last spoke and the first is tested separately, because the search pairs
    // spoke o with o + 1 and cannot wrap around.
    if (a * spokeDy[63] >= b * spokeDx[63] && b * spokeDx[0] >= a * spokeDy[0]) {
        e = 63;
        f = 0;
        g = -0.14568834f;
        h = -0.55f;
        l = -0.2503f;
    } else {
        int o = 32, m = 16;
        // The search ends within six steps for any finite point; the bounds
        // keep every index inside the table for any input.
        for (int step = 0; step < 64; ++step) {
            // The signs of the cross products tell whether the point lies beyond spoke o + 1 or
            // before spoke o. The stride shrinks through 16, 8, 4, 2 and then stays at 1.
            if (a * spokeDy[o + 1] > b * spokeDx[o + 1])
                o += m;
            else if (b * spokeDx[o] > a * spokeDy[o])
                o -= m;
            else
                break;
            o = std::clamp(o, 0, 62);
            if (m > 1)
                m /= 2;
        }
        e = o;
        f = o + 1;
        g = std::fmaf(spokeDx[e], spokeDy[f], -(spokeDy[e] * spokeDx[f]));
        h = spokeDx[f] - spokeDx[e];
        l = spokeDy[f] - spokeDy[e];
    }
    // A is the cross product of the point with F - E, and g that of E with F, so their ratio is r.
    const float A = std::fmaf(a, l, -(b * h));
    const float r = A / g;
    const auto E = std::uint16_t(e), F = std::uint16_t(f);
    float u = 0.0f;
    // At the white point itself A is 0; u then stays 0 instead of becoming 0 / 0.
    if (A != 0.0f) {
        u = (b * spokeDx[e] - a * spokeDy[e]) / A;
        u = std::min(std::max(u, 0.0f), 1.0f);
        // min and max in this argument order let a NaN through, hence the separate test.
        if (!(u == u))
            u = 0.0f;
        if (r < 0.0f) {
            *out = LookupIndices{u, 0.0f, {std::uint16_t(whiteIndex), std::uint16_t(whiteIndex), E, F}};
            return;
        }
        // Beyond the outermost ring the colour is held on that ring: v = 1 puts the whole weight
        // on the outer corners.
        if (r > 1.0f) {
            *out = LookupIndices{u, 1.0f, {std::uint16_t(256 + e), std::uint16_t(256 + f), std::uint16_t(320 + e),
                                           std::uint16_t(320 + f)}};
            return;
        }
    }
    // This must come before the conversion to int below, which is undefined for NaN.
    if (!(r == r)) {
        // Not a number (a NaN chromaticity): the white spectrum.
        *out = LookupIndices{0.0f, 0.0f, {std::uint16_t(whiteIndex), std::uint16_t(whiteIndex), E, F}};
        return;
    }
    // Rings narrow towards the edge, with bounds at multiples of 1/32, so floor(32 r) selects one
    // directly. For r = 0.8 the index is 25, the ring 2, and v = (0.8 - 0.75) / 0.125 = 0.4.
    static constexpr int ringOf[33] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,
                                       1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 4, 5, 5};
    static constexpr float bounds[7] = {0.0f, 0.5f, 0.75f, 0.875f, 0.9375f, 0.96875f, 1.0f};
    int i = int(std::floor(32.0f * r));
    i = std::clamp(i, 0, 32);
    const int ring = ringOf[i];
    const float v = (r - bounds[ring]) / (bounds[ring + 1] - bounds[ring]);
    // The innermost cell is a triangle: both inner corners are the white spectrum, so u matters
    // only on the outer side.
    if (ring == 0)
        *out = LookupIndices{u, v, {std::uint16_t(whiteIndex), std::uint16_t(whiteIndex), E, F}};
    else
        *out = LookupIndices{u, v, {std::uint16_t(64 * (ring - 1) + e), std::uint16_t(64 * (ring - 1) + f),
                                    std::uint16_t(64 * ring + e), std::uint16_t(64 * ring + f)}};
}

void XyzSpectrumGenerator::scaledChromaticity(GableMath::Vec3<float> const& xyz, float* x, float* y, float* s)
{
    // Negative components are cut to 0, while a NaN passes through. A sum of 0 makes x and y NaN,
    // so callers have to check s before using them.
    const float X = std::max(scaleX * xyz.x, 0.0f);
    const float Y = std::max(xyz.y, 0.0f);
    const float Z = std::max(scaleZ * xyz.z, 0.0f);
    const float sum = Z + (X + Y);
    const float inv = 1.0f / sum;
    *x = inv * X;
    *y = inv * Y;
    *s = sum;
}

XyzSpectrumGenerator::LookupIndices XyzSpectrumGenerator::getLookupIndices(GableMath::Vec3<float> const& xyz)
{
    float x, y, s;
    scaledChromaticity(xyz, &x, &y, &s);
    LookupIndices result;
    // Black and NaN colours fail this test and are looked up next to the white point.
    if (s > 0.0f)
        getLookupIndices(x, y, &result);
    else
        getLookupIndices(0.33333f, 0.33333f, &result);
    return result;
}

float XyzSpectrumGenerator::getValue(LookupIndices const& indices, float wavelength, Mode mode)
{
    const BaseSet& set = xyzBaseSpectraStatic(mode);
    if (set.size() != size_t(baseCount))
        return 0.0f;
    float S[4];
    for (int k = 0; k < 4; ++k) {
        const unsigned c = indices.corners[k];
        S[k] = c < unsigned(baseCount) ? set[c]->valueUnprepared(wavelength) : 0.0f;
    }
    const float u = indices.angularWeight, v = indices.radialWeight;
    // Bilinear blend whose four weights add up to 1.
    return (1.0f - v) * ((1.0f - u) * S[0] + u * S[1]) + v * ((1.0f - u) * S[2] + u * S[3]);
}

float XyzSpectrumGenerator::getLuminousPower(GableMath::Vec3<float> const& xyz)
{
    // The sum uses the raw components, neither scaled nor clamped: (1, 1, -3) adds up to -1 and
    // gives 0. A NaN sum returns xyz.y.
    const float sum = xyz.x + xyz.y + xyz.z;
    return sum > 0.0f || sum != sum ? xyz.y : 0.0f;
}

void XyzSpectrumGenerator::accumulate(std::vector<double>& weights, GableMath::Vec3<float> const& xyz)
{
    if (weights.size() != size_t(baseCount))
        weights.assign(size_t(baseCount), 0.0);
    float x, y, s;
    scaledChromaticity(xyz, &x, &y, &s);
    const float largest = std::numeric_limits<float>::max();
    // Written as negated comparisons so that NaN is rejected along with infinity, which arises
    // when s is so small that 1 / s overflows. The weights have their full size by then, even if
    // nothing is added.
    if (!(x <= largest) || !(y <= largest) || !(s > 0.0f))
        return;
    LookupIndices li;
    getLookupIndices(x, y, &li);
    const float u = li.angularWeight, v = li.radialWeight;
    // The shares add up to s: u = 0.25, v = 0.5, s = 2 gives 0.75, 0.25, 0.75, 0.25. Adding in
    // place matters, as both inner corners can be the same white entry.
    weights[li.corners[0]] += double((1.0f - u) * (1.0f - v) * s);
    weights[li.corners[1]] += double(u * (1.0f - v) * s);
    weights[li.corners[2]] += double(v * (1.0f - u) * s);
    weights[li.corners[3]] += double(u * v * s);
}

} // namespace Gable
