#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

// Integrals over a camera pixel, for the quantity factors: a pixel's raw
// value is the sensor's response integrated over its area, so the factor
// that turns it into a quantity is a ratio of two integrals over the pixel,
// not the law at its centre.
namespace PixelMean {

// The Legendre polynomial P_m at x and its derivative.
inline std::array<double, 2> legendre(int m, double x)
{
    double p0 = 1.0, p1 = x;
    for (int k = 2; k <= m; ++k) {
        const double p2 = ((2.0 * k - 1.0) * x * p1 - (k - 1.0) * p0) / k;
        p0 = p1;
        p1 = p2;
    }
    return {p1, m * (x * p1 - p0) / (x * x - 1.0)};
}

// Gauss-Legendre nodes and weights on [-1, 1] for n points (2 <= n <= 32).
inline const std::vector<std::array<double, 2>>& gaussLegendre(int n)
{
    static const auto tables = [] {
        std::array<std::vector<std::array<double, 2>>, 33> t;
        for (int m = 2; m <= 32; ++m)
            for (int i = 0; i < m; ++i) {
                // Newton's method from the asymptotic place of the root.
                double x = std::cos(std::numbers::pi * (i + 0.75) / (m + 0.5));
                for (int it = 0; it < 100; ++it) {
                    const auto [p, dp] = legendre(m, x);
                    const double dx = p / dp;
                    x -= dx;
                    if (std::abs(dx) < 1e-16)
                        break;
                }
                const double dp = legendre(m, x)[1];
                t[m].push_back({x, 2.0 / ((1.0 - x * x) * dp * dp)});
            }
        return t;
    }();
    return tables[std::clamp(n, 2, 32)];
}

// The integrals of the pair f(x, y) = {a, b} over the part of the rectangle
// {xmin, ymin, xmax, ymax} inside the disc of radius R about the origin
// (R infinite: the whole rectangle), with n Gauss-Legendre points per
// direction and piece. The rows across the disc are cut exactly at its edge;
// where a row's length vanishes like a square root (at x = +-R) the pieces
// are mapped so that the integrand stays smooth, so that a pixel across the
// image circle's edge converges as fast as one inside it.
template <class F>
std::array<double, 2> integrate(const std::array<double, 4>& rect, double R, int n, F&& f)
{
    // Named copies, not a structured binding: the lambdas below capture them.
    const double x0 = rect[0], y0 = rect[1], x1 = rect[2], y1 = rect[3];
    std::array<double, 2> sum{0.0, 0.0};
    if (!(x1 > x0) || !(y1 > y0))
        return sum;
    const auto& gl = gaussLegendre(n);
    const bool disc = std::isfinite(R);
    const auto row = [&](double x, double weight) {
        double lo = y0, hi = y1;
        if (disc) {
            const double h = std::sqrt(std::max(R * R - x * x, 0.0));
            lo = std::max(lo, -h);
            hi = std::min(hi, h);
        }
        if (!(hi > lo))
            return;
        const double m = 0.5 * (lo + hi), d = 0.5 * (hi - lo);
        for (const auto& [t, w] : gl) {
            const auto v = f(x, m + d * t);
            sum[0] += weight * d * w * v[0];
            sum[1] += weight * d * w * v[1];
        }
    };
    if (!disc) {
        const double m = 0.5 * (x0 + x1), d = 0.5 * (x1 - x0);
        for (const auto& [t, w] : gl)
            row(m + d * t, d * w);
        return sum;
    }
    // The abscissae where a row's ends meet the disc's edge or a corner.
    std::array<double, 8> cuts{x0, x1};
    size_t count = 2;
    for (const double y : {0.0, y0, y1})
        if (y * y < R * R) {
            const double h = std::sqrt(R * R - y * y);
            for (const double x : {-h, h})
                if (x > x0 && x < x1)
                    cuts[count++] = x;
        }
    std::sort(cuts.begin(), cuts.begin() + count);
    for (size_t i = 0; i + 1 < count; ++i) {
        const double a = cuts[i], b = cuts[i + 1];
        if (!(b > a) || b <= -R || a >= R)
            continue;
        // x = a + (b - a) (1 - cos phi) / 2 over phi in [0, pi]: near both
        // ends x - a and b - x go as phi^2, so square-root ends turn smooth.
        for (const auto& [t, w] : gl) {
            const double phi = 0.5 * std::numbers::pi * (t + 1.0);
            const double x = a + 0.5 * (b - a) * (1.0 - std::cos(phi));
            const double dx = 0.25 * std::numbers::pi * (b - a) * std::sin(phi);
            row(x, w * dx);
        }
    }
    return sum;
}

// Where the rectangle stands against the disc of radius R about the origin.
enum class Cover { Inside, Outside, Across };
inline Cover cover(const std::array<double, 4>& rect, double R)
{
    if (!std::isfinite(R))
        return Cover::Inside;
    const auto [x0, y0, x1, y1] = rect;
    const double nx = std::clamp(0.0, x0, x1), ny = std::clamp(0.0, y0, y1);
    const double fx = std::max(std::abs(x0), std::abs(x1)), fy = std::max(std::abs(y0), std::abs(y1));
    if (!(nx * nx + ny * ny < R * R))
        return Cover::Outside;
    return fx * fx + fy * fy <= R * R ? Cover::Inside : Cover::Across;
}

// Points per direction and piece for a footprint whose size against the
// length that the integrand varies over is s (its diagonal over the focal
// length); a footprint across the disc's edge needs more whatever its size,
// the row lengths at the edge varying over the whole piece.
inline int points(double s, Cover cover)
{
    const int n = s < 0.05 ? 2 : s < 0.2 ? 6 : 20;
    return cover == Cover::Across ? std::max(n, 10) : n;
}

} // namespace PixelMean
