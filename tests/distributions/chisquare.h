#pragma once

#include <cmath>
#include <string>
#include <vector>

// Pearson's chi-square test of observed bin counts against expected counts.
// Bins expected to receive fewer than 5 samples are pooled. The statistic is
// turned into a normal deviate by the Wilson-Hilferty transform; a deviate
// above `maxDeviate` (5 by default: p < 3e-7) rejects the hypothesis.
struct ChiSquareResult
{
    double statistic = 0.0;
    int degreesOfFreedom = 0;
    double deviate = 0.0;
    bool passed = false;
    std::string describe() const
    {
        return "chi2 = " + std::to_string(statistic) + ", dof = " + std::to_string(degreesOfFreedom) +
               ", z = " + std::to_string(deviate);
    }
};

inline ChiSquareResult chiSquareTest(const std::vector<double>& observed, const std::vector<double>& expected,
                                     double maxDeviate = 5.0)
{
    ChiSquareResult r;
    double pooledObserved = 0.0, pooledExpected = 0.0;
    int bins = 0;
    for (std::size_t i = 0; i < observed.size(); ++i) {
        if (expected[i] < 5.0) {
            pooledObserved += observed[i];
            pooledExpected += expected[i];
            // Samples in a bin of zero expectation are a failure by themselves.
            if (expected[i] <= 0.0 && observed[i] > 0.0)
                r.statistic += 1e30;
            continue;
        }
        const double d = observed[i] - expected[i];
        r.statistic += d * d / expected[i];
        ++bins;
    }
    if (pooledExpected >= 5.0) {
        const double d = pooledObserved - pooledExpected;
        r.statistic += d * d / pooledExpected;
        ++bins;
    } else if (pooledObserved > pooledExpected + 10.0 * std::sqrt(pooledExpected + 1.0)) {
        r.statistic += 1e30;
    }
    r.degreesOfFreedom = bins > 1 ? bins - 1 : 1;
    const double k = r.degreesOfFreedom;
    const double h = 2.0 / (9.0 * k);
    r.deviate = (std::cbrt(r.statistic / k) - (1.0 - h)) / std::sqrt(h);
    r.passed = r.deviate < maxDeviate;
    return r;
}

// Integral of f over [a, b] by Simpson's rule on n (even) intervals.
template <typename F>
double simpson(F&& f, double a, double b, int n = 64)
{
    if (n % 2)
        ++n;
    const double h = (b - a) / n;
    double s = f(a) + f(b);
    for (int i = 1; i < n; ++i)
        s += f(a + i * h) * (i % 2 ? 4.0 : 2.0);
    return s * h / 3.0;
}
