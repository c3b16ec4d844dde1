// The equisolid table BSDF against the physics of the surfaces its images
// are filled from: a Lambertian table gives rho / pi and reflects rho, a
// table of a reciprocal model stays reciprocal, sampled directions follow
// the reported density; the azimuth mirror tables, the preparation checks,
// the preview colour and the scene documents with inline images.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gableio/gablereader.h"
#include "nodes/bsdfs/equisolidtablebsdf.h"
#include "nodes/images/inlineimage.h"
#include "tests/nodes/bsdfs/bsdftestsupport.h"
#include "tests/support/logcapture.h"
#include "tests/support/nodedocuments.h"
#include "tests/support/sphericalchi2.h"
#include "textures/mono32ftexturedata.h"

using namespace BsdfTest;
using GableTypes::Value;

namespace {

constexpr double kPi = 3.14159265358979323846;
using Texture = std::shared_ptr<Mono32fTextureData>;
// (incident grid direction, outgoing direction on the upper side) -> value.
using Model = std::function<float(const Vec3f&, const Vec3f&)>;

class EquisolidTable : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
};

Texture mono(uint32_t w, uint32_t h, const std::function<float(uint32_t, uint32_t)>& f)
{
    auto store = std::make_shared<Mono32fTextureData>();
    store->width = w;
    store->height = h;
    store->allocate(uint64_t(w) * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            *store->samples(x, y) = f(x, y);
    store->loaded = true;
    return store;
}

// A table image of sub-image size s: sub-image (i, j) shows the model for
// the grid direction of polar row i and azimuth bin j (of bins around the
// circle) over the orthographic disc, zero outside it. With a margin the
// texels whose interpolation cells reach past the rim are zero as well, so
// that no interpolated value leaks beyond the hemisphere.
Texture tableImage(int nTheta, int nPhi, int bins, uint32_t s, const Model& model, bool margin = false)
{
    const double rim = margin ? 1.0 - 3.0 / (s - 1) : 1.0;
    return mono(uint32_t(nPhi) * s, uint32_t(nTheta) * s, [=](uint32_t x, uint32_t y) {
        const int i = int(y / s), j = int(x / s);
        const double c = nTheta > 1 ? double(i) / (nTheta - 1) : 1.0, sn = std::sqrt(1.0 - c * c);
        const double phi = 2.0 * kPi * j / bins;
        const Vec3f in(float(sn * std::cos(phi)), float(sn * std::sin(phi)), float(c));
        const double ox = 2.0 * (x % s) / (s - 1) - 1.0, oy = 2.0 * (y % s) / (s - 1) - 1.0;
        const double r2 = ox * ox + oy * oy;
        if (r2 > rim * rim)
            return 0.f;
        return model(in, Vec3f(float(ox), float(oy), float(std::sqrt(1.0 - r2))));
    });
}

std::shared_ptr<EquisolidTableBsdf> tableNode(int nTheta, int nPhi, int sym, bool kh = false)
{
    auto node = std::make_shared<EquisolidTableBsdf>("table");
    EXPECT_TRUE(node->setParameter("numthetai", Value(nTheta)));
    EXPECT_TRUE(node->setParameter("numphii", Value(nPhi)));
    EXPECT_TRUE(node->setParameter("aniso_sym", Value(sym)));
    EXPECT_TRUE(node->setParameter("kh_corr", Value(kh)));
    return node;
}

// Lane 0 of the value for light arriving from a and leaving along b.
float valueOf(const EquisolidTableBsdf& t, const Vec3f& a, const Vec3f& b) { return t.getPackedValues(0, a, b, false)[0]; }

// An isotropic lobe about the mirror direction, reciprocal in its two
// directions, on a diffuse base.
float glossy(const Vec3f& in, const Vec3f& out)
{
    const double rdot = -in.x * out.x - in.y * out.y + in.z * out.z;
    return float(0.05 + 0.4 * std::pow(std::max(0.0, rdot), 4.0));
}

bool near(const Vec3f& a, const Vec3f& b, float eps)
{
    return std::fabs(a.x - b.x) <= eps && std::fabs(a.y - b.y) <= eps && std::fabs(a.z - b.z) <= eps;
}

} // namespace

TEST_F(EquisolidTable, HalfwayAndScatteredVectors)
{
    using T = EquisolidTableBsdf;
    EXPECT_TRUE(near(T::halfwayVector(Vec3f(0, 0, 1), Vec3f(0, 0, 1)), Vec3f(0, 0, 1), 1e-6f));
    EXPECT_TRUE(near(T::halfwayVector(Vec3f(0.6f, 0, 0.8f), Vec3f(0, 0, -1)), Vec3f(0.6f, 0, -1.8f).normalized(),
                     1e-6f));
    EXPECT_TRUE(near(T::halfwayVector(Vec3f(1, 0, 0), Vec3f(-1, 0, 0)), Vec3f(0, 0, 0), 0.f));
    RandomSampler rng(2);
    for (int k = 0; k < 50; ++k) {
        const Vec3f a = dir(89 * rng.next(), 360 * rng.next());
        Vec3f b = dir(89 * rng.next(), 360 * rng.next());
        if (k % 2)
            b.z = -b.z; // across the surface
        EXPECT_TRUE(near(T::scatteredVector(a, T::halfwayVector(a, b)), b, 2e-5f));
    }
}

// A Lambertian table rho / pi (and a transmission tau / pi): the value at
// every pair of directions, the directional albedo (decay) rho + tau, and
// the cosine-weighted integral of the evaluated values over each
// hemisphere rho and tau (white furnace).
TEST_F(EquisolidTable, LambertianTableReflectsItsAlbedo)
{
    const float rho = 0.55f, tau = 0.3f;
    auto node = tableNode(5, 1, 0);
    node->r1 = tableImage(5, 1, 1, 128, [&](const Vec3f&, const Vec3f&) { return float(rho / kPi); });
    node->t1 = tableImage(5, 1, 1, 128, [&](const Vec3f&, const Vec3f&) { return float(tau / kPi); });
    ASSERT_TRUE(node->prepare(*context()));
    for (const Vec3f& in : {dir(0, 0), dir(37, 120), dir(75, -40)}) {
        SCOPED_TRACE(in.z);
        EXPECT_NEAR(valueOf(*node, in, dir(50, 10)), rho / kPi, 1e-5);
        EXPECT_NEAR(valueOf(*node, in, -dir(20, 200)), tau / kPi, 1e-5);
        EXPECT_NEAR(node->decay(vertex(in), in, false), rho + tau, 0.01);
        EXPECT_NEAR(node->decay(vertex(in), in, true), rho + tau, 0.01);
        const double reflected = SphericalChi2::integrate(
            [&](const Vec3f& out) { return double(valueOf(*node, in, out)) * out.z; }, kPi / 2, 300, 64);
        const double transmitted = SphericalChi2::integrate(
            [&](const Vec3f& out) { return double(valueOf(*node, in, -out)) * out.z; }, kPi / 2, 300, 64);
        EXPECT_NEAR(reflected, rho, 0.01);
        EXPECT_NEAR(transmitted, tau, 0.01);
    }
    // Side 2 reflects and transmits like side 1 without images of its own.
    EXPECT_NEAR(valueOf(*node, -dir(30, 0), -dir(60, 90)), rho / kPi, 1e-5);
    EXPECT_NEAR(valueOf(*node, -dir(30, 0), dir(60, 90)), tau / kPi, 1e-5);
    EXPECT_FALSE(node->hasZeroTransmission(Bounce()));

    // Other kinds than a scattering: nothing, density 0.
    StokesVectors sv = unitStokes();
    node->multiply(&sv, pair(dir(10, 0), dir(20, 0), AbstractBsdf::SpecularReflection));
    EXPECT_EQ(intensity(sv), 0.f);
    EXPECT_EQ(pdfOf(*node, pair(dir(10, 0), dir(20, 0), AbstractBsdf::SpecularReflection)), 0.f);
    // multiply applies the value (no cosine) on both kinds of path.
    for (bool eye : {true, false}) {
        StokesVectors s = unitStokes();
        node->multiply(&s, pair(dir(40, 0), dir(10, 80), AbstractBsdf::NonSpecular, eye));
        EXPECT_NEAR(intensity(s), rho / kPi, 1e-5);
    }
}

// A table filled from a reciprocal model: exchanging the two directions
// keeps the value, which is the model's at the grid polar angles; with the
// halfway-vector interpolation, grid directions give the plain lookup.
TEST_F(EquisolidTable, ReciprocalModelStaysReciprocal)
{
    const int n = 7;
    auto plain = tableNode(n, 1, 0);
    plain->r1 = tableImage(n, 1, 1, 96, glossy);
    ASSERT_TRUE(plain->prepare(*context()));
    auto kh = tableNode(n, 1, 0, true);
    kh->r1 = plain->r1;
    ASSERT_TRUE(kh->prepare(*context()));
    RandomSampler rng(8);
    for (int k = 0; k < 60; ++k) {
        // Grid rows away from the rim of the discs, where the pixels of the
        // images cut the hemisphere off.
        const double ta = std::acos(double(3 + int(rng.next() * 4)) / (n - 1)) * 180.0 / kPi;
        const double tb = std::acos(double(3 + int(rng.next() * 4)) / (n - 1)) * 180.0 / kPi;
        const Vec3f a = dir(ta, 360 * rng.next()), b = dir(tb, 360 * rng.next());
        const float ab = valueOf(*plain, a, b), ba = valueOf(*plain, b, a);
        EXPECT_NEAR(ab, ba, 0.02f * ab);
        EXPECT_NEAR(ab, glossy(a, b), 0.02f * ab);
        EXPECT_NEAR(valueOf(*kh, a, b), ab, 1e-3f * ab);
    }
    // Between grid rows the table is interpolated, the exchange still holds
    // to the interpolation's accuracy.
    const Vec3f a = dir(50, 20), b = dir(35, 170);
    EXPECT_NEAR(valueOf(*plain, a, b), valueOf(*plain, b, a), 0.05f * valueOf(*plain, a, b));
}

// Directions drawn by samplePdf follow the density pdf reports, over the
// whole sphere (reflection and transmission), for isotropic and mirrored
// anisotropic tables, eye and light paths, front and back hits.
TEST_F(EquisolidTable, SamplesFollowTheDensity)
{
    const Model aniso = [](const Vec3f& in, const Vec3f& out) {
        const double rdot = -in.x * out.x - in.y * out.y + in.z * out.z;
        return float((0.05 + 0.4 * std::pow(std::max(0.0, rdot), 6.0)) * (1.0 + out.x * out.x));
    };
    const Model haze = [](const Vec3f&, const Vec3f& out) { return float(0.05 + 0.1 * out.z * out.z); };
    struct Case
    {
        const char* name;
        int nPhi, sym;
        Vec3f known;
        bool eyePath, backFace;
    };
    const Case cases[] = {
        {"isotropic eye", 1, 0, dir(40, 30), true, false},
        {"isotropic light, back hit", 1, 0, dir(65, 200), false, true},
        {"isotropic below", 1, 0, -dir(25, 100), true, false},
        {"quarter-circle symmetry", 3, 2, dir(50, 125), true, false},
        {"half-circle symmetry", 4, 1, dir(30, 250), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int nTheta = 6;
        auto node = tableNode(nTheta, c.nPhi, c.sym);
        const int bins = c.nPhi > 1 ? (c.nPhi - 1) << c.sym : 1;
        node->r1 = tableImage(nTheta, c.nPhi, bins, 40, aniso, true);
        node->t1 = tableImage(nTheta, c.nPhi, bins, 40, haze, true);
        ASSERT_TRUE(node->prepare(*context()));
        Bounce base = vertex(c.known, c.eyePath, c.backFace);
        base.directionState = AbstractBsdf::NonSpecular;
        auto density = [&](const Vec3f& d) { return double(node->pdf(base, fromOf(base), d, c.eyePath)); };
        EXPECT_NEAR(SphericalChi2::integrate(density, kPi, 800, 256), 1.0, 3e-3);
        RandomSampler rng(21);
        auto draw = [&] {
            Bounce b = vertex(c.known, c.eyePath, c.backFace);
            node->samplePdf(&b, &rng);
            EXPECT_EQ(b.directionState, AbstractBsdf::NonSpecular);
            return toOf(b);
        };
        const auto r = SphericalChi2::test(density, draw, 200000, 16, 24, kPi);
        EXPECT_GT(r.pValue, 1e-4) << r.chi2 << " / " << r.dof;
    }
}

// A bright Lambertian table, its images filling their whole squares (the
// corners past the disc of directions included), draws after the cosine:
// every draw on eye and light paths, isotropic or not, weighs its albedo.
// Drawn after the images' squares a share 1 - pi / 4 of the draws gave no
// direction and the rest weighed 4 rho / pi, above 1 for rho 0.9: a room
// of such walls had paths of unbounded variance.
TEST_F(EquisolidTable, LambertianTableDrawsWeighItsAlbedo)
{
    const float rho = 0.9f;
    for (int nPhi : {1, 3}) {
        SCOPED_TRACE(nPhi);
        auto node = tableNode(3, nPhi, nPhi > 1 ? 2 : 0);
        node->r1 = mono(16 * uint32_t(nPhi), 48, [&](uint32_t, uint32_t) { return float(rho / kPi); });
        ASSERT_TRUE(node->prepare(*context()));
        RandomSampler rng(23);
        expectDrawsWeigh(*node, 2000, &rng, {rho * (1.0 + 1e-3), rho * (1.0 - 2e-3)});
    }
}

// The density of a request is that of drawing its second direction from its
// first on a vertex of the path kind it names, whatever path the vertex is
// on: the reverse request of the bidirectional tracer (from the other side)
// is not the forward one. A Lambertian table draws cosine-weighted. An
// incident row without any albedo picks either kind half of the time and
// decays to 0.
TEST_F(EquisolidTable, DensityArgumentsAndEmptyRows)
{
    auto lambert = tableNode(5, 1, 0);
    lambert->r1 = mono(64, 320, [](uint32_t, uint32_t) { return float(0.5 / kPi); });
    ASSERT_TRUE(lambert->prepare(*context()));
    const Vec3f e = dir(20, 0), l = dir(70, 90);
    // The image fills its whole square; draws keep to the disc of
    // directions: the density of a direction d is cos(d) / pi.
    for (bool eyePath : {true, false}) {
        SCOPED_TRACE(eyePath);
        const Bounce v = pair(e, l, AbstractBsdf::NonSpecular, eyePath);
        // Eye-side request: kLt drawn from kEt; light-side: kEt from kLt.
        EXPECT_NEAR(lambert->pdf(v, v.kEt, v.kLt, true), l.z / kPi, 1e-3 * l.z);
        EXPECT_NEAR(lambert->pdf(v, v.kLt, v.kEt, false), e.z / kPi, 1e-3 * e.z);
    }

    auto node = tableNode(3, 1, 0);
    // Row 0 (grazing) empty, rows 1 and 2 diffuse.
    node->r1 = mono(32, 96, [](uint32_t, uint32_t y) { return y < 32 ? 0.f : 0.1f; });
    ASSERT_TRUE(node->prepare(*context()));
    const Vec3f grazing(1.f, 0.f, 0.f);
    EXPECT_EQ(node->decay(vertex(grazing), grazing, false), 0.f);
    // Without a transmission table, the transmitted half of the draws
    // scatters nothing (to four standard deviations).
    RandomSampler sampler(29);
    const int n = 4000;
    int scattered = 0;
    for (int i = 0; i < n; ++i) {
        Bounce b = vertex(grazing);
        node->samplePdf(&b, &sampler);
        scattered += b.directionState == AbstractBsdf::NonSpecular ? 1 : 0;
    }
    EXPECT_NEAR(scattered, 0.5 * n, 4.0 * std::sqrt(0.25 * n));
    // A direction on a grid row uses that row alone.
    EXPECT_NEAR(node->decay(vertex(Vec3f(0, 0, 1)), Vec3f(0, 0, 1), false), node->totalAlbedo[2], 1e-7);
}

// Side 1 is the front of the surface's own orientation: a hit on the back
// (the shading frame turned over) sees the side-2 tables, in multiply, in
// decay and in the side the draw keeps.
TEST_F(EquisolidTable, BackHitsSeeSideTwo)
{
    auto node = tableNode(3, 1, 0);
    node->r1 = mono(16, 48, [](uint32_t, uint32_t) { return 0.1f; });
    node->r2 = mono(16, 48, [](uint32_t, uint32_t) { return 0.3f; });
    node->t1 = mono(16, 48, [](uint32_t, uint32_t) { return 0.f; });
    ASSERT_TRUE(node->prepare(*context()));
    for (bool eye : {true, false}) {
        SCOPED_TRACE(eye);
        for (bool backFace : {false, true}) {
            StokesVectors sv = unitStokes();
            node->multiply(&sv, pair(dir(20, 0), dir(50, 120), AbstractBsdf::NonSpecular, eye, backFace));
            EXPECT_NEAR(intensity(sv), backFace ? 0.3f : 0.1f, 1e-6);
            const Vec3f v = dir(35, 10);
            const float side1 = node->reflectionAlbedo[1], side2 = node->reflectionAlbedo[4];
            EXPECT_GT(side2, side1);
            const float d = node->decay(vertex(v, eye, backFace), v, eye);
            EXPECT_GT(d, (backFace ? side2 : side1) * 0.99f);
            EXPECT_LT(d, (backFace ? side2 : side1) * 1.01f);
            RandomSampler rng(6);
            Bounce b = vertex(v, eye, backFace);
            node->samplePdf(&b, &rng);
            EXPECT_GT(toOf(b).z, 0.f); // reflected: the side of the known direction
        }
    }
}

// The mirror tables of the azimuth bins, the bin count and the grid
// directions.
TEST_F(EquisolidTable, AzimuthBinsAndGrid)
{
    struct Case
    {
        int nPhi, sym;
        std::vector<int> index;
        std::vector<int> xSign, ySign;
    };
    const Case cases[] = {
        {1, 2, {0}, {1}, {1}},
        {5, 1, {0, 1, 2, 3, 4, 3, 2, 1}, {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, -1, -1, -1, -1}},
        {3, 2, {0, 1, 2, 1, 0, 1, 2, 1}, {1, 1, -1, -1, -1, -1, -1, 1}, {1, 1, 1, 1, -1, -1, -1, -1}},
        {4, 0, {0, 1, 2, 3}, {1, 1, 1, 1}, {1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.nPhi) + " " + std::to_string(c.sym));
        auto node = tableNode(2, c.nPhi, c.sym);
        node->r1 = mono(uint32_t(c.nPhi) * 4, 8, [](uint32_t, uint32_t) { return 0.1f; });
        ASSERT_TRUE(node->prepareTextureDatas(*context(), false));
        ASSERT_EQ(node->numPhiFull, int(c.index.size()));
        EXPECT_EQ(node->getNumIncidentPhi(), int(c.index.size()));
        for (size_t b = 0; b < c.index.size(); ++b) {
            EXPECT_EQ(node->storedPhiIndex[b], c.index[b]) << b;
            EXPECT_EQ(node->phiSigns[b].x, float(c.xSign[b])) << b;
            EXPECT_EQ(node->phiSigns[b].y, float(c.ySign[b])) << b;
        }
    }
    EXPECT_EQ(tableNode(2, 9, 1)->getNumIncidentPhi(), 16);
    EXPECT_EQ(tableNode(2, 9, 2)->getNumIncidentPhi(), 32);
    EXPECT_EQ(tableNode(2, 9, 0)->getNumIncidentPhi(), 9);

    auto grid = tableNode(3, 1, 0);
    grid->r1 = mono(4, 12, [](uint32_t, uint32_t) { return 0.1f; });
    ASSERT_TRUE(grid->prepareTextureDatas(*context(), false));
    const float cosines[3] = {0.f, 0.5f, 1.f};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(grid->incidentDirections[size_t(i)].z, cosines[i], 1e-7);
        EXPECT_NEAR(grid->incidentDirections[size_t(3 + i)].z, -cosines[i], 1e-7);
    }
    // A single polar row stands for the normal rather than 0 / 0.
    auto single = tableNode(1, 1, 0);
    single->r1 = mono(4, 4, [](uint32_t, uint32_t) { return 0.1f; });
    ASSERT_TRUE(single->prepare(*context()));
    EXPECT_TRUE(near(single->incidentDirections[0], Vec3f(0, 0, 1), 0.f));
    EXPECT_TRUE(std::isfinite(valueOf(*single, dir(30, 0), dir(40, 0))));
}

// What preparation refuses, and what absent images default to.
TEST_F(EquisolidTable, PreparationChecks)
{
    LogScope log;
    EXPECT_FALSE(tableNode(2, 3, 0)->prepare(*context()));
    EXPECT_TRUE(log.contains("BSDF Capture instrument must either have reflection or transmission data"));

    struct Case
    {
        const char* name;
        int slot;
        uint32_t w, h;
        bool ok;
        const char* error;
    };
    const Case cases[] = {
        {"fits", 0, 300, 200, true, ""},
        {"one row more", 0, 300, 201, false, "Invalid R1 BSDF image size"},
        {"t2 too narrow", 3, 299, 200, false, "Invalid T2 BSDF image size"},
        {"t1a", 4, 300, 100, false, "Invalid T1 Adjoint BSDF image size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto node = tableNode(2, 3, 0);
        node->r1 = mono(300, 200, [](uint32_t, uint32_t) { return 0.1f; });
        EquisolidTableBsdf::TexturePtr* slots[6] = {&node->r1, &node->r2, &node->t1, &node->t2, &node->t1a, &node->t2a};
        *slots[c.slot] = mono(c.w, c.h, [](uint32_t, uint32_t) { return 0.1f; });
        EXPECT_EQ(node->prepare(*context()), c.ok);
        if (!c.ok) {
            EXPECT_TRUE(log.contains(c.error));
        }
    }
    // Sizes set past the document checks still must not size the tables.
    auto negative = tableNode(2, 1, 0);
    negative->r1 = mono(4, 8, [](uint32_t, uint32_t) { return 0.1f; });
    ASSERT_TRUE(negative->setParameter("numphii", Value(-3)));
    EXPECT_FALSE(negative->prepare(*context()));
    EXPECT_TRUE(log.contains("Wrong bsdf grid size"));

    // Only t1: no reflection, t1 on both halves of both transmission tables.
    auto onlyT = tableNode(2, 1, 0);
    onlyT->t1 = mono(16, 32, [](uint32_t, uint32_t) { return 0.2f; });
    ASSERT_TRUE(onlyT->prepare(*context()));
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(onlyT->reflectionAlbedo[k], 0.f);
        EXPECT_GT(onlyT->transmissionAlbedo[k], 0.f);
        EXPECT_EQ(onlyT->adjointTransmissionAlbedo[k], onlyT->transmissionAlbedo[k]);
    }
    // r2 without r1: side 1 does not reflect, side 2 reflects r2.
    auto onlyR2 = tableNode(2, 1, 0);
    onlyR2->t1 = mono(16, 32, [](uint32_t, uint32_t) { return 0.f; });
    onlyR2->r2 = mono(16, 32, [](uint32_t, uint32_t) { return 0.3f; });
    ASSERT_TRUE(onlyR2->prepare(*context()));
    EXPECT_EQ(valueOf(*onlyR2, dir(20, 0), dir(30, 0)), 0.f);
    EXPECT_NEAR(valueOf(*onlyR2, -dir(20, 0), -dir(30, 0)), 0.3f, 1e-6);

    // An image child of another name is ignored with a warning.
    auto named = tableNode(2, 1, 0);
    auto stray = std::make_shared<InlineImage>("r3");
    stray->setTexture(mono(4, 8, [](uint32_t, uint32_t) { return 0.1f; }));
    auto good = std::make_shared<InlineImage>("r1");
    good->setTexture(mono(4, 8, [](uint32_t, uint32_t) { return 0.1f; }));
    ASSERT_TRUE(named->setChild(stray));
    ASSERT_TRUE(named->setChild(good));
    EXPECT_TRUE(named->prepare(*context()));
    EXPECT_TRUE(log.contains("Image must be named (r1,r2,t1,t2,t1a ort2a) received: r3 "));
    EXPECT_TRUE(named->r1);

    // The energy check: an albedo above 1.02 warns.
    auto bright = tableNode(3, 1, 0);
    bright->r1 = tableImage(3, 1, 1, 64, [](const Vec3f&, const Vec3f&) { return float(1.1 / kPi); });
    EXPECT_TRUE(bright->prepare(*context()));
    EXPECT_TRUE(log.containsPart("BRDF Material table seems to be non energy conserving : theta_i="));
    LogScope dimLog;
    auto dim = tableNode(3, 1, 0);
    dim->r1 = tableImage(3, 1, 1, 64, [](const Vec3f&, const Vec3f&) { return float(0.5 / kPi); });
    EXPECT_TRUE(dim->prepare(*context()));
    EXPECT_TRUE(dimLog.containsPart("BRDF Material table has estimated max albedo of 0.49"));
    EXPECT_FALSE(dimLog.containsPart("non energy conserving"));
}

// A flat white table previews as grey of its value; a copy shares the
// images and carries its own prepared tables.
TEST_F(EquisolidTable, PreviewColourAndCopies)
{
    auto node = tableNode(2, 1, 0);
    node->r1 = mono(16, 32, [](uint32_t, uint32_t) { return 0.5f; });
    ASSERT_TRUE(node->prepareTextureDatas(*context(), false));
    const Vec3f rgb = node->getRgbValue(dir(10, 0), dir(30, 40));
    EXPECT_NEAR(rgb.x, 0.5f, 0.01f);
    EXPECT_NEAR(rgb.y, 0.5f, 0.01f);
    EXPECT_NEAR(rgb.z, 0.5f, 0.01f);
    // Nothing transmitted: black, not negative.
    const Vec3f none = node->getRgbValue(dir(10, 0), -dir(30, 40));
    EXPECT_EQ(none.x, 0.f);
    EXPECT_EQ(none.y, 0.f);
    EXPECT_EQ(none.z, 0.f);

    ASSERT_TRUE(node->prepare(*context()));
    std::unique_ptr<AbstractSceneNode> copy(node->clone());
    auto* table = dynamic_cast<EquisolidTableBsdf*>(copy.get());
    ASSERT_TRUE(table);
    EXPECT_EQ(table->r1, node->r1);
    EXPECT_NE(table->reflectionMaps.data(), node->reflectionMaps.data());
    EXPECT_EQ(valueOf(*table, dir(10, 0), dir(30, 40)), valueOf(*node, dir(10, 0), dir(30, 40)));
    node.reset();
    EXPECT_NEAR(valueOf(*table, dir(10, 0), dir(30, 40)), 0.5f, 1e-6);
}

// Documents: the images are written inline and read back, also when the
// node holds them as image children; images that preparation would make
// from others are left out, the others kept.
TEST_F(EquisolidTable, DocumentsRoundTrip)
{
    auto node = tableNode(3, 2, 1, true);
    auto r1 = std::make_shared<InlineImage>("r1");
    r1->setTexture(tableImage(3, 2, 2, 8, glossy));
    auto t1 = std::make_shared<InlineImage>("t1");
    t1->setTexture(mono(16, 24, [](uint32_t x, uint32_t y) { return 0.01f * float(x + y); }));
    ASSERT_TRUE(node->setChild(r1));
    ASSERT_TRUE(node->setChild(t1));
    for (const char* format : {"lyxml", "lybin"}) {
        SCOPED_TRACE(format);
        auto back = std::dynamic_pointer_cast<EquisolidTableBsdf>(readFirstNode(nodeDocument(*node, format)));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->numThetaI, 3);
        EXPECT_EQ(back->numPhiI, 2);
        EXPECT_EQ(back->anisoSym, 1);
        EXPECT_TRUE(back->khCorr);
        ASSERT_TRUE(back->r1 && back->t1);
        EXPECT_FALSE(back->r2 || back->t2 || back->t1a || back->t2a);
        ASSERT_TRUE(back->prepare(*context()));
        ASSERT_TRUE(node->prepare(*context()));
        for (const auto& [a, b] : {std::pair{dir(30, 10), dir(50, 200)}, std::pair{dir(70, 80), -dir(20, 5)}})
            EXPECT_NEAR(valueOf(*back, a, b), valueOf(*node, a, b), 1e-6f);
    }

    auto image = [](float v) { return mono(4, 8, [v](uint32_t, uint32_t) { return v; }); };
    struct Case
    {
        const char* name;
        std::function<void(EquisolidTableBsdf&)> set;
        const char* expected; // the images read back, in slot order
    };
    const Case cases[] = {
        {"defaults left out",
         [&](EquisolidTableBsdf& n) {
             n.r1 = n.r2 = image(0.1f);
             n.t1 = n.t2 = n.t1a = n.t2a = image(0.2f);
         },
         "r1 t1"},
        {"side-2 transmission without t1",
         [&](EquisolidTableBsdf& n) {
             n.r1 = image(0.1f);
             n.t2 = image(0.2f);
         },
         "r1 t2"},
        {"r2 without r1",
         [&](EquisolidTableBsdf& n) {
             n.t1 = image(0.1f);
             n.r2 = image(0.2f);
         },
         "r2 t1"},
        {"adjoint equal to t2",
         [&](EquisolidTableBsdf& n) {
             n.t1 = image(0.1f);
             n.t2 = n.t1a = image(0.2f);
         },
         "t1 t2"},
        {"own adjoints",
         [&](EquisolidTableBsdf& n) {
             n.t1 = image(0.1f);
             n.t2 = image(0.2f);
             n.t1a = image(0.3f);
             n.t2a = image(0.4f);
         },
         "t1 t2 t1a t2a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto n = tableNode(2, 1, 0);
        c.set(*n);
        auto back = std::dynamic_pointer_cast<EquisolidTableBsdf>(readFirstNode(nodeDocument(*n, "lyxml")));
        ASSERT_TRUE(back);
        std::string names;
        const char* labels[6] = {"r1", "r2", "t1", "t2", "t1a", "t2a"};
        const EquisolidTableBsdf::TexturePtr slots[6] = {back->r1, back->r2, back->t1, back->t2, back->t1a, back->t2a};
        for (int k = 0; k < 6; ++k)
            if (slots[k])
                names += std::string(names.empty() ? "" : " ") + labels[k];
        EXPECT_EQ(names, c.expected);
    }
}

// Documents that are refused, with the reader's error.
TEST_F(EquisolidTable, MalformedDocumentsAreRefused)
{
    auto readError = [](const std::string& body) {
        const std::string document = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<lyricroot version=\"12.2.8\">\n" +
                                     body + "\n</lyricroot>\n";
        std::stringstream stream(document);
        auto reader = GableIO::Reader::createFormatReader(&stream, true);
        if (!reader || !reader->openScene("lyricroot"))
            return std::string("not opened");
        while (!reader->atEnd() && !reader->hasError()) {
            reader->readNext();
            if (reader->isStartElement()) {
                auto node = AbstractSceneNode::readNodeFromScene(reader.get());
                return node ? std::string() : reader->errorString();
            }
        }
        return std::string("no node");
    };
    // A valid inline image under a name that is not a table's.
    auto withImage = tableNode(2, 1, 0);
    withImage->r1 = mono(2, 4, [](uint32_t, uint32_t) { return 0.1f; });
    std::string written = nodeDocument(*withImage, "lyxml");
    const size_t from = written.find("<bsdf"), to = written.find("</lyricroot>");
    std::string imageBody = written.substr(from, to - from);
    imageBody.replace(imageBody.find("name=\"r1\""), 9, "name=\"r3\"");
    struct Case
    {
        const char* name;
        std::string body;
        const char* error; // empty: read
    };
    const Case cases[] = {
        {"numthetai 0", R"(<bsdf type="equisolidtable" name="e" numthetai="0" numphii="1"/>)",
         "Wrong bsdf size parameters"},
        {"numthetai 4097", R"(<bsdf type="equisolidtable" name="e" numthetai="4097" numphii="1"/>)",
         "Wrong bsdf size parameters"},
        {"numthetai missing", R"(<bsdf type="equisolidtable" name="e" numphii="1"/>)", "Wrong bsdf size parameters"},
        {"aniso_sym 3", R"(<bsdf type="equisolidtable" name="e" numthetai="2" numphii="1" aniso_sym="3"/>)",
         "Wrong bsdf size parameters"},
        {"aniso_sym -1", R"(<bsdf type="equisolidtable" name="e" numthetai="2" numphii="1" aniso_sym="-1"/>)",
         "Wrong bsdf size parameters"},
        {"largest grid", R"(<bsdf type="equisolidtable" name="e" numthetai="1" numphii="4096"/>)", ""},
        {"other element",
         R"(<bsdf type="equisolidtable" name="e" numthetai="2" numphii="1"><spectrum type="uniform" name="s"/></bsdf>)",
         "Unexpected spectrum"},
        {"unknown table name", imageBody, "Wrong texdata name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string error = readError(c.body);
        if (*c.error)
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        else
            EXPECT_EQ(error, "");
    }
    // Absent kh_corr and aniso_sym read as false and 0.
    std::stringstream stream("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<lyricroot version=\"12.2.8\">\n"
                             "<bsdf type=\"equisolidtable\" name=\"e\" numthetai=\"2\" numphii=\"3\"/>\n</lyricroot>\n");
    auto node = std::dynamic_pointer_cast<EquisolidTableBsdf>(readFirstNode(stream.str()));
    ASSERT_TRUE(node);
    EXPECT_FALSE(node->khCorr);
    EXPECT_EQ(node->anisoSym, 0);
}

// Tables cut from a capture result: one block per table in the order r1,
// r2, t1, t2, t1a, t2a, absent tables taking no block and defaulting as in
// preparation; the node evaluates (and previews) at once.
TEST_F(EquisolidTable, TablesFromACapture)
{
    EquisolidTableBsdf::CaptureLayout layout;
    layout.subImageSize = 8;
    layout.polarSteps = 3;
    layout.storedIncidentPhi = 2;
    layout.symmetry = 1;
    // A result of the given blocks, block b holding the constant 0.1 (b + 1).
    auto capture = [&](int blocks, int extraRows = 0, std::vector<Gable::ChannelInfo> channels = {}) {
        if (channels.empty())
            channels = {Gable::ChannelInfo(5.5e-7f, "Y")};
        const int W = layout.storedIncidentPhi * layout.subImageSize;
        ImageBuffer buffer(channels, W * blocks, layout.polarSteps * layout.subImageSize + extraRows);
        for (int c = 0; c < buffer.channelCount(); ++c)
            for (int y = 0; y < buffer.height; ++y)
                for (int x = 0; x < buffer.width; ++x)
                    buffer.line(c, y)[x] = 0.1f * float(x / W + 1);
        return buffer;
    };
    // The value of each table: r1, r2, t1, t2, t1a, t2a.
    auto tables = [](const EquisolidTableBsdf& n) {
        const Vec3f up = dir(30, 20), down = -dir(40, 60);
        return std::vector<float>{n.getPackedValues(0, up, dir(50, 10), false)[0],
                                  n.getPackedValues(0, down, -dir(50, 10), false)[0],
                                  n.getPackedValues(0, up, down, false)[0],
                                  n.getPackedValues(0, down, up, false)[0],
                                  n.getPackedValues(0, down, up, true)[0],
                                  n.getPackedValues(0, up, down, true)[0]};
    };
    struct Case
    {
        int reflection, transmission, blocks;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {1, 0, 1, {0.1f, 0.1f, 0.f, 0.f, 0.f, 0.f}},
        {0, 1, 1, {0.f, 0.f, 0.1f, 0.1f, 0.1f, 0.1f}},
        {1, 1, 2, {0.1f, 0.1f, 0.2f, 0.2f, 0.2f, 0.2f}},
        {1, 2, 5, {0.1f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f}},
        {2, 2, 6, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.reflection) + " " + std::to_string(c.transmission));
        layout.reflection = c.reflection;
        layout.transmission = c.transmission;
        EquisolidTableBsdf node("captured");
        ASSERT_TRUE(node.setFromCapture(layout, capture(c.blocks)));
        EXPECT_EQ(node.numThetaI, 3);
        EXPECT_EQ(node.numPhiI, 2);
        EXPECT_EQ(node.numPhiFull, 2);
        const std::vector<float> got = tables(node);
        for (size_t k = 0; k < 6; ++k)
            EXPECT_NEAR(got[k], c.expected[k], 1e-6) << k;
        const Vec3f rgb = node.getRgbValue(dir(30, 20), dir(50, 10));
        EXPECT_NEAR(rgb.y, c.expected[0], 0.01f);
    }
    layout.reflection = 1;
    layout.transmission = 0;
    EquisolidTableBsdf node("captured");
    layout.renderingIntent = true;
    EXPECT_TRUE(node.setFromCapture(layout, capture(1)));
    EXPECT_TRUE(node.khCorr);
    layout.renderingIntent = false;
    EXPECT_TRUE(node.setFromCapture(layout, capture(1)));
    EXPECT_FALSE(node.khCorr);

    LogScope log;
    struct Bad
    {
        const char* name;
        int reflection, transmission;
        ImageBuffer buffer;
        const char* error;
    };
    const Bad bad[] = {
        {"placeholder", 1, 0, ImageBuffer::createDummy({Gable::ChannelInfo(5.5e-7f, "Y")}, 16, 24), "Wrong buffer"},
        {"nothing enabled", 0, 0, capture(1),
         "BSDF Capture instrument must either have reflection or transmission enabled"},
        {"one row more", 1, 0, capture(1, 1), "Wrong buffer size"},
        {"too narrow for asymmetrical transmission", 1, 2, capture(2), "Wrong buffer size"},
        {"unknown channels", 1, 0, capture(1, 0, {Gable::ChannelInfo(0.f, "a"), Gable::ChannelInfo(0.f, "b")}),
         "Unsupported channels in captured BSDF"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        layout.reflection = b.reflection;
        layout.transmission = b.transmission;
        EquisolidTableBsdf n("captured");
        EXPECT_FALSE(n.setFromCapture(layout, b.buffer));
        EXPECT_TRUE(log.contains(b.error));
    }
}
