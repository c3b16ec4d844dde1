#include "core/pathtracer.h"

#include "core/bidirectionnaltracer.h"
#include "core/lightsample.h"
#include "core/renderercontrol.h"
#include "core/samplers/hybridsobolsampler.h"
#include "nodes/instruments/idealrectcaminstrument.h"
#include "nodes/spectra/abstractspectrum.h"
#include "renderer/renderconfig.h"
#include "tests/core/tracertestscenes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace TracerTest;

namespace {

constexpr float kWlMin = 3.8e-7f;
constexpr float kWlMax = 7.8e-7f;

struct Estimate
{
    double mean = 0.0;
    double error = 0.0; // standard error of the mean
    int mostSamples = 0;
    // Samples after the first that land elsewhere than the first.
    int displaced = 0;
};

// n estimates of receptor 0: every sample an estimate fills summed, lanes
// averaged (the test scenes are grey).
Estimate estimate(const Scene& scene, unsigned maxPathDepth, int n, uint64_t seed)
{
    Sampler sampler(seed);
    PathTracerEnhanced tracer(&sampler, &scene, maxPathDepth, 1, 1);
    std::vector<LightSample> samples(PathTracerEnhanced::sampleCapacity, LightSample(1, kWlMin, kWlMax));
    double sum = 0.0, sumSquares = 0.0;
    Estimate e;
    for (int k = 0; k < n; ++k) {
        sampler.nextVector();
        const int count = tracer.estimateRadiance(samples.data());
        EXPECT_GE(count, 1);
        e.mostSamples = std::max(e.mostSamples, count);
        double v = 0.0;
        for (int j = 0; j < count; ++j) {
            v += samples[j].values[0].sum() / 8.0;
            if (j > 0 && !(samples[j].imagePoint == samples[0].imagePoint))
                ++e.displaced;
        }
        sum += v;
        sumSquares += v * v;
    }
    e.mean = sum / n;
    e.error = std::sqrt(std::max(0.0, sumSquares / n - e.mean * e.mean) / n);
    return e;
}

// Within the Monte-Carlo error (and float rounding for estimators without
// variance).
void expectMatches(const Estimate& e, double expected)
{
    EXPECT_NEAR(e.mean, expected, 5.0 * e.error + 2e-4 * std::fabs(expected) + 1e-6)
        << "standard error " << e.error;
}

} // namespace

TEST(PathTracer, RouletteFactor)
{
    struct Case
    {
        float d;
        unsigned depth;
        float expected;
    };
    const Case cases[] = {
        {0.5f, 1, 1.f}, {0.5f, 2, 1.f}, {0.5f, 3, 0.5f * 0.99f}, {1.f, 7, 0.99f}, {0.f, 1, 0.f}, {-1.f, 2, -0.99f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.d << " at " << c.depth);
        EXPECT_FLOAT_EQ(PathTracerEnhanced::decay(c.d, c.depth), c.expected);
    }
    EXPECT_TRUE(std::isnan(PathTracerEnhanced::decay(std::numeric_limits<float>::quiet_NaN(), 1)));
}

// A closed Lambertian enclosure of albedo a that emits L: paths of up to M
// vertices (the meter's included) see L (1 + a + ... + a^(M-2)) through
// emission hits plus the next order a^(M-1) L through the last connection,
// so L (1 - a^M) / (1 - a) in all, and L / (1 - a) without a depth limit.
// Light sampling, emission hits and the direct connection to the meter share
// each order by their weights; every order must come out whole.
TEST(PathTracer, FurnaceSeesTheGeometricSeriesOfTheAlbedo)
{
    const float L = 1.5f;
    struct Case
    {
        float albedo;
        unsigned depth;
        bool direct;
        Vec3d meter;
    };
    const Case cases[] = {
        {0.5f, 0, false, Vec3d(0, 0, 0)},      {0.5f, 0, true, Vec3d(0, 0, 0)},
        {0.5f, 1, false, Vec3d(0, 0, 0)},      {0.5f, 1, true, Vec3d(0.4, -0.3, 0.2)},
        {0.5f, 2, false, Vec3d(0, 0, 0)},      {0.5f, 2, true, Vec3d(0, 0, 0)},
        {0.8f, 2, false, Vec3d(0.9, 0.1, -0.5)}, {0.8f, 3, true, Vec3d(0.9, 0.1, -0.5)},
        {0.6f, 5, false, Vec3d(0.2, 0.5, 0.1)}, {0.6f, 6, true, Vec3d(0.2, 0.5, 0.1)},
        {0.3f, 1000, false, Vec3d(0.5, 0, 0)}, {0.7f, 1000, true, Vec3d(0, 0.6, 0)},
        {0.9f, 1000, false, Vec3d(0.1, 0.1, 0.1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "albedo " << c.albedo << " depth " << c.depth << " direct " << c.direct
                                        << " meter " << c.meter.x << "," << c.meter.y << "," << c.meter.z);
        SphereScene s;
        LambertSurface wall(c.albedo, L);
        ASSERT_TRUE(s.addSphere(Vec3d(0, 0, 0), 2.0, wall.material, true));
        Meter meter(c.meter, c.direct);
        s.finish(&meter);
        const Estimate e = estimate(s.scene, c.depth, 20000, 17 + c.depth);
        double expected = 0.0;
        if (c.depth == 1)
            expected = c.direct ? L : 0.0;
        else if (c.depth >= 2)
            expected = L * (1.0 - std::pow(double(c.albedo), double(c.depth))) / (1.0 - c.albedo);
        expectMatches(e, expected);
        // Only the direct connection lands on the light point's image; the
        // eye path's hits land where its ray leaves the meter.
        EXPECT_EQ(e.displaced, c.direct && c.depth >= 1 ? 20000 : 0);
        // samples[0], the direct connection and one sample per emission hit.
        const int most = c.depth == 0 ? 1 : 1 + (c.direct ? 1 : 0) + static_cast<int>(std::min(c.depth, 50u)) - 1;
        if (c.depth <= 6)
            EXPECT_EQ(e.mostSamples, most);
        else
            EXPECT_LE(e.mostSamples, 2 + static_cast<int>(c.depth));
    }
}

// Objects that neither absorb nor emit leave the radiance of a furnace
// uniform: a ball that lets light pass straight through (partly or wholly),
// reflecting the rest diffusely, and filled or not with a fog that only
// scatters. The meter sees L / (1 - a) outside the ball and inside the fog.
TEST(PathTracer, LosslessObjectsKeepTheFurnaceUniform)
{
    const float L = 1.f, albedo = 0.5f;
    struct Case
    {
        const char* name;
        float through;
        float sigma; // 0: no fog
        bool meterInFog;
        bool direct;
    };
    const Case cases[] = {
        {"clear ball", 1.f, 0.f, false, false},
        {"half-clear ball", 0.6f, 0.f, false, true},
        {"fog ball", 1.f, 1.5f, false, false},
        {"half-clear fog ball", 0.6f, 0.8f, false, false},
        {"inside the fog", 1.f, 1.2f, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SphereScene s;
        LambertSurface wall(albedo, L);
        ASSERT_TRUE(s.addSphere(Vec3d(0, 0, 0), 3.0, wall.material, true));
        auto clear = std::make_shared<ClearMaterial>(c.through);
        FogMedium fog(c.sigma);
        if (c.sigma > 0.f)
            clear->bulkMedium = &fog;
        ASSERT_TRUE(s.addSphere(Vec3d(0.2, 0, 0), 1.0, clear, false));
        Meter meter(c.meterInFog ? Vec3d(0.4, 0.1, 0) : Vec3d(0, 0, 2.2), c.direct);
        if (c.meterInFog)
            meter.startMedia.enterMedium(&fog);
        s.finish(&meter);
        const Estimate e = estimate(s.scene, 1000, 30000, 5);
        expectMatches(e, L / (1.0 - albedo));
    }
}

// Lossless objects under a uniform sky: every path that leaves the scene
// sees the sky's radiance L, so the meter reads L wherever it stands, also
// when its rays go straight through the clear ball before they escape (an
// environment vertex found after a pass-through is a light source only if
// the sky is one). A dark sky gives nothing through the ball or around it.
TEST(PathTracer, LosslessObjectsKeepAUniformSkyUniform)
{
    const float L = 1.5f;
    struct Case
    {
        const char* name;
        float through;
        bool meterInside;
        bool emits;
    };
    const Case cases[] = {
        {"clear ball, meter outside", 1.f, false, true},
        {"clear ball, meter inside", 1.f, true, true},
        {"half-clear ball, meter outside", 0.6f, false, true},
        {"half-clear ball, meter inside", 0.6f, true, true},
        {"clear ball under a dark sky", 1.f, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SphereScene s;
        auto clear = std::make_shared<ClearMaterial>(c.through);
        ASSERT_TRUE(s.addSphere(Vec3d(0.2, 0, 0), 1.0, clear, false));
        Environment sky(L, c.emits);
        Meter meter(c.meterInside ? Vec3d(0.4, 0.1, 0) : Vec3d(0, 0, 2.2));
        s.finish(&meter, &sky);
        const Estimate e = estimate(s.scene, 1000, 20000, 9);
        expectMatches(e, c.emits ? L : 0.0);
    }
}

// A meter whose rays have a fixed direction (an orthographic camera's) starts
// with a segment the tracer takes as unbounded: a fog entered past it must
// still scatter. A ball of fog that absorbs as much as it scatters, in a
// furnace of black walls that emit L: the meter at infinity sees what the
// point meter sees along the same rays, less than L and not what the fog
// would let through if it only absorbed (which is what it saw when its
// scattering was lost).
TEST(PathTracer, FogScattersOnTheRaysOfAMeterAtInfinity)
{
    const float L = 1.f;
    double mean[2], error[2];
    for (int atInfinity = 0; atInfinity < 2; ++atInfinity) {
        SCOPED_TRACE(atInfinity ? "meter at infinity" : "point meter");
        SphereScene s;
        LambertSurface wall(0.f, L);
        ASSERT_TRUE(s.addSphere(Vec3d(0, 0, 0), 3.0, wall.material, true));
        auto clear = std::make_shared<ClearMaterial>(1.f);
        FogMedium fog(1.f, 1.f);
        clear->bulkMedium = &fog;
        ASSERT_TRUE(s.addSphere(Vec3d(0, 0, 0), 1.0, clear, false));
        Meter meter(Vec3d(0, 0, 1.25));
        meter.atInfinity = atInfinity == 1;
        s.finish(&meter);
        const Estimate e = estimate(s.scene, 1000, 200000, 11 + atInfinity);
        mean[atInfinity] = e.mean;
        error[atInfinity] = e.error;
    }
    // The ball fills (1 - cos a) / 2 of the meter's directions (sin a =
    // 1 / D, D = 1.25 the distance of its centre); through it, absorption
    // alone would leave e^(-a l) averaged over its chords l = 2 sqrt(1 - D^2
    // sin^2 t), t the ray's angle from the centre.
    const double D = 1.25, cosA = std::sqrt(1.0 - 1.0 / (D * D)), share = (1.0 - cosA) / 2.0;
    double through = 0.0;
    const int n = 4000;
    for (int k = 0; k < n; ++k) {
        const double c = cosA + (1.0 - cosA) * (k + 0.5) / n; // cos t, uniform over the ball's cap
        const double s2 = 1.0 - c * c;
        through += std::exp(-2.0 * std::sqrt(std::max(0.0, 1.0 - D * D * s2))) / n;
    }
    const double absorbingOnly = L * (1.0 - share + share * through);
    for (int i = 0; i < 2; ++i) {
        EXPECT_LT(mean[i], L);
        EXPECT_GT(std::fabs(mean[i] - absorbingOnly), 5.0 * error[i])
            << i << ": " << mean[i] << " +- " << error[i] << " against " << absorbingOnly;
    }
    EXPECT_NEAR(mean[1], mean[0], 4.5 * std::sqrt(error[0] * error[0] + error[1] * error[1]))
        << "point meter " << mean[0] << " +- " << error[0] << ", at infinity " << mean[1] << " +- " << error[1];
}

// The balance-heuristic sum of light sampling and emission hits equals the
// estimate of the same scene in which only emission hits can find the light
// (no light weights, so no light samples and full weights on hits).
TEST(PathTracer, LightSamplingAgreesWithEmissionHitsAlone)
{
    struct Case
    {
        const char* name;
        bool direct;
        float shellThrough; // 0: no shell around the lamp
        float fog;
        unsigned depth;
    };
    const Case cases[] = {
        {"lamp in a grey room", false, 0.f, 0.f, 1000},
        {"connected to the meter", true, 0.f, 0.f, 1000},
        {"depth 3", false, 0.f, 0.f, 3},
        {"behind a half-clear shell", false, 0.7f, 0.f, 1000},
        {"in a fog shell", true, 1.f, 0.6f, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double mean[2], error[2];
        for (int lightSampling = 0; lightSampling < 2; ++lightSampling) {
            SphereScene s;
            LambertSurface wall(0.5f, 0.f);
            LambertSurface lamp(0.2f, 4.f);
            auto shell = std::make_shared<ClearMaterial>(c.shellThrough);
            FogMedium fog(c.fog);
            if (c.fog > 0.f)
                shell->bulkMedium = &fog;
            ASSERT_TRUE(s.addSphere(Vec3d(0, 0, 0), 3.0, wall.material, true));
            ASSERT_TRUE(s.addSphere(Vec3d(1, 0.2, 0), 0.5, lamp.material, false));
            if (c.shellThrough > 0.f) {
                ASSERT_TRUE(s.addSphere(Vec3d(1, 0.2, 0), 0.9, shell, false));
            }
            Meter meter(Vec3d(-1.2, 0.5, 0.3), c.direct);
            s.finish(&meter, nullptr, lightSampling == 1);
            // Light sampling adds the light point after the last eye vertex:
            // hits alone need one vertex more for the same paths.
            const unsigned depth = lightSampling == 1 || c.depth >= 1000 ? c.depth : c.depth + 1;
            const Estimate e = estimate(s.scene, depth, 60000, 100 + lightSampling);
            mean[lightSampling] = e.mean;
            error[lightSampling] = e.error;
        }
        EXPECT_GT(mean[1], 0.0);
        EXPECT_NEAR(mean[1], mean[0], 4.5 * std::sqrt(error[0] * error[0] + error[1] * error[1]))
            << "emission hits only " << mean[0] << " +- " << error[0] << ", with light sampling " << mean[1]
            << " +- " << error[1];
    }
}

// A camera under a uniform sky of radiance L: each sample carries the
// camera equation, exposure L pi (r / f)^2 cos^4 of the ray's angle times the
// shutter time, over the sensor area it stands for, at each receptor's
// response; a sky that sends no light leaves the samples empty.
TEST(PathTracer, UniformSkyThroughACameraFollowsTheCameraEquation)
{
    AbstractSceneNode::registerBuiltInTypes();
    std::unique_ptr<PrepareData> data = PrepareData::prepareNode(kWlMin, kWlMax);
    IdealRectCamInstrument cam("cam");
    cam.setFNumber(64.f);
    cam.postProcessParameters();
    ASSERT_TRUE(cam.prepare(*data));
    const unsigned long long receptors = cam.sensorSpectra().size();
    ASSERT_EQ(receptors, 3u);
    const double r = cam.m_lensRadius, f = cam.m_focalLength, A = cam.sensorArea();
    const float L = 2.5f;

    for (bool emits : {true, false}) {
        SCOPED_TRACE(emits ? "sky" : "dark sky");
        Environment sky(L, emits);
        Scene scene;
        scene.environment = &sky;
        scene.environmentProbability = emits ? 1.0 : 0.0;
        scene.instrument = &cam;
        Sampler sampler(3);
        PathTracerEnhanced tracer(&sampler, &scene, 8, receptors, 1);
        std::vector<LightSample> samples(PathTracerEnhanced::sampleCapacity, LightSample(receptors, kWlMin, kWlMax));
        double worst = 0.0;
        for (int k = 0; k < 2000; ++k) {
            sampler.nextVector();
            const int count = tracer.estimateRadiance(samples.data());
            ASSERT_EQ(count, emits ? 2 : 1);
            for (unsigned long long i = 0; i < receptors; ++i)
                ASSERT_EQ(samples[0].values[i].sum(), 0.f); // nothing to connect to
            if (!emits)
                continue;
            const LightSample& s = samples[1];
            const Vec3f d = s.environmentDirection;
            ASSERT_NEAR(d.length(), 1.f, 1e-5f);
            const double c = d.dot(cam.m_forwards);
            ASSERT_GT(c, 0.0);
            // The sample lands where the ray leaves the sensor.
            EXPECT_EQ(s.imagePoint.x, samples[0].imagePoint.x);
            EXPECT_EQ(s.imagePoint.y, samples[0].imagePoint.y);
            const double exposure = L * 3.14159265358979323846 * (r / f) * (r / f) * c * c * c * c * cam.m_shutter;
            for (unsigned long long i = 0; i < receptors; ++i) {
                const SSVec response = cam.sensorSpectra()[i]->packedValues(s.wavelengthCode & 0x1FFFFFFFu);
                for (int lane = 0; lane < 8; ++lane) {
                    const double expected = exposure * A * response[lane];
                    if (expected > 1e-12)
                        worst = std::max(worst, std::fabs(s.values[i][lane] / expected - 1.0));
                    else
                        EXPECT_NEAR(s.values[i][lane], 0.0, 1e-9);
                }
            }
        }
        EXPECT_LT(worst, 1e-4);
    }
}

// Every emission hit opens a sample of its own; a path that passes more
// emitting surfaces than the caller's array holds folds the rest into the
// first sample instead of writing past the array, and loses no light.
TEST(PathTracer, EmissionHitsBeyondTheSampleArrayAreKept)
{
    const float L = 0.25f;
    const int shells = PathTracerEnhanced::sampleCapacity + 40;
    SphereScene s;
    auto glow = std::make_shared<ClearMaterial>(1.f);
    Emitter emitter(L);
    glow->emitter = &emitter;
    for (int k = 0; k < shells; ++k)
        ASSERT_TRUE(s.addSphere(Vec3d(0, 0, 0), 1.0 + 0.01 * k, glow, true));
    Meter meter(Vec3d(0.1, 0, 0));
    s.finish(&meter, nullptr, false);
    Sampler sampler(11);
    PathTracerEnhanced tracer(&sampler, &s.scene, 4, 1, 1);
    std::vector<LightSample> samples(PathTracerEnhanced::sampleCapacity, LightSample(1, kWlMin, kWlMax));
    for (int k = 0; k < 5; ++k) {
        sampler.nextVector();
        const int count = tracer.estimateRadiance(samples.data());
        ASSERT_EQ(count, PathTracerEnhanced::sampleCapacity);
        double total = 0.0;
        for (int j = 0; j < count; ++j)
            total += samples[j].values[0].sum() / 8.0;
        // The meter's weight turns each hit of radiance L into L.
        EXPECT_NEAR(total, double(shells) * L, 1e-3 * shells * L);
    }
}

namespace {

// Grey ground, a Lambertian and a mirror ball, a lamp and a uniform sky,
// seen from above through a CIE XYZ sensor; `more` adds elements.
std::string groundScene(const std::string& more)
{
    return R"(<?xml version="1.0"?><lyricroot version="12.0.0">
        <material type="generic" name="grey"><bsdf type="lambertian" name="bsdf">
          <filtershader type="constant" name="diffuse" value="0.6"/></bsdf></material>
        <material type="generic" name="red"><bsdf type="lambertian" name="bsdf">
          <filtershader type="uniform" name="diffuse"><spectrum type="rgb" name="spectrum" rgb="0.7 0.2 0.1"
            gamma="1"/></filtershader></bsdf></material>
        <material type="generic" name="mirror"><bsdf type="reflective" name="bsdf" rereflections="false">
          <roughness type="beckmann" name="roughness"><scalarshader type="uniform" name="roughness" value="0.2"/>
          </roughness><intlaw type="simple" name="intlaw" r0="0.9"/></bsdf></material>
        <material type="generic" name="lamp"><bsdf type="black" name="bsdf"/>
          <emitter type="lambertian" name="emitter" metric="basespectrum" quantity="specrad" multiplier="1">
          <spectrum type="uniform" name="base" value="20"/></emitter></material>
        <geometry type="mesh" name="ground"><data><vertices>-3 0 -3 -3 0 3 3 0 3 3 0 -3</vertices>
          <normals>0 1 0 0 1 0 0 1 0 0 1 0</normals><tris type="v">0 1 2 0 2 3</tris></data></geometry>
        <geometry type="sphere" name="ball" radius="0.5"/>
        <geometry type="sphere" name="bulb" radius="0.2"/>
        <instance geometry="ground" material="grey"/>
        <instance geometry="ball" material="red"><transform type="translate" values="-0.8 0.5 0"/></instance>
        <instance geometry="ball" material="mirror"><transform type="translate" values="0.8 0.5 0.6"/></instance>
        <instance geometry="bulb" material="lamp"><transform type="translate" values="0 1.6 -0.4"/></instance>
        )" + more + R"(
        <instrument type="orthocam" name="cam" pos="0 3 0" forwards="0 -1 0" up="0 0 1" width="4" height="4"
                    xresolution="8" yresolution="8"><sensor type="ciexyz" name="sensor"/></instrument>
        <environment type="uniform" name="sky" normalize="avgrad" value="1">
          <spectrum type="uniform" name="spectrum" value="1"/></environment>
        <setup type="default" name="main" xresolution="8" yresolution="8">
          <instrument type="linked" name="instrument" target="cam"/>
          <environment type="linked" name="environment" target="sky"/>
        </setup><prm defaultsetup="main"/></lyricroot>)";
}

// A Fresnel-coated ball, a glass ball and a polarizer sheet over part of
// the view: light the path carries is polarised.
const char* const kPolarisingElements = R"(
        <material type="generic" name="coated"><bsdf type="glossy" name="bsdf" ior="1.5">
          <filtershader type="constant" name="diffuse" value="0.5"/></bsdf></material>
        <medium type="simple" name="glass"><dielectricfunc type="na" name="dielectricfunc">
          <spectrum type="uniform" name="n" value="1.5"/><spectrum type="uniform" name="a" value="0"/>
          </dielectricfunc></medium>
        <material type="generic" name="glassy"><bsdf type="refractive" name="bsdf"/>
          <medium type="linked" name="bulk" target="glass"/></material>
        <material type="idealtranspolarizer" name="sheet" value="linearHorizontalPolarizer"/>
        <geometry type="mesh" name="pane"><data><vertices>0 2.2 -2 0 2.2 2 2 2.2 2 2 2.2 -2</vertices>
          <normals>0 1 0 0 1 0 0 1 0 0 1 0</normals><tris type="v">0 1 2 0 2 3</tris></data></geometry>
        <instance geometry="ball" material="coated"><transform type="translate" values="0.4 0.5 -1.2"/></instance>
        <instance geometry="ball" material="glassy"><transform type="translate" values="-0.6 0.5 1.2"/></instance>
        <instance geometry="pane" material="sheet"/>)";

// Both tracers' estimates, sample by sample, to the bit; the light the
// samples carry in all.
double expectSameSamples(AbstractTracer& tracking, AbstractSampler& samplerA, AbstractTracer& full,
                         AbstractSampler& samplerB, unsigned long long receptors, int estimates)
{
    std::vector<LightSample> a(PathTracerEnhanced::sampleCapacity, LightSample(receptors, kWlMin, kWlMax));
    std::vector<LightSample> b(a);
    double total = 0.0;
    for (int k = 0; k < estimates; ++k) {
        samplerA.nextVector();
        samplerB.nextVector();
        const int n = tracking.estimateRadiance(a.data());
        EXPECT_EQ(full.estimateRadiance(b.data()), n) << "estimate " << k;
        for (int j = 0; j < n; ++j) {
            EXPECT_TRUE(a[j].imagePoint == b[j].imagePoint) << "estimate " << k;
            EXPECT_EQ(a[j].wavelengthCode, b[j].wavelengthCode);
            for (unsigned long long r = 0; r < receptors; ++r)
                for (int lane = 0; lane < 8; ++lane)
                    if (a[j].values[r][lane] != b[j].values[r][lane]) {
                        ADD_FAILURE() << "estimate " << k << " sample " << j << " receptor " << r << " lane "
                                      << lane << ": " << a[j].values[r][lane] << " against " << b[j].values[r][lane];
                        return total;
                    }
            total += a[j].importance();
        }
    }
    return total;
}

} // namespace

// The tracers' sets work on intensities while the light is unpolarised and
// carry Q, U and V once something polarises it: either way every sample
// is what sets that always carry them give, to the bit, in a scene where
// nothing polarises and in one where glass, a Fresnel coat and a
// polarizer do.
TEST(PathTracer, TrackingUnpolarisedLightGivesTheSameSamples)
{
#if defined(__SANITIZE_ADDRESS__)
    constexpr int estimates = 500;
#else
    constexpr int estimates = 5000;
#endif
    AbstractSceneNode::registerBuiltInTypes();
    for (const bool polarising : {false, true}) {
        Scene scene;
        std::istringstream in(groundScene(polarising ? kPolarisingElements : ""));
        ASSERT_TRUE(scene.read(&in));
        RenderConfig config;
        ASSERT_TRUE(scene.prepareForRendering(1, config, RendererControl()));
        ASSERT_NE(scene.instrument, nullptr);
        const unsigned long long receptors = scene.instrument->sensorSpectra().size();
        ASSERT_EQ(receptors, 3u);
        for (const bool bidirectional : {false, true}) {
            SCOPED_TRACE(testing::Message() << (polarising ? "polarising scene, " : "unpolarised scene, ")
                                            << (bidirectional ? "bidirectional tracer" : "path tracer"));
            HybridSobolSampler samplerA(32, 0, 1, 0, 0, 5), samplerB(32, 0, 1, 0, 0, 5);
            const auto make = [&](AbstractSampler* sampler, bool track) -> std::unique_ptr<AbstractTracer> {
                if (bidirectional)
                    return std::make_unique<BidirectionnalTracer>(sampler, &scene, 8, 8, receptors, 1, track);
                return std::make_unique<PathTracerEnhanced>(sampler, &scene, 8, receptors, 1, track);
            };
            const std::unique_ptr<AbstractTracer> tracking = make(&samplerA, true), full = make(&samplerB, false);
            EXPECT_GT(expectSameSamples(*tracking, samplerA, *full, samplerB, receptors, estimates), 0.0);
        }
    }
}
