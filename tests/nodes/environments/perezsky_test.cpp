/*
 * Checks the Perez sky against its own formula evaluated in double precision, against hemisphere
 * integrals and with a chi-squared test of its sampling. luminance gives the relative pattern from
 * the coefficients and the sun, and prepare finds the scale that makes the horizontal integral
 * equal dhi, measured as illuminance or irradiance of the base spectrum. The emitted radiance is
 * the product of scale, pattern and base, so a change to dhi, dhitype or the base needs another
 * prepare before scale is read. The last tests cover refused settings and skies that have no light
 * to normalise, for which preparation succeeds but logs a message.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <tuple>
#include <vector>

#include "nodes/environments/perezskyenvironment.h"
#include "nodes/spectra/blackbodyspectrum.h"
#include "nodes/spectra/uniformspectrum.h"
#include "tests/nodes/environments/skytestsupport.h"
#include "tests/support/logcapture.h"
#include "tests/support/sphericalchi2.h"

using GableTypes::Value;
using Vec3f = GableMath::Vec3<float>;

namespace {
constexpr double kPi = 3.14159265358979323846;

class PerezSky : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
    std::unique_ptr<PrepareData> data = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
};

// The horizontal integral of the sky's radiance: int L cos Z dw over the
// upper hemisphere, in the units of the base spectrum's measure.
double horizontalIntegral(const PerezSkyEnvironment& sky, float measure)
{
    // luminance is only relative, so the result needs both factors: scale from the preparation,
    // and measure, which is the base's luminousPower for an illuminance or its integral for an
    // irradiance.
    return SphericalChi2::integrate(
               [&](const Vec3f& d) { return double(sky.luminance(d)) * std::max(0.f, d.z); }, kPi / 2, 1500, 512) *
           sky.scale() * measure;
}
} // namespace

TEST_F(PerezSky, LuminanceFollowsTheAllWeatherFormula)
{
    PerezSkyEnvironment sky("sky");
    ASSERT_TRUE(sky.prepare(*data));
    // The default sun is used as stored (its length is 1.00004).
    const Vec3f sun = sky.sunDirection;
    const double a = sky.a, b = sky.b, c = sky.c, d = sky.d, e = sky.e;
    auto perez = [&](const Vec3f& v) {
        const double cz = v.z;
        // The lower bound treats angles beyond 90 degrees as 90. The upper bound is needed because
        // the stored sun is slightly longer than 1, which could take the product above 1 and make
        // acos return NaN.
        const double cg = std::max(0.0, std::min(1.0, double(v.x) * sun.x + double(v.y) * sun.y + double(v.z) * sun.z));
        const double g = std::acos(cg);
        // The first factor is the gradation by height, the second the indicatrix by angle from the
        // sun. b / cz needs cz > 0, which holds for the directions below, whose smallest z is
        // about 0.1.
        return (1.0 + a * std::exp(b / cz)) * (1.0 + c * std::exp(d * g) + e * cg * cg);
    };
    const Vec3f dirs[] = {{0.f, 0.f, 1.f}, {0.6f, 0.f, 0.8f}, {-0.4f, -0.8f, 0.4472136f}, {0.f, 0.995f, 0.0998749f}};
    for (const Vec3f& v : dirs)
        EXPECT_NEAR(sky.luminance(v), perez(v), perez(v) * 1e-4);
    // More than 90 degrees from the sun the indicatrix is that of 90 degrees.
    const Vec3f z45a = Vec3f(0.5f, 0.8f, 0.f).normalized() * 0.70710677f + Vec3f(0.f, 0.f, 0.70710677f);
    // Both vectors have the same z and so the same gradation; their different angles from the sun
    // may not show in the result.
    const Vec3f z45b = Vec3f(0.9f, 0.2f, 0.f).normalized() * 0.70710677f + Vec3f(0.f, 0.f, 0.70710677f);
    EXPECT_FLOAT_EQ(sky.luminance(z45a), sky.luminance(z45b));
    EXPECT_EQ(sky.luminance({0.f, 0.6f, -0.8f}), 0.f);
    EXPECT_EQ(sky.sampleProbability({0.f, 0.6f, -0.8f}), 0.f);

    // Coefficients that make the model negative give a black sky there.
    ASSERT_TRUE(sky.setParameter("a", Value(-3.0)));
    // At the zenith the gradation becomes 1 - 3 exp(-0.01) = -1.97, which must come out as 0. No
    // prepare is called in between: luminance reads the coefficients as they are set.
    ASSERT_TRUE(sky.setParameter("b", Value(-0.01)));
    EXPECT_EQ(sky.luminance({0.f, 0.f, 1.f}), 0.f);
}

TEST_F(PerezSky, HorizontalValueIsTheDiffuseHorizontalValue)
{
    // Two bases of different colour show that the scale makes up for the spectrum: the horizontal
    // value stays the same for both.
    for (float temperature : {6500.f, 3000.f}) {
        SCOPED_TRACE(temperature);
        PerezSkyEnvironment sky("sky");
        auto base = std::make_shared<BlackbodySpectrum>("base");
        ASSERT_TRUE(base->setParameter("temp", Value(double(temperature))));
        ASSERT_TRUE(sky.setChild(base));
        ASSERT_TRUE(sky.prepare(*data));
        const auto b = sky.getEffectiveChild<AbstractSpectrum>("base");
        // 2000 is the default dhi, which this test leaves unchanged.
        EXPECT_NEAR(horizontalIntegral(sky, b->luminousPower()), 2000.0, 2000.0 * 5e-3);

        ASSERT_TRUE(sky.setParameter("dhitype", Value("irradiance")));
        ASSERT_TRUE(sky.prepare(*data));
        // The same number now counts as an irradiance, so the base is weighed by its plain
        // integral and the scale differs from the one before.
        EXPECT_NEAR(horizontalIntegral(sky, b->integral()), 2000.0, 2000.0 * 5e-3);

        // The emitted radiance carries the scale: its photometric horizontal
        // integral at one direction is scale * L * lum(base).
        ASSERT_TRUE(sky.setParameter("dhitype", Value("illuminance")));
        ASSERT_TRUE(sky.prepare(*data));
        const Vec3f d(0.3f, 0.4f, 0.8660254f);
        const auto r = SkyTest::integrateRadiance(sky, d, *data);
        EXPECT_NEAR(r.luminance, sky.scale() * sky.luminance(d) * b->luminousPower(), r.luminance * 1e-3);
        // The map's total weight is averaged over the whole sphere, 4 pi, although the sky emits
        // from the upper half only.
        EXPECT_NEAR(sky.approxAverageRadiantImportance(),
                    b->average() * sky.scale() * sky.map().bandSelector.totalWeight() / (4.0 * kPi),
                    sky.approxAverageRadiantImportance() * 1e-5);
    }
}

TEST_F(PerezSky, SamplingMatchesItsDensity)
{
    PerezSkyEnvironment sky("sky");
    ASSERT_TRUE(sky.prepare(*data));
    SkyTest::RandomSampler sampler(5);
    for (int i = 0; i < 2000; ++i) {
        float pdf = -1.f;
        const Vec3f d = sky.sampleDirection(&sampler, &pdf);
        ASSERT_GE(d.z, 0.f);
        // The relative part allows for rounding between sampling and evaluation, the absolute part
        // for densities near 0.
        ASSERT_NEAR(sky.sampleProbability(d), pdf, pdf * 2e-3f + 1e-6f);
    }
    // Compares counts of 200000 samples with the density integrated over the cells of the upper
    // hemisphere. A correct sampler gives a p-value under 1e-3 about once in a thousand runs with
    // independent random numbers, so the bound is loose on purpose.
    const auto result = SphericalChi2::test([&](const Vec3f& d) { return double(sky.sampleProbability(d)); },
                                            [&] {
                                                float pdf = 0.f;
                                                return sky.sampleDirection(&sampler, &pdf);
                                            },
                                            200000, 16, 32, kPi / 2);
    EXPECT_GT(result.pValue, 1e-3) << "chi2 " << result.chi2 << " dof " << result.dof;
    // The density must integrate to 1 over the upper hemisphere, which shows that no probability
    // is assigned below it.
    EXPECT_NEAR(result.expectedTotal, 1.0, 2e-3);
}

TEST_F(PerezSky, Settings)
{
    PerezSkyEnvironment sky("sky");
    EXPECT_TRUE(sky.setParameter("a", Value(50.0)));
    EXPECT_EQ(sky.a, 50.f);
    // Names are matched with their case, and a refused value leaves the former one, 0 for
    // illuminance, in place.
    EXPECT_FALSE(sky.setParameter("dhitype", Value("Illuminance")));
    EXPECT_EQ(sky.dhiType, 0);
    EXPECT_TRUE(sky.setParameter("dhitype", Value("irradiance")));
    EXPECT_EQ(sky.dhiType, 1);
    EXPECT_FALSE(sky.setParameter("dhi", Value("much")));
    EXPECT_EQ(sky.dhi, 2000.f);
    // An infinite dhi would give an infinite scale, so it is refused like text that is no number.
    EXPECT_FALSE(sky.setParameter("dhi", Value("inf")));
    EXPECT_EQ(sky.dhi, 2000.f);
    EXPECT_FALSE(sky.setParameter("zenith", Value("1 2")));
    EXPECT_FALSE(sky.setParameter("turbidity", Value(2.0)));
    // The stored default sun is the listed one, not normalised.
    EXPECT_NEAR(PerezSkyEnvironment("p").sunDirection.length(), 1.00004f, 1e-5f);
    EXPECT_EQ(sky.parameters().find("b").realMin(), -100.0);

    // A zero zenith becomes (0, 0, 1) at preparation.
    ASSERT_TRUE(sky.setParameter("dhitype", Value("illuminance")));
    // The field is written directly, so the replacement seen below can come from prepare alone.
    sky.zenith = Vec3f(0.f, 0.f, 0.f);
    ASSERT_TRUE(sky.prepare(*data));
    EXPECT_EQ(sky.zenith, Vec3f(0.f, 0.f, 1.f));
}

TEST_F(PerezSky, BlackSkyKeepsAFiniteScale)
{
    // A gradation of 0 everywhere above the horizon: nothing to normalise.
    PerezSkyEnvironment sky("sky");
    ASSERT_TRUE(sky.setParameter("a", Value(-1.0)));
    // The gradation is 1 - exp(0 / cos Z) = 1 - 1 = 0 for every direction above the horizon.
    ASSERT_TRUE(sky.setParameter("b", Value(0.0)));
    // Has to exist before prepare runs, or the message would not be captured.
    LogScope log;
    ASSERT_TRUE(sky.prepare(*data));
    // Dividing dhi by an integral of 0 would give infinity, and infinity times a black sky would
    // be NaN in the radiance.
    EXPECT_TRUE(std::isfinite(sky.scale()));
    EXPECT_TRUE(log.containsPart("Failed to normalize Perez sky"));
    EXPECT_EQ(sky.approxAverageRadiantImportance(), 0.f);
    const auto r = SkyTest::integrateRadiance(sky, {0.f, 0.f, 1.f}, *data);
    EXPECT_TRUE(r.finite);
    EXPECT_EQ(r.I, 0.0);
}

TEST_F(PerezSky, NoPositiveDhiIsNamedAtPreparation)
{
    // The Part keeps such a dhi; preparation says which parameter leaves
    // the sky without light, and a positive one says nothing.
    for (const auto& [dhi, type, words] :
         std::vector<std::tuple<double, const char*, const char*>>{
             {0.0, "illuminance", "Perez sky \"sky\": dhi=\"0\" is no diffuse horizontal illuminance above 0"},
             {-5.0, "irradiance", "Perez sky \"sky\": dhi=\"-5\" is no diffuse horizontal irradiance above 0"},
             {1e-3, "illuminance", ""}}) {
        SCOPED_TRACE(dhi);
        PerezSkyEnvironment sky("sky");
        ASSERT_TRUE(sky.setParameter("dhi", Value(dhi)));
        ASSERT_TRUE(sky.setParameter("dhitype", Value(type)));
        // One scope per case, so a message from one case cannot satisfy or spoil the check of the
        // next.
        LogScope log;
        ASSERT_TRUE(sky.prepare(*data));
        // An empty text marks the case that must stay silent; its first character is the
        // terminating zero.
        if (*words)
            EXPECT_TRUE(log.containsPart(words)) << ::testing::PrintToString(log.taken());
        else
            EXPECT_FALSE(log.containsPart("Perez sky")) << ::testing::PrintToString(log.taken());
    }
}
