/*
 * Checks what filters share whatever their type: creation by type name through the scene node
 * registry, the "enabled" parameter, and links that pass the work on to a target. The suite's
 * set-up fills the registry that createObject and registeredClasses read. GainFilter stands in for
 * a concrete filter, since its effect shows in the image's gain alone.
 */
#include <gtest/gtest.h>

#include "nodes/filters/abstractfilter.h"
#include "nodes/filters/gainfilter.h"
#include "tests/nodes/filters/filtertestutil.h"

using GableTypes::Value;

namespace {

class FilterFamily : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractFilter::registerTypes(); }
};

} // namespace

TEST_F(FilterFamily, DefaultTypeAndOrder)
{
    // An empty type name selects the default, which is also the first entry of listedTypes checked
    // below.
    auto node = AbstractSceneNode::createObject<std::shared_ptr<AbstractFilter>>("", "f");
    ASSERT_TRUE(node);
    EXPECT_EQ(node->typeName(), "averageautogain");
    EXPECT_EQ(node->name(), "f");
    const auto& listed = AbstractSceneNode::registeredClasses.at("filter").listedTypes;
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed.front(), "averageautogain");
    EXPECT_EQ(listed.back(), "linked");
    // Registering again adds nothing.
    const size_t before = listed.size();
    AbstractFilter::registerTypes();
    EXPECT_EQ(AbstractSceneNode::registeredClasses.at("filter").listedTypes.size(), before);
    // Every registered type is a filter of its own name, first parameter "enabled".
    for (const std::string& type : listed) {
        SCOPED_TRACE(type);
        auto f = AbstractSceneNode::createObject<std::shared_ptr<AbstractFilter>>(type, "n");
        ASSERT_TRUE(f);
        EXPECT_EQ(f->typeName(), type);
        EXPECT_EQ(f->className(), "filter");
        // A link offers "target" as its sole parameter, so the "enabled" check below would fail
        // for it.
        if (type == "linked")
            continue;
        const ParameterList p = f->parameters();
        ASSERT_FALSE(p.empty());
        EXPECT_EQ(p[0]->name(), "enabled");
        EXPECT_TRUE(p[0]->boolValue());
        // The caller owns what clone() returns.
        std::unique_ptr<AbstractSceneNode> copy(f->clone());
        EXPECT_EQ(copy->typeName(), type);
    }
}

TEST_F(FilterFamily, EnabledAndClParameters)
{
    GainFilter f("g");
    struct Case
    {
        Value value;
        bool enabled;
    };
    // Text is matched case-sensitively: "on" enables, while "True" counts as false and is still
    // accepted.
    const Case cases[] = {{Value(std::string("false")), false}, {Value(std::string("on")), true},
                          {Value(std::string("True")), false}, {Value(true), true}, {Value(false), false}};
    for (const Case& c : cases) {
        // Starting from the opposite value catches a setter that returns true without storing
        // anything.
        f.enabled = !c.enabled;
        EXPECT_TRUE(f.setParameter("enabled", c.value)); // never refused
        EXPECT_EQ(f.enabled, c.enabled);
    }
    f.enabled = true;
    // "cl" is accepted without effect on enabled, and is left out of the parameter list.
    EXPECT_TRUE(f.setParameter("cl", Value(std::string("anything"))));
    EXPECT_TRUE(f.enabled);
    for (const auto& p : f.parameters())
        EXPECT_NE(p->name(), "cl");
    EXPECT_FALSE(f.setParameter("nosuch", Value(1.0)));
}

TEST_F(FilterFamily, LinkAppliesItsTargetOnlyWhenResolved)
{
    auto gain = std::make_shared<GainFilter>("g");
    // One stop doubles the gain, so 1.0 becomes 2.0 once the link applies its target.
    ASSERT_TRUE(gain->setParameter("gainev", Value(1.0)));
    LinkedNode<AbstractFilter> link("l");
    EXPECT_FALSE(link.setParameter("enabled", Value(false)));
    EXPECT_TRUE(link.enabled);
    ASSERT_EQ(link.parameters().size(), 1u);
    EXPECT_EQ(link.parameters()[0]->name(), "target");

    ImageBuffer r = FilterTest::uniform({"R", "G", "B"}, 2, 2, 1.f);
    EXPECT_FALSE(link.filter(&r, 0, false)); // unresolved: nothing to apply
    EXPECT_EQ(r.gain, 1.0);
    link.setTarget(gain);
    EXPECT_TRUE(link.filter(&r, 0, false));
    EXPECT_EQ(r.gain, 2.0);
    EXPECT_FALSE(link.filter(&r, 1, false)); // the target's own refusal
    EXPECT_EQ(r.gain, 2.0);
}

TEST_F(FilterFamily, LinkCycleEndsWithoutFiltering)
{
    auto a = std::make_shared<LinkedNode<AbstractFilter>>("a");
    auto b = std::make_shared<LinkedNode<AbstractFilter>>("b");
    a->setTarget(b);
    b->setTarget(a);
    ImageBuffer r = FilterTest::uniform({"R", "G", "B"}, 1, 1, 1.f);
    // Each link leads to the other, so the call has to give up and return false instead of
    // recursing forever.
    EXPECT_FALSE(a->filter(&r, 0, false));
    b->setTarget(nullptr); // break the cycle so both can be released
}
