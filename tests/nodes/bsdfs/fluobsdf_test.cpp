// The fluorescent Lambertian BSDF: the reflection without fluorescence,
// the energy moved between bands, the transposed transfer of importance,
// the band averages, and its guards.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "nodes/bsdfs/fluobsdf.h"
#include "nodes/spectra/tabulatedspectrum.h"
#include "nodes/spectra/uniformspectrum.h"
#include "tests/nodes/bsdfs/bsdftestsupport.h"
#include "tests/support/logcapture.h"

using namespace BsdfTest;
using GableTypes::Value;

namespace {

class Fluo : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
};

std::shared_ptr<AbstractSpectrum> ramp(const std::string& name, float from, float to)
{
    return std::make_shared<TabulatedSpectrum>(name, 3.8e-7, 7.8e-7, std::vector<float>{from, to},
                                               TabulatedSpectrum::Meter);
}

std::unique_ptr<FluoBsdf> fluo(float c, float Q, std::shared_ptr<AbstractSpectrum> absorption = nullptr,
                               std::shared_ptr<AbstractSpectrum> emission = nullptr, float diffusion = 0.5f)
{
    auto b = std::make_unique<FluoBsdf>("f");
    EXPECT_TRUE(b->setParameter("concentrationParameter", Value(double(c))));
    EXPECT_TRUE(b->setParameter("quantumYield", Value(double(Q))));
    if (absorption) {
        EXPECT_TRUE(b->setChild(absorption));
    }
    if (emission) {
        EXPECT_TRUE(b->setChild(emission));
    }
    EXPECT_TRUE(b->setChild(std::make_shared<UniformSpectrum>("diffusion", diffusion)));
    EXPECT_TRUE(b->prepare(*context()));
    return b;
}

// Stokes vectors of one receptor with the given intensities per lane.
StokesVectors light(StokesVectors::Type type, const SSVec& I)
{
    StokesVectors sv(type, 1);
    sv.resetOne(Vec3f(1.f, 0.f, 0.f), Vec3f(0.f, 1.f, 0.f));
    sv.vectors[0].x = I;
    sv.vectors[0].y = SSVec(0.3f) * I;
    return sv;
}

const Vec3f kE(0.f, 0.6f, 0.8f), kL(0.36f, 0.f, 0.933f);

TEST_F(Fluo, WithoutYieldItIsAnAbsorbingLambertian)
{
    // (1 - c a) d / pi per lane, depolarised: 0.25 / pi for the defaults.
    auto bsdf = fluo(1.f, 0.f);
    StokesVectors sv = light(StokesVectors::Radiance, SSVec(1.f));
    bsdf->multiply(&sv, pair(kE, kL, AbstractBsdf::NonSpecular));
    for (int k = 0; k < 8; ++k) {
        EXPECT_NEAR(intensity(sv, k), 0.25 / M_PI, 1e-7);
        EXPECT_EQ(sv.vectors[0].y[k], 0.f);
    }
}

TEST_F(Fluo, EmitsWhatItAbsorbsTimesTheYield)
{
    // With no diffusion all that leaves is emitted: the sum over the bands
    // is Q times the absorbed c a(j) I(j), whatever the emission's shape,
    // which only decides where it goes.
    struct Case
    {
        const char* name;
        std::shared_ptr<AbstractSpectrum> absorption, emission;
        float c, Q;
    };
    const Case cases[] = {
        {"flat", std::make_shared<UniformSpectrum>("absorption", 0.6f),
         std::make_shared<UniformSpectrum>("emission", 0.5f), 1.f, 1.f},
        {"shaped", ramp("absorption", 0.9f, 0.1f), ramp("emission", 0.f, 2.f), 0.7f, 0.6f},
    };
    const SSVec I = SSVec::fromLanes(1.f, 2.f, 0.5f, 0.f, 3.f, 1.f, 0.25f, 2.f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto bsdf = fluo(c.c, c.Q, c.absorption, c.emission, 0.f);
        const SSVec B = bsdf->fluorescence.bands;
        double absorbed = 0.0;
        for (int j = 0; j < 8; ++j)
            absorbed += c.c * B[j] * I[j];
        // One packet samples the emission once per band: the balance holds
        // on average over the packets (evenly spread codes here).
        constexpr int packets = 64;
        double emitted = 0.0;
        for (int i = 0; i < packets; ++i) {
            StokesVectors sv = light(StokesVectors::Radiance, I);
            Bounce b = pair(kE, kL, AbstractBsdf::NonSpecular);
            b.wavelengthCode = uint32_t(2 * i + 1) << 22;
            bsdf->multiply(&sv, b);
            for (int k = 0; k < 8; ++k)
                emitted += intensity(sv, k) * M_PI / packets;
        }
        EXPECT_NEAR(emitted, c.Q * absorbed, 0.01 * c.Q * absorbed);
    }
}

TEST_F(Fluo, ImportanceTakesTheTransposedTransfer)
{
    // <J, F I> = <F^T J, I>: light carried from the lamp and importance
    // carried from the eye meet with the same weight.
    auto bsdf = fluo(0.8f, 0.9f, ramp("absorption", 0.9f, 0.1f), ramp("emission", 0.1f, 1.5f), 0.f);
    const SSVec I = SSVec::fromLanes(1.f, 2.f, 0.5f, 0.f, 3.f, 1.f, 0.25f, 2.f);
    const SSVec J = SSVec::fromLanes(0.f, 1.f, 1.f, 2.f, 0.5f, 0.5f, 3.f, 1.f);
    Bounce b = pair(kE, kL, AbstractBsdf::NonSpecular);
    StokesVectors forward = light(StokesVectors::Radiance, I);
    StokesVectors backward = light(StokesVectors::Importance, J);
    bsdf->multiply(&forward, b);
    bsdf->multiply(&backward, b);
    double a = 0.0, c = 0.0;
    for (int k = 0; k < 8; ++k) {
        a += J[k] * intensity(forward, k);
        c += intensity(backward, k) * I[k];
    }
    ASSERT_GT(a, 0.0);
    EXPECT_NEAR(a, c, 1e-5 * a);
}

TEST_F(Fluo, BandAverages)
{
    // Each eighth of 380-780 nm is 50 nm: a ramp's band mean is its value
    // at the band's centre, less half a nanometre for the sampling step.
    auto r = ramp("r", 0.f, 400.f);
    ASSERT_TRUE(r->prepare(*context()));
    const SSVec B = Fluorescence::discretizeSpectrum(r.get(), 3.8e-7f, 7.8e-7f);
    for (int b = 0; b < 8; ++b)
        EXPECT_NEAR(B[b], 50.f * b + 24.5f, 0.05f) << b;
    const SSVec narrow = Fluorescence::discretizeSpectrum(r.get(), 5e-7f, 5.07e-7f);
    for (int b = 0; b < 8; ++b)
        EXPECT_TRUE(std::isnan(narrow[b]));
}

TEST_F(Fluo, SharesOutsideZeroToOneAreTakenAtTheirEndAndNamed)
{
    // A yield above 1 would emit more than the surface absorbs; the
    // concentration scales the absorbed share the same way.
    struct Case
    {
        const char* parameter;
        Value given;
        bool accepted;
        float stored;
        const char* warning; // null: none
    };
    const Case cases[] = {
        {"quantumYield", Value(1.5), true, 1.f, "bsdf \"f\": quantumYield=\"1.5\" lies outside 0 to 1, 1 is taken instead"},
        {"quantumYield", Value(-0.25), true, 0.f, "bsdf \"f\": quantumYield=\"-0.25\" lies outside 0 to 1, 0 is taken instead"},
        {"quantumYield", Value("0.75"), true, 0.75f, nullptr},
        {"quantumYield", Value(1.0), true, 1.f, nullptr},
        {"quantumYield", Value(std::numeric_limits<double>::quiet_NaN()), false, 0.f, nullptr},
        {"quantumYield", Value(std::numeric_limits<double>::infinity()), false, 0.f, nullptr},
        {"concentrationParameter", Value(3.0), true, 1.f,
         "bsdf \"f\": concentrationParameter=\"3\" lies outside 0 to 1, 1 is taken instead"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.parameter) + " " + c.given.toString());
        LogScope log;
        FluoBsdf b("f");
        EXPECT_EQ(b.setParameter(c.parameter, c.given), c.accepted);
        const bool yield = std::string(c.parameter) == "quantumYield";
        EXPECT_EQ(yield ? b.fluorescence.quantumYield : b.fluorescence.concentration, c.stored);
        const std::vector<std::string> seen = log.taken();
        if (c.warning)
            EXPECT_EQ(seen, std::vector<std::string>{c.warning});
        else
            EXPECT_TRUE(seen.empty()) << seen.front();
    }
}

TEST_F(Fluo, SamplingAndGuards)
{
    auto bsdf = fluo(1.f, 0.5f);
    Bounce b = vertex(kE);
    RandomSampler sampler(4);
    double meanZ = 0.0;
    const int n = 20000;
    for (int i = 0; i < n; ++i) {
        bsdf->samplePdf(&b, &sampler);
        ASSERT_EQ(b.directionState, AbstractBsdf::NonSpecular);
        EXPECT_NEAR(pdfOf(*bsdf, b), b.kLt.z / M_PI, 1e-6);
        meanZ += b.kLt.z;
    }
    EXPECT_NEAR(meanZ / n, 2.0 / 3.0, 0.01); // the mean cosine of a cosine-weighted hemisphere
    Bounce pass = pair(kE, -kE, AbstractBsdf::Passthrough);
    EXPECT_EQ(bsdf->pdf(pass, kE, -kE, true), 0.f);
    EXPECT_EQ(bsdf->decay(pass, kE, true), 1.f);
    StokesVectors sv = unitStokes();
    bsdf->multiply(&sv, pair(kE, Vec3f(0.f, 0.f, -1.f), AbstractBsdf::NonSpecular));
    EXPECT_EQ(intensity(sv), 0.f);

    FluoBsdf p("p");
    EXPECT_FALSE(p.setParameter("quantumYield", Value("much")));
    EXPECT_EQ(p.fluorescence.quantumYield, 0.f);
    EXPECT_FALSE(p.setParameter("concentrationParameter", Value("x")));
    EXPECT_EQ(p.fluorescence.concentration, 0.f);
    EXPECT_EQ(p.parameters().size(), 2u);
    for (const char* child : {"absorption", "emission", "diffusion"}) {
        SCOPED_TRACE(child);
        FluoBsdf missing("m");
        ASSERT_TRUE(missing.removeChild(child));
        EXPECT_FALSE(missing.prepare(*context()));
    }
    LogScope log;
    FluoBsdf bright("b");
    ASSERT_TRUE(bright.setChild(std::make_shared<UniformSpectrum>("emission", 2.f)));
    EXPECT_TRUE(bright.prepare(*context()));
    EXPECT_TRUE(log.contains("Fluorescent Lambertian BSDF may have unphysical emission values above 1"));
}

} // namespace
