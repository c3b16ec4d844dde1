/*
 * Tests the emitters whose angular distribution comes from an image: one tabulated by azimuth and
 * cosine, one mapped from a fisheye picture. Helpers build a small float image in memory and
 * attach it as the child "map"; spectrum and parameters follow, then preparation, which must come
 * before the emitter is evaluated or sampled. The checks compare reported densities with numerical
 * integrals and with directions actually drawn, and cover wrap-around, unit changes and maps that
 * cannot be used.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "nodes/emitters/hemispheremapemitter.h"
#include "nodes/emitters/mapemitter.h"
#include "nodes/images/inlineimage.h"
#include "nodes/spectra/uniformspectrum.h"
#include "tests/nodes/emitters/emittertesting.h"
#include "tests/support/logcapture.h"
#include "textures/mono32ftexturedata.h"

using namespace EmitterTesting;

namespace {

class MapEmitters : public Fixture
{
};

std::shared_ptr<InlineImage> monoImage(uint32_t w, uint32_t h, const std::function<float(uint32_t, uint32_t)>& f)
{
    // Width and height are set and the storage allocated before the pixels are written through
    // samples(). The product is widened to 64 bits before multiplying, so it cannot wrap at 32.
    auto store = std::make_shared<Mono32fTextureData>();
    store->width = w;
    store->height = h;
    store->allocate(uint64_t(w) * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            *store->samples(x, y) = f(x, y);
    store->loaded = true;
    auto image = std::make_shared<InlineImage>("map");
    image->setTexture(store);
    return image;
}

std::shared_ptr<MapEmitter> mapEmitter(uint32_t w, uint32_t h, const std::function<float(uint32_t, uint32_t)>& f)
{
    // Returned unprepared, so that a test can still add a spectrum or parameters. The check is an
    // EXPECT because a fatal ASSERT cannot be used in a function that returns a value.
    auto e = std::make_shared<MapEmitter>("e");
    EXPECT_TRUE(e->setChild(monoImage(w, h, f)));
    return e;
}

} // namespace

TEST_F(MapEmitters, ConstantColumnIsLambertian)
{
    auto e = mapEmitter(1, 7, [](uint32_t, uint32_t) { return 2.5f; });
    ASSERT_TRUE(prepared(*e));
    EXPECT_FALSE(e->getChild<AbstractSceneNode>("map")); // the image is released
    for (double z : {1.0, 0.5, 0.05}) {
        Bounce b = surfaceVertex(true);
        setDirection(&b, z, 1.0);
        // The level 2.5 cancels out in the normalisation. The distribution 1/pi integrates to 1
        // against the projected solid angle, while the density 1/(2 pi) integrates to 1 over the
        // hemisphere's plain solid angle, hence the factor of one half between them.
        EXPECT_NEAR(e->distribFunction(b), 1.0 / pi, 1e-5);
        EXPECT_NEAR(e->pdf(b), 0.5 / pi, 1e-5);
    }
}

// One column rising linearly in cos theta, a wide map whose rows share one
// azimuth profile and one whose rows do not: normalised, sampled by their
// density, and a setting of 50 W leaves as 50 W.
TEST_F(MapEmitters, TablesAreNormalisedAndSampledByTheirDensity)
{
    struct Case
    {
        const char* label;
        uint32_t w, h;
        std::function<float(uint32_t, uint32_t)> f;
    };
    const Case cases[] = {
        {"1x2 linear", 1, 2, [](uint32_t, uint32_t y) { return float(y); }},
        {"1x9 peaked", 1, 9, [](uint32_t, uint32_t y) { return 0.2f + float(y * y); }},
        {"6x5 separable", 6, 5, [](uint32_t x, uint32_t y) { return (1.f + float(y)) * (0.5f + float(x % 3)); }},
        // Each row peaks at an azimuth of its own: between two rows the
        // azimuth profile is their blend at that elevation.
        {"4x3 rows of different azimuths", 4, 3,
         [](uint32_t x, uint32_t y) { return x == y ? 4.f : (y == 2 && x == 3 ? 2.f : 0.1f); }},
    };
    // Each case gets a seed of its own, 21 to 24, so a failure can be repeated without running the
    // others first.
    uint64_t seed = 21;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto e = mapEmitter(c.w, c.h, c.f);
        ASSERT_TRUE(e->setChild(std::make_shared<UniformSpectrum>("base", 2.f)));
        ASSERT_TRUE(e->setParameter("quantity", GableTypes::Value("enerflux")));
        ASSERT_TRUE(e->setParameter("value", GableTypes::Value("50")));
        ASSERT_TRUE(prepared(*e));
        expectNormalised(*e, 2e-3);
        expectSamplesFollowPdf(*e, seed++, 60000);
        // The area of 2 given here must match the factor 2.0 that closes the power integral below.
        // The lambda turns this same vertex to each direction, and d.z supplies the cosine of the
        // projected solid angle. One wavelength sample times (hi - lo) is enough because the
        // spectrum is uniform.
        Bounce b = surfaceVertex(true, 2.f);
        const double power = SphericalChi2::integrate(
                                 [&](const Vec3f& d) {
                                     b.setKEt(d);
                                     return double(emitted(*e, b)[0]) * d.z;
                                 },
                                 pi / 2, 1000, 64) *
                             (hi - lo) * 2.0;
        EXPECT_NEAR(power / 50.0, 1.0, 3e-3);
    }
    // The linear column: D = 3/(2 pi) mu.
    auto e = mapEmitter(1, 2, [](uint32_t, uint32_t y) { return float(y); });
    ASSERT_TRUE(prepared(*e));
    Bounce b = surfaceVertex(true);
    setDirection(&b, 0.4, 0.0);
    // Row 0 lies at the horizon and the last row at the normal, so the column rises as mu. The
    // factor 3/(2 pi) makes the integral of D mu 2 pi dmu equal to 1; at mu = 0.4 that gives about
    // 0.191.
    EXPECT_NEAR(e->distribFunction(b), 1.5 / pi * 0.4, 1e-5);
}

TEST_F(MapEmitters, AzimuthWrapsAndBackFaceEmits)
{
    auto e = mapEmitter(4, 3, [](uint32_t x, uint32_t) { return x == 0 ? 1.f : (x == 3 ? 3.f : 10.f); });
    ASSERT_TRUE(prepared(*e));
    // Column x sits at u = x/4, so 3.5/4 is halfway between the last column and the first. Before
    // normalisation the columns hold 3 and 1, and the blend is 2; clamping at the border would
    // give 3 instead.
    EXPECT_NEAR(e->valueG(3.5f / 4.f, 0.6f), 0.5f * (e->valueG(3.f / 4.f, 0.6f) + e->valueG(0.f, 0.6f)), 1e-5);
    EXPECT_NEAR(e->valueG(1.f, 0.6f), e->valueG(0.f, 0.6f), 1e-6);
    Bounce b = surfaceVertex(true);
    setDirection(&b, 0.6, 0.3);
    const float front = e->distribFunction(b);
    EXPECT_GT(front, 0.f);
    // Unlike the parametric lobes, this emitter gives the same value with the back-face flag set.
    // The side is decided by the sign of the local z alone, as the next direction shows.
    b.flags |= Bounce::BackFace;
    EXPECT_EQ(e->distribFunction(b), front);
    setDirection(&b, -0.6, 0.3);
    EXPECT_EQ(e->distribFunction(b), 0.f);
    Bounce dirac = surfaceVertex(false);
    setDirection(&dirac, 0.9, 0.0);
    dirac.directionState = AbstractEmitter::DiracSample;
    EXPECT_EQ(e->pdf(dirac), 0.f);

    // A second preparation, without the released image, keeps the tables.
    ASSERT_TRUE(prepared(*e));
    EXPECT_EQ(e->width(), 4u);
    // The vertex still points to z = -0.6 from above, so zero is expected first; turning it back
    // must give the earlier value to the last bit.
    EXPECT_EQ(e->distribFunction(b), 0.f);
    setDirection(&b, 0.6, 0.3);
    EXPECT_EQ(e->distribFunction(b), front);
}

TEST_F(MapEmitters, UnusableMapsEmitNothing)
{
    TestSampler sampler(9);
    for (auto e : {mapEmitter(3, 4, [](uint32_t, uint32_t) { return 0.f; }),
                   mapEmitter(3, 1, [](uint32_t, uint32_t) { return 1.f; }), std::make_shared<MapEmitter>("none")}) {
        // A new emitter already has a child called "map", which must be removed to test the case
        // without an image.
        if (e->name() == "none") {
            ASSERT_TRUE(e->removeChild("map"));
        }
        ASSERT_TRUE(prepared(*e));
        // A black map, a single row and no image at all are not errors: preparation succeeds and a
        // height of 0 marks the emitter as dark.
        EXPECT_EQ(e->height(), 0u);
        Bounce b = surfaceVertex(true);
        setDirection(&b, 0.7, 0.0);
        EXPECT_EQ(e->pdf(b), 0.f);
        EXPECT_EQ(emitted(*e, b).hmax(), 0.f);
        Bounce s = surfaceVertex(false);
        e->samplePdf(&s, &sampler);
        // The stored density is 0 here, so code that divides by it has to look at the direction
        // state first.
        EXPECT_EQ(s.directionState, AbstractEmitter::NoSample);
        EXPECT_EQ(s.lightPdfCache, 0.f);
    }
    // An image without pixels fails with a message.
    auto empty = std::make_shared<MapEmitter>("e");
    // Attaching the image works; it is preparation that refuses it. An image without pixels is an
    // error, whereas a missing one is not.
    ASSERT_TRUE(empty->setChild(std::make_shared<InlineImage>("map")));
    LogScope log;
    EXPECT_FALSE(prepared(*empty));
}

TEST_F(MapEmitters, HemisphereMapPhotometry)
{
    auto e = std::make_shared<HemisphereMapEmitter>("h");
    ASSERT_TRUE(e->setChild(monoImage(16, 16, [](uint32_t, uint32_t) { return 3.f; })));
    ASSERT_TRUE(e->setParameter("photometry", GableTypes::Value("radiance")));
    ASSERT_TRUE(e->setParameter("multiplier", GableTypes::Value("2")));
    ASSERT_TRUE(prepared(*e));
    Bounce b = surfaceVertex(true, 2.f);
    setDirection(&b, 0.5, 0.7);
    const SSVec L = emitted(*e, b);
    for (int i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ(L[i], 6.f); // the map's radiance, doubled
    EXPECT_TRUE(e->isNonZero(b.shaderContext()));
    setDirection(&b, -0.5, 0.7);
    EXPECT_EQ(emitted(*e, b).hmax(), 0.f);
    EXPECT_EQ(e->pdf(b), 0.f);

    ASSERT_TRUE(e->setParameter("photometry", GableTypes::Value("lumen")));
    ASSERT_TRUE(e->setParameter("value", GableTypes::Value("1000")));
    // The value is a total spread over the area passed in: 1000 / 2 = 500. After the change to
    // watts the value 1000 is kept, and 1000 / 4 = 250. Neither change needs a new preparation.
    EXPECT_NEAR(e->approxLuminousEmittance(2.f), 500.f, 0.05f);
    ASSERT_TRUE(e->setParameter("photometry", GableTypes::Value("watt")));
    EXPECT_NEAR(e->approxPower(4.f), 250.f, 0.05f);

    EXPECT_FALSE(e->setParameter("photometry", GableTypes::Value("Lux")));
    // A refused name leaves the earlier setting in force.
    EXPECT_EQ(e->photometry(), HemisphereMapEmitter::Watt);
    EXPECT_FALSE(e->setParameter("projection", GableTypes::Value("stereographic")));
    ASSERT_TRUE(e->setParameter("thetamax", GableTypes::Value("120")));
    // Too large an angle is accepted but stored as 90, so the return value does not tell that it
    // was clamped.
    EXPECT_EQ(e->thetaMax(), 90.f);
    ASSERT_TRUE(e->setParameter("thetamax", GableTypes::Value("45")));
    ASSERT_TRUE(prepared(*e));
    // Equidistant at 45 degrees: that direction lies on the image circle's edge.
    const auto uv = e->distribution().tangentSpaceToUv(Vec3f(std::sin(pi / 4), 0.f, std::cos(pi / 4)), nullptr);
    // The distance from the image centre grows with the polar angle: u = 0.5 + 0.5 * 45/45 = 1,
    // while v stays at the centre because the direction has no y component.
    EXPECT_NEAR(uv.x, 1.f, 1e-5);
    EXPECT_NEAR(uv.y, 0.5f, 1e-5);
}

// Directions drawn from a fisheye image follow the density reported.
TEST_F(MapEmitters, HemisphereMapSamplesFollowItsDensity)
{
    auto e = std::make_shared<HemisphereMapEmitter>("h");
    ASSERT_TRUE(e->setChild(monoImage(32, 32, [](uint32_t x, uint32_t y) { return 0.5f + float((x + 2 * y) % 7); })));
    ASSERT_TRUE(prepared(*e));
    // The image's corners lie beyond the horizon: the share of draws lost
    // there is what the density misses over the hemisphere.
    const double integral = SphericalChi2::integrate([&](const Vec3f& d) { return pdfAt(*e, d); }, pi / 2);
    EXPECT_GT(integral, 0.5);
    TestSampler sampler(31);
    constexpr int n = 60000;
    int draws = 0;
    const auto result = SphericalChi2::test(
        [&](const Vec3f& d) { return pdfAt(*e, d) / integral; },
        [&]() {
            for (;;) {
                Bounce b = surfaceVertex(false);
                e->samplePdf(&b, &sampler);
                // Counts lost draws as well as kept ones, since the share of kept draws is checked
                // at the end.
                ++draws;
                if (b.directionState == AbstractEmitter::SpreadSample) {
                    EXPECT_NEAR(b.lightPdfCache, e->pdf(b), 1e-3f * b.lightPdfCache);
                    return b.kEt;
                }
                EXPECT_EQ(b.directionState, AbstractEmitter::NoSample);
                EXPECT_EQ(b.lightPdfCache, 0.f);
            }
        },
        n, 8, 8, pi / 2);
    EXPECT_GT(result.pValue, 1e-4) << result.chi2 << " " << result.dof;
    // Relies on the sampling function above being called exactly n times. The tolerance is four
    // standard errors of a proportion: with an integral of 0.8, about 75000 draws give an error
    // near 0.0015 and a tolerance near 0.006.
    const double kept = double(n) / draws;
    EXPECT_NEAR(kept, integral, 4.0 * std::sqrt(integral * (1.0 - integral) / draws));
}
