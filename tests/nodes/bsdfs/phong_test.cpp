// The Phong BSDF: samples against the density it reports, the Fresnel split
// between its lobes, reciprocity and its parameter.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "nodes/bsdfs/phongbsdf.h"
#include "nodes/filtershaders/constantfiltershader.h"
#include "nodes/scalarshaders/uniformscalarshader.h"
#include "tests/nodes/bsdfs/bsdftestsupport.h"
#include "tests/support/logcapture.h"

using namespace BsdfTest;
using GableTypes::Value;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Google Test runs SetUpTestSuite once, before the first test of the suite, so the built-in node
// types are registered before any BSDF or child shader is built here.
class Phong : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
};

// Replaces the three children by uniform ones, sets the index, then prepares, so the returned BSDF
// is ready to sample and evaluate. The checks are EXPECT and not ASSERT because an ASSERT returns
// without a value, which a function with a result can't do.
std::unique_ptr<PhongBsdf> prepared(float d, float s, float n, float ior)
{
    auto bsdf = std::make_unique<PhongBsdf>("bsdf");
    EXPECT_TRUE(bsdf->setChild(std::make_shared<ConstantFilterShader>("diffuse", d)));
    EXPECT_TRUE(bsdf->setChild(std::make_shared<ConstantFilterShader>("specular", s)));
    EXPECT_TRUE(bsdf->setChild(std::make_shared<UniformScalarShader>("exponent", n)));
    EXPECT_TRUE(bsdf->setParameter("ior", Value(double(ior))));
    EXPECT_TRUE(bsdf->prepare(*context()));
    return bsdf;
}

// The direction whose cosine to the normal is z. Clamping at 0 keeps the root real when rounding
// takes z * z just above 1.
Vec3f fromZPhi(double z, double phi)
{
    const double r = std::sqrt(std::max(0.0, 1.0 - z * z));
    return Vec3f(float(r * std::cos(phi)), float(r * std::sin(phi)), float(z));
}

// Unpolarised dielectric reflectance from the Fresnel equations in angles.
double fresnel(double cosI, double eta)
{
    // Snell's law, with eta the index beyond the surface over the index on the incident side. The
    // sine must not exceed 1, so for eta below 1 this holds only up to the critical angle. At cosI
    // = 1 and eta = 1.5, rs = -0.2 and rp = 0.2, which gives 0.04.
    const double sinT = std::sqrt(1.0 - cosI * cosI) / eta;
    const double cosT = std::sqrt(1.0 - sinT * sinT);
    const double rs = (cosI - eta * cosT) / (cosI + eta * cosT);
    const double rp = (eta * cosI - cosT) / (eta * cosI + cosT);
    return 0.5 * (rs * rs + rp * rp);
}

TEST_F(Phong, FresnelReflectanceOfTheCoat)
{
    auto bsdf = prepared(0.5f, 1.f, 100.f, 1.5f);
    EXPECT_NEAR(bsdf->reflectionCoefficient(1.f), 0.04, 1e-6);
    for (double c : {0.9, 0.5, 0.2, 0.05}) {
        SCOPED_TRACE(c);
        EXPECT_NEAR(bsdf->reflectionCoefficient(float(c)), fresnel(c, 1.5), 1e-5);
        // The sign of the cosine must not matter, and exactly so: both sides of the surface get
        // the same reflectance.
        EXPECT_EQ(bsdf->reflectionCoefficient(float(c)), bsdf->reflectionCoefficient(-float(c)));
    }
    EXPECT_NEAR(bsdf->reflectionCoefficient(0.f), 1.f, 1e-6f);
    // No interface at an index of 1, grazing included.
    auto none = prepared(0.5f, 1.f, 100.f, 1.f);
    for (float c : {1.f, 0.3f})
        EXPECT_NEAR(none->reflectionCoefficient(c), 0.f, 1e-7f);
    // With equal indices the Fresnel ratios become 0 / 0 at a cosine of 0, so this case needs its
    // own answer: exactly 0, not NaN.
    EXPECT_EQ(none->reflectionCoefficient(0.f), 0.f);
    // Seen from the denser side, beyond the critical angle all is reflected.
    auto inside = prepared(0.5f, 1.f, 100.f, 1.f / 1.5f);
    // At a cosine of 0.5 the sine is 0.866, and 1.5 times that is 1.3, above 1: no refracted ray
    // exists. The critical angle lies at a cosine of about 0.745.
    EXPECT_EQ(inside->reflectionCoefficient(0.5f), 1.f);
    EXPECT_NEAR(inside->reflectionCoefficient(1.f), 0.04f, 1e-6f);
}

TEST_F(Phong, SamplesFollowTheReportedDensity)
{
    // Pearson's test of sampled directions against the integral of pdf over
    // each cell of a 10 x 16 grid in (z, azimuth); samples that leave below
    // the surface are absorbed and count in no cell.
    struct Case
    {
        const char* name;
        float d, s, n, ior;
        bool metropolis;
    };
    // An index of 3 reflects ((3 - 1) / (3 + 1))^2 = 0.25 at normal incidence, against 0.04 for
    // 1.5, so in the mixed cases both lobes carry a real share of the samples.
    const Case cases[] = {
        {"specular only", 0.f, 1.f, 20.f, 1.5f, false},
        {"both lobes", 0.3f, 1.f, 8.f, 3.f, false},
        {"both lobes, uniform diffuse", 0.3f, 1.f, 8.f, 3.f, true},
        {"diffuse only (ior 1)", 0.5f, 1.f, 8.f, 1.f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto bsdf = prepared(c.d, c.s, c.n, c.ior);
        Bounce b = vertex(Vec3f(0.5f, 0.1f, 0.7f), true, false, c.metropolis);
        // Copied because samplePdf writes into the bounce; the loop below checks that it leaves
        // this known direction alone and fills in only the other one.
        const Vec3f from = b.kEt;
        constexpr int nz = 10, nphi = 16, sub = 8;
        std::vector<double> expected(nz * nphi, 0.0), observed(nz * nphi, 0.0);
        for (int iz = 0; iz < nz; ++iz)
            for (int ip = 0; ip < nphi; ++ip)
                for (int a = 0; a < sub; ++a)
                    for (int q = 0; q < sub; ++q) {
                        // Midpoints of 8 x 8 subcells per cell. Equal steps in z and azimuth cover
                        // equal solid angles, so the weight is plain dz times dphi, with no sine
                        // factor.
                        const double z = (iz + (a + 0.5) / sub) / nz;
                        const double phi = 2.0 * kPi * (ip + (q + 0.5) / sub) / nphi;
                        const Vec3f to = fromZPhi(z, phi);
                        const Bounce e = pair(from, to, AbstractBsdf::NonSpecular, true, false, c.metropolis);
                        expected[iz * nphi + ip] +=
                            bsdf->pdf(e, from, to, true) * (1.0 / (nz * sub)) * (2.0 * kPi / (nphi * sub));
                    }
        RandomSampler sampler(2024, c.metropolis);
        const int n = 200000;
        for (int i = 0; i < n; ++i) {
            bsdf->samplePdf(&b, &sampler);
            ASSERT_EQ(b.kEt, from);
            if (b.directionState == AbstractBsdf::Absorbed) {
                // Absorption is accepted only for a direction at or below the horizon; an upward
                // sample that got lost would fail here.
                ASSERT_LE(b.kLt.z, 0.f);
                continue;
            }
            ASSERT_EQ(b.directionState, AbstractBsdf::NonSpecular);
            double phi = std::atan2(b.kLt.y, b.kLt.x) / (2.0 * kPi);
            // Wraps the turn fraction from [-0.5, 0.5] into the grid's range: an azimuth of -90
            // degrees gives -0.25, then 0.75, and lands in column 12 of 16.
            phi -= std::floor(phi);
            // The clamp matters for z = 1, which would otherwise index row 10 of 10; the azimuth
            // is clamped likewise in case rounding yields a full turn.
            const int iz = std::min(nz - 1, int(b.kLt.z * nz));
            const int ip = std::min(nphi - 1, int(phi * nphi));
            observed[iz * nphi + ip] += 1.0;
        }
        double chi2 = 0.0, pooledE = 0.0, pooledO = 0.0;
        int cells = 0;
        for (size_t k = 0; k < expected.size(); ++k) {
            // Scaled by all the samples drawn, absorbed ones included. The density integrates to
            // less than 1 over the upper hemisphere by the share lost below it, so counting only
            // the kept samples would break the match.
            const double e = expected[k] * n;
            // The chi-square law is a poor fit for cells with small expected counts, so those are
            // merged into one cell.
            if (e < 20.0) {
                pooledE += e;
                pooledO += observed[k];
                continue;
            }
            chi2 += (observed[k] - e) * (observed[k] - e) / e;
            ++cells;
        }
        if (pooledE > 0.0) {
            chi2 += (pooledO - pooledE) * (pooledO - pooledE) / std::max(pooledE, 1.0);
            ++cells;
        }
        // Wilson-Hilferty approximation of the 0.999 quantile.
        const double dof = cells - 1;
        // 3.09 is the normal 0.999 quantile. With all 160 cells kept, dof is 159, h about 0.0014
        // and the limit about 220.
        const double h = 2.0 / (9.0 * dof);
        const double limit = dof * std::pow(1.0 - h + 3.09 * std::sqrt(h), 3.0);
        EXPECT_LT(chi2, limit) << cells << " cells";
    }
}

TEST_F(Phong, ReciprocalDepolarisingAndBounded)
{
    // f(a, b) = f(b, a); the directional albedo of a white coat over a
    // white base never exceeds 1.
    auto bsdf = prepared(1.f, 1.f, 30.f, 1.5f);
    RandomSampler sampler(8);
    for (int i = 0; i < 300; ++i) {
        Vec3f a = sampler.sampleUnitSphereF(), c = sampler.sampleUnitSphereF();
        // Folds the direction into the upper hemisphere and keeps its cosine off zero; the sum is
        // no longer of unit length, hence the normalisation below.
        a.z = std::fabs(a.z) + 1e-3f;
        c.z = std::fabs(c.z) + 1e-3f;
        a = a.normalized();
        c = c.normalized();
        StokesVectors one = unitStokes(true), two = unitStokes(true);
        bsdf->multiply(&one, pair(a, c, AbstractBsdf::NonSpecular, true));
        // Swaps the two directions and the path kind together, so both must leave the value
        // unchanged.
        bsdf->multiply(&two, pair(c, a, AbstractBsdf::NonSpecular, false));
        ASSERT_NEAR(intensity(one), intensity(two), 1e-5f * intensity(one));
        ASSERT_EQ(one.vectors[0].y[0], 0.f);
        ASSERT_EQ(one.vectors[0].w[0], 0.f);
    }
    for (double z : {0.95, 0.7, 0.4, 0.15}) {
        SCOPED_TRACE(z);
        Bounce b = vertex(fromZPhi(z, 0.3));
        const int n = 100000;
        double sum = 0.0;
        for (int i = 0; i < n; ++i) {
            bsdf->samplePdf(&b, &sampler);
            // A sample below the surface adds nothing but still counts in n, so sum / n estimates
            // the directional albedo with the lost light included.
            if (b.directionState != AbstractBsdf::NonSpecular)
                continue;
            StokesVectors sv = unitStokes();
            bsdf->multiply(&sv, b);
            sum += intensity(sv) * b.kLt.z / pdfOf(*bsdf, b);
        }
        EXPECT_LT(sum / n, 1.0);
        EXPECT_GT(sum / n, 0.8);
    }
}

TEST_F(Phong, LobeChoiceAndEdgeCases)
{
    RandomSampler sampler(3);
    const Vec3f from = fromZPhi(0.8, 0.0);
    // An index of 1: purely diffuse, value d / pi.
    {
        // The reflectance is 0 at this index, so the specular weight of 1 has no effect and the
        // value is 0.5 / pi, about 0.159, in every direction.
        auto bsdf = prepared(0.5f, 1.f, 50.f, 1.f);
        Bounce b = vertex(from);
        for (int i = 0; i < 200; ++i) {
            bsdf->samplePdf(&b, &sampler);
            ASSERT_EQ(b.directionState, AbstractBsdf::NonSpecular);
            ASSERT_NEAR(pdfOf(*bsdf, b), b.kLt.z / float(kPi), 1e-6f);
            StokesVectors sv = unitStokes();
            bsdf->multiply(&sv, b);
            ASSERT_NEAR(intensity(sv), 0.5f / float(kPi), 1e-7f);
        }
    }
    // No diffuse weight: every sample is specular, near the mirror direction
    // for a high exponent; with no weight at all the diffuse lobe is used.
    {
        auto bsdf = prepared(0.f, 1.f, 20000.f, 1.5f);
        Bounce b = vertex(from);
        for (int i = 0; i < 100; ++i) {
            bsdf->samplePdf(&b, &sampler);
            // The mirror direction flips x and y and keeps z; a dot product of 0.99 allows about 8
            // degrees around it.
            ASSERT_GT(b.kLt.dot(Vec3f(-from.x, -from.y, from.z)), 0.99f);
        }
        auto dark = prepared(0.f, 0.f, 20.f, 1.5f);
        const Bounce e = pair(from, Vec3f(0.f, 0.f, 1.f), AbstractBsdf::NonSpecular);
        EXPECT_NEAR(pdfOf(*dark, e), 1.f / float(kPi), 1e-6f);
    }
    // Grazing from-directions send most specular samples below the surface:
    // those end the path and evaluate to nothing.
    {
        auto bsdf = prepared(0.f, 1.f, 2.f, 1.5f);
        Bounce b = vertex(fromZPhi(0.05, 0.0));
        int absorbed = 0;
        for (int i = 0; i < 1000; ++i) {
            bsdf->samplePdf(&b, &sampler);
            if (b.directionState != AbstractBsdf::Absorbed)
                continue;
            ++absorbed;
            StokesVectors sv = unitStokes();
            // The absorbed bounce is evaluated as it stands: value and density must both be 0, so
            // a caller has to check the state before dividing by the density.
            bsdf->multiply(&sv, b);
            EXPECT_EQ(intensity(sv), 0.f);
            EXPECT_EQ(pdfOf(*bsdf, b), 0.f);
        }
        // Without this the checks in the loop could pass by never running.
        EXPECT_GT(absorbed, 0);
    }
    // The decay sees only |cos|: a direction and its mirror image agree.
    auto bsdf = prepared(0.3f, 0.9f, 20.f, 1.5f);
    const Bounce b = vertex(from);
    const double F = fresnel(0.8, 1.5);
    // The reflectance weighs specular against diffuse: at a cosine of 0.8 it is about 0.0439, so
    // the decay is 0.0439 * 0.9 + 0.9561 * 0.3, about 0.326.
    EXPECT_NEAR(bsdf->decay(b, from, true), F * 0.9 + (1.0 - F) * 0.3, 1e-6);
    EXPECT_EQ(bsdf->decay(b, from, true), bsdf->decay(b, Vec3f(from.x, from.y, -from.z), true));
    EXPECT_TRUE(bsdf->hasZeroTransmission(b));
    EXPECT_FALSE(bsdf->mayHavePassthrough(true));
    EXPECT_FALSE(bsdf->polarized());
}

TEST_F(Phong, ParameterChildrenAndWarning)
{
    PhongBsdf bsdf("p");
    EXPECT_EQ(bsdf.ior, 1.f);
    ASSERT_EQ(bsdf.parameters().size(), 1u);
    EXPECT_EQ(bsdf.parameters()[0]->name(), "ior");
    EXPECT_TRUE(bsdf.setParameter("ior", Value(1.5)));
    EXPECT_EQ(bsdf.ior, 1.5f);
    EXPECT_FALSE(bsdf.setParameter("ior", Value("glass")));
    // A rejected value puts the index back to its default of 1; the 1.5 set before is not kept.
    EXPECT_EQ(bsdf.ior, 1.f);
    // The exponent is a child node and not a parameter, so setting it this way fails and the child
    // keeps its default of 1000.
    EXPECT_FALSE(bsdf.setParameter("exponent", Value(2.0)));
    EXPECT_EQ(bsdf.getChild<UniformScalarShader>("exponent")->storedValue(), 1000.f);
    EXPECT_EQ(bsdf.getChild<ConstantFilterShader>("specular")->value, 1.f);
    {
        LogScope log;
        // The result is dropped; preparing it is what logs the warning, so the log scope has to be
        // open first.
        prepared(1.2f, 1.f, 10.f, 1.5f);
        EXPECT_EQ(log.count("Phong BSDF may have unphysical diffuse values above 1"), 1u);
    }
    for (const char* child : {"diffuse", "specular", "exponent"}) {
        SCOPED_TRACE(child);
        PhongBsdf missing("m");
        // A new BSDF comes with default children, so one has to be removed to make it missing;
        // prepare must then refuse, whichever of the three it is.
        ASSERT_TRUE(missing.removeChild(child));
        EXPECT_FALSE(missing.prepare(*context()));
    }
}

} // namespace
