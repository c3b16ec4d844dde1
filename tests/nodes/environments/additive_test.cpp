#include <gtest/gtest.h>

#include <cmath>

#include "core/preparedata.h"
#include "core/stokesvectors.h"
#include "gabletypes/gablelog.h"
#include "nodes/environments/additiveenvironment.h"
#include "nodes/environments/discenvironment.h"
#include "nodes/environments/hosekenvironment.h"
#include "nodes/environments/preethamenvironment.h"
#include "nodes/environments/uniformenvironment.h"
#include "nodes/spectra/uniformspectrum.h"
#include "tests/nodes/environments/environmenttesting.h"
#include "tests/nodes/environments/skytestsupport.h"
#include "tests/support/logcapture.h"

using GableTypes::Value;
using namespace EnvironmentTesting;
using Vec3f = GableMath::Vec3<float>;

namespace {

class Additive : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
    std::unique_ptr<PrepareData> data = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
};

// A uniform environment of constant spectral radiance.
std::shared_ptr<UniformEnvironment> uniform(const std::string& name, float radiance)
{
    auto env = std::make_shared<UniformEnvironment>(name);
    env->setParameter("normalize", Value("disabled"));
    env->setChild(std::make_shared<UniformSpectrum>("spectrum", radiance));
    return env;
}

std::shared_ptr<DiscEnvironment> disc(const std::string& name, float radiance, const char* direction, double radius)
{
    auto env = std::make_shared<DiscEnvironment>(name);
    env->setChild(std::make_shared<UniformSpectrum>("spectrum", radiance));
    env->setParameter("direction", Value(direction));
    env->setParameter("radius", Value(radius));
    return env;
}

float radianceOf(const AbstractEnvironment& env, const Vec3f& d)
{
    StokesVectors stokes(StokesVectors::Radiance, 1);
    stokes.resetZero({1.f, 0.f, 0.f}, {0.f, 1.f, 0.f});
    stokes.wavelengthCode = 0x0abcdef0u;
    env.addRadiance(&stokes, d, {1.f, 0.f, 0.f});
    return stokes.vectors[0].x[0] * stokes.scale;
}

} // namespace

TEST_F(Additive, UniformMembersAddUpAndKeepTheSphereDensity)
{
    AdditiveEnvironment sum("sum");
    ASSERT_TRUE(sum.setChild(uniform("a", 2.f)));
    ASSERT_TRUE(sum.setChild(uniform("b", 3.f)));
    ASSERT_TRUE(sum.setChild(std::make_shared<BlackEnvironment>("c")));
    ASSERT_TRUE(sum.prepare(*data));
    ASSERT_EQ(sum.childEnvironments.size(), 3u);
    EXPECT_FLOAT_EQ(sum.approxAverageRadiantImportance(), 5.f);
    EXPECT_FLOAT_EQ(sum.weight(0), 0.4f);
    EXPECT_FLOAT_EQ(sum.weight(1), 0.6f);
    EXPECT_EQ(sum.weight(2), 0.f);
    EXPECT_FLOAT_EQ(radianceOf(sum, {0.f, 0.f, 1.f}), 5.f);

    RandomSampler sampler;
    for (int i = 0; i < 2000; ++i) {
        float pdf = 0.f;
        const Vec3f d = sum.sampleDirection(&sampler, &pdf);
        ASSERT_FLOAT_EQ(pdf, float(1.0 / (4.0 * kPi)));
        ASSERT_FLOAT_EQ(sum.sampleProbability(d), pdf);
    }

    // An empty sum has nothing to give.
    AdditiveEnvironment empty("empty");
    LogScope log;
    EXPECT_FALSE(empty.prepare(*data));
    EXPECT_TRUE(log.contains("Additive distribution has zero radiance"));
    AdditiveEnvironment dark("dark");
    ASSERT_TRUE(dark.setChild(std::make_shared<BlackEnvironment>("b")));
    EXPECT_FALSE(dark.prepare(*data));
    EXPECT_EQ(log.count("Additive distribution has zero radiance"), 2u);
}

// A sky and a disc (nested in a second sum): the density written by
// sampleDirection is the mixture density, it integrates to 1, and the
// samples follow it.
TEST_F(Additive, MixtureDensityOfSkyAndDisc)
{
    auto inner = std::make_shared<AdditiveEnvironment>("inner");
    ASSERT_TRUE(inner->setChild(disc("sun", 50.f, "0 0.6 0.8", 10.0)));
    AdditiveEnvironment sum("sum");
    ASSERT_TRUE(sum.setChild(uniform("sky", 1.f)));
    ASSERT_TRUE(sum.setChild(inner));
    ASSERT_TRUE(sum.prepare(*data));

    const auto& sun = static_cast<const DiscEnvironment&>(*inner->childEnvironments[0]);
    // Importances: the sky's average radiance, the disc's 0.25 omega L / pi.
    const double omega = 2.0 * kPi * (1.0 - std::cos(10.0 * kPi / 180.0));
    EXPECT_NEAR(inner->approxAverageRadiantImportance(), 0.25 * omega * 50.0 / kPi, 1e-5);
    const double wSun = sum.weight(1);
    EXPECT_NEAR(wSun, inner->approxAverageRadiantImportance() / sum.approxAverageRadiantImportance(), 1e-6);

    EXPECT_NEAR(integrateOverSphere([&](const Vec3f& d) { return sum.sampleProbability(d); }), 1.0, 2e-3);
    EXPECT_FLOAT_EQ(radianceOf(sum, {0.f, 0.6f, 0.8f}), 51.f);
    EXPECT_FLOAT_EQ(radianceOf(sum, {0.f, -0.6f, 0.8f}), 1.f);

    RandomSampler sampler(99);
    const int n = 100000;
    double inside = 0.0, irradiance = 0.0;
    for (int i = 0; i < n; ++i) {
        float pdf = 0.f;
        const Vec3f d = sum.sampleDirection(&sampler, &pdf);
        ASSERT_NEAR(pdf, sum.sampleProbability(d), pdf * 1e-5f);
        inside += sun.insideSunDisc(d) ? 1.0 : 0.0;
        if (d.z > 0.f)
            irradiance += radianceOf(sum, d) * d.z / pdf;
    }
    // The share of samples inside the disc: the disc's own ones plus the
    // sky's that fall there.
    const double p = wSun + (1.0 - wSun) * omega / (4.0 * kPi);
    EXPECT_NEAR(inside / n, p, 4.0 * std::sqrt(p * (1.0 - p) / n));
    // Horizontal irradiance: pi for the sky of radiance 1, plus the disc of
    // radiance 50 seen at its centre's elevation (cosine 0.8 up to the
    // disc's spread, which averages out to first order).
    const double sunIrradiance = 50.0 * kPi * std::pow(std::sin(10.0 * kPi / 180.0), 2.0) * 0.8;
    EXPECT_NEAR(irradiance / n, kPi + sunIrradiance, (kPi + sunIrradiance) * 0.01);
}

// A member given as a link counts through its target, under the target's
// name; a copy of a prepared sum shares the members.
TEST_F(Additive, LinkedMembersAndCopies)
{
    auto sky = uniform("sky", 4.f);
    ASSERT_TRUE(sky->prepare(*data));
    auto link = std::make_shared<LinkedNode<AbstractEnvironment>>("environment0");
    ASSERT_TRUE(link->setParameter("target", Value("sky")));
    link->setTarget(sky);
    AdditiveEnvironment sum("sum");
    ASSERT_TRUE(sum.setChild(link));
    ASSERT_TRUE(sum.setChild(disc("sun", 10.f, "0 0 1", 1.0)));

    const VerboseMode_t before = GableLog::getInstance()->verboseMode();
    GableLog::getInstance()->setVerboseMode(VerboseOnly);
    LogScope log;
    const bool prepared = sum.prepare(*data);
    GableLog::getInstance()->setVerboseMode(before);
    ASSERT_TRUE(prepared);
    EXPECT_TRUE(log.containsPart("Additive environment importance - sky : 4.00e+00"));
    ASSERT_EQ(sum.childEnvironments.size(), 2u);
    EXPECT_EQ(sum.childEnvironments[0], sky.get());
    EXPECT_FLOAT_EQ(radianceOf(sum, {0.f, 0.f, 1.f}), 14.f);

    std::unique_ptr<AbstractSceneNode> copy(sum.clone());
    const auto& other = static_cast<const AdditiveEnvironment&>(*copy);
    EXPECT_EQ(other.childEnvironments, sum.childEnvironments);
    EXPECT_FLOAT_EQ(other.approxAverageRadiantImportance(), sum.approxAverageRadiantImportance());
    EXPECT_FLOAT_EQ(other.sampleProbability({0.f, 0.f, 1.f}), sum.sampleProbability({0.f, 0.f, 1.f}));
}

TEST_F(Additive, OnlyEnvironmentsThatGivePolarisedLightSayTheyMay)
{
    // Light of an environment that says it is unpolarised leaves without a
    // frame: it must give no Q in any direction. The polarising skies give
    // Q well away from the sun, and a sum holding one is polarised too.
    const auto sky = [](auto env) {
        EXPECT_TRUE(env->setParameter("sunpos", Value("0 0.5 0.8660254")));
        return env;
    };
    auto plain = std::make_shared<AdditiveEnvironment>("plain");
    ASSERT_TRUE(plain->setChild(uniform("a", 2.f)));
    ASSERT_TRUE(plain->setChild(disc("b", 3.f, "0 0 1", 5.0)));
    auto mixed = std::make_shared<AdditiveEnvironment>("mixed");
    ASSERT_TRUE(mixed->setChild(uniform("c", 2.f)));
    ASSERT_TRUE(mixed->setChild(sky(std::make_shared<HosekEnvironment>("h"))));
    const std::shared_ptr<AbstractEnvironment> envs[] = {
        uniform("u", 1.f), disc("d", 1.f, "0 0 1", 30.0), std::make_shared<BlackEnvironment>("k"), plain,
        sky(std::make_shared<HosekEnvironment>("hosek")), sky(std::make_shared<PreethamEnvironment>("preetham")),
        mixed};
    for (const auto& env : envs) {
        SCOPED_TRACE(env->name());
        ASSERT_TRUE(env->prepare(*data));
        double q = 0.0;
        for (const Vec3f d : {Vec3f(1.f, 0.f, 0.f), Vec3f(0.f, 0.f, 1.f), Vec3f(0.6f, -0.48f, 0.64f)})
            q = std::max(q, std::fabs(SkyTest::integrateRadiance(*env, d, *data).Q));
        if (!env->polarized())
            EXPECT_EQ(q, 0.0);
        else
            EXPECT_GT(q, 0.0);
    }
}
