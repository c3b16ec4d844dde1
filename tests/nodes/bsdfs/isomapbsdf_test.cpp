// The isotropic map BSDF: images of a Lambertian surface give its value and
// albedo, the image's halves land on the forward and backward sides of the
// incidence, every question is answered by the internal table; the angle
// parameter, the refusals of preparation and the scene documents.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "nodes/bsdfs/isomapbsdf.h"
#include "nodes/bsdfs/rusinkiewicztablebsdf.h"
#include "nodes/images/inlineimage.h"
#include "nodes/spectra/abstractspectrum.h"
#include "tests/nodes/bsdfs/bsdftestsupport.h"
#include "tests/support/logcapture.h"
#include "tests/support/nodedocuments.h"
#include "tests/support/sphericalchi2.h"
#include "textures/mono32ftexturedata.h"

using namespace BsdfTest;
using GableTypes::Value;

namespace {

constexpr double kPi = 3.14159265358979323846;

class IsoMap : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
};

// A w x w image whose pixel (x, y) has the value f(u, v), u and v the
// normalised positions from -1 to 1.
std::shared_ptr<InlineImage> image(const std::string& name, uint32_t w, const std::function<float(float, float)>& f)
{
    auto store = std::make_shared<Mono32fTextureData>();
    store->width = w;
    store->height = w;
    store->allocate(uint64_t(w) * w);
    for (uint32_t y = 0; y < w; ++y)
        for (uint32_t x = 0; x < w; ++x)
            *store->samples(x, y) = f(2.f * x / (w - 1) - 1.f, 2.f * y / (w - 1) - 1.f);
    store->loaded = true;
    auto node = std::make_shared<InlineImage>(name);
    node->setTexture(store);
    return node;
}

Value thetaTable(const std::vector<Value>& cells)
{
    Value::Table table{"map", "theta"};
    table.resizeRows(cells.size());
    for (size_t i = 0; i < cells.size(); ++i)
        table.set(1u, i, cells[i]);
    return Value(table);
}

} // namespace

// Images of a constant rho / pi at a few incidences: the value rho / pi for
// any pair (also where no image reached, once the table is filled), a decay
// of rho, draws that weigh about rho; every answer is the internal table's.
TEST_F(IsoMap, LambertianImagesGiveTheirAlbedo)
{
    const float rho = 0.6f;
    auto node = std::make_shared<IsoMapBsdf>("iso");
    const double angles[] = {0, 30, 60, 80};
    std::vector<Value> cells;
    for (size_t k = 0; k < 4; ++k) {
        ASSERT_TRUE(node->setChild(image("map" + std::to_string(k), 41, [&](float, float) { return float(rho / kPi); })));
        cells.emplace_back(angles[k]);
    }
    ASSERT_TRUE(node->setParameter("thetas", thetaTable(cells)));
    ASSERT_TRUE(node->prepare(*context()));
    ASSERT_TRUE(node->internalTable);
    const RusinkiewiczTableBsdf& table = *node->internalTable;
    EXPECT_EQ(table.getChildList<AbstractSpectrum>().size(), 32u);

    RandomSampler rng(6);
    for (int i = 0; i < 40; ++i) {
        const Vec3f a = dir(85.0 * rng.next(), 360.0 * rng.next()), b = dir(85.0 * rng.next(), 360.0 * rng.next());
        EXPECT_NEAR(valueOf(*node, a, b), rho / kPi, 1e-4);
        EXPECT_EQ(valueOf(*node, a, b), valueOf(table, a, b));
        const Bounce pb = pair(a, b, AbstractBsdf::NonSpecular);
        EXPECT_EQ(node->pdf(pb, a, b, true), table.pdf(pb, a, b, true));
    }
    for (const Vec3f& v : {dir(0, 0), dir(45, 30), dir(70, 300)}) {
        EXPECT_NEAR(node->decay(Bounce(), v, true), rho, 0.05 * rho);
        EXPECT_EQ(node->decay(Bounce(), v, true), table.decay(Bounce(), v, true));
    }
    // Draws after the cosine: each weighs about the albedo, never more than
    // rho / (1 - the share drawn about half vectors), on eye and light paths,
    // and below 0.9 rho only where that share's density peaks: some 4.6 % of
    // the draws at the grazing direction (over 2 x 10^5 draws), 2.4 % along
    // the normal; bounded at over five standard deviations of 2000 draws.
    const int n = 2000;
    expectDrawsWeigh(*node, n, &rng, {rho / (1.0 - RusinkiewiczTableBsdf::halfVectorShare) * 1.01, 0.0, 0.9 * rho, n / 14});
    RandomSampler s1(9), s2(9);
    Bounce b1 = vertex(dir(40, 10)), b2 = b1;
    node->samplePdf(&b1, &s1);
    table.samplePdf(&b2, &s2);
    EXPECT_EQ(b1.kLt, b2.kLt);
    EXPECT_EQ(b1.directionState, b2.directionState);
    // The other family questions keep the defaults.
    EXPECT_TRUE(node->hasZeroTransmission(Bounce()));
    EXPECT_FALSE(node->polarized());

    // A copy shares the table.
    std::unique_ptr<AbstractSceneNode> copy(node->clone());
    EXPECT_EQ(dynamic_cast<IsoMapBsdf*>(copy.get())->internalTable, node->internalTable);
}

// The half of the image with u > 0 is the forward side (the mirror
// direction of the incidence), the other half the backward side.
TEST_F(IsoMap, ImageHalvesFaceForwardAndBackward)
{
    auto node = std::make_shared<IsoMapBsdf>("halves");
    ASSERT_TRUE(node->setChild(image("forward", 33, [](float u, float) { return u > 0.f ? 0.5f : 0.005f; })));
    ASSERT_TRUE(node->setParameter("thetas", thetaTable({Value(45.0)})));
    ASSERT_TRUE(node->prepare(*context()));
    const Vec3f in = dir(45, 0);
    const float forward = valueOf(*node, dir(40, 180), in);
    const float backward = valueOf(*node, dir(40, 0), in);
    EXPECT_NEAR(forward, 0.5f, 0.05f);
    EXPECT_NEAR(backward, 0.005f, 0.005f);
}

// What preparation refuses. A failed preparation keeps the table of an
// earlier one; angles that cannot be read are refused rather than taken as
// some angle.
TEST_F(IsoMap, PreparationRefusals)
{
    LogScope log;
    IsoMapBsdf empty("empty");
    EXPECT_FALSE(empty.prepare(*context()));
    EXPECT_TRUE(log.contains("Isotropic Maps BSDF has has no child images"));

    const char* thetaMessage = "Isomap BSDF images must have a corresponding incidence angle theta in degrees";
    auto node = std::make_shared<IsoMapBsdf>("n");
    ASSERT_TRUE(node->setChild(image("a", 5, [](float, float) { return 0.1f; })));
    EXPECT_FALSE(node->prepare(*context()));
    EXPECT_TRUE(log.contains(thetaMessage));
    EXPECT_FALSE(node->internalTable);

    ASSERT_TRUE(node->setParameter("thetas", thetaTable({Value(20.0)})));
    ASSERT_TRUE(node->prepare(*context()));
    const auto prepared = node->internalTable;
    ASSERT_TRUE(prepared);

    for (const Value& bad : {Value(91.0), Value(-3.0), Value(true), Value("steep")}) {
        ASSERT_TRUE(node->setParameter("thetas", thetaTable({bad})));
        log.taken();
        EXPECT_FALSE(node->prepare(*context()));
        EXPECT_TRUE(log.contains(thetaMessage));
        EXPECT_EQ(node->internalTable, prepared);
    }
    // 90 degrees: every pair of that image is below the surface in single
    // precision and is dropped. As the only image it leaves the table
    // nothing to be filled from, which fails the preparation rather than
    // rendering black.
    ASSERT_TRUE(node->setParameter("thetas", thetaTable({Value(90.0)})));
    log.taken();
    EXPECT_FALSE(node->prepare(*context()));
    EXPECT_TRUE(log.containsPart("hold no pixel inside the disc of directions"));
    EXPECT_EQ(node->internalTable, prepared);
}

// The angle parameter: one row per image with its name, text and numbers
// accepted, other kinds refused; surplus angles are not listed.
TEST_F(IsoMap, ThetasParameter)
{
    IsoMapBsdf node("n");
    ASSERT_TRUE(node.setChild(image("first", 3, [](float, float) { return 0.f; })));
    ASSERT_TRUE(node.setChild(image("second", 3, [](float, float) { return 0.f; })));
    Value::TablePtr rows = node.parameters().find("thetas").value().toTableList();
    ASSERT_EQ(rows->numRows(), 2u);
    EXPECT_EQ(rows->value(0u, 1).toString(), "second");
    EXPECT_EQ(rows->value(1u, 0).type(), Value::Int32List);

    ASSERT_TRUE(node.setParameter("thetas", thetaTable({Value("12.5"), Value(30), Value(60.f)})));
    EXPECT_EQ(node.thetas, (std::vector<float>{12.5f, 30.f, 60.f}));
    rows = node.parameters().find("thetas").value().toTableList();
    ASSERT_EQ(rows->numRows(), 2u);
    EXPECT_EQ(rows->value(1u, 1).toNumber<float>(), 30.f);
    EXPECT_FALSE(node.setParameter("thetas", Value(3.0)));
    EXPECT_FALSE(node.setParameter("other", thetaTable({})));
    EXPECT_TRUE(node.setParameter("thetas", thetaTable({})));
    EXPECT_TRUE(node.thetas.empty());
}

// A scene document keeps the angles and the images.
TEST_F(IsoMap, DocumentsRoundTrip)
{
    auto node = std::make_shared<IsoMapBsdf>("doc");
    ASSERT_TRUE(node->setChild(image("near", 4, [](float u, float v) { return 0.1f + 0.01f * (u + v); })));
    ASSERT_TRUE(node->setChild(image("far", 4, [](float, float) { return 0.2f; })));
    ASSERT_TRUE(node->setParameter("thetas", thetaTable({Value(10.0), Value(55.5)})));
    for (const char* format : {"lyxml", "lybin"}) {
        SCOPED_TRACE(format);
        auto back = std::dynamic_pointer_cast<IsoMapBsdf>(readFirstNode(nodeDocument(*node, format)));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->thetas, node->thetas);
        ASSERT_EQ(back->getChildList<AbstractImage>().size(), 2u);
        EXPECT_EQ(back->getChildList<AbstractImage>()[1]->name(), "far");
    }
}
