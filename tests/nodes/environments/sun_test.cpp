#include <gtest/gtest.h>

#include <cmath>

#include "core/bounce.h"
#include "core/preparedata.h"
#include "core/stokesvectors.h"
#include "nodes/environments/additiveenvironment.h"
#include "nodes/environments/directsunenvironment.h"
#include "nodes/environments/discenvironment.h"
#include "nodes/environments/uniformenvironment.h"
#include "nodes/spectra/tabulatedspectrum.h"
#include "nodes/spectra/uniformspectrum.h"
#include "tests/nodes/environments/environmenttesting.h"
#include "tests/support/logcapture.h"

using GableTypes::Value;
using namespace EnvironmentTesting;
using Vec3f = GableMath::Vec3<float>;
using Vec3d = GableMath::Vec3<double>;

namespace {

class SunEnvironments : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
    std::unique_ptr<PrepareData> data = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
};

float radianceOf(const AbstractEnvironment& env, const Vec3f& d, uint32_t code = 0x12345678u)
{
    StokesVectors stokes(StokesVectors::Radiance, 1);
    stokes.resetZero({1.f, 0.f, 0.f}, {0.f, 1.f, 0.f});
    stokes.wavelengthCode = code;
    env.addRadiance(&stokes, d, {1.f, 0.f, 0.f});
    return stokes.vectors[0].x[0] * stokes.scale;
}

// Trapezoid integral of a spectrum's table.
double tableIntegral(const TabulatedSpectrum& s)
{
    const auto t = s.tableData();
    double e = 0.0;
    for (size_t i = 0; i + 1 < t.size(); ++i)
        e += (double(t[i + 1].x) - double(t[i].x)) * (double(t[i].y) + double(t[i + 1].y)) * 0.5;
    return e;
}

// The unscaled direct normal irradiance the last preparation logged.
double loggedDni(LogScope& log)
{
    double value = -1.0;
    for (const std::string& text : log.taken()) {
        const auto at = text.find("Unscaled DNI : ");
        if (at != std::string::npos)
            value = std::stod(text.substr(at + 15));
    }
    return value;
}

// Sampled cone directions: all inside, cos(theta) uniform over
// [cos r, 1] and the azimuth uniform (chi-square on both), the reported
// density constant and equal to sampleProbability.
template <class Env>
void expectUniformCone(const Env& env, const Vec3d& axis, double radiusDeg, float density)
{
    RandomSampler sampler(7);
    const double cosMax = std::cos(radiusDeg * kPi / 180.0);
    // A frame around the axis.
    const Vec3d a = std::fabs(axis.x) < 0.9 ? Vec3d(1, 0, 0) : Vec3d(0, 1, 0);
    const Vec3d t = (a - axis * a.dot(axis)).normalized();
    const Vec3d b = axis.cross(t);
    const int bins = 16, n = 64000;
    std::vector<double> cosCounts(bins, 0.0), phiCounts(bins, 0.0);
    for (int i = 0; i < n; ++i) {
        float pdf = -1.f;
        const Vec3f d = env.sampleDirection(&sampler, &pdf);
        ASSERT_EQ(pdf, density);
        ASSERT_NEAR(d.length(), 1.f, 1e-6f);
        const Vec3d dd(d.x, d.y, d.z);
        const double c = dd.dot(axis);
        ASSERT_GE(c, cosMax - 1e-7);
        // Every sampled direction, rim ones included, is one the disc
        // shines in: one it rejected would lose its share of the light.
        ASSERT_EQ(env.sampleProbability(d), density) << "sample " << i;
        ASSERT_GT(radianceOf(env, d), 0.f) << "sample " << i;
        // The angle from the axis through the part across it, which keeps
        // its digits for the smallest cones: 1 - cos(theta) is uniform.
        const double across = (dd - axis * c).length();
        const double h = std::sin(0.5 * std::atan2(across, c));
        const double hMax = std::sin(0.5 * radiusDeg * kPi / 180.0);
        const int cb = std::min(bins - 1, int(h * h / (hMax * hMax) * bins));
        cosCounts[size_t(std::max(0, cb))] += 1.0;
        double phi = std::atan2(dd.dot(b), dd.dot(t));
        if (phi < 0)
            phi += 2.0 * kPi;
        phiCounts[size_t(std::min(bins - 1, int(phi / (2.0 * kPi) * bins)))] += 1.0;
    }
    const std::vector<double> expected(bins, double(n) / bins);
    for (const std::vector<double>* counts : {&cosCounts, &phiCounts}) {
        int dof = 0;
        const double chi2 = chiSquare(*counts, expected, &dof);
        EXPECT_EQ(dof, bins - 1);
        EXPECT_LT(chi2, chiSquareLimit(dof));
    }
}

} // namespace

TEST_F(SunEnvironments, DirectSunSpectrumFromTheSolarTables)
{
    DirectSunEnvironment sun("sun");
    {
        LogScope log;
        ASSERT_TRUE(sun.prepare(*data));
        // The standard's direct-beam spectrum at air mass 1.5.
        EXPECT_NEAR(loggedDni(log), 900.1, 0.5);
    }
    ASSERT_TRUE(sun.setParameter("airmass", Value(1.0)));
    {
        LogScope log;
        ASSERT_TRUE(sun.prepare(*data));
        EXPECT_NEAR(loggedDni(log), 998.4, 0.5);
    }
    // Unscaled, the disc's radiance times its solid angle gives back the
    // attenuated irradiance.
    EXPECT_NEAR(tableIntegral(*sun.m_sunSpectrum) * sun.m_sunSolidAngle, 998.4, 0.5);

    ASSERT_TRUE(sun.setParameter("dni", Value(1000.0)));
    ASSERT_TRUE(sun.setParameter("airmass", Value(1.5)));
    ASSERT_TRUE(sun.prepare(*data));
    EXPECT_NEAR(tableIntegral(*sun.m_sunSpectrum) * sun.m_sunSolidAngle, 1000.0, 0.05);
    EXPECT_FLOAT_EQ(sun.approxAverageRadiantImportance(),
                    0.25f * sun.m_sunSolidAngle * 0.31830987f * sun.m_sunSpectrum->average());

    // Radiance inside the disc only.
    const float inside = radianceOf(sun, {0.f, 0.f, 1.f});
    EXPECT_GT(inside, 0.f);
    EXPECT_FLOAT_EQ(inside, sun.m_sunSpectrum->packedValues(0x12345678u)[0]);
    EXPECT_EQ(radianceOf(sun, Vec3f(0.f, 0.1f, 1.f).normalized()), 0.f);
    Bounce bounce;
    bounce.kL = {0.f, 0.f, 1.f};
    EXPECT_TRUE(sun.isLightSource(ShaderContext(bounce)));
    bounce.kL = {0.f, 0.f, -1.f};
    EXPECT_FALSE(sun.isLightSource(ShaderContext(bounce)));
}

TEST_F(SunEnvironments, DirectSunDiscAndSampling)
{
    DirectSunEnvironment sun("sun");
    // pi r^2 for r = 0.25 degrees.
    const double r = 0.25 * kPi / 180.0;
    EXPECT_FLOAT_EQ(sun.m_sunSolidAngle, float(kPi * r * r));
    EXPECT_DOUBLE_EQ(sun.m_cosSunRadius, std::cos(r));
    ASSERT_TRUE(sun.setParameter("sunpos", Value("1 1 1")));
    ASSERT_TRUE(sun.prepare(*data));
    const Vec3d axis = Vec3d(1, 1, 1).normalized();
    EXPECT_NEAR(sun.m_sunDirection.x, axis.x, 1e-15);
    expectUniformCone(sun, axis, 0.25, 1.f / sun.m_sunSolidAngle);
    EXPECT_NEAR(1.f / sun.m_sunSolidAngle, 16719.f, 1.f);

    // Exactly on the rim is outside.
    sun.m_sunDirection = {0.0, 0.0, 1.0};
    const Vec3f rim = Vec3f(0.f, 0.004f, 1.f).normalized();
    sun.m_cosSunRadius = double(rim.z);
    EXPECT_EQ(sun.sampleProbability(rim), 0.f);
    EXPECT_EQ(radianceOf(sun, rim), 0.f);
}

TEST_F(SunEnvironments, DirectSunSettings)
{
    struct Case
    {
        const char* name;
        Value value;
        bool ok;
        float airMass;
        float dni;
        Vec3d direction;
        const char* said = "";
    };
    const double s5 = std::sqrt(5.0);
    const Case cases[] = {
        // An air mass no sun has is taken at the range's end, and said.
        {"airmass", Value(0.5), true, 1.f, 0.f, {0, 0, 1},
         "environment \"sun\": airmass=\"0.5\" lies outside 1 to 100, 1 is taken instead"},
        {"airmass", Value(250.0), true, 100.f, 0.f, {0, 0, 1},
         "environment \"sun\": airmass=\"250\" lies outside 1 to 100, 100 is taken instead"},
        {"airmass", Value("thick"), false, 1.5f, 0.f, {0, 0, 1}},
        // Only a negative irradiance is replaced, and the warning names no
        // upper end: every finite irradiance above 0 is taken as it is.
        {"dni", Value(-5.0), true, 1.5f, 0.f, {0, 0, 1},
         "environment \"sun\": dni=\"-5\" lies outside 0 to inf, 0 is taken instead (the sun's unscaled spectrum)"},
        {"dni", Value(2e6), true, 1.5f, 2e6f, {0, 0, 1}},
        {"dni", Value(1e35), true, 1.5f, 1e35f, {0, 0, 1}},
        {"dni", Value("inf"), false, 1.5f, 0.f, {0, 0, 1}},
        {"sunpos", Value("0 3 4"), true, 1.5f, 0.f, {0, 0.6, 0.8}},
        {"direction", Value(std::vector<double>{0.0, -2.0, 0.0}), true, 1.5f, 0.f, {0, -1, 0}},
        {"sunpos", Value("1 2"), false, 1.5f, 0.f, {1 / s5, 2 / s5, 0}},
        {"sunpos", Value(std::vector<double>{1.0, 2.0}), false, 1.5f, 0.f, {0, 0, 0}},
        {"polarized", Value(true), true, 1.5f, 0.f, {0, 0, 1}},
        {"Polarized", Value(2.0), true, 1.5f, 0.f, {0, 0, 1}},
        {"theta", Value(2.0), true, 1.5f, 0.f, {0, 0, 1}},
        {"radius", Value(2.0), false, 1.5f, 0.f, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.value.toString(nullptr, 0, " "));
        DirectSunEnvironment sun("sun");
        LogScope log;
        EXPECT_EQ(sun.setParameter(c.name, c.value), c.ok);
        const std::vector<std::string> said = log.taken();
        if (*c.said)
            EXPECT_EQ(said, std::vector<std::string>{c.said});
        else
            EXPECT_TRUE(said.empty()) << ::testing::PrintToString(said);
        EXPECT_EQ(sun.m_airMass, c.airMass);
        EXPECT_EQ(sun.m_dni, c.dni);
        EXPECT_NEAR(sun.m_sunDirection.x, c.direction.x, 1e-15);
        EXPECT_NEAR(sun.m_sunDirection.y, c.direction.y, 1e-15);
        EXPECT_NEAR(sun.m_sunDirection.z, c.direction.z, 1e-15);
    }
    DirectSunEnvironment sun("sun");
    const ParameterList params = sun.parameters();
    ASSERT_EQ(params.size(), 3u);
    EXPECT_EQ(params[0]->name(), "sunpos");
    EXPECT_EQ(params[1]->realValue(), 1.5);
    EXPECT_EQ(params[2]->realMax(), 1e30);

    // Without a direction there is no disc to light the scene with.
    ASSERT_FALSE(sun.setParameter("sunpos", Value("none")));
    LogScope log;
    EXPECT_FALSE(sun.prepare(*data));
    EXPECT_TRUE(log.containsPart("sun direction of \"sun\" has zero length"));
}

TEST_F(SunEnvironments, DiscSolidAngleRadianceAndIrradiance)
{
    DiscEnvironment disc("disc");
    EXPECT_EQ(disc.getEffectiveChild<AbstractSpectrum>("spectrum")->typeName(), "blackbody");
    ASSERT_TRUE(disc.prepare(*data));
    // The exact cone, not the flat disc.
    EXPECT_NEAR(disc.m_sunSolidAngle, 2.0 * kPi * (1.0 - std::cos(0.25 * kPi / 180.0)), 1e-10);
    EXPECT_NEAR(disc.m_sunSolidAngle, 5.98114e-5, 1e-10);

    ASSERT_TRUE(disc.setChild(std::make_shared<UniformSpectrum>("spectrum", 1.f)));
    ASSERT_TRUE(disc.setParameter("radius", Value(90.0)));
    ASSERT_TRUE(disc.prepare(*data));
    EXPECT_FLOAT_EQ(disc.m_sunSolidAngle, float(2.0 * kPi));

    // A disc of radiance 1 and radius r around the zenith gives the
    // horizontal irradiance pi sin^2 r (Monte Carlo with its own sampling).
    const double radius = 30.0;
    ASSERT_TRUE(disc.setParameter("radius", Value(radius)));
    ASSERT_TRUE(disc.prepare(*data));
    const double omega = 2.0 * kPi * (1.0 - std::cos(radius * kPi / 180.0));
    EXPECT_NEAR(disc.m_sunSolidAngle, omega, omega * 1e-6);
    EXPECT_FLOAT_EQ(disc.approxAverageRadiantImportance(), float(0.25 * omega / kPi));
    // Fine in theta: the disc's rim runs along the rings of the grid.
    EXPECT_NEAR(integrateOverSphere([&](const Vec3f& d) { return disc.sampleProbability(d); }, 8192, 8), 1.0, 2e-3);
    RandomSampler sampler(3);
    double e = 0.0;
    const int n = 20000;
    for (int i = 0; i < n; ++i) {
        float pdf = 0.f;
        const Vec3f d = disc.sampleDirection(&sampler, &pdf);
        e += radianceOf(disc, d) * d.z / pdf;
    }
    const double sr = std::sin(radius * kPi / 180.0);
    EXPECT_NEAR(e / n, kPi * sr * sr, kPi * sr * sr * 1e-3);

    // Radiance 1 inside at every wavelength, nothing outside.
    for (uint32_t code : {0u, 0x12345678u, 0x1fffffffu})
        EXPECT_FLOAT_EQ(radianceOf(disc, Vec3f(0.f, 0.4f, 1.f).normalized(), code), 1.f);
    EXPECT_EQ(radianceOf(disc, Vec3f(0.f, 0.6f, 1.f).normalized()), 0.f);
    EXPECT_EQ(disc.sampleProbability(Vec3f(0.f, 0.6f, 1.f).normalized()), 0.f);

    ASSERT_TRUE(disc.setParameter("direction", Value("0 -1 0")));
    ASSERT_TRUE(disc.setParameter("radius", Value(5.0)));
    ASSERT_TRUE(disc.prepare(*data));
    expectUniformCone(disc, Vec3d(0, -1, 0), 5.0, 1.f / disc.m_sunSolidAngle);
    // The rim is outside.
    const Vec3f rim = Vec3f(0.05f, -1.f, 0.f).normalized();
    disc.m_cosSunRadius = -double(rim.y);
    EXPECT_EQ(disc.sampleProbability(rim), 0.f);
    EXPECT_EQ(radianceOf(disc, rim), 0.f);
}

// Small discs along oblique directions, whose rims lie within the
// rounding of single-precision directions: the disc still shines in every
// direction it samples, and its sampled cosines and azimuths stay uniform;
// also for suns below the horizon and at the nadir, where the cone's frame
// is built on the other side.
TEST_F(SunEnvironments, SmallDiscsShineInEverySampledDirection)
{
    const char* directions[] = {"0.3 -0.5 0.8", "0.3 -0.5 -0.8", "0 0 -1"};
    const Vec3d axes[] = {Vec3d(0.3, -0.5, 0.8).normalized(), Vec3d(0.3, -0.5, -0.8).normalized(), Vec3d(0, 0, -1)};
    for (int k = 0; k < 3; ++k)
        for (double radius : {0.05, 0.01, 0.001}) {
            SCOPED_TRACE(std::string(directions[k]) + " radius " + std::to_string(radius));
            DiscEnvironment disc("d");
            ASSERT_TRUE(disc.setParameter("direction", Value(directions[k])));
            ASSERT_TRUE(disc.setParameter("radius", Value(radius)));
            ASSERT_TRUE(disc.setChild(std::make_shared<UniformSpectrum>("spectrum", 1.f)));
            ASSERT_TRUE(disc.prepare(*data));
            expectUniformCone(disc, axes[k], radius, 1.f / disc.m_sunSolidAngle);
        }
}

TEST_F(SunEnvironments, DiscSettingsAndFailures)
{
    struct Case
    {
        Value value;
        bool ok;
        float stored;
    };
    const Case cases[] = {
        {Value(120.0), true, 90.f},
        {Value(0.0), true, 1e-10f},
        {Value("2.5"), true, 2.5f},
        {Value("abc"), false, 1e-10f},
        {Value(std::vector<double>{1.0, 2.0}), false, 1e-10f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toString(nullptr, 0, " "));
        DiscEnvironment disc("d");
        EXPECT_EQ(disc.setParameter("radius", c.value), c.ok);
        EXPECT_EQ(disc.m_radius, c.stored);
    }
    DiscEnvironment disc("d");
    for (const char* name : {"theta", "trans", "polarized", "sunpos"})
        EXPECT_FALSE(disc.setParameter(name, Value(1.0))) << name;

    // The smallest disc still has a positive solid angle (and so a finite
    // density).
    ASSERT_TRUE(disc.setParameter("radius", Value(0.0)));
    ASSERT_TRUE(disc.prepare(*data));
    EXPECT_GT(disc.m_sunSolidAngle, 0.f);
    EXPECT_TRUE(std::isfinite(1.f / disc.m_sunSolidAngle));

    // Without a spectrum the disc cannot be prepared.
    ASSERT_TRUE(disc.removeChild("spectrum"));
    EXPECT_FALSE(disc.prepare(*data));
}
