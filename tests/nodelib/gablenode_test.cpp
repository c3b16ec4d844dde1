/*
 * Exercises nodes in memory, with no document involved: registering and creating types, naming,
 * list and fixed children, parent links, copies, parameters and conversion for a slot. Most nodes
 * come from the fixture's make, which depends on the schema registered once before the first test.
 * Nodes are held by shared pointers, while a child's parent link is compared by address with the
 * node that holds it. Where printed text matters, startNodeLog comes before the action and nodeLog
 * after it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "nodelib/gablenode.h"
#include "tests/nodelib/nodelog.h"
#include "tests/nodelib/testschema.h"

using GableTypes::Value;

namespace {

class GableNodeTest : public ::testing::Test
{
protected:
    // Runs once for the whole suite, not before each test, so the tests share one registry. A test
    // that registered a type for real would change what later tests see; the registrations tried
    // below are all expected to be refused.
    static void SetUpTestSuite() { registerTestSchema(); }

    // Passing true as the last argument keeps a refused creation silent; tests that want the
    // printed message call createObject themselves with false. A refusal comes back as a null
    // pointer.
    static GableNode::Ptr make(const char* cls, const char* type, const char* name)
    {
        return GableNode::createObject(cls, type, name, true);
    }
};

// Keeps the order of the nodes, so comparing the result checks positions as well as content. A
// null entry becomes a visible marker, which makes a failed comparison readable instead of
// dereferencing null.
std::vector<std::string> names(const std::vector<GableNode::ConstPtr>& nodes)
{
    std::vector<std::string> out;
    for (const GableNode::ConstPtr& n : nodes)
        out.push_back(n ? n->name : std::string("<null>"));
    return out;
}

} // namespace

TEST_F(GableNodeTest, RegistryMasksAliasesAndLegacyNames)
{
    // A class mask is a bit value, and different classes may share one: group and instance both
    // give 4. Zero means that the class is unknown.
    EXPECT_EQ(GableNode::classMask("geometry"), 2u);
    EXPECT_EQ(GableNode::classMask("group"), 4u);
    EXPECT_EQ(GableNode::classMask("instance"), 4u);
    EXPECT_EQ(GableNode::classMask("nothing"), 0u);
    // The alias has the mask of output and counts as a valid class, but type lookup does not
    // follow it: rgb is not found under the alias name.
    EXPECT_EQ(GableNode::classMask("postprocessing"), GableNode::classMask("output"));
    EXPECT_TRUE(GableNode::isValidClass("postprocessing"));
    EXPECT_FALSE(GableNode::isRegistered("postprocessing", "rgb"));
    EXPECT_FALSE(GableNode::isValidClass("postfx")) << "a class of mask 0 is not registered";

    EXPECT_TRUE(GableNode::isRegistered("bsdf", "roughtransparent"));
    // A type can be registered and still be left out of the visible list. Counting to exactly 1
    // for refractive would also catch a type listed twice.
    const std::vector<std::string> visible = GableNode::visibleClassTypes("bsdf");
    EXPECT_EQ(std::count(visible.begin(), visible.end(), "roughtransparent"), 0);
    EXPECT_EQ(std::count(visible.begin(), visible.end(), "refractive"), 1);

    // One record serves all four calls, so each refusal follows from the class and type passed
    // with it: two reserved type names, an unknown class, and a type that is already registered.
    NodeTypeInfo record;
    record.className = "bsdf";
    record.typeName = "extra";
    EXPECT_FALSE(GableNode::registerClassType("bsdf", "void", record, true));
    EXPECT_FALSE(GableNode::registerClassType("bsdf", "delete", record, true));
    EXPECT_FALSE(GableNode::registerClassType("unknownclass", "extra", record, true));
    EXPECT_FALSE(GableNode::registerClassType("bsdf", "lambertian", record, true));
    EXPECT_FALSE(GableNode::isRegistered("bsdf", "extra"));
    // With an empty type name the record's factory yields null rather than a node.
    record.typeName.clear();
    EXPECT_EQ(record.factory("n"), nullptr);
}

TEST_F(GableNodeTest, CreateObjectUsesTheRegistryAndPrintsWhatItCannotMake)
{
    // An empty type asks for the default type of the class, lambertian for bsdf. The id of -1
    // marks a node that was given none.
    GableNode::Ptr bsdf = make("bsdf", "", "b");
    ASSERT_TRUE(bsdf);
    EXPECT_EQ(bsdf->typeName, "lambertian");
    EXPECT_EQ(bsdf->id, -1);
    EXPECT_EQ(bsdf->parameters().find("gain").value().toNumber<double>(), 0.5);

    // Creation does resolve the alias, so the node carries the real class name from the start.
    GableNode::Ptr output = make("postprocessing", "", "o");
    ASSERT_TRUE(output);
    EXPECT_EQ(output->className, "output");

    // Both reserved types can be created although they cannot be registered. Such a node is empty
    // apart from its names; setChild takes it as a request to remove or clear a child.
    for (const char* type : {"void", "delete"}) {
        GableNode::Ptr n = make("material", type, "m");
        ASSERT_TRUE(n) << type;
        EXPECT_TRUE(n->parameters().empty());
        EXPECT_TRUE(n->fixedChildren().empty());
        EXPECT_TRUE(n->rawData().empty());
    }

    // Three creations fail but only two lines are expected, because the third passes true and
    // stays silent. The invalid name gets its own message even though its class and type are good.
    startNodeLog();
    EXPECT_EQ(GableNode::createObject("bsdf", "nosuchtype", "n1", false), nullptr);
    EXPECT_EQ(GableNode::createObject("bsdf", "lambertian", "bad\tname", false), nullptr);
    EXPECT_EQ(GableNode::createObject("bsdf", "nosuchtype", "n2", true), nullptr);
    EXPECT_EQ(nodeLog(),
              "Gable::Node::createObject : class:'bsdf', type:'nosuchtype', name:'n1' cannot be created\n"
              "Gable::Node::createObject : invalid name\n");
}

TEST_F(GableNodeTest, NamesRefuseControlCharacters)
{
    GableNode::Ptr n = make("bsdf", "lambertian", "b");
    // Tab, newline and DEL (0x7f) are the samples. A refused name must leave the old one in place,
    // which the check after the loop confirms.
    for (const char* bad : {"a\tb", "line\nfeed", "del\x7f"}) {
        EXPECT_FALSE(n->setName(bad));
        EXPECT_FALSE(GableNode::isNameValid(bad));
    }
    EXPECT_EQ(n->name, "b");
    EXPECT_TRUE(n->setName(""));
    // The bytes c3 and a9 are negative where char is signed, so a plain test for values below 32
    // would wrongly refuse this UTF-8 name.
    EXPECT_TRUE(n->setName("caf\xc3\xa9"));
    // renamed returns a node even when the name is refused; that node keeps the old name.
    EXPECT_EQ(n->renamed("x\ty")->name, n->name);

    std::string id = "a b/c-d_e9";
    // Works on the string in place: space, slash and dash each become an underscore, while
    // letters, digits and underscores stay.
    removeIllegalChars(id);
    EXPECT_EQ(id, "a_b_c_d_e9");
}

TEST_F(GableNodeTest, ListChildrenGetFreeNamesAndFollowTheSetRules)
{
    GableNode::Ptr out = make("output", "rgb", "o");
    EXPECT_EQ(out->appendName(), "filter1");
    // With no list children yet, children() still returns one entry: a void placeholder that
    // carries the next free name.
    std::vector<GableNode::ConstPtr> kids = out->children();
    ASSERT_EQ(kids.size(), 1u);
    EXPECT_EQ(kids[0]->typeName, "void");
    EXPECT_EQ(kids[0]->name, "filter1");
    EXPECT_FALSE(out->setChild(kids[0])) << "the placeholder cannot be set back";

    // The next number is one above the highest in use, so 1 and 7 give 8 and the gap from 2 to 6
    // is not filled. Neither "extra" nor "filter-3" affects the number.
    for (const char* n : {"filter1", "filter7", "extra", "filter-3"})
        ASSERT_TRUE(out->setChild(make("filter", "gain", n)));
    EXPECT_EQ(out->appendName(), "filter8");
    // Numbers beyond 32 bits still give a larger free name.
    ASSERT_TRUE(out->setChild(make("filter", "gain", "filter2147483647")));
    EXPECT_EQ(out->appendName(), "filter2147483648");

    // A child whose name is already in the list replaces the old one at the same position, so the
    // list below still has five entries in the same order. The list holds this very node, not a
    // copy, as the pointer comparison shows.
    GableNode::Ptr replacement = make("filter", "gain", "filter7");
    replacement->setParameter("gain", Value(4.0));
    ASSERT_TRUE(out->setChild(replacement));
    EXPECT_EQ(names(out->listChildren()),
              (std::vector<std::string>{"filter1", "filter7", "extra", "filter-3", "filter2147483647"}));
    EXPECT_EQ(out->getListChild("filter7"), replacement);
    EXPECT_EQ(replacement->parent, out.get());

    // Removal goes by name, and either reserved type does it. Asking to delete a name that is not
    // in the list is reported as a failure.
    EXPECT_FALSE(out->setChild(make("filter", "delete", "missing")));
    EXPECT_TRUE(out->setChild(make("filter", "delete", "extra")));
    EXPECT_TRUE(out->setChild(make("filter", "void", "filter-3")));
    EXPECT_EQ(names(out->listChildren()), (std::vector<std::string>{"filter1", "filter7", "filter2147483647"}));

    // The second argument marks the place to insert before. It is a newly made node, so the match
    // is by what it is called and not by its address.
    EXPECT_TRUE(out->insertChild(make("filter", "gain", "new"), make("filter", "gain", "filter7")));
    EXPECT_EQ(names(out->listChildren()), (std::vector<std::string>{"filter1", "new", "filter7", "filter2147483647"}));
    // A void marker whose name matches nothing appends at the end, whereas an ordinary marker that
    // matches nothing makes the call fail and insert nothing.
    EXPECT_TRUE(out->insertChild(make("filter", "gain", "last"), make("filter", "void", "nowhere")));
    EXPECT_FALSE(out->insertChild(make("filter", "gain", "x"), make("filter", "gain", "nowhere")));
    EXPECT_EQ(out->listChildren().back()->name, "last");

    // Children are renamed by index. A name that a sibling already has, a control character and an
    // index past the end are all refused.
    EXPECT_TRUE(out->renameChild(0, "renamed"));
    EXPECT_FALSE(out->renameChild(1, "renamed"));
    EXPECT_FALSE(out->renameChild(1, "tab\t"));
    EXPECT_FALSE(out->renameChild(99, "far"));
}

TEST_F(GableNodeTest, FixedSlotsTakeOnlyMatchingNodesAndVoidOnlyWhereOptional)
{
    GableNode::Ptr material = make("material", "generic", "m");
    ASSERT_EQ(material->fixedChildren().size(), 2u);
    // The flags run in slot order: bsdf comes first and is required, medium comes second and may
    // be void.
    EXPECT_EQ(material->optionalChildren(), (std::vector<bool>{false, true}));

    EXPECT_TRUE(material->setChild(make("medium", "simple", "medium")));
    EXPECT_TRUE(material->setChild(make("medium", "void", "medium"))) << "the slot was created void";
    // Three kinds of refusal: void for a required slot, a name that no slot has, and a class that
    // does not fit the slot of that name.
    EXPECT_FALSE(material->setChild(make("bsdf", "void", "bsdf")));
    EXPECT_FALSE(material->setChild(make("bsdf", "lambertian", "other")));
    EXPECT_FALSE(material->setChild(make("filter", "gain", "bsdf")));
    EXPECT_TRUE(material->setChild(make("bsdf", "refractive", "bsdf")));
    EXPECT_EQ(material->getChild("bsdf", "bsdf")->typeName, "refractive");

    // A non-optional slot whose node holds list children is reset by a void node.
    GableNode::Ptr withList = make("output", "rgb", "slot");
    // Built by the constructor, so its slot has to be added with addChild before setChild has
    // anything to fill.
    GableNode bare("bsdf", "lambertian", "bare");
    ASSERT_TRUE(bare.addChild(withList));
    GableNode::Ptr filled = make("output", "rgb", "slot");
    filled->setChild(make("filter", "gain", "filter1"));
    ASSERT_TRUE(bare.setChild(filled));
    ASSERT_TRUE(bare.setChild(make("output", "void", "slot")));
    EXPECT_TRUE(bare.getChild("slot")->listChildren().empty());
    // The reset drops the list children but leaves a node of the old type in the slot, never the
    // void node itself.
    EXPECT_EQ(bare.getChild("slot")->typeName, "rgb");
}

// A parent link is null or names a live node that holds the child: every
// way a node lets a child go clears the link, and a copy has no parent.
TEST_F(GableNodeTest, ParentLinksNeverOutliveTheParent)
{
    // The test holds its own pointers to the children, so they stay alive after their parent lets
    // them go and their links can still be inspected.
    GableNode::Ptr out = make("output", "rgb", "o");
    GableNode::Ptr first = make("filter", "gain", "filter1");
    GableNode::Ptr kept = make("filter", "gain", "filter2");
    ASSERT_TRUE(out->setChild(first) && out->setChild(kept));
    EXPECT_EQ(first->parent, out.get());
    ASSERT_TRUE(out->setChild(make("filter", "gain", "filter1"))); // replaces it
    EXPECT_EQ(first->parent, nullptr);
    // Taken while filter2 is still in the list. The last check of this test needs this copy to
    // have its own filter2 after the original parent is gone.
    GableNode::Ptr copied = out->deepCopy();
    EXPECT_EQ(GableNode(*kept).parent, nullptr);

    GableNode::Ptr material = make("material", "generic", "m");
    GableNode::ConstPtr bsdf = material->getChild("bsdf");
    ASSERT_TRUE(material->setChild(make("bsdf", "refractive", "bsdf")));
    EXPECT_EQ(bsdf->parent, nullptr);

    {
        GableNode::Ptr holder = make("output", "rgb", "h");
        // Now two nodes hold the same child, and its link names the one that took it last. When
        // that holder dies the link becomes null, although out still has the child in its list; a
        // null parent therefore does not prove that no node holds it.
        ASSERT_TRUE(holder->setChild(kept));
        EXPECT_EQ(kept->parent, holder.get());
    }
    EXPECT_EQ(kept->parent, nullptr) << "its last taker went";
    // Takes the child out of the list by its name, so that the insertion that follows links it
    // afresh.
    ASSERT_TRUE(out->setChild(make("filter", "delete", "filter2")));
    ASSERT_TRUE(out->insertChild(kept, make("filter", "void", "end")));
    EXPECT_EQ(kept->parent, out.get());
    // This is the only pointer to the parent, so the reset destroys it and its children must be
    // unlinked at that moment.
    out.reset();
    EXPECT_EQ(kept->parent, nullptr);
    EXPECT_EQ(copied->getListChild("filter2")->parent, copied.get());
}

TEST_F(GableNodeTest, CopiesShareChildrenAndDeepCopiesDoNot)
{
    GableNode::Ptr material = make("material", "generic", "m");
    // The copy constructor copies child pointers, so both nodes refer to the same children; only
    // deepCopy makes new ones.
    GableNode::Ptr copy = std::make_shared<GableNode>(*material);
    EXPECT_EQ(copy->getChild("bsdf"), material->getChild("bsdf"));

    GableNode::Ptr deep = material->deepCopy();
    EXPECT_NE(deep->getChild("bsdf"), material->getChild("bsdf"));
    // Children are handed out as const. To change one, take a copy through renamed, here under the
    // same name, edit it and set it back into its slot.
    GableNode::Ptr changed = deep->getChild("bsdf")->renamed("bsdf");
    changed->setParameter("gain", Value(9.0));
    ASSERT_TRUE(deep->setChild(changed));
    EXPECT_DOUBLE_EQ(material->getChild("bsdf")->parameters().find("gain").value().toNumber<double>(), 0.5);
    EXPECT_DOUBLE_EQ(deep->getChild("bsdf")->parameters().find("gain").value().toNumber<double>(), 9.0);

    // Empty strings match everything. The result starts with the node itself and goes depth first,
    // so diffuse, which lies inside bsdf, comes before medium.
    const std::vector<GableNode::ConstPtr> all = GableNode::findChild(material, "", "", "");
    EXPECT_EQ(names(all), (std::vector<std::string>{"m", "bsdf", "diffuse", "medium"}));
}

TEST_F(GableNodeTest, ParametersAndRawData)
{
    GableNode::Ptr spectrum = make("spectrum", "tabulated", "s");
    Value::Table t{"wl", "val"};
    t.insert("wl", 0, Value(3.8e-7));
    t.insert("val", 0, Value(0.5));
    t.insert("wl", 1, Value(7.8e-7));
    t.insert("val", 1, Value(1.0));
    ASSERT_TRUE(spectrum->setParameter("data", Value(t)));
    // The unnamed raw value mirrors the table row by row, wl before val, so two rows give four
    // floats.
    EXPECT_EQ(spectrum->getRawValue("").toFloatList(), (std::vector<float>{3.8e-7f, 0.5f, 7.8e-7f, 1.f}));
    EXPECT_FALSE(spectrum->setParameter("nosuch", Value(1.0)));

    GableNode::Ptr bsdf = make("bsdf", "lambertian", "b");
    EXPECT_TRUE(bsdf->setParameter("z", Value(5))) << "sub-parameters of the selected items are set";
    // While the default items are selected x is refused, and the active list below leaves it out.
    // Sub-parameters appear in that list beside the top-level ones.
    EXPECT_FALSE(bsdf->setParameter("x", Value(1.0)));
    std::vector<std::string> active;
    for (const GableParameter& p : bsdf->getActiveParameters())
        active.push_back(p.name());
    EXPECT_EQ(active, (std::vector<std::string>{"gain", "mode", "y", "inner", "z"}));

    GableNode::Ptr out = make("output", "rgb", "o");
    // Raw data is accepted only under a declared name and with a fitting value: notes takes a
    // string but not a number. Reading an unknown name gives a null value rather than a failure.
    EXPECT_FALSE(out->setRawData("undeclared", Value("x")));
    EXPECT_FALSE(out->setRawValue(Value(1.0), "notes"));
    EXPECT_TRUE(out->setRawValue(Value("first"), "notes"));
    EXPECT_TRUE(out->appendRawValue(Value(" second"), "notes"));
    EXPECT_EQ(out->getRawValue("notes").toString(), "first second");
    EXPECT_TRUE(out->getRawValue("none").isNull());

    GableNode::Ptr link = GableNode::createLinked("material", "l", "target material");
    ASSERT_TRUE(link);
    EXPECT_EQ(link->targetParameter(), "target material");
}

TEST_F(GableNodeTest, NumbersOutsideTheirRangeAreTakenAtItsEndAndSaid)
{
    // One attempt to set a number: held is the value the parameter must have afterwards, and said
    // is the exact printed text, empty when nothing may be printed.
    struct Case { const char* node; const char* parameter; Value value; double held; const char* said; };
    // Direction for nextafter. Between 8 and 16 neighbouring floats lie about 0.00000095 apart, so
    // one step above 10 is roughly 10.00000095 and two steps are roughly 10.0000019.
    const float up = INFINITY;
    const Case cases[] = {
        {"b", "gain", Value(-1.0), 0.0, "bsdf \"b\": gain=\"-1\" lies outside 0 to 10, 0 is taken instead\n"},
        {"b", "gain", Value("12.5"), 10.0, "bsdf \"b\": gain=\"12.5\" lies outside 0 to 10, 10 is taken instead\n"},
        {"b", "gain", Value(10.0), 10.0, ""},
        {"b", "gain", Value(0.0), 0.0, ""},
        // An integer of the selected item's sub-parameters.
        {"b", "z", Value(-3), 0.0, "bsdf \"b\": z=\"-3\" lies outside 0 to 9, 0 is taken instead\n"},
        // A limit the engine held in a float and wrote back lies up to one
        // float step off the limit (1e30 as a float is 1.00000002e30): inside.
        {"b", "gain", Value(std::nextafter(10.f, up)), 10.0, ""},
        {"s", "value", Value(1e30f), 1e30, ""},
        // Two steps off is outside (the message rounds the number to 6 digits).
        {"b", "gain", Value(std::nextafter(std::nextafter(10.f, up), up)), 10.0,
         "bsdf \"b\": gain=\"10\" lies outside 0 to 10, 10 is taken instead\n"},
    };
    const std::map<std::string, GableNode::Ptr> nodes = {{"b", make("bsdf", "lambertian", "b")},
                                                         {"s", make("spectrum", "uniform", "s")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toString());
        const GableNode::Ptr& node = nodes.at(c.node);
        // Restarted for every case, so each message is compared alone.
        startNodeLog();
        // A number out of range is not a refusal: the call still succeeds, with the nearest limit
        // stored.
        ASSERT_TRUE(node->setParameter(c.parameter, c.value));
        EXPECT_EQ(nodeLog(), c.said);
        const GableParameter& held = node->parameters().find(c.parameter);
        // The comparison is exact, so a value one float step above a limit must be stored as the
        // limit itself: 1e30f has to read back as the double 1e30.
        EXPECT_EQ(held.type() == GableParameter::Real ? held.real() : double(held.integer()), c.held);
    }
    GableNode::Ptr output = make("output", "rgb", "o");
    startNodeLog();
    ASSERT_TRUE(output->setParameter("quality", Value(150)));
    EXPECT_EQ(output->parameters().find("quality").integer(), 100);
    EXPECT_EQ(nodeLog(), "output \"o\": quality=\"150\" lies outside 0 to 100, 100 is taken instead\n");
}

TEST_F(GableNodeTest, SmartConversionWrapsNodesForASlot)
{
    GableNode::Ptr spectrum = make("spectrum", "uniform", "s");
    // The spectrum is wrapped in layers until it fits: a filtershader in the diffuse slot of a
    // lambertian bsdf, inside a generic material. The outermost node takes over the name.
    GableNode::ConstPtr material = GableNode::smartConversion(spectrum, GableNode::classMask("material"));
    ASSERT_TRUE(material);
    EXPECT_EQ(material->className, "material");
    EXPECT_EQ(material->typeName, "generic");
    EXPECT_EQ(material->name, "s");
    GableNode::ConstPtr bsdf = material->getChild("bsdf", "bsdf");
    ASSERT_TRUE(bsdf);
    EXPECT_EQ(bsdf->typeName, "lambertian");
    ASSERT_TRUE(bsdf->getChild("filtershader", "diffuse"));
    EXPECT_EQ(bsdf->getChild("filtershader", "diffuse")->typeName, "uniform");

    // A node whose class is already in the mask comes back as the same pointer. Null means that no
    // wrapping leads to the wanted class, and null input gives null even with every bit set.
    EXPECT_EQ(GableNode::smartConversion(spectrum, GableNode::classMask("spectrum")), spectrum);
    EXPECT_EQ(GableNode::smartConversion(make("filter", "gain", "f"), GableNode::classMask("material")), nullptr);
    EXPECT_EQ(GableNode::smartConversion(nullptr, ~0ull), nullptr);
}
