#pragma once

#include <cmath>
#include <random>
#include <vector>

#include "core/samplers/abstractsampler.h"
#include "gabletypes/vec.h"

namespace EnvironmentTesting {

constexpr double kPi = 3.14159265358979323846;

class RandomSampler : public AbstractSampler
{
public:
    explicit RandomSampler(uint64_t seed = 12345) : m_engine(seed) {}
    double next() override { return m_uniform(m_engine); }
    bool metropolisType() const override { return false; }

protected:
    void nextVectorInternal() override {}

private:
    std::mt19937_64 m_engine;
    std::uniform_real_distribution<double> m_uniform{0.0, 1.0};
};

inline GableMath::Vec3<float> polar(double theta, double phi)
{
    return GableMath::Vec3<float>(float(std::sin(theta) * std::cos(phi)), float(std::sin(theta) * std::sin(phi)),
                                  float(std::cos(theta)));
}

// The sum over (theta, phi) cells of density * solid angle of the cell,
// theta measured from +z.
template <class Density>
double integrateOverSphere(Density density, int nt = 256, int np = 512)
{
    double sum = 0.0;
    for (int i = 0; i < nt; ++i) {
        const double t0 = kPi * i / nt, t1 = kPi * (i + 1) / nt, t = 0.5 * (t0 + t1);
        for (int j = 0; j < np; ++j) {
            const double p = 2.0 * kPi * (j + 0.5) / np;
            sum += density(polar(t, p)) * (std::cos(t0) - std::cos(t1)) * (2.0 * kPi / np);
        }
    }
    return sum;
}

// Pearson's statistic of observed counts against expected counts; cells
// expected to hold fewer than 5 are pooled.
inline double chiSquare(const std::vector<double>& observed, const std::vector<double>& expected, int* dof)
{
    double chi2 = 0.0, pooledO = 0.0, pooledE = 0.0;
    int cells = 0;
    for (size_t i = 0; i < observed.size(); ++i) {
        if (expected[i] < 5.0) {
            pooledO += observed[i];
            pooledE += expected[i];
            continue;
        }
        chi2 += (observed[i] - expected[i]) * (observed[i] - expected[i]) / expected[i];
        ++cells;
    }
    if (pooledE >= 5.0) {
        chi2 += (pooledO - pooledE) * (pooledO - pooledE) / pooledE;
        ++cells;
    }
    *dof = cells - 1;
    return chi2;
}

// An upper bound of the chi-square distribution's 99.9% quantile
// (Wilson-Hilferty with margin).
inline double chiSquareLimit(int dof)
{
    const double k = dof, z = 3.09;
    const double a = 2.0 / (9.0 * k);
    return k * std::pow(1.0 - a + z * std::sqrt(a), 3.0) * 1.05;
}

} // namespace EnvironmentTesting
