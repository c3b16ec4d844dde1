/*
 * Evaluates a lens given as polynomials that map an input ray to an exit ray, and reads
 * illumination profiles from text. parseCoeffs() cuts the flat coefficient lists into parts by
 * input height and must run after the terms, coefficients and part keys are set, and before
 * validationError() or any evaluation. rtfComputation() then picks a part by the ray's height and
 * sums the polynomials, while passGeometry() and computeExitBounds() work from the vignetting
 * table. Numeric lookups report failure as NaN, which callers have to test for.
 */
#include "gablebase/custominstrumenttools.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <limits>
#include <numbers>
#include <stdexcept>

#include "gabletypes/gablelog.h"
#include "platform/numeric.h"

namespace GableMath {

// Interpolates on the half-open range from the first to just below the last of the ascending xs;
// outside it, and for a NaN x, the result is NaN. With xs {0, 2, 4} and ys {0, 10, 30}, x = 3
// gives i = 2 and 10 + 20 * 1 / 2 = 20, while x = 4 gives NaN.
template <class T>
T linearInterpolation(T x, const std::vector<T>& xs, const std::vector<T>& ys)
{
    const auto it = std::upper_bound(xs.begin(), xs.end(), x);
    const size_t i = static_cast<size_t>(it - xs.begin());
    if (i == 0 || i == xs.size() || i >= ys.size())
        return std::numeric_limits<T>::quiet_NaN();
    // upper_bound guarantees xs[i - 1] <= x < xs[i], so the divisor is positive even when xs holds
    // duplicates.
    return ys[i - 1] + (ys[i] - ys[i - 1]) * (x - xs[i - 1]) / (xs[i] - xs[i - 1]);
}

template double linearInterpolation<double>(double, const std::vector<double>&, const std::vector<double>&);

} // namespace GableMath

namespace CustomInstrumentTools {

namespace {

using Vec3d = GableMath::Vec3<double>;
using Vec4d = GableMath::Vec4<double>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The lens tables were made with a single-precision quarter turn; the
// rotations onto +y use the same value so that rays land where the tables
// expect them.
constexpr double kHalfPi = static_cast<double>(static_cast<float>(std::numbers::pi / 2.0));
// Longest horizontal scan of computeExitBounds at one height; a degenerate
// lens (sensor on the input plane, pass plane at distance 0) would never
// leave its ellipse.
constexpr int kMaxHorizontalSteps = 1000000;

// The rotation about z by phi.
Vec3d rotateZ(const Vec3d& v, double phi)
{
    const double c = std::cos(phi), s = std::sin(phi);
    return Vec3d(v.x * c - v.y * s, v.x * s + v.y * c, v.z);
}

// Index of the first element not below y, minus one, at least 0.
size_t lowerIndex(const std::vector<double>& xs, double y)
{
    // A value equal to a key belongs to the interval below it: for keys {0, 1, 2}, y = 1 gives 0,
    // y = 1.5 gives 1 and y = 5 gives 2. An empty list gives 0, so callers must check the index
    // against their own lists.
    const size_t i = static_cast<size_t>(std::lower_bound(xs.begin(), xs.end(), y) - xs.begin());
    return i > 0 ? i - 1 : 0;
}

// The rotation that brings the point (x, y) onto +y. A point on the axis
// needs none: it is taken as lying on +y, where the tables are written, so
// that a direction through it keeps its y component (the scans below only
// look at the crossing's y component in the rotated frame).
double rotationOntoY(double x, double y)
{
    if (x == 0.0 && y == 0.0)
        y = 1.0;
    // For (1, 0) this is a quarter turn. For a point on -y it is a half turn, which also flips the
    // sign of a direction's y component.
    return kHalfPi - std::atan2(y, x);
}

std::pair<Vec3d, Vec3d> nanRay()
{
    return {Vec3d(kNaN, kNaN, kNaN), Vec3d(kNaN, kNaN, kNaN)};
}

} // namespace

// The pointer refers to the list inside the map and is null when the name is absent; the caller
// does not own it.
const std::vector<int32_t>* CameraNodeInfo::termList(const char* name) const
{
    const auto it = terms.find(name);
    return it == terms.end() ? nullptr : &it->second;
}

const std::vector<double>* CameraNodeInfo::coefficientList(const char* name) const
{
    const auto it = coefficients.find(name);
    return it == coefficients.end() ? nullptr : &it->second;
}

// Splits each flat list into one slice of n values per part, n being the number of terms, and
// computes the slopes that coefficientsAt() blends with. On an error it logs and returns with
// parts empty, which validationError() reports afterwards.
void CameraNodeInfo::parseCoeffs()
{
    parts.clear();
    slopes.clear();
    multiPart = false;

    const std::vector<int32_t>* termdx = termList("termdx");
    const std::vector<double>* outdx = coefficientList("outdx");
    const size_t n = termdx ? termdx->size() : 0;
    const size_t c = outdx ? outdx->size() : 0;
    if (n == 0 || c < n) {
        GABLE_LOG_ERROR("Can't read instrument: no coeff chunck");
        return;
    }
    // Integer division makes this a ratio of at least 1 and below 2: with 10 terms, 10 to 19
    // values count as a single part and 20 or more as several.
    if (c / n == 1) {
        parts.push_back(ChunkRtf{0.0, coefficients});
        return;
    }

    multiPart = true;
    const size_t m = thresholdRtf.size();
    if (m < 2) {
        GABLE_LOG_ERROR("Can't read instrument: {} part keys for coefficients of several parts", m);
        return;
    }
    parts.resize(m);
    for (size_t i = 0; i < m; ++i)
        parts[i].key = thresholdRtf[i];
    for (const auto& [name, list] : coefficients) {
        if (list.empty())
            continue;
        if (list.size() < m * n) {
            // Taking part i's slice would run past the end of the list.
            GABLE_LOG_WARN("Lens coefficients \"{}\" hold {} values, {} parts of {} terms need {}: left out",
                           name, list.size(), m, n, m * n);
            continue;
        }
        // With n = 3, part 1 takes the values at positions 3 to 5. Values past m * n are not used.
        for (size_t i = 0; i < m; ++i)
            parts[i].coefficients[name].assign(list.begin() + static_cast<std::ptrdiff_t>(i * n),
                                               list.begin() + static_cast<std::ptrdiff_t>((i + 1) * n));
    }

    // Monotone cubic slopes per term and name over the part keys.
    std::vector<double> h(m - 1), delta(m - 1);
    // The widths divide the differences below, so the part keys have to increase strictly.
    for (size_t k = 0; k + 1 < m; ++k)
        h[k] = thresholdRtf[k + 1] - thresholdRtf[k];
    slopes.resize(n);
    for (size_t j = 0; j < n; ++j) {
        // A name is sliced into all parts or into none, so the names of the first part stand for
        // the others and operator[] below inserts nothing.
        for (const auto& entry : parts.front().coefficients) {
            const std::string& name = entry.first;
            for (size_t k = 0; k + 1 < m; ++k)
                delta[k] = (parts[k + 1].coefficients[name][j] - parts[k].coefficients[name][j]) / h[k];
            std::vector<double>& s = slopes[j][name];
            s.assign(m, 0.0);
            s[0] = delta[0];
            s[m - 1] = delta[m - 2];
            // Interior slopes are a weighted harmonic mean of the neighbouring secants: widths 1
            // and 1 with secants 1 and 3 give 2 / (1 + 1/3) = 1.5. Where the secants change sign
            // or one is zero the slope stays 0, so the curve does not overshoot at an extremum.
            for (size_t k = 1; k + 1 < m; ++k)
                if (delta[k - 1] * delta[k] > 0.0)
                    s[k] = (h[k - 1] + h[k]) / (h[k - 1] / delta[k - 1] + h[k] / delta[k]);
        }
    }
}

// Gives one coefficient per term for the named polynomial, or null if the data is missing. The
// result points either into parts or at scratch, so it holds only until scratch is used again. For
// several parts, the values are blended over y when isBeams is set and otherwise taken from one
// part unchanged.
const std::vector<double>* CameraNodeInfo::coefficientsAt(const std::string& name, double y, int part,
                                                          std::vector<double>& scratch) const
{
    const std::vector<int32_t>* termdx = termList("termdx");
    const size_t termCount = termdx ? termdx->size() : 0;
    if (!multiPart) {
        if (parts.empty())
            return nullptr;
        const auto it = parts.back().coefficients.find(name);
        return it == parts.back().coefficients.end() ? nullptr : &it->second;
    }
    const size_t n = thresholdRtf.size();
    if (n < 2 || parts.size() < n || part < 0 || static_cast<size_t>(part) >= n)
        return nullptr;
    // An interval needs a right-hand neighbour, so the last part shares the one before it: with 4
    // keys, parts 2 and 3 both give u = 2.
    const size_t u = static_cast<size_t>(part) == n - 1 ? n - 2 : static_cast<size_t>(part);
    const size_t w = u + 1;
    const auto a = parts[u].coefficients.find(name);
    if (a == parts[u].coefficients.end() || a->second.size() < termCount)
        return nullptr;
    if (!isBeams)
        return &a->second;
    const auto b = parts[w].coefficients.find(name);
    if (b == parts[w].coefficients.end() || b->second.size() < termCount || slopes.size() < termCount)
        return nullptr;

    const double xu = thresholdRtf[u], xw = thresholdRtf[w];
    const double span = xw - xu;
    // The cubic Hermite weights follow. At t = 0 only h00 is 1 and part u's value results; at t =
    // 1 only h01 is. The slopes are per unit of y, hence the factor span. t is not clamped, so a y
    // outside the interval extrapolates the cubic.
    const double t = (y - xu) / span;
    const double h00 = (1.0 + 2.0 * t) * (1.0 - t) * (1.0 - t);
    const double h10 = t * (1.0 - t) * (1.0 - t) * span;
    const double h01 = t * t * (3.0 - 2.0 * t);
    const double h11 = (t - 1.0) * t * t * span;
    scratch.resize(termCount);
    for (size_t j = 0; j < termCount; ++j) {
        const auto m = slopes[j].find(name);
        if (m == slopes[j].end() || m->second.size() <= w)
            return nullptr;
        scratch[j] = h00 * a->second[j] + h10 * m->second[u] + h01 * b->second[j] + h11 * m->second[w];
    }
    return &scratch;
}

// Returns copies that the caller may keep, and never a null pointer. A single-part lens ignores
// names and hands over its whole map; otherwise names without usable coefficients are left out.
std::shared_ptr<CoefficientMap> CameraNodeInfo::findCoeffs(double y, const std::vector<std::string>& names,
                                                           int part) const
{
    auto result = std::make_shared<CoefficientMap>();
    if (!multiPart) {
        if (!parts.empty())
            *result = parts.back().coefficients;
        return result;
    }
    std::vector<double> scratch;
    for (const std::string& name : names)
        if (const std::vector<double>* list = coefficientsAt(name, y, part, scratch))
            (*result)[name] = *list;
    return result;
}

// The part is looked up in the vignetting heights, not in thresholdRtf, which is why
// validationError() insists that both have the same length.
int CameraNodeInfo::partIndex(double y) const
{
    return multiPart ? static_cast<int>(lowerIndex(vignetting.yref, y)) : 0;
}

namespace {

// Powers 0 ... maxExponent of one variable.
using PowerTable = std::array<double, CameraNodeInfo::maxExponent + 1>;

// The caller must keep highest within maxExponent, the last index of the table. Building each
// power from the one before avoids a pow() call per term.
void fillPowers(PowerTable& table, double x, int32_t highest)
{
    table[0] = 1.0;
    for (int32_t e = 1; e <= highest; ++e)
        table[static_cast<size_t>(e)] = table[static_cast<size_t>(e - 1)] * x;
}

} // namespace

// Traces one ray through the polynomials. Of p only y is read, so the caller has to rotate the ray
// beforehand until its point lies on the y axis. A term is its coefficient times powers of d.x,
// d.y and, if termr is given, y: coefficient 2 with exponents 1, 0 and 2 at d.x = 0.1 and y = 3
// adds 2 * 0.1 * 9 = 1.8.
std::pair<Vec3d, Vec3d> CameraNodeInfo::rtfComputation(const Vec3d& p, const Vec3d& d) const
{
    const double y = p.y;
    const int k = partIndex(y);

    const std::vector<int32_t>* termr = termList("termr");
    const std::vector<int32_t>* termdx = termList("termdx");
    const std::vector<int32_t>* termdy = termList("termdy");
    if (!termdx || !termdy)
        return nanRay();
    const size_t n = termdx->size();
    const bool useR = termr && !termr->empty();
    if (termdy->size() < n || (useR && termr->size() < n))
        return nanRay();

    // Checking the exponents here, before any table is filled, keeps the unchecked indexing in
    // evaluate within the power tables.
    int32_t highest = 0;
    for (const std::vector<int32_t>* list : {termr, termdx, termdy}) {
        if (!list)
            continue;
        for (int32_t e : *list) {
            if (e < 0 || e > maxExponent)
                return nanRay();
            highest = std::max(highest, e);
        }
    }
    PowerTable py{}, pdx{}, pdy{};
    if (useR)
        fillPowers(py, y, highest);
    fillPowers(pdx, d.x, highest);
    fillPowers(pdy, d.y, highest);

    // The coefficients are those findCoeffs gives for (y, k), read in place
    // rather than copied for every ray.
    std::vector<double> scratch;
    // Calls share scratch, so each sum is finished before the next call overwrites it. Missing or
    // short coefficients turn this component into NaN and leave the others alone.
    const auto evaluate = [&](const std::string& name) {
        const std::vector<double>* coefficient = coefficientsAt(name, y, k, scratch);
        if (!coefficient || coefficient->size() < n)
            return kNaN;
        double sum = 0.0;
        for (size_t j = 0; j < n; ++j) {
            double term = (*coefficient)[j] * pdx[static_cast<size_t>((*termdx)[j])] *
                          pdy[static_cast<size_t>((*termdy)[j])];
            if (useR)
                term *= py[static_cast<size_t>((*termr)[j])];
            sum += term;
        }
        return sum;
    };

    Vec3d position(0.0, 0.0, 0.0);
    // A planar lens reports its exit position as the origin. Otherwise z follows a sphere through
    // the origin: r = 10 and x = 6, y = 0 give sqrt(64) - 10 = -2. A point outside the radius
    // makes z NaN.
    if (!isPlanar) {
        position.x = evaluate("outx");
        position.y = evaluate("outy");
        const double r = outputRadius;
        if (r > 0.0)
            position.z = std::sqrt(r * r - position.x * position.x - position.y * position.y) - r;
    }

    Vec3d direction(evaluate("outdx"), evaluate("outdy"), kNaN);
    // Codes 0 and 1 fix the sign of z and derive its size from the unit length, which needs no
    // polynomial; other codes evaluate "outdz". Without a code for this part z stays NaN.
    if (k >= 0 && static_cast<size_t>(k) < isOutputDirZUniformByPart.size()) {
        const int32_t code = isOutputDirZUniformByPart[static_cast<size_t>(k)];
        const double rest = 1.0 - direction.x * direction.x - direction.y * direction.y;
        if (code == 0) {
            direction.z = std::sqrt(rest);
        } else if (code == 1) {
            direction.z = -std::sqrt(rest);
        } else {
            direction.z = evaluate("outdz");
        }
    }
    return {position, direction};
}

// Returns the pass ellipse at height y as (rx, ry, cx, cy). Separate parts that are not blended
// use the table row of their part, so the ellipse changes in steps along with the coefficients;
// other lenses interpolate between rows.
Vec4d CameraNodeInfo::passGeometry(const Vignetting& table, double y) const
{
    if (multiPart && !isBeams) {
        const size_t i = lowerIndex(table.yref, y);
        if (i >= table.rx.size() || i >= table.ry.size() || i >= table.cx.size() || i >= table.cy.size())
            return Vec4d(kNaN, kNaN, kNaN, kNaN);
        return Vec4d(table.rx[i], table.ry[i], table.cx[i], table.cy[i]);
    }
    using GableMath::linearInterpolation;
    return Vec4d(linearInterpolation(y, table.yref, table.rx), linearInterpolation(y, table.yref, table.ry),
                 linearInterpolation(y, table.yref, table.cx), linearInterpolation(y, table.yref, table.cy));
}

// For a sensor plane at s, finds the patch of exit positions that can pass the lens, row by row
// over the image height. Each height gets a vertical scan for the centre and half height, then a
// horizontal walk for the half width. Heights without a usable extent get no row, so the result
// may be shorter than the scan or empty.
ExitBounds CameraNodeInfo::computeExitBounds(double s) const
{
    using GableMath::linearInterpolation;
    const double zIn = zInput;
    const double dist = passPlaneDistance;
    const double yMax = yMaxInput;
    const Vignetting& vg = vignetting;
    ExitBounds out;

    // Image height: where the extreme ray of each table entry reaches the
    // sensor plane.
    double height = 0.0;
    const size_t entries = std::min({vg.yref.size(), vg.cy.size(), vg.ry.size()});
    for (size_t k = 0; k < entries; ++k) {
        // The ray through the upper edge is the extreme one beyond the input plane, and the one
        // through the lower edge before it. With yref = 1, edge 3, dist = 10 and s - zIn = 5 it
        // arrives at 1 + 2 * 5 / 10 = 2.
        const double e = s > zIn ? vg.cy[k] + vg.ry[k] : vg.cy[k] - vg.ry[k];
        const Vec3d v = Vec3d(0.0, e - vg.yref[k], dist).normalized();
        height = std::max(height, vg.yref[k] + v.y * (s - zIn) / v.z);
    }
    out.maxHeight = height;

    // The number of heights scanned follows the density of the part keys
    // over the usable input heights; without a positive usable height there
    // is nothing to scan.
    if (!std::isfinite(height) || !(yMax > 0.0))
        return out;
    double count = static_cast<double>(thresholdRtf.size()) * height / yMax;
    // Written as a negation so that NaN is turned away too. For 20 keys, height 5 and yMax 10 the
    // count is 10, which scans 11 heights including 0.
    if (!(count >= 1.0))
        return out;
    // The limit has to apply before the cast, since converting a double beyond the range of int is
    // undefined.
    if (count > maxExitBoundsHeights) {
        GABLE_LOG_WARN("Exit bounds: {} sensor heights requested, {} scanned", count, maxExitBoundsHeights);
        count = maxExitBoundsHeights;
    }
    const int last = static_cast<int>(count);
    const double step = height / last;
    const double depth = std::fabs(zIn - s);

    for (int i = 0; i <= last; ++i) {
        const double h = i * step;

        // Vertical extent: rays from the sensor point (0, h) through points
        // of the input plane along y.
        double first = 0.0, lastHit = 0.0, previous = 0.0;
        int hits = 0;
        for (int q = 0; q < 10000; ++q) {
            // The samples run from -yMax to one step short of +yMax; yMax = 5 gives steps of
            // 0.001.
            const double yq = q * (2.0 * yMax / 10000.0) - yMax;
            const Vec3d v = Vec3d(0.0, yq - h, depth).normalized();
            // The table is indexed by distance from the axis, so points below it use |yq| and have
            // their direction turned to match.
            const double t = std::fabs(yq);
            const double ry = linearInterpolation(t, vg.yref, vg.ry);
            const double cy = linearInterpolation(t, vg.yref, vg.cy);
            if (!std::isfinite(ry) || !std::isfinite(cy))
                continue;
            const Vec3d vr = rotateZ(v, rotationOntoY(0.0, yq));
            const double crossing = t + vr.y * dist / v.z;
            const double f = (cy - crossing) / ry;
            // The ray passes if it crosses the pass plane within ry of the ellipse centre. A NaN
            // from the division fails the test and counts as a miss.
            if (f * f <= 1.0) {
                ++hits;
                previous = lastHit;
                lastHit = h + v.y * dist / v.z;
                if (hits == 1)
                    first = lastHit;
            }
        }
        const double half = std::fabs(lastHit - first) / 2.0;
        if (!(half > 0.0))
            continue;

        // Horizontal extent: walk along x on the plane beyond the sensor
        // until the ray leaves the lens's pass ellipse.
        const double centre = first + half;
        // The distance between the last two hits sets the walk's resolution, and the floor keeps
        // the step positive. A single hit leaves half at 0 and does not get here.
        const double dxs = std::max(lastHit - previous, 1e-5);
        double reach = 0.0;
        for (int g = 0; g < kMaxHorizontalSteps; ++g) {
            const Vec3d v = Vec3d(g * dxs, centre - h, dist).normalized();
            // The ray starts at the sensor point (0, h), and zIn - s keeps its sign here, so the
            // ray can be followed backwards to the input plane.
            const double x1 = v.x * (zIn - s) / v.z;
            const double y1 = v.y * (zIn - s) / v.z + h;
            const double w = std::sqrt(x1 * x1 + y1 * y1);
            const double rx = linearInterpolation(w, vg.yref, vg.rx);
            const double ry = linearInterpolation(w, vg.yref, vg.ry);
            const double cy = linearInterpolation(w, vg.yref, vg.cy);
            if (!std::isfinite(rx) || !std::isfinite(ry) || !std::isfinite(cy))
                break;
            const Vec3d vr = rotateZ(v, rotationOntoY(x1, y1));
            const double cxPass = vr.x * dist / v.z;
            const double cyPass = w + vr.y * dist / v.z;
            const double fx = (0.0 - cxPass) / rx;
            const double fy = (cy - cyPass) / ry;
            // The negated comparison also ends the walk on NaN.
            if (!(fx * fx + fy * fy <= 1.0))
                break;
            reach = g * dxs;
        }
        // A reach of 0 means that no step beyond x = 0 passed. The five lists grow together, so
        // they keep equal lengths.
        if (reach != 0.0) {
            out.yref.push_back(h);
            out.ry.push_back(half);
            out.cy.push_back(centre);
            out.rx.push_back(reach);
            out.cx.push_back(0.0);
        }
    }
    return out;
}

// Returns the first problem found, or an empty string for a usable description. The order matters:
// later checks dereference termdx and rely on the parts that parseCoeffs() built.
std::string CameraNodeInfo::validationError() const
{
    const std::vector<double>* outdx = coefficientList("outdx");
    if (!outdx || outdx->empty())
        return "no \"outdx\" coefficients";
    const std::vector<double>* outx = coefficientList("outx");
    if (!isPlanar && (!outx || outx->empty()))
        return "no \"outx\" coefficients for a lens that is not planar";
    const std::vector<int32_t>* termdx = termList("termdx");
    if (!termdx || termdx->empty())
        return "no polynomial terms";
    if (multiPart) {
        if (parts.size() < 2)
            return "coefficients of several parts but fewer than two parts";
        // rtfComputation() looks the code up by part index, so each part needs its own.
        if (parts.size() != isOutputDirZUniformByPart.size())
            return "the number of output direction codes differs from the number of parts";
    } else if (parts.size() > 1) {
        return "several parts in a single-part description";
    }
    if (vignetting.yref.size() != thresholdRtf.size())
        return "the vignetting table and the part keys differ in length";

    if (parts.empty())
        return "the coefficients were not parsed into parts";
    const size_t n = termdx->size();
    const std::vector<int32_t>* termdy = termList("termdy");
    const std::vector<int32_t>* termr = termList("termr");
    if (!termdy || termdy->size() != n || (termr && !termr->empty() && termr->size() != n))
        return "the exponent lists differ in length";
    for (const std::vector<int32_t>* list : {termr, termdx, termdy})
        if (list)
            for (int32_t e : *list)
                if (e < 0 || e > maxExponent)
                    return "an exponent is negative or above " + std::to_string(maxExponent);
    const size_t rows = vignetting.yref.size();
    if (vignetting.rx.size() != rows || vignetting.ry.size() != rows || vignetting.cx.size() != rows ||
        vignetting.cy.size() != rows)
        return "the vignetting lists differ in length";
    if (isOutputDirZUniformByPart.empty())
        return "no output direction codes";

    std::vector<std::string> needed = {"outdx", "outdy"};
    if (!isPlanar) {
        needed.push_back("outx");
        needed.push_back("outy");
    }
    // A single-part lens uses index 0 throughout, so only its first code counts.
    const size_t codes = multiPart ? parts.size() : 1;
    // "outdz" is required as soon as one part has a code other than 0 or 1, the case in which
    // rtfComputation() evaluates it.
    for (size_t k = 0; k < codes; ++k) {
        const int32_t code = isOutputDirZUniformByPart[k];
        if (code != 0 && code != 1) {
            needed.push_back("outdz");
            break;
        }
    }
    for (const ChunkRtf& part : parts)
        for (const std::string& name : needed) {
            const auto it = part.coefficients.find(name);
            if (it == part.coefficients.end() || it->second.size() < n)
                return "too few \"" + name + "\" coefficients";
        }
    return {};
}

bool CameraNodeInfo::isValid() const
{
    return validationError().empty();
}

// Reads one row of two comma-separated numbers per line. ok may be null; if the file cannot be
// opened or a line is malformed, it is set to false and the table comes back empty, without the
// rows read so far. A file that opens but holds no rows succeeds with an empty table.
GableTypes::Value::Table importIlluminationFilter(const std::string& path, bool* ok)
{
    using Table = GableTypes::Value::Table;
    if (ok)
        *ok = true;
    std::ifstream file(path);
    if (!file.is_open()) {
        if (ok)
            *ok = false;
        return Table();
    }

    std::vector<std::string> lines;
    std::string line;
    while (std::getline(file, line))
        lines.push_back(line);
    // Blank lines closing the file are not rows.
    while (!lines.empty() && lines.back().find_first_not_of(" \t\r") == std::string::npos)
        lines.pop_back();

    Table table({"yInput", "iInput"});
    table.resizeRows(lines.size());
    for (size_t j = 0; j < lines.size(); ++j) {
        const std::string& text = lines[j];
        const size_t comma = text.find(',');
        // Without a comma the whole line becomes the first field and the second stays empty, which
        // number() rejects.
        const std::string first = text.substr(0, comma);
        std::string second;
        if (comma != std::string::npos) {
            // Further fields are ignored: "1.5,2.0,7" yields 1.5 and 2.0.
            const size_t end = text.find(',', comma + 1);
            second = text.substr(comma + 1, end == std::string::npos ? std::string::npos : end - comma - 1);
        }
        // The numbers are written with a decimal point whatever the
        // process's locale.
        auto number = [](const std::string& field, double* out) {
            char* end = nullptr;
            // A successful conversion does not reset errno, so an old ERANGE would otherwise
            // reject a good number.
            errno = 0;
            *out = platform::strtodC(field.c_str(), &end);
            // At least one character must convert. Text after the number is accepted, which lets a
            // trailing carriage return through.
            return end != field.c_str() && errno != ERANGE;
        };
        double height = 0.0, value = 0.0;
        if (!number(first, &height) || !number(second, &value)) {
            GABLE_LOG_ERROR("Illumination profile {}: line {} is not two numbers", path, j + 1);
            if (ok)
                *ok = false;
            return Table();
        }
        table.set(0u, j, GableTypes::Value(height));
        table.set(1u, j, GableTypes::Value(value));
    }
    return table;
}

} // namespace CustomInstrumentTools
