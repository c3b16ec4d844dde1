#pragma once

#include <vector>

#include "distributions/sortedbuckets.h"

// Continuous distributions over [0, 1] whose density is the piecewise-linear
// interpolation of a table of importance values; samples invert the
// piecewise-quadratic cumulative distribution exactly and report the segment
// and the position within it, so that callers can interpolate their own
// tables at the same place.

// Values at equally spaced points x_k = k / (m - 1), appended one at a time.
class TableDistribution1D
{
public:
    explicit TableDistribution1D(int capacity = 0);

    void appendValue(float v);

    float bilinearSegmentImportance(unsigned i) const;
    float totalImportance() const;
    float bilinearImportance(float x) const;
    float pdf(float x) const;
    unsigned segmentIndex(float x, float* fraction) const;
    float sampleBilinear(float u, float* pdf, unsigned* segment, float* fraction) const;

    int valueCount() const { return int(cumulative.size()) - 1; }
    float pdfScaleFactor() const { return pdfScale; }
    double totalSum() const { return total; }

private:
    float value(int j) const { return cumulative[j + 1] - cumulative[j]; }

    std::vector<float> cumulative;
    double total;
    float pdfScale;
};

// Values at given abscissae from 0 to 1, set at once.
class TableDistribution1DEx
{
public:
    TableDistribution1DEx();
    TableDistribution1DEx(const std::vector<float>& abscissae, const std::vector<float>& values);
    ~TableDistribution1DEx();

    float pdf(float x) const;
    int segmentIndex(float x, float* fraction) const;
    float sampleBilinear(float u, float* pdf, unsigned* segment, float* fraction) const;

    double totalIntegral() const { return total; }
    const std::vector<float>& abscissaList() const { return abscissae; }
    const std::vector<float>& valueList() const { return values; }

private:
    void setUniform();
    int findAbscissa(float x) const;

    std::vector<float> abscissae;
    std::vector<float> values;
    std::vector<float> cumulative;
    double total;
    // Look-ups by value in the abscissae (densities) and in the cumulative
    // sums (draws).
    SortedBuckets abscissaBuckets;
    SortedBuckets cumulativeBuckets;
};
