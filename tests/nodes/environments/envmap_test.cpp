/*
 * Checks the image-based environment: the mapping between directions and map coordinates,
 * orientation, normalisation, importance sampling and the settings and maps it refuses. The
 * fixture builds small grey maps in memory over a flat base spectrum, so expected radiances can be
 * computed by hand or taken from a uniform environment. A test sets parameters on such a map first
 * and then calls prepare(), which fixes the frame, the scale and the sampling tables read
 * afterwards. Sampling is judged by comparing counts of drawn directions with the integral of the
 * density the environment reports.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "core/preparedata.h"
#include "core/stokesvectors.h"
#include "nodes/environments/envmapenvironment.h"
#include "nodes/environments/uniformenvironment.h"
#include "nodes/images/inlineimage.h"
#include "nodes/spectra/uniformspectrum.h"
#include "tests/nodes/environments/environmenttesting.h"
#include "tests/support/logcapture.h"
#include "textures/mono32ftexturedata.h"

using GableTypes::Value;
using namespace EnvironmentTesting;
using Vec3f = GableMath::Vec3<float>;
using Vec2f = GableMath::Vec2<float>;
using Vec2d = GableMath::Vec2<double>;

namespace {

// An image node that prepares but has no pixels.
class EmptyImage : public DeclaredNode<EmptyImage, AbstractImage>
{
public:
    static constexpr const char* typeNameStatic = "emptytest";
    explicit EmptyImage(const std::string& name) : DeclaredNode(name) {}
};

// GoogleTest builds a new fixture object per test, so every test gets its own preparation data,
// while the node types are registered once, before the first of them.
class EnvMap : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
    std::unique_ptr<PrepareData> data = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);

    // A grey map: pixel (column j, row i) holds value(j, i); the base is a
    // constant spectrum of 1.
    static std::shared_ptr<EnvMapEnvironment> map(uint32_t w, uint32_t h,
                                                  const std::function<float(uint32_t, uint32_t)>& value)
    {
        // The pixels are written by hand: the size is set before allocate(), and the store is
        // marked as loaded only once it is filled.
        auto store = std::make_shared<Mono32fTextureData>();
        store->width = w;
        store->height = h;
        // Widening w first keeps the product from wrapping at 32 bits.
        store->allocate(uint64_t(w) * h);
        for (uint32_t i = 0; i < h; ++i)
            for (uint32_t j = 0; j < w; ++j)
                *store->samples(j, i) = value(j, i);
        store->loaded = true;
        auto image = std::make_shared<InlineImage>("image");
        image->setTexture(store);
        auto env = std::make_shared<EnvMapEnvironment>("env");
        // Both children replace defaults of the same names. The environment is returned
        // unprepared, so that callers can still change parameters.
        env->setChild(image);
        env->setChild(std::make_shared<UniformSpectrum>("base", 1.f));
        return env;
    }
    static std::shared_ptr<EnvMapEnvironment> constant(uint32_t w, uint32_t h, float v)
    {
        return map(w, h, [v](uint32_t, uint32_t) { return v; });
    }
};

// Returns the first lane of what the environment adds to a zeroed vector. The wavelength code is
// fixed, so values from different environments can be compared, and the pending scale is
// multiplied in.
float radianceOf(const AbstractEnvironment& env, const Vec3f& d)
{
    StokesVectors stokes(StokesVectors::Radiance, 1);
    stokes.resetZero({1.f, 0.f, 0.f}, {0.f, 1.f, 0.f});
    stokes.wavelengthCode = 0x01234567u;
    env.addRadiance(&stokes, d, {1.f, 0.f, 0.f});
    return stokes.vectors[0].x[0] * stokes.scale;
}

// Reads a vector back through the parameter list, which shows the orientation as preparation left
// it.
Vec3f vecParam(const AbstractSceneNode& node, const char* name)
{
    const auto v = node.parameters().find(name).vec3();
    return Vec3f(v.x, v.y, v.z);
}

// Map coordinates of a direction in the unturned frame, in double precision
// through the library's arctangent: v from the elevation atan2(z, |(x, y)|),
// u = 1 - b for y >= 0 (also -0) and b for y < 0 with b = atan2(|y|, x) / 2 pi.
Vec2d referenceUv(const Vec3f& d)
{
    // Widened to double before any arithmetic, so the reference does not carry float rounding.
    const double x = d.x, y = d.y, z = d.z;
    const double v = std::atan2(z, std::hypot(x, y)) / M_PI + 0.5;
    // The azimuth has no meaning at a pole, so u is set to 0. Without this line atan2(0, 0) = 0
    // would give u = 1 there.
    if (x == 0.0 && y == 0.0)
        return {0.0, v};
    // For (0, -1, 0) b is 0.25 and so is u; for (0, 1, 0) the same b gives u = 0.75. A y of -0 is
    // not below zero and takes the second form.
    const double b = std::atan2(std::fabs(y), x) / (2.0 * M_PI);
    return {y < 0.0 ? b : 1.0 - b, v};
}

} // namespace

TEST_F(EnvMap, DirectionsAndMapCoordinates)
{
    EnvMapEnvironment env("env");
    // Axes, poles and the seam come out exactly, for either sign of zero.
    struct Case
    {
        Vec3f d;
        float u, v;
    };
    // The table needs both zeros, because atan2 and sign tests can tell them apart.
    const float z = 0.f, nz = -0.f;
    // The front direction lies on the seam and has to give u = 1, not 0; straight up and down give
    // u = 0. In the last row the offset 1e-30 vanishes when subtracted from 1.
    const Case cases[] = {
        {{1, z, z}, 1.f, 0.5f},     {{1, nz, nz}, 1.f, 0.5f},   {{-1, z, z}, 0.5f, 0.5f},
        {{-1, nz, z}, 0.5f, 0.5f},  {{z, 1, z}, 0.75f, 0.5f},   {{nz, 1, nz}, 0.75f, 0.5f},
        {{z, -1, z}, 0.25f, 0.5f},  {{nz, -1, z}, 0.25f, 0.5f}, {{z, z, 1}, 0.f, 1.f},
        {{nz, nz, 1}, 0.f, 1.f},    {{z, z, -1}, 0.f, 0.f},     {{nz, nz, -1}, 0.f, 0.f},
        {{1, 1e-30f, z}, 1.f, 0.5f},
    };
    for (const Case& c : cases) {
        const Vec2f uv = env.sphericalToUv(c.d);
        EXPECT_EQ(uv.x, c.u) << c.d.x << " " << c.d.y << " " << c.d.z;
        EXPECT_EQ(uv.y, c.v) << c.d.x << " " << c.d.y << " " << c.d.z;
    }

    // Elsewhere within 2e-7 of the double-precision mapping (a 1/5 of a texel
    // of a 2^20 wide map), also close to the seam, the poles and the octant
    // borders where the arctangent's argument is folded.
    std::vector<Vec3f> directions;
    // Five offsets, four sign pairs and five patterns give 100 directions placed where the mapping
    // switches between formulas.
    for (const float e : {1e-30f, 1e-7f, 1e-4f, 0.01f, 0.3f})
        for (const float sx : {1.f, -1.f})
            for (const float sy : {1.f, -1.f}) {
                // Close to the x axis: the seam for positive x, u = 0.5 for negative x.
                directions.push_back(Vec3f(sx, sy * e, 0.2f).normalized());
                // Close to the upper pole, where a tiny change of x or y turns the azimuth
                // completely.
                directions.push_back(Vec3f(sx * e, sy * e, 1.f).normalized());
                directions.push_back(Vec3f(sx * e, sy, -0.5f * e).normalized());
                // |x| and |y| nearly equal, where the ratio given to the arctangent passes 1.
                directions.push_back(Vec3f(sx, sy * (1.f - e), 0.7f).normalized());
                // The same border for the elevation: z nearly equal to the horizontal length.
                directions.push_back(Vec3f(sx * e, sy, 1.f - e).normalized());
            }
    RandomSampler sampler;
    for (int i = 0; i < 200000; ++i)
        directions.push_back(sampler.sampleUnitSphereF());
    double maxU = 0.0, maxV = 0.0;
    for (const Vec3f& d : directions) {
        const Vec2f uv = env.sphericalToUv(d);
        const Vec2d ref = referenceUv(d);
        // u is compared without wrapping, so choosing the other side of the seam would count as an
        // error of almost 1.
        maxU = std::max(maxU, std::fabs(uv.x - ref.x));
        maxV = std::max(maxV, std::fabs(uv.y - ref.y));
    }
    EXPECT_LT(maxU, 2e-7);
    EXPECT_LT(maxV, 2e-7);

    // Any orientation: uv and back gives the direction.
    auto oriented = constant(8, 4, 1.f);
    // Neither vector has unit length and they are not perpendicular (their dot product is 0.3), so
    // preparation has to build a proper frame from them.
    ASSERT_TRUE(oriented->setParameter("up", Value("1 1 0")));
    ASSERT_TRUE(oriented->setParameter("front", Value("0 0.3 1")));
    ASSERT_TRUE(oriented->prepare(*data));
    for (int i = 0; i < 10000; ++i) {
        const Vec3f d = sampler.sampleUnitSphereF();
        // The way back goes through the same frame, so a frame that is not orthonormal would show
        // up as a difference here.
        const Vec3f back = oriented->uvToSpherical(oriented->sphericalToUv(d));
        ASSERT_NEAR((back - d).length(), 0.f, 2e-6f) << d.x << " " << d.y << " " << d.z;
    }
    // The up direction is the top of the map.
    EXPECT_NEAR(oriented->sphericalToUv(Vec3f(1.f, 1.f, 0.f).normalized()).y, 1.f, 2e-7f);

    // The tent sample lies within one pixel of the index.
    EXPECT_FLOAT_EQ(EnvMapEnvironment::bilinearSamplingFunc(0.f, 3), 2.f);
    EXPECT_FLOAT_EQ(EnvMapEnvironment::bilinearSamplingFunc(0.5f, 3), 3.f);
    // Inverting the tent near its end gives 4 - sqrt(2 * 1e-6), about 3.9986, hence the wider
    // tolerance.
    EXPECT_NEAR(EnvMapEnvironment::bilinearSamplingFunc(0.999999f, 3), 4.f, 2e-3f);
}

TEST_F(EnvMap, OrientationIsNormalisedAtPreparation)
{
    struct Case
    {
        const char* up;
        const char* front;
        const char* warning; // null: none
        Vec3f upAfter, frontAfter;
    };
    // A front that is not perpendicular loses its part along up: (1, 0, 1) with up z becomes (1,
    // 0, 0). When either vector is unusable both are replaced, so in the second row the valid
    // front (0, 1, 0) is lost too. A NaN in up is treated like zero length.
    const Case cases[] = {
        {"0 0 2", "1 0 1", nullptr, {0, 0, 1}, {1, 0, 0}},
        {"0 0 0", "0 1 0", "Environment : up vector has zero length, replacing by default transformation",
         {0, 0, 1}, {1, 0, 0}},
        {"0 1 0", "0 -3 0",
         "Environment : front vector has zero length or is colinear with up vector, replacing by default "
         "transformation",
         {0, 0, 1}, {1, 0, 0}},
        {"nan 0 1", "1 0 0", "Environment : up vector has zero length, replacing by default transformation",
         {0, 0, 1}, {1, 0, 0}},
        {"0 3 0", "0 0 2", nullptr, {0, 1, 0}, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.up) + " / " + c.front);
        auto env = constant(8, 4, 1.f);
        ASSERT_TRUE(env->setParameter("up", Value(c.up)));
        ASSERT_TRUE(env->setParameter("front", Value(c.front)));
        LogScope log;
        ASSERT_TRUE(env->prepare(*data));
        if (c.warning) {
            EXPECT_TRUE(log.contains(c.warning));
        }
        // prepare() writes the adjusted vectors back, so the parameters show the frame in use and
        // not the text that was set.
        const Vec3f up = vecParam(*env, "up"), front = vecParam(*env, "front");
        EXPECT_NEAR((up - c.upAfter).length(), 0.f, 1e-6f);
        EXPECT_NEAR((front - c.frontAfter).length(), 0.f, 1e-6f);
        // Front maps to u = 1 on the horizon, up to the top.
        EXPECT_NEAR(env->sphericalToUv(front).y, 0.5f, 1e-6f);
        EXPECT_NEAR(env->sphericalToUv(up).y, 1.f, 1e-6f);
    }
}

// A constant map is a uniform environment: the same radiance as a
// uniform environment of the same spectrum and normalisation, and the
// horizontal irradiance pi L estimated with its own sampling.
TEST_F(EnvMap, ConstantMapBehavesLikeUniform)
{
    // The pixel value 2 has to cancel out: normalisation scales the map to the same target as the
    // uniform environment, whose spectrum is 1.
    auto env = constant(32, 256, 2.f);
    UniformEnvironment uniform("u");
    ASSERT_TRUE(uniform.setChild(std::make_shared<UniformSpectrum>("spectrum", 1.f)));
    for (const char* mode : {"hzillum", "avglum", "hzpower", "avgrad"}) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(env->setParameter("normalize", Value(mode)));
        ASSERT_TRUE(env->setParameter("value", Value(700.0)));
        ASSERT_TRUE(uniform.setParameter("normalize", Value(mode)));
        ASSERT_TRUE(uniform.setParameter("value", Value(700.0)));
        ASSERT_TRUE(env->prepare(*data));
        ASSERT_TRUE(uniform.prepare(*data));
        const float expected = radianceOf(uniform, {0.f, 0.f, 1.f});
        // Straight up, a slanted direction, the horizon and one well below it; all are unit
        // vectors.
        for (const Vec3f& d : {Vec3f(0, 0, 1), Vec3f(0.6f, 0, 0.8f), Vec3f(0, -1, 0), Vec3f(0, 0.28f, -0.96f)})
            EXPECT_NEAR(radianceOf(*env, d), expected, expected * 2e-5f);
        EXPECT_NEAR(env->approxAverageRadiantImportance(), uniform.approxAverageRadiantImportance(),
                    uniform.approxAverageRadiantImportance() * 2e-3f);
    }

    // The environment is still in the last mode of the loop, avgrad with 700, and L is its
    // radiance there.
    const float L = radianceOf(*env, {0.f, 0.f, 1.f});
    EXPECT_NEAR(integrateOverSphere([&](const Vec3f& d) { return env->sampleProbability(d); }), 1.0, 2e-3);
    RandomSampler sampler(5);
    double e = 0.0;
    const int n = 100000;
    for (int i = 0; i < n; ++i) {
        float pdf = 0.f;
        const Vec3f d = env->sampleDirection(&sampler, &pdf);
        ASSERT_NEAR(d.length(), 1.f, 1e-5f);
        ASSERT_NEAR(pdf, env->sampleProbability(d), pdf * 1e-3f);
        // Directions below the horizon add nothing but still count in n. With a density of 1 / (4
        // pi) a sample adds 4 pi L z, and the mean of z over the sphere with negatives cut to 0 is
        // 1/4, which gives pi L.
        if (d.z > 0.f)
            e += radianceOf(*env, d) * d.z / pdf;
    }
    EXPECT_NEAR(e / n, kPi * L, kPi * L * 0.01);

    // The end rows lie on the poles and weigh half.
    const auto& rows = env->m_rowSelector.cumulativeTable();
    ASSERT_EQ(rows.size(), 257u);
    // (Differences of the cumulative float table: a few ulps of the total.)
    const float ulps = rows.back() * 1e-6f;
    EXPECT_NEAR(rows[1] - rows[0], 0.5f * float(env->m_rowDistributions[0].totalWeight()), ulps);
    EXPECT_NEAR(rows[256] - rows[255], 0.5f * float(env->m_rowDistributions[255].totalWeight()), ulps);
    EXPECT_NEAR(rows[2] - rows[1], float(env->m_rowDistributions[1].totalWeight()), ulps);
}

TEST_F(EnvMap, DisabledNormalisationReportsTheMapsIlluminance)
{
    auto env = constant(16, 64, 1.f);
    ASSERT_TRUE(env->setParameter("normalize", Value("disabled")));
    LogScope log;
    ASSERT_TRUE(env->prepare(*data));
    EXPECT_EQ(env->m_scale, 1.f);
    // Radiance 1 per metre of wavelength over 400 nm, under the upper half.
    const double power = kPi * 4e-7;
    // Without this flag the test would pass if the message were never logged.
    bool found = false;
    for (const std::string& text : log.taken()) {
        const auto at = text.find("power : ");
        if (text.find("Envmap horizontal illuminance : ") != std::string::npos && at != std::string::npos) {
            // "power : " has 8 characters, so the number starts at at + 8; stod() stops at the
            // first character after it.
            EXPECT_NEAR(std::stod(text.substr(at + 8)), power, power * 1e-4);
            found = true;
        }
    }
    EXPECT_TRUE(found);
}

// Sampling follows the map: a chi-square of sampled directions over cells
// of the map against the density the environment reports.
TEST_F(EnvMap, SamplingFollowsTheMap)
{
    const uint32_t W = 64, H = 128;
    auto env = map(W, H, [&](uint32_t j, uint32_t i) {
        // Columns wrap around, so u divides by W. The first and last row lie on the poles, so v
        // divides by H - 1.
        const float u = float(j) / W, v = float(i) / (H - 1);
        const float spot = std::exp(-((u - 0.3f) * (u - 0.3f) + (v - 0.7f) * (v - 0.7f)) / 0.005f);
        // The floor of 0.2 keeps the density above zero, the wide spot reaches about 20, and the
        // single pixel of 300 tests a peak that is narrow in both tables.
        return 0.2f + 20.f * spot + (j == 40 && i == 20 ? 300.f : 0.f);
    });
    ASSERT_TRUE(env->setParameter("up", Value("0 1 0")));
    ASSERT_TRUE(env->setParameter("front", Value("0 0 1")));
    ASSERT_TRUE(env->prepare(*data));
    // A finer grid than the default is used because the single bright pixel covers only a small
    // part of the sphere.
    EXPECT_NEAR(integrateOverSphere([&](const Vec3f& d) { return env->sampleProbability(d); }, 512, 1024), 1.0,
                5e-3);

    const int bu = 16, bv = 16, sub = 16, n = 200000;
    std::vector<double> observed(bu * bv, 0.0), expected(bu * bv, 0.0);
    for (int a = 0; a < bv; ++a)
        for (int b = 0; b < bu; ++b) {
            double p = 0.0;
            for (int s = 0; s < sub; ++s)
                for (int t = 0; t < sub; ++t) {
                    const float v = (a + (s + 0.5f) / sub) / bv, u = (b + (t + 0.5f) / sub) / bu;
                    // The solid angle of a sub-cell: 2 pi around times pi in elevation, shared
                    // among 65536 sub-cells and reduced by the cosine of the elevation (v - 0.5)
                    // pi. Over the whole map these add up to about 4 pi.
                    const double dOmega =
                        2.0 * kPi * kPi * std::cos((v - 0.5) * kPi) / (double(bu) * bv * sub * sub);
                    p += env->sampleProbability(env->uvToSpherical(Vec2f(u, v))) * dOmega;
                }
            // The probability of the cell times the number of draws is its expected count.
            expected[size_t(a * bu + b)] = p * n;
        }
    // The density is the direction's (densityFromDirection): the direction
    // alone, from the same numbers, is the same.
    ASSERT_TRUE(env->densityFromDirection());
    // Both samplers have the same seed. The two calls have to use up the same amount of random
    // numbers, or the streams would drift apart and later directions would differ.
    RandomSampler sampler(11), twin(11);
    for (int i = 0; i < n; ++i) {
        float pdf = 0.f;
        const Vec3f d = env->sampleDirection(&sampler, &pdf);
        // Exact equality is required, with no tolerance: the density returned with a direction is
        // the one computed from that direction.
        ASSERT_EQ(pdf, env->sampleProbability(d));
        ASSERT_EQ(env->sampleDirectionOnly(&twin), d);
        const Vec2f uv = env->sphericalToUv(d);
        // v = 1 gives row 16, which is clamped to 15.
        const int a = std::min(bv - 1, int(uv.y * bv));
        // u = 1 and u = 0 are the same meridian, so taking the fraction counts both in column 0.
        const int b = std::min(bu - 1, int((uv.x - std::floor(uv.x)) * bu));
        observed[size_t(a * bu + b)] += 1.0;
    }
    int dof = 0;
    const double chi2 = chiSquare(observed, expected, &dof);
    // chiSquare() pools cells expecting fewer than 5. Of at most 255 degrees of freedom more than
    // 100 have to remain for the comparison to say much.
    ASSERT_GT(dof, 100);
    EXPECT_LT(chi2, chiSquareLimit(dof)) << "dof " << dof;
}

TEST_F(EnvMap, MapsThatCannotLight)
{
    // No light in the measured half: the map is used unscaled and is never
    // chosen as a light source.
    auto black = map(8, 8, [](uint32_t, uint32_t i) { return i < 4 ? 1.f : 0.f; });
    {
        LogScope log;
        ASSERT_TRUE(black->prepare(*data));
        // Rows 0 to 3 are lit and v = 0 is straight down, so the light is in the lower half, while
        // the default mode measures the illuminance from above.
        EXPECT_TRUE(log.containsPart("Failed to normalize environment map"));
        EXPECT_EQ(black->m_scale, 1.f);
        // The lower half still emits, so the importance does not drop to zero.
        EXPECT_GT(black->approxAverageRadiantImportance(), 0.f);
    }
    auto dark = constant(8, 8, 0.f);
    ASSERT_TRUE(dark->setParameter("normalize", Value("avgrad")));
    ASSERT_TRUE(dark->prepare(*data));
    EXPECT_EQ(dark->approxAverageRadiantImportance(), 0.f);
    EXPECT_EQ(dark->sampleProbability({0.f, 0.f, 1.f}), 0.f);
    RandomSampler sampler;
    // A negative start value shows that sampling really writes the 0. Code that divides by the
    // density has to test for that value first.
    float pdf = -1.f;
    dark->sampleDirection(&sampler, &pdf);
    EXPECT_EQ(pdf, 0.f);

    struct Case
    {
        std::shared_ptr<EnvMapEnvironment> env;
        const char* message;
    };
    // The image prepares without error, so the failure has to come from the environment's own
    // check for pixels.
    auto noPixels = std::make_shared<EnvMapEnvironment>("env");
    ASSERT_TRUE(noPixels->setChild(std::make_shared<EmptyImage>("image")));
    // With a single row there are no separate rows for the two poles.
    const Case cases[] = {
        {constant(8, 1, 1.f), "an environment map needs at least 1 x 2"},
        {noPixels, "EnvMapEnvironment::prepareType : image \"image\" of \"env\" has no pixels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        LogScope log;
        EXPECT_FALSE(c.env->prepare(*data));
        EXPECT_TRUE(log.containsPart(c.message));
    }
    // The image alone is not enough; the base spectrum is required too.
    auto noBase = constant(4, 4, 1.f);
    ASSERT_TRUE(noBase->removeChild("base"));
    EXPECT_FALSE(noBase->prepare(*data));
}

TEST_F(EnvMap, Settings)
{
    struct Case
    {
        const char* name;
        Value value;
        bool ok;
        float storedValue;
        int storedMode;
    };
    // Numbers are clamped to 0 .. 1e20, and a refused "value" leaves 0 behind. Modes are accepted
    // only by exact lower-case name. A vector with two components is refused for "up".
    const Case cases[] = {
        {"normalize", Value("hzpower"), true, 1000.f, 3},
        {"normalize", Value("HZPOWER"), false, 1000.f, 1},
        {"normalize", Value(3.0), false, 1000.f, 1},
        {"value", Value(-5.0), true, 0.f, 1},
        {"value", Value(1e25), true, 1e20f, 1},
        {"value", Value("abc"), false, 0.f, 1},
        {"value", Value(std::vector<double>{1.0, 2.0}), false, 0.f, 1},
        {"up", Value("0 0"), false, 1000.f, 1},
        {"scale", Value(1.0), false, 1000.f, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.value.toString(nullptr, 0, " "));
        EnvMapEnvironment env("env");
        EXPECT_EQ(env.setParameter(c.name, c.value), c.ok);
        EXPECT_EQ(env.m_value, c.storedValue);
        EXPECT_EQ(env.m_normalizeMode, c.storedMode);
        // No case may change the up vector, not even the refused "up" setting.
        EXPECT_EQ(env.m_up, Vec3f(0.f, 0.f, 1.f));
    }
    EnvMapEnvironment env("env");
    EXPECT_EQ(env.getChild<AbstractSceneNode>("image")->typeName(), "file");
    EXPECT_EQ(env.getChild<AbstractSceneNode>("base")->typeName(), "preset");
    const ParameterList params = env.parameters();
    ASSERT_EQ(params.size(), 3u);
    // The mode is the third top-level parameter, and "value" appears only in its conditional
    // lists, one per mode.
    const Parameter normalize = *params[2];
    ASSERT_EQ(normalize.conditionalLists().size(), 5u);
    EXPECT_TRUE(normalize.conditionalLists()[0].empty());
    // Index 3 is hzpower; the two escaped bytes are the UTF-8 form of the superscript two.
    EXPECT_EQ(normalize.conditionalLists()[3].find("value").unit(), "W/m\xc2\xb2");
}
