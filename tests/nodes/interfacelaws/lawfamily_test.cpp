/*
 * Checks what the interface laws have in common rather than the optics of one law: creation by
 * type name, the total reflection mask, the look-up of a child law through links, and saving to a
 * document. The fixture fills the type registries before the first test runs, which creation by
 * name and reading back depend on. The look-up tests put a child into a parent built by
 * holderWith, resolve links on that parent, and then ask it for its effective law. Each test
 * builds its own nodes, so the registries are the only state they share.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "nodes/dielectricfuncs/abstractdielectricfunc.h"
#include "nodes/interfacelaws/fresnelinterfacelaw.h"
#include "nodes/spectra/abstractspectrum.h"
#include "nodes/spectra/uniformspectrum.h"
#include "tests/nodes/interfacelaws/lawtesting.h"
#include "tests/support/logcapture.h"
#include "tests/support/nodedocuments.h"

using namespace LawTesting;

namespace {

// Adds nothing to the base fixture. It gives these tests their own suite name while the inherited
// set-up registers spectra, dielectric functions and laws.
class LawFamily : public RegisteredLaws
{
};

// A node holding one fixed child named "intlaw".
std::shared_ptr<FresnelInterfaceLaw> holderWith(const AbstractSceneNode::ConstPtr& child)
{
    // The Fresnel law serves only as a parent node here. The check below is an EXPECT because an
    // ASSERT cannot be used in a function that returns a value.
    auto holder = std::make_shared<FresnelInterfaceLaw>("holder");
    EXPECT_TRUE(holder->addChild(child, true));
    return holder;
}

} // namespace

TEST_F(LawFamily, RegisteredTypesInOrder)
{
    const auto& info = AbstractSceneNode::registeredClasses.at("intlaw");
    const std::vector<std::string> order = {"advfoil", "artistic", "cfresnel", "fresnel", "foil", "halffoil",
                                            "mixtabulated", "null", "polarizer", "poltabulated", "mm44",
                                            "simple", "thinfilm", "linked"};
    // The registered types appear in the family's order, "linked" last.
    size_t at = 0;
    // The cursor only moves forward, so the listed types must form a subsequence of the order
    // above. A type may be absent from the list, but an unknown or misplaced one runs the cursor
    // off the end: with "foil" listed before "fresnel", the search for "fresnel" starts at index 4
    // and stops at 14.
    for (const std::string& t : info.listedTypes) {
        while (at < order.size() && order[at] != t)
            ++at;
        ASSERT_LT(at, order.size()) << t << " out of order";
    }
    EXPECT_EQ(info.listedTypes.back(), "linked");
    for (const std::string& t : info.listedTypes) {
        auto law = AbstractSceneNode::createObject<std::shared_ptr<AbstractInterfaceLaw>>(t, "l");
        ASSERT_TRUE(law) << t;
        EXPECT_EQ(law->typeName(), t);
        EXPECT_EQ(law->className(), "intlaw");
        EXPECT_EQ(law->name(), "l");
        // clone() hands over a raw pointer, so the unique_ptr takes ownership and frees the copy.
        std::unique_ptr<AbstractSceneNode> copy(law->clone());
        EXPECT_EQ(copy->typeName(), t);
    }
}

TEST_F(LawFamily, TotalReflectionMask)
{
    // With kx = 0.8 and ky = 0 a lane keeps its wave (1) while 0.8 / n stays below 1. For n = 0.81
    // that is 0.988, kept; n = 0.8 gives exactly 1 and already counts as total reflection. The
    // 1e30 lane must be kept too, although its square would overflow a float.
    const SD s = sd(SSVec(1.f), SSVec(1.f), SSVec(0.8f));
    const SSVec n = SSVec::fromLanes(1.f, 0.5f, 0.8f, 0.81f, 2.f, 0.f, 0.79f, 1e30f);
    const SSVec mask = s.getTotalReflectionMask(n);
    const float expected[8] = {1, 0, 0, 1, 1, 0, 0, 1};
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(mask[k], expected[k]) << k;
    // A quotient that is not a number keeps the wave.
    const SD zero = sd(SSVec(1.f), SSVec(1.f), SSVec(0.f));
    EXPECT_EQ(zero.getTotalReflectionMask(SSVec(0.f))[0], 1.f);
}

// The effective-child look-up through which every user finds its law.
TEST_F(LawFamily, EffectiveChildLookup)
{
    auto fresnel = std::make_shared<FresnelInterfaceLaw>("intlaw");
    EXPECT_EQ(holderWith(fresnel)->getEffectiveChild<AbstractInterfaceLaw>("intlaw"), fresnel);
    EXPECT_FALSE(holderWith(fresnel)->getEffectiveChild<AbstractInterfaceLaw>("other"));
    // An empty placeholder or a node of another family is no law.
    auto placeholder = std::make_shared<FresnelInterfaceLaw>("holder");
    // The slot has the right name but holds no node, so matching the name alone must not count as
    // finding a law.
    placeholder->addChild("intlaw", "intlaw");
    EXPECT_FALSE(placeholder->getEffectiveChild<AbstractInterfaceLaw>("intlaw"));
    // Here the name matches and the type does not, so the look-up has to test both.
    EXPECT_FALSE(holderWith(std::make_shared<UniformSpectrum>("intlaw", 1.f))
                     ->getEffectiveChild<AbstractInterfaceLaw>("intlaw"));

    // A linked law is followed to its target once resolved.
    auto link = std::make_shared<LinkedNode<AbstractInterfaceLaw>>("intlaw");
    ASSERT_TRUE(link->setParameter("target", GableTypes::Value("glass")));
    auto target = std::make_shared<FresnelInterfaceLaw>("glass");
    auto holder = holderWith(link);
    LinkResolver resolver;
    // The lambda captures target by reference, so target must outlive every use of the resolver.
    // Any other class or name yields null.
    resolver.lookup = [&](const std::string& cls, const std::string& name) -> AbstractSceneNode::ConstPtr {
        return cls == "intlaw" && name == "glass" ? target : nullptr;
    };
    ASSERT_TRUE(holder->resolveLinks(resolver, ""));
    // This compares pointers: the parent must return the very node the link points to, not the
    // link and not a copy.
    EXPECT_EQ(holder->getEffectiveChild<AbstractInterfaceLaw>("intlaw"), target);
}

// An unresolved link: the look-up returns the link itself, whose matrices
// are the zero ones, and its preparation fails with the class name.
TEST_F(LawFamily, UnresolvedLink)
{
    auto link = std::make_shared<LinkedNode<AbstractInterfaceLaw>>("intlaw");
    ASSERT_TRUE(link->setParameter("target", GableTypes::Value("nowhere")));
    auto holder = holderWith(link);
    LinkResolver none;
    EXPECT_FALSE(holder->resolveLinks(none, ""));
    auto law = holder->getEffectiveChild<AbstractInterfaceLaw>("intlaw");
    // An ASSERT, because the lines below dereference law.
    ASSERT_EQ(law, link);
    Vertex v;
    const SD s = incidence(1.f, 1.5f, 0.3);
    expectDiagonal(law->muellerT(s, v.ctx(), false), 0.0, 0.0);
    expectDiagonal(law->muellerR(s, v.ctx(), false), 0.0, 0.0);
    EXPECT_EQ(law->decay(v.ctx(), true, 1.f, false), 0.f);
    EXPECT_TRUE(law->parameters().size() == 1);
    // The log scope has to be open before the link is prepared, or the message would be missed.
    LogScope log;
    EXPECT_FALSE(prepared(*link));
    EXPECT_TRUE(log.contains("Linked intlaw has no valid target \"nowhere\""));
}

// Laws without parameters, and a link, written and read back.
TEST_F(LawFamily, DocumentRoundTrips)
{
    // These two laws have no parameters, so type and name are all that the round trip can lose.
    for (const char* type : {"fresnel", "null"}) {
        auto law = AbstractSceneNode::createObject("intlaw", type, "face");
        ASSERT_TRUE(law);
        auto back = readFirstNode(nodeDocument(*law));
        ASSERT_TRUE(back) << type;
        EXPECT_EQ(back->typeName(), type);
        EXPECT_EQ(back->name(), "face");
    }
    auto link = std::make_shared<LinkedNode<AbstractInterfaceLaw>>("intlaw");
    ASSERT_TRUE(link->setParameter("target", GableTypes::Value("coating")));
    for (const char* format : {"lyxml", "lybin"}) {
        auto back =
            std::dynamic_pointer_cast<LinkedNode<AbstractInterfaceLaw>>(readFirstNode(nodeDocument(*link, format)));
        ASSERT_TRUE(back) << format;
        EXPECT_EQ(back->targetName(), "coating");
        // The link is saved as a target name only. Reading it back must not bring in a child,
        // since nothing has been resolved yet.
        EXPECT_TRUE(back->fixedChildren().empty());
    }
}
