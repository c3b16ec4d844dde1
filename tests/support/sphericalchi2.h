#pragma once

// Checks of direction densities on the sphere for the shading tests: the
// integral of a density by quadrature, and a chi-square test of sampled
// directions against the density the code reports.

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <vector>

#include "gabletypes/vec.h"

namespace SphericalChi2 {

using Vec3f = GableMath::Vec3<float>;
using Density = std::function<double(const Vec3f&)>;
using Sampler = std::function<Vec3f()>;

constexpr double pi = 3.14159265358979323846;

inline Vec3f direction(double theta, double phi)
{
    return Vec3f(float(std::sin(theta) * std::cos(phi)), float(std::sin(theta) * std::sin(phi)),
                 float(std::cos(theta)));
}

// The integral of f over the polar cap theta <= thetaMax (pi: the sphere),
// midpoint rule in t with theta = thetaMax t^2, which puts the nodes close
// together around +z, where the sharp lobes of the tests sit.
inline double integrate(const Density& f, double thetaMax, int nTheta = 4000, int nPhi = 256)
{
    double sum = 0.0;
    for (int i = 0; i < nTheta; ++i) {
        const double t = (i + 0.5) / nTheta;
        const double theta = thetaMax * t * t;
        const double jac = 2.0 * thetaMax * t * std::sin(theta) / nTheta;
        double ring = 0.0;
        for (int j = 0; j < nPhi; ++j)
            ring += f(direction(theta, 2.0 * pi * (j + 0.5) / nPhi));
        sum += ring * jac * 2.0 * pi / nPhi;
    }
    return sum;
}

// Upper regularised incomplete gamma Q(a, x) (series / continued fraction).
inline double gammaQ(double a, double x)
{
    if (x <= 0.0)
        return 1.0;
    const double lg = std::lgamma(a);
    if (x < a + 1.0) {
        double ap = a, sum = 1.0 / a, del = sum;
        for (int n = 0; n < 1000; ++n) {
            ap += 1.0;
            del *= x / ap;
            sum += del;
            if (std::fabs(del) < std::fabs(sum) * 1e-15)
                break;
        }
        return 1.0 - sum * std::exp(-x + a * std::log(x) - lg);
    }
    double b = x + 1.0 - a, c = 1.0 / 1e-300, d = 1.0 / b, h = d;
    for (int i = 1; i < 1000; ++i) {
        const double an = -i * (i - a);
        b += 2.0;
        d = an * d + b;
        if (std::fabs(d) < 1e-300)
            d = 1e-300;
        c = b + an / c;
        if (std::fabs(c) < 1e-300)
            c = 1e-300;
        d = 1.0 / d;
        const double del = d * c;
        h *= del;
        if (std::fabs(del - 1.0) < 1e-15)
            break;
    }
    return std::exp(-x + a * std::log(x) - lg) * h;
}

struct Result
{
    double chi2 = 0.0;
    int dof = 0;
    double pValue = 0.0;
    double expectedTotal = 0.0; // the density's integral over the binned region
};

// Bins n samples by (t, phi) over [0, 1] x [0, 2 pi) in equal cells, with
// cos theta = 1 - (1 - cos thetaMax) t^2 (cells shrink toward +z, where the
// sharp lobes of the tests sit), integrates the density over every cell
// (sub x sub midpoint points), pools the cells expecting fewer than 5
// samples and returns the chi-square statistic with its p-value.
inline Result test(const Density& pdf, const Sampler& sample, int n, int zBins, int phiBins, double thetaMax,
                   int sub = 6)
{
    const double span = 1.0 - std::cos(thetaMax), dt = 1.0 / zBins, dphi = 2.0 * pi / phiBins;
    std::vector<double> expected(size_t(zBins) * phiBins, 0.0), observed(expected.size(), 0.0);
    Result r;
    for (int i = 0; i < zBins; ++i)
        for (int j = 0; j < phiBins; ++j) {
            double s = 0.0;
            for (int a = 0; a < sub; ++a)
                for (int b = 0; b < sub; ++b) {
                    const double t = (i + (a + 0.5) / sub) * dt;
                    const double z = 1.0 - span * t * t, jac = 2.0 * span * t;
                    const double phi = (j + (b + 0.5) / sub) * dphi;
                    const double st = std::sqrt(std::max(0.0, 1.0 - z * z));
                    s += jac * pdf(Vec3f(float(st * std::cos(phi)), float(st * std::sin(phi)), float(z)));
                }
            const double p = s * dt * dphi / (sub * sub);
            expected[size_t(i) * phiBins + j] = p * n;
            r.expectedTotal += p;
        }
    for (int k = 0; k < n; ++k) {
        const Vec3f d = sample();
        const double len = std::sqrt(double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z);
        const double z = std::clamp(d.z / len, 1.0 - span, 1.0);
        double phi = std::atan2(double(d.y), double(d.x));
        if (phi < 0.0)
            phi += 2.0 * pi;
        const int i = std::min(zBins - 1, int(std::sqrt((1.0 - z) / span) / dt));
        const int j = std::min(phiBins - 1, int(phi / dphi));
        observed[size_t(i) * phiBins + j] += 1.0;
    }
    std::vector<size_t> order(expected.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return expected[a] < expected[b]; });
    double poolE = 0.0, poolO = 0.0;
    int cells = 0;
    for (size_t idx : order) {
        if (expected[idx] < 5.0) {
            poolE += expected[idx];
            poolO += observed[idx];
            continue;
        }
        const double diff = observed[idx] - expected[idx];
        r.chi2 += diff * diff / expected[idx];
        ++cells;
    }
    if (poolE > 0.0) {
        const double diff = poolO - poolE;
        r.chi2 += diff * diff / poolE;
        ++cells;
    }
    r.dof = std::max(1, cells - 1);
    r.pValue = gammaQ(0.5 * r.dof, 0.5 * r.chi2);
    return r;
}

} // namespace SphericalChi2
