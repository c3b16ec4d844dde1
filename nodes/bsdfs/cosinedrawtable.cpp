/*
 * Draws directions after a tabulated importance, using one table for each known direction on a
 * grid of polar angle and azimuth. build fills the grid, with every table laid out in the frame of
 * its known direction; sample and pdf both ask neighbours for the same blend of nearby tables,
 * which keeps the draw and its density consistent. Until a build succeeds the grid is empty, and
 * both fall back to the uniform hemisphere.
 */
#include "nodes/bsdfs/cosinedrawtable.h"

#include <algorithm>
#include <cmath>

#include "core/samplers/abstractsampler.h"
#include "nodes/bsdfs/azimuthframe.h"
#include "nodes/bsdfs/drawchoices.h"

using Vec3f = GableMath::Vec3<float>;

namespace {

constexpr double kHalfPi = 1.5707963267948966;
constexpr double kTwoPi = 6.283185307179586;

} // namespace

bool CosineDrawTable::build(
    unsigned rows, unsigned columns, unsigned rings, unsigned cells, const Importance& importance)
{
    // Cleared first and refilled only at the very end, so a failure on the way leaves the uniform
    // fallback rather than a partial grid.
    tables.clear();
    rowCount = columnCount = 0;
    // Two rows are the minimum because the angle step divides by rows - 1.
    if (rows < 2 || columns < 1 || rings < 2 || cells < 1 || !importance)
        return false;
    const std::vector<float> positions = Hsdf::cosineRingPositions(rings);
    const std::vector<unsigned> perRing(rings, cells);
    std::vector<Hsdf> built;
    built.reserve(size_t(rows) * columns);
    for (unsigned i = 0; i < rows; ++i) {
        // Rows include both ends, so five rows stand at 0, 22.5, 45, 67.5 and 90 degrees. Columns
        // leave out the full turn, since neighbours wraps the last one to the first.
        const double theta = kHalfPi * double(i) / double(rows - 1);
        for (unsigned j = 0; j < columns; ++j) {
            const double phi = kTwoPi * double(j) / double(columns);
            // The horizon row leans in by a hair: a known direction exactly
            // in the surface plane has no value to draw after.
            const double t = std::min(theta, kHalfPi * (1.0 - 1e-3));
            const Vec3f known(
                float(std::sin(t) * std::cos(phi)), float(std::sin(t) * std::sin(phi)), float(std::cos(t)));
            Hsdf table(1, perRing, 1, positions);
            for (unsigned r = 0; r < rings; ++r)
                for (unsigned c = 0; c < cells; ++c) {
                    const Vec3f d = AzimuthFrame::outOf(known, table.getKt(r, c));
                    const float v = importance(known, Vec3f(d.x, d.y, std::max(d.z, 0.f)));
                    // One negative or non-finite value would spoil the table's total, so it counts
                    // as zero.
                    table.setValue(std::isfinite(v) ? std::max(v, 0.f) : 0.f, r, c, 0);
                }
            if (!table.prepare({}, true))
                return false;
            built.push_back(std::move(table));
        }
    }
    tables = std::move(built);
    rowCount = rows;
    columnCount = columns;
    return true;
}

// Blends up to four tables bilinearly. The grid must not be empty, since rowCount - 1 would wrap
// around; both callers check this.
void CosineDrawTable::neighbours(const Vec3f& known, Neighbours* out) const
{
    *out = Neighbours();
    const float z = std::clamp(std::fabs(known.z), 0.f, 1.f);
    // Inverts the row spacing of build: with five rows, z = 0.5 is 60 degrees and x = 2.67, so row
    // 3 weighs 0.67. A NaN goes to row 0.
    const float x = z == z ? float(std::acos(double(z)) / kHalfPi) * float(rowCount - 1) : 0.f;
    const unsigned i0 = std::min(unsigned(std::max(x, 0.f)), rowCount - 1);
    const unsigned i1 = std::min(i0 + 1, rowCount - 1);
    const float fr = std::clamp(x - float(i0), 0.f, 1.f);
    unsigned j0 = 0, j1 = 0;
    float fc = 0.f;
    if (columnCount > 1) {
        // The angle is brought into one turn: with four columns, -45 degrees becomes 0.875 and y =
        // 3.5, halfway between column 3 and column 0.
        double a = std::atan2(double(known.y), double(known.x)) / kTwoPi;
        if (!(a >= 0.0))
            a = a == a ? a + 1.0 : 0.0;
        const double y = a * double(columnCount);
        j0 = std::min(unsigned(y), columnCount - 1);
        j1 = (j0 + 1) % columnCount;
        fc = std::clamp(float(y - double(j0)), 0.f, 1.f);
    }
    const unsigned rowsOf[2] = {i0, i1};
    const float rowWeight[2] = {1.f - fr, fr};
    const unsigned colsOf[2] = {j0, j1};
    const float colWeight[2] = {1.f - fc, fc};
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < (columnCount > 1 ? 2 : 1); ++b) {
            const float w = rowWeight[a] * (columnCount > 1 ? colWeight[b] : 1.f);
            if (!(w > 0.f))
                continue;
            out->index[out->count] = rowsOf[a] * columnCount + colsOf[b];
            // Scaling by the table's total makes the blend follow the importances themselves:
            // equal positions with totals 1 and 3 get 0.25 and 0.75.
            out->weight[out->count] = w * std::max(tables[out->index[out->count]].totalImportance, 0.f);
            ++out->count;
        }
    float sum = 0.f;
    for (unsigned n = 0; n < out->count; ++n)
        sum += out->weight[n];
    // Neighbours that all scatter nothing: drawn by their positions alone.
    if (!(sum > 0.f)) {
        for (unsigned n = 0; n < out->count; ++n)
            out->weight[n] = 1.f;
        sum = float(out->count);
    }
    for (unsigned n = 0; n < out->count; ++n)
        out->weight[n] /= sum;
}

Vec3f CosineDrawTable::sample(const Vec3f& known, AbstractSampler* sampler) const
{
    DrawChoices choices(sampler);
    return sample(known, sampler, choices);
}

Vec3f CosineDrawTable::sample(const Vec3f& known, AbstractSampler* sampler, DrawChoices& choices) const
{
    if (tables.empty())
        return sampler->sampleUnitHemisphereF();
    Neighbours nb;
    neighbours(known, &nb);
    unsigned chosen = nb.index[0];
    float rest = 1.f;
    for (unsigned n = 0; n + 1 < nb.count; ++n) {
        // Each test is conditional on the earlier ones failing: weights 0.5, 0.3 and 0.2 are
        // tested as 0.5, then 0.3 / 0.5 = 0.6, and the last is taken untested, so rounding cannot
        // leave the choice open.
        const double p = rest > 0.f ? double(nb.weight[n] / rest) : 1.0;
        if (choices.choose(std::min(p, 1.0))) {
            chosen = nb.index[n];
            break;
        }
        rest -= nb.weight[n];
        chosen = nb.index[n + 1];
    }
    return AzimuthFrame::outOf(known, tables[chosen].sampleDirection(sampler, choices));
}

float CosineDrawTable::pdf(const Vec3f& known, const Vec3f& drawn) const
{
    if (tables.empty())
        return drawn.z >= 0.f ? 0.15915494f : 0.f;
    if (drawn.z < 0.f)
        return 0.f;
    Neighbours nb;
    neighbours(known, &nb);
    // The inverse of the outOf in sample, as the tables hold directions relative to the known one.
    const Vec3f rel = AzimuthFrame::into(known, drawn);
    // The tables share one layout: the drawn direction's place in it is
    // found once, by the first table with importance (one of none holds a
    // placeholder distribution over its rings).
    Hsdf::UvCell cell;
    bool located = false;
    float sum = 0.f;
    for (unsigned n = 0; n < nb.count; ++n) {
        // A table of no importance draws uniformly over the hemisphere.
        const Hsdf& t = tables[nb.index[n]];
        if (!(t.totalImportance > 0.f)) {
            sum += nb.weight[n] * 0.15915494f;
            continue;
        }
        if (!located) {
            cell = t.uvCell(t.sphericalToUv(rel));
            located = true;
        }
        // The total here cancels the one inside the weight, leaving interpolated cell importances
        // over their common sum.
        sum += nb.weight[n] * (t.cellImportance(cell) / t.totalImportance);
    }
    return sum;
}
