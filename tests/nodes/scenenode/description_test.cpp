/*
 * Checks the machine-readable listing of the registered node classes: it is written by
 * writeAllMetatypes or exportListing and read back into a NodeClassDescription. Both encodings,
 * XML and binary, go through the same helpers and must yield equal descriptions. The content is
 * then compared with the live registry and with the parameters, children and raw data that the
 * test types declare. All types must be registered before a listing is written, since it reflects
 * the registry at that moment.
 */
#include <gtest/gtest.h>

#include "gableio/gablereader.h"
#include "gableio/gablewriter.h"
#include "nodes/scenenode/nodeclassdescription.h"
#include "tests/nodes/scenenode/testfamilies.h"

namespace
{
// A paint whose parameters have what the listing leaves out or keeps empty.
class BarePaint : public DeclaredNode<BarePaint, TestPaint>
{
public:
    static constexpr const char* typeNameStatic = "bare";
    explicit BarePaint(const std::string& name) : DeclaredNode(name)
    {
        // The column name must match the one declared for the "empty" table below. The table has a
        // column but no rows, which is the state of a new node.
        m_table = GableTypes::Value::Table{"v"};
    }
    static void declareParameters(Declaration& d)
    {
        d.real("plain", &BarePaint::m_plain); // no unit, no steps
        d.choice("nothing", &BarePaint::m_nothing, {});
        // The member holds an index into the names, so m_flat = 1 is listed with the default "b".
        // For "nothing" there is no name at index 0, and its default is listed as empty text.
        d.choice("flat", &BarePaint::m_flat, {"a", "b"});
        d.table("empty", &BarePaint::m_table, ParameterList{Parameter(Parameter::Integer_t{}, "v", 1, 0, 9)},
                false);
    }
    RawDataTypes rawDataTypes() const override
    {
        return {{"samples", RawFloat}, {"blob", RawBinary}, {"unused", RawNone}};
    }
    double m_plain = 0.0;
    int m_nothing = 0;
    int m_flat = 1;
    GableTypes::Value::Table m_table;
};

std::vector<char> describe(bool xml)
{
    MemoryStream out;
    AbstractSceneNode::writeAllMetatypes(&out, xml);
    return out.getBufferAndClear();
}

// Reads a listing and returns the description even after a failure, so the calling test goes on
// and reports its own mismatches too. The log is captured around the read, and its first message
// becomes the failure text.
NodeClassDescription readBack(const std::vector<char>& bytes)
{
    MemoryStream in(bytes);
    NodeClassDescription d;
    LogScope log;
    const bool ok = d.read(&in);
    const std::vector<std::string> messages = log.taken();
    EXPECT_TRUE(ok) << (messages.empty() ? std::string() : messages.front());
    return d;
}

// Gives null for a missing type as well as for an unknown name. The result points into the type
// entry, so the description must outlive it.
const NodeClassDescription::ParameterEntry* findParameter(const NodeClassDescription::TypeEntry* t,
                                                          const std::string& name)
{
    if (!t)
        return nullptr;
    for (const auto& p : t->parameters)
        if (p.name == name)
            return &p;
    return nullptr;
}

class Description : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        registerTestFamilies();
        AbstractSceneNode::registerType<BarePaint>();
        AbstractSceneNode::registerBuiltInTypes();
    }
};
} // namespace

TEST_F(Description, BothEncodingsReadBackToTheSameListing)
{
    // Equality of the two shows that the encodings agree, not that either is right; the checks
    // against the registry below supply that.
    const NodeClassDescription fromXml = readBack(describe(true));
    const NodeClassDescription fromBinary = readBack(describe(false));
    EXPECT_EQ(fromXml, fromBinary);
    // Every registered class, listed type and alias is there.
    EXPECT_EQ(fromXml.classes.size(), AbstractSceneNode::registeredClasses.size());
    for (const auto& [name, info] : AbstractSceneNode::registeredClasses) {
        SCOPED_TRACE(name);
        // Must be asserted before at(), which throws on an unknown key. The types are compared by
        // index further down, so the listing also has to keep the registry's order.
        ASSERT_TRUE(fromXml.classes.count(name));
        const auto& listed = fromXml.classes.at(name);
        EXPECT_EQ(listed.defaultType, info.defaultType);
        ASSERT_EQ(listed.types.size(), info.listedTypes.size());
        for (size_t i = 0; i < listed.types.size(); ++i)
            EXPECT_EQ(listed.types[i].name, info.listedTypes[i]);
    }
    EXPECT_EQ(fromXml.aliases.size(), AbstractSceneNode::registeredClassAliases.size());
    EXPECT_EQ(fromXml.aliases.at("layerset"), "layer");
    EXPECT_EQ(fromXml.aliases.at("postprocessing"), "output");
    const auto& paint = fromXml.classes.at("testpaint");
    EXPECT_EQ(paint.defaultType, "flat");
    EXPECT_EQ(paint.mask, 0u);
    EXPECT_EQ(fromXml.classes.at("layer").mask, 128u);
    EXPECT_EQ(fromXml.classes.at("output").mask, 8192u);
    EXPECT_EQ(fromXml.classes.at("postprocessing").types.size(), 0u); // no listed types
    // The engine's families are listed too.
    ASSERT_TRUE(fromXml.classes.count("spectrum"));
    EXPECT_EQ(fromXml.classes.at("spectrum").defaultType, "blackbody");
    EXPECT_EQ(fromXml.classes.at("spectrum").mask, 1048576u);
    EXPECT_TRUE(fromXml.findType("spectrum", "linked"));
    EXPECT_FALSE(fromXml.findType("spectrum", "peak")); // legacy names are not listed
}

TEST_F(Description, TypesListTheirParametersChildrenAndRawData)
{
    const NodeClassDescription d = readBack(describe(false));

    const auto* disc = d.findType("testshape", "disc");
    ASSERT_TRUE(disc);
    // Family parameters first, then the class's own, not flattened: the
    // conditional "height" is listed under its choice only.
    ASSERT_EQ(disc->parameters.size(), 3u);
    EXPECT_EQ(disc->parameters[0].name, "visible");
    EXPECT_EQ(disc->parameters[0].type, "boolean");
    const auto& radius = disc->parameters[1];
    EXPECT_EQ(radius.type, "real");
    EXPECT_EQ(radius.attributes.at("default"), "1");
    EXPECT_EQ(radius.attributes.at("max"), "100");
    EXPECT_EQ(radius.attributes.at("decimals"), "3");
    EXPECT_EQ(radius.attributes.at("unit"), "m");
    EXPECT_EQ(radius.attributes.at("stepincrement"), "0.1");
    const auto& mode = disc->parameters[2];
    EXPECT_EQ(mode.type, "list");
    // Each choice is a pair of its name and the parameters that apply while it is chosen. The
    // first has none, the second brings "height", which is why the flat count above is three and
    // not four.
    ASSERT_EQ(mode.choices.size(), 2u);
    EXPECT_TRUE(mode.choices[0].second.empty());
    ASSERT_EQ(mode.choices[1].second.size(), 1u);
    EXPECT_EQ(mode.choices[1].second[0].name, "height");
    ASSERT_EQ(disc->fixedChildren.size(), 1u);
    // The order is class, type, name. The type "void" tells that the slot is empty in a new node;
    // "base" of the full shape starts with a flat paint instead.
    EXPECT_EQ(disc->fixedChildren[0], (NodeClassDescription::ChildEntry{"testpaint", "void", "tint"}));
    EXPECT_TRUE(disc->listClass.empty());

    const auto* full = d.findType("testshape", "full");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->listClass, "testshape");
    EXPECT_EQ(full->listPrefix, "item");
    ASSERT_EQ(full->fixedChildren.size(), 2u); // the list placeholder is not a fixed child
    EXPECT_EQ(full->fixedChildren[1], (NodeClassDescription::ChildEntry{"testpaint", "flat", "base"}));
    struct Kind
    {
        const char* name;
        const char* type;
        const char* attribute;
        const char* value;
    };
    // One or two telling attributes for each kind of parameter, all compared as text. Values with
    // several parts are joined by blanks, as in "1 0 0 1" for the 2x2 matrix, and a color ends
    // with the name of its color space.
    const Kind kinds[] = {
        {"caption", "label", "text", "A shape with every kind"},
        {"count", "integer", "min", "-5"},
        {"title", "string", "default", "full"},
        {"other", "link", "class", "testshape"},
        {"path", "path", "extensions", "png exr"},
        {"enabled", "boolean", "default", "true"},
        {"axis", "vector", "normalized", "true"},
        {"tone", "rgb", "default", "0.5 0.25 0.125"},
        {"shade", "color", "native", "sRGB"},
        {"shade", "color", "default", "255 128 0 sRGB"},
        {"uvmap", "mat2x2", "default", "1 0 0 1"},
        {"frame", "mat3x3", "default", "1 0 0 0 1 0 0 0 1"},
        {"curve", "table", "extensible", "true"},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(std::string(k.name) + " " + k.attribute);
        const auto* p = findParameter(full, k.name);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->type, k.type);
        ASSERT_TRUE(p->attributes.count(k.attribute));
        EXPECT_EQ(p->attributes.at(k.attribute), k.value);
    }
    const auto* curve = findParameter(full, "curve");
    ASSERT_EQ(curve->columns.size(), 3u);
    EXPECT_EQ(curve->columns[2].type, "label");
    EXPECT_TRUE(curve->values.empty()); // a new node's table has no rows
    EXPECT_FALSE(findParameter(full, "magnify")); // aliases are never listed

    const auto* bare = d.findType("testpaint", "bare");
    ASSERT_TRUE(bare);
    const auto* plain = findParameter(bare, "plain");
    EXPECT_FALSE(plain->attributes.count("unit"));
    EXPECT_FALSE(plain->attributes.count("stepincrement"));
    EXPECT_FALSE(plain->attributes.count("stepbase"));
    const auto* nothing = findParameter(bare, "nothing");
    EXPECT_EQ(nothing->attributes.at("default"), "");
    EXPECT_TRUE(nothing->choices.empty());
    const auto* flat = findParameter(bare, "flat");
    EXPECT_EQ(flat->attributes.at("default"), "b");
    ASSERT_EQ(flat->choices.size(), 2u);
    EXPECT_TRUE(flat->choices[1].second.empty()); // no conditional lists declared
    // The entry declared as RawNone is left out, so two of the three declared names remain.
    EXPECT_EQ(bare->rawData, (std::map<std::string, std::string>{{"samples", "float"}, {"blob", "binary"}}));

    const auto* linked = d.findType("testpaint", "linked");
    ASSERT_TRUE(linked);
    // A linked node has "target" as its sole parameter, and the class attribute limits it to the
    // link's own class.
    ASSERT_EQ(linked->parameters.size(), 1u);
    EXPECT_EQ(linked->parameters[0].name, "target");
    EXPECT_EQ(linked->parameters[0].type, "link");
    EXPECT_EQ(linked->parameters[0].attributes.at("class"), "testpaint");
    EXPECT_TRUE(linked->fixedChildren.empty());
}

TEST_F(Description, TableValuesAreListedCellByCell)
{
    // A table parameter of a node made by a factory that fills rows.
    Parameter table(Parameter::TableList_t{}, "t",
                    ParameterList{Parameter(Parameter::Integer_t{}, "a", 0, 0, 9),
                                  Parameter(Parameter::Integer_t{}, "b", 0, 0, 9)},
                    false);
    // Two rows are filled, (1, 2) and (3, 4), so each cell has a value of its own and a mixed-up
    // order would show.
    GableTypes::Value::Table source{"a", "b"};
    source.insert("a", 0, GableTypes::Value(1));
    source.insert("b", 0, GableTypes::Value(2));
    source.insert("a", 1, GableTypes::Value(3));
    source.insert("b", 1, GableTypes::Value(4));
    ASSERT_TRUE(table.setValue(GableTypes::Value(source)));
    for (bool xml : {true, false}) {
        SCOPED_TRACE(xml);
        MemoryStream out;
        {
            // The class and type elements are written by hand because exportListing writes just
            // the parameter, while findType needs both names around it. The two endElement calls
            // close the type first, then the class.
            auto writer = GableIO::Writer::createFromFormat(&out, xml ? "lyxml" : "lybin");
            writer->openScene("lyricroot");
            writer->startElement("class");
            writer->addAttribute("name", GableTypes::Value("c"));
            writer->startElement("type");
            writer->addAttribute("name", GableTypes::Value("t"));
            table.exportListing(writer.get());
            writer->endElement();
            writer->endElement();
            writer->closeScene();
        }
        const NodeClassDescription d = readBack(out.getBufferAndClear());
        const auto* t = d.findType("c", "t");
        ASSERT_TRUE(t);
        ASSERT_EQ(t->parameters.size(), 1u);
        // The cells are listed row by row; column by column would give 1, 3, 2, 4.
        EXPECT_EQ(t->parameters[0].values, (std::vector<std::string>{"1", "2", "3", "4"}));
    }
}

TEST_F(Description, NotADescriptionIsAnError)
{
    LogScope log;
    const std::string text = "not a document";
    MemoryStream in(std::vector<char>(text.begin(), text.end()));
    NodeClassDescription d;
    // Bytes that no reader recognizes must lead to false and a log line, not to an empty
    // description that looks like a success.
    EXPECT_FALSE(d.read(&in));
    EXPECT_TRUE(log.contains("NodeClassDescription::read : not a scene document"));
}
