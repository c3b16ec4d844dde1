/*
 * Tests the Preetham sky through the light it returns: the zenith luminance of the published
 * model, symmetry about the sun, the ground's reflection and the split of samples between sun and
 * sky. Parameters and the albedo child take effect in the light once prepare has run, so the tests
 * prepare again after each such change. The sun's share p from sunProbability links the sampling
 * checks: it weighs the narrow cone around the sun, and 1 - p weighs the uniform upper hemisphere.
 * Further tests cover a sky without atmosphere, clamped and refused settings, and a sun below the
 * horizon.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "nodes/environments/preethamenvironment.h"
#include "nodes/spectra/uniformspectrum.h"
#include "tests/nodes/environments/skytestsupport.h"
#include "tests/support/logcapture.h"
#include "tests/support/sphericalchi2.h"

using GableTypes::Value;
using Vec3f = GableMath::Vec3<float>;

namespace {
constexpr double kPi = 3.14159265358979323846;

class PreethamSky : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
    // The range is 380 to 780 nm in metres; each test gets its own copy with its own fixture
    // object.
    std::unique_ptr<PrepareData> data = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
};

Vec3f fromAngles(double zenithAngle, double azimuth)
{
    return Vec3f(float(std::sin(zenithAngle) * std::cos(azimuth)), float(std::sin(zenithAngle) * std::sin(azimuth)),
                 float(std::cos(zenithAngle)));
}

// The mirror image of d across the vertical plane through the sun.
Vec3f mirrored(const Vec3f& d, const Vec3f& sun)
{
    // The horizontal normal of that plane. It depends on the sun's x and y alone and needs at
    // least one of them to differ from 0.
    const Vec3f n = Vec3f(-sun.y, sun.x, 0.f).normalized();
    return d - n * (2.f * d.dot(n));
}
} // namespace

TEST_F(PreethamSky, SkyIsPositiveAboveAndSymmetricAboutTheSun)
{
    // Both values lie within [2, 6], the range the setter clamps to, so the formula below may use
    // them unchanged.
    for (float turbidity : {2.f, 4.5f}) {
        SCOPED_TRACE(turbidity);
        PreethamEnvironment sky("sky");
        ASSERT_TRUE(sky.setParameter("turbidity", Value(double(turbidity))));
        ASSERT_TRUE(sky.prepare(*data));
        const Vec3f sun = sky.m_sunPosition;
        for (double t = 0.0; t < 1.55; t += 0.3)
            for (double p = 0.0; p < 6.2; p += 0.7) {
                const Vec3f d = fromAngles(t, p);
                const auto r = SkyTest::integrateRadiance(sky, d, *data);
                ASSERT_TRUE(r.finite);
                EXPECT_GT(r.I, 0.0);
                // Partially polarised: |Q| never exceeds I.
                EXPECT_LE(std::fabs(r.Q), r.I * (1.0 + 1e-6));
                const auto m = SkyTest::integrateRadiance(sky, mirrored(d, sun), *data);
                EXPECT_NEAR(m.I, r.I, r.I * 1e-3);
                EXPECT_NEAR(std::fabs(m.Q), std::fabs(r.Q), r.I * 1e-3);
            }
        // The zenith luminance of the model:
        // Yz = ((4.0453 T - 4.9710) tan chi - 0.2155 T + 2.4192) kcd/m2,
        // chi = (4/9 - T/120)(pi - 2 theta_s).
        const double thetaS = std::acos(double(sun.z));
        // chi is the angle the model uses for the sun's height: it shrinks to 0 as the sun reaches
        // the horizon, where 2 thetaS = pi.
        const double chi = (4.0 / 9.0 - turbidity / 120.0) * (kPi - 2.0 * thetaS);
        // The factor 1000 turns kcd/m2 into cd/m2. For T = 2 this is 3119.6 tan chi + 1988.2.
        const double yz = ((4.0453 * turbidity - 4.9710) * std::tan(chi) - 0.2155 * turbidity + 2.4192) * 1000.0;
        const auto zenith = SkyTest::integrateRadiance(sky, {0.f, 0.f, 1.f}, *data);
        EXPECT_NEAR(zenith.luminance, yz, yz * 1e-3);
        // Two directions more than 90 degrees from the sun at one zenith
        // angle get the same light.
        const Vec3f away1 = fromAngles(1.0, std::atan2(-sun.y, -sun.x) + 0.3);
        // The offsets from the point opposite the sun, 0.3 and -0.9, differ in size on purpose:
        // equal ones would be mirror images and agree by symmetry alone.
        const Vec3f away2 = fromAngles(1.0, std::atan2(-sun.y, -sun.x) - 0.9);
        // Checks the precondition: at a zenith angle of 1.0 a high sun could still be within 90
        // degrees.
        ASSERT_LT(away1.dot(sun), 0.f);
        ASSERT_LT(away2.dot(sun), 0.f);
        const auto a1 = SkyTest::integrateRadiance(sky, away1, *data), a2 = SkyTest::integrateRadiance(sky, away2, *data);
        EXPECT_NEAR(a1.I, a2.I, a1.I * 1e-4);
        // Q is compared with its sign here, and against I, since Q may be too small to serve as a
        // scale.
        EXPECT_NEAR(a1.Q, a2.Q, a1.I * 1e-4);
    }
}

TEST_F(PreethamSky, GroundReflectsTheAlbedo)
{
    PreethamEnvironment sky("sky");
    ASSERT_TRUE(sky.prepare(*data));
    const auto half = SkyTest::integrateRadiance(sky, fromAngles(2.0, 1.0), *data);
    EXPECT_GT(half.I, 0.0);
    EXPECT_EQ(half.Q, 0.0);
    // Lambertian: the same from every direction below the horizon.
    const auto other = SkyTest::integrateRadiance(sky, fromAngles(2.9, -2.0), *data);
    EXPECT_NEAR(other.I, half.I, half.I * 1e-5);

    ASSERT_TRUE(sky.setChild(std::make_shared<UniformSpectrum>("albedo", 0.25f)));
    ASSERT_TRUE(sky.prepare(*data));
    // An albedo of 0.25 halves the light, which ties the default albedo to 0.5.
    EXPECT_NEAR(SkyTest::integrateRadiance(sky, fromAngles(2.0, 1.0), *data).I, half.I * 0.5, half.I * 1e-4);
    ASSERT_TRUE(sky.setChild(std::make_shared<UniformSpectrum>("albedo", 0.f)));
    ASSERT_TRUE(sky.prepare(*data));
    EXPECT_EQ(SkyTest::integrateRadiance(sky, fromAngles(2.0, 1.0), *data).I, 0.0);

    ASSERT_TRUE(sky.removeChild("albedo"));
    // The albedo child is required: once it is removed, the sky can no longer be prepared.
    EXPECT_FALSE(sky.prepare(*data));
}

TEST_F(PreethamSky, SamplingDensities)
{
    PreethamEnvironment sky("sky");
    ASSERT_TRUE(sky.prepare(*data));
    // p is the probability of sampling the sun's cone and omega the cone's solid angle, so p /
    // omega is the uniform density inside it.
    const double p = sky.sunProbability(), omega = sky.sunSolidAngle();
    ASSERT_GT(p, 0.0);
    ASSERT_LT(p, 1.0);
    EXPECT_FLOAT_EQ(sky.sampleProbability({0.f, 0.f, 1.f}), float((1.0 - p) / (2.0 * kPi)));
    // Towards the sun both densities add up, because the uniform hemisphere samples can hit the
    // disc as well.
    EXPECT_FLOAT_EQ(sky.sampleProbability(sky.m_sunPosition), float(p / omega + (1.0 - p) / (2.0 * kPi)));
    EXPECT_EQ(sky.sampleProbability({0.f, 0.6f, -0.8f}), 0.f);

    // A copy carries the prepared sky, its spectra included.
    std::unique_ptr<AbstractSceneNode> copy(sky.clone());
    // The copy is never prepared itself, so equal results show that clone took over the prepared
    // state. The comparisons are exact because the same numbers go through the same code.
    const auto& copied = static_cast<const PreethamEnvironment&>(*copy);
    EXPECT_EQ(copied.sunProbability(), sky.sunProbability());
    EXPECT_EQ(SkyTest::integrateRadiance(copied, fromAngles(0.9, 1.0), *data).I,
              SkyTest::integrateRadiance(sky, fromAngles(0.9, 1.0), *data).I);

    SkyTest::RandomSampler sampler(3);
    int inSun = 0;
    const int n = 20000;
    for (int i = 0; i < n; ++i) {
        float pdf = -1.f;
        const Vec3f d = sky.sampleDirection(&sampler, &pdf);
        ASSERT_NEAR(d.length(), 1.f, 1e-5f);
        // Evaluating the drawn direction again must choose the same side of the disc's edge as the
        // sampler did.
        ASSERT_FLOAT_EQ(sky.sampleProbability(d), pdf);
        inSun += sky.insideSunDisc(d) ? 1 : 0;
    }
    // The sun cone is drawn with probability p (the sky's own hits of the
    // tiny disc are negligible).
    EXPECT_NEAR(double(inSun) / n, p, 4.0 * std::sqrt(p * (1.0 - p) / n));
    // The sky part of the density integrates to 1 - p.
    const double sky1 = SphericalChi2::integrate(
        [&](const Vec3f& d) { return sky.insideSunDisc(d) ? 0.0 : double(sky.sampleProbability(d)); }, kPi, 400, 64);
    // Directions inside the disc count as 0, which leaves (1 - p) / (2 pi) over the 2 pi of the
    // upper hemisphere.
    EXPECT_NEAR(sky1, 1.0 - p, 1e-3);
    // The sun's illuminance at normal incidence, against the disc's radiance.
    EXPECT_NEAR(sky.sunIlluminance(), omega * sky.sunSpectrum().luminousPower(), 1.0);
    EXPECT_GT(sky.skyIlluminance(), 0.f);
}

TEST_F(PreethamSky, WithoutAtmosphereOnlyTheBareSunIsLeft)
{
    PreethamEnvironment sky("sky");
    ASSERT_TRUE(sky.setParameter("atmosphere", Value(false)));
    LogScope log;
    ASSERT_TRUE(sky.prepare(*data));
    // With a black sky there is nothing else to sample, so all of the probability goes to the sun.
    EXPECT_EQ(sky.sunProbability(), 1.f);
    EXPECT_EQ(sky.skyIlluminance(), 0.f);
    EXPECT_EQ(SkyTest::integrateRadiance(sky, {0.f, 0.f, 1.f}, *data).I, 0.0);
    // The ground is black too, although the sun still shines: its reflected light belongs to the
    // atmosphere's model.
    EXPECT_EQ(SkyTest::integrateRadiance(sky, {0.f, 0.6f, -0.8f}, *data).I, 0.0);
    const auto bare = SkyTest::integrateRadiance(sky, sky.m_sunPosition, *data);
    // The unattenuated extraterrestrial radiance at 380 nm is 1.6559e13
    // W/(m2 sr m).
    EXPECT_NEAR(sky.sunSpectrum().valueUnprepared(3.8e-7f), 1.6559e13f, 1e8f);
    EXPECT_GT(bare.I, 0.0);

    // bare holds the result of the first preparation, so the same object can be switched over and
    // compared with it.
    ASSERT_TRUE(sky.setParameter("atmosphere", Value(true)));
    ASSERT_TRUE(sky.prepare(*data));
    const auto attenuated = SkyTest::integrateRadiance(sky, sky.m_sunPosition, *data);
    // Air mass about 2.9: the direct sun is dimmer but still the brightest.
    EXPECT_LT(attenuated.I, bare.I);
    EXPECT_GT(attenuated.I, 0.3 * bare.I);
}

TEST_F(PreethamSky, SettingsAndLegacyName)
{
    PreethamEnvironment sky("sky");
    // Values outside [2, 6] are accepted and clamped: 1 becomes 2, and 7 becomes 6.
    EXPECT_TRUE(sky.setParameter("turbidity", Value(1.0)));
    EXPECT_EQ(sky.m_turbidity, 2.f);
    EXPECT_TRUE(sky.setParameter("turbidity", Value(7.0)));
    EXPECT_EQ(sky.m_turbidity, 6.f);
    // A refused direction (no 3-vector, a component not finite) leaves the
    // one set as it was.
    const Vec3f sun = sky.m_sunPosition;
    // A refused setting returns false and must not write part of the vector; the comparison with
    // sun below checks that.
    EXPECT_FALSE(sky.setParameter("sunpos", Value(true)));
    EXPECT_FALSE(sky.setParameter("sunpos", Value("nan 0 1")));
    EXPECT_FALSE(sky.setParameter("sunpos", Value("0 inf 1")));
    EXPECT_EQ(sky.m_sunPosition, sun);
    EXPECT_TRUE(sky.setParameter("zenith", Value("0 0 2")));
    // The direction is normalised when it is set, before any preparation.
    EXPECT_EQ(sky.m_zenith, Vec3f(0.f, 0.f, 1.f));
    EXPECT_FALSE(sky.setParameter("sunscale", Value(2.0)));

    // Scenes that name the type "skylight" still get a Preetham sky, which then reports its
    // current name.
    auto old = AbstractSceneNode::createObject("environment", "skylight", "s");
    ASSERT_TRUE(std::dynamic_pointer_cast<PreethamEnvironment>(old));
    EXPECT_EQ(old->typeName(), "preetham");
}

TEST_F(PreethamSky, SunBelowTheHorizonGivesNoNegativeOrUndefinedLight)
{
    // One sun is just under the horizon, about 2.3 degrees, the other far below it, about 62
    // degrees.
    for (const char* sun : {"0.5 0 -0.02", "0.3 0.3 -0.8"}) {
        SCOPED_TRACE(sun);
        PreethamEnvironment sky("sky");
        ASSERT_TRUE(sky.setParameter("sunpos", Value(sun)));
        ASSERT_TRUE(sky.prepare(*data));
        EXPECT_TRUE(std::isfinite(sky.approxAverageRadiantImportance()));
        // The angles run from 0 to 2.8 and so include the ground. The light may be 0 here, but not
        // negative or NaN.
        for (double t = 0.0; t < 3.1; t += 0.4) {
            const auto r = SkyTest::integrateRadiance(sky, fromAngles(t, 0.7), *data);
            ASSERT_TRUE(r.finite);
            EXPECT_GE(r.I, 0.0);
        }
    }
}
