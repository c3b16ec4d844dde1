/*
 * Checks how scene nodes are made from a class name, a type name and a node name, and how the
 * static registry behind that resolves them. The fixture fills the registry once, and entries that
 * a test adds, such as aliases, stay for the tests that run after it. Most tests create a node
 * through AbstractSceneNode and compare what it reports about itself, or look into the registry's
 * tables directly. The last one works on the created nodes instead, setting, reading and copying
 * their parameters.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/nodes/scenenode/testfamilies.h"

namespace
{
class Registry : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The test families go in before the built-in types. That order makes "flat" the front
        // entry of the roughness types, which the listing test relies on.
        registerTestFamilies();
        AbstractSceneNode::registerBuiltInTypes();
    }
};
} // namespace

TEST_F(Registry, CreateObjectByClassTypeAndName)
{
    struct Case
    {
        const char* cls;
        const char* type;
        const char* name;
        // False means createObject must return null. The two fields after it are then not read, so
        // those rows leave them empty.
        bool made;
        const char* className; // of the node made
        const char* typeName;
    };
    // An unknown class, an unknown type or a control character in the name gives null. "void" and
    // "delete" can be made for a class although its family registers no such types.
    const Case cases[] = {
        {"testpaint", "flat", "a", true, "testpaint", "flat"},
        {"testpaint", "", "a", true, "testpaint", "flat"},          // empty type: the first registered
        {"testshape", "", "s", true, "testshape", "disc"},
        {"testpaint", "linked", "l", true, "testpaint", "linked"},
        {"testpaint", "nosuch", "a", false, "", ""},
        {"nosuch", "flat", "a", false, "", ""},
        {"testpaint", "flat", "", true, "testpaint", "flat"},       // the empty name is valid
        {"testpaint", "flat", "tab\there", false, "", ""},
        {"testpaint", "flat", "line\nfeed", false, "", ""},
        {"testpaint", "void", "v", true, "testpaint", "void"},
        {"testpaint", "delete", "d", true, "testpaint", "delete"},
        {"layerset", "void", "x", true, "layer", "void"},            // alias gives the canonical class
        {"layerset", "delete", "x", true, "layer", "delete"},
        {"layerset", "", "x", true, "layer", "generic"},
        {"roughness", "zero", "r", true, "roughness", "flat"},       // legacy type name
        {"spectrum", "peak", "p", true, "spectrum", "square"},
        {"spectrum", "", "p", true, "spectrum", "blackbody"},
        {"output", "table", "o", true, "output", "table"},
        {"postprocessing", "table", "o", true, "output", "table"},   // the class holding every output
        {"postprocessing", "", "o", true, "output", "rgbimage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cls) + "/" + c.type + "/" + c.name);
        auto node = AbstractSceneNode::createObject(c.cls, c.type, c.name);
        // A mismatch ends the whole test here, so the check below skips just the rows that expect
        // null.
        ASSERT_EQ(node != nullptr, c.made);
        if (!node)
            continue;
        EXPECT_EQ(node->className(), c.className);
        EXPECT_EQ(node->typeName(), c.typeName);
        EXPECT_EQ(node->name(), c.name);
        EXPECT_EQ(node->id(), -1);
    }
}

TEST_F(Registry, TypedCreationAndLegacyListing)
{
    // The pointer type stands for the class, so only type and name are passed. The result is
    // already a TestPaint, and gray() needs no cast.
    auto paint = AbstractSceneNode::createObject<std::shared_ptr<TestPaint>>("flat", "p");
    ASSERT_TRUE(paint);
    EXPECT_FLOAT_EQ(paint->gray(), 0.5f);
    EXPECT_FALSE(AbstractSceneNode::createObject<std::shared_ptr<TestShape>>("nosuch", "p"));

    const NodeClassInfo& roughness = AbstractSceneNode::registeredClasses.at("roughness");
    // The types table holds the names that can be created, listedTypes those that are shown. A
    // legacy name is in the first alone.
    EXPECT_EQ(roughness.types.count("zero"), 1u);
    // The stand-in registered first; the legacy name is never listed.
    ASSERT_FALSE(roughness.listedTypes.empty());
    EXPECT_EQ(roughness.listedTypes.front(), "flat");
    EXPECT_EQ(std::count(roughness.listedTypes.begin(), roughness.listedTypes.end(), "zero"), 0);
    const NodeClassInfo& post = AbstractSceneNode::registeredClasses.at("postprocessing");
    // Nothing is listed, yet a default exists, which is how "postprocessing" with an empty type
    // gives an "rgbimage" node.
    EXPECT_TRUE(post.listedTypes.empty());
    EXPECT_EQ(post.defaultType, "rgbimage");
    const auto& listed = AbstractSceneNode::registeredClasses.at("testpaint").listedTypes;
    // At least three are needed or begin() + 3 would run past the end. Only these three are
    // compared, in registration order, so further types may follow them.
    ASSERT_GE(listed.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(listed.begin(), listed.begin() + 3),
              (std::vector<std::string>{"flat", "layered", "linked"}));
}

TEST_F(Registry, FirstRegistrationWinsAndSpecialTypesAreRefused)
{
    NodeTypeInfo info;
    // The factory makes a LayeredPaint, so if the "flat" registration below replaced the first
    // one, the node created afterwards would report "layered".
    info.factory = &SceneNodeFactory::builtInFactory<LayeredPaint>;
    EXPECT_FALSE(AbstractSceneNode::registerClassType("testpaint", "void", info, true));
    EXPECT_FALSE(AbstractSceneNode::registerClassType("testpaint", "delete", info, true));
    EXPECT_FALSE(AbstractSceneNode::registerClassType("testpaint", "flat", info, true));
    EXPECT_EQ(AbstractSceneNode::createObject("testpaint", "flat", "a")->typeName(), "flat");
    // The refusal leaves no trace in the table. "void" nodes are made without an entry there.
    EXPECT_EQ(AbstractSceneNode::registeredClasses.at("testpaint").types.count("void"), 0u);

    const auto classes = AbstractSceneNode::registeredClasses.size();
    // This and the list below are copies. A reference would follow the table and compare it with
    // itself after the second registration.
    const auto aliases = AbstractSceneNode::registeredClassAliases;
    const auto listed = AbstractSceneNode::registeredClasses.at("testpaint").listedTypes;
    TestPaint::registerTypes();
    AbstractSceneNode::registerBuiltInTypes();
    EXPECT_EQ(AbstractSceneNode::registeredClasses.size(), classes);
    EXPECT_EQ(AbstractSceneNode::registeredClassAliases, aliases);
    EXPECT_EQ(AbstractSceneNode::registeredClasses.at("testpaint").listedTypes, listed);
}

TEST_F(Registry, AliasesAreFollowedOneStep)
{
    AbstractSceneNode::registerClassAlias("paintalias", "testpaint");
    // The lookup goes from "aliasofalias" to "paintalias" and stops. That is an alias and no
    // registered class, so creating through it gives null.
    AbstractSceneNode::registerClassAlias("aliasofalias", "paintalias");
    AbstractSceneNode::registerClassAlias("dangling", "nosuchclass");
    EXPECT_TRUE(AbstractSceneNode::createObject("paintalias", "flat", "a"));
    EXPECT_FALSE(AbstractSceneNode::createObject("aliasofalias", "flat", "a"));
    EXPECT_TRUE(AbstractSceneNode::isValidClass("dangling")); // the alias's class is not checked
    // A class that isValidClass accepts can still fail here, so callers must check the pointer.
    EXPECT_FALSE(AbstractSceneNode::createObject("dangling", "", "a"));
    EXPECT_TRUE(AbstractSceneNode::isValidClass("postprocessing"));
    EXPECT_FALSE(AbstractSceneNode::isValidClass("nosuch"));

    // A deleter is made for registered classes only, never through an alias.
    EXPECT_FALSE(AbstractSceneNode::createDeleter("layerset", "x"));
    auto deleter = AbstractSceneNode::createDeleter("layer", "x");
    ASSERT_TRUE(deleter);
    EXPECT_EQ(deleter->typeName(), "delete");
    EXPECT_EQ(deleter->className(), "layer");
}

TEST_F(Registry, NamesLinksAndVoidFallback)
{
    auto node = AbstractSceneNode::createObject("testpaint", "flat", "a");
    // The escape ends before the n, which is no hex digit, so the name holds one control
    // character. A refused name leaves the old one in place.
    EXPECT_FALSE(node->setName("bad\x01name"));
    EXPECT_EQ(node->name(), "a");
    EXPECT_TRUE(node->setName(""));
    EXPECT_TRUE(node->setName("spaces and ::colons"));

    // The target is only a name at this point: no node called "target node" exists, and creation
    // still succeeds.
    auto linked = AbstractSceneNode::createLinked("testpaint", "l", "target node");
    ASSERT_TRUE(linked);
    EXPECT_EQ(linked->typeName(), "linked");
    EXPECT_EQ(linked->targetParameter(), "target node");
    EXPECT_FALSE(AbstractSceneNode::createLinked("nosuch", "l", "t"));
    EXPECT_TRUE(linked->children().empty()); // link nodes have no children
    auto typed = AbstractSceneNode::createLinked<std::shared_ptr<TestShape>>("l", "t");
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->className(), "testshape");

    // A node that exists comes back as the same pointer. The class and name arguments matter only
    // when the first one is null.
    auto kept = AbstractSceneNode::createVoidNodeIfNull(node, "testpaint", "x");
    EXPECT_EQ(kept, node);
    auto made = AbstractSceneNode::createVoidNodeIfNull(nullptr, "testpaint", "x");
    ASSERT_TRUE(made);
    EXPECT_TRUE(made->isVoid());
}

TEST_F(Registry, OneDeclarationDrivesParametersAndSetParameter)
{
    auto layered = AbstractSceneNode::createObject("testpaint", "layered", "l");
    struct Case
    {
        const char* name;
        GableTypes::Value value;
        bool ok;
        // The rows share one node, so a refused row must show the value the row before it left:
        // "dark" gives 1, and "nosuch" then still finds 1.
        int blend; // afterwards
    };
    const Case cases[] = {
        {"blend", GableTypes::Value("add"), true, 2},
        {"blend", GableTypes::Value("light"), true, 0},
        {"mixing", GableTypes::Value("dark"), true, 1}, // the older name
        {"blend", GableTypes::Value("nosuch"), false, 1}, // refused: unchanged
        {"Blend", GableTypes::Value("add"), false, 1},    // names are exact
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value.toString());
        EXPECT_EQ(layered->setParameter(c.name, c.value), c.ok);
        EXPECT_EQ(dynamic_cast<LayeredPaint&>(*layered).m_blend, c.blend);
    }
    const ParameterList params = layered->parameters();
    ASSERT_EQ(params.size(), 2u); // the alias is not a parameter of its own
    // Index 1, set by "dark", reads back under its present name from the list "over", "multiply",
    // "add".
    EXPECT_EQ(params.find("blend").value().toString(), "multiply");

    // A value that does not convert leaves the field as it was.
    auto disc = AbstractSceneNode::createObject("testshape", "disc", "d");
    // Text that reads as a number is converted. 250 lies above the range 0 to 100, so the call
    // succeeds and stores 100.
    EXPECT_TRUE(disc->setParameter("radius", GableTypes::Value("250")));
    EXPECT_DOUBLE_EQ(disc->parameters().find("radius").realValue(), 100.0); // clamped
    EXPECT_FALSE(disc->setParameter("radius", GableTypes::Value("abc")));
    EXPECT_DOUBLE_EQ(disc->parameters().find("radius").realValue(), 100.0);
    // The family's parameter, then the class's; the conditional one only
    // while its choice entry is selected.
    EXPECT_EQ(disc->getActiveParameters().size(), 3u);
    // The three so far are "visible", "radius" and "mode". "dome" is entry 1 of the choice, and
    // its conditional list adds "height" as the fourth.
    EXPECT_TRUE(disc->setParameter("mode", GableTypes::Value("dome")));
    EXPECT_EQ(disc->getActiveParameters().size(), 4u);
    EXPECT_EQ(disc->getActiveParameters()[0]->name(), "visible");
    EXPECT_TRUE(disc->setParameter("visible", GableTypes::Value(false)));
    EXPECT_FALSE(disc->parameters().find("visible").boolValue());
    // Copies carry the values.
    std::unique_ptr<AbstractSceneNode> copy(disc->clone());
    // Four active parameters show that the mode was copied too, since a new disc has three.
    EXPECT_EQ(copy->getActiveParameters().size(), 4u);
    EXPECT_DOUBLE_EQ(copy->parameters().find("radius").realValue(), 100.0);
}
