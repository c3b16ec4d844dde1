// The lobe BSDF: samples against the reported density, the energy of a
// constant lobe, the albedo estimate and its messages, and the guards.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "nodes/bsdfs/lobebsdf.h"
#include "nodes/spectra/angularspectrum.h"
#include "tests/nodes/bsdfs/bsdftestsupport.h"
#include "tests/nodes/bsdfs/directionchi2.h"
#include "tests/support/logcapture.h"

using namespace BsdfTest;

namespace {

class Lobe : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
};

// A lobe BSDF whose spectrum is value(angle to the mirror direction, in
// degrees), flat over wavelength.
template <typename F>
std::unique_ptr<LobeBsdf> lobe(F value)
{
    std::vector<double> angles;
    std::vector<float> values;
    for (int a = 0; a <= 180; a += 2) {
        angles.push_back(a);
        values.push_back(value(double(a)));
        values.push_back(value(double(a)));
    }
    auto spectrum = std::make_shared<AngularSpectrum>("lobe");
    EXPECT_TRUE(spectrum->set(angles, {3.8e-7f, 7.8e-7f}, values));
    auto b = std::make_unique<LobeBsdf>("shiny");
    EXPECT_TRUE(b->setChild(spectrum));
    EXPECT_TRUE(b->prepare(*context()));
    return b;
}

// The light sent back from a direction: the integral of the value times
// the cosine over the hemisphere.
double albedo(const LobeBsdf& bsdf, const Vec3f& from)
{
    constexpr int nz = 96, nphi = 96;
    double total = 0.0;
    for (int iz = 0; iz < nz; ++iz)
        for (int ip = 0; ip < nphi; ++ip) {
            const double z = (iz + 0.5) / nz;
            const double phi = 2.0 * M_PI * (ip + 0.5) / nphi;
            const double r = std::sqrt(1.0 - z * z);
            const Vec3f to(float(r * std::cos(phi)), float(r * std::sin(phi)), float(z));
            StokesVectors sv = unitStokes();
            bsdf.multiply(&sv, pair(from, to, AbstractBsdf::NonSpecular));
            total += intensity(sv) * z * (1.0 / nz) * (2.0 * M_PI / nphi);
        }
    return total;
}

TEST_F(Lobe, SamplesFollowTheReportedDensity)
{
    struct Case
    {
        const char* name;
        float fromZ;
        bool eyePath;
    };
    const Case cases[] = {{"near normal, eye path", 0.9f, true},
                          {"oblique, light path", 0.5f, false},
                          {"grazing, folds often", 0.15f, true}};
    auto bsdf = lobe([](double a) { return float(std::exp(-a / 25.0)); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Vec3f from(std::sqrt(1.f - c.fromZ * c.fromZ), 0.f, c.fromZ);
        Bounce b = vertex(from, c.eyePath);
        RandomSampler sampler(31);
        const Chi2Result r = sampledAgainstPdf(*bsdf, b, sampler, 200000);
        EXPECT_LT(r.chi2, r.threshold) << r.cells << " cells";
    }
}

TEST_F(Lobe, ConstantLobeReflectsItsValue)
{
    // A lobe of C everywhere is a Lambertian reflector of albedo C: the
    // estimate, the integral of the value and decay all give C, and the
    // messages tell a conserving lobe from one that is not.
    struct Case
    {
        float C;
        const char* message;
    };
    const Case cases[] = {{0.8f, "Lobe Material shiny has estimated max albedo of 0.8"},
                          {1.2f, "Lobe Material shiny seems to be non energy conserving at some angles : albedo=1.2"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.C);
        LogScope log;
        auto bsdf = lobe([&](double) { return c.C; });
        EXPECT_TRUE(log.containsPart(c.message)) << ::testing::PrintToString(log.taken());
        // The largest of 101 estimates of 1000 samples each: it runs a few
        // standard errors (about 0.02 C each) above the true value.
        EXPECT_GT(bsdf->maxAlbedo, 0.98f * c.C);
        EXPECT_LT(bsdf->maxAlbedo, 1.1f * c.C);
        for (float z : {0.9f, 0.4f, 0.05f}) {
            const Vec3f from(std::sqrt(1.f - z * z), 0.f, z);
            EXPECT_NEAR(albedo(*bsdf, from), c.C, 2e-3) << z;
            EXPECT_EQ(bsdf->decay(pair(from, from, 2), Vec3f(0.f, 0.f, 1.f), true), bsdf->maxAlbedo);
        }
    }
}

TEST_F(Lobe, NarrowBrightLobeIsFlagged)
{
    // 400 within 6 degrees of the mirror direction, falling to 0 at 8: at
    // normal incidence the albedo is 400 sin^2 of the cone's half angle,
    // between 4.37 (6 degrees) and 7.75 (8 degrees). Warned, not corrected.
    LogScope log;
    auto bsdf = lobe([](double a) { return a <= 6.0 ? 400.f : 0.f; });
    EXPECT_GT(bsdf->maxAlbedo, 4.f);
    EXPECT_LT(bsdf->maxAlbedo, 8.5f);
    EXPECT_TRUE(log.containsPart("seems to be non energy conserving"));
    // A lobe of zeros (an angular spectrum left at its defaults) renders
    // black: said so.
    log.taken();
    auto dark = lobe([](double) { return 0.f; });
    EXPECT_EQ(dark->maxAlbedo, 0.f);
    EXPECT_TRUE(log.containsPart("reflects nothing"));

    // The estimate is deterministic.
    const float first = bsdf->maxAlbedo;
    ASSERT_TRUE(bsdf->prepare(*context()));
    EXPECT_EQ(bsdf->maxAlbedo, first);
}

TEST_F(Lobe, OppositeSidesAndMissingLobe)
{
    auto bsdf = lobe([](double) { return 0.5f; });
    const Vec3f kE(0.f, 0.6f, 0.8f), below(0.3f, 0.f, -0.9f);
    const Bounce b = pair(kE, below, AbstractBsdf::NonSpecular);
    EXPECT_EQ(bsdf->pdf(b, kE, below.normalized(), true), 0.f);
    StokesVectors sv = unitStokes();
    bsdf->multiply(&sv, b);
    EXPECT_EQ(intensity(sv), 0.f);
    const Bounce wrongKind = pair(kE, Vec3f(0.f, -0.6f, 0.8f), AbstractBsdf::SpecularReflection);
    EXPECT_EQ(bsdf->pdf(wrongKind, kE, Vec3f(0.f, -0.6f, 0.8f), true), 0.f);

    LobeBsdf missing("m");
    ASSERT_TRUE(missing.removeChild("lobe"));
    EXPECT_FALSE(missing.prepare(*context()));
}

} // namespace
