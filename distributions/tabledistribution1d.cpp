/*
 * Turns tables of importance values into densities that run linearly between the table points, and
 * draws from them by inverting the running area. The equally spaced table stores prefix sums, from
 * which values and segment areas are worked out again; an append also refreshes the density scale.
 * The table with its own abscissae is fixed at construction, where a malformed table becomes the
 * uniform one and a bad value becomes zero. Both samplers scale u to an area, find the segment
 * that holds it and solve a quadratic inside that segment.
 */
#include "distributions/tabledistribution1d.h"

#include "gabletypes/gablelog.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

float clamp01(float x)
{
    // The negated test sends NaN to 0 as well.
    if (!(x >= 0.0f))
        return 0.0f;
    return x > 1.0f ? 1.0f : x;
}

// Position within a segment of linear density p..q below which the share f of
// its area lies: the inverse of the quadratic cumulative distribution, in a
// form without cancellation.
float invertSegment(float p, float q, float f)
{
    if (!(f > 0.0f))
        return 0.0f;
    // The area up to l, p * l + (q - p) * l * l / 2, must equal f * (p + q) / 2. Dividing by this
    // sum instead of q - p keeps p = q solvable, where l is f. With p = 0, q = 2 and f = 0.25 the
    // root is 1 and l = 2 * 0.25 / 1 = 0.5.
    const float den = p + std::sqrt(p * p * (1.0f - f) + q * q * f);
    if (!(den > 0.0f))
        return f;
    const float l = (p + q) * f / den;
    return clamp01(l);
}

} // namespace

// ---------------------------------------------------------------------------

TableDistribution1D::TableDistribution1D(int capacity) : total(0.0), pdfScale(0.0f)
{
    // One entry more than the values: the leading 0 lets value(j) subtract neighbours for j = 0
    // too.
    cumulative.reserve(capacity > 0 ? std::size_t(capacity) + 1 : 1);
    cumulative.push_back(0.0f);
}

void TableDistribution1D::appendValue(float v)
{
    if (v < 0.0f) {
        GableLog::getInstance()->log(spdlog::level::warn, VerboseNormal, __FILE__, __LINE__, "appendValue",
                                     "TableDistribution1D::appendValue : ignoring negative importance value");
        return;
    }
    if (!(v <= FLT_MAX)) {
        // Keeps the point (callers index their own tables by segment) but
        // with no importance, so that one bad value cannot poison the table.
        GableLog::getInstance()->log(spdlog::level::warn, VerboseNormal, __FILE__, __LINE__, "appendValue",
                                     "TableDistribution1D::appendValue : ignoring NaN or inf importance value");
        v = 0.0f;
    }
    // The sum runs in double and is rounded once per entry, so rounding errors do not build up
    // along the table.
    total += double(v);
    cumulative.push_back(float(total));

    const int m = valueCount();
    if (m == 1) {
        // A single value has no segment; this scale makes its density 1 over the whole range.
        pdfScale = total > 0.0 ? float(1.0 / total) : 0.0f;
    } else {
        // The c segments are 1 / c wide, so the area over [0, 1] is integral / c and the scale its
        // inverse. Values 1, 3, 2 give 2 / 4.5, hence a density of about 1.33 at x = 0.5.
        const int c = m - 1;
        const float integral = bilinearSegmentImportance(unsigned(c));
        pdfScale = integral > 0.0f ? float(c) / integral : 0.0f;
    }
}

float TableDistribution1D::bilinearSegmentImportance(unsigned i) const
{
    if (i == 0 || i + 1 >= cumulative.size())
        return 0.0f;
    return (cumulative[i + 1] + cumulative[i] - cumulative[1]) * 0.5f;
}

// Not divided by the number of segments, so the result grows with the length of the table.
float TableDistribution1D::totalImportance() const
{
    const int m = valueCount();
    if (m >= 2)
        return bilinearSegmentImportance(unsigned(m - 1));
    if (m == 1)
        return cumulative[1];
    return 0.0f;
}

float TableDistribution1D::bilinearImportance(float x) const
{
    const int m = valueCount();
    if (m < 1)
        return 0.0f;
    const int c = m - 1;
    const float y = float(c) * clamp01(x);
    int k = int(std::floor(y));
    if (k > c)
        k = c;
    const float t = y - float(k);
    // At x = 1, k is the last point and t is 0; the min keeps the right neighbour inside the
    // table.
    return (1.0f - t) * value(k) + t * value(std::min(k + 1, c));
}

float TableDistribution1D::pdf(float x) const
{
    if (total <= 0.0)
        return 0.0f;
    return bilinearImportance(x) * pdfScale;
}

unsigned TableDistribution1D::segmentIndex(float x, float* fraction) const
{
    const int c = valueCount() - 1;
    if (c < 1) {
        if (fraction)
            *fraction = 0.0f;
        return 0;
    }
    const float y = float(c) * clamp01(x);
    int s = int(std::floor(y));
    // x = 1 belongs to the last segment with fraction 1, so that the point after the returned
    // segment exists.
    if (s > c - 1)
        s = c - 1;
    if (fraction)
        *fraction = y - float(s);
    return unsigned(s);
}

float TableDistribution1D::sampleBilinear(float u, float* pdfOut, unsigned* segment, float* fraction) const
{
    const int m = valueCount();
    if (m < 2) {
        if (pdfOut)
            *pdfOut = 1.0f;
        if (segment)
            *segment = 0;
        if (fraction)
            *fraction = 0.0f;
        return u;
    }
    const int c = m - 1;
    const float I = bilinearSegmentImportance(unsigned(c));
    if (!(I > 0.0f)) {
        // Nothing to sample: a defined answer rather than untouched outputs.
        if (pdfOut)
            *pdfOut = 0.0f;
        if (segment)
            *segment = 0;
        if (fraction)
            *fraction = 0.0f;
        return 0.0f;
    }
    float a = u * I;
    // A u of 1 or a NaN starts again at 0. The search relies on a < I: the segment it finds then
    // ends above a and has a positive area.
    if (!(a >= 0.0f && a < I))
        a = 0.0f;

    // Largest segment d in [0, c - 1] with S(d) <= a (branch-free halving).
    int d = 0;
    int len = c;
    while (len > 1) {
        const int half = len / 2;
        // The answer stays among the len segments starting at d. Moving up on a tie passes over
        // segments without area.
        d = bilinearSegmentImportance(unsigned(d + half)) <= a ? d + half : d;
        len -= half;
    }
    const float s0 = bilinearSegmentImportance(unsigned(d));
    const float s1 = bilinearSegmentImportance(unsigned(d + 1));
    // With values 1, 3, 2 and u = 0.5, a is 2.25, d is 1 and f = 0.25 / 2.5 = 0.1; l is then about
    // 0.085 and the returned position about 0.542.
    const float f = s1 > s0 ? clamp01((a - s0) / (s1 - s0)) : 0.0f;
    const float p = value(d);
    const float q = value(d + 1);
    const float l = invertSegment(p, q, f);
    if (pdfOut)
        *pdfOut = ((1.0f - l) * p + l * q) * pdfScale;
    if (segment)
        *segment = unsigned(d);
    if (fraction)
        *fraction = l;
    return (float(d) + l) / float(c);
}

// ---------------------------------------------------------------------------

TableDistribution1DEx::TableDistribution1DEx()
{
    setUniform();
}

void TableDistribution1DEx::setUniform()
{
    abscissae = {0.0f, 1.0f};
    values = {1.0f, 1.0f};
    cumulative = {0.0f, 1.0f};
    total = 1.0;
    // The look-ups are built from the arrays' contents and must be rebuilt whenever either array
    // changes.
    abscissaBuckets.build(abscissae);
    cumulativeBuckets.build(cumulative);
}

TableDistribution1DEx::TableDistribution1DEx(const std::vector<float>& x, const std::vector<float>& v)
{
    bool valid = !x.empty() && x.size() == v.size();
    for (std::size_t i = 0; valid && i < x.size(); ++i) {
        // Equal neighbours are accepted and make a step in the density; the negated comparisons
        // reject NaN.
        if (!(std::fabs(x[i]) <= FLT_MAX) || (i > 0 && !(x[i] >= x[i - 1])))
            valid = false;
    }
    if (!valid) {
        GableLog::getInstance()->log(spdlog::level::warn, VerboseNormal, __FILE__, __LINE__,
                                     "TableDistribution1DEx",
                                     "TableDistribution1DEx::TableDistribution1DEx : abscissae and values do not "
                                     "form a table, using the uniform distribution");
        setUniform();
        return;
    }
    abscissae = x;
    values = v;
    bool badValue = false;
    for (float& value : values) {
        if (!(value >= 0.0f && value <= FLT_MAX)) {
            badValue = true;
            value = 0.0f;
        }
    }
    if (badValue)
        GableLog::getInstance()->log(spdlog::level::warn, VerboseNormal, __FILE__, __LINE__,
                                     "TableDistribution1DEx",
                                     "TableDistribution1DEx::TableDistribution1DEx : ignoring negative, NaN or inf "
                                     "importance value");
    const std::size_t n = abscissae.size();
    cumulative.assign(n, 0.0f);
    double sum = 0.0;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        // Each trapezoid is weighted by its own width, so a step of zero width adds no area.
        sum += (double(values[i]) + double(values[i + 1])) * 0.5 * (double(abscissae[i + 1]) - double(abscissae[i]));
        cumulative[i + 1] = float(sum);
    }
    total = sum;
    abscissaBuckets.build(abscissae);
    cumulativeBuckets.build(cumulative);
}

TableDistribution1DEx::~TableDistribution1DEx() = default;

// Needs at least two abscissae: the result is used with i + 1, which the clamps can only keep in
// range then. Callers test the size first.
int TableDistribution1DEx::findAbscissa(float x) const
{
    // Segment i in [0, n - 2] with x_i <= x < x_(i+1).
    const int n = int(abscissae.size());
    int i = abscissaBuckets.lastAtOrBelow(abscissae.data(), unsigned(n), x);
    if (i > n - 2)
        i = n - 2;
    if (i < 0)
        i = 0;
    return i;
}

float TableDistribution1DEx::pdf(float x) const
{
    if (!(x >= 0.0f && x <= 1.0f))
        return 0.0f;
    if (total <= 0.0 || abscissae.size() < 2)
        return 1.0f; // the uniform fallback that sampleBilinear uses
    // If several abscissae equal 1, the general path would end in a segment of zero width and
    // return its left value instead of the last one.
    if (x == 1.0f)
        return float(double(values.back()) / total);
    const int i = findAbscissa(x);
    const float w = abscissae[i + 1] - abscissae[i];
    const float t = w > 0.0f ? clamp01((x - abscissae[i]) / w) : 0.0f;
    return float(double((1.0f - t) * values[i] + t * values[i + 1]) / total);
}

// An x outside [0, 1] or a table without segments returns 0 and leaves the fraction unwritten, so
// callers set it beforehand.
int TableDistribution1DEx::segmentIndex(float x, float* fraction) const
{
    if (!(x >= 0.0f && x <= 1.0f) || abscissae.size() < 2)
        return 0;
    const int n = int(abscissae.size());
    if (x == 1.0f) {
        if (fraction)
            *fraction = 1.0f;
        return n - 2;
    }
    const int i = findAbscissa(x);
    if (fraction) {
        const float w = abscissae[i + 1] - abscissae[i];
        *fraction = w > 0.0f ? clamp01((x - abscissae[i]) / w) : 0.0f;
    }
    return i;
}

float TableDistribution1DEx::sampleBilinear(float u, float* pdfOut, unsigned* segment, float* fraction) const
{
    if (total <= 0.0 || abscissae.size() < 2) {
        // The uniform draw still reports where u lies among the abscissae, for callers that
        // interpolate their own tables there.
        if (segment || fraction) {
            float fr = 0.0f;
            const int s = segmentIndex(u, &fr);
            if (segment)
                *segment = unsigned(s);
            if (fraction)
                *fraction = fr;
        }
        if (pdfOut)
            *pdfOut = 1.0f;
        return u;
    }
    const float I = cumulative.back();
    // A tiny positive total in double can still round to 0 as a float.
    if (!(I > 0.0f)) {
        if (pdfOut)
            *pdfOut = 0.0f;
        if (segment)
            *segment = 0;
        if (fraction)
            *fraction = 0.0f;
        return 0.0f;
    }
    float a = u * I;
    if (!(a >= 0.0f && a < I))
        a = 0.0f;
    const int n = int(cumulative.size());
    int i = cumulativeBuckets.lastAtOrBelow(cumulative.data(), unsigned(n), a);
    if (i > n - 2)
        i = n - 2;
    if (i < 0)
        i = 0;
    const float c0 = cumulative[i];
    const float c1 = cumulative[i + 1];
    const float f = c1 > c0 ? clamp01((a - c0) / (c1 - c0)) : 0.0f;
    const float p = values[i];
    const float q = values[i + 1];
    const float l = invertSegment(p, q, f);
    if (pdfOut)
        *pdfOut = float(double((1.0f - l) * p + l * q) / total);
    if (segment)
        *segment = unsigned(i);
    if (fraction)
        *fraction = l;
    // With abscissae 0, 0.25, 1 and values 2, 2, 0 the sums are 0, 0.5, 1.25. For u = 0.2, a is
    // 0.25 and f and l are 0.5, which gives x = 0.125 with density 2 / 1.25 = 1.6.
    return (1.0f - l) * abscissae[i] + l * abscissae[i + 1];
}
