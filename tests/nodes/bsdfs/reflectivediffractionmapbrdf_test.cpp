// The diffraction-map BRDF: the window of a uniform map, its growth with
// the wavelength, samples against the reported density, the band cut, and
// the parameters and map.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "nodes/bsdfs/reflectivediffractionmapbrdf.h"
#include "nodes/images/inlineimage.h"
#include "tests/nodes/bsdfs/bsdftestsupport.h"
#include "tests/nodes/bsdfs/directionchi2.h"
#include "tests/support/logcapture.h"
#include "textures/mono32ftexturedata.h"

using namespace BsdfTest;
using GableTypes::Value;

namespace {

// Builds small maps in memory and hands them to a diffraction-map BRDF, whose density, samples,
// per-lane values and failure handling are then checked. Pixel data goes from `mapOf()` into an
// image node, and `brdf()` attaches that node, sets the angle and dispersion and prepares the
// result. The tests read prepared fields such as `halfX` directly and express their expectations
// as multiples of them. The built-in node types are registered once, before the first test runs.
class DiffractionMap : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
};

// Calls `f(x, y)` once per texel, row by row; a 0 x 0 map never calls it.
std::shared_ptr<InlineImage> mapOf(uint32_t w, uint32_t h, const std::function<float(uint32_t, uint32_t)>& f)
{
    auto store = std::make_shared<Mono32fTextureData>();
    store->width = w;
    store->height = h;
    // The cast widens the product, so width times height is not computed in 32 bits.
    store->allocate(uint64_t(w) * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            *store->samples(x, y) = f(x, y);
    store->loaded = true;
    auto image = std::make_shared<InlineImage>("map");
    image->setTexture(store);
    return image;
}

// The child and both parameters go in before `prepare()`. The checks are EXPECT, since gtest's
// ASSERT macros cannot be used in a function that returns a value; a failed step is recorded and
// the BRDF is still returned.
std::unique_ptr<ReflectiveDiffractionMapBrdf> brdf(std::shared_ptr<InlineImage> map, float theta, float p)
{
    auto b = std::make_unique<ReflectiveDiffractionMapBrdf>("d");
    EXPECT_TRUE(b->setChild(map));
    EXPECT_TRUE(b->setParameter("theta_max", Value(double(theta))));
    EXPECT_TRUE(b->setParameter("dispersion_power", Value(double(p))));
    EXPECT_TRUE(b->prepare(*context()));
    return b;
}

TEST_F(DiffractionMap, UniformMapFillsItsWindow)
{
    // A 2:1 uniform map without dispersion: half vectors uniform over
    // [-X, X] x [-X/2, X/2], X = tan(theta / 2), density 1 / (4 X Y).
    auto b = brdf(mapOf(8, 4, [](uint32_t, uint32_t) { return 0.7f; }), 20.f, 0.f);
    // For theta 20 degrees X = tan(10 degrees), about 0.176, so Y is about 0.088 and the density
    // about 16.1.
    const float X = std::tan(10.f * float(M_PI) / 180.f);
    EXPECT_NEAR(b->halfX, X, 1e-6f);
    EXPECT_NEAR(b->halfY, X / 2, 1e-6f);
    const Bounce v = vertex(Vec3f(0.f, 0.f, 1.f));
    const float lambda = b->laneWavelength(v, -1);
    // Both coordinates are scaled by X, so the window ends at 1 in x but at 0.5 in y: 0.4 and
    // -0.45 lie inside, 0.6 below lies outside.
    for (auto [x, y] : {std::pair{0.f, 0.f}, std::pair{0.9f, 0.4f}, std::pair{-0.5f, -0.45f}})
        EXPECT_NEAR(b->hpdf(v, Vec3f(x * X, y * X, 1.f), lambda), 1.0 / (4 * X * X / 2), 1e-3 / (X * X)) << x << y;
    EXPECT_EQ(b->hpdf(v, Vec3f(1.1f * X, 0.f, 1.f), lambda), 0.f);
    EXPECT_EQ(b->hpdf(v, Vec3f(0.f, 0.6f * X, 1.f), lambda), 0.f);

    double sx = 0, sxx = 0, sy = 0, syy = 0;
    const int n = 20000;
    RandomSampler sampler(6);
    for (int i = 0; i < n; ++i) {
        const Vec3f h = b->mapSampleHpdf(float(sampler.next()), float(sampler.next()), v.shaderContext(), 1.f);
        ASSERT_LE(std::fabs(h.x), X * 1.0001f);
        ASSERT_LE(std::fabs(h.y), X / 2 * 1.0001f);
        sx += h.x;
        sxx += h.x * h.x;
        sy += h.y;
        syy += h.y * h.y;
    }
    // A uniform variable on [-a, a] has mean 0 and second moment a^2 / 3; with a = X / 2 that
    // gives X^2 / 12 for y. The tolerances are between four and five standard errors at 20000
    // samples.
    EXPECT_NEAR(sx / n, 0.0, 0.02 * X);
    EXPECT_NEAR(sxx / n, X * X / 3, 0.03 * X * X / 3);
    EXPECT_NEAR(sy / n, 0.0, 0.02 * X / 2);
    EXPECT_NEAR(syy / n, X * X / 12, 0.03 * X * X / 12);
}

TEST_F(DiffractionMap, WindowGrowsWithTheWavelength)
{
    // Dispersion power 1: at twice the reference wavelength the window is
    // twice as wide, its density a quarter.
    auto b = brdf(mapOf(4, 4, [](uint32_t, uint32_t) { return 1.f; }), 10.f, 1.f);
    const Bounce v = vertex(Vec3f(0.f, 0.f, 1.f));
    const float X = b->halfX;
    const Vec3f h(0.f, 0.f, 1.f);
    EXPECT_NEAR(b->hpdf(v, h, 2 * b->lambdaMap) / b->hpdf(v, h, b->lambdaMap), 0.25, 1e-4);
    // 1.5 X lies beyond the reference window [-X, X] but within [-2X, 2X] at twice the wavelength.
    EXPECT_EQ(b->hpdf(v, Vec3f(1.5f * X, 0.f, 1.f), b->lambdaMap), 0.f);
    EXPECT_GT(b->hpdf(v, Vec3f(1.5f * X, 0.f, 1.f), 2 * b->lambdaMap), 0.f);
}

TEST_F(DiffractionMap, SamplesFollowTheReportedDensity)
{
    // A map brighter on one side, wide enough to be binned, dispersed.
    auto b = brdf(mapOf(16, 8, [](uint32_t x, uint32_t y) { return 0.2f + float(x) + 0.5f * float(y); }), 70.f, 1.f);
    const Vec3f from(0.2f, -0.1f, 0.97f);
    RandomSampler sampler(12);
    const Chi2Result r = sampledAgainstPdf(*b, vertex(from), sampler, 200000);
    // Guards against a hollow pass in which the samples fall into too few cells to test anything.
    EXPECT_GT(r.cells, 10);
    EXPECT_LT(r.chi2, r.threshold) << r.cells << " cells";
}

TEST_F(DiffractionMap, LanesOutsideTheBandAreAbsorbed)
{
    auto b = brdf(mapOf(4, 4, [](uint32_t, uint32_t) { return 1.f; }), 60.f, 1.f);
    // The limits are set after `prepare()` and it is not run again, so they must take effect at
    // evaluation; the same holds for `dispersion_power` below.
    ASSERT_TRUE(b->setParameter("lambda_min", Value(5e-7)));
    ASSERT_TRUE(b->setParameter("lambda_max", Value(6.5e-7)));
    // The half vector's slope is only about 0.025, near the window's centre, against a half-width
    // of tan(30 degrees) = 0.577. This leaves the band as the reason for a dark lane.
    const Vec3f kE(0.1f, 0.f, 0.995f), kL(-0.1f, 0.05f, 0.994f);
    Bounce v = pair(kE, kL, AbstractBsdf::NonSpecular);
    StokesVectors sv = unitStokes();
    b->multiply(&sv, v);
    for (int k = 0; k < 8; ++k) {
        const float lambda = b->laneWavelength(v, k);
        if (lambda < 5e-7f || lambda > 6.5e-7f)
            EXPECT_EQ(intensity(sv, k), 0.f) << k;
        else
            EXPECT_GT(intensity(sv, k), 0.f) << k;
    }
    // Without dispersion no lane is cut and every lane sees one pattern.
    ASSERT_TRUE(b->setParameter("dispersion_power", Value(0.0)));
    StokesVectors flat = unitStokes();
    b->multiply(&flat, v);
    for (int k = 0; k < 8; ++k)
        EXPECT_FLOAT_EQ(intensity(flat, k), intensity(flat, 0));
    StokesVectors opposite = unitStokes();
    // kL is below the surface while kE is above it, and a reflective BRDF carries nothing across.
    b->multiply(&opposite, pair(kE, Vec3f(0.f, 0.f, -1.f), AbstractBsdf::NonSpecular));
    EXPECT_EQ(intensity(opposite), 0.f);
}

TEST_F(DiffractionMap, ParametersAndMap)
{
    ReflectiveDiffractionMapBrdf p("p");
    EXPECT_FALSE(p.setParameter("lambda_map", Value("abc")));
    EXPECT_FLOAT_EQ(p.lambdaMap, 3.9e-7f);
    ASSERT_TRUE(p.setParameter("theta_max", Value(30.0)));
    // Rejected text does not keep the earlier 30: `thetaMax` ends up at 10.
    EXPECT_FALSE(p.setParameter("theta_max", Value("x")));
    EXPECT_FLOAT_EQ(p.thetaMax, 10.f);
    EXPECT_TRUE(p.setParameter("polarized", Value(false)));
    EXPECT_FALSE(p.setParameter("other", Value(1.0)));
    EXPECT_EQ(p.parameters().size(), 5u);
    {
        // The map slot is empty: the preparation fails and says why.
        LogScope log;
        EXPECT_FALSE(p.prepare(*context()));
        EXPECT_TRUE(log.containsPart("Reflective diffraction map BRDF p has no \"map\" image"));
    }

    // The map stays with the node, so a second preparation builds the
    // same tables.
    auto b = brdf(mapOf(4, 2, [](uint32_t x, uint32_t) { return float(x); }), 10.f, 0.f);
    EXPECT_TRUE(b->getChild<AbstractImage>("map"));
    const float before = b->valueG(0.7f, 0.3f);
    ASSERT_TRUE(b->prepare(*context()));
    // Exact equality is intended, as the same map must give bit-identical tables.
    EXPECT_EQ(b->valueG(0.7f, 0.3f), before);
    auto empty = std::make_unique<ReflectiveDiffractionMapBrdf>("e");
    // An image without texels is accepted as a child; only the preparation refuses it.
    ASSERT_TRUE(empty->setChild(mapOf(0, 0, [](uint32_t, uint32_t) { return 0.f; })));
    EXPECT_FALSE(empty->prepare(*context()));
}

} // namespace
