#pragma once

// Fixtures of the emitter tests: registered families, a seeded sampler,
// a vertex with a tilted frame, and the physical checks every angular
// distribution must pass.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>
#include <random>

#include "core/bounce.h"
#include "core/preparedata.h"
#include "core/samplers/abstractsampler.h"
#include "core/stokesvectors.h"
#include "nodes/emitters/genericemitter.h"
#include "tests/support/sphericalchi2.h"

namespace EmitterTesting {

constexpr double pi = 3.14159265358979323846;
constexpr float lo = 3.8e-7f, hi = 7.8e-7f;
using Vec3f = GableMath::Vec3<float>;

class Fixture : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
};

class TestSampler : public AbstractSampler
{
public:
    explicit TestSampler(uint64_t seed) : m_rng(seed) {}
    double next() override { return m_uniform(m_rng); }
    bool metropolisType() const override { return false; }

protected:
    void nextVectorInternal() override {}

private:
    std::mt19937_64 m_rng;
    std::uniform_real_distribution<double> m_uniform;
};

inline bool prepared(const AbstractSceneNode& node)
{
    auto data = PrepareData::prepareNode(lo, hi);
    return node.prepare(*data);
}

// A surface vertex with a tilted orthonormal frame.
inline Bounce surfaceVertex(bool eyePath, float emittingArea = 1.f)
{
    Bounce b;
    Vec3f n(0.3f, -0.2f, 0.9f);
    n = n / n.length();
    Vec3f t = Vec3f(0.f, 0.f, 1.f).cross(n);
    t = t / t.length();
    b.normal = n;
    b.geometricNormal = n;
    b.tangent = t;
    b.bitangent = n.cross(t);
    b.flags = eyePath ? Bounce::EyePath : 0u;
    b.emitterParameter = emittingArea;
    b.wavelengthCode = (3u << 29) | (17u << 22);
    return b;
}

inline void setDirection(Bounce* b, double cosTheta, double phi)
{
    const double s = std::sqrt(std::max(0.0, 1.0 - cosTheta * cosTheta));
    b->setKEt(Vec3f(static_cast<float>(s * std::cos(phi)), static_cast<float>(s * std::sin(phi)),
                    static_cast<float>(cosTheta)));
}

// Receptor 0's intensity after an emission evaluation with weight w.
inline SSVec emitted(const AbstractEmitter& e, const Bounce& b, float w = 1.f)
{
    StokesVectors sv(StokesVectors::Radiance, 1);
    sv.resetZero(Vec3f(1.f, 0.f, 0.f), Vec3f(0.f, 1.f, 0.f));
    e.addEmission(&sv, b, w);
    return sv.vectors[0].x * sv.scale;
}

// The pdf of a light-path vertex (a spread draw) in a tangent direction.
inline double pdfAt(const AbstractEmitter& e, const Vec3f& dt)
{
    Bounce b = surfaceVertex(false);
    b.setKEt(dt);
    b.directionState = AbstractEmitter::SpreadSample;
    return e.pdf(b);
}

// The distribution seen by an eye path in a tangent direction.
inline double distributionAt(const GenericEmitter& e, const Vec3f& dt)
{
    Bounce b = surfaceVertex(true);
    b.setKEt(dt);
    return e.distribFunction(b);
}

// The integral of the density over the sphere and of the distribution
// against the projected solid angle over the front hemisphere: both 1 for
// an emitter with a non-empty support.
inline void expectNormalised(const GenericEmitter& e, double tol = 2e-3)
{
    const double pdfIntegral = SphericalChi2::integrate([&](const Vec3f& d) { return pdfAt(e, d); }, pi);
    const double projected = SphericalChi2::integrate(
        [&](const Vec3f& d) { return distributionAt(e, d) * std::fabs(d.z); }, pi);
    EXPECT_NEAR(pdfIntegral, 1.0, tol);
    EXPECT_NEAR(projected, 1.0, tol);
}

// Sampled directions against the reported density (chi-square), and the
// density stored with each sample equal to pdf() of its direction.
inline void expectSamplesFollowPdf(const AbstractEmitter& e, uint64_t seed, int n = 100000)
{
    TestSampler sampler(seed);
    int mismatches = 0;
    const auto result = SphericalChi2::test(
        [&](const Vec3f& d) { return pdfAt(e, d); },
        [&]() {
            Bounce b = surfaceVertex(false);
            e.samplePdf(&b, &sampler);
            EXPECT_EQ(b.directionState, AbstractEmitter::SpreadSample);
            const float stored = b.lightPdfCache;
            const float reported = e.pdf(b);
            if (std::fabs(stored - reported) > 1e-3f * std::max(1.f, reported))
                ++mismatches;
            return b.kEt;
        },
        n, 16, 12, pi / 2, 40); // fine midpoints: cone edges fall inside cells
    EXPECT_GT(result.pValue, 1e-4) << "chi2 " << result.chi2 << " dof " << result.dof;
    EXPECT_NEAR(result.expectedTotal, 1.0, 1e-2); // the binning's own quadrature; expectNormalised is exact
    EXPECT_LE(mismatches, n / 10000);
}

// A chi-square test of tangent-frame directions over cells uniform in
// cos theta (muBins over [0, 1]) and azimuth, the expected counts from
// muSub x phiSub midpoints per cell: exact for densities piecewise linear
// in cos theta and azimuth when the cells and midpoints align with their
// pieces (tabulated densities with sharp rows near the horizon).
inline SphericalChi2::Result chiSquareInCosine(const SphericalChi2::Density& pdf, const SphericalChi2::Sampler& sample,
                                               int n, int muBins, int phiBins, int muSub, int phiSub)
{
    const double dmu = 1.0 / muBins, dphi = 2.0 * pi / phiBins;
    std::vector<double> expected(size_t(muBins) * phiBins, 0.0), observed(expected.size(), 0.0);
    SphericalChi2::Result r;
    for (int i = 0; i < muBins; ++i)
        for (int j = 0; j < phiBins; ++j) {
            double sum = 0.0;
            for (int a = 0; a < muSub; ++a)
                for (int b = 0; b < phiSub; ++b) {
                    const double mu = (i + (a + 0.5) / muSub) * dmu, phi = (j + (b + 0.5) / phiSub) * dphi;
                    const double st = std::sqrt(std::max(0.0, 1.0 - mu * mu));
                    sum += pdf(Vec3f(float(st * std::cos(phi)), float(st * std::sin(phi)), float(mu)));
                }
            const double p = sum * dmu * dphi / (double(muSub) * phiSub);
            expected[size_t(i) * phiBins + j] = p * n;
            r.expectedTotal += p;
        }
    for (int k = 0; k < n; ++k) {
        const Vec3f d = sample();
        double phi = std::atan2(double(d.y), double(d.x));
        if (phi < 0.0)
            phi += 2.0 * pi;
        const int i = std::clamp(int(double(d.z) / dmu), 0, muBins - 1);
        const int j = std::clamp(int(phi / dphi), 0, phiBins - 1);
        observed[size_t(i) * phiBins + j] += 1.0;
    }
    int cells = 0;
    for (size_t c = 0; c < expected.size(); ++c) {
        if (expected[c] <= 0.0)
            continue;
        const double diff = observed[c] - expected[c];
        r.chi2 += diff * diff / expected[c];
        ++cells;
    }
    r.dof = std::max(1, cells - 1);
    r.pValue = SphericalChi2::gammaQ(0.5 * r.dof, 0.5 * r.chi2);
    return r;
}

} // namespace EmitterTesting
