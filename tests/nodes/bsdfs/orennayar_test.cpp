// The Oren-Nayar BSDF: the Lambertian limit, reciprocity, bounded factors,
// the published coefficients and the brightening toward the light that
// rough surfaces show.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "nodes/bsdfs/orennayarbsdf.h"
#include "nodes/filtershaders/constantfiltershader.h"
#include "nodes/scalarshaders/uniformscalarshader.h"
#include "tests/nodes/bsdfs/bsdftestsupport.h"
#include "tests/nodes/bsdfs/directionchi2.h"
#include "tests/support/logcapture.h"

using namespace BsdfTest;

namespace {

constexpr double kPi = 3.14159265358979323846;

class OrenNayar : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
};

std::unique_ptr<OrenNayarBsdf> prepared(float rho, float sigma)
{
    auto bsdf = std::make_unique<OrenNayarBsdf>("bsdf");
    EXPECT_TRUE(bsdf->setChild(std::make_shared<ConstantFilterShader>("diffuse", rho)));
    EXPECT_TRUE(bsdf->setChild(std::make_shared<UniformScalarShader>("sigma", sigma)));
    EXPECT_TRUE(bsdf->prepare(*context()));
    return bsdf;
}

Vec3f polar(double theta, double phi)
{
    return Vec3f(float(std::sin(theta) * std::cos(phi)), float(std::sin(theta) * std::sin(phi)),
                 float(std::cos(theta)));
}

float value(const AbstractBsdf& bsdf, const Vec3f& e, const Vec3f& l, bool eyePath = true)
{
    StokesVectors sv = unitStokes(true);
    bsdf.multiply(&sv, pair(e, l, AbstractBsdf::NonSpecular, eyePath));
    for (const auto& v : sv.vectors)
        EXPECT_TRUE(v.y == 0.f && v.z == 0.f && v.w == 0.f);
    return intensity(sv, 5);
}

TEST_F(OrenNayar, DrawsTheCosineLawItsDensityReports)
{
    // Smooth (sigma 0, or below 0: the Lambertian law) and rough surfaces,
    // both path kinds, and a mutating sampler's sphere directions.
    struct Case
    {
        float sigma;
        bool eyePath;
        bool metropolis;
        Vec3f known;
    };
    const Case cases[] = {
        {0.f, true, false, Vec3f(0.3f, 0.1f, 0.8f)},   {-1.f, false, false, Vec3f(-0.5f, 0.2f, 0.4f)},
        {0.6f, true, false, Vec3f(0.8f, 0.f, 0.2f)},   {0.f, true, true, Vec3f(0.3f, 0.1f, 0.8f)},
        {2.f, false, true, Vec3f(0.1f, -0.7f, 0.3f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "sigma " << c.sigma << " eye " << c.eyePath << " metropolis "
                                        << c.metropolis);
        auto bsdf = prepared(0.9f, c.sigma);
        RandomSampler sampler(31, c.metropolis);
        Bounce b = vertex(c.known.normalized(), c.eyePath, false, c.metropolis);
        const Chi2Result chi = sampledAgainstPdf(*bsdf, b, sampler, 100000);
        EXPECT_LT(chi.chi2, chi.threshold);
        // The density is that of the cosine law: the weight f cos / pdf of a
        // smooth surface is its reflectance, whatever the direction drawn.
        const int n = 20000;
        double sum = 0.0, most = 0.0;
        for (int i = 0; i < n; ++i) {
            bsdf->samplePdf(&b, &sampler);
            ASSERT_EQ(b.directionState, AbstractBsdf::NonSpecular);
            const Vec3f to = toOf(b);
            ASSERT_GE(to.z, 0.f);
            const float pdf = pdfOf(*bsdf, b);
            ASSERT_NEAR(pdf, std::fabs(to.z) / kPi, 1e-6);
            StokesVectors sv = unitStokes();
            bsdf->multiply(&sv, b);
            const double w = intensity(sv) * std::fabs(to.z) / pdf;
            if (c.sigma <= 0.f) {
                ASSERT_NEAR(w, 0.9, 1e-5);
            }
            sum += w;
            most = std::max(most, w);
        }
        // Bounded by the factors' limits (r1, r2 at most 1): 0.9 + 0.81.
        EXPECT_LE(most, 1.71 + 1e-5);
        if (c.sigma <= 0.f) {
            EXPECT_NEAR(sum / n, 0.9, 1e-4);
        }
    }
}

TEST_F(OrenNayar, ReciprocalBoundedAndDepolarising)
{
    RandomSampler sampler(5);
    for (float sigma : {0.1f, 0.5f, 1.f, 3.f}) {
        SCOPED_TRACE(sigma);
        auto bsdf = prepared(0.8f, sigma);
        for (int i = 0; i < 500; ++i) {
            Vec3f a = sampler.sampleUnitSphereF(), c = sampler.sampleUnitSphereF();
            a.z = std::fabs(a.z);
            c.z = std::fabs(c.z);
            if (a.z == 0.f || c.z == 0.f)
                continue;
            const Bounce b = pair(a, c, AbstractBsdf::NonSpecular);
            const OrenNayarBsdf::Factors r = bsdf->computeR1R2(b);
            ASSERT_GE(r.r1, 0.f);
            ASSERT_LE(r.r1, 1.f);
            ASSERT_GE(r.r2, 0.f);
            ASSERT_LE(r.r2, 1.f);
            const float f = value(*bsdf, a, c);
            ASSERT_NEAR(f, value(*bsdf, c, a), 1e-5f * f);
            ASSERT_NEAR(f, value(*bsdf, a, c, false), 1e-5f * f);
        }
    }
}

TEST_F(OrenNayar, PublishedCoefficientsAndLimits)
{
    // Along the normal the azimuth has no meaning: R1 = A, R2 = D, with
    // A = 1 - s2 / (2 (s2 + 0.33)) and D = 0.17 s2 / (s2 + 0.13).
    const Vec3f normal(0.f, 0.f, 1.f), other = polar(0.7, 1.1);
    for (float sigma : {0.25f, 0.5f, 1.f}) {
        SCOPED_TRACE(sigma);
        auto bsdf = prepared(0.5f, sigma);
        const double s2 = double(sigma) * sigma;
        const OrenNayarBsdf::Factors r = bsdf->computeR1R2(pair(normal, other, AbstractBsdf::NonSpecular));
        EXPECT_NEAR(r.r1, 1.0 - 0.5 * s2 / (s2 + 0.33), 1e-6);
        EXPECT_NEAR(r.r2, 0.17 * s2 / (s2 + 0.13), 1e-6);
    }
    // Beyond 1 the roughness counts as 1.
    auto one = prepared(0.5f, 1.f), two = prepared(0.5f, 2.f);
    for (int i = 0; i < 8; ++i) {
        const Bounce b = pair(polar(0.2 * i, 0.3), polar(1.4 - 0.15 * i, 2.0 + i), AbstractBsdf::NonSpecular);
        EXPECT_EQ(one->computeR1R2(b).r1, two->computeR1R2(b).r1);
        EXPECT_EQ(one->computeR1R2(b).r2, two->computeR1R2(b).r2);
    }
    // The default children: 0.18 grey, sigma 0.5; the interreflection term
    // goes with the square of the colour.
    OrenNayarBsdf plain("p");
    ASSERT_TRUE(plain.prepare(*context()));
    const Vec3f e = polar(0.5, 0.0), l = polar(1.0, 2.5);
    const OrenNayarBsdf::Factors r = plain.computeR1R2(pair(e, l, AbstractBsdf::NonSpecular));
    EXPECT_NEAR(value(plain, e, l), (0.18f * r.r1 + 0.0324f * r.r2) / float(kPi), 1e-7f);
    // A sigma that is no number reflects nothing.
    auto nan = prepared(0.5f, std::nanf(""));
    EXPECT_EQ(value(*nan, e, l), 0.f);
}

TEST_F(OrenNayar, RoughSurfacesBrightenTowardTheLight)
{
    // At oblique incidence a rough surface sends more light back toward the
    // source than forward, unlike a Lambertian one.
    auto bsdf = prepared(0.8f, 0.8f);
    const double theta = 1.2;
    const Vec3f light = polar(theta, 0.0);
    const float back = value(*bsdf, polar(theta, 0.0), light);
    const float forward = value(*bsdf, polar(theta, kPi), light);
    EXPECT_GT(back, 1.5f * forward);
}

TEST_F(OrenNayar, ChildrenAndWarnings)
{
    LogScope log;
    prepared(1.5f, 0.3f);
    EXPECT_EQ(log.count("Oren-Nayar BSDF may have unphysical diffuse values above 1"), 1u);
    for (const char* child : {"diffuse", "sigma"}) {
        SCOPED_TRACE(child);
        OrenNayarBsdf bsdf("b");
        ASSERT_TRUE(bsdf.removeChild(child));
        EXPECT_FALSE(bsdf.prepare(*context()));
    }
    // Passthrough and density answers follow the alpha cut-out.
    OrenNayarBsdf cut("c");
    ASSERT_TRUE(cut.setChild(std::make_shared<AlphaShader>("diffuse", 0.5f, 0.25f)));
    ASSERT_TRUE(cut.prepare(*context()));
    const Bounce through = pair(Vec3f(0.f, 0.6f, 0.8f), Vec3f(0.f, -0.6f, -0.8f), AbstractBsdf::Passthrough);
    EXPECT_FLOAT_EQ(pdfOf(cut, through), 0.75f);
    EXPECT_FLOAT_EQ(cut.passthroughProba(through, through.kE), 0.75f);
    EXPECT_TRUE(cut.mayHavePassthrough(false));
    EXPECT_FALSE(cut.hasZeroTransmission(through));
    EXPECT_FLOAT_EQ(cut.decay(through, through.kEt, true), 0.75f + 0.25f * 0.5f);
    StokesVectors sv = unitStokes();
    cut.multiply(&sv, through);
    EXPECT_FLOAT_EQ(sv.scale, 0.75f / 0.8f);
    const Bounce metropolis = pair(Vec3f(0.f, 0.6f, 0.8f), Vec3f(0.f, 0.f, 1.f), AbstractBsdf::NonSpecular, true,
                                   false, true);
    EXPECT_FLOAT_EQ(pdfOf(cut, metropolis), 0.25f * 0.31830987f);
}

} // namespace
