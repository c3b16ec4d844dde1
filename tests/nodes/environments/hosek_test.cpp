#include <gtest/gtest.h>

#include <cmath>

#include "nodes/environments/hosekenvironment.h"
#include "nodes/environments/preethamenvironment.h"
#include "nodes/spectra/uniformspectrum.h"
#include "tests/nodes/environments/skytestsupport.h"
#include "tests/support/logcapture.h"
#include "tests/support/sphericalchi2.h"

using GableTypes::Value;
using Vec3f = GableMath::Vec3<float>;

namespace {
constexpr double kPi = 3.14159265358979323846;

class HosekSky : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
    // Wavelengths are in metres, here 380 to 780 nm. GoogleTest builds a new fixture for each
    // test, so no test sees another's data.
    std::unique_ptr<PrepareData> data = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
};

// z points up: an angle of 0 gives (0, 0, 1), and angles above pi/2 give directions below the
// horizon, such as 2.2 with z = cos 2.2 = -0.59.
Vec3f fromAngles(double zenithAngle, double azimuth)
{
    return Vec3f(float(std::sin(zenithAngle) * std::cos(azimuth)), float(std::sin(zenithAngle) * std::sin(azimuth)),
                 float(std::cos(zenithAngle)));
}

Vec3f mirrored(const Vec3f& d, const Vec3f& sun)
{
    // n is horizontal and perpendicular to the sun's azimuth, so subtracting twice the component
    // along n reflects d across the vertical plane through the sun. With the sun at (1, 0, z) n is
    // (0, 1, 0) and only d.y changes sign. A sun at the zenith has no such plane, and n would have
    // no length to normalise.
    const Vec3f n = Vec3f(-sun.y, sun.x, 0.f).normalized();
    return d - n * (2.f * d.dot(n));
}
} // namespace

TEST_F(HosekSky, SkyIsPositiveAboveAndSymmetricAboutTheSun)
{
    // 1 and 10 are the ends of the range that the turbidity is clamped to, 3 lies inside it.
    for (float turbidity : {1.f, 3.f, 10.f}) {
        SCOPED_TRACE(turbidity);
        HosekEnvironment sky("sky");
        ASSERT_TRUE(sky.setParameter("turbidity", Value(double(turbidity))));
        ASSERT_TRUE(sky.prepare(*data));
        const Vec3f sun = sky.m_sunPosition;
        // The last zenith angle is 1.5, just short of pi/2, so every direction here lies above the
        // horizon, where the sky must give light.
        for (double t = 0.0; t < 1.57; t += 0.25)
            for (double p = 0.0; p < 6.2; p += 0.6) {
                const Vec3f d = fromAngles(t, p);
                const auto r = SkyTest::integrateRadiance(sky, d, *data);
                ASSERT_TRUE(r.finite);
                EXPECT_GT(r.I, 0.0);
                // The polarised part cannot exceed the whole intensity; the factor leaves room for
                // rounding only.
                EXPECT_LE(std::fabs(r.Q), r.I * (1.0 + 1e-6));
                const auto m = SkyTest::integrateRadiance(sky, mirrored(d, sun), *data);
                EXPECT_NEAR(m.I, r.I, r.I * 1e-3);
                EXPECT_NEAR(std::fabs(m.Q), std::fabs(r.Q), r.I * 1e-3);
            }
        // The sky brightens towards the sun (the circumsolar region).
        const Vec3f nearSun = (sun + Vec3f(0.f, 0.f, 0.05f)).normalized();
        // Half a turn about the vertical keeps the zenith angle of the sun, so the two directions
        // differ by their angle from the sun and not by their height.
        const Vec3f opposite = Vec3f(-sun.x, -sun.y, sun.z);
        EXPECT_GT(SkyTest::integrateRadiance(sky, nearSun, *data).I,
                  SkyTest::integrateRadiance(sky, opposite, *data).I);
    }
}

TEST_F(HosekSky, GroundIsTheAlbedoTimesTheIntegratedIrradiance)
{
    HosekEnvironment sky("sky");
    ASSERT_TRUE(sky.prepare(*data));
    // Half of the horizontal irradiance over pi, unpolarised, the same from
    // every direction below the horizon.
    const Vec3f down = fromAngles(2.2, 0.4);
    const auto r = SkyTest::integrateRadiance(sky, down, *data);
    double irradiance = 0.0;
    // The table has 1024 equal wavelength bins, so the sum times the bin width, 400 nm / 1024 =
    // 0.39 nm, is the integral over the range.
    for (float e : sky.groundIrradiance())
        irradiance += double(e) * (data->maxWavelength() - data->minWavelength()) / 1024.0;
    // A Lambertian ground reflects albedo * E / pi; the 0.5 is the albedo in effect when no child
    // has been set.
    EXPECT_NEAR(r.I, 0.5 * irradiance / kPi, r.I * 1e-4);
    EXPECT_EQ(r.Q, 0.0);

    // The horizontal irradiance the ground integral holds, against an
    // independent estimate: quadrature of the sky's radiance against
    // cos theta outside the disc, plus the disc's radiance averaged over
    // uniform samples of its cone times the cone's solid angle.
    auto spectralSum = [](const SSVec& v) {
        double sum = 0.0;
        for (int l = 0; l < 8; ++l)
            sum += v[l];
        return sum;
    };
    const uint32_t bins[] = {3, 40, 77, 120};
    for (uint32_t b : bins) {
        SCOPED_TRACE(b);
        // The bin index starts at bit 22 and 1 << 21 is half a step, so w lies in the middle of
        // the bin: b = 3 gives 3.5 * 2^22. The eight lanes at this w belong to the table entries 8
        // * b to 8 * b + 7, which keeps b below 128.
        const uint32_t w = (b << 22) | (1u << 21);
        const double skyPart = SphericalChi2::integrate(
            [&](const Vec3f& d) {
                // The disc is left to the cone samples below; counting it here too would add its
                // light twice.
                if (sky.insideSunDisc(d))
                    return 0.0;
                return spectralSum(sky.diffuseRadiance(w, d.z, std::clamp(d.dot(sky.m_sunPosition), -1.f, 1.f))) * d.z;
            },
            kPi / 2, 600, 256);
        SkyTest::RandomSampler cone(21);
        const GableMath::Vec3<double> s(sky.m_sunPosition.x, sky.m_sunPosition.y, sky.m_sunPosition.z);
        // Double precision matters: for a radius of 0.00445, 1 - cosR is about 1e-5, and a float
        // would keep few digits of it.
        const double cosR = std::cos(double(sky.sunRadius()));
        double sunPart = 0.0;
        const int n = 4000;
        for (int i = 0; i < n; ++i) {
            const Vec3f d = SunDisc::sampleCone(&cone, s, cosR);
            const float g = std::clamp(d.dot(sky.m_sunPosition), -1.f, 1.f);
            // The sky's own light is added to the sun's, because the quadrature above skipped it
            // inside the disc.
            sunPart += spectralSum(sky.directRadiance(w, d.z, d) + sky.diffuseRadiance(w, d.z, g)) * d.z;
        }
        // Mean over the samples times the cone's solid angle, 2 pi (1 - cosR), about 6.2e-5 sr.
        sunPart *= 2.0 * kPi * (1.0 - cosR) / n;
        double stored = 0.0;
        for (int l = 0; l < 8; ++l)
            stored += sky.groundIrradiance()[8 * b + size_t(l)];
        EXPECT_NEAR(stored, skyPart + sunPart, (skyPart + sunPart) * 0.03);
        EXPECT_GT(sunPart, 0.0);
    }

    // A black ground must give exactly 0. Without an albedo child at all there is nothing to
    // reflect with, and preparation has to fail.
    ASSERT_TRUE(sky.setChild(std::make_shared<UniformSpectrum>("albedo", 0.f)));
    ASSERT_TRUE(sky.prepare(*data));
    EXPECT_EQ(SkyTest::integrateRadiance(sky, down, *data).I, 0.0);
    ASSERT_TRUE(sky.removeChild("albedo"));
    EXPECT_FALSE(sky.prepare(*data));
}

TEST_F(HosekSky, SamplingDensitiesAndSunShare)
{
    HosekEnvironment sky("sky");
    ASSERT_TRUE(sky.prepare(*data));
    const double p = sky.sunProbability();
    ASSERT_GT(p, 0.0);
    ASSERT_LT(p, 1.0);
    const double r = sky.sunRadius();
    EXPECT_NEAR(r, 0.008901179 * 0.5, 1e-9);
    // Sampling mixes two uniform densities: the sun's cone with probability p and the upper
    // hemisphere with 1 - p. The zenith lies outside the disc, so only the second part counts.
    EXPECT_FLOAT_EQ(sky.sampleProbability({0.f, 0.f, 1.f}), float((1.0 - p) / (2.0 * kPi)));
    // pi r^2 stands for the cone's solid angle. 1 / (pi r^2) is about 16070 and differs from the
    // exact value by about 0.03, well inside the absolute tolerance of 1.
    EXPECT_NEAR(sky.sampleProbability(sky.m_sunPosition), p / (kPi * r * r) + (1.0 - p) / (2.0 * kPi), 1.0);
    EXPECT_EQ(sky.sampleProbability({0.f, 0.6f, -0.8f}), 0.f);
    SkyTest::RandomSampler sampler(9);
    for (int i = 0; i < 5000; ++i) {
        float pdf = -1.f;
        const Vec3f d = sky.sampleDirection(&sampler, &pdf);
        ASSERT_NEAR(d.length(), 1.f, 1e-5f);
        // The density returned with a sample must equal the one evaluated afterwards for the same
        // direction, also at the edge of the disc. The start value of -1 shows up if pdf is never
        // written.
        ASSERT_FLOAT_EQ(sky.sampleProbability(d), pdf);
    }

    // Doubling the sun's size divides its radiance by 4 and keeps its power,
    // so the sun's share stays about the same.
    const auto centre = SkyTest::integrateRadiance(sky, sky.m_sunPosition, *data);
    // p and centre keep the values of the first preparation; the sky is then changed and prepared
    // anew for comparison.
    ASSERT_TRUE(sky.setParameter("sunscale", Value(2.0)));
    ASSERT_TRUE(sky.prepare(*data));
    EXPECT_NEAR(sky.sunRadius(), 0.008901179, 1e-8);
    const auto centre2 = SkyTest::integrateRadiance(sky, sky.m_sunPosition, *data);
    EXPECT_NEAR(centre2.I, centre.I / 4.0, centre.I / 4.0 * 0.02);
    EXPECT_NEAR(sky.sunProbability(), p, 0.05 * p);
}

TEST_F(HosekSky, TurbidityInterpolatesBetweenLevels)
{
    // EXPECT is used since the ASSERT macros return without a value, which does not compile in a
    // lambda that returns one.
    auto table = [&](float t) {
        HosekEnvironment sky("sky");
        EXPECT_TRUE(sky.setParameter("turbidity", Value(double(t))));
        EXPECT_TRUE(sky.prepare(*data));
        return std::make_pair(sky.radianceScale(), sky.coefficients(4));
    };
    const auto t2 = table(2.f), t3 = table(3.f), t25 = table(2.5f);
    for (size_t i : {size_t(0), size_t(333), size_t(1023)}) {
        // 2.5 is halfway between the levels 2 and 3, so a linear blend is the plain mean of both
        // tables.
        EXPECT_NEAR(t25.first[i], 0.5f * (t2.first[i] + t3.first[i]), std::fabs(t25.first[i]) * 1e-5f);
        EXPECT_NEAR(t25.second[i], 0.5f * (t2.second[i] + t3.second[i]), std::fabs(t25.second[i]) * 1e-5f + 1e-6f);
    }
    HosekEnvironment sky("sky");
    EXPECT_TRUE(sky.setParameter("turbidity", Value(12.0)));
    EXPECT_EQ(sky.m_turbidity, 10.f);
    EXPECT_TRUE(sky.setParameter("sunscale", Value(0.01)));
    EXPECT_EQ(sky.m_sunScale, 0.1f);
    EXPECT_FALSE(sky.setParameter("sunscale", Value("big")));
    // The limit is a float widened to double, 0.10000000149, so comparing with the double 0.1
    // would fail.
    EXPECT_EQ(sky.parameters().find("sunscale").realMin(), double(0.1f));
}

TEST_F(HosekSky, ZenithTowardsTheSunIsUnpolarised)
{
    HosekEnvironment sky("sky");
    // Looking straight at the sun leaves no scattering plane to define a polarisation direction;
    // the result must still be finite, with Q exactly 0.
    ASSERT_TRUE(sky.setParameter("sunpos", Value("0 0 1")));
    ASSERT_TRUE(sky.prepare(*data));
    const auto r = SkyTest::integrateRadiance(sky, {0.f, 0.f, 1.f}, *data);
    ASSERT_TRUE(r.finite);
    EXPECT_GT(r.I, 0.0);
    EXPECT_EQ(r.Q, 0.0);
}

TEST_F(HosekSky, SunBelowTheHorizonGivesNoNegativeOrUndefinedLight)
{
    HosekEnvironment sky("sky");
    ASSERT_TRUE(sky.setParameter("sunpos", Value("0.3 0.3 -0.5")));
    ASSERT_TRUE(sky.prepare(*data));
    EXPECT_TRUE(std::isfinite(sky.approxAverageRadiantImportance()));
    // Runs from the zenith to 3.0, so both the sky and the ground are covered.
    for (double t = 0.0; t < 3.1; t += 0.3) {
        const auto r = SkyTest::integrateRadiance(sky, fromAngles(t, 1.1), *data);
        ASSERT_TRUE(r.finite);
        EXPECT_GE(r.I, 0.0);
    }
}

TEST_F(HosekSky, LimbDarkeningFollowsTheAngleFromTheSunsCentre)
{
    // Past 720 nm every wavelength takes the 720 nm channel, whose
    // coefficients of mu^0 .. mu^5 are these: across the disc at the sun's
    // own elevation (the solar polynomial the same) the radiance is
    // D(mu) / D(1) of the centre's, mu^2 = 1 - sin^2 gamma / sin^2 R. A
    // single-precision cos gamma resolves 1 - cos R ~ 1e-5 in some 170 steps
    // only, and put directions off by up to 0.7 % of D.
    const double c720[6] = {0.389704, 1.2448, -1.69708, 2.14061, -1.51803, 0.440004};
    // Sums the polynomial by rising powers of mu. D(1) is the sum of the coefficients, 1.000008,
    // and D(0) = 0.389704, so the edge has about 39 % of the centre's radiance.
    auto D = [&](double mu) {
        double sum = 0.0, m = 1.0;
        for (double c : c720) {
            sum += c * m;
            m *= mu;
        }
        return sum;
    };
    auto red = PrepareData::prepareNode(7.3e-7f, 7.8e-7f);
    HosekEnvironment sky("sky");
    const double elevation = 0.3, azimuth = 0.4;
    ASSERT_TRUE(sky.setParameter("sunpos", Value(std::vector<double>{std::cos(elevation) * std::cos(azimuth),
                                                                     std::cos(elevation) * std::sin(azimuth),
                                                                     std::sin(elevation)})));
    ASSERT_TRUE(sky.prepare(*red));
    const GableMath::Vec3<double> s(sky.m_sunPosition.x, sky.m_sunPosition.y, sky.m_sunPosition.z);
    const double sin2R = std::pow(std::sin(double(sky.sunRadius())), 2);
    const uint32_t w = (64u << 22) | (1u << 21);
    const Vec3f centre = sky.m_sunPosition;
    const SSVec atCentre = sky.directRadiance(w, centre.z, centre);
    double worst = 0.0;
    for (int i = 1; i < 200; ++i) {
        // The same z as the centre: the same elevation in single precision.
        const double phi = azimuth + double(i) / 200.0 * sky.sunRadius() / std::cos(elevation);
        // A step in azimuth moves the direction by only cos(elevation) times that angle, hence the
        // division in phi. For i = 100 the direction is half a radius from the centre, and mu^2 is
        // about 1 - 0.25 = 0.75.
        const Vec3f d(float(std::cos(elevation) * std::cos(phi)), float(std::cos(elevation) * std::sin(phi)), centre.z);
        // Rounding to float can push the outermost directions over the edge.
        if (!sky.insideSunDisc(d))
            continue;
        const GableMath::Vec3<double> dd(d.x, d.y, d.z);
        // The cross product gives sin^2 gamma directly, without the loss of digits that 1 - cos^2
        // gamma has at such small angles.
        const double mu2 = 1.0 - dd.cross(s).squareLength() / dd.squareLength() / sin2R;
        const double expected = D(std::sqrt(std::max(0.0, mu2))) / D(1.0);
        const SSVec r = sky.directRadiance(w, d.z, d);
        for (int l = 0; l < 8; ++l)
            worst = std::max(worst, std::fabs(double(r[l]) / double(atCentre[l]) - expected) / expected);
    }
    EXPECT_LT(worst, 2e-5);
}
