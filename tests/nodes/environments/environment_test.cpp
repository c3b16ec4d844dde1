/*
 * Checks uniform, black and linked environments: registration, direction sampling, normalisation,
 * settings and the radiance they add to Stokes vectors. Node types are registered once for the
 * suite because the tests create nodes by type name. Where a test reads the scale of a uniform
 * environment, it sets parameters and children first and then calls prepare(), which derives the
 * scale from them. The sampling test works without prepare() and compares drawn directions with
 * the reported density, once by counting cells and once by integrating over the sphere.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "core/bounce.h"
#include "core/lightsample.h"
#include "core/preparedata.h"
#include "core/samplers/abstractsampler.h"
#include "core/stokesvectors.h"
#include "nodes/environments/uniformenvironment.h"
#include "nodes/materials/abstractmaterial.h"
#include "nodes/spectra/uniformspectrum.h"
#include "tests/support/logcapture.h"

using GableTypes::Value;

namespace
{
constexpr double kPi = 3.14159265358979323846;

// The seed is fixed, so a given build draws the same numbers in every run and a statistical bound
// cannot fail by chance now and then.
class RandomSampler : public AbstractSampler
{
public:
    double next() override { return m_uniform(m_engine); }
    bool metropolisType() const override { return false; }

protected:
    // next() reads the engine directly, so there is no state to set up per vector.
    void nextVectorInternal() override {}

private:
    std::mt19937_64 m_engine{12345};
    std::uniform_real_distribution<double> m_uniform{0.0, 1.0};
};

class Environments : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
};

// The sum over (theta, phi) cells of density * solid angle of the cell.
template <class Density>
double integrateOverSphere(Density density)
{
    const int nt = 256, np = 512;
    double sum = 0.0;
    for (int i = 0; i < nt; ++i) {
        // The density is taken at the middle t of the band, while t0 and t1 bound its solid angle.
        const double t0 = kPi * i / nt, t1 = kPi * (i + 1) / nt, t = 0.5 * (t0 + t1);
        for (int j = 0; j < np; ++j) {
            const double p = 2.0 * kPi * (j + 0.5) / np;
            const GableMath::Vec3<float> d(float(std::sin(t) * std::cos(p)), float(std::sin(t) * std::sin(p)),
                                           float(std::cos(t)));
            // The difference of cosines is the exact area of the band, so the weights telescope to
            // 2 * 2 pi = 4 pi and a constant density of 1 / (4 pi) sums to 1 up to rounding.
            sum += density(d) * (std::cos(t0) - std::cos(t1)) * (2.0 * kPi / np);
        }
    }
    return sum;
}
} // namespace

TEST_F(Environments, RegisteredTypesAndDefault)
{
    auto made = AbstractSceneNode::createObject("environment", "", "e");
    ASSERT_TRUE(made);
    EXPECT_TRUE(std::dynamic_pointer_cast<UniformEnvironment>(made));
    // The listed types keep the family's documented order (types not built
    // yet are simply absent).
    const auto& listed = AbstractSceneNode::registeredClasses.at("environment").listedTypes;
    const std::vector<std::string> order = {"uniform", "additive", "black",    "ciesky", "disc",  "directsun",
                                            "envmap",  "perezsky", "preetham", "hosek",  "linked"};
    // One cursor moves forward through the order and never back. With "uniform" then "black"
    // listed it goes from 0 to 2; a later "additive" would run it to the end, 11, and fail. The
    // bound is tested before order[at], so the end is not read.
    size_t at = 0;
    for (const std::string& type : listed) {
        while (at < order.size() && order[at] != type)
            ++at;
        EXPECT_LT(at, order.size()) << type << " is out of order or unknown";
    }
    // These seven have to be present; the other four names in the order may be missing.
    for (const char* type : {"uniform", "additive", "black", "disc", "directsun", "envmap", "linked"})
        EXPECT_NE(std::find(listed.begin(), listed.end(), type), listed.end()) << type;
    EXPECT_EQ(listed.front(), "uniform");
    EXPECT_EQ(listed.back(), "linked");

    // The environment material: a generic material without a name.
    auto black = AbstractSceneNode::createObject<std::shared_ptr<AbstractEnvironment>>("black", "b");
    ASSERT_TRUE(black);
    // The material is checked only if a black bsdf can be created.
    if (AbstractSceneNode::createObject("bsdf", "black", "bsdf")) {
        ASSERT_TRUE(black->material);
        EXPECT_EQ(black->material->name(), "");
        EXPECT_EQ(black->material->getChild<AbstractSceneNode>("bsdf")->typeName(), "black");
        // clone() returns a raw pointer, which the unique_ptr takes over. The copy has to hold the
        // same material pointer, not a second material.
        std::unique_ptr<AbstractSceneNode> copy(black->clone());
        EXPECT_EQ(static_cast<AbstractEnvironment&>(*copy).material, black->material); // shared
    }
}

// Directions of the family's sampling against the uniform sphere density:
// chi-square over equal-area cells (8 bands of z times 16 sectors of phi).
TEST_F(Environments, SampledDirectionsAreUniformOnTheSphere)
{
    UniformEnvironment env("e");
    RandomSampler sampler;
    // 128000 draws over 8 * 16 = 128 cells give 1000 expected per cell.
    const int bands = 8, sectors = 16, n = 128000;
    std::vector<int> counts(bands * sectors, 0);
    for (int i = 0; i < n; ++i) {
        // No density is negative, so a call that left pdf unset would fail the comparison below.
        float pdf = -1.f;
        const auto d = env.sampleDirection(&sampler, &pdf);
        ASSERT_NEAR(d.length(), 1.f, 1e-5f);
        ASSERT_FLOAT_EQ(pdf, float(1.0 / (4.0 * kPi)));
        ASSERT_FLOAT_EQ(env.sampleProbability(d), pdf);
        // Bands of equal height in z have equal area on the sphere. z = 0.3 gives 1.3 * 0.5 * 8 =
        // 5.2, band 5; z = 1 gives 8, which min() brings back to band 7.
        const int band = std::min(bands - 1, int((d.z + 1.f) * 0.5f * bands));
        double phi = std::atan2(double(d.y), double(d.x));
        if (phi < 0)
            phi += 2.0 * kPi;
        // A tiny negative angle can round to 2 pi after the shift and give sector 16, hence the
        // clamp to 15.
        const int sector = std::min(sectors - 1, int(phi / (2.0 * kPi) * sectors));
        ++counts[band * sectors + sector];
    }
    const double expected = double(n) / counts.size();
    // The counts sum to n, which takes one degree of freedom from the 128 cells.
    double chi2 = 0.0;
    for (int c : counts)
        chi2 += (c - expected) * (c - expected) / expected;
    // 127 degrees of freedom: the 99.9% quantile is about 181.
    EXPECT_LT(chi2, 181.0);

    const double total = integrateOverSphere([&](const GableMath::Vec3<float>& d) { return env.sampleProbability(d); });
    EXPECT_NEAR(total, 1.0, 1e-4);

    LightSample sample(1, 3.8e-7f, 7.8e-7f);
    // The sample 0.25 becomes a 32-bit fraction: 0.25 * 2^32 = 0x40000000.
    env.sampleWavelengths(&sample, 0.25f, {0.f, 0.f, 1.f});
    EXPECT_EQ(sample.wavelengthCode, 0x40000000u);
}

TEST_F(Environments, UniformEnvironmentIsNormalisedToItsQuantity)
{
    // The wavelength limits are in metres: 380 to 780 nm.
    auto data = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    UniformEnvironment env("e");
    ASSERT_TRUE(env.prepare(*data));
    // No spectrum was set here, so this is the child the environment brings itself.
    const auto spectrum = env.getEffectiveChild<AbstractSpectrum>("spectrum");
    ASSERT_TRUE(spectrum);
    EXPECT_EQ(spectrum->typeName(), "preset");
    // 1000 lx on a horizontal surface under a uniform sky of luminance L is
    // pi L, whatever the sky's spectrum.
    EXPECT_NEAR(env.scale * spectrum->luminousPower(), 1000.0 / kPi, 1000.0 / kPi * 1e-5);
    EXPECT_FLOAT_EQ(env.approxAverageRadiantImportance(), spectrum->average() * env.scale);

    struct Case
    {
        const char* mode;
        float value;
        double radiance;  // W/(sr m2) over the range
        double luminance; // cd/m2, 0: not checked
    };
    // A zero marks the quantity a mode does not fix. 100 W/m2 on a horizontal surface corresponds
    // to 100 / pi, about 31.8 W/(sr m2).
    const Case cases[] = {
        {"avgrad", 1.f, 1.0, 0.0},
        {"hzpower", 100.f, 100.0 / kPi, 0.0},
        {"avglum", 250.f, 0.0, 250.0},
    };
    // The same environment is prepared again for each case, so prepare() has to compute the scale
    // afresh; multiplying onto the previous one would miss the later targets.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_TRUE(env.setParameter("normalize", Value(c.mode)));
        ASSERT_TRUE(env.setParameter("value", Value(c.value)));
        ASSERT_TRUE(env.prepare(*data));
        if (c.radiance > 0) {
            EXPECT_NEAR(env.scale * spectrum->power(), c.radiance, c.radiance * 1e-5);
        }
        if (c.luminance > 0) {
            EXPECT_NEAR(env.scale * spectrum->luminousPower(), c.luminance, c.luminance * 1e-5);
        }
    }
    ASSERT_TRUE(env.setParameter("normalize", Value("disabled")));
    ASSERT_TRUE(env.prepare(*data));
    EXPECT_EQ(env.scale, 1.f);

    // The same radiance from every direction, added onto what is there.
    StokesVectors stokes(StokesVectors::Radiance, 1);
    stokes.resetZero({1.f, 0.f, 0.f}, {0.f, 1.f, 0.f});
    stokes.wavelengthCode = 0x12345678u;
    env.addRadiance(&stokes, {0.f, 0.f, 1.f}, {1.f, 0.f, 0.f});
    const float once = stokes.vectors[0].x[0];
    // Another direction has to add the same amount, so the lane ends at twice the first value.
    env.addRadiance(&stokes, {0.f, -1.f, 0.f}, {1.f, 0.f, 0.f});
    EXPECT_GT(once, 0.f);
    EXPECT_FLOAT_EQ(stokes.vectors[0].x[0], 2.f * once);

    // A sky vertex's emission is that radiance times the weight, unpolarised
    // and without a frame, whatever the vectors held before (a frame,
    // polarisation, a pending scale, a spectral factor).
    StokesVectors one(StokesVectors::Radiance, 1);
    one.resetZero({1.f, 0.f, 0.f}, {0.f, 1.f, 0.f});
    one.wavelengthCode = 0xA2345678u;
    env.addRadiance(&one, {0.f, 0.f, 1.f}, {1.f, 0.f, 0.f});
    Bounce sky;
    sky.flags |= Bounce::Environment | Bounce::FixedDirection;
    sky.environment = &env;
    // A unit vector: 0.36 + 0.64 = 1.
    sky.setKL({0.f, 0.6f, 0.8f});
    StokesVectors S(StokesVectors::Radiance, 1);
    S.resetZero({1.f, 0.f, 0.f}, {0.f, 1.f, 0.f});
    // All four Stokes components start non-zero, so anything setEmission() fails to overwrite
    // shows up below.
    S.addSourceIQUV(0, SSVec(3.f), SSVec(1.f), SSVec(0.5f), SSVec(0.25f));
    S.scale = 4.f;
    S.spectralFactor = SSVec(2.f);
    // Both vectors need the same wavelengths, or their lanes could not be compared.
    S.wavelengthCode = one.wavelengthCode;
    sky.setEmission(S, 0.5f, false);
    EXPECT_EQ(S.axisX.length(), 0.f);
    EXPECT_EQ(S.axisY.length(), 0.f);
    for (int lane = 0; lane < 8; ++lane) {
        EXPECT_GT(one.vectors[0].x[lane], 0.f) << lane;
        // The product with the scale is compared, so it does not matter how the value is split
        // between the two.
        EXPECT_FLOAT_EQ(S.vectors[0].x[lane] * S.scale, 0.5f * one.vectors[0].x[lane]) << lane;
        EXPECT_EQ(S.vectors[0].y[lane], 0.f);
        EXPECT_EQ(S.vectors[0].z[lane], 0.f);
        EXPECT_EQ(S.vectors[0].w[lane], 0.f);
        EXPECT_EQ(S.spectralFactor[lane], 1.f);
    }
}

TEST_F(Environments, UniformEnvironmentSettings)
{
    // The stored fields are what the environment holds after the call, also when the call is
    // refused.
    struct Case
    {
        const char* name;
        Value value;
        bool ok;
        float storedValue;
        int storedMode;
    };
    // Numbers are clamped to 0 .. 1e20. A refused "value" still leaves 0 behind, while a refused
    // "normalize" or an unknown name keeps the defaults 1000 and mode 1. Modes are chosen by exact
    // lower-case name, not by index.
    const Case cases[] = {
        {"value", Value(-5.0), true, 0.f, 1},
        {"value", Value(1e30), true, 1e20f, 1},
        {"value", Value("250"), true, 250.f, 1},
        {"value", Value(true), false, 0.f, 1},
        {"value", Value("bright"), false, 0.f, 1},
        {"normalize", Value("avgrad"), true, 1000.f, 4},
        {"normalize", Value(2.0), false, 1000.f, 1},
        {"normalize", Value("AVGRAD"), false, 1000.f, 1},
        {"gain", Value(2.0), false, 1000.f, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.value.toString(nullptr, 0, "\n"));
        // A new environment per case, so each starts from the defaults.
        UniformEnvironment env("e");
        EXPECT_EQ(env.setParameter(c.name, c.value), c.ok);
        EXPECT_EQ(env.value, c.storedValue);
        EXPECT_EQ(env.normalize, c.storedMode);
    }

    UniformEnvironment env("e");
    ParameterList params = env.parameters();
    // "value" is not listed at the top level; it belongs to the normalisation modes, one
    // conditional list per choice.
    ASSERT_EQ(params.size(), 1u);
    const Parameter normalize = *params[0];
    // The position in this list is the stored mode: hzillum is 1, avgrad is 4.
    EXPECT_EQ(normalize.choiceNames(),
              (std::vector<std::string>{"disabled", "hzillum", "avglum", "hzpower", "avgrad"}));
    ASSERT_EQ(normalize.conditionalLists().size(), 5u);
    EXPECT_TRUE(normalize.conditionalLists()[0].empty());
    EXPECT_EQ(normalize.conditionalLists()[1].find("value").unit(), "lx");
    EXPECT_EQ(normalize.conditionalLists()[4].find("value").realValue(), 1000.0);
}

TEST_F(Environments, ZeroRadianceSpectrumIsUsedUnscaled)
{
    auto data = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    UniformEnvironment env("e");
    // The new child takes the place of the default one of the same name.
    ASSERT_TRUE(env.setChild(std::make_shared<UniformSpectrum>("spectrum", 0.f)));
    LogScope log;
    ASSERT_TRUE(env.prepare(*data));
    // No factor can bring zero radiance to the target, so preparation succeeds with scale 1 and a
    // single warning.
    EXPECT_EQ(env.scale, 1.f);
    EXPECT_EQ(log.count("Failed to normalize uniform environment as spectrum has zero radiance"), 1u);
    EXPECT_EQ(env.approxAverageRadiantImportance(), 0.f);

    // Without a spectrum child the environment cannot be prepared.
    ASSERT_TRUE(env.removeChild("spectrum"));
    EXPECT_FALSE(env.prepare(*data));
}

TEST_F(Environments, BlackAndLinkedEnvironments)
{
    auto data = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    BlackEnvironment black("b");
    ASSERT_TRUE(black.prepare(*data));
    EXPECT_EQ(black.approxAverageRadiantImportance(), 0.f);
    Bounce bounce;
    EXPECT_FALSE(black.isLightSource(ShaderContext(bounce)));
    StokesVectors stokes(StokesVectors::Radiance, 1);
    stokes.resetZero({1.f, 0.f, 0.f}, {0.f, 1.f, 0.f});
    black.addRadiance(&stokes, {0.f, 0.f, 1.f}, {1.f, 0.f, 0.f});
    EXPECT_EQ(stokes.vectors[0].x[0], 0.f);

    // Nothing named "sky" is ever provided, so the link has no target to resolve.
    auto link = AbstractSceneNode::createLinked<std::shared_ptr<AbstractEnvironment>>("l", "sky");
    ASSERT_TRUE(link);
    // An unresolved link still reports itself as a light source, but with importance 0.
    EXPECT_TRUE(link->isLightSource(ShaderContext(bounce)));
    EXPECT_EQ(link->approxAverageRadiantImportance(), 0.f);
    LogScope log;
    EXPECT_FALSE(link->prepareType(*data));
    EXPECT_TRUE(log.containsPart("Linked environment has no valid target \"sky\""));
}
