/*
 * Evaluates a luminaire's measured intensities by direction, and tabulates a function over azimuth
 * and cosine for lookup and sampling. IesWeb needs its axes from setAxes and its angles and
 * candelas from setData before intensity can turn a direction into two angles and interpolate
 * between the four surrounding measurements. IesTable is filled by build through a callback; value
 * interpolates the grid, and sample draws positions with a density proportional to that
 * interpolation. Both the lookup and the draw rely on the row sums and cumulative tables that
 * build leaves behind.
 */
#include "nodes/emitters/iestable.h"

#include <algorithm>
#include <cmath>

#include "core/samplers/abstractsampler.h"
#include "gabletypes/gablelog.h"

namespace {
constexpr float degrees = 57.29578f; // 180 / pi
constexpr float pi = 3.1415927f;

// A zero vector comes back unchanged, which lets setAxes test the length afterwards.
GableMath::Vec3<float> normalised(const GableMath::Vec3<float>& v)
{
    const float l = v.length();
    return l > 0.f ? v * (1.f / l) : v;
}
} // namespace

void IesWeb::setAxes(const IesValues& values, Vec3f* forward, Vec3f* right)
{
    Vec3f f = normalised(*forward);
    if (!(f.length() > 0.f))
        f = Vec3f(0.f, 0.f, 1.f);
    Vec3f s = f.cross(*right);
    if (s.length() > 0.f) {
        s = normalised(s);
    } else {
        // When right is zero or parallel to forward the cross product vanishes, so a perpendicular
        // is built from f alone. Taking the larger of the x and y components keeps it from being
        // zero: f = (0, 0, 1) gives (-1, 0, 0).
        s = f.y * f.y > f.x * f.x ? normalised(Vec3f(0.f, -f.z, f.y)) : normalised(Vec3f(-f.z, 0.f, f.x));
    }
    // This is right with its part along f removed, so the caller gets back an orthonormal pair.
    const Vec3f r = normalised(s.cross(f));
    *forward = f;
    *right = r;
    m_type = values.photometricType;
    // P is the axis the vertical angle is measured from or against, Z the direction of horizontal
    // angle 0 and Q that of 90. Types A and B put forward at angles (0, 0); type C makes it the
    // polar axis, at vertical angle 0.
    switch (m_type) {
    case IesValues::TypeB:
        P = r;
        Z = f;
        Q = -s;
        break;
    case IesValues::TypeA:
        P = -s;
        Z = f;
        Q = r;
        break;
    default:
        P = f;
        Z = -s;
        Q = -r;
        break;
    }
}

// Takes over the arrays of values and leaves the axes alone; those come from setAxes, which reads
// just the photometric type.
void IesWeb::setData(IesValues&& values)
{
    m_type = values.photometricType;
    m_h = std::move(values.horizontalAngles);
    m_v = std::move(values.verticalAngles);
    m_c = std::move(values.candelas);
}

float IesWeb::intensity(const Vec3f& d, bool clampSpan) const
{
    // d is expected to have unit length, since its component along P is used as a cosine or sine.
    // atan2 gives -180 to 180, and the negative half is moved up: -90 becomes 270.
    float h = std::atan2(d.dot(Q), d.dot(Z)) * degrees;
    if (h < 0.f)
        h += 360.f;
    return intensity(h, d.dot(P), clampSpan);
}

float IesWeb::intensity(float h, float c, bool clampSpan) const
{
    const size_t nH = m_h.size(), nV = m_v.size();
    if (nH == 0 || nV < 2)
        return 0.f;
    float v = 0.f;
    const bool typeC = m_type == IesValues::TypeC;
    if (typeC) {
        // Type C angles run from 0 at P to 180 opposite it; types A and B are latitudes from -90
        // to 90. Rounding can push c slightly past 1, where acos and asin would return NaN.
        v = c > 1.f ? 0.f : std::min(std::acos(std::max(c, -1.f)) * degrees, 180.f);
    } else {
        v = std::clamp(std::asin(std::clamp(c, -1.f, 1.f)) * degrees, -90.f, 90.f);
        // Data that start at 0 or above cover one half, and the other half mirrors it.
        if (m_v[0] >= 0.f)
            v = std::fabs(v);
    }
    if (v < m_v[0] || v > m_v[nV - 1])
        return 0.f;

    const bool symmetric = typeC && nH > 1 && m_h[nH - 1] <= 180.f;
    // Type C data from 90 to 270 describe a luminaire symmetric about the
    // 90-270 plane: the missing half takes the mirror image h -> 180 - h.
    const bool mirrored = typeC && nH > 1 && m_h[0] == 90.f && m_h[nH - 1] == 270.f;
    if (symmetric) {
        // Folds the azimuth into the measured part. With data up to 90, h = 200 becomes 160 and
        // then 20; with data up to 180 it stops at 160.
        if (h > 180.f)
            h = 360.f - h;
        if (m_h[nH - 1] <= 90.f && h > 90.f)
            h = 180.f - h;
    } else if (mirrored) {
        if (h < 90.f)
            h = 180.f - h;
        else if (h > 270.f)
            h = 540.f - h;
    } else if (typeC) {
        // Moves the angle past the last column, into the gap that wraps to the first one.
        if (h < m_h[0])
            h += 360.f;
    } else {
        // Brings the last quadrant next to 0: 300 becomes -60, or 60 when the data start at 0 and
        // are mirrored.
        if (h >= 270.f)
            h = nH > 1 && m_h[0] == 0.f ? 360.f - h : h - 360.f;
        // Type A and B data describe the half space in front of the
        // luminaire (horizontal angles -90 to 90): nothing leaves it behind.
        if (clampSpan && nH > 1 && (h < m_h[0] || h > m_h[nH - 1]))
            return 0.f;
    }

    // With a single column both indices stay 0, so the intensity does not depend on azimuth.
    size_t h0 = 0, h1 = 0;
    float fh = 0.f;
    if (nH > 1) {
        const size_t ub = static_cast<size_t>(std::upper_bound(m_h.begin(), m_h.end(), h) - m_h.begin());
        if (ub >= nH) {
            h0 = nH - 1;
            if (typeC && !symmetric && !mirrored) {
                h1 = 0;
                // Interpolates across the 360 degree seam. With columns from 10 to 350, h = 5
                // arrives as 365, the span is 20 and fh is 0.75 towards the first column.
                const float span = (360.f + m_h[0]) - m_h[nH - 1];
                fh = span > 0.f ? (h - m_h[nH - 1]) / span : 0.f;
            } else {
                h1 = nH - 1;
            }
        } else {
            const size_t i = std::max<size_t>(ub, 1);
            h0 = i - 1;
            h1 = i;
            const float span = m_h[i] - m_h[i - 1];
            fh = span > 0.f ? (h - m_h[i - 1]) / span : 0.f;
        }
        if (clampSpan)
            fh = std::clamp(fh, 0.f, 1.f);
    }

    size_t j = 1;
    if (!(v < m_v[1] || nV == 2)) {
        const size_t ub = static_cast<size_t>(std::upper_bound(m_v.begin(), m_v.end(), v) - m_v.begin());
        // At the last angle upper_bound finds nothing larger, so the last interval is used and fv
        // comes out as 1.
        j = ub >= nV ? nV - 1 : std::max<size_t>(ub, 2);
    }
    const float fv = std::clamp((v - m_v[j - 1]) / (m_v[j] - m_v[j - 1]), 0.f, 1.f);
    // Candelas are stored one horizontal angle after another, nV values each.
    auto C = [&](size_t a, size_t b) { return m_c[a * nV + b]; };
    return (1.f - fh) * (1.f - fv) * C(h0, j - 1) + (1.f - fh) * fv * C(h0, j) + fh * (1.f - fv) * C(h1, j - 1) +
           fh * fv * C(h1, j);
}

// Leaves integral, projectedIntegral and pdfScale as they are; build sets them itself, to 0 for an
// empty table.
void IesTable::clear()
{
    columnCount = rowCount = 0;
    rowDistributions.clear();
    bandDistribution = DiscreteDistribution<void>();
    bandSlopes.clear();
    rowSums.clear();
}

// Rows lie at equal steps of cosine from cosStart to cosStart + cosSpan, and neighbouring rows
// bound a band. At least one row is needed, because rows - 1 is unsigned. The result is not a
// success flag: true means that some cell was negative, infinite or NaN and was taken as 0.
bool IesTable::build(uint32_t rows, uint32_t columns, float cosStart, float cosSpan,
                     const std::function<float(uint32_t, uint32_t)>& cell)
{
    clear();
    rowCount = rows;
    columnCount = columns;
    rowSums.assign(rows, 0.f);
    bool refused = false;
    auto checked = [&refused](float x) {
        if (x >= 0.f && std::isfinite(x))
            return x;
        if (x != 0.f)
            refused = true;
        return 0.f;
    };
    if (columns > 1) {
        rowDistributions.reserve(rows);
        for (uint32_t i = 0; i < rows; ++i) {
            DiscreteDistribution<void> row(static_cast<int>(columns));
            for (uint32_t k = 0; k < columns; ++k)
                row.insertElement(checked(cell(i, k)));
            rowSums[i] = static_cast<float>(row.totalWeight());
            rowDistributions.push_back(std::move(row));
        }
    } else {
        for (uint32_t i = 0; i < rows; ++i)
            rowSums[i] = checked(cell(i, 0));
    }
    const uint32_t bands = rows - 1;
    bandDistribution = DiscreteDistribution<void>(static_cast<int>(bands));
    bandSlopes.assign(bands, 0.f);
    const float inv = 1.f / static_cast<float>(columns);
    double s0 = 0.0, s1 = 0.0;
    for (uint32_t b = 0; b < bands; ++b) {
        const float m0 = cosStart + cosSpan * static_cast<float>(b) / static_cast<float>(bands);
        const float m1 = cosStart + cosSpan * static_cast<float>(b + 1) / static_cast<float>(bands);
        const float delta = m1 - m0;
        // Row sums become averages over azimuth, so the integrals do not grow with the number of
        // columns.
        const float a0 = rowSums[b] * inv, a1 = rowSums[b + 1] * inv;
        // The weight is the band's integral over solid angle, with the value running linearly in
        // cosine between the two rows.
        bandDistribution.insertElement((2.f * delta * pi) * (a0 + a1) * 0.5f);
        // The slope is the relative fall across the band: averages 3 and 1 give 0.5, equal ones 0.
        bandSlopes[b] = (a0 - a1) / (a0 + a1);
        s0 += ((a0 + a1) * 0.5f * delta) * 2.f * pi;
        // Exact integral of the linear value times the cosine, split into its constant and sloped
        // parts. For one band from 0 to 1 with both averages 1, linear is 0.5 and cubic 0, so s1
        // is pi while s0 is 2 pi.
        const float linear = (m1 + m0) * (m1 * a0 - m0 * a1) * 0.5f;
        const float cubic = (a1 - a0) * (m1 * m1 * m1 - m0 * m0 * m0) / (3.f * delta);
        s1 += 2.f * pi * (linear + cubic);
    }
    integral = static_cast<float>(s0);
    projectedIntegral = static_cast<float>(s1);
    pdfScale = static_cast<float>(1.0 / static_cast<double>(static_cast<float>(s0)));
    // A table with no weight is emptied, so that lookups return 0 and sample reports failure.
    if (!(bandDistribution.totalWeight() > 0.0)) {
        clear();
        pdfScale = 0.f;
        integral = projectedIntegral = 0.0;
    }
    return refused;
}

float IesTable::pix(uint32_t column, uint32_t row) const
{
    const std::vector<float>& c = rowDistributions[row].cumulativeTable();
    const float total = c.back();
    if (!(total > 0.f))
        return 0.f;
    // Cells are not kept on their own: the value is recovered as the column's share of the
    // cumulative table times the row sum.
    return rowSums[row] * (c[column + 1] - c[column]) / total;
}

float IesTable::rowValue(float v) const
{
    // Blends row sums, which equal the cell values when there is one column, the case value() uses
    // it for.
    if (rowCount == 0)
        return 0.f;
    const float x = static_cast<float>(rowCount - 1) * (v > 0.f ? std::min(v, 1.f) : 0.f); // NaN reads row 0
    const uint32_t i = static_cast<uint32_t>(x);
    const float t = x - static_cast<float>(i);
    if (i + 1 >= rowCount)
        return rowSums[rowCount - 1];
    return (1.f - t) * rowSums[i] + t * rowSums[i + 1];
}

float IesTable::value(float u, float v) const
{
    if (rowCount == 0)
        return 0.f;
    if (columnCount <= 1)
        return rowValue(v);
    // The azimuth wraps, so u = -0.25 reads the same place as 0.75.
    float x = static_cast<float>(columnCount) * (u - std::floor(u));
    if (!(x >= 0.f)) // an azimuth that is not a number reads column 0
        x = 0.f;
    uint32_t k = static_cast<uint32_t>(x);
    // For a tiny negative u the subtraction rounds to 1 and x reaches columnCount; that is column
    // 0 again.
    if (k >= columnCount)
        k = 0;
    const float fu = x - std::floor(x);
    const uint32_t k2 = (k + 1) % columnCount;
    const float y = static_cast<float>(rowCount - 1) * (v > 0.f ? std::min(v, 1.f) : 0.f);
    uint32_t i = static_cast<uint32_t>(y), i2 = i + 1;
    float fv = y - static_cast<float>(i);
    if (i + 1 >= rowCount) {
        i = i2 = rowCount - 1;
        fv = 0.f;
    }
    return (1.f - fu) * (1.f - fv) * pix(k, i) + (1.f - fu) * fv * pix(k, i2) + fu * (1.f - fv) * pix(k2, i) +
           fu * fv * pix(k2, i2);
}

// Returns false on an empty table and leaves both outputs untouched.
bool IesTable::sample(AbstractSampler* sampler, float* uOut, float* vOut) const
{
    if (rowCount == 0)
        return false;
    float r = static_cast<float>(sampler->next());
    const int i = bandDistribution.sample(&r, nullptr);
    const float s = bandSlopes[static_cast<size_t>(i)];
    // What remains of r after choosing the band places the point within it. A flat band keeps it
    // as is, since the inversion would divide by 0; with s = 0.5 and r = 0.5, t is 1.5 -
    // sqrt(1.25) = 0.382, nearer the brighter row.
    float t = r;
    if (s != 0.f || s != s) // inverts the density (1 + s) - 2 s t across the band
        t = ((1.f + s) - std::sqrt((1.f + s) * (1.f + s) - 4.f * s * r)) / (2.f * s);
    *vOut = (static_cast<float>(i) + t) / static_cast<float>(rowCount - 1);
    if (columnCount > 1) {
        float r2 = static_cast<float>(sampler->next());
        // At the band position t the value is the blend (1 - t) row i + t
        // row i + 1: row i is taken with its share of that blend, so that the
        // azimuth drawn has the density of the interpolated table there.
        const float w0 = (1.f + s) * (1.f - t), w1 = (1.f - s) * t;
        // Continuing with s = 0.5 and t = 0.382, the weights are 0.927 and 0.191, so row i is
        // taken with probability 0.83.
        const float share = w0 + w1 > 0.f ? w0 / (w0 + w1) : 0.5f;
        const int row = sampler->branchingTest(share) ? i : i + 1;
        const int k = rowDistributions[static_cast<size_t>(row)].sample(&r2, nullptr);
        // Spreads the draw as a tent one column wide on either side of k, which matches linear
        // interpolation between columns: r2 = 0.125 lands at k - 0.5. For column 0, u can be
        // negative, which value() wraps.
        const float kf = static_cast<float>(k);
        *uOut = (r2 <= 0.5f ? kf + std::sqrt(2.f * r2) - 1.f : kf + 1.f - std::sqrt(2.f * (1.f - r2))) /
                static_cast<float>(columnCount);
    } else {
        *uOut = static_cast<float>(sampler->next());
    }
    return true;
}
