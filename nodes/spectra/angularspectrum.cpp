/*
 * Resamples rows of spectral values, given per incidence angle and wavelength, onto a fixed grid
 * and answers lookup, bound and sampling queries from it. Content arrives through set() or
 * readFromScene. prepareType then interpolates the rows in wavelength, spreads them over the angle
 * buckets with the weights from resampleAngles, and derives minima, maxima and sampling
 * distributions from that table. The prepared queries turn a cosine into two bucket rows through
 * getInterp and blend them, so prepareType has to succeed first. The unprepared queries recompute
 * the angle weights from the raw rows on each call instead. writeToSceneInternal emits the flat
 * number sequence that readFromScene splits again with the help of numwl.
 */
#include "nodes/spectra/angularspectrum.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <sstream>

#include "core/preparedata.h"
#include "gableio/gablereader.h"
#include "gableio/gablewriter.h"
#include "gableio/gablexmlwriter.h"
#include "gabletypes/gablelog.h"
#include "nodes/spectra/tabulatedspectrum.h"
#include "nodes/spectra/uniformspectrum.h"

using GableTypes::Value;

namespace {
double signOf(double x) { return x < 0.0 ? -1.0 : (x > 0.0 ? 1.0 : 0.0); }
float signOf(float x) { return x < 0.f ? -1.f : (x > 0.f ? 1.f : 0.f); }

// Cosine of incidence from a value of the interpolation variable; the exact
// cases keep 90 and 180 degrees free of rounding.
double cosineOf(double x, AngularSpectrum::Interp from, bool exactAngles)
{
    switch (from) {
    case AngularSpectrum::Schlicks:
        // Beyond 1 the base of the power below would be negative and the result not a number, so
        // such input is pinned to -1 or 1.
        if (std::fabs(x) > 1.0)
            return signOf(x);
        // Inverse of the fifth power in convertIncidence: 0.96875 leaves 0.03125, whose fifth root
        // is 0.5, so the cosine is 0.5.
        return signOf(x) * (1.0 - std::pow(1.0 - std::fabs(x), 0.2));
    case AngularSpectrum::Angle:
        if (exactAngles && x == 90.0)
            return 0.0;
        if (exactAngles && x == 180.0)
            return -1.0;
        return std::cos(x * M_PI / 180.0);
    default:
        return std::clamp(x, -1.0, 1.0);
    }
}

// Maps a bucket number to the cosine at its centre by inverting the square root spacing. Bucket 0
// gives -1, 512 gives 0, 1024 gives 1, and 768 gives u = 0.5 and so 1 - 0.25 = 0.75.
double bucketCosine(unsigned long long i)
{
    const double u = double(float(i)) / 512.0 - 1.0;
    return signOf(u) * (1.0 - (1.0 - std::fabs(u)) * (1.0 - std::fabs(u)));
}

// Packet code of column j = 8g + k.
uint32_t columnCode(unsigned j)
{
    // k lands in the top three bits and g in the seven below, so the eight columns of a group lie
    // an eighth of the code range apart and g steps by 1/1024 inside that eighth. The extra bit 21
    // adds half a step, which puts the code in the middle of its cell. AngularSpectrum::column()
    // undoes this packing, so the two must change together.
    const uint32_t g = j / 8, k = j % 8;
    return (k << 29) | (g << 22) | (1u << 21);
}

// The result is in column order, not in ascending wavelength: column 1 already lies an eighth of
// the range above column 0, while column 8 lies just 1/1024 above it.
std::vector<float> columnWavelengths(double wlMin, double wlMax)
{
    std::vector<float> out(AngularSpectrum::columnCount);
    for (unsigned j = 0; j < AngularSpectrum::columnCount; ++j)
        out[j] = float(wlMin + (wlMax - wlMin) * double(columnCode(j)) / 4294967296.0);
    return out;
}

// Bucket cosines moved from -1..1 to 0..1, the axis on which the distributions are built. pdf and
// samplePdf apply the same mapping and its inverse, so all three have to agree.
std::vector<float> bucketAbscissae()
{
    std::vector<float> t(AngularSpectrum::bucketCount);
    for (unsigned long long i = 0; i < AngularSpectrum::bucketCount; ++i)
        t[i] = float((1.0 + AngularSpectrum::cosThetaTable(i)) * 0.5);
    // Pins the ends so that the axis spans exactly 0 to 1.
    t.front() = 0.f;
    t.back() = 1.f;
    return t;
}
} // namespace

// Starts with one wavelength, one incidence and one zero value, so the size rule values =
// wavelengths x incidences already holds and isValid accepts a new node.
AngularSpectrum::AngularSpectrum(const std::string& name)
    : SceneNodeFamily(name), wavelengths{5.8e-7f}, incidences{1.0}, values{0.f}
{
}

const std::vector<std::string>& AngularSpectrum::interp_types()
{
    // The order must follow the Interp enum, because parameters() passes the enum's number as the
    // index into this list.
    static const std::vector<std::string> names{"cos", "schlicks", "angle"};
    return names;
}

ParameterList AngularSpectrum::parameters() const
{
    ParameterList list = SceneNodeFamily::parameters();
    list.append(Parameter(Parameter::Choice_t{}, "interp", int32_t(interp), interp_types()));
    // Limits the count before the cast, since a larger size would not fit the signed 32-bit
    // parameter.
    const size_t w = std::min<size_t>(wavelengths.size(), size_t(INT32_MAX));
    list.append(Parameter(Parameter::Integer_t{}, "numwl", int32_t(w), 1, INT32_MAX));
    return list;
}

bool AngularSpectrum::set(const std::vector<double>& inc, const std::vector<float>& wl,
                          const std::vector<float>& vals)
{
    // Values are stored row by row: the entry for incidence r and wavelength k is at r * wl.size()
    // + k. A mismatched size is refused before anything is assigned, so the old content survives.
    // The range of the angles is not checked here but in isValid, and the prepared tables change
    // only when prepareType runs again.
    if (vals.size() != wl.size() * inc.size())
        return false;
    incidences = inc;
    wavelengths = wl;
    values = vals;
    return true;
}

bool AngularSpectrum::isValid() const
{
    // Ruling out empty values also guarantees at least one wavelength and one incidence, which
    // later code relies on.
    if (values.empty() || values.size() != wavelengths.size() * incidences.size())
        return false;
    for (double a : incidences) {
        const float f = float(a);
        if (f < 0.f || f > 180.f) {
            GABLE_LOG_ERROR("Angle variable spectrum incidence {:f} is invalid, must be between 0° and 180°", f);
            return false;
        }
    }
    return true;
}

std::string AngularSpectrum::getInterp() const
{
    if (interp == Schlicks)
        return "schlicks";
    if (interp == Angle)
        return "angle";
    return "cos";
}

// --- conversions ------------------------------------------------------------

double AngularSpectrum::convertIncidence(double x, Interp from, Interp to)
{
    if (from == to)
        return x;
    // Goes through the cosine as the common form. For example, 60 degrees becomes 0.5, and as a
    // Schlicks value 1 - 0.5^5 = 0.96875. Exact angles are requested because resampleAngles
    // compares the results with the ends of the range by equality.
    const double c = cosineOf(x, from, true);
    if (to == Schlicks)
        return signOf(c) * (1.0 - std::pow(1.0 - std::fabs(c), 5.0));
    if (to == Angle) {
        // Returned as constants so that the round trip from 90 or 180 degrees does not pick up
        // rounding from acos and the scaling.
        if (c == 0.0)
            return 90.0;
        if (c == -1.0)
            return 180.0;
        return std::acos(c) * 180.0 / M_PI;
    }
    return c;
}

// Takes an incidence in the given variable to the bucket axis u. A cosine of 0.75 leaves 0.25,
// whose root is 0.5, so u is 0.5. Since u grows with the cosine, it falls as an angle in degrees
// rises.
double AngularSpectrum::incidenceToInternal(double x, Interp interp)
{
    const double c = cosineOf(x, interp, false);
    return signOf(c) * (1.0 - std::sqrt(1.0 - std::fabs(c)));
}

// Inverse of incidenceToInternal: u = 0.5 gives the cosine 1 - 0.25 = 0.75, which is then
// expressed in the requested variable. Values of u outside -1..1 are treated as the nearest end.
double AngularSpectrum::internalToIncidence(double u, Interp interp)
{
    double c = 1.0;
    if (!(u > 1.0)) {
        const double v = std::max(u, -1.0);
        c = signOf(v) * (1.0 - (1.0 - std::fabs(v)) * (1.0 - std::fabs(v)));
    }
    if (interp == Schlicks)
        return signOf(c) * (1.0 - std::pow(1.0 - std::fabs(c), 5.0));
    if (interp == Angle)
        return std::acos(c) * 180.0 / M_PI;
    return c;
}

unsigned long long AngularSpectrum::internalBucketIndex(double u)
{
    // Rounds to the nearest bucket centre: u = 0.5 gives 1.5 * 512 = 768.
    const double p = std::round((u + 1.0) * 0.5 * 1024.0);
    // Values outside -1..1 (or not a number) still name a real bucket.
    if (!(p > 0.0))
        return 0;
    return std::min<unsigned long long>((unsigned long long)p, bucketCount - 1);
}

double AngularSpectrum::bucketInternalIncidence(unsigned long long i)
{
    return std::clamp(double(float(i)) / 512.0 - 1.0, -1.0, 1.0);
}

// A bucket reaches half a step to each side of its centre. The clamps here and in the upper bound
// make buckets 0 and 1024 half as wide as the others, so a width has to be taken as upper minus
// lower and not as a constant.
double AngularSpectrum::bucketInternalIncidenceLowerBound(unsigned long long i)
{
    return std::max(-1.0, (double(i) - 0.5) / 512.0 - 1.0);
}

double AngularSpectrum::bucketInternalIncidenceUpperBound(unsigned long long i)
{
    return std::min(1.0, (double(i) + 0.5) / 512.0 - 1.0);
}

double AngularSpectrum::cosThetaTable(unsigned long long i) { return std::clamp(bucketCosine(i), -1.0, 1.0); }

AngularSpectrum::BucketInterp AngularSpectrum::getInterp(float c)
{
    BucketInterp r;
    // Both indices name the last bucket, so whatever the fraction is, the blend yields that
    // bucket's value.
    if (c > 1.f) {
        r.lower = r.upper = bucketCount - 1;
        r.fraction = 0.5f;
        return r;
    }
    // A cosine that is not a number must not index outside the table.
    if (std::isnan(c))
        c = 0.f;
    // Only the low side needs a limit here, as values above 1 have already returned. It keeps the
    // square root's argument from going negative for cosines below -1.
    const float cc = std::max(c, -1.f);
    const float u = signOf(cc) * (1.f - std::sqrt(1.f - std::fabs(cc)));
    const float p = (u + 1.f) * 0.5f * 1024.f;
    r.lower = std::min<unsigned long long>((unsigned long long)std::floor(p), bucketCount - 1);
    r.upper = std::min<unsigned long long>((unsigned long long)std::ceil(p), bucketCount - 1);
    // The bracket is found on the u axis, but the fraction is linear in the cosine. For 0.751, u
    // is about 0.501 and the position about 768.5, so buckets 768 and 769 are used. Their cosines
    // are 0.75 and about 0.75195, which gives a fraction near 0.51.
    const double cl = bucketCosine(r.lower), ch = bucketCosine(r.upper);
    const double o = cl > 1.0 ? 1.0 : std::max(cl, -1.0);
    const double m = ch > 1.0 ? 1.0 : std::max(ch, -1.0);
    // A cosine exactly on a bucket centre has lower equal to upper, and the division below would
    // be by zero. With both indices equal the two halves add up to the full bucket value.
    if (m == o) {
        r.fraction = 0.5f;
        return r;
    }
    const double t = (double(cc) - o) / (m - o);
    // The position is computed in float and the bucket cosines in double, so rounding can leave
    // the cosine slightly outside its bracket. The limit keeps both blend weights between 0 and 1.
    r.fraction = t < 0.0 ? 0.f : (t > 1.0 ? 1.f : float(t));
    return r;
}

// --- resampling -------------------------------------------------------------

std::vector<AngularSpectrum::ResampleWeight> AngularSpectrum::resampleWavelengths(const std::vector<float>& source,
                                                                                  const std::vector<float>& targets)
{
    // The map sorts the source wavelengths, so neither they nor the targets need to be in order.
    // emplace keeps the first index when a wavelength occurs twice.
    std::map<float, unsigned long long> keys;
    for (size_t i = 0; i < source.size(); ++i)
        keys.emplace(source[i], i);
    std::vector<ResampleWeight> out;
    if (keys.empty())
        return out;
    for (size_t t = 0; t < targets.size(); ++t) {
        const float l = targets[t];
        // One source wavelength leaves nothing to interpolate, so it serves all targets with full
        // weight.
        if (keys.size() == 1) {
            out.push_back({t, keys.begin()->second, 1.f});
            continue;
        }
        // Finds the neighbours lo and hi around the target. A target beyond the last key uses the
        // last pair and one before the first key uses the first pair. At least two keys exist
        // here, so stepping either iterator stays inside the map.
        auto hi = keys.upper_bound(l);
        if (hi == keys.end())
            hi = std::prev(keys.end());
        auto lo = hi;
        if (hi == keys.begin())
            ++hi;
        else
            --lo;
        // Outside the given range the nearest end value is held, not extrapolated.
        if (l <= lo->first)
            out.push_back({t, lo->second, 1.f});
        else if (l >= hi->first)
            out.push_back({t, hi->second, 1.f});
        else {
            // With sources at 400 and 500 nm and a target of 425 nm, f is 0.25, so the weights are
            // 0.75 and 0.25. The weights of a target add up to 1.
            const float f = (l - lo->first) / (hi->first - lo->first);
            out.push_back({t, lo->second, 1.f - f});
            out.push_back({t, hi->second, f});
        }
    }
    return out;
}

std::vector<AngularSpectrum::ResampleWeight> AngularSpectrum::resampleAngles(const std::vector<double>& inc,
                                                                             Interp interp)
{
    const double lowEnd = interp == Angle ? 0.0 : -1.0;
    const double highEnd = interp == Angle ? 180.0 : 1.0;
    // Keys are incidences expressed in the interpolation variable, mapped to their row. For Cos
    // and Schlicks the variable falls as the angle rises, so the map runs from the back-facing end
    // to normal incidence. Rows that share a key are reduced to the first.
    std::map<double, unsigned long long> keys;
    for (size_t r = 0; r < inc.size(); ++r)
        if (inc[r] >= 0.0 && inc[r] <= 180.0)
            keys.emplace(convertIncidence(inc[r], Angle, interp), r);
    std::vector<ResampleWeight> out;
    if (keys.empty()) {
        GABLE_LOG_DEBUG("AngularSpectrum::resampleAngles : No incidence found");
        return out;
    }
    // Repeats the outermost rows at the ends of the range, so the segments below cover all buckets
    // even if the input spans a few degrees. It also guarantees two distinct keys, hence at least
    // one segment.
    if (keys.begin()->first != lowEnd)
        keys.emplace(lowEnd, keys.begin()->second);
    if (std::prev(keys.end())->first != highEnd)
        keys.emplace(highEnd, std::prev(keys.end())->second);

    for (auto it = keys.begin(), next = std::next(it); next != keys.end(); ++it, ++next) {
        const double k1 = it->first, k2 = next->first;
        // g and d are the segment's ends on the bucket axis. With Angle the axis runs against the
        // degrees and g is larger than d, which is why the loop and the overlap below do not
        // assume an order.
        const double g = incidenceToInternal(k1, interp), d = incidenceToInternal(k2, interp);
        const unsigned long long l = internalBucketIndex(g), o = internalBucketIndex(d);
        for (unsigned long long j = std::min(l, o); j <= std::max(l, o); ++j) {
            const double lo = bucketInternalIncidenceLowerBound(j), hi = bucketInternalIncidenceUpperBound(j);
            const double w = std::clamp(g, lo, hi), e = std::clamp(d, lo, hi);
            // D is the mean position inside the segment of the part that overlaps this bucket, and
            // so the share of the next row. With rows at 180 and 0 degrees under Cos, bucket 768
            // averages a cosine of about 0.75, so D = 1.75 / 2 = 0.875 in favour of the 0 degree
            // row.
            const double D =
                ((internalToIncidence(w, interp) + internalToIncidence(e, interp)) * 0.5 - k1) / (k2 - k1);
            // Part of the bucket that the segment covers. A bucket containing a key gets entries
            // from the segments on both sides, and their covers add up to 1. Consumers therefore
            // have to sum the weights per target and must not overwrite.
            const double cover = std::fabs(e - w) / (hi - lo);
            out.push_back({j, it->second, float((1.0 - D) * cover)});
            out.push_back({j, next->second, float(D * cover)});
        }
    }
    return out;
}

std::vector<SpectrumBuffer> AngularSpectrum::resampleSpectrumBufferAngles(const std::vector<double>& inc,
                                                                          Interp interp,
                                                                          const std::vector<SpectrumBuffer>& rows)
{
    // One output buffer per bucket, cleared first because the weights are accumulated. Without a
    // usable incidence there are no weights and the table stays zero.
    std::vector<SpectrumBuffer> table(bucketCount);
    for (SpectrumBuffer& b : table)
        b.fill(0.f);
    for (const ResampleWeight& w : resampleAngles(inc, interp)) {
        // Sources index inc, so rows should run parallel to it; a source without a row is left
        // out.
        if (w.source >= rows.size())
            continue;
        const SpectrumBuffer& src = rows[w.source];
        SpectrumBuffer& dst = table[w.target];
        for (unsigned k = 0; k < columnCount; ++k)
            dst[k] = std::fma(w.weight, src[k], dst[k]);
    }
    return table;
}

TableDistribution1DEx AngularSpectrum::buildDistribution(const PrepareData& context,
                                                         const std::vector<SpectrumBuffer>& table)
{
    std::array<float, columnCount> weights;
    const auto& average = context.average();
    // Each column is weighted by the context's average spectrum at that column's code, or equally
    // if the context has none.
    for (unsigned j = 0; j < columnCount; ++j)
        weights[j] = average ? average->value(columnCode(j)) : 1.f;
    std::vector<float> vals(table.size());
    for (size_t i = 0; i < table.size(); ++i) {
        float s = 0.f, n = 0.f;
        for (unsigned j = 0; j < columnCount; ++j) {
            s += weights[j] * table[i][j];
            n += weights[j];
        }
        // The comparison also turns a value that is not a number into 0, as happens when all
        // weights are zero and the division is 0 / 0. The distribution thus gets no negative
        // entries.
        const float v = s / n;
        vals[i] = v > 0.f ? v : 0.f;
    }
    return TableDistribution1DEx(bucketAbscissae(), vals);
}

// Appends one distribution per column, in column order, because spectralSamplePdf indexes the list
// by column. It does not clear the list, so the caller has to do that first. Negative values count
// as zero density.
void AngularSpectrum::buildSpectralDistribution(const std::vector<SpectrumBuffer>& table) const
{
    const std::vector<float> t = bucketAbscissae();
    std::vector<float> vals(table.size());
    for (unsigned j = 0; j < columnCount; ++j) {
        for (size_t i = 0; i < table.size(); ++i) {
            const float v = table[i][j];
            vals[i] = v > 0.f ? v : 0.f;
        }
        spectralDistributions.emplace_back(t, vals);
    }
}

// --- preparation ------------------------------------------------------------

bool AngularSpectrum::prepareType(const PrepareData& data) const
{
    // Invalid content returns before any prepared member is touched.
    if (!isValid())
        return false;
    const std::vector<float> targets = columnWavelengths(data.minWavelength(), data.maxWavelength());
    const size_t W = wavelengths.size(), A = incidences.size();
    std::vector<SpectrumBuffer> rows(A);
    // The wavelength weights are the same for each row, so they are computed once. Wavelengths are
    // resolved before angles, so the angle step can combine complete rows of columns.
    const std::vector<ResampleWeight> ww = resampleWavelengths(wavelengths, targets);
    for (size_t r = 0; r < A; ++r) {
        rows[r].fill(0.f);
        for (const ResampleWeight& w : ww)
            rows[r][w.target] += values[r * W + w.source] * w.weight;
    }
    std::vector<SpectrumBuffer> table = resampleSpectrumBufferAngles(incidences, interp, rows);

    // A repeated preparation starts from scratch rather than appending.
    bool isUni = true;
    float lo = std::numeric_limits<float>::infinity(), hi = -std::numeric_limits<float>::infinity();
    std::vector<float> bMin(bucketCount), bMax(bucketCount);
    for (size_t i = 0; i < bucketCount; ++i) {
        const auto [mn, mx] = std::minmax_element(table[i].begin(), table[i].end());
        bMin[i] = *mn;
        bMax[i] = *mx;
        lo = std::min(lo, *mn);
        hi = std::max(hi, *mx);
        // Uniform means that within each bucket all columns are equal; the value may still vary
        // with the angle. The comparison is exact, so one deviating column in one bucket is enough
        // to clear the flag.
        if (*mx > *mn)
            isUni = false;
    }
    angularDistribution = buildDistribution(data, table);
    spectralDistributions.clear();
    uniform = isUni;
    // With equal columns the per-column distributions would all be alike, so the list stays empty
    // and spectralSamplePdf falls back to the shared one.
    if (!uniform)
        buildSpectralDistribution(table);
    // The table is moved last because both builders above still read it.
    bucketTable = std::move(table);
    bucketMin = std::move(bMin);
    bucketMax = std::move(bMax);
    minValue = lo;
    maxValue = hi;
    return true;
}

// --- prepared queries -------------------------------------------------------

float AngularSpectrum::value(unsigned code, float cosTheta) const
{
    // Requires a successful prepareType: the bucket table is indexed directly and is empty until
    // then.
    const BucketInterp b = getInterp(cosTheta);
    const unsigned j = column(code);
    return (1.f - b.fraction) * bucketTable[b.lower][j] + b.fraction * bucketTable[b.upper][j];
}

SSVec AngularSpectrum::packedValues(unsigned code, float cosTheta) const
{
    const BucketInterp b = getInterp(cosTheta);
    // Selects the group of eight adjacent columns that the code belongs to. The code's top three
    // bits play no part, so the lanes hold columns base to base + 7 in that order.
    const unsigned base = 8u * ((code >> 22) & 127u);
    const SSVec lo(bucketTable[b.lower].data() + base), up(bucketTable[b.upper].data() + base);
    return lo * (1.f - b.fraction) + up * b.fraction;
}

SSVec AngularSpectrum::packedValuesMultipleAngles(unsigned code, SSVec cs) const
{
    bool same = true;
    for (int i = 1; i < 8; ++i)
        same = same && cs[i] == cs[0];
    // Equal cosines need just one bucket lookup for the whole packet. Otherwise each lane finds
    // its own pair of rows.
    if (same)
        return packedValues(code, cs[0]);
    const unsigned base = 8u * ((code >> 22) & 127u);
    SSVec out(0.f);
    for (int i = 0; i < 8; ++i) {
        const BucketInterp b = getInterp(cs[i]);
        const unsigned j = base + (((code >> 29) + unsigned(i)) % 8u);
        out[i] = (1.f - b.fraction) * bucketTable[b.lower][j] + b.fraction * bucketTable[b.upper][j];
    }
    return out;
}

float AngularSpectrum::blend(const std::vector<float>& perBucket, float cosTheta) const
{
    // The lists are empty before preparation, in which case the answer is 0.
    if (perBucket.size() < bucketCount)
        return 0.f;
    const BucketInterp b = getInterp(cosTheta);
    return (1.f - b.fraction) * perBucket[b.lower] + b.fraction * perBucket[b.upper];
}

// Blending the two buckets' minima gives a lower bound of value() at this cosine rather than its
// exact minimum, because the two minima may come from different columns. The same holds for max as
// an upper bound.
float AngularSpectrum::min(float cosTheta) const { return blend(bucketMin, cosTheta); }
float AngularSpectrum::max(float cosTheta) const { return blend(bucketMax, cosTheta); }
// Reads the per-bucket weighted means from the distribution, so no separate list of averages is
// stored.
float AngularSpectrum::luminousAverage(float cosTheta) const
{
    return blend(angularDistribution.valueList(), cosTheta);
}

float AngularSpectrum::pdf(float cosTheta) const
{
    // The distribution lives on 0..1, so a cosine of 0.5 is looked up at 0.75.
    return angularDistribution.pdf(0.5f * cosTheta + 0.5f) * 0.07957747f;
}

float AngularSpectrum::samplePdf(float u) const
{
    // Maps the sampled position back to a cosine, the inverse of the step in pdf: 0.75 becomes
    // 0.5.
    return 2.f * angularDistribution.sampleBilinear(u, nullptr, nullptr, nullptr) - 1.f;
}

float AngularSpectrum::spectralSamplePdf(float u, unsigned code) const
{
    const unsigned j = column(code);
    if (j >= spectralDistributions.size())
        return samplePdf(u); // uniform data: one distribution serves every column
    return 2.f * spectralDistributions[j].sampleBilinear(u, nullptr, nullptr, nullptr) - 1.f;
}

// --- unprepared queries -----------------------------------------------------

std::map<float, float> AngularSpectrum::spectrumForAngleUnprepared(float cosTheta) const
{
    std::map<float, float> out;
    if (!isValid())
        return out;
    const size_t W = wavelengths.size();
    std::vector<float> acc(W, 0.f);
    const BucketInterp b = getInterp(cosTheta);
    // Applies the same angle weights as preparation but keeps those for the two buckets around the
    // cosine, so the result stays on the raw wavelengths and no table is built.
    for (const ResampleWeight& w : resampleAngles(incidences, interp)) {
        float coef;
        // When both indices name one bucket, both shares are added here, since the second branch
        // is then never reached. With a fraction of 0.5 the coefficient is the full weight.
        if (w.target == b.lower)
            coef = (1.f - b.fraction) * w.weight + (b.upper == b.lower ? b.fraction * w.weight : 0.f);
        else if (w.target == b.upper)
            coef = b.fraction * w.weight;
        else
            continue;
        if (coef > 0.f)
            for (size_t k = 0; k < W; ++k)
                acc[k] += coef * values[w.source * W + k];
    }
    // The map sorts by wavelength; of repeated wavelengths the first one's value is kept.
    for (size_t k = 0; k < W; ++k)
        out.emplace(wavelengths[k], acc[k]);
    return out;
}

std::map<float, float> AngularSpectrum::angularForWavelengthUnprepared(float wavelength) const
{
    std::map<float, float> out;
    if (!isValid())
        return out;
    const size_t W = wavelengths.size();
    const std::vector<ResampleWeight> ww = resampleWavelengths(wavelengths, {wavelength});
    std::vector<float> profile(bucketCount, 0.f);
    // Combines both sets of weights directly: each raw value contributes its wavelength weight
    // times its angle weight to the target bucket.
    for (const ResampleWeight& a : resampleAngles(incidences, interp))
        for (const ResampleWeight& w : ww)
            profile[a.target] += values[a.source * W + w.source] * w.weight * a.weight;
    // If no incidence lies beyond 90 degrees, the back half would hold nothing but the repeated
    // outermost row, so it is left out and buckets 512 to 1024 remain.
    const double largest = *std::max_element(incidences.begin(), incidences.end());
    const float limit = largest > 90.0 ? 180.f : 90.f;
    for (unsigned long long i = 0; i < bucketCount; ++i) {
        const float u = float(i) / 512.f - 1.f;
        const float au = std::fabs(u);
        const float c = signOf(u) * (1.f - (1.f - au) * (1.f - au));
        // The key is the angle at the bucket centre, in degrees: bucket 768 has the cosine 0.75
        // and lands at about 41.4.
        const float angle = float(std::acos(std::clamp(c, -1.f, 1.f)) * 180.0 / M_PI);
        if (angle <= limit)
            out.emplace(angle, profile[i]);
    }
    return out;
}

// --- documents --------------------------------------------------------------

void AngularSpectrum::writeToSceneInternal(GableIO::Writer* writer) const
{
    if (!writer)
        return;
    const size_t W = wavelengths.size(), A = incidences.size();
    // Without this count a reader could not tell where the wavelengths end and the first row
    // begins.
    writer->addAttribute("numwl", Value((unsigned long long)W));
    writer->addAttribute("interp", Value(getInterp()));
    if (dynamic_cast<GableIO::XmlWriter*>(writer)) {
        // One item for the wavelengths, then one item per row.
        writer->addValue(Value(wavelengths));
        for (size_t r = 0; r < A; ++r) {
            std::vector<double> row;
            row.reserve(W + 1);
            row.push_back(incidences[r]);
            for (size_t k = 0; k < W; ++k)
                row.push_back(double(values[r * W + k]));
            writer->addValue(Value(std::move(row)));
        }
        return;
    }
    // Other writers get the same sequence as one list: W wavelengths, then for each row its
    // incidence and W values. Two wavelengths and three rows give 2 + 3 * 3 = 11 numbers.
    std::vector<double> all;
    all.reserve(W + A * (W + 1));
    for (float w : wavelengths)
        all.push_back(double(w));
    for (size_t r = 0; r < A; ++r) {
        all.push_back(incidences[r]);
        for (size_t k = 0; k < W; ++k)
            all.push_back(double(values[r * W + k]));
    }
    writer->addValue(Value(std::move(all)));
}

namespace {
// Reads a count given as text or as a single number. Zero doubles as the failure result, which
// works because the caller rejects a count below 1. Text is read up to the first character that
// does not belong to the integer, and a fraction in a number is cut off.
uint64_t countFromValue(const Value& v)
{
    if (v.type() == Value::String) {
        std::istringstream in(v.toString());
        long long n = 0;
        if (!(in >> n) || n < 0)
            return 0;
        return uint64_t(n);
    }
    if (v.size() != 1)
        return 0;
    bool ok = false;
    const double d = v.toNumber<double>(&ok);
    // Written as a negated comparison so that a value that is not a number is refused too, before
    // the conversion to an integer.
    if (!ok || !(d >= 0.0) || d > 4294967295.0)
        return 0;
    return uint64_t(d);
}
} // namespace

bool AngularSpectrum::readFromScene(GableIO::Reader* reader)
{
    if (!reader)
        return false;
    // Kept as a local because the pointers below refer to values inside it.
    const GableIO::Attributes attributes = reader->attributes();
    const Value* numwl = nullptr;
    const Value* scale = nullptr;
    const Value* interpText = nullptr;
    for (const auto& a : attributes) {
        if (a.name == "numwl")
            numwl = &a.value;
        else if (a.name == "scale")
            scale = &a.value;
        else if (a.name == "interp")
            interpText = &a.value;
    }
    // The presence of numwl tells the flat list form from the form made of child spectra.
    if (!numwl)
        return readFromSceneLegacy(reader);

    const uint64_t W = countFromValue(*numwl);
    // Default for this form when neither attribute is given; it replaces the value the node had
    // before.
    interp = Angle;
    // Both names are accepted. As interp is handled last, it wins when both are present.
    for (const Value* v : {scale, interpText}) {
        if (!v)
            continue;
        const std::string t = v->toString();
        if (t == "cos")
            interp = Cos;
        else if (t == "schlicks")
            interp = Schlicks;
        else if (t == "angle")
            interp = Angle;
        else {
            reader->raiseError("Wrong \"interp\" value, \"cos\", \"angle\" or \"schlicks\" expected");
            return false;
        }
    }
    if (W < 1) {
        reader->raiseError("Wrong or missing \"numwl\" attribute");
        return false;
    }
    const std::vector<double> numbers = reader->parse_doublelist();
    if (reader->hasError())
        return false;
    const uint64_t N = numbers.size();
    // The first test keeps the unsigned subtraction from wrapping around. Together the tests
    // guarantee at least one complete row: 11 numbers with W = 2 leave 9, which is three rows of
    // 3.
    if (!(W < N) || (N - W) % (W + 1) != 0) {
        reader->raiseError("Wrong number of values in <flist>");
        return false;
    }
    const uint64_t A = (N - W) / (W + 1);
    std::vector<float> wl(numbers.begin(), numbers.begin() + W);
    std::vector<double> inc(A);
    std::vector<float> vals(A * W);
    for (uint64_t r = 0; r < A; ++r) {
        const uint64_t at = W + r * (W + 1);
        inc[r] = numbers[at];
        for (uint64_t k = 0; k < W; ++k)
            vals[r * W + k] = float(numbers[at + 1 + k]);
    }
    // The three lists are replaced together after the counts have been checked, so a wrong number
    // of values leaves the former rows in place. The angle range is checked afterwards by isValid,
    // on the new content.
    wavelengths = std::move(wl);
    incidences = std::move(inc);
    values = std::move(vals);
    return isValid();
}

bool AngularSpectrum::readFromSceneLegacy(GableIO::Reader* reader)
{
    // The child list has to exist before the base class reads the document, since that is where
    // the row spectra are collected.
    addChildList(AbstractSpectrum::classNameStatic(), "");
    const bool ok = AbstractSceneNode::readFromScene(reader);
    if (ok) {
        // Linked rows count as the spectra they name.
        std::vector<std::shared_ptr<AbstractSpectrum const>> rows = getEffectiveChildList<AbstractSpectrum>();
        // At least two rows are needed because the spacing below divides by N - 1. No rows become
        // two zero rows, and a single row is used at both ends.
        if (rows.empty()) {
            rows.push_back(std::make_shared<UniformSpectrum>("1", 0.f));
            rows.push_back(std::make_shared<UniformSpectrum>("2", 0.f));
        } else if (rows.size() == 1)
            rows.push_back(rows.front());
        const size_t N = rows.size();

        // Collects the union of the tabulated rows' wavelengths, sorted and without duplicates.
        // Uniform rows add none, as they are constant.
        std::set<float> wl;
        bool marked = false;
        for (const auto& s : rows) {
            if (auto t = std::dynamic_pointer_cast<TabulatedSpectrum const>(s)) {
                for (const auto& p : t->tableData())
                    wl.insert(p[0]);
            } else if (s->typeName() != "uniform")
                marked = true;
        }
        // Other kinds of spectra expose no sample points here, so they are sampled from 380 to 780
        // nm in steps of 5 nm, 81 points in all.
        if (marked)
            for (int k = 0; k <= 80; ++k)
                wl.insert(float(k) * 5e-9f + 3.8e-7f);
        else if (wavelengths.size() <= 1) {
            wl.insert(3.8e-7f);
            wl.insert(7.8e-7f);
        }
        wavelengths.assign(wl.begin(), wl.end());
        incidences.resize(N);
        for (size_t i = 0; i < N; ++i) {
            // Rows are evenly spaced in the interpolation variable over 0 to 90 degrees. Three
            // rows give 0, 45 and 90 degrees for Angle, but 90, 60 and 0 for Cos, where the first
            // row is the grazing one. For Schlicks they give 0, about 82.6 and 90.
            const double f = double(i) / double(N - 1);
            if (interp == Cos)
                incidences[i] = std::acos(f) * 180.0 / M_PI;
            else if (interp == Schlicks)
                incidences[i] = std::acos(1.0 - std::pow(f, 0.2)) * 180.0 / M_PI;
            else
                incidences[i] = 90.0 * f;
        }
        const size_t W = wavelengths.size();
        values.assign(N * W, 0.f);
        // Evaluates each row at all shared wavelengths, which produces the same row layout that
        // set() expects.
        for (size_t i = 0; i < N; ++i)
            for (size_t k = 0; k < W; ++k)
                values[i * W + k] = rows[i]->valueUnprepared(wavelengths[k]);
    }
    // The children served only as input and their values have been copied above, so they are
    // removed, also when the read failed.
    for (const auto& c : listChildren())
        if (c)
            removeChild(c->name());
    return ok;
}
