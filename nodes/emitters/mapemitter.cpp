/*
 * Turns an image into a table of emission over elevation and azimuth, then evaluates and samples
 * it. prepareType builds the row cosines, row sums, column distributions and two normalising
 * factors, and drops the image. pdf and distribFunction read the table through value(), while
 * samplePdf draws a band between two rows, a place inside it and then an azimuth. Sampling and
 * evaluation use the same interpolation, so the density stored with a sample matches pdf() for its
 * direction. A height of 0 marks the empty table and is tested before any lookup.
 */
#include "nodes/emitters/mapemitter.h"

#include <algorithm>
#include <cmath>

#include "core/bounce.h"
#include "core/samplers/abstractsampler.h"
#include "gabletypes/fastmath.h"
#include "gabletypes/gablelog.h"
#include "nodes/images/abstractimage.h"
#include "textures/texturedata.h"

namespace {
constexpr float pi = 3.1415927f;
constexpr float halfPi = 1.5707964f;
constexpr float twoOverPi = 0.63661975f;

// The elevation asin(mu) of a direction with cosine mu to the normal; mu is
// held within [0, 1] first (below the horizon or not a number: 0).
float elevation(float* mu)
{
    if (!(*mu >= 0.f)) {
        *mu = 0.f;
        return 0.f;
    }
    if (*mu > 1.f) {
        *mu = 1.f;
        return halfPi;
    }
    return std::asin(*mu);
}

} // namespace

MapEmitter::MapEmitter(const std::string& name) : DeclaredNode(name)
{
    if (auto image = createObject("image", "file", "map"))
        addChild(image, false);
    else
        addChild("image", "map");
}

void MapEmitter::clearTables() const
{
    m_width = m_height = 0;
    m_rowDistributions.clear();
    m_bandDistribution = DiscreteDistribution<void>();
    m_rowCosines.clear();
    m_bandSlopes.clear();
    m_rowValues.clear();
}

bool MapEmitter::prepareType(const PrepareData& data) const
{
    m_map = getEffectiveChild<AbstractImage>("map").get();
    if (!m_map) // consumed by an earlier preparation, or never given
        return GenericEmitter::prepareType(data);
    const AbstractTextureData* texture = m_map->textureData();
    if (!texture) {
        GABLE_LOG_ERROR("MapEmitter::prepareType : the map of \"{}\" holds no pixels", name());
        return false;
    }
    clearTables();
    const uint32_t W = texture->width, H = texture->height;
    // At least two rows are needed to form a band, and the divisions by H - 1 below rely on it.
    if (W == 0 || H <= 1) {
        removeChild("map");
        m_map = nullptr;
        return GenericEmitter::prepareType(data);
    }
    m_width = W;
    m_height = H;
    m_rowCosines.resize(H);
    // Rows are evenly spaced in angle, not in cosine, and the cosines rise with k. For H = 3 they
    // are about 0, 0.707 and 1.
    for (uint32_t k = 0; k < H; ++k)
        m_rowCosines[k] = std::cos(static_cast<float>(H - 1 - k) * halfPi / static_cast<float>(H - 1));
    m_rowValues.resize(H);
    if (W == 1) {
        for (uint32_t k = 0; k < H; ++k)
            m_rowValues[k] = texture->getChannel(0, k, 0);
    } else {
        m_rowDistributions.reserve(H);
        for (uint32_t k = 0; k < H; ++k) {
            DiscreteDistribution<void> row(static_cast<int>(W));
            for (uint32_t x = 0; x < W; ++x)
                row.insertElement(std::max(texture->getChannel(x, k, 0), 0.f));
            // The row value is the sum over the columns, not their mean; the band loop below
            // multiplies by invW to get the mean.
            m_rowValues[k] = static_cast<float>(row.totalWeight());
            m_rowDistributions.push_back(std::move(row));
        }
    }
    m_bandDistribution = DiscreteDistribution<void>(static_cast<int>(H - 1));
    m_bandSlopes.resize(H - 1);
    double S = 0.0, Wint = 0.0;
    const float invW = 1.f / static_cast<float>(W);
    for (uint32_t k = 0; k + 1 < H; ++k) {
        const float c0 = m_rowCosines[k], c1 = m_rowCosines[k + 1];
        const float v = m_rowValues[k] * invW, u = m_rowValues[k + 1] * invW;
        // The band's solid angle, 2 pi (c1 - c0), times the mean of its two rows. This is exact,
        // because the value is linear in the cosine.
        m_bandDistribution.insertElement((c1 - c0) * 2.f * pi * (v + u) * 0.5f);
        // How the density leans across the band, between -1 and 1 for non-negative rows. Lower row
        // 3 and upper row 1 give 0.5, so the density falls from 1.5 to 0.5.
        m_bandSlopes[k] = (v - u) / (v + u);
        S += (v + u) * 0.5f * (c1 - c0) * 2.f * pi;
        // a and b are the constant and the linear part of the row blend, each multiplied by the
        // cosine and integrated over the band. For v = u = 1 from c0 = 0 to c1 = 1 they are 0.5
        // and 0, which adds pi to Wint.
        const float a = (c1 + c0) * (c1 * v - c0 * u) * 0.5f;
        const float b = (u - v) * (c1 * c1 * c1 - c0 * c0 * c0) / ((c1 - c0) * 3.f);
        Wint += 2.f * pi * (a + b);
    }
    // Written as negated comparisons so that a NaN sum also ends in the empty table.
    if (!(S > 0.0) || !(Wint > 0.0) || !(m_bandDistribution.totalWeight() > 0.0)) {
        clearTables();
        m_pdfFactor = m_distributionFactor = 1.f;
    } else {
        // The first factor makes the table integrate to 1 over solid angle, as a density must; the
        // second does so with the cosine included.
        m_pdfFactor = static_cast<float>(1.0 / S);
        m_distributionFactor = static_cast<float>(1.0 / Wint);
    }
    removeChild("map");
    m_map = nullptr;
    return GenericEmitter::prepareType(data);
}

float MapEmitter::valueG(float mu) const
{
    const float e = elevation(&mu);
    const uint32_t last = m_height - 1;
    const uint32_t k = static_cast<uint32_t>(std::floor(static_cast<float>(last) * e * twoOverPi));
    // At the normal there is no row above to blend with.
    if (k >= last)
        return m_rowValues[last];
    const float t = (mu - m_rowCosines[k]) / (m_rowCosines[k + 1] - m_rowCosines[k]);
    return (1.f - t) * m_rowValues[k] + t * m_rowValues[k + 1];
}

float MapEmitter::valuePix(int column, int row) const
{
    const DiscreteDistribution<void>& d = m_rowDistributions[static_cast<size_t>(row)];
    const std::vector<float>& c = d.cumulativeTable();
    const float total = c.back();
    if (!(total > 0.f))
        return 0.f;
    // The pixel is recovered from the difference of neighbouring cumulative entries. Dividing by
    // the total makes this hold whether or not the table is normalised.
    return m_rowValues[static_cast<size_t>(row)] * ((c[static_cast<size_t>(column) + 1] - c[static_cast<size_t>(column)]) / total);
}

float MapEmitter::valueG(float azimuthFraction, float mu) const
{
    // Any real turn count is accepted: -0.25 with 8 columns becomes 0.75 and lands on column 6.
    float a = (azimuthFraction - std::floor(azimuthFraction)) * static_cast<float>(m_width);
    if (!(a >= 0.f))
        a = 0.f;
    const float g = std::floor(a);
    // The modulo is needed here too, since a tiny negative fraction can round to a full turn,
    // which gives a = m_width.
    const uint32_t j0 = static_cast<uint32_t>(g) % m_width;
    const uint32_t j1 = (j0 + 1) % m_width;
    const float alpha = a - g;

    const float e = elevation(&mu);
    const uint32_t last = m_height - 1;
    uint32_t k = static_cast<uint32_t>(std::floor(static_cast<float>(last) * e * twoOverPi));
    uint32_t k1 = k + 1;
    float t = 0.f;
    if (k >= last) {
        k = k1 = last;
    } else {
        t = (mu - m_rowCosines[k]) / (m_rowCosines[k + 1] - m_rowCosines[k]);
    }
    const int c0 = static_cast<int>(j0), c1 = static_cast<int>(j1);
    const int r0 = static_cast<int>(k), r1 = static_cast<int>(k1);
    return (1.f - alpha) * (1.f - t) * valuePix(c0, r0) + (1.f - alpha) * t * valuePix(c0, r1) +
           alpha * (1.f - t) * valuePix(c1, r0) + alpha * t * valuePix(c1, r1);
}

float MapEmitter::value(const GableMath::Vec3<float>& kEt) const
{
    // One-column maps have no row distributions, so they must not reach the lookup by azimuth.
    if (m_width <= 1)
        return valueG(kEt.z);
    return valueG(FastMath::atan2Turns(kEt.y, kEt.x), kEt.z);
}

float MapEmitter::pdf(const Bounce& bounce) const
{
    if (m_height == 0 || !(bounce.kEt.z > 0.f) ||
        !(bounce.hasFlag(Bounce::EyePath) || bounce.directionState == SpreadSample))
        return 0.f;
    return m_pdfFactor * value(bounce.kEt);
}

float MapEmitter::distribFunction(const Bounce& bounce) const
{
    if (m_height == 0 || !(bounce.kEt.z > 0.f) ||
        !(bounce.hasFlag(Bounce::EyePath) || bounce.directionState == SpreadSample))
        return 0.f;
    return m_distributionFactor * value(bounce.kEt);
}

// For column 3, u = 0, 0.125, 0.5 and 1 give 2, 2.5, 3 and 4. Tents of this shape, weighted by the
// pixels, add up to the linear interpolation between columns.
float MapEmitter::bilinearSamplingFunc(float u, int column)
{
    const float j = static_cast<float>(column);
    return u <= 0.5f ? j + std::sqrt(2.f * u) - 1.f : (j + 1.f) - std::sqrt(2.f * (1.f - u));
}

void MapEmitter::samplePdf(Bounce* bounce, AbstractSampler* sampler) const
{
    if (m_height == 0) {
        bounce->directionState = NoSample;
        bounce->lightPdfCache = 0.f;
        return;
    }
    float u = static_cast<float>(sampler->next());
    // From here u serves as the position inside the drawn band, so no second random number is
    // taken for it.
    const int k = m_bandDistribution.sample(&u, nullptr);
    const float s = m_bandSlopes[static_cast<size_t>(k)];
    // Solves (1 + s) x - s x * x = u for x; s = 0 is left out because the formula divides by it.
    // For s = 0.5 and u = 0.5, x is about 0.382.
    if (s != 0.f || s != s) // inverts the density (1 + s) - 2 s x across the band
        u = ((1.f + s) - std::sqrt((1.f + s) * (1.f + s) - 4.f * s * u)) / (2.f * s);
    const float mu = (1.f - u) * m_rowCosines[static_cast<size_t>(k)] + u * m_rowCosines[static_cast<size_t>(k) + 1];
    float phiFraction = 0.f;
    if (m_width <= 1) {
        phiFraction = static_cast<float>(sampler->next());
    } else {
        // At the band position u the value is the blend (1 - u) row k + u row
        // k + 1: row k is taken with its share of that blend, so that the
        // azimuth drawn has the density of the interpolated table there.
        float u2 = static_cast<float>(sampler->next());
        const float v = (1.f + s) * (1.f - u), w = (1.f - s) * u;
        const float share = v + w > 0.f ? v / (v + w) : 0.5f;
        const int row = sampler->branchingTest(share) ? k : k + 1;
        const int j = m_rowDistributions[static_cast<size_t>(row)].sample(&u2, nullptr);
        // Column 0 can give a slightly negative fraction, which the cosine, the sine and valueG
        // all wrap.
        phiFraction = bilinearSamplingFunc(u2, j) / static_cast<float>(m_width);
    }
    const float phi = 2.f * pi * phiFraction;
    const float sinTheta = std::sqrt(std::max(0.f, 1.f - mu * mu));
    const GableMath::Vec3<float> d(sinTheta * std::cos(phi), sinTheta * std::sin(phi), mu);
    const float density = m_pdfFactor * (m_width <= 1 ? valueG(mu) : valueG(phiFraction, mu));
    bounce->setKEt(d);
    bounce->directionState = SpreadSample;
    bounce->lightPdfCache = density;
}
