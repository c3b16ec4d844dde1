#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "distributions/discretedistribution.h"
#include "gabletypes/vec.h"
#include "nodes/misc/textnode.h"

class AbstractSampler;

// The photometric web of IES data placed in a frame: the polar axis P and
// the azimuth axes Z (0 degrees) and Q (90 degrees), chosen from the data's
// photometric type, and the interpolated intensity in a direction.
class IesWeb
{
public:
    using Vec3f = GableMath::Vec3<float>;

    // The axes from the first axis f (forward) and the second r (right),
    // both orthonormalised in place: s = f x r, r = s x f.
    void setAxes(const IesValues& values, Vec3f* forward, Vec3f* right);
    // Takes the angles and candelas (moved from values).
    void setData(IesValues&& values);

    // The intensity in a unit direction of the frame. clampSpan keeps the
    // horizontal interpolation inside its span (no extrapolation below the
    // first angle) and darkens the horizontal angles of type A and B data
    // outside the data's (the back half space of a web of -90 to 90).
    float intensity(const Vec3f& d, bool clampSpan) const;
    // The same from the horizontal angle (degrees, [0, 360)) and the cosine
    // to the polar axis.
    float intensity(float h, float cosPole, bool clampSpan) const;

    Vec3f P, Z, Q;

private:
    uint32_t m_type = IesValues::TypeC;
    std::vector<float> m_h, m_v, m_c;
};

// A table of directions over rows uniform in a cosine and columns uniform in
// azimuth, held as one discrete distribution per row (the cumulative sums
// give every cell), with a distribution over the bands between rows for
// sampling. With one column the rows are the whole table.
class IesTable
{
public:
    uint32_t columnCount = 0;
    uint32_t rowCount = 0;
    std::vector<DiscreteDistribution<void>> rowDistributions;
    DiscreteDistribution<void> bandDistribution;
    std::vector<float> bandSlopes;
    std::vector<float> rowSums;
    // 1 / the integral of the table over the solid angle of its rows.
    float pdfScale = 0.f;
    // The integral of the table times the cosine (from cosStart on) and
    // plainly, over that solid angle.
    double projectedIntegral = 0.0;
    double integral = 0.0;

    // Fills the table from cell(row, column): rows at the cosines
    // cosStart + i * cosSpan / (rows - 1). Negative or non-finite cells
    // count as 0; the result tells whether there were any (the caller
    // names itself in the warning). An all-zero table is emptied.
    bool build(uint32_t rows, uint32_t columns, float cosStart, float cosSpan,
               const std::function<float(uint32_t, uint32_t)>& cell);
    void clear();
    bool empty() const { return rowCount == 0; }

    // T(row, column).
    float pix(uint32_t column, uint32_t row) const;
    // rowSums linear at the row coordinate v in [0, 1] (clamped).
    float rowValue(float v) const;
    // Bilinear at azimuth fraction u (any real, taken modulo 1) and row
    // coordinate v in [0, 1]; rowValue with one column.
    float value(float u, float v) const;
    // Draws an azimuth fraction u and a row coordinate v; false on an empty
    // table.
    bool sample(AbstractSampler* sampler, float* u, float* v) const;
};
