/*
 * Checks a roughness whose half-vector density comes from an image: rows run over the cosine, from
 * grazing at row 0 to the normal at the last row, and columns over the azimuth. mono() builds the
 * pixels, withMap() attaches them with a height scale, and prepare() turns them into tables that
 * hpdf() and sampleHpdf() use. Preparing releases the image but keeps the tables, so a node can be
 * prepared again. A node with no usable density becomes flat specular or fails to prepare,
 * depending on what is absent.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "core/bounce.h"
#include "core/preparedata.h"
#include "nodes/images/inlineimage.h"
#include "nodes/roughnesses/isotableroughness.h"
#include "nodes/roughnesses/maproughness.h"
#include "nodes/scalarshaders/uniformscalarshader.h"
#include "tests/support/sphericalchi2.h"
#include "textures/mono32ftexturedata.h"

using GableTypes::Value;
using Vec3f = GableMath::Vec3<float>;

namespace {

constexpr double kPi = 3.14159265358979323846;

class MapRough : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
};

bool prepared(const AbstractSceneNode& node)
{
    auto data = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    return node.prepare(*data);
}

// Builds a one-channel texture in memory from a function of column and row.
std::shared_ptr<Mono32fTextureData> mono(uint32_t w, uint32_t h, const std::function<float(uint32_t, uint32_t)>& f)
{
    auto store = std::make_shared<Mono32fTextureData>();
    store->width = w;
    store->height = h;
    // The size is set before the samples are addressed, and the cast makes the product 64-bit
    // before it could overflow.
    store->allocate(uint64_t(w) * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            *store->samples(x, y) = f(x, y);
    // No file is read, so the flag that marks the pixels as present is set by hand.
    store->loaded = true;
    return store;
}

// The children are named "map" and "zscale", the names under which the node looks them up. The
// checks are EXPECT because ASSERT needs a function that returns void.
std::shared_ptr<MapRoughness> withMap(const std::shared_ptr<AbstractTextureData>& store, float zscale = 1.f)
{
    auto r = std::make_shared<MapRoughness>("r");
    auto image = std::make_shared<InlineImage>("map");
    image->setTexture(store);
    EXPECT_TRUE(r->setChild(image));
    EXPECT_TRUE(r->setChild(std::make_shared<UniformScalarShader>("zscale", zscale)));
    return r;
}

Vec3f halfAt(double c, double phi)
{
    const double s = std::sqrt(std::max(0.0, 1.0 - c * c));
    return Vec3f(float(s * std::cos(phi)), float(s * std::sin(phi)), float(c));
}

} // namespace

TEST_F(MapRough, UniformMapEqualsTheUniformTable)
{
    // The constant 0.7 is divided out by normalisation, so the result must match a table of equal
    // weights.
    auto r = withMap(mono(1, 1, [](uint32_t, uint32_t) { return 0.7f; }));
    ASSERT_TRUE(prepared(*r));
    EXPECT_FALSE(r->isAnisotropic());
    EXPECT_FALSE(r->getChild<AbstractImage>("map")); // released
    IsoTableRoughness flat("t");
    Value::Table t{"angle", "pdf"};
    t.resizeRows(2);
    t.set(0u, 0, Value(0.f));
    t.set(1u, 0, Value(1.f));
    t.set(0u, 1, Value(90.f));
    t.set(1u, 1, Value(1.f));
    ASSERT_TRUE(flat.setParameter("distribution", Value(t)));
    ASSERT_TRUE(prepared(flat));
    const ShaderContext ctx{Bounce()};
    for (double c : {0.0, 0.3, 0.7, 1.0})
        for (double phi : {0.0, 1.0, 4.0}) {
            const Vec3f h = halfAt(c, phi);
            EXPECT_NEAR(r->hpdf(h, 0.f, ctx), flat.hpdf(h, 0.f, ctx), 1e-6);
            EXPECT_NEAR(r->hpdf(h, 0.f, ctx), 1.0 / (2 * kPi), 1e-6);
        }
    // Preparing again keeps the tables although the map is gone.
    ASSERT_TRUE(prepared(*r));
    EXPECT_EQ(r->mapWidth(), 1u);
    EXPECT_NEAR(r->hpdf(halfAt(0.5, 0.0), 0.f, ctx), 1.0 / (2 * kPi), 1e-6);
}

TEST_F(MapRough, HeightScaleChangesOfSolidAngle)
{
    const ShaderContext ctx{Bounce()};
    // A cosine-shaped map (rows 0, 1): density 2c per unit c, 1/pi at the normal.
    auto cosine = withMap(mono(1, 2, [](uint32_t, uint32_t y) { return float(y); }));
    ASSERT_TRUE(prepared(*cosine));
    EXPECT_NEAR(cosine->hpdf(Vec3f(0, 0, 1), 0.f, ctx), 1.0 / kPi, 1e-6);
    for (float a : {2.f, 0.5f, -2.f}) {
        SCOPED_TRACE(a);
        auto r = withMap(mono(1, 1, [](uint32_t, uint32_t) { return 1.f; }), a);
        ASSERT_TRUE(prepared(*r));
        // The sign of the height scale has no effect: -2 must give the same densities as 2.
        const double aa = std::fabs(a);
        for (double c : {0.0, 0.4, 0.9, 1.0}) {
            // Scaling heights by a turns the uniform density into a / (2 pi d^1.5). For a = 2 it
            // falls from 0.318 at grazing (d = 1) to 0.040 at the normal (d = 4); for a = 0.5 it
            // rises to 0.637 there. Its integral over the hemisphere stays 1, which is checked
            // below.
            const double d = 1 + (aa * aa - 1) * c * c;
            EXPECT_NEAR(r->hpdf(halfAt(c, 0.2), 0.f, ctx), aa / (2 * kPi * d * std::sqrt(d)), 1e-5);
        }
        const double total =
            SphericalChi2::integrate([&](const Vec3f& h) { return r->hpdf(h, 0.f, ctx); }, kPi / 2, 2000, 8);
        EXPECT_NEAR(total, 1.0, 2e-3);
    }
    // A height scale of zero flattens the surface: the node still prepares, hpdf() is 0 even at
    // the normal, and the sample is the normal itself.
    auto zero = withMap(mono(1, 1, [](uint32_t, uint32_t) { return 1.f; }), 0.f);
    ASSERT_TRUE(prepared(*zero));
    EXPECT_TRUE(zero->isFlatSpecular(ctx));
    EXPECT_EQ(zero->hpdf(Vec3f(0, 0, 1), 0.f, ctx), 0.f);
    const Vec3f n = zero->sampleHpdf(0.3f, 0.6f, 0.f, ctx);
    EXPECT_EQ(n.z, 1.f);
}

TEST_F(MapRough, AnisotropicSamplesPassChiSquare)
{
    // 4 x 5 map: a lobe near the normal with an azimuthal preference.
    auto r = withMap(mono(4, 5, [](uint32_t x, uint32_t y) { return float(1 + y * y) * (x == 1 ? 3.f : 1.f + 0.5f * x); }),
                     1.5f);
    ASSERT_TRUE(prepared(*r));
    EXPECT_TRUE(r->isAnisotropic());
    const ShaderContext ctx{Bounce()};
    // Period pi: turning by pi changes nothing.
    for (double phi : {0.3, 1.2, 2.5}) {
        const Vec3f h = halfAt(0.6, phi);
        EXPECT_NEAR(r->hpdf(h, 0.4f, ctx), r->hpdf(h, 0.4f + float(kPi), ctx), 1e-5);
    }
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<float> uni(0.f, 1.f);
    const float angle = 0.7f;
    // Density and sampler must share the same angle here, because the density depends on azimuth;
    // different angles would make the test fail.
    const auto result = SphericalChi2::test([&](const Vec3f& h) { return r->hpdf(h, angle, ctx); },
                                            [&] { return r->sampleHpdf(uni(rng), uni(rng), angle, ctx); }, 300000, 32,
                                            32, kPi / 2);
    EXPECT_NEAR(result.expectedTotal, 1.0, 3e-3);
    EXPECT_GT(result.pValue, 1e-3) << "chi2 " << result.chi2 << " dof " << result.dof;
}

TEST_F(MapRough, UnusableMaps)
{
    const ShaderContext ctx{Bounce()};
    // All zero: flat, prepared.
    auto zeros = withMap(mono(3, 2, [](uint32_t, uint32_t) { return 0.f; }));
    EXPECT_TRUE(prepared(*zeros));
    EXPECT_EQ(zeros->mapWidth(), 0u);
    EXPECT_TRUE(zeros->isFlatSpecular(ctx));
    // No pixels: refused.
    auto r = std::make_shared<MapRoughness>("r");
    // This image has no texture set, which is an error, unlike an image whose pixels are all zero.
    EXPECT_TRUE(r->setChild(std::make_shared<InlineImage>("map")));
    EXPECT_FALSE(r->prepare(*PrepareData::prepareNode(3.8e-7f, 7.8e-7f)));
    // No map at all: flat; no height scale: refused.
    auto none = std::make_shared<MapRoughness>("n");
    // Removal succeeds on a newly made node, so it starts out with a child of this name; the same
    // holds for "zscale" below.
    EXPECT_TRUE(none->removeChild("map"));
    EXPECT_TRUE(prepared(*none));
    EXPECT_TRUE(none->isFlatSpecular(ctx));
    EXPECT_TRUE(none->removeChild("zscale"));
    // The height scale is required even when there is no map for it to act on.
    EXPECT_FALSE(prepared(*none));
}
