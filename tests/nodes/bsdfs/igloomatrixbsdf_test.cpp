// The igloo matrix BSDF against physics: a Lambertian matrix conserves
// energy patch by patch, sampling follows the reported density, a mirror
// matrix of a document reflects into the mirror patch, transmission and
// reflection share the light as their weights say; the patch lookup, the
// checks of preparation and both document layouts.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "nodes/bsdfs/igloomatrixbsdf.h"
#include "nodes/spectra/uniformspectrum.h"
#include "tests/nodes/bsdfs/bsdftestsupport.h"
#include "tests/support/logcapture.h"
#include "tests/support/nodedocuments.h"
#include "tests/support/sphericalchi2.h"

using namespace BsdfTest;
using GableTypes::Value;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr size_t kDefaultPairs = 145 * 145;

class IglooMatrix : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
};

// The default grid with one white primary.
std::shared_ptr<IglooMatrixBsdf> defaultNode(float reflect, float transmit, bool backEmpty)
{
    auto node = std::make_shared<IglooMatrixBsdf>("igloo");
    node->brdfFront.assign(kDefaultPairs, reflect);
    node->btdf.assign(kDefaultPairs, transmit);
    if (backEmpty)
        node->brdfBack.clear();
    EXPECT_TRUE(node->setChild(std::make_shared<UniformSpectrum>("primary0", 1.f)));
    return node;
}

} // namespace

// Every patch reflects rho / pi: each row's weights times the patch solid
// angles sum to rho (the decay from every patch), the value is rho / pi for
// every pair on the front, the density integrates to one and the samples
// follow it. The default back matrix of zeros reflects nothing.
TEST_F(IglooMatrix, LambertianReflectorConservesEnergy)
{
    const float rho = 0.8f;
    auto node = defaultNode(float(rho / kPi), 0.f, false);
    ASSERT_TRUE(node->prepare(*context()));
    ASSERT_EQ(node->patchCount, 145u);
    // One direction in the middle of every patch.
    for (uint32_t r = 0; r < node->ringCount; ++r)
        for (uint32_t k = 0; k < node->numPhi[r]; ++k) {
            const double theta = 0.5 * (node->theta[r] + node->theta[r + 1]);
            const Vec3f v = dir(r == 0 ? 0.0 : theta, 360.0 * k / node->numPhi[r]);
            ASSERT_EQ(node->tangentSpaceToPatchIndex(v), node->ringFirstPatch[r] + k);
            EXPECT_NEAR(node->decay(Bounce(), v, true), rho, 2e-5);
        }
    RandomSampler rng(3);
    for (int i = 0; i < 50; ++i) {
        const Vec3f a = dir(89.0 * rng.next(), 360.0 * rng.next()), b = dir(89.0 * rng.next(), 360.0 * rng.next());
        EXPECT_NEAR(valueOf(*node, a, b), rho / kPi, 1e-6);
        // Light arriving at the back of the surface: the back matrix.
        EXPECT_EQ(valueOf(*node, -a, -b), 0.f);
        EXPECT_EQ(node->decay(Bounce(), -a, true), 0.f);
        // Across the surface: the transmission matrix of zeros.
        EXPECT_EQ(valueOf(*node, a, -b), 0.f);
    }
    EXPECT_FALSE(node->hasZeroTransmission(Bounce()));

    for (const Vec3f& known : {Vec3f(0.f, 0.f, 1.f), dir(33, 100), dir(80, 250)}) {
        const Bounce base = pair(known, known, AbstractBsdf::NonSpecular);
        auto density = [&](const Vec3f& d) { return double(node->pdf(base, known, d, true)); };
        EXPECT_NEAR(SphericalChi2::integrate(density, kPi / 2, 900, 360), 1.0, 5e-3);
        RandomSampler draws(11);
        auto draw = [&] {
            Bounce b = vertex(known);
            node->samplePdf(&b, &draws);
            EXPECT_EQ(b.directionState, AbstractBsdf::NonSpecular);
            return b.kLt;
        };
        const auto r = SphericalChi2::test(density, draw, 100000, 10, 24, kPi / 2);
        EXPECT_GT(r.pValue, 1e-4) << r.chi2 << " / " << r.dof;
    }
}

// The patch of a direction: the normal on both sides, ring bounds, the
// azimuth of the patch centres and the turn at 180 degrees.
TEST_F(IglooMatrix, PatchLookup)
{
    auto node = defaultNode(0.1f, 0.f, false);
    ASSERT_TRUE(node->prepare(*context()));
    struct Case
    {
        Vec3f v;
        uint32_t ring, patch;
    };
    const Case cases[] = {
        {Vec3f(0.f, 0.f, 1.f), 0, 0},
        {Vec3f(0.f, 0.f, -1.f), 0, 0},
        {Vec3f(0.8660254f, 0.f, 0.5f), 6, 93},
        {Vec3f(0.f, 0.8660254f, 0.5f), 6, 99},
        {Vec3f(-0.8660254f, -0.0001f, 0.5f), 6, 105},
        {Vec3f(1.f, 0.f, 0.f), 8, 133},
        {Vec3f(0.f, 0.f, std::sqrt(node->ringCos2[1])), 0, 0},
    };
    for (const Case& c : cases) {
        uint32_t ring = 99, within = 99;
        node->tangentSpaceToRS(c.v, &ring, &within);
        EXPECT_EQ(ring, c.ring);
        EXPECT_EQ(node->tangentSpaceToPatchIndex(c.v), c.patch);
    }
    // An undefined direction lands in a patch, not outside the table.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_LT(node->tangentSpaceToPatchIndex(Vec3f(nan, nan, nan)), 145u);
}

// A document's matrix numbers the eye-side patch from the opposite
// azimuth: its diagonal is a mirror, reflecting light from patch i into
// the patch half a turn away.
TEST_F(IglooMatrix, DocumentDiagonalIsAMirror)
{
    auto node = defaultNode(0.f, 0.f, true);
    for (size_t i = 0; i < 145; ++i)
        node->brdfFront[i * 145 + i] = 2.f;
    ASSERT_TRUE(node->prepare(*context()));
    EXPECT_EQ(valueOf(*node, dir(60, 180), dir(60, 0)), 2.f);
    EXPECT_EQ(valueOf(*node, dir(60, 0), dir(60, 0)), 0.f);
    EXPECT_EQ(valueOf(*node, dir(20, 270), dir(20, 90)), 2.f);
    EXPECT_EQ(valueOf(*node, dir(0, 0), dir(0, 0)), 2.f);
    // The parameters keep the document's matrix.
    EXPECT_EQ(node->brdfFront[93 * 145 + 93], 2.f);
    EXPECT_EQ(node->brdfFront[93 * 145 + 105], 0.f);
}

// Reflection and transmission share each row as their weights say: the
// decay is rho + tau, the density over the whole sphere integrates to one,
// the drawn side follows the weights; an empty back matrix reflects like
// the front.
TEST_F(IglooMatrix, ReflectionAndTransmission)
{
    const float rho = 0.3f, tau = 0.5f;
    auto node = defaultNode(float(rho / kPi), float(tau / kPi), true);
    ASSERT_TRUE(node->prepare(*context()));
    EXPECT_FALSE(node->hasZeroTransmission(Bounce()));
    const Vec3f known = dir(35, 40);
    EXPECT_NEAR(node->decay(Bounce(), known, true), rho + tau, 2e-5);
    EXPECT_NEAR(valueOf(*node, known, -dir(50, 10)), tau / kPi, 1e-6);
    // From the back: the front matrix serves, so the same answers.
    EXPECT_NEAR(valueOf(*node, -known, -dir(50, 10)), rho / kPi, 1e-6);
    EXPECT_NEAR(node->decay(Bounce(), -known, true), rho + tau, 2e-5);

    const Bounce base = pair(known, known, AbstractBsdf::NonSpecular);
    auto up = [&](const Vec3f& d) { return double(node->pdf(base, known, d, true)); };
    auto down = [&](const Vec3f& d) { return double(node->pdf(base, known, Vec3f(d.x, d.y, -d.z), true)); };
    const double reflected = SphericalChi2::integrate(up, kPi / 2, 900, 360);
    const double transmitted = SphericalChi2::integrate(down, kPi / 2, 900, 360);
    EXPECT_NEAR(reflected, rho / (rho + tau), 5e-3);
    EXPECT_NEAR(transmitted, tau / (rho + tau), 5e-3);
    EXPECT_EQ(node->pdf(base, known, Vec3f(1.f, 0.f, 0.f), true), 0.f);

    RandomSampler rng(21);
    int below = 0;
    const int n = 20000;
    for (int i = 0; i < n; ++i) {
        Bounce b = vertex(known);
        node->samplePdf(&b, &rng);
        below += b.kLt.z < 0.f;
    }
    EXPECT_NEAR(double(below) / n, tau / (rho + tau), 0.015);

    // Without a transmission matrix nothing crosses.
    auto opaque = defaultNode(float(rho / kPi), 0.f, true);
    opaque->btdf.clear();
    ASSERT_TRUE(opaque->prepare(*context()));
    EXPECT_TRUE(opaque->hasZeroTransmission(Bounce()));
    EXPECT_EQ(valueOf(*opaque, known, -dir(50, 10)), 0.f);
    EXPECT_EQ(opaque->pdf(base, known, -dir(50, 10), true), 0.f);
}

// What preparation refuses; the rendering matrices are symmetric and
// without negative or undefined values, while the parameters keep what was
// given, so preparing twice gives the same tables.
TEST_F(IglooMatrix, PreparationChecksAndPhysicalMatrices)
{
    LogScope log;
    IglooMatrixBsdf bare("bare");
    EXPECT_FALSE(bare.prepare(*context()));
    EXPECT_TRUE(log.contains("Wrong number of values in BTDF"));

    struct Bad
    {
        const char* name;
        std::vector<float> theta;
        std::vector<uint32_t> numPhi;
        const char* message;
    };
    const Bad bad[] = {
        {"one bound", {0}, {}, "First theta value must be 0 and last must be 90"},
        {"bound missing", {0, 45, 90}, {1, 2, 2}, "First theta value must be 0 and last must be 90"},
        {"not to 90", {0, 45, 80}, {1, 2}, "First theta value must be 0 and last must be 90"},
        {"repeated bound", {0, 30, 30, 90}, {1, 2, 2}, "Theta values must be in strictly increasing order"},
        {"odd count", {0, 45, 90}, {1, 3}, "Number of phi segments must 1 or an even integer greater than 1"},
        {"zero count", {0, 45, 90}, {1, 0}, "Number of phi segments must 1 or an even integer greater than 1"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        auto node = defaultNode(0.1f, 0.f, true);
        node->theta = b.theta;
        node->numPhi = b.numPhi;
        node->btdf.clear();
        node->brdfFront.clear();
        EXPECT_FALSE(node->prepare(*context()));
        EXPECT_TRUE(log.contains(b.message));
    }
    // Patch counts whose pairs do not fit in memory.
    auto huge = defaultNode(0.1f, 0.f, true);
    huge->numPhi = {1, 2000000000};
    huge->theta = {0, 45, 90};
    huge->btdf.clear();
    huge->brdfFront.clear();
    EXPECT_FALSE(huge->prepare(*context()));

    auto sized = defaultNode(0.1f, 0.f, false);
    sized->brdfBack.resize(100);
    EXPECT_FALSE(sized->prepare(*context()));
    EXPECT_TRUE(log.contains("Wrong number of values in back BRDF"));

    // Three rings of one patch: the half turn changes nothing.
    auto node = std::make_shared<IglooMatrixBsdf>("small");
    node->theta = {0, 30, 60, 90};
    node->numPhi = {1, 1, 1};
    node->btdf.clear();
    node->brdfBack.clear();
    node->brdfFront.assign(9, 0.f);
    node->brdfFront[0 * 3 + 1] = -1.f;
    node->brdfFront[1 * 3 + 0] = 3.f;
    node->brdfFront[2 * 3 + 2] = -4.f;
    node->brdfFront[1 * 3 + 2] = std::numeric_limits<float>::quiet_NaN();
    ASSERT_TRUE(node->setChild(std::make_shared<UniformSpectrum>("primary0", 1.f)));
    const std::vector<float> given = node->brdfFront;
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(node->prepare(*context()));
        EXPECT_EQ(node->preparedBrdfFront[0 * 3 + 1], 1.f);
        EXPECT_EQ(node->preparedBrdfFront[1 * 3 + 0], 1.f);
        EXPECT_EQ(node->preparedBrdfFront[2 * 3 + 2], 0.f);
        EXPECT_EQ(node->preparedBrdfFront[1 * 3 + 2], 0.f);
        EXPECT_EQ(node->preparedBrdfFront[2 * 3 + 1], 0.f);
        ASSERT_EQ(node->brdfFront.size(), given.size());
        EXPECT_EQ(node->brdfFront[1 * 3 + 0], 3.f);
        EXPECT_TRUE(std::isnan(node->brdfFront[1 * 3 + 2]));
    }
    // A row without weight still draws a direction; its density and decay
    // are 0.
    RandomSampler rng(2);
    Bounce b = vertex(dir(75, 0));
    node->samplePdf(&b, &rng);
    EXPECT_EQ(b.directionState, AbstractBsdf::NonSpecular);
    EXPECT_EQ(node->decay(Bounce(), dir(75, 0), true), 0.f);
    EXPECT_EQ(pdfOf(*node, b), 0.f);
}

// Parameters: the five tables, their conversions and what they report.
TEST_F(IglooMatrix, Parameters)
{
    IglooMatrixBsdf node("n");
    const ParameterList list = node.parameters();
    EXPECT_EQ(list.find("theta").value().toTableList()->numRows(), 10u);
    EXPECT_EQ(list.find("numphi").value().toTableList()->value(0u, 8).toNumber<unsigned int>(), 12u);
    EXPECT_EQ(list.find("brdf_front").value().toTableList()->numRows(), kDefaultPairs);

    Value::Table counts{"numphi"};
    counts.resizeRows(4);
    counts.set(0u, 0, Value(1));
    counts.set(0u, 1, Value("8"));
    counts.set(0u, 2, Value(16.7));
    counts.set(0u, 3, Value(true));
    EXPECT_FALSE(node.setParameter("numphi", Value(counts)));
    EXPECT_EQ(node.numPhi, (std::vector<uint32_t>{1, 8, 16, 0}));
    EXPECT_TRUE(node.setParameter("theta", Value(Value::Table{"theta"})));
    EXPECT_TRUE(node.theta.empty());
    EXPECT_FALSE(node.setParameter("btdf", Value(1.0)));
    EXPECT_TRUE(node.btdf.empty());
    EXPECT_FALSE(node.setParameter("unknown", Value(1.0)));
}

// The current layout round-trips; the older layout is read with its
// checks, primaries named "prim_0", "prim_1"... with ids in document order.
TEST_F(IglooMatrix, Documents)
{
    auto node = std::make_shared<IglooMatrixBsdf>("doc");
    node->theta = {0, 40, 90};
    node->numPhi = {1, 2};
    node->btdf.clear();
    node->brdfFront = {0.1f, 0.2f, 0.3f, 0.2f, 0.5f, 0.6f, 0.3f, 0.6f, 0.9f};
    node->brdfBack.clear();
    ASSERT_TRUE(node->setChild(std::make_shared<UniformSpectrum>("primary0", 2.f)));
    for (const char* format : {"lyxml", "lybin"}) {
        SCOPED_TRACE(format);
        auto back = std::dynamic_pointer_cast<IglooMatrixBsdf>(readFirstNode(nodeDocument(*node, format)));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->theta, node->theta);
        EXPECT_EQ(back->numPhi, node->numPhi);
        EXPECT_EQ(back->brdfFront, node->brdfFront);
        EXPECT_TRUE(back->btdf.empty());
        EXPECT_TRUE(back->brdfBack.empty());
        ASSERT_TRUE(back->prepare(*context()));
        EXPECT_TRUE(back->hasZeroTransmission(Bounce()));
    }

    auto legacy = [](const std::string& theta, const std::string& numphi, const std::string& extra) {
        return std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<lyricroot version="12.2.8">
<bsdf type="igloomatrix" name="old">
<flist name="brdf_back">1 1 1 1 1 1 1 1 1</flist>
<flist name="theta">)") + theta + R"(</flist>
<ilist name="numphi">)" + numphi + R"(</ilist>
<spectrum type="uniform" name="red" value="1"/>
<flist name="brdf">0.1 0.1 0.1 0.1 0.1 0.1 0.1 0.1 0.1</flist>
<flist name="btdf">0 0 0 0 0 0 0 0 0</flist>
)" + extra + R"(</bsdf>
</lyricroot>
)";
    };
    auto old = std::dynamic_pointer_cast<IglooMatrixBsdf>(readFirstNode(legacy("0 40 90", "1 2", "")));
    ASSERT_TRUE(old);
    EXPECT_EQ(old->theta, (std::vector<float>{0, 40, 90}));
    EXPECT_TRUE(old->brdfBack.empty());
    EXPECT_EQ(old->brdfFront.size(), 9u);
    const auto primaries = old->getChildList<AbstractSpectrum>();
    ASSERT_EQ(primaries.size(), 1u);
    EXPECT_EQ(primaries[0]->name(), "prim_0");
    EXPECT_EQ(primaries[0]->id(), 0);
    EXPECT_TRUE(old->prepare(*context()));

    // Refused with the reader's error, or not of the older layout at all.
    for (const auto& doc : {legacy("0 40 89", "1 2", ""), legacy("0 40 90", "1 0", ""), legacy("0 40 90", "1 2",
                             "<flist name=\"other\">1</flist>\n"), legacy("40 90", "1", "")}) {
        EXPECT_FALSE(readFirstNode(doc));
    }
}
