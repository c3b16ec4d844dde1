/*
 * Checks how a scene node keeps its children: in fixed slots found by name, and in one optional
 * list whose members are named by a prefix and a number. The nodes come from the registry by
 * class, type and name, so the test families must be registered before the first case runs. The
 * cases pass nodes, links and placeholders of type void or delete to setChild, then read the
 * result back through the list, slot and effective lookups. Later cases cover copies, link
 * resolving and the search for cycles.
 */
#include <gtest/gtest.h>

#include "tests/nodes/scenenode/testfamilies.h"

namespace
{
class Children : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { registerTestFamilies(); }

    static AbstractSceneNode::Ptr paint(const char* type, const char* name)
    {
        return AbstractSceneNode::createObject("testpaint", type, name);
    }
    // Turns a node list into names, so that order and content are compared in one step; a null
    // entry becomes "<null>" and shows up in the failure text instead of being dereferenced.
    static std::vector<std::string> names(const std::vector<AbstractSceneNode::ConstPtr>& nodes)
    {
        std::vector<std::string> out;
        for (const auto& n : nodes)
            out.push_back(n ? n->name() : "<null>");
        return out;
    }
};
} // namespace

TEST_F(Children, ListPresentsOnePlaceholderForTheNextMember)
{
    // A new layered node has an empty list, yet children() ends with a void node carrying the
    // list's class and the next free name. The flat node has no list, so its next name is empty.
    auto layered = paint("layered", "stack");
    auto all = layered->children();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_TRUE(all[0]->isVoid());
    EXPECT_EQ(all[0]->className(), "testpaint");
    EXPECT_EQ(all[0]->name(), "layer1");
    EXPECT_EQ(paint("flat", "f")->appendName(), "");
}

TEST_F(Children, AppendNameTakesTheLargestNumberAfterThePrefix)
{
    struct Case
    {
        const char* prefix;
        std::vector<std::string> members;
        const char* next;
    };
    // The next name is the prefix plus the largest number found plus one: layer1 and layer7 give
    // layer8, and "other" is skipped. Reading stops at the first character that is no digit, so
    // layer3b counts as 3, while x-5 and xa do not beat x2.
    const Case cases[] = {
        {"layer", {}, "layer1"},
        {"layer", {"layer1", "layer7", "other"}, "layer8"},
        {"layer", {"layer3b"}, "layer4"},
        {"layer", {"layer"}, "layer1"}, // no longer than the prefix
        {"x", {"x2", "x-5", "xa", "y9"}, "x3"},
        {"x", {"x 12"}, "x13"}, // leading blanks as strtol reads them
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.next);
        auto holder = paint("flat", "holder");
        ASSERT_TRUE(holder->addChildList("testshape", c.prefix));
        for (const std::string& m : c.members)
            ASSERT_TRUE(holder->setChild(AbstractSceneNode::createObject("testshape", "disc", m)));
        EXPECT_EQ(holder->appendName(), c.next);
    }
}

TEST_F(Children, SetChildReplacesAppendsAndDeletesListMembers)
{
    auto stack = paint("layered", "stack");
    ASSERT_TRUE(stack->setChild(paint("flat", "layer1")));
    ASSERT_TRUE(stack->setChild(paint("flat", "layer2")));
    ASSERT_TRUE(stack->setChild(paint("flat", "layer3")));
    // Same class and name but another type: the member is matched by name, so it keeps its
    // position and no fourth member appears.
    auto replacement = paint("layered", "layer2");
    ASSERT_TRUE(stack->setChild(replacement));
    EXPECT_EQ(names(stack->listChildren()), (std::vector<std::string>{"layer1", "layer2", "layer3"}));
    EXPECT_EQ(stack->listChildren()[1], replacement); // replaced in place

    // In a list both a delete and a void node remove the member that bears their name, and neither
    // is stored itself. The result is false when no member matches, as with layer9.
    EXPECT_TRUE(stack->setChild(AbstractSceneNode::createObject("testpaint", "delete", "layer2")));
    EXPECT_EQ(names(stack->listChildren()), (std::vector<std::string>{"layer1", "layer3"}));
    EXPECT_FALSE(stack->setChild(AbstractSceneNode::createObject("testpaint", "delete", "layer9")));
    EXPECT_TRUE(stack->setChild(AbstractSceneNode::createObject("testpaint", "void", "layer1")));
    EXPECT_EQ(names(stack->listChildren()), (std::vector<std::string>{"layer3"}));
    EXPECT_FALSE(stack->setChild(nullptr));
    // With layer3 alone left, the placeholder is layer4: numbers freed by a removal below the
    // largest are not used again.
    EXPECT_EQ(names(stack->children()), (std::vector<std::string>{"layer3", "layer4"}));
}

TEST_F(Children, FixedSlotsTakeMatchingChildrenOnly)
{
    auto shape = AbstractSceneNode::createObject("testshape", "full", "s");
    // Slot "paint" is voidable (declared by class and name), "base" is not.
    EXPECT_TRUE(shape->setChild(paint("layered", "paint")));
    EXPECT_EQ(shape->getChild<TestPaint>("paint")->typeName(), "layered");
    EXPECT_TRUE(shape->setChild(AbstractSceneNode::createObject("testpaint", "void", "paint")));
    EXPECT_FALSE(shape->getChild<TestPaint>("paint")); // a placeholder is no TestPaint
    EXPECT_TRUE(shape->getChild<AbstractSceneNode>("paint")->isVoid());

    // A slot that is not voidable refuses a void node and keeps what it holds, here the flat
    // paint.
    EXPECT_FALSE(shape->setChild(AbstractSceneNode::createObject("testpaint", "void", "base")));
    EXPECT_EQ(shape->getChild<TestPaint>("base")->typeName(), "flat");
    EXPECT_FALSE(shape->setChild(paint("flat", "nosuchslot")));
    // A deleter of the slot's class and name counts as a real node.
    EXPECT_TRUE(shape->setChild(AbstractSceneNode::createObject("testpaint", "delete", "base")));
    EXPECT_EQ(shape->getChild<AbstractSceneNode>("base")->typeName(), "delete");

    // Same name, other class: refused as a new slot.
    EXPECT_FALSE(shape->addChild(std::make_shared<DiscShape>("paint"), true));
    EXPECT_FALSE(shape->addChildList("testpaint", "p")); // a second list
    EXPECT_FALSE(shape->addChild(nullptr, true));
    // This takes out the slot itself, not just its content, so the second call finds nothing. The
    // voidable flags run parallel to the slots and must shrink with them: one slot left, one flag
    // left.
    EXPECT_TRUE(shape->removeChild("paint"));
    EXPECT_FALSE(shape->removeChild("paint"));
    EXPECT_EQ(names(shape->fixedChildren()), std::vector<std::string>{"base"});
    EXPECT_EQ(shape->voidableFlags().size(), 1u);
}

TEST_F(Children, VoidIntoFixedSlotWithListGivesFreshNode)
{
    auto holder = paint("flat", "holder");
    auto stack = paint("layered", "stack");
    stack->setChild(paint("flat", "layer1"));
    // The slot is not voidable, but the node in it has a list. A void node is then accepted and
    // means a reset: the slot gets a new node of the same type without members.
    ASSERT_TRUE(holder->addChild(stack, false));
    ASSERT_TRUE(holder->setChild(AbstractSceneNode::createObject("testpaint", "void", "stack")));
    auto fresh = holder->getChild<TestPaint>("stack");
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh, stack);
    EXPECT_EQ(fresh->typeName(), "layered");
    EXPECT_TRUE(fresh->listChildren().empty());
}

TEST_F(Children, DeepCopyCopiesEverySubtreeNode)
{
    auto shared = paint("flat", "paint");
    auto a = AbstractSceneNode::createObject("testshape", "full", "a");
    auto b = AbstractSceneNode::createObject("testshape", "full", "b");
    a->setChild(shared);
    b->setChild(shared);
    a->setChild(AbstractSceneNode::createObject("testshape", "disc", "item1"));
    auto link = AbstractSceneNode::createLinked("testshape", "item2", "b");
    auto* typedLink = dynamic_cast<LinkedNode<TestShape>*>(link.get());
    typedLink->setTarget(std::dynamic_pointer_cast<TestShape const>(b));
    a->setChild(link);

    auto copy = a->deepCopy();
    EXPECT_EQ(copy->typeName(), "full");
    EXPECT_NE(copy->getChild<TestPaint>("paint"), shared);
    EXPECT_EQ(copy->getChild<TestPaint>("paint")->name(), "paint");
    ASSERT_EQ(copy->listChildren().size(), 2u);
    EXPECT_NE(copy->listChildren()[0], a->listChildren()[0]);
    // A copied link shares its target.
    EXPECT_EQ(copy->listChildren()[1]->typeName(), "linked");
    EXPECT_EQ(copy->listChildren()[1]->link(), b);
    // The effective lookups follow a link to its target, so the second entry is b itself. The
    // plain getChildList tests the member as it is stored and therefore drops the link.
    EXPECT_EQ(copy->getEffectiveChildList<TestShape>().size(), 2u);
    EXPECT_EQ(copy->getEffectiveChildPtrList<TestShape>()[1], b.get());
    EXPECT_EQ(copy->getChildList<DiscShape>().size(), 1u); // the link itself is no DiscShape

    // Unlike deepCopy(), renamed() shares the children with the original. A name with a control
    // character is refused, and the copy then keeps the old name.
    auto renamed = a->renamed("c");
    EXPECT_EQ(renamed->name(), "c");
    EXPECT_EQ(renamed->getChild<TestPaint>("paint"), shared);
    EXPECT_EQ(a->renamed("bad\tname")->name(), "a");
}

TEST_F(Children, LinksResolveWithPrefixAndLookThrough)
{
    auto target = paint("flat", "t");
    std::vector<std::string> asked;
    LinkResolver resolver;
    resolver.lookup = [&](const std::string& cls, const std::string& name) -> AbstractSceneNode::ConstPtr {
        asked.push_back(cls + ":" + name);
        return name == "imp::t" || name == "t" ? target : nullptr;
    };
    auto holder = AbstractSceneNode::createObject("testshape", "disc", "d");
    auto link = AbstractSceneNode::createLinked("testpaint", "tint", "t");
    ASSERT_TRUE(holder->setChild(link));
    EXPECT_FALSE(holder->getEffectiveChild<FlatPaint>("tint"));
    // The prefix is joined to the target name with "::", so "t" is asked for as "imp::t". That is
    // answered at once, and no second question follows.
    EXPECT_TRUE(holder->resolveLinks(resolver, "imp"));
    EXPECT_EQ(asked, std::vector<std::string>{"testpaint:imp::t"});
    EXPECT_EQ(holder->getEffectiveChild<FlatPaint>("tint"), target);
    EXPECT_EQ(holder->getChild<TestPaint>("tint"), link);

    auto dangling = AbstractSceneNode::createLinked("testpaint", "tint", "missing");
    holder->setChild(dangling);
    EXPECT_FALSE(holder->resolveLinks(resolver, ""));
    EXPECT_FALSE(dangling->link());
    EXPECT_EQ(AbstractSceneNode::effectiveNode(dangling), dangling);
}

TEST_F(Children, CircularReferencesAreFoundWithThePath)
{
    LogScope log;
    auto a = AbstractSceneNode::createObject("testshape", "disc", "a");
    auto b = AbstractSceneNode::createLinked("testshape", "b", "a");
    auto* typed = dynamic_cast<LinkedNode<TestShape>*>(b.get());
    // a holds b and b points back to a, which closes the ring. The logged path starts at the node
    // that was asked and ends where it is met again.
    ASSERT_TRUE(a->addChild(b, true));
    typed->setTarget(std::dynamic_pointer_cast<TestShape const>(a));
    EXPECT_FALSE(a->checkCircRefs());
    EXPECT_TRUE(log.contains("Circular reference found for testshape a > b > a"));
    typed->setTarget(nullptr); // break the cycle

    // A node shared along two paths is not circular.
    auto shared = paint("flat", "s");
    auto p = paint("layered", "p");
    auto q = paint("layered", "q");
    ASSERT_TRUE(p->setChild(shared));
    ASSERT_TRUE(q->setChild(p));
    ASSERT_TRUE(q->setChild(shared));
    EXPECT_TRUE(q->checkCircRefs());
}
