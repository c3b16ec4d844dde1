/*
 * Checks a sky light whose luminance follows the CIE general sky formula, comparing its output
 * with a separate double precision evaluation and with values worked out by hand. A typical test
 * sets parameters on a fresh node, calls prepare with the fixture's data, and then reads
 * luminance, the map, radiance or sampled directions. Parameter parsing is checked without
 * prepare, since it shows directly in the node's fields. Sampling is tied to its density both
 * sample by sample and by a chi-square test. The remaining tests cover a sun at the zenith,
 * coefficients that leave the sky undefined, and a missing base spectrum.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "nodes/environments/cieskyenvironment.h"
#include "nodes/spectra/uniformspectrum.h"
#include "tests/nodes/environments/skytestsupport.h"
#include "tests/support/logcapture.h"
#include "tests/support/sphericalchi2.h"

using GableTypes::Value;
using Vec3f = GableMath::Vec3<float>;

namespace {
constexpr double kPi = 3.14159265358979323846;

class CieSky : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
    // GoogleTest builds a new fixture for each test, so this is created anew each time. The range
    // is in metres, 380 to 780 nm.
    std::unique_ptr<PrepareData> data = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
};

// The zenith angle is measured from +z and the azimuth from +x towards +y. A zenith angle above
// pi/2 points below the horizon: 2.0 gives z = -0.416.
Vec3f fromAngles(double zenithAngle, double azimuth)
{
    return Vec3f(float(std::sin(zenithAngle) * std::cos(azimuth)), float(std::sin(zenithAngle) * std::sin(azimuth)),
                 float(std::cos(zenithAngle)));
}

// The relative luminance of the CIE general sky, L / Lz =
// f(chi) phi(Z) / (f(Zs) phi(0)), with the indicatrix
// f(chi) = 1 + c (exp(d chi) - exp(d pi/2)) + e cos^2 chi and the gradation
// phi(Z) = 1 + a exp(b / cos Z).
double cieRelative(double a, double b, double c, double d, double e, const Vec3f& dir, const Vec3f& sun)
{
    // At chi = pi/2 the exponentials cancel and the cosine vanishes, so f is 1 there whatever the
    // coefficients.
    auto f = [&](double chi) { return 1.0 + c * (std::exp(d * chi) - std::exp(d * kPi / 2)) + e * std::cos(chi) * std::cos(chi); };
    // Needs cz above 0, because b is divided by it. Callers must therefore keep the direction
    // above the horizon.
    auto phi = [&](double cz) { return 1.0 + a * std::exp(b / cz); };
    // Rounding in the float vectors can push the dot product just over 1, where acos would return
    // NaN.
    const double cosChi = std::min(1.0, double(dir.x) * sun.x + double(dir.y) * sun.y + double(dir.z) * sun.z);
    // At the zenith the angle to the sun equals the sun's own zenith angle, so the divisor is the
    // same product taken at the zenith and the result is 1 there.
    return f(std::acos(cosChi)) * phi(dir.z) / (f(std::acos(double(sun.z))) * phi(1.0));
}
} // namespace

TEST_F(CieSky, LuminanceFollowsTheGeneralSkyFormula)
{
    const char* types[] = {"t1", "t5", "t7", "t12", "t15"};
    // Pairs of zenith angle and azimuth, all above the horizon; the lowest, 1.45, still has a
    // cosine of about 0.12.
    const double angles[][2] = {{0.1, 0.0}, {0.5, 1.0}, {0.785, 0.01}, {1.2, 3.0}, {1.45, -2.0}, {1.0, 0.3}};
    for (const char* type : types) {
        SCOPED_TRACE(type);
        CieSkyEnvironment sky("sky");
        ASSERT_TRUE(sky.setParameter("skytype", Value(type)));
        ASSERT_TRUE(sky.setParameter("lz", Value(1234.0)));
        ASSERT_TRUE(sky.prepare(*data));
        EXPECT_NEAR(sky.luminance({0.f, 0.f, 1.f}), 1234.f, 1234.f * 1e-5f);
        for (const auto& a : angles) {
            const Vec3f d = fromAngles(a[0], a[1]);
            // The coefficients and the sun are read back from the node, so this checks how the
            // formula is evaluated, not which coefficients belong to a type.
            const double expected = cieRelative(sky.a, sky.b, sky.c, sky.d, sky.e, d, sky.sunDirection);
            EXPECT_NEAR(sky.luminance(d) / 1234.0, expected, expected * 2e-4) << a[0] << " " << a[1];
        }
        EXPECT_EQ(sky.luminance({0.6f, 0.f, -0.8f}), 0.f);
    }
}

TEST_F(CieSky, OvercastSkyIsThreeTimesBrighterAtTheZenith)
{
    CieSkyEnvironment sky("sky");
    ASSERT_TRUE(sky.setParameter("skytype", Value("ms")));
    ASSERT_TRUE(sky.prepare(*data));
    EXPECT_FLOAT_EQ(sky.luminance({0.f, 0.f, 1.f}), 5000.f);
    for (double phi : {0.0, 1.0, 2.5, 4.0}) {
        // In double, cos(kPi / 2) is about 6e-17 rather than 0, so z stays barely positive and the
        // direction still counts as sky.
        EXPECT_NEAR(sky.luminance(fromAngles(kPi / 2, phi)), 5000.f / 3.f, 1e-2);
        EXPECT_EQ(sky.luminance(fromAngles(2.0, phi)), 0.f);
    }
    // The map's integral over the hemisphere, against
    // Lz * 2 pi * int_0^1 (2/3 h + 1/3) dh = 4 pi Lz / 3.
    EXPECT_NEAR(sky.map().bandSelector.totalWeight(), 4.0 * kPi / 3.0 * 5000.0, 4.0 * kPi / 3.0 * 5000.0 * 1e-4);

    // The radiance the sky sends has the luminance of the model, whatever
    // the base spectrum's level.
    ASSERT_TRUE(sky.setChild(std::make_shared<UniformSpectrum>("base", 3.f)));
    // The node was already prepared with its earlier base, so it is prepared again before its
    // radiance is read.
    ASSERT_TRUE(sky.prepare(*data));
    const auto r = SkyTest::integrateRadiance(sky, fromAngles(1.0, 0.5), *data);
    // With cos(1.0) = 0.5403 the factor is 0.6935, which gives about 3468.
    EXPECT_NEAR(r.luminance, 5000.0 * (2.0 / 3.0 * std::cos(1.0) + 1.0 / 3.0), 5.0);
    EXPECT_EQ(r.Q, 0.0);
}

TEST_F(CieSky, Settings)
{
    struct Case
    {
        const char* name;
        Value value;
        bool ok;
        int skyType;
        float a, d, lz;
    };
    // Refused rows must leave the defaults: type 5, a = 0, d = -1, lz = 5000. Numbers for the type
    // lose their fraction, so 7.9 selects 7, while NaN and values far outside the range of int are
    // refused. Coefficients beyond their limits are accepted but clamped: a = 9 is stored as 5, d
    // = 1 as 0, and lz = 0 as 1e-30.
    const Case cases[] = {
        {"skytype", Value("t12"), true, 12, -1.f, -3.f, 5000.f},
        {"skytype", Value(7), true, 7, 0.f, -2.5f, 5000.f},
        {"skytype", Value("3"), true, 3, 1.1f, -1.f, 5000.f},
        {"skytype", Value(16), false, 5, 0.f, -1.f, 5000.f},
        {"skytype", Value(-1), false, 5, 0.f, -1.f, 5000.f},
        {"skytype", Value(7.9), true, 7, 0.f, -2.5f, 5000.f},
        {"skytype", Value(4.7e233), false, 5, 0.f, -1.f, 5000.f},
        {"skytype", Value(-4.7e233), false, 5, 0.f, -1.f, 5000.f},
        {"skytype", Value(std::numeric_limits<double>::quiet_NaN()), false, 5, 0.f, -1.f, 5000.f},
        {"skytype", Value("t16"), false, 5, 0.f, -1.f, 5000.f},
        {"a", Value(9.0), true, 5, 5.f, -1.f, 5000.f},
        {"d", Value(1.0), true, 5, 0.f, 0.f, 5000.f},
        {"lz", Value(0.0), true, 5, 0.f, -1.f, 1e-30f},
        {"lz", Value("bright"), false, 5, 0.f, -1.f, 5000.f},
        {"mode", Value("tuned"), true, 5, 0.f, -1.f, 5000.f},
        {"mode", Value("Tuned"), false, 5, 0.f, -1.f, 5000.f},
        {"gain", Value(1.0), false, 5, 0.f, -1.f, 5000.f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.value.toString(nullptr, 0, "\n"));
        CieSkyEnvironment sky("sky");
        EXPECT_EQ(sky.setParameter(c.name, c.value), c.ok);
        EXPECT_EQ(sky.skyType, c.skyType);
        EXPECT_FLOAT_EQ(sky.a, c.a);
        EXPECT_FLOAT_EQ(sky.d, c.d);
        EXPECT_FLOAT_EQ(sky.zenithLuminance, c.lz);
    }

    // The indicatrix's e of the standard's types 8, 11 and 12 is 0.45, of
    // types 2, 4, 6, 9 and 15 it is 0.15.
    CieSkyEnvironment sky("sky");
    for (int t : {8, 11, 12}) {
        ASSERT_TRUE(sky.setParameter("skytype", Value(t)));
        EXPECT_FLOAT_EQ(sky.e, 0.45f);
    }
    for (int t : {2, 4, 6, 9, 15}) {
        ASSERT_TRUE(sky.setParameter("skytype", Value(t)));
        EXPECT_FLOAT_EQ(sky.e, 0.15f);
    }

    // A refused type keeps tuned values; "mode" alone changes no luminance.
    ASSERT_TRUE(sky.setParameter("a", Value(2.0)));
    EXPECT_FALSE(sky.setParameter("skytype", Value("t99")));
    EXPECT_EQ(sky.a, 2.f);
    ASSERT_TRUE(sky.setParameter("sunpos", Value("0 3 4")));
    // The sun vector is normalised when set: (0, 3, 4) has length 5, so y becomes 3 / 5.
    EXPECT_FLOAT_EQ(sky.sunDirection.y, 0.6f);

    // The mode offers the sky type or the five parameters.
    ParameterList params = sky.parameters();
    const Parameter mode = params.find("mode");
    ASSERT_EQ(mode.conditionalLists().size(), 2u);
    EXPECT_EQ(mode.conditionalLists()[0].size(), 1u);
    EXPECT_EQ(mode.conditionalLists()[1].size(), 5u);
    EXPECT_EQ(mode.conditionalLists()[1].find("c").realMax(), 25.0);
}

TEST_F(CieSky, SamplingMatchesItsDensity)
{
    for (const char* type : {"t12", "t1", "ms"}) {
        SCOPED_TRACE(type);
        CieSkyEnvironment sky("sky");
        ASSERT_TRUE(sky.setParameter("skytype", Value(type)));
        ASSERT_TRUE(sky.setParameter("sunpos", Value("0.5 0.2 0.6")));
        ASSERT_TRUE(sky.prepare(*data));
        SkyTest::RandomSampler sampler(11);
        for (int i = 0; i < 2000; ++i) {
            // A density left unwritten would stay at -1 and fail the comparison below, as the
            // tolerance would then be negative.
            float pdf = -1.f;
            const Vec3f d = sky.sampleDirection(&sampler, &pdf);
            ASSERT_GE(d.dot({0.f, 0.f, 1.f}), 0.f);
            ASSERT_NEAR(d.length(), 1.f, 1e-5f);
            // The small absolute term keeps the tolerance from shrinking to nothing where the
            // density is close to 0.
            ASSERT_NEAR(sky.sampleProbability(d), pdf, pdf * 2e-3f + 1e-6f);
        }
        const auto result = SphericalChi2::test(
            [&](const Vec3f& d) { return double(sky.sampleProbability(d)); },
            [&] {
                // Only the direction is returned; the test takes its densities from the first
                // lambda, so the one written here is dropped.
                float pdf = 0.f;
                return sky.sampleDirection(&sampler, &pdf);
            },
            200000, 16, 32, kPi / 2);
        EXPECT_GT(result.pValue, 1e-3) << "chi2 " << result.chi2 << " dof " << result.dof;
        // The density must integrate to 1 over the tested region, which a comparison of shapes
        // alone would not show.
        EXPECT_NEAR(result.expectedTotal, 1.0, 2e-3);
        EXPECT_EQ(sky.sampleProbability({0.f, 0.6f, -0.8f}), 0.f);

        // A copy carries the prepared map.
        std::unique_ptr<AbstractSceneNode> copy(sky.clone());
        const auto& copied = static_cast<const CieSkyEnvironment&>(*copy);
        const Vec3f d = fromAngles(0.7, 2.0);
        EXPECT_EQ(copied.sampleProbability(d), sky.sampleProbability(d));
        EXPECT_EQ(copied.luminance(d), sky.luminance(d));
    }
}

TEST_F(CieSky, SunAtTheZenithGivesAnAzimuthIndependentMap)
{
    for (const char* type : {"t3", "t13"}) {
        SCOPED_TRACE(type);
        CieSkyEnvironment sky("sky");
        ASSERT_TRUE(sky.setParameter("skytype", Value(type)));
        ASSERT_TRUE(sky.setParameter("sunpos", Value("0 0 1")));
        ASSERT_TRUE(sky.prepare(*data));
        // A sun straight overhead has no horizontal part and so no azimuth to align the map with,
        // yet the axes must still be unit length and perpendicular.
        EXPECT_NEAR(sky.map().xAxis.length(), 1.f, 1e-6f);
        EXPECT_NEAR(sky.map().yAxis.dot(sky.map().xAxis), 0.f, 1e-6f);
        for (int row : {1, 100, 300, 510}) {
            const float first = sky.valuePix(0, row);
            // The tolerance below is a fraction of this value, so it has to be positive and finite
            // first.
            EXPECT_TRUE(std::isfinite(first) && first > 0.f);
            for (int col : {1, 256, 700, 1023})
                EXPECT_NEAR(sky.valuePix(col, row), first, first * 1e-3f);
        }
        EXPECT_NEAR(sky.luminance({0.f, 0.f, 1.f}), 5000.f, 0.5f);
    }
}

TEST_F(CieSky, UndefinedTunedSkiesAreBlack)
{
    // a = -1, b = 0 makes the gradation 0 at the zenith, where the sky is
    // normalised, and a = -5 makes it negative: both give a black sky that
    // is never sampled as a light, with no negative or undefined radiance.
    for (double a : {-1.0, -5.0}) {
        CieSkyEnvironment sky("sky");
        ASSERT_TRUE(sky.setParameter("mode", Value("tuned")));
        ASSERT_TRUE(sky.setParameter("a", Value(a)));
        // With b = 0 the exponential is 1 at every height, so the gradation is 1 + a across the
        // whole sky: 0 for a = -1 and -4 for a = -5. In the second case the ratio to the zenith
        // would come out positive, yet the sky must still be black.
        ASSERT_TRUE(sky.setParameter("b", Value(0.0)));
        LogScope log;
        // A black sky is no failure: prepare succeeds and only logs a message.
        ASSERT_TRUE(sky.prepare(*data));
        EXPECT_EQ(sky.approxAverageRadiantImportance(), 0.f);
        EXPECT_EQ(sky.luminance(fromAngles(0.5, 0.5)), 0.f);
        EXPECT_EQ(sky.sampleProbability(fromAngles(0.5, 0.5)), 0.f);
        SkyTest::RandomSampler sampler;
        float pdf = -1.f;
        const Vec3f d = sky.sampleDirection(&sampler, &pdf);
        EXPECT_EQ(pdf, 0.f);
        // Even with a density of 0 the returned direction must be a usable unit vector.
        EXPECT_NEAR(d.length(), 1.f, 1e-6f);
        EXPECT_TRUE(log.containsPart("CIE sky has no luminance above the horizon"));
        EXPECT_EQ(log.count("DiscreteDistribution::insertElement : ignoring negative importance value"), 0u);
    }
}

TEST_F(CieSky, MissingBaseFailsPreparation)
{
    CieSkyEnvironment sky("sky");
    ASSERT_TRUE(sky.removeChild("base"));
    // Without a base spectrum prepare must report failure, unlike for a black sky.
    EXPECT_FALSE(sky.prepare(*data));
    auto made = AbstractSceneNode::createObject("environment", "ciesky", "c");
    ASSERT_TRUE(std::dynamic_pointer_cast<CieSkyEnvironment>(made));
    // A node made by type name brings its own base spectrum, here read without prepare.
    const auto base = made->getEffectiveChild<AbstractSpectrum>("base");
    ASSERT_TRUE(base);
    EXPECT_EQ(base->name(), "base");
    EXPECT_NEAR(base->valueUnprepared(5.6e-7f), 100.f, 1e-3f); // D65 is 100 at 560 nm
}
