// What every BSDF shares: registration under class "bsdf", the answers of a
// type that overrides nothing, and the linked BSDF.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/library.h"
#include "nodes/bsdfs/blackbsdf.h"
#include "nodes/bsdfs/doublesidedbsdf.h"
#include "nodes/bsdfs/lambertianbsdf.h"
#include "nodes/bsdfs/lambertiantransmitterbsdf.h"
#include "nodes/bsdfs/nullbsdf.h"
#include "tests/nodes/bsdfs/bsdftestsupport.h"
#include "tests/support/logcapture.h"

using namespace BsdfTest;
using GableTypes::Value;

namespace {

class BsdfFamily : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite, because createObject finds types by name and
    // needs them registered by then.
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
};

TEST_F(BsdfFamily, RegisteredTypesAreMadeByName)
{
    struct Case
    {
        const char* type;
        // Differs from the requested name in two rows: the empty name reports lambertian, and
        // roughtransparent is a second name for refractive.
        const char* typeName; // what the node reports
    };
    const Case cases[] = {
        {"lambertian", "lambertian"},
        {"", "lambertian"}, // the class's default type
        {"additive", "additive"},
        {"black", "black"},
        {"blend", "blend"},
        {"doublesided", "doublesided"},
        {"glossy", "glossy"},
        {"lambertian_transmitter", "lambertian_transmitter"},
        {"null", "null"},
        {"oren_nayar", "oren_nayar"},
        {"phong", "phong"},
        {"reflective", "reflective"},
        {"refractive", "refractive"},
        {"roughtransparent", "refractive"},
        {"linked", "linked"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        auto node = AbstractSceneNode::createObject("bsdf", c.type, "b");
        // Must be an ASSERT, since the node is dereferenced below; a null ends the whole test, so
        // later rows are not tried.
        ASSERT_TRUE(node);
        EXPECT_TRUE(dynamic_cast<AbstractBsdf*>(node.get()));
        EXPECT_EQ(node->typeName(), c.typeName);
        EXPECT_EQ(node->className(), "bsdf");
        EXPECT_EQ(node->name(), "b");
        // A clone is a node of the same type.
        std::unique_ptr<AbstractSceneNode> copy(node->clone());
        EXPECT_EQ(copy->typeName(), c.typeName);
    }
    // An unknown name gives null and does not fall back to the default type as the empty name
    // does.
    EXPECT_FALSE(AbstractSceneNode::createObject("bsdf", "tabulatedbsdf", "b"));
    // Registering again changes nothing.
    AbstractBsdf::registerTypes();
    EXPECT_EQ(AbstractSceneNode::createObject("bsdf", "", "b")->typeName(), "lambertian");
}

TEST_F(BsdfFamily, ATypeThatOverridesNothingScattersNothing)
{
    // The linked BSDF keeps every family default.
    LinkedNode<AbstractBsdf> link("l");
    const AbstractBsdf& bsdf = link;
    RandomSampler sampler;
    // Both directions have unit length (0.36 + 0.64 = 1). The path is an eye path by default, so
    // kE is the known direction and kL the one samplePdf could overwrite.
    Bounce b = pair(Vec3f(0.f, 0.6f, 0.8f), Vec3f(0.8f, 0.f, 0.6f), AbstractBsdf::NonSpecular);
    const Bounce before = b;
    bsdf.samplePdf(&b, &sampler);
    EXPECT_EQ(b.kL, before.kL);
    EXPECT_EQ(b.directionState, before.directionState);
    // Polarised light and a scale of 2 make a change visible: a multiply that cleared or reset the
    // vectors would alter the 0.8 or the 2.
    StokesVectors sv = unitStokes(true);
    sv.scale = 2.f;
    bsdf.multiply(&sv, b);
    EXPECT_EQ(sv.scale, 2.f);
    EXPECT_EQ(sv.vectors[0].w[0], 0.8f);
    EXPECT_EQ(pdfOf(bsdf, b), 0.f);
    EXPECT_EQ(bsdf.decay(b, b.kEt, true), 0.f);
    EXPECT_TRUE(bsdf.dispersionPdfRatios(b) == 1.f);
    EXPECT_FALSE(bsdf.hasDispersedPdf(b));
    EXPECT_FALSE(bsdf.polarized());
    EXPECT_TRUE(bsdf.hasZeroTransmission(b));
    EXPECT_FALSE(bsdf.isPureSpecular(b));
    EXPECT_FALSE(bsdf.mayHavePassthrough(true));
    EXPECT_FALSE(bsdf.mayHavePassthrough(false));
    EXPECT_EQ(bsdf.passthroughProba(b, b.kE), 0.f);
}

TEST_F(BsdfFamily, LinkedBsdfStandsForItsTarget)
{
    auto link = std::make_shared<LinkedNode<AbstractBsdf>>("bsdf");
    ASSERT_EQ(link->parameters().size(), 1u);
    EXPECT_EQ(link->parameters()[0]->name(), "target");
    EXPECT_FALSE(link->setParameter("other", Value("x")));
    // This stores only the name. The node itself comes from setTarget, which is why the
    // preparation below still fails.
    ASSERT_TRUE(link->setParameter("target", Value("paint")));
    EXPECT_EQ(link->targetName(), "paint");
    EXPECT_TRUE(link->children().empty());

    // Unresolved: the preparation fails with the family's message.
    {
        LogScope log;
        EXPECT_FALSE(link->prepare(*context()));
        EXPECT_TRUE(log.contains("Linked bsdf has no valid target \"paint\""));
    }
    // Resolved: an owner's effective child is the target, also through a
    // chain of two links.
    auto target = std::make_shared<NullBsdf>("paint");
    link->setTarget(target);
    DoubleSidedBsdf owner("d");
    // The link is named after the owner's child slot, "front", by which it is looked up. The chain
    // runs from front through link to target, and comparing pointers shows that the lookup returns
    // the very same node, not a copy.
    auto front = std::make_shared<LinkedNode<AbstractBsdf>>("front");
    front->setTarget(link);
    ASSERT_TRUE(owner.setChild(front));
    EXPECT_EQ(owner.getEffectiveChild<AbstractBsdf>("front").get(), target.get());
    // A name without a child gives null.
    EXPECT_EQ(owner.getEffectiveChild<AbstractBsdf>("nosuch"), nullptr);
    // The clone shares the resolved target: it points to the same node without a setTarget call of
    // its own, and the target is not cloned along with it.
    std::unique_ptr<AbstractSceneNode> copy(link->clone());
    EXPECT_EQ(copy->link().get(), target.get());
}

} // namespace
