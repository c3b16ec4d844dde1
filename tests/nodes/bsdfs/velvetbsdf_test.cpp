// The velvet BSDF: the series against its closed form, reciprocity and
// energy of a white surface, the alpha cut-out, and the parameters.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "nodes/bsdfs/velvetbsdf.h"
#include "nodes/filtershaders/constantfiltershader.h"
#include "nodes/scalarshaders/uniformscalarshader.h"
#include "tests/nodes/bsdfs/bsdftestsupport.h"
#include "tests/nodes/bsdfs/directionchi2.h"
#include "tests/support/logcapture.h"

using namespace BsdfTest;
using GableTypes::Value;

namespace {

class Velvet : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
};

std::unique_ptr<VelvetBsdf> velvet(std::shared_ptr<AbstractFilterShader> diffuse, float sigma, float rebounce = 0.8f,
                                   float spread = 1.6f)
{
    auto b = std::make_unique<VelvetBsdf>("v");
    EXPECT_TRUE(b->setChild(diffuse));
    EXPECT_TRUE(b->setChild(std::make_shared<UniformScalarShader>("sigma", sigma)));
    EXPECT_TRUE(b->setParameter("rebounce", Value(double(rebounce))));
    EXPECT_TRUE(b->setParameter("spread", Value(double(spread))));
    EXPECT_TRUE(b->prepare(*context()));
    return b;
}

// The single-scattering lobe in double precision: G(s) / (2 pi L(s)).
double singleOrder(double x, double y, double s)
{
    const double m = std::min(x, y);
    auto e = [&](double t) { return std::exp(-t * t / (2 * s * s)); };
    // E(m) - E(m + 1) of E(t) = erf(t / (s sqrt 2)), by the complements.
    auto Ec = [&](double t) { return std::erfc(t / (s * std::sqrt(2.0))); };
    const double L = s / std::sqrt(M_PI) * (e(m) - e(m + 1)) + m / 2 * (Ec(m + 1) - Ec(m));
    const double G = std::exp(-(x + y) * (x + y) / (2 * s * s)) / (std::sqrt(M_PI) * s);
    return G / (2 * M_PI * L);
}

Vec3f direction(float z, float phi)
{
    const float r = std::sqrt(1.f - z * z);
    return Vec3f(r * std::cos(phi), r * std::sin(phi), z);
}

TEST_F(Velvet, SeriesCoefficients)
{
    // Without rebounce only the first order is left, in closed form.
    auto single = velvet(std::make_shared<ConstantFilterShader>("diffuse", 0.5f), 0.4f, 0.f);
    for (auto [x, y] : {std::pair{0.9f, 0.3f}, std::pair{0.2f, 0.2f}, std::pair{1.f, 0.05f}}) {
        const auto c = single->brdf(x, y, 0.4f);
        EXPECT_NEAR(c[0], singleOrder(x, y, 0.4), 1e-5 * singleOrder(x, y, 0.4) + 1e-9);
        EXPECT_EQ(c[1], 0.f);
        EXPECT_EQ(c[2], 0.f);
        EXPECT_EQ(c[3], 0.f);
    }
    // Spread 1 and full rebounce: every order has the same lobe, and
    // the carried share goes down geometrically with the same ratio.
    auto same = velvet(std::make_shared<ConstantFilterShader>("diffuse", 0.5f), 0.5f, 1.f, 1.f);
    const auto c = same->brdf(0.7f, 0.4f, 0.5f);
    ASSERT_GT(c[0], 0.f);
    const double rho = 1.0 - c[0] / singleOrder(0.7, 0.4, 0.5);
    EXPECT_NEAR(c[1] / c[0], rho, 1e-4);
    EXPECT_NEAR(c[2] / c[1], rho, 1e-4);
    EXPECT_NEAR(c[3] / c[2], rho / (1 - rho), 1e-3); // the last order keeps all it carries

    // Grazing directions and widths that are no lobe give nothing.
    for (auto [x, y, s] : {std::tuple{0.f, 0.5f, 0.5f}, std::tuple{0.5f, 0.f, 0.5f}, std::tuple{0.5f, 0.5f, 0.f},
                           std::tuple{0.5f, 0.5f, -1.f}}) {
        for (float v : same->brdf(x, y, s))
            EXPECT_EQ(v, 0.f);
    }
}

TEST_F(Velvet, FloatErrorFunctionsKeepTheirBound)
{
    // The value's error function and its complement, against the double
    // ones: erf within 1.8e-7 of itself, erfc within 4.7e-7 (1 + z^2) of
    // itself (the rounding of z^2 carried into exp(-z^2)) while it is a
    // normal float, which every float z in [0, 12] keeps.
    for (int i = 0; i <= 400000; ++i) {
        const float z = i == 0 ? 1e-30f : float(i) * 2.4e-5f;
        const auto [e, c] = VelvetBsdf::erfAndErfc(z);
        const double re = std::erf(double(z)), rc = std::erfc(double(z));
        ASSERT_LE(std::fabs(e - re), 1.8e-7 * re) << z;
        if (rc > 1e-38) {
            ASSERT_LE(std::fabs(c - rc), 4.7e-7 * (1.0 + double(z) * z) * rc) << z;
        }
    }
}

TEST_F(Velvet, NarrowLobesKeepTheirValueWellAboveGrazing)
{
    // The first order in closed form wherever it is a normal float: for a
    // narrow lobe its normalisation L is the small difference of terms
    // near 1 (erf of m / s close to 1), which the float error function
    // lost, off by a factor of 3 or all noise.
    auto single = velvet(std::make_shared<ConstantFilterShader>("diffuse", 0.5f), 0.05f, 0.f);
    for (float sigma : {0.05f, 0.2f, 1.f, 5.f})
        for (float x : {0.01f, 0.1f, 0.3f, 0.7f, 1.f})
            for (float y : {0.02f, 0.25f, 0.5f, 1.f}) {
                const double expected = singleOrder(x, y, sigma);
                if (!(expected > 1e-37))
                    continue;
                EXPECT_NEAR(single->brdf(x, y, sigma)[0], expected, 1e-5 * expected) << sigma << " " << x << " " << y;
            }
}

TEST_F(Velvet, ReciprocalAndEnergyBounded)
{
    // A white velvet swaps its directions freely and gives back at most
    // what arrives, for narrow and wide lobes.
    for (float sigma : {0.2f, 0.5f, 1.f}) {
        SCOPED_TRACE(sigma);
        auto bsdf = velvet(std::make_shared<ConstantFilterShader>("diffuse", 1.f), sigma, 1.f);
        for (float z : {0.95f, 0.5f, 0.1f}) {
            const Vec3f kE = direction(z, 0.f);
            double total = 0.0;
            constexpr int nz = 64, nphi = 32;
            for (int iz = 0; iz < nz; ++iz)
                for (int ip = 0; ip < nphi; ++ip) {
                    const float zl = (iz + 0.5f) / nz;
                    const Vec3f kL = direction(zl, 2.f * float(M_PI) * (ip + 0.5f) / nphi);
                    StokesVectors a = unitStokes(), b = unitStokes();
                    bsdf->multiply(&a, pair(kE, kL, AbstractBsdf::NonSpecular));
                    bsdf->multiply(&b, pair(kL, kE, AbstractBsdf::NonSpecular));
                    ASSERT_NEAR(intensity(a), intensity(b), 1e-6f * intensity(a));
                    total += intensity(a) * zl * (1.0 / nz) * (2.0 * M_PI / nphi);
                }
            EXPECT_GT(total, 0.0);
            EXPECT_LE(total, 1.0) << z;
        }
    }
}

TEST_F(Velvet, DrawsAfterItsLobesWithTheDensityItReports)
{
    // Narrow, default and wide lobes, every order kept or none, from near
    // the normal and near grazing, both path kinds and a mutating sampler.
    struct Case
    {
        float sigma, rebounce, spread;
        float z;
        bool eyePath, metropolis;
    };
    const Case cases[] = {
        {1.f, 0.8f, 1.6f, 0.7f, true, false},  {0.05f, 0.8f, 1.6f, 0.1f, false, false},
        {0.2f, 1.f, 5.f, 0.5f, true, false},   {5.f, 0.f, 1.f, 0.05f, false, false},
        {0.3f, 0.8f, 1.6f, 0.3f, true, true},  {0.f, 0.8f, 1.6f, 0.6f, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "sigma " << c.sigma << " rebounce " << c.rebounce << " spread "
                                        << c.spread << " z " << c.z << " metropolis " << c.metropolis);
        auto bsdf = velvet(std::make_shared<ConstantFilterShader>("diffuse", 0.9f), c.sigma, c.rebounce, c.spread);
        RandomSampler sampler(17, c.metropolis);
        const Bounce b = vertex(direction(c.z, 0.4f), c.eyePath, false, c.metropolis);
        const Chi2Result chi = sampledAgainstPdf(*bsdf, b, sampler, 100000, 16);
        EXPECT_LT(chi.chi2, chi.threshold);
        // The height law is a density on [0, 1] and heightOf its inverse
        // distribution.
        double mass = 0.0, below = 0.0;
        const double cut = bsdf->heightOf(c.z, c.sigma, 0.3);
        constexpr int n = 200000;
        for (int i = 0; i < n; ++i) {
            const double y = (i + 0.5) / n;
            mass += bsdf->heightDensity(c.z, c.sigma, y) / n;
            below += y < cut ? bsdf->heightDensity(c.z, c.sigma, y) / n : 0.0;
        }
        EXPECT_NEAR(mass, 1.0, 1e-4);
        EXPECT_NEAR(below, 0.3, 1e-3);
    }
}

TEST_F(Velvet, ABounceWeighsBoundedAmounts)
{
    // The weight f cos / pdf of a drawn direction, for a white velvet: what
    // a path carries on from the bounce. Drawn uniformly over the
    // hemisphere it reached 8 for sigma 0.05 at grazing (drawn by the
    // cosine law, 127); in a room whose roulette keeps a path with about
    // the reflectance, a mean square weight above the reflectance makes the
    // paths' variance grow with every bounce. Over the settings' range,
    // the draw keeps the weight below 2 and its mean square, at a
    // reflectance of 0.9, below 0.95 of the roulette's survival 0.99 * 0.9.
    const float sigmas[] = {0.005f, 0.05f, 0.2f, 1.f, 5.f};
    const float rebounces[] = {0.f, 0.8f, 1.f};
    const float spreads[] = {1.f, 1.6f, 5.f};
    const float heights[] = {1e-4f, 0.02f, 0.1f, 0.4f, 1.f};
    double worst = 0.0, worstSquare = 0.0;
    for (float sigma : sigmas)
        for (float rebounce : rebounces)
            for (float spread : spreads)
                for (float reflectance : {1.f, 0.9f}) {
                    auto bsdf = velvet(std::make_shared<ConstantFilterShader>("diffuse", reflectance), sigma,
                                       rebounce, spread);
                    for (float z : heights) {
                        // The mean square over the drawing law by its
                        // inverse distribution, the largest weight at every
                        // point of it.
                        constexpr int n = 500;
                        double square = 0.0;
                        for (int i = 0; i < n; ++i) {
                            const double y = std::max(1e-6, bsdf->heightOf(z, sigma, (i + 0.5) / n));
                            const Bounce b =
                                pair(direction(z, 0.f), direction(float(y), 2.f), AbstractBsdf::NonSpecular);
                            StokesVectors sv = unitStokes();
                            bsdf->multiply(&sv, b);
                            const double w = intensity(sv) * b.kLt.z / pdfOf(*bsdf, b);
                            ASSERT_TRUE(std::isfinite(w)) << sigma << " " << z << " " << y;
                            if (reflectance == 1.f)
                                worst = std::max(worst, w);
                            square += w * w / n;
                        }
                        if (reflectance == 0.9f)
                            worstSquare = std::max(worstSquare, square / (0.99 * 0.9));
                    }
                }
    EXPECT_LT(worst, 2.0);
    EXPECT_LT(worstSquare, 0.95);
}

TEST_F(Velvet, AlphaCutsTheSurfaceOut)
{
    struct Case
    {
        const char* name;
        std::shared_ptr<AbstractFilterShader> shader;
        float alpha;
    };
    const Case cases[] = {
        {"no alpha", std::make_shared<ConstantFilterShader>("diffuse", 0.4f), 1.f},
        {"half cut", std::make_shared<AlphaShader>("diffuse", 0.4f, 0.3f), 0.3f},
        {"fully cut", std::make_shared<AlphaShader>("diffuse", 0.4f, 0.f), 0.f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto bsdf = velvet(c.shader, 0.5f);
        const bool hasAlpha = c.shader->hasAlpha();
        const Vec3f kE = direction(0.6f, 1.f);
        Bounce b = vertex(kE);
        EXPECT_EQ(bsdf->hasZeroTransmission(b), c.alpha == 1.f);
        EXPECT_EQ(bsdf->isPureSpecular(b), c.alpha == 0.f);
        EXPECT_EQ(bsdf->mayHavePassthrough(false), hasAlpha);
        EXPECT_FLOAT_EQ(bsdf->passthroughProba(b, kE), hasAlpha ? 1.f - c.alpha : 0.f);
        EXPECT_FLOAT_EQ(bsdf->decay(b, kE, true), (1.f - c.alpha) + c.alpha * 0.4f);

        RandomSampler sampler(5);
        const int n = 20000;
        int through = 0;
        for (int i = 0; i < n; ++i) {
            bsdf->samplePdf(&b, &sampler);
            if (b.directionState == AbstractBsdf::Passthrough) {
                ++through;
                ASSERT_NEAR((b.kL + b.kE).length(), 0.f, 1e-6f);
                continue;
            }
            ASSERT_EQ(b.directionState, AbstractBsdf::NonSpecular);
            ASSERT_GT(b.kLt.z, 0.f);
            EXPECT_NEAR(pdfOf(*bsdf, b), c.alpha * bsdf->heightDensity(0.6f, 0.5f, b.kLt.z) / (2 * M_PI), 1e-6);
        }
        const double q = 1.0 - c.alpha;
        EXPECT_NEAR(through / double(n), q, 4.0 * std::sqrt(q * (1 - q) / n) + 1e-12);

        // A passthrough carries 1 - alpha over the cosine; opposite sides nothing.
        Bounce pass = pair(kE, -kE, AbstractBsdf::Passthrough);
        EXPECT_FLOAT_EQ(bsdf->pdf(pass, kE, -kE, true), 1.f - c.alpha);
        StokesVectors sv = unitStokes();
        bsdf->multiply(&sv, pass);
        EXPECT_NEAR(intensity(sv), (1.f - c.alpha) / 0.6f, 1e-5f);
        StokesVectors opposite = unitStokes();
        const Bounce wrong = pair(kE, Vec3f(0.f, 0.f, -1.f), AbstractBsdf::NonSpecular);
        bsdf->multiply(&opposite, wrong);
        EXPECT_EQ(intensity(opposite), 0.f);
        EXPECT_EQ(bsdf->pdf(wrong, kE, Vec3f(0.f, 0.f, -1.f), true), 0.f);
    }
    // A grazing passthrough carries nothing rather than an infinity.
    auto cut = velvet(std::make_shared<AlphaShader>("diffuse", 0.4f, 0.5f), 0.5f);
    StokesVectors sv = unitStokes();
    cut->multiply(&sv, pair(Vec3f(1.f, 0.f, 0.f), Vec3f(-1.f, 0.f, 0.f), AbstractBsdf::Passthrough));
    EXPECT_EQ(intensity(sv), 0.f);
}

TEST_F(Velvet, ParametersAndChildren)
{
    VelvetBsdf b("v");
    struct Case
    {
        const char* name;
        Value value;
        float stored;
        bool accepted;
    };
    const Case cases[] = {{"spread", Value(7.0), 5.f, true},      {"spread", Value(0.5), 1.f, true},
                          {"spread", Value(2.5), 2.5f, true},     {"spread", Value("wide"), 1.f, false},
                          {"rebounce", Value(-0.5), 0.f, true},   {"rebounce", Value(1.5), 1.f, true},
                          {"rebounce", Value("abc"), 1.f, false}, {"rebounce", Value(0.25), 0.25f, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(b.setParameter(c.name, c.value), c.accepted);
        EXPECT_FLOAT_EQ(std::string(c.name) == "spread" ? b.spread : b.rebounce, c.stored);
    }
    EXPECT_FALSE(b.setParameter("sigma", Value(1.0)));
    const auto params = b.parameters();
    ASSERT_EQ(params.size(), 2u);
    EXPECT_EQ(params[0]->name(), "rebounce");
    EXPECT_EQ(params[0]->unit(), "m");
    EXPECT_EQ(params[1]->name(), "spread");

    for (const char* child : {"diffuse", "sigma"}) {
        SCOPED_TRACE(child);
        VelvetBsdf missing("m");
        ASSERT_TRUE(missing.removeChild(child));
        EXPECT_FALSE(missing.prepare(*context()));
    }
    LogScope log;
    VelvetBsdf bright("b");
    ASSERT_TRUE(bright.setChild(std::make_shared<ConstantFilterShader>("diffuse", 1.5f)));
    EXPECT_TRUE(bright.prepare(*context()));
    EXPECT_TRUE(log.contains("Velvet BSDF may have unphysical diffuse values above 1"));
}

} // namespace
