#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "core/preparedata.h"
#include "nodes/dielectricfuncs/nadielectricfunc.h"
#include "nodes/dielectricfuncs/nkdielectricfunc.h"
#include "nodes/misc/colloid.h"
#include "nodes/spectra/uniformspectrum.h"
#include "tests/support/logcapture.h"
#include "tests/support/nodedocuments.h"

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr float lo = 3.8e-7f, hi = 7.8e-7f;
using Complex = Colloid::Complex;
using GableTypes::Value;

class Colloids : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
};

Value distribution(const std::vector<std::pair<double, double>>& rows)
{
    Value::Table t{"size", "value"};
    t.resizeRows(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        t.set(0u, i, Value(static_cast<float>(rows[i].first)));
        t.set(1u, i, Value(static_cast<float>(rows[i].second)));
    }
    return Value(t);
}

std::shared_ptr<NKDielectricFunc> nk(const std::string& name, float n, float k)
{
    auto f = std::make_shared<NKDielectricFunc>(name);
    EXPECT_TRUE(f->setChild(std::make_shared<UniformSpectrum>("n", n)));
    EXPECT_TRUE(f->setChild(std::make_shared<UniformSpectrum>("k", k)));
    return f;
}

// A colloid of particles of index n + ik, prepared over [lo, hi].
std::shared_ptr<Colloid> preparedColloid(float n, float k, float density,
                                         const std::vector<std::pair<double, double>>& rows)
{
    auto c = std::make_shared<Colloid>("c");
    EXPECT_TRUE(c->setChild(nk("Particle", n, k)));
    EXPECT_TRUE(c->setParameter("density", Value(density)));
    EXPECT_TRUE(c->setParameter("sizedistribution", distribution(rows)));
    auto data = PrepareData::prepareNode(lo, hi);
    EXPECT_TRUE(c->prepare(*data));
    return c;
}

// Mie theory of a sphere of relative index m and size parameter x in a
// non-absorbing host, in double precision, by the classical upward
// recurrence of the Riccati-Bessel functions and a downward logarithmic
// derivative started well above the series length: an implementation
// independent of the engine's, to check its efficiencies against.
struct Efficiencies
{
    double ext, sca, g;
};

Efficiencies referenceMie(std::complex<double> m, double x)
{
    const int nstop = static_cast<int>(x + 4.0 * std::cbrt(x) + 2.0);
    const int nmx = static_cast<int>(std::max<double>(nstop, std::abs(m * x))) + 15;
    const std::complex<double> mx = m * x;
    std::vector<std::complex<double>> d(static_cast<size_t>(nmx) + 1, 0.0);
    for (int n = nmx; n >= 1; --n)
        d[n - 1] = double(n) / mx - 1.0 / (d[n] + double(n) / mx);
    double psi0 = std::cos(x), psi1 = std::sin(x), chi0 = -std::sin(x), chi1 = std::cos(x);
    std::complex<double> xi1(psi1, -chi1), an1, bn1;
    double qext = 0, qsca = 0, gsum = 0;
    for (int n = 1; n <= nstop; ++n) {
        const double psi = (2.0 * n - 1.0) / x * psi1 - psi0;
        const double chi = (2.0 * n - 1.0) / x * chi1 - chi0;
        const std::complex<double> xi(psi, -chi);
        const std::complex<double> an =
            ((d[n] / m + double(n) / x) * psi - psi1) / ((d[n] / m + double(n) / x) * xi - xi1);
        const std::complex<double> bn =
            ((m * d[n] + double(n) / x) * psi - psi1) / ((m * d[n] + double(n) / x) * xi - xi1);
        qsca += (2.0 * n + 1.0) * (std::norm(an) + std::norm(bn));
        qext += (2.0 * n + 1.0) * (an + bn).real();
        gsum += (2.0 * n + 1.0) / (n * (n + 1.0)) * (an * std::conj(bn)).real();
        if (n > 1)
            gsum += (n - 1.0) * (n + 1.0) / n * (an1 * std::conj(an) + bn1 * std::conj(bn)).real();
        an1 = an;
        bn1 = bn;
        psi0 = psi1;
        psi1 = psi;
        chi0 = chi1;
        chi1 = chi;
        xi1 = std::complex<double>(psi1, -chi1);
    }
    return {2.0 / (x * x) * qext, 2.0 / (x * x) * qsca, 4.0 / (x * x) * gsum / (2.0 / (x * x) * qsca)};
}

// One sphere of radius r (micrometres) at wavelength lambda (micrometres)
// through the engine's Mie operations, in the order a colloid calls them.
Colloid::ScatterCoefficients sphere(float r, float lambda, Complex mh, Complex mp)
{
    Colloid::ScatterCoefficients rec;
    rec.wavelength = lambda;
    rec.radius = r;
    rec.hostIndex = mh;
    rec.particleIndex = mp;
    rec.x = Complex(6.2831855f * r * mh.real() / lambda, 6.2831855f * r * mh.imag() / lambda);
    rec.y = (6.2831855f * r / lambda) * mp;
    const int n = Colloid::maxIteration(rec.x);
    rec.seriesLength = static_cast<uint32_t>(n);
    Colloid::all_AN_BN(rec, Colloid::An_z_M(rec.x, n), Colloid::An_z_M(rec.y, n));
    return rec;
}

} // namespace

TEST_F(Colloids, DefaultsParametersAndPreparation)
{
    Colloid c("c");
    EXPECT_EQ(c.getDensity(), 9.99999972e-10f);
    EXPECT_TRUE(c.sizeDistribution().empty());
    auto particle = c.getChild<AbstractDielectricFunc>("Particle");
    ASSERT_TRUE(particle);
    EXPECT_EQ(particle->typeName(), "nk");
    auto data = PrepareData::prepareNode(lo, hi);
    EXPECT_TRUE(c.prepare(*data));

    LogCapture::instance().clear();
    EXPECT_FALSE(c.setParameter("density", Value(-0.1f)));
    EXPECT_TRUE(LogCapture::instance().containsPart("Negative values in volume density"));
    EXPECT_EQ(c.getDensity(), -0.1f); // kept, and the next preparation fails
    EXPECT_FALSE(c.prepare(*data));
    EXPECT_TRUE(c.setParameter("density", Value(0.2f)));
    EXPECT_TRUE(c.prepare(*data));
    // A volume fraction above 1 is refused the same way, with its message.
    LogCapture::instance().clear();
    EXPECT_FALSE(c.setParameter("density", Value(1.5f)));
    EXPECT_TRUE(LogCapture::instance().containsPart("Volume density 1.5 above 1"));
    EXPECT_EQ(c.getDensity(), 1.5f);
    EXPECT_FALSE(c.prepare(*data));
    EXPECT_TRUE(c.setParameter("density", Value(1.f)));
    EXPECT_TRUE(c.prepare(*data));
    EXPECT_TRUE(c.setParameter("density", Value(0.2f)));

    EXPECT_TRUE(c.setParameter("sizedistribution", distribution({{0.1, 1}, {0.2, 2}})));
    EXPECT_EQ(c.sizeDistribution().size(), 2u);
    // A refused row leaves the distribution as it was; so does another kind.
    EXPECT_FALSE(c.setParameter("sizedistribution", distribution({{0.1, 1}, {0.1, -1}})));
    EXPECT_FALSE(c.setParameter("sizedistribution", distribution({{-0.1, 1}})));
    // Radii up to a millimetre; a larger one is refused with its message.
    LogCapture::instance().clear();
    EXPECT_FALSE(c.setParameter("sizedistribution", distribution({{0.1, 1}, {1e6, 1}})));
    EXPECT_TRUE(LogCapture::instance().containsPart("Particle radius 1000000 \xC2\xB5m above 1000"));
    EXPECT_FALSE(c.setParameter("sizedistribution", Value(3.f)));
    EXPECT_EQ(c.sizeDistribution().size(), 2u);
    EXPECT_TRUE(c.setParameter("sizedistribution", distribution({{0.1, 1}, {1000, 1}})));
    EXPECT_TRUE(c.setParameter("sizedistribution", distribution({})));
    EXPECT_TRUE(c.sizeDistribution().empty());
    EXPECT_FALSE(c.setParameter("radius", Value(1.f)));

    // The parameters read back through a document, rows in the order given.
    ASSERT_TRUE(c.setParameter("sizedistribution", distribution({{0.3, 1}, {0.1, 4}})));
    auto read = std::dynamic_pointer_cast<Colloid>(readFirstNode(nodeDocument(c)));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->getDensity(), 0.2f);
    EXPECT_EQ(read->sizeDistribution(), c.sizeDistribution());
    EXPECT_EQ(read->getRmin(), 0.3f);
    EXPECT_EQ(read->getRmax(), 0.1f);
}

TEST_F(Colloids, VolumeOfTheDistribution)
{
    Colloid c("c");
    EXPECT_EQ(c.getVolume(), 0.f);
    ASSERT_TRUE(c.setParameter("sizedistribution", distribution({{2, 3}})));
    EXPECT_NEAR(c.getVolume(), 100.53097f, 1e-4f);
    ASSERT_TRUE(c.setParameter("sizedistribution", distribution({{1, 1}, {2, 1}})));
    EXPECT_NEAR(c.getVolume(), 33.510322f, 1e-5f);
}

TEST_F(Colloids, SeriesLengthAndDerivatives)
{
    EXPECT_EQ(Colloid::maxIteration(Complex(0.f, 0.f)), 1);
    EXPECT_EQ(Colloid::maxIteration(Complex(1.f, 0.f)), 7);
    EXPECT_EQ(Colloid::maxIteration(Complex(10.f, 0.f)), 21);
    EXPECT_EQ(Colloid::An_z_M(Complex(2.f, 0.f), 0), std::vector<Complex>{Complex(0.f, 0.f)});
    EXPECT_TRUE(Colloid::An_z_M(Complex(2.f, 0.f), -1).empty());
    // D_n(z) = psi_n'(z) / psi_n(z): D_0 = cot z.
    const auto d = Colloid::An_z_M(Complex(1.3f, 0.f), 20);
    EXPECT_NEAR(d[0].real(), std::cos(1.3) / std::sin(1.3), 1e-5);
}

// A sphere of the host's own material is no sphere at all.
TEST_F(Colloids, MatchedIndexScattersNothing)
{
    const auto rec = sphere(0.4f, 0.55f, Complex(1.33f, 0.f), Complex(1.33f, 0.f));
    for (size_t n = 0; n < rec.a.size(); ++n) {
        EXPECT_NEAR(std::abs(rec.a[n]), 0.f, 1e-6f) << n;
        EXPECT_NEAR(std::abs(rec.b[n]), 0.f, 1e-6f) << n;
    }
    EXPECT_NEAR(Colloid::scatter(rec), 0.f, 1e-8f);
    EXPECT_NEAR(Colloid::extinc(rec), 0.f, 1e-6f);
}

// Efficiencies against classical Mie theory, with the host's index scaling
// the wavelength and the relative index; an absorbing particle extinguishes
// more than it scatters, a clear one (optical theorem) exactly as much.
// (Size parameters that are whole multiples of pi are avoided: there the
// product recurrence starts from psi_0 = 0 and loses every digit.)
namespace {

// A sphere of radius r (micrometres) in a clear host of index nh at the
// wavelength lambda (micrometres).
struct SphereCase
{
    float r, lambda, nh;
    Complex mp;
};

// The record's efficiencies and asymmetry against the classical series.
void expectClassical(const SphereCase& c, const Colloid::ScatterCoefficients& rec)
{
    const double x = 2 * pi * c.r * c.nh / c.lambda;
    const Efficiencies ref = referenceMie(std::complex<double>(c.mp.real(), c.mp.imag()) / double(c.nh), x);
    const double area = pi * c.r * c.r;
    EXPECT_NEAR(Colloid::extinc(rec) / area, ref.ext, 2e-3 * ref.ext + 1e-7) << c.r << " " << c.lambda;
    EXPECT_NEAR(Colloid::scatter(rec) / area, ref.sca, 2e-3 * ref.sca + 1e-7) << c.r << " " << c.lambda;
    EXPECT_NEAR(Colloid::asym_g(rec), ref.g, 2e-3) << c.r << " " << c.lambda;
}

} // namespace

TEST_F(Colloids, CrossSectionsAgreeWithClassicalMie)
{
    const SphereCase cases[] = {
        {0.52f, 0.5f, 1.f, Complex(1.5f, 0.f)},
        {0.1f, 0.45f, 1.33f, Complex(1.59f, 0.f)},
        {1.2f, 0.7f, 1.33f, Complex(1.45f, 0.f)},
        {0.31f, 0.6f, 1.f, Complex(1.7f, 0.1f)},
        {0.05f, 0.5f, 1.f, Complex(2.f, 1.f)},
    };
    for (const SphereCase& c : cases) {
        const auto rec = sphere(c.r, c.lambda, Complex(c.nh, 0.f), c.mp);
        expectClassical(c, rec);
        const double ext = Colloid::extinc(rec), sca = Colloid::scatter(rec);
        if (c.mp.imag() == 0.f)
            EXPECT_NEAR(ext, sca, 1e-3 * sca);
        else
            EXPECT_GT(ext, sca * 1.001);
    }
}

// Size parameters at (or within rounding of) a zero of psi_n: pi, 2 pi and
// the first zero of j_2. The colloid's double-precision recurrences keep the
// classical values there, and a clear sphere extinguishes what it scatters.
TEST_F(Colloids, CoefficientsStayAccurateAtZerosOfTheBesselFunctions)
{
    for (const auto& [r, lambda] : {std::pair{0.5f, 0.5f}, std::pair{0.3f, 0.6f}, std::pair{0.5f, 0.54507f}}) {
        Colloid::ScatterCoefficients rec = sphere(r, lambda, Complex(1.f, 0.f), Complex(1.5f, 0.f));
        Colloid::preciseCoefficients(rec);
        const double x = 2 * pi * r / lambda;
        const Efficiencies ref = referenceMie(1.5, x);
        const double area = pi * r * r;
        EXPECT_NEAR(Colloid::extinc(rec) / area, ref.ext, 1e-3 * ref.ext) << x;
        EXPECT_NEAR(Colloid::scatter(rec) / area, ref.sca, 1e-3 * ref.sca) << x;
        EXPECT_NEAR(Colloid::extinc(rec), Colloid::scatter(rec), 1e-5 * Colloid::scatter(rec)) << x;
        EXPECT_NEAR(Colloid::asym_g(rec), ref.g, 1e-3) << x;
    }
}

// Spheres of a high index (|m x| above the series length, where the
// logarithmic derivatives must be started further up than the series is
// summed): titania-like spheres in air and in water, and a large absorbing
// sphere whose extinction efficiency nears 2.
TEST_F(Colloids, HighIndexSpheresKeepTheClassicalCrossSections)
{
    const SphereCase cases[] = {
        {0.45f, 0.53f, 1.f, Complex(2.5f, 0.f)},
        {0.4f, 0.45f, 1.33f, Complex(2.7f, 0.f)},
        {0.2f, 0.4f, 1.f, Complex(2.6f, 0.f)},
        {8.f, 0.5f, 1.f, Complex(1.5f, 0.f)},
        {20.f, 0.6f, 1.f, Complex(2.f, 0.05f)},
    };
    for (const SphereCase& c : cases) {
        Colloid::ScatterCoefficients rec = sphere(c.r, c.lambda, Complex(c.nh, 0.f), c.mp);
        Colloid::preciseCoefficients(rec);
        expectClassical(c, rec);
    }
}

// Spheres far below the wavelength (x from 1e-2 down to 1e-5) scatter as
// dipoles: Q_sca = 8/3 x^4 |K|^2 and Q_abs = 4 x Im K, K = (m^2 - 1) /
// (m^2 + 2). A clear one absorbs nothing, so its extinction is its
// scattering, some 1e-20 of its geometric cross-section at the smallest x:
// the coefficients' real parts, of order x^6, must not drown in the rounding
// of their imaginary parts of order x^3.
TEST_F(Colloids, SpheresFarBelowTheWavelengthScatterAsDipoles)
{
    const float lambda = 0.5f;
    for (const Complex mp : {Complex(1.5f, 0.f), Complex(1.7f, 0.1f)}) {
        const std::complex<double> m(mp.real(), mp.imag()), m2 = m * m;
        const std::complex<double> K = (m2 - 1.0) / (m2 + 2.0);
        // 8e-4 and 7.9e-4 lie on either side of where the series gives way
        // to the dipole's closed form.
        for (const float r : {1e-3f, 8e-4f, 7.9e-4f, 1e-4f, 1e-5f, 1e-6f}) {
            Colloid::ScatterCoefficients rec = sphere(r, lambda, Complex(1.f, 0.f), mp);
            Colloid::preciseCoefficients(rec);
            const double x = 2 * pi * r / lambda, area = pi * double(r) * r;
            const double qsca = 8.0 / 3.0 * std::pow(x, 4) * std::norm(K), qabs = 4 * x * K.imag();
            const double sca = Colloid::scatter(rec) / area, ext = Colloid::extinc(rec) / area;
            EXPECT_NEAR(sca, qsca, 2e-3 * qsca) << r << " " << mp;
            EXPECT_NEAR(ext, qsca + qabs, 2e-3 * (qsca + qabs)) << r << " " << mp;
            // The dipole's phase function, 3 (1 + mu^2) / (16 pi), no asymmetry.
            const std::vector<float> p = Colloid::phase_func(rec, {1.f, 0.f, -1.f});
            EXPECT_NEAR(p[0], 6 / (16 * pi), 1e-3) << r;
            EXPECT_NEAR(p[1], 3 / (16 * pi), 1e-3) << r;
            EXPECT_NEAR(p[2], 6 / (16 * pi), 1e-3) << r;
            EXPECT_NEAR(Colloid::asym_g(rec), 0.0, 1e-3) << r;
        }
    }
}

// The phase function is a density over the sphere whose mean cosine is the
// asymmetry parameter.
TEST_F(Colloids, PhaseFunctionIsNormalisedAndItsMeanCosineIsTheAsymmetry)
{
    const auto rec = sphere(0.6f, 0.55f, Complex(1.33f, 0.f), Complex(1.59f, 0.f));
    const int steps = 20000;
    std::vector<float> mu(steps + 8 - steps % 8 + 8);
    for (size_t i = 0; i < mu.size(); ++i)
        mu[i] = std::min(1.f, static_cast<float>(-1.0 + 2.0 * i / steps));
    const std::vector<float> p = Colloid::phase_func(rec, mu);
    ASSERT_EQ(p.size(), mu.size());
    double total = 0, first = 0;
    for (int i = 0; i < steps; ++i) {
        const double a = mu[i], b = mu[i + 1];
        total += 2 * pi * (b - a) * 0.5 * (p[i] + p[i + 1]);
        first += 2 * pi * (b - a) * 0.5 * (a * p[i] + b * p[i + 1]);
    }
    EXPECT_NEAR(total, 1.0, 2e-3);
    EXPECT_NEAR(first, Colloid::asym_g(rec), 3e-3);
    // A cosine list that is no multiple of eight is evaluated all the same.
    const std::vector<float> three = Colloid::phase_func(rec, {1.f, 0.f, -1.f});
    EXPECT_EQ(three[0], p[steps]);
    EXPECT_EQ(three.size(), 3u);

    // A series of one order has no asymmetry and a 0/0 phase function.
    Colloid::ScatterCoefficients one = sphere(0.f, 0.5f, Complex(1.f, 0.f), Complex(1.5f, 0.f));
    EXPECT_TRUE(std::isnan(Colloid::asym_g(one)));
}

// A single radius is one sphere at the number density density / volume;
// scaling the relative values changes nothing; no radius gives nothing.
TEST_F(Colloids, PropertiesIntegrateOverTheDistribution)
{
    const std::vector<float> mu{1.f, 0.5f, 0.f, -0.5f, -1.f, 0.9f, 0.1f, -0.9f};
    NADielectricFunc host("Host", 1.33f, 0.f);
    ASSERT_TRUE(host.prepare(*PrepareData::prepareNode(lo, hi)));
    const float lambda = 5.5e-7f;
    auto single = preparedColloid(1.59f, 0.f, 1e-3f, {{0.25, 7}});
    const ColloidProperties p = single->getColloidProperties(host, lambda, mu);
    const auto rec = sphere(0.25f, 0.55f, Complex(1.33f, 0.f), Complex(1.59f, 0.f));
    const double number = 1e-3 / (4.0 / 3.0 * pi * 0.25 * 0.25 * 0.25);
    EXPECT_NEAR(p.scattering, number * Colloid::scatter(rec), 1e-4 * p.scattering);
    EXPECT_NEAR(p.extinction, number * Colloid::extinc(rec), 1e-4 * p.extinction);
    EXPECT_NEAR(p.asymmetry, Colloid::asym_g(rec), 1e-5);
    const std::vector<float> phase = Colloid::phase_func(rec, mu);
    for (size_t j = 0; j < mu.size(); ++j)
        EXPECT_NEAR(p.phase[j], phase[j], 1e-5f * phase[j]);

    auto a = preparedColloid(1.59f, 0.f, 1e-3f, {{0.1, 1}, {0.2, 3}, {0.4, 2}});
    auto b = preparedColloid(1.59f, 0.f, 1e-3f, {{0.1, 10}, {0.2, 30}, {0.4, 20}});
    const ColloidProperties pa = a->getColloidProperties(host, lambda, mu);
    const ColloidProperties pb = b->getColloidProperties(host, lambda, mu);
    EXPECT_NEAR(pa.scattering, pb.scattering, 1e-5 * pa.scattering);
    EXPECT_NEAR(pa.extinction, pb.extinction, 1e-5 * pa.extinction);
    EXPECT_NEAR(pa.asymmetry, pb.asymmetry, 1e-5);

    auto none = preparedColloid(1.59f, 0.f, 1e-3f, {});
    const ColloidProperties pn = none->getColloidProperties(host, lambda, mu);
    EXPECT_EQ(pn.scattering, 0.f);
    EXPECT_EQ(pn.extinction, 0.f);
    EXPECT_EQ(pn.bulk, 0.f);
    EXPECT_EQ(pn.asymmetry, 0.f);
    EXPECT_EQ(pn.phase, std::vector<float>(mu.size(), 0.f));

    // Radius 0 scatters nothing instead of dividing by a zero size.
    auto zero = preparedColloid(1.59f, 0.f, 1e-3f, {{0, 1}, {0.2, 1}});
    const ColloidProperties pz = zero->getColloidProperties(host, lambda, mu);
    EXPECT_TRUE(std::isfinite(pz.scattering));
    EXPECT_GT(pz.scattering, 0.f);

    auto absorbing = preparedColloid(1.5f, 0.01f, 1e-3f, {{0.2, 1}});
    EXPECT_TRUE(std::isfinite(absorbing->getColloidProperties(host, 1e-7f, mu).extinction));
    EXPECT_NEAR(absorbing->getnmax(), 0.01 / 0.38, 0.01 / 0.38 * 0.01); // largest at the shortest wavelength
}
