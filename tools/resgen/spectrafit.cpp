// Spectra that no measurement gives: the display primaries and the base
// spectra of the XYZ-to-spectrum grid. See tools/README.md for the method.
#include "tools/resgen/resgen.h"

#include "gabletypes/xyzspectrumgrid.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <stdexcept>

namespace resgen {
namespace {

constexpr int N = Gable::XyzGrid::sampleCount;

// Weights of one tristimulus component per sample.
struct Weights {
    std::array<double, N> x{}, y{}, z{};
};

// The smooth families of the fits, over t in [-1, 1] (t = (j - 40)/40), with
// no scale (the scale is fixed afterwards):
// - c0 not a number: the log-quadratic exp(c1 t + c2 t^2), evaluated relative
//   to its largest exponent so that narrow bands do not overflow;
// - otherwise the logistic of a quadratic, 1/(1 + exp(-(c0 + c1 t + c2 t^2))),
//   which stays below 1: bands and plateaus instead of ramps that grow where
//   the observer barely sees.
std::array<double, N> shape(double c0, double c1, double c2, int first)
{
    std::array<double, N> v{};
    if (c0 == c0) {
        for (int j = 0; j < N; ++j) {
            double t = (j - 40) / 40.0;
            double z = c0 + c1 * t + c2 * t * t;
            v[j] = z >= 0 ? 1.0 / (1.0 + std::exp(-z)) : std::exp(z) / (1.0 + std::exp(z));
        }
        return v;
    }
    std::array<double, N> e{};
    double top = -1e300;
    for (int j = first; j < N; ++j) {
        double t = (j - 40) / 40.0;
        e[j] = c1 * t + c2 * t * t;
        top = std::max(top, e[j]);
    }
    for (int j = 0; j < N; ++j) {
        double t = (j - 40) / 40.0;
        v[j] = std::exp(c1 * t + c2 * t * t - top);
    }
    return v;
}

void tristimulus(const std::array<double, N>& v, const Weights& w, int first, double& X, double& Y,
                 double& Z)
{
    X = Y = Z = 0.0;
    for (int j = first; j < N; ++j) {
        X += v[j] * w.x[j];
        Y += v[j] * w.y[j];
        Z += v[j] * w.z[j];
    }
}

bool chromaticity(double c0, double c1, double c2, const Weights& w, int first, double& x, double& y)
{
    double X, Y, Z;
    tristimulus(shape(c0, c1, c2, first), w, first, X, Y, Z);
    double s = X + Y + Z;
    if (!(s > 0.0) || !std::isfinite(s))
        return false;
    x = X / s;
    y = Y / s;
    return true;
}

// Damped Newton iteration on (c1, c2) for the chromaticity (tx, ty).
bool solve(double c0, double& c1, double& c2, double tx, double ty, const Weights& w, int first)
{
    for (int it = 0; it < 100; ++it) {
        double x, y;
        if (!chromaticity(c0, c1, c2, w, first, x, y))
            return false;
        double rx = tx - x, ry = ty - y;
        double err = std::hypot(rx, ry);
        if (err < 1e-10)
            return true;
        double h1 = 1e-6 * (1.0 + std::fabs(c1)), h2 = 1e-6 * (1.0 + std::fabs(c2));
        double xa, ya, xb, yb, xc, yc, xd, yd;
        if (!chromaticity(c0, c1 + h1, c2, w, first, xa, ya) || !chromaticity(c0, c1 - h1, c2, w, first, xb, yb) ||
            !chromaticity(c0, c1, c2 + h2, w, first, xc, yc) || !chromaticity(c0, c1, c2 - h2, w, first, xd, yd))
            return false;
        double j11 = (xa - xb) / (2 * h1), j21 = (ya - yb) / (2 * h1);
        double j12 = (xc - xd) / (2 * h2), j22 = (yc - yd) / (2 * h2);
        double det = j11 * j22 - j12 * j21;
        if (!(std::fabs(det) > 1e-300))
            return false;
        double d1 = (j22 * rx - j12 * ry) / det;
        double d2 = (-j21 * rx + j11 * ry) / det;
        double step = 1.0;
        bool moved = false;
        for (int k = 0; k < 40; ++k, step *= 0.5) {
            double n1 = c1 + step * d1, n2 = c2 + step * d2;
            double nx, ny;
            if (chromaticity(c0, n1, n2, w, first, nx, ny) && std::hypot(tx - nx, ty - ny) < err) {
                c1 = n1;
                c2 = n2;
                moved = true;
                break;
            }
        }
        if (!moved)
            return err < 1e-8;
    }
    double x, y;
    return chromaticity(c0, c1, c2, w, first, x, y) && std::hypot(tx - x, ty - y) < 1e-8;
}

// Follows the target from (sx, sy) to (tx, ty) in small steps so that every
// Newton solve starts close to its answer.
bool follow(double c0, double& c1, double& c2, double sx, double sy, double tx, double ty, const Weights& w,
            int first, int steps)
{
    for (int i = 1; i <= steps; ++i) {
        double f = double(i) / steps;
        if (!solve(c0, c1, c2, sx + f * (tx - sx), sy + f * (ty - sy), w, first))
            return false;
    }
    return true;
}

} // namespace

std::vector<std::vector<double>> displayPrimaries(const Observer& obs)
{
    // Emission spectra weighed with the plain CIE functions. The engine's
    // table reader skips the first row (380 nm), so the fit weighs the rows it
    // reads.
    Weights w;
    for (int j = 0; j < N; ++j) {
        w.x[j] = obs.xbar[j];
        w.y[j] = obs.ybar[j];
        w.z[j] = obs.zbar[j];
    }
    const double targets[3][2] = {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}};
    std::vector<std::vector<double>> result;
    const double c0 = NAN; // log-quadratic
    for (auto& t : targets) {
        double c1 = 0.0, c2 = 0.0, x0, y0;
        chromaticity(c0, c1, c2, w, 1, x0, y0);
        if (!follow(c0, c1, c2, x0, y0, t[0], t[1], w, 1, 200))
            throw std::runtime_error("display primary fit failed");
        auto v = shape(c0, c1, c2, 1);
        double top = *std::max_element(v.begin(), v.end());
        std::vector<double> row(N);
        for (int j = 0; j < N; ++j)
            row[j] = v[j] / top;
        result.push_back(row);
    }
    return result;
}

BaseTable baseSpectra(const Observer& obs)
{
    using namespace Gable::XyzGrid;
    BaseTable table;
    table.illuminant.resize(N);
    // The engine reads the printed table as floats and forms its factors in
    // single precision; the fit uses exactly those factors.
    std::array<double, N> factor{};
    for (int j = 0; j < N; ++j) {
        char text[64];
        std::snprintf(text, sizeof text, "%.9g", illuminantFactor * obs.d65[j]);
        table.illuminant[j] = std::strtod(text, nullptr);
        factor[j] = double(intensityScale * float(table.illuminant[j]));
    }
    Weights w;
    for (int j = 0; j < N; ++j) {
        w.x[j] = factor[j] * double(scaleX) * obs.xbar[j];
        w.y[j] = factor[j] * obs.ybar[j];
        w.z[j] = factor[j] * double(scaleZ) * obs.zbar[j];
    }
    // Brightness of the white spectrum (1/3 everywhere): every grid spectrum
    // is scaled to the same X' + Y' + Z'.
    double whiteSum = 0.0;
    for (int j = 0; j < N; ++j)
        whiteSum += (w.x[j] + w.y[j] + w.z[j]) / 3.0;

    const double wx = double(1.0f / 3.0f), wy = double(1.0f / 3.0f);
    table.spectra.assign(whiteIndex, std::vector<double>());
    const double families[] = {NAN, -12.0, -9.0, -6.0, -4.0, -2.0, 0.0, 2.0, 4.0, 6.0};

    auto scaled = [&](const std::array<double, N>& v) {
        double X, Y, Z;
        tristimulus(v, w, 0, X, Y, Z);
        double k = whiteSum / (X + Y + Z);
        std::vector<double> row(N);
        for (int j = 0; j < N; ++j)
            row[j] = v[j] * k;
        return row;
    };
    auto record = [&](const std::vector<double>& row, double tx, double ty) {
        double X = 0, Y = 0, Z = 0;
        for (int j = 0; j < N; ++j) {
            X += row[j] * w.x[j];
            Y += row[j] * w.y[j];
            Z += row[j] * w.z[j];
        }
        double s = X + Y + Z;
        table.worstChromaticityError =
            std::max(table.worstChromaticityError, std::hypot(X / s - tx, Y / s - ty));
    };

    // Chromaticities of the single samples (the spectral locus as the table
    // sees it), for the outer ring.
    std::vector<std::array<double, 2>> locus(N);
    for (int j = 0; j < N; ++j) {
        double s = w.x[j] + w.y[j] + w.z[j];
        locus[j] = {w.x[j] / s, w.y[j] / s};
    }

    for (int k = 0; k < spokeCount; ++k) {
        const double dx = double(spokeDx[k]), dy = double(spokeDy[k]);
        // Inner rings: smooth spectra of each family, followed out from the
        // white point along the spoke; each node keeps the candidate with the
        // lowest peak.
        for (double c0 : families) {
            double c1 = 0.0, c2 = 0.0, x0, y0;
            chromaticity(c0, c1, c2, w, 0, x0, y0);
            double px = x0, py = y0;
            for (int m = 0; m < ringCount - 1; ++m) {
                double tx = wx + double(float(ringFraction[m] * spokeDx[k]));
                double ty = wy + double(float(ringFraction[m] * spokeDy[k]));
                if (!follow(c0, c1, c2, px, py, tx, ty, w, 0, m == 0 ? 60 : 150))
                    break;
                auto candidate = scaled(shape(c0, c1, c2, 0));
                auto& row = table.spectra[64 * m + k];
                if (row.empty() ||
                    *std::max_element(candidate.begin(), candidate.end()) < *std::max_element(row.begin(), row.end()))
                    row = candidate;
                px = tx;
                py = ty;
            }
        }
        for (int m = 0; m < ringCount - 1; ++m)
            if (table.spectra[64 * m + k].empty())
                ++table.fallbackCount;
        // Outer ring: the gamut edge is the spectral locus, reached only by a
        // single sample or a blend of two neighbouring samples (or of the two
        // ends, on the line of purples).
        double tx = wx + dx, ty = wy + dy;
        int bestA = 0, bestB = 0;
        double bestT = 0.0, bestD = 1e300;
        auto consider = [&](int a, int b) {
            double ex = locus[b][0] - locus[a][0], ey = locus[b][1] - locus[a][1];
            double len2 = ex * ex + ey * ey;
            double t = len2 > 0 ? ((tx - locus[a][0]) * ex + (ty - locus[a][1]) * ey) / len2 : 0.0;
            t = std::clamp(t, 0.0, 1.0);
            double d = std::hypot(locus[a][0] + t * ex - tx, locus[a][1] + t * ey - ty);
            // Prefer the first (shortest-wavelength) segment among near ties:
            // the red end of the locus folds onto itself.
            if (d < bestD - 2e-5) {
                bestD = d;
                bestA = a;
                bestB = b;
                bestT = t;
            }
        };
        for (int j = 0; j + 1 < N; ++j)
            consider(j, j + 1);
        consider(N - 1, 0);
        std::vector<double> peak(N, 0.0);
        auto sum = [&](int j) { return w.x[j] + w.y[j] + w.z[j]; };
        peak[bestA] += (1.0 - bestT) * whiteSum / sum(bestA);
        peak[bestB] += bestT * whiteSum / sum(bestB);
        table.spectra[64 * (ringCount - 1) + k] = peak;
        record(peak, tx, ty);
    }

    // A node whose smooth fit failed is the blend of white and the outer-ring
    // spectrum of its spoke, which has its chromaticity exactly.
    for (int m = 0; m < ringCount - 1; ++m) {
        for (int k = 0; k < spokeCount; ++k) {
            auto& row = table.spectra[64 * m + k];
            double tx = wx + double(float(ringFraction[m] * spokeDx[k]));
            double ty = wy + double(float(ringFraction[m] * spokeDy[k]));
            if (row.empty()) {
                const auto& peak = table.spectra[64 * (ringCount - 1) + k];
                double rho = double(ringFraction[m]);
                row.assign(N, 0.0);
                for (int j = 0; j < N; ++j)
                    row[j] = (1.0 - rho) / 3.0 + rho * peak[j];
            }
            record(row, tx, ty);
        }
    }
    return table;
}

} // namespace resgen
