// The glossy BSDF: samples against its reported density, the coat's
// polarisation at Brewster's angle, the clear-coat limit and its guards.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "nodes/bsdfs/glossybsdf.h"
#include "nodes/filtershaders/constantfiltershader.h"
#include "nodes/roughnesses/ashikhminshirleyroughness.h"
#include "nodes/roughnesses/flatroughness.h"
#include "nodes/roughnesses/phongroughness.h"
#include "nodes/roughnesses/wardroughness.h"
#include "nodes/scalarshaders/uniformscalarshader.h"
#include "tests/nodes/bsdfs/bsdftestsupport.h"
#include "tests/nodes/bsdfs/directionchi2.h"
#include "tests/support/logcapture.h"

using namespace BsdfTest;
using GableTypes::Value;

namespace {

// Builds small glossy nodes and compares their sampling, density, value and decay with histograms
// or closed-form numbers. Children and parameters go in first, then prepare, and only then are the
// nodes queried. A draw writes its direction state and light direction into the Bounce, which the
// density and multiply calls then read; pairs with hand-picked directions skip the draw. The
// fixture holds no state beyond the node types registered once before the first test, so the tests
// share no nodes.
class Glossy : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
};

// A glossy BSDF of base colour rho and coat index ior; exponent 0 means a
// flat (mirror) coat.
std::unique_ptr<GlossyBsdf> glossy(float rho, float ior, float exponent, float sigma = -1.f)
{
    auto b = std::make_unique<GlossyBsdf>("g");
    // The checks here are EXPECT because gtest's ASSERT macros need a function returning void; a
    // failed step is reported and building goes on.
    EXPECT_TRUE(b->setChild(std::make_shared<ConstantFilterShader>("diffuse", rho)));
    EXPECT_TRUE(b->setParameter("ior", Value(double(ior))));
    if (exponent > 0.f) {
        auto r = std::make_shared<PhongRoughness>("roughness");
        EXPECT_TRUE(r->setChild(std::make_shared<UniformScalarShader>("exponent", exponent)));
        EXPECT_TRUE(b->setChild(r));
    } else {
        EXPECT_TRUE(b->setChild(std::make_shared<FlatRoughness>("roughness")));
    }
    // A negative sigma, the default, adds no child. Zero does add one, which lets a test compare
    // Oren-Nayar at sigma 0 with the plain base.
    if (sigma >= 0.f) {
        EXPECT_TRUE(b->setChild(std::make_shared<UniformScalarShader>("sigma", sigma)));
    }
    EXPECT_TRUE(b->prepare(*context()));
    return b;
}

// Pearson chi-square test: the density integrated over cells of the upper hemisphere predicts the
// counts of 200000 draws. The metropolis flag goes to the vertex, the pairs and the sampler alike,
// so density and draws are compared under the same setting.
TEST_F(Glossy, SamplesFollowTheReportedDensity)
{
    struct Case
    {
        const char* name;
        float rho, ior, exponent;
        bool metropolis;
    };
    const Case cases[] = {
        {"coat over grey", 0.3f, 1.5f, 20.f, false},
        {"coat over grey, uniform base sampling", 0.3f, 1.5f, 20.f, true},
        {"strong coat over black", 0.f, 3.f, 8.f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto bsdf = glossy(c.rho, c.ior, c.exponent);
        Bounce b = vertex(Vec3f(0.6f, -0.1f, 0.5f), true, false, c.metropolis);
        // Read back from the vertex, so the density is asked about exactly the direction the draws
        // start from.
        const Vec3f from = b.kEt;
        // Bands of equal height in z have equal solid angle, so the 160 cells are equally large.
        // Each is integrated at the midpoints of 8 by 8 subcells.
        constexpr int nz = 10, nphi = 16, sub = 8;
        std::vector<double> expected(nz * nphi, 0.0), observed(nz * nphi, 0.0);
        for (int iz = 0; iz < nz; ++iz)
            for (int ip = 0; ip < nphi; ++ip)
                for (int a = 0; a < sub; ++a)
                    for (int q = 0; q < sub; ++q) {
                        const double z = (iz + (a + 0.5) / sub) / nz;
                        const double phi = 2.0 * M_PI * (ip + (q + 0.5) / sub) / nphi;
                        const double r = std::sqrt(1.0 - z * z);
                        const Vec3f to(float(r * std::cos(phi)), float(r * std::sin(phi)), float(z));
                        const Bounce e = pair(from, to, AbstractBsdf::NonSpecular, true, false, c.metropolis);
                        // The solid angle element is dz dphi, here 1/80 times 2 pi/128, about
                        // 6.1e-4 sr per midpoint. The sum is the probability of landing in the
                        // cell.
                        expected[iz * nphi + ip] +=
                            bsdf->pdf(e, from, to, true) * (1.0 / (nz * sub)) * (2.0 * M_PI / (nphi * sub));
                    }
        RandomSampler sampler(77, c.metropolis);
        const int n = 200000;
        for (int i = 0; i < n; ++i) {
            bsdf->samplePdf(&b, &sampler);
            ASSERT_EQ(b.directionState, AbstractBsdf::NonSpecular);
            ASSERT_GE(b.kLt.z, 0.f);
            double phi = std::atan2(b.kLt.y, b.kLt.x) / (2.0 * M_PI);
            // atan2 gives turns from -0.5 to 0.5; subtracting the floor wraps them, so -0.25
            // becomes 0.75 and matches the azimuth order of the expected cells.
            phi -= std::floor(phi);
            // The clamps keep the upper edges inside the table: z = 1 gives band 10, which is
            // counted in band 9.
            observed[std::min(nz - 1, int(b.kLt.z * nz)) * nphi + std::min(nphi - 1, int(phi * nphi))] += 1.0;
        }
        double chi2 = 0.0, pooledE = 0.0, pooledO = 0.0;
        int cells = 0;
        for (size_t k = 0; k < expected.size(); ++k) {
            const double e = expected[k] * n;
            // The chi-square law is a poor fit for cells with few expected hits, so those below 20
            // are merged into one pooled cell.
            if (e < 20.0) {
                pooledE += e;
                pooledO += observed[k];
                continue;
            }
            chi2 += (observed[k] - e) * (observed[k] - e) / e;
            ++cells;
        }
        // The floor of 1 avoids 0 / 0 when nothing was pooled, and still penalises draws that land
        // where the density is zero.
        chi2 += (pooledO - pooledE) * (pooledO - pooledE) / std::max(pooledE, 1.0);
        ++cells;
        const double dof = cells - 1;
        // Wilson-Hilferty approximation of the chi-square quantile; 3.09 standard deviations leave
        // about 0.1% above. With 160 degrees of freedom the limit is about 221.
        const double h = 2.0 / (9.0 * dof);
        EXPECT_LT(chi2, dof * std::pow(1.0 - h + 3.09 * std::sqrt(h), 3.0)) << cells << " cells";
    }
}

TEST_F(Glossy, MirrorCoatPolarisesAtBrewstersAngle)
{
    // At tan(theta) = n the p reflectance vanishes: unpolarised light comes
    // back fully s-polarised, with the Fresnel s reflectance.
    auto bsdf = glossy(0.f, 1.5f, 0.f);
    EXPECT_TRUE(bsdf->polarized());
    const double theta = std::atan(1.5);
    const Vec3f from(float(std::sin(theta)), 0.f, float(std::cos(theta)));
    Bounce b = vertex(from);
    RandomSampler sampler;
    bsdf->samplePdf(&b, &sampler);
    ASSERT_EQ(b.directionState, AbstractBsdf::SpecularReflection);
    // Over a black base the mirror is the only lobe with weight, so its discrete probability is
    // exactly 1.
    EXPECT_EQ(pdfOf(*bsdf, b), 1.f);
    StokesVectors sv = unitStokes();
    bsdf->multiply(&sv, b);
    const double cosT = std::sqrt(1.0 - std::pow(std::sin(theta) / 1.5, 2.0));
    // For n = 1.5 this is -5/13, about -0.385, so the expected intensity is half its square, about
    // 0.074.
    const double rs = (std::cos(theta) - 1.5 * cosT) / (std::cos(theta) + 1.5 * cosT);
    // The value of a specular bounce carries a division by the cosine; multiplying by it gives
    // back the plain reflectance.
    const float I = intensity(sv) * std::fabs(b.kLt.z);
    EXPECT_NEAR(I, 0.5 * rs * rs, 1e-5);
    EXPECT_NEAR(std::fabs(sv.vectors[0].y[0] / sv.vectors[0].x[0]), 1.f, 1e-4f);
}

TEST_F(Glossy, ClearCoatLimitsAndGuards)
{
    // Index 1: no coat at all, a Lambertian base.
    auto bare = glossy(0.5f, 1.f, 20.f);
    RandomSampler sampler(3);
    Bounce b = vertex(Vec3f(0.2f, 0.3f, 0.9f));
    for (int i = 0; i < 100; ++i) {
        bare->samplePdf(&b, &sampler);
        // 0.31830987 is 1 / pi. The density includes the cosine, while the value checked below is
        // rho / pi without it, about 0.159.
        ASSERT_NEAR(pdfOf(*bare, b), b.kLt.z * 0.31830987f, 1e-6f);
        StokesVectors sv = unitStokes();
        bare->multiply(&sv, b);
        ASSERT_NEAR(intensity(sv), 0.5f * 0.31830987f, 1e-6f);
    }
    // A coat of index 1 over black gives both lobes no weight: the base lobe
    // is used, not 0 / 0.
    auto black = glossy(0.f, 1.f, 20.f);
    EXPECT_NEAR(pdfOf(*black, pair(Vec3f(0.f, 0.f, 1.f), Vec3f(0.f, 0.6f, 0.8f), AbstractBsdf::NonSpecular)),
                0.8f * 0.31830987f, 1e-6f);
    // An Oren-Nayar base of sigma 0 is the Lambertian one.
    auto smooth = glossy(0.5f, 1.f, 20.f, 0.f);
    StokesVectors sv = unitStokes();
    smooth->multiply(&sv, pair(Vec3f(0.f, 0.6f, 0.8f), Vec3f(0.6f, 0.f, 0.8f), AbstractBsdf::NonSpecular));
    EXPECT_NEAR(intensity(sv), 0.5f * 0.31830987f, 1e-6f);
    // The decay: coat reflectance plus the base behind it.
    auto coated = glossy(0.4f, 1.5f, 20.f);
    const float F = coated->reflectionCoefficient(1.f);
    // At normal incidence ((1.5 - 1) / (1.5 + 1))^2 = 0.04, so the decay below is 0.04 + 0.96 *
    // 0.4 = 0.424.
    EXPECT_NEAR(F, 0.04f, 1e-6f);
    EXPECT_NEAR(coated->decay(b, Vec3f(0.f, 0.f, 1.f), true), F + (1.f - F) * 0.4f, 1e-6f);
}

TEST_F(Glossy, ARoughBaseSeenNearGrazingGivesFiniteValues)
{
    // Oren-Nayar factors above 1 (toward the light, near grazing) against
    // a coat that reflects almost everything there: the base's series of
    // reflections inside the coat, 1 / (1 - rho F), must not turn infinite
    // or negative.
    for (float exponent : {0.f, 30.f}) {
        auto b = glossy(0.95f, 1.52f, exponent, 1.f);
        for (float zE : {0.002f, 0.01f, 0.05f, 0.2f})
            for (float zL : {0.002f, 0.01f, 0.05f, 0.2f})
                for (float phi : {0.f, 0.3f, 3.f}) {
                    const float sE = std::sqrt(1.f - zE * zE), sL = std::sqrt(1.f - zL * zL);
                    const Vec3f kE(sE, 0.f, zE), kL(sL * std::cos(phi), sL * std::sin(phi), zL);
                    StokesVectors sv = unitStokes();
                    b->multiply(&sv, pair(kE, kL, AbstractBsdf::NonSpecular));
                    const float v = intensity(sv);
                    EXPECT_TRUE(std::isfinite(v) && v >= 0.f)
                        << "exponent " << exponent << " zE " << zE << " zL " << zL << " phi " << phi << ": " << v;
                }
    }
}

TEST_F(Glossy, AlphaParameterAndChildren)
{
    GlossyBsdf cut("c");
    // An alpha of 0.25 lets 0.75 of the light straight through. The roughness child is left at the
    // constructor's default.
    ASSERT_TRUE(cut.setChild(std::make_shared<AlphaShader>("diffuse", 0.5f, 0.25f)));
    ASSERT_TRUE(cut.prepare(*context()));
    RandomSampler sampler(9);
    Bounce b = vertex(Vec3f(0.f, 0.3f, 0.9f));
    int through = 0;
    for (int i = 0; i < 4000; ++i) {
        cut.samplePdf(&b, &sampler);
        through += b.directionState == AbstractBsdf::Passthrough ? 1 : 0;
    }
    // The standard error over 4000 draws is about 0.007, so the tolerance is a little over four of
    // them.
    EXPECT_NEAR(through / 4000.0, 0.75, 0.03);
    const Bounce p = pair(Vec3f(0.f, 0.6f, 0.8f), Vec3f(0.f, -0.6f, -0.8f), AbstractBsdf::Passthrough);
    EXPECT_FLOAT_EQ(pdfOf(cut, p), 0.75f);
    StokesVectors sv = unitStokes();
    cut.multiply(&sv, p);
    // Divided by the cosine 0.8, as for a mirror bounce, so the cosine factor applied later
    // cancels: 0.9375.
    EXPECT_FLOAT_EQ(sv.scale, 0.75f / 0.8f);
    EXPECT_TRUE(cut.mayHavePassthrough(false));
    EXPECT_FLOAT_EQ(cut.passthroughProba(p, p.kE), 0.75f);

    GlossyBsdf g("g");
    EXPECT_EQ(g.ior, 1.52f);
    EXPECT_TRUE(g.setParameter("ior", Value(2.0)));
    EXPECT_FALSE(g.setParameter("ior", Value("x")));
    // A refused value does not keep the earlier 2: the index falls to 1, which means no coat.
    EXPECT_EQ(g.ior, 1.f);
    {
        LogScope log;
        GlossyBsdf bright("b");
        ASSERT_TRUE(bright.setChild(std::make_shared<ConstantFilterShader>("diffuse", 1.2f)));
        // Values above 1 bring one warning, but preparation still succeeds.
        EXPECT_TRUE(bright.prepare(*context()));
        EXPECT_EQ(log.count("Glossy BSDF may have unphysical diffuse values above 1"), 1u);
    }
    for (const char* child : {"diffuse", "roughness"}) {
        SCOPED_TRACE(child);
        GlossyBsdf missing("m");
        // Removal succeeds on a fresh node, so both children exist by default; preparation fails
        // once either is gone.
        ASSERT_TRUE(missing.removeChild(child));
        EXPECT_FALSE(missing.prepare(*context()));
    }
}

} // namespace

// The coats of other distributions, over a white base (Oren-Nayar's too),
// up to grazing: the sampled directions follow the reported density.
TEST_F(Glossy, CoatsOfEveryDistributionSampleTheirDensity)
{
    struct Case { const char* label; std::shared_ptr<AbstractRoughness> roughness; float rho, sigma; };
    auto ward = std::make_shared<WardRoughness>("roughness");
    EXPECT_TRUE(ward->setChild(std::make_shared<UniformScalarShader>("nu", 0.2f)));
    auto power = std::make_shared<AshikhminShirleyRoughness>("roughness");
    EXPECT_TRUE(power->setChild(std::make_shared<UniformScalarShader>("nu", 30.f)));
    EXPECT_TRUE(power->setChild(std::make_shared<UniformScalarShader>("nv", 30.f)));
    const Case cases[] = {
        {"ward 0.2 coat over white", ward, 1.f, -1.f},
        {"cosine-power 30 coat over oren_nayar", power, 0.8f, 0.4f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Exponent 0 only puts in a flat placeholder. The case's roughness replaces it under the
        // same name, so the node has to be prepared a second time.
        auto bsdf = glossy(c.rho, 1.52f, 0.f, c.sigma);
        ASSERT_TRUE(bsdf->setChild(c.roughness));
        ASSERT_TRUE(bsdf->prepare(*context()));
        for (double theta : {0.0, 60.0, 80.0}) {
            SCOPED_TRACE(theta);
            // A new sampler per angle keeps the result at one angle independent of how many
            // numbers the others drew.
            RandomSampler sampler(5);
            const Chi2Result chi = sampledAgainstPdf(*bsdf, vertex(dir(theta, 30.0)), sampler, 100000, 40);
            EXPECT_LT(chi.chi2, chi.threshold) << chi.cells << " cells";
        }
    }
}
