/*
 * Checks how nodes are written to scene documents and read back, in XML and in binary. The helpers
 * form a loop: a node is written to bytes, or a document is composed as text, and readFirst turns
 * it into a node or an error message. Besides round trips, the cases cover the layout of the
 * output, error texts, content rules, the nesting limit, links and the conversions that depend on
 * the document's version. For those conversions a recording node takes the place of the real
 * types, in a registry that is swapped in for this suite and put back at its end.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "gableio/gablereader.h"
#include "gableio/gablewriter.h"
#include "tests/nodes/scenenode/testfamilies.h"

using GableTypes::Value;

namespace
{
// A node of any class and type, registered by name: it records the
// parameters it is given and takes every child, so that the conversions of
// older documents can be watched without the real families.
class ProbeNode : public AbstractSceneNode
{
public:
    ProbeNode(const std::string& name, const std::string& classAndType) : AbstractSceneNode(name)
    {
        // The argument is split at the first slash: "intlaw/advfoil" gives the class "intlaw" and
        // the type "advfoil". Without a slash, npos + 1 wraps to 0 and both members get the whole
        // text.
        const size_t slash = classAndType.find('/');
        m_class = classAndType.substr(0, slash);
        m_type = classAndType.substr(slash + 1);
    }
    static std::shared_ptr<AbstractSceneNode> make(const std::string& name, const std::string& argument)
    {
        return std::make_shared<ProbeNode>(name, argument);
    }
    AbstractSceneNode* clone() const override { return new ProbeNode(*this); }
    const std::string& className() const override { return m_class; }
    std::string typeName() const override { return m_type; }
    ParameterList parameters() const override
    {
        // The names come out in sorted order, since params is a map, and each value is shown as a
        // string parameter whatever kind it was given as.
        ParameterList list;
        for (const auto& [k, v] : params)
            list.append(Parameter(Parameter::String_t{}, k, v));
        return list;
    }
    bool setParameter(const std::string& name, const Value& value) override
    {
        // This one name is turned down so that a probe can also play a node that lacks a
        // parameter. Any other value is kept as text, and a later one replaces an earlier one of
        // the same name.
        if (name == "refused")
            return false;
        params[name] = value.toString(nullptr, 0, "\n");
        return true;
    }
    bool setUnassignedChild(const ConstPtr& child) override
    {
        if (child->className() == "refused")
            return false;
        // The child becomes a new voidable slot. That is why the conversion tests find the
        // children of a probe through fixedChildren() and getChild().
        return addChild(child, true);
    }
    std::map<std::string, std::string> params;

private:
    std::string m_class;
    std::string m_type;
};

void registerProbe(const char* cls, const char* type)
{
    // One factory serves all probes. The registry hands it the argument stored here, and from that
    // text each node learns which class and type it has to report.
    NodeTypeInfo info;
    info.argumentFactory = &ProbeNode::make;
    info.argument = std::string(cls) + "/" + type;
    AbstractSceneNode::registerClassType(cls, type, info, true);
}

// A paint with one real and one table: the real stays an attribute.
class TablePaint : public DeclaredNode<TablePaint, TestPaint>
{
public:
    static constexpr const char* typeNameStatic = "tabled";
    // The column has to be named like the one declared for "rows", as the cells are inserted and
    // read by column name.
    explicit TablePaint(const std::string& name) : DeclaredNode(name) { m_rows = GableTypes::Value::Table{"x"}; }
    static void declareParameters(Declaration& d)
    {
        d.real("gain", &TablePaint::m_gain).range(0.0, 5.0).decimals(2);
        d.table("rows", &TablePaint::m_rows, ParameterList{Parameter(Parameter::Real_t{}, "x", 0.0, 0.0, 9.0, 2)},
                false);
    }
    double m_gain = 1.0;
    GableTypes::Value::Table m_rows;
};

class Documents : public ::testing::Test
{
protected:
    // The probes stand in for the engine's own types of those names, so the
    // suite reads with a registry of its own: suites of the same process
    // that registered the built-in types first get theirs back afterwards.
    static void SetUpTestSuite()
    {
        // The order matters: the registry is copied first, then cleared, then filled. Clearing
        // earlier would lose the types that other suites of this process rely on, and
        // TearDownTestSuite would restore an empty registry.
        savedClasses() = AbstractSceneNode::registeredClasses;
        savedAliases() = AbstractSceneNode::registeredClassAliases;
        AbstractSceneNode::registeredClasses.clear();
        AbstractSceneNode::registeredClassAliases.clear();
        registerTestFamilies();
        AbstractSceneNode::registerType<TablePaint>();
        // These are the names that a conversion can end at, along with those that must stay as
        // they are when a version gate does not apply, such as "bumpmap" and "blend". Retired
        // names like "stacker" or "switchnormal" are absent on purpose of the error cases: if no
        // conversion replaces them, reading must fail with a wrong type.
        const char* probes[][2] = {
            {"intlaw", "advfoil"},   {"intlaw", "stacker_never"},
            {"image", "file"},              {"normalshader", "heightmap"}, {"normalshader", "switch"},
            {"normalshader", "uniform"},    {"normalshader", "blend"}, {"normalshader", "bumpmap"},
            {"filter", "noisekiller"},      {"bsdf", "switch"},        {"bsdf", "blend"},
            {"bsdf", "lambertian"},         {"bsdf", "coateddiffuse"}, {"material", "generic"},
            {"environment", "envmap"},      {"environment", "uniform"}, {"scalarshader", "uniform"},
            {"instrument", "cam"},          {"medium", "simple"},      {"medium", "linked"},
            {"dielectricfunc", "na"},       {"dielectricfunc", "nk"},  {"dielectricfunc", "linked"},
            {"spectrum", "uniform"},        {"setup", "default"},      {"refused", "x"},
        };
        for (const auto& p : probes)
            registerProbe(p[0], p[1]);
    }
    static void TearDownTestSuite()
    {
        // Both maps go back together, as an alias refers to a class by its name and the two have
        // to fit each other.
        AbstractSceneNode::registeredClasses = savedClasses();
        AbstractSceneNode::registeredClassAliases = savedAliases();
    }
    static decltype(AbstractSceneNode::registeredClasses)& savedClasses()
    {
        // A static inside a function is made on the first call, and each call returns the same
        // object. So what SetUpTestSuite stores is what TearDownTestSuite finds.
        static decltype(AbstractSceneNode::registeredClasses) saved;
        return saved;
    }
    static decltype(AbstractSceneNode::registeredClassAliases)& savedAliases()
    {
        static decltype(AbstractSceneNode::registeredClassAliases) saved;
        return saved;
    }

    // Reads the first node element of a document.
    static AbstractSceneNode::Ptr readFirst(const std::string& document, std::string* error = nullptr,
                                            bool permissive = true)
    {
        MemoryStream stream(std::vector<char>(document.begin(), document.end()));
        std::unique_ptr<GableIO::Reader> reader = GableIO::Reader::createFormatReader(&stream, true);
        if (!reader) {
            if (error)
                *error = "no reader";
            return nullptr;
        }
        // Has to be set before reading starts. When it is false, a warning that would otherwise
        // just be logged ends the reading with an error.
        reader->permissive = permissive;
        AbstractSceneNode::Ptr node;
        if (reader->openScene("lyricroot")) {
            // Skips whatever stands before the first element, then reads that one node and stops;
            // later siblings are ignored. If the scene cannot be opened or an error comes first,
            // the node stays null.
            while (!reader->atEnd() && !reader->hasError()) {
                reader->readNext();
                if (reader->isStartElement()) {
                    node = AbstractSceneNode::readNodeFromScene(reader.get());
                    break;
                }
            }
        }
        // On success the text is cleared, so a caller can use one string for several documents
        // without seeing an old message.
        if (error)
            *error = reader->hasError() ? reader->errorString() : std::string();
        return node;
    }
    // The default version is later than each version used in the conversion tests, so documents
    // without an explicit version are read as current ones and none of those conversions touches
    // them.
    static std::string xmlDocument(const std::string& body, const char* version = "12.2.8")
    {
        return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<lyricroot version=\"") + version + "\">\n" +
               body + "\n</lyricroot>\n";
    }
    static std::string write(const AbstractSceneNode& node, const char* format)
    {
        MemoryStream stream;
        {
            // The inner block ends the life of the writer before the bytes are taken from the
            // stream it writes to.
            std::unique_ptr<GableIO::Writer> writer = GableIO::Writer::createFromFormat(&stream, format);
            writer->openScene("lyricroot");
            node.writeToScene(writer.get(), "");
            writer->closeScene();
        }
        const std::vector<char> bytes = stream.getBufferAndClear();
        return std::string(bytes.begin(), bytes.end());
    }
    static size_t count(const std::string& text, const std::string& what)
    {
        size_t n = 0;
        // The search goes on one character after the last hit, so overlapping hits count too.
        // Callers pass a trailing blank, as in "<row ", which keeps longer element names out of
        // the count.
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
    static std::string probeParam(const AbstractSceneNode::Ptr& node, const char* name)
    {
        // The cast gives null for a null node and for a node that is no probe, so both read as
        // "<unset>", just like a parameter that was not given.
        auto* probe = dynamic_cast<ProbeNode*>(node.get());
        if (!probe || !probe->params.count(name))
            return "<unset>";
        return probe->params.at(name);
    }

    // A shape with every parameter kind, a child in a slot and list members.
    static AbstractSceneNode::Ptr richShape()
    {
        // Nearly every member gets a value that differs from its default, so that a value lost on
        // the way shows up in the second writing. The title holds quotes, an ampersand and angle
        // brackets, which XML has to escape.
        auto shape = AbstractSceneNode::createObject("testshape", "full", "rich");
        auto* full = dynamic_cast<FullShape*>(shape.get());
        full->m_scale = -2.5;
        full->m_count = 42;
        full->m_title = "with \"quotes\" & <angles>";
        full->m_other = "elsewhere";
        // No such file exists. Reading the parameter logs a complaint, but the value is kept, so
        // the round trip still matches.
        full->m_file = "textures/none.png";
        full->m_enabled = false;
        full->m_axis = GableMath::Vec3<float>(0.f, 1.f, 0.f);
        full->m_style = 1;
        full->m_rings = 7;
        full->m_table.insert("wavelength", 0, Value(4e-7));
        full->m_table.insert("value", 0, Value(0.5));
        full->m_table.insert("wavelength", 1, Value(7e-7));
        full->m_table.insert("value", 1, Value(2.0));
        // The same text goes into both rows, because the writer leaves label columns out of the
        // rows and nothing in the document could bring back differing notes.
        full->m_table.insert("note", 1, Value("a label column"));
        full->m_table.insert("note", 0, Value("a label column"));
        full->m_mat3 = {1, 2, 3, 4, 5, 6, 7, 8, 9};
        // Zero is the smallest id used here that must be written; -1 stands for no id and is left
        // out, so the two must not be confused.
        shape->setId(0);
        shape->setComment("first line\nsecond line");
        shape->setChild(AbstractSceneNode::createObject("testpaint", "flat", "paint"));
        auto disc = AbstractSceneNode::createObject("testshape", "disc", "item1");
        // Choosing "dome" makes the conditional "height" active, so the nested disc also covers a
        // parameter that exists under one choice alone.
        disc->setParameter("mode", Value("dome"));
        disc->setChild(AbstractSceneNode::createObject("testpaint", "layered", "tint"));
        shape->setChild(disc);
        // The link is left without a target node, so it is written as a link with the name
        // "somewhere" and not as a copy of a target.
        shape->setChild(AbstractSceneNode::createLinked("testshape", "item2", "somewhere"));
        return shape;
    }
};
} // namespace

TEST_F(Documents, EveryKindRoundTripsThroughBothEncodings)
{
    LogScope log;
    const auto shape = richShape();
    for (const char* format : {"lybin", "lyxml"}) {
        SCOPED_TRACE(format);
        const std::string first = write(*shape, format);
        std::string error;
        auto back = readFirst(first, &error);
        ASSERT_TRUE(back) << error;
        // The node read back is written again and both texts must match byte for byte. That covers
        // parameters, children, id and comment at once; the checks after it tell which part went
        // wrong.
        EXPECT_EQ(write(*back, format), first);
        EXPECT_EQ(back->comment(), shape->comment());
        EXPECT_EQ(back->id(), 0);
        // The parameters read back are the ones written.
        const ParameterList a = shape->getActiveParameters(), b = back->getActiveParameters();
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i) {
            SCOPED_TRACE(a[i]->name());
            // A table has no useful comparison as text here, so it is checked by row count and
            // cell further down.
            if (a[i]->type() != Parameter::TableList) {
                EXPECT_EQ(a[i]->value().toString(), b[i]->value().toString());
            }
        }
        const auto& table = dynamic_cast<FullShape&>(*back).m_table;
        ASSERT_EQ(table.numRows(), 2u);
        EXPECT_DOUBLE_EQ(table.at("value", 1).toNumber<double>(), 2.0);
        ASSERT_EQ(back->listChildren().size(), 2u);
        EXPECT_EQ(back->listChildren()[0]->getChild<TestPaint>("tint")->typeName(), "layered");
        EXPECT_EQ(back->listChildren()[1]->targetParameter(), "somewhere");
    }
    EXPECT_TRUE(log.contains("Cannot locate resource file textures/none.png"));
}

TEST_F(Documents, AtMostFourParametersAreAttributes)
{
    struct Case
    {
        const char* what;
        AbstractSceneNode::Ptr node;
        size_t prm;
        size_t param;
        const char* attribute; // expected in the start tag
    };
    // With "dome" the active parameters are visible, radius, mode and height, exactly the four
    // that may still be attributes. The many-parameter shape goes over that limit and gets one prm
    // element for each plain parameter.
    auto dome = AbstractSceneNode::createObject("testshape", "disc", "d");
    dome->setParameter("mode", Value("dome")); // four active parameters
    auto tabled = AbstractSceneNode::createObject("testpaint", "tabled", "t");
    // The name stays in the start tag in all cases. A table needs its own param element even if
    // there is just one other parameter, and that does not push "gain" out of the start tag.
    const Case cases[] = {
        {"four", dome, 0, 0, "height=\"0.5\""},
        {"many", richShape(), 15, 1, "name=\"rich\""},
        {"table beside one", tabled, 0, 1, "gain=\"1\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string xml = write(*c.node, "lyxml");
        EXPECT_EQ(count(xml, "<prm "), c.prm) << xml;
        EXPECT_EQ(count(xml, "<param "), c.param);
        EXPECT_NE(xml.find(c.attribute), std::string::npos) << xml;
    }
    // Label columns are left out of the rows, one row per table row.
    const std::string rich = write(*richShape(), "lyxml");
    EXPECT_EQ(count(rich, "<row "), 2u);
    EXPECT_EQ(count(rich, "note="), 0u);
    // Empty slots leave no trace; a "default" type is not written; id -1 is not written.
    // (The setup's own start tag only: its fixed children carry types of their own.)
    auto setup = AbstractSceneNode::createObject("setup", "default", "s");
    const std::string setupXml = write(*setup, "lyxml");
    // Cuts out the text from "<setup" up to the first ">", so that type and id attributes of the
    // child elements cannot spoil the two checks.
    const size_t setupStart = setupXml.find("<setup");
    ASSERT_NE(setupStart, std::string::npos) << setupXml;
    const std::string setupTag = setupXml.substr(setupStart, setupXml.find('>', setupStart) - setupStart);
    EXPECT_EQ(setupTag.find("type="), std::string::npos) << setupTag;
    EXPECT_EQ(setupTag.find("id="), std::string::npos) << setupTag;
    // The disc has a voidable "tint" slot that nothing was put into, so not even its name may turn
    // up in the output.
    const std::string discXml = write(*dome, "lyxml");
    EXPECT_EQ(discXml.find("tint"), std::string::npos);
}

TEST_F(Documents, DocumentErrorsCarryTheSystemsWords)
{
    struct Case
    {
        const char* what;
        std::string body;
        const char* error; // the reader's error, "" for none
        const char* logged; // a log line, "" for none
    };
    // An entry names an error, a log line or both. Errors stop the reading and leave no node,
    // while a pure log line is a warning: the node is still built, without the attribute or child
    // in question. In the row case the general message is the error and the name of the table goes
    // to the log.
    const Case cases[] = {
        {"no name", "<testpaint type=\"flat\"/>", "<testpaint> element has no 'name' attribute", ""},
        {"control character", "<testpaint type=\"flat\" name=\"a&#9;b\"/>", "Wrong object name : \"a\tb\"", ""},
        {"unknown type", "<testpaint type=\"nosuch\" name=\"a\"/>", "Wrong testpaint type : \"nosuch\"", ""},
        {"bad id", "<testpaint name=\"a\" id=\"x\"/>", "Wrong id", ""},
        {"unknown element", "<testpaint name=\"a\"><foo/></testpaint>", "Unexpected or wrong format <foo>", ""},
        {"param without list type", "<testpaint name=\"a\"><param name=\"p\"/></testpaint>",
         "Unexpected or wrong format <param>", "Missing parameter type"},
        {"table without name", "<testpaint type=\"tabled\" name=\"a\"><param type=\"list\"/></testpaint>",
         "<parameter> element has no 'name' attribute", ""},
        {"bad row content",
         "<testpaint type=\"tabled\" name=\"a\"><param type=\"list\" name=\"rows\"><row x=\"1\"><x/></row></param>"
         "</testpaint>",
         "Error in row", "Bad table parameter values : rows"},
        {"bad table parameter",
         "<testpaint type=\"tabled\" name=\"a\"><param type=\"list\" name=\"nosuch\"><row x=\"1\"/></param>"
         "</testpaint>",
         "Unexpected or wrong format <param>", "Bad table parameter \"nosuch\""},
        {"bad parameter", "<testpaint name=\"a\" gray=\"abc\" shade=\"1\"/>", "Bad parameter : gray=\"abc\"", ""},
        // A flag is one of the words of a boolean (lower case), whatever
        // its node's setter would take.
        {"word for a flag", "<testpaint name=\"a\" glossy=\"maybe\"/>", "Bad parameter : glossy=\"maybe\"", ""},
        {"flag in capitals", "<testpaint name=\"a\" glossy=\"TRUE\"/>", "Bad parameter : glossy=\"TRUE\"", ""},
        {"attribute of no parameter", "<testpaint name=\"a\" nosuch=\"1\"/>", "",
         "Bad parameter : nosuch=\"1\" (testpaint \"a\" has no such parameter)"},
        {"child not assignable", "<testshape name=\"d\"><testpaint name=\"nosuch\"/></testshape>", "",
         "testpaint \"nosuch\" not assignable to testshape (wrong name or type)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new capture for each case, so a line logged by an earlier case cannot satisfy a later
        // one.
        LogScope log;
        std::string error;
        auto node = readFirst(xmlDocument(c.body), &error);
        EXPECT_EQ(error, c.error);
        // An expected text that is not empty means that no node may come back; the test on the
        // first character tells empty text from a message.
        EXPECT_EQ(node == nullptr, *c.error != 0);
        if (*c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << c.logged;
        }
    }
    // The words of a boolean read as what they say.
    for (const auto& [word, glossy] : std::vector<std::pair<std::string, bool>>{
             {"true", true}, {"yes", true}, {"on", true}, {"1", true},
             {"false", false}, {"no", false}, {"off", false}, {"0", false}}) {
        SCOPED_TRACE(word);
        std::string error;
        auto node = readFirst(xmlDocument("<testpaint name=\"a\" glossy=\"" + word + "\"/>"), &error);
        ASSERT_TRUE(node) << error;
        // A cast to a reference throws on a node of another type, so a wrong default type would
        // fail the test rather than be read through a null pointer.
        EXPECT_EQ(dynamic_cast<FlatPaint&>(*node).m_glossy, glossy);
    }
    // A reader that admits no warnings stops at the unassignable child.
    std::string error;
    // The same document as the last case in the table above, where it gave a node and a log line.
    EXPECT_FALSE(readFirst(xmlDocument("<testshape name=\"d\"><testpaint name=\"nosuch\"/></testshape>"), &error,
                           false));
    EXPECT_EQ(error, "Aborted due to unallowed warnings");
}

TEST_F(Documents, ContentRules)
{
    // One document for several rules. The id takes the leading digits of "12abc", whereas "x" with
    // none is an error. The name "#" asks for the next list name, and as layer2 is there it
    // becomes layer3. The void child leaves no member behind, the two comments are joined by a
    // line break, and the prm element sets a parameter just as an attribute would.
    auto node = readFirst(xmlDocument("<testpaint type=\"layered\" name=\"s\" id=\"12abc\"><!--one-->"
                                      "<testpaint name=\"layer2\"/><testpaint name=\"#\" gray=\"0.25\"/>"
                                      "<testpaint name=\"x\" type=\"void\"/><!--two-->"
                                      "<prm count=\"4\"/></testpaint>"));
    ASSERT_TRUE(node);
    EXPECT_EQ(node->id(), 12);
    EXPECT_EQ(node->comment(), "one\ntwo");
    ASSERT_EQ(node->listChildren().size(), 2u);
    EXPECT_EQ(node->listChildren()[1]->name(), "layer3");
    EXPECT_EQ(node->parameters().find("count").intValue(), 4);

    // Children take effect in document order: the delete element comes last and removes the layer1
    // read before it. What remains is layer2 under its old name, with no renumbering.
    auto removed = readFirst(xmlDocument("<testpaint type=\"layered\" name=\"s\"><testpaint name=\"layer1\"/>"
                                         "<testpaint name=\"layer2\"/><testpaint name=\"layer1\" type=\"delete\"/>"
                                         "</testpaint>"));
    ASSERT_TRUE(removed);
    ASSERT_EQ(removed->listChildren().size(), 1u);
    EXPECT_EQ(removed->listChildren()[0]->name(), "layer2");

    // A float id is cut; a row without cells still counts.
    auto floatId = AbstractSceneNode::createObject("testpaint", "tabled", "t");
    auto* tabled = dynamic_cast<TablePaint*>(floatId.get());
    // Inserting at row 1 leaves row 0 without a cell. The table still counts two rows, and the
    // empty one must survive the round trip or the value 3.0 would move up.
    tabled->m_rows.insert("x", 1, Value(3.0));
    MemoryStream stream;
    {
        auto writer = GableIO::Writer::createFromFormat(&stream, "lybin");
        writer->openScene("lyricroot");
        // The start tag is written by hand so that the id can be a real number, which the node
        // itself would not write. Attributes come before writeToSceneInternal, which adds the
        // node's own content to the open element.
        writer->startElement("testpaint");
        writer->addAttribute("type", Value("tabled"));
        writer->addAttribute("name", Value("t"));
        writer->addAttribute("id", Value(3.7));
        floatId->writeToSceneInternal(writer.get());
        writer->endElement();
        writer->closeScene();
    }
    const std::vector<char> bytes = stream.getBufferAndClear();
    std::string error;
    auto back = readFirst(std::string(bytes.begin(), bytes.end()), &error);
    ASSERT_TRUE(back) << error;
    // 3.7 is cut to 3, not rounded to 4.
    EXPECT_EQ(back->id(), 3);
    EXPECT_EQ(dynamic_cast<TablePaint&>(*back).m_rows.numRows(), 2u);
}

TEST_F(Documents, NestingDeeperThan256LevelsIsRefused)
{
    // Builds a chain in which each layered paint is the one child of the paint before it. The name
    // "#" is replaced by the list of the parent, so the same text works at every level.
    auto nested = [](int levels) {
        std::string body;
        for (int i = 0; i < levels; ++i)
            body += "<testpaint type=\"layered\" name=\"#\">";
        for (int i = 0; i < levels; ++i)
            body += "</testpaint>";
        return body;
    };
    // Inside the root element 255 levels of nodes are the deepest a
    // document holds; anything deeper is a document error, never a crash.
    std::string error;
    EXPECT_TRUE(readFirst(xmlDocument(nested(255)), &error)) << error;
    // With the root element these make 258, 301 and 5001 levels. The deepest one shows that the
    // limit is counted while reading, since the document has to be refused with a message as well.
    for (int levels : {257, 300, 5000}) {
        SCOPED_TRACE(levels);
        EXPECT_FALSE(readFirst(xmlDocument(nested(levels)), &error));
        EXPECT_FALSE(error.empty());
    }
}

TEST_F(Documents, OlderDocumentsAreConverted)
{
    struct Case
    {
        const char* version;
        const char* body;
        const char* className;
        const char* type;
        const char* name;
    };
    // Most conversions appear with a version on either side of their gate. "denoise" and
    // "switchnormal" show just the old side here. The pair of i0 entries shows the pattern: 5.1.1
    // renames it to "external", 5.1.2 leaves it alone. For the blend BSDF the gate is not enough:
    // before 5.4.0 it turns into "switch" if forcestep is true and stays "blend" if it is false.
    const Case cases[] = {
        {"5.0.0", "<postprocessing type=\"rgbimage\" name=\"postprocessing\"/>", "", "rgbimage", "output"},
        {"5.0.1", "<postprocessing type=\"rgbimage\" name=\"postprocessing\"/>", "", "rgbimage", "postprocessing"},
        {"5.1.1", "<intlaw type=\"advfoil\" name=\"i0\"/>", "intlaw", "advfoil", "external"},
        {"5.1.1", "<intlaw type=\"advfoil\" name=\"i1\"/>", "intlaw", "advfoil", "internal"},
        {"5.1.2", "<intlaw type=\"advfoil\" name=\"i0\"/>", "intlaw", "advfoil", "i0"},
        {"5.0.0", "<image name=\"m\"/>", "image", "file", "m"},
        {"5.0.1", "<intlaw type=\"stacker\" name=\"s\"/>", "intlaw", "advfoil", "s"},
        {"5.0.1", "<normalshader type=\"bumpmap\" name=\"b\"/>", "normalshader", "heightmap", "b"},
        {"5.0.2", "<normalshader type=\"bumpmap\" name=\"b\"/>", "normalshader", "bumpmap", "b"},
        {"5.1.1", "<filter type=\"denoise\" name=\"f\"/>", "filter", "noisekiller", "f"},
        {"5.3.9", "<bsdf type=\"blend\" forcestep=\"true\" name=\"b\"/>", "bsdf", "switch", "b"},
        {"5.3.9", "<bsdf type=\"blend\" forcestep=\"false\" name=\"b\"/>", "bsdf", "blend", "b"},
        {"5.4.0", "<bsdf type=\"blend\" forcestep=\"true\" name=\"b\"/>", "bsdf", "blend", "b"},
        {"9.9.9", "<normalshader type=\"switchnormal\" name=\"n\"/>", "normalshader", "switch", "n"},
        {"9.9.9", "<normalshader type=\"uniformnormal\" name=\"n\"/>", "normalshader", "uniform", "n"},
        {"9.9.9", "<normalshader type=\"blendnormal\" name=\"n\"/>", "normalshader", "blend", "n"},
        {"3.9.9", "<material type=\"lambertian\" name=\"m\"/>", "material", "generic", "m"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + c.body);
        std::string error;
        auto node = readFirst(xmlDocument(c.body, c.version), &error);
        ASSERT_TRUE(node) << error;
        // An empty class name leaves the class unchecked for that entry, while type and name are
        // compared in each case.
        if (*c.className) {
            EXPECT_EQ(node->className(), c.className);
        }
        EXPECT_EQ(node->typeName(), c.type);
        EXPECT_EQ(node->name(), c.name);
    }
    // Gates that end in an error.
    std::string error;
    // From 10.0.0 on the old name is no longer translated, so it reaches the registry lookup as it
    // stands and fails there. The same entry with 9.9.9 is accepted above.
    EXPECT_FALSE(readFirst(xmlDocument("<normalshader type=\"switchnormal\" name=\"n\"/>", "10.0.0"), &error));
    EXPECT_EQ(error, "Wrong normalshader type : \"switchnormal\"");
    EXPECT_FALSE(readFirst(xmlDocument("<intlaw type=\"stacker\" name=\"s\"/>", "5.0.2"), &error));
    EXPECT_EQ(error, "Wrong intlaw type : \"stacker\"");
    // The version decides which check speaks first: at 4.2.0 a missing name is let through and the
    // empty type is reported, at 5.0.1 the missing name is.
    EXPECT_FALSE(readFirst(xmlDocument("<globalsettings/>", "4.2.0"), &error));
    EXPECT_EQ(error, "Wrong globalsettings type : \"\"");
    EXPECT_FALSE(readFirst(xmlDocument("<globalsettings/>", "5.0.1"), &error));
    EXPECT_EQ(error, "<globalsettings> element has no 'name' attribute");
    // A document without a version counts as older than every gate... and
    // is refused by openScene, so the gates are only met with a version.

    // The pre-4.0 material wraps the BSDF it named.
    auto material = readFirst(xmlDocument("<material type=\"lambertian\" name=\"m\"/>", "3.9.9"));
    ASSERT_TRUE(material);
    // The old type name moves one level down: the material becomes "generic" and gets a child
    // "bsdf" of type "lambertian".
    EXPECT_EQ(material->getChild<AbstractSceneNode>("bsdf")->typeName(), "lambertian");
}

TEST_F(Documents, OlderDocumentsConvertParametersAndChildren)
{
    // The document sets no parameters and a probe starts without any, so both values must come
    // from the conversion. A "value" given in the document is kept, as the next case shows.
    auto env = readFirst(xmlDocument("<environment type=\"envmap\" name=\"e\"/>", "6.0.4"));
    EXPECT_EQ(probeParam(env, "normalize"), "disabled");
    EXPECT_EQ(probeParam(env, "value"), "1");
    auto given = readFirst(xmlDocument("<environment type=\"envmap\" name=\"e\" value=\"2\"/>", "6.0.4"));
    EXPECT_EQ(probeParam(given, "value"), "2");
    // The uniform environment is the real one: its "normalize" choice reads "disabled".
    auto uniform = readFirst(xmlDocument("<environment type=\"uniform\" name=\"e\"/>", "6.0.4"));
    // This node is no probe, so its parameter is looked up in its own list instead of through
    // probeParam, which would answer "<unset>".
    ASSERT_TRUE(uniform);
    EXPECT_EQ(uniform->parameters().find("normalize").value().toString(), "disabled");
    auto currentUniform = readFirst(xmlDocument("<environment type=\"uniform\" name=\"e\"/>", "6.0.5"));
    ASSERT_TRUE(currentUniform);
    EXPECT_NE(currentUniform->parameters().find("normalize").value().toString(), "disabled");
    auto current = readFirst(xmlDocument("<environment type=\"envmap\" name=\"e\"/>", "6.0.5"));
    EXPECT_EQ(probeParam(current, "normalize"), "<unset>");

    struct Rename
    {
        const char* version;
        const char* body;
        const char* childClass;
        const char* childName;
    };
    // The child named "blend" becomes "switch" up to 5.3.9 and keeps its name from 5.4.0 on. The
    // other two entries show renames with gates of their own, for an image and for an interface
    // law.
    const Rename renames[] = {
        {"5.3.9", "<bsdf type=\"switch\" name=\"p\"><scalarshader type=\"uniform\" name=\"blend\"/></bsdf>",
         "scalarshader", "switch"},
        {"5.4.0", "<bsdf type=\"switch\" name=\"p\"><scalarshader type=\"uniform\" name=\"blend\"/></bsdf>",
         "scalarshader", "blend"},
        {"8.2.2", "<instrument type=\"cam\" name=\"p\"><image type=\"file\" name=\"binarymask\"/></instrument>",
         "image", "mask"},
        {"6.0.9",
         "<bsdf type=\"coateddiffuse\" name=\"p\"><intlaw type=\"advfoil\" name=\"coatingsurfacelaw\"/></bsdf>",
         "intlaw", "intlaw"},
    };
    for (const Rename& r : renames) {
        SCOPED_TRACE(std::string(r.version) + " " + r.body);
        auto parent = readFirst(xmlDocument(r.body, r.version));
        ASSERT_TRUE(parent);
        // A probe begins without children, so the count of one shows that the renamed child
        // replaced the old one and was not added beside it.
        ASSERT_EQ(parent->fixedChildren().size(), 1u);
        EXPECT_EQ(parent->fixedChildren()[0]->className(), r.childClass);
        EXPECT_EQ(parent->fixedChildren()[0]->name(), r.childName);
    }

    // Before 6.0.4 a medium's absorption spectrum moved into its dielectric function.
    auto medium = readFirst(xmlDocument("<medium type=\"simple\" name=\"m\"><dielectricfunc type=\"na\" "
                                        "name=\"dielectricfunc\"><spectrum type=\"uniform\" name=\"n\"/>"
                                        "</dielectricfunc><spectrum type=\"uniform\" name=\"k\"/></medium>",
                                        "6.0.3"));
    ASSERT_TRUE(medium);
    auto function = medium->getChild<AbstractSceneNode>("dielectricfunc");
    ASSERT_TRUE(function);
    // The type changes from "na" to "nk" because the function now holds both spectra: "n", which
    // it had, and "k", which stood beside it in the medium.
    EXPECT_EQ(function->typeName(), "nk");
    EXPECT_TRUE(function->getChild<AbstractSceneNode>("n"));
    EXPECT_TRUE(function->getChild<AbstractSceneNode>("k"));

    // ... and interface laws took the medium's dielectric function itself.
    auto law = readFirst(xmlDocument("<intlaw type=\"advfoil\" name=\"l\"><medium type=\"simple\" name=\"bulk\">"
                                     "<dielectricfunc type=\"nk\" name=\"dielectricfunc\"/></medium></intlaw>",
                                     "6.0.3"));
    ASSERT_TRUE(law);
    // Looked up by name: the registered law may declare children of its own.
    auto lawFunction = law->getChild<AbstractSceneNode>("dielectricfunc");
    ASSERT_TRUE(lawFunction);
    EXPECT_EQ(lawFunction->className(), "dielectricfunc");
    EXPECT_EQ(lawFunction->typeName(), "nk");
    // The medium is just the wrapper: its dielectric function moves up into the law, and no child
    // named "bulk" may stay behind.
    EXPECT_FALSE(law->getChild<AbstractSceneNode>("bulk"));
    // A linked medium has no function inside that could be moved. The link itself is turned into a
    // link of class dielectricfunc, which gets the slot's name in place of "other" and keeps the
    // target "glass".
    auto linkedLaw = readFirst(xmlDocument("<bsdf type=\"coateddiffuse\" name=\"c\">"
                                           "<medium type=\"linked\" name=\"other\" target=\"glass\"/></bsdf>",
                                           "6.0.3"));
    ASSERT_TRUE(linkedLaw);
    ASSERT_EQ(linkedLaw->fixedChildren().size(), 1u);
    EXPECT_EQ(linkedLaw->fixedChildren()[0]->className(), "dielectricfunc");
    EXPECT_EQ(linkedLaw->fixedChildren()[0]->name(), "dielectricfunc");
    EXPECT_EQ(linkedLaw->fixedChildren()[0]->targetParameter(), "glass");
}

TEST_F(Documents, LinksAreWrittenAsTargetsAndCyclesAreRefused)
{
    LogScope log;
    auto target = AbstractSceneNode::createObject("testpaint", "flat", "M");
    target->setParameter("gray", Value(0.75));
    target->setComment("target comment");
    auto link = AbstractSceneNode::createLinked("testpaint", "L", "M");
    // Without a resolved target there is nothing to copy, so the link is written as type "linked"
    // with the name it refers to.
    const std::string unresolved = write(*link, "lyxml");
    EXPECT_NE(unresolved.find("type=\"linked\" name=\"L\" target=\"M\""), std::string::npos) << unresolved;
    dynamic_cast<LinkedNode<TestPaint>&>(*link).setTarget(std::dynamic_pointer_cast<TestPaint const>(target));
    // Once resolved, the link is written as its target's content: type, parameters and comment
    // come from M, while the name remains L so that the node still fits its place in the parent.
    const std::string resolved = write(*link, "lyxml");
    EXPECT_NE(resolved.find("type=\"flat\" name=\"L\" gray=\"0.75\""), std::string::npos) << resolved;
    EXPECT_NE(resolved.find("target comment"), std::string::npos);

    // a > b where b is a resolved link back to a.
    auto a = AbstractSceneNode::createObject("testshape", "disc", "a");
    auto b = AbstractSceneNode::createLinked("testshape", "b", "a");
    a->addChild(b, true);
    dynamic_cast<LinkedNode<TestShape>&>(*b).setTarget(std::dynamic_pointer_cast<TestShape const>(a));
    // Because a resolved link is written out as its target, a ring would have no end. The cycle is
    // looked for first, and nothing of the node reaches the document, not even a start tag.
    const std::string cyclic = write(*a, "lyxml");
    EXPECT_EQ(cyclic.find("<testshape"), std::string::npos);
    EXPECT_TRUE(log.contains("Circular reference found for testshape a > b > a"));
    EXPECT_TRUE(log.contains("AbstractSceneNode::writeToScene : testshape \"a\" not written (circular reference)"));
    MemoryStream out;
    // serialize() reports the refusal through its result, whereas writeToScene() above shows it in
    // the log.
    EXPECT_FALSE(a->serialize(&out));
    dynamic_cast<LinkedNode<TestShape>&>(*b).setTarget(nullptr); // break the cycle
}

TEST_F(Documents, SerializeWritesOneRootElement)
{
    auto shape = richShape();
    MemoryStream out;
    ASSERT_TRUE(shape->serialize(&out));
    // The bytes are taken out of one stream and put into a second one, so the reader starts at the
    // beginning of the data.
    const std::vector<char> bytes = out.getBufferAndClear();
    MemoryStream in(bytes);
    auto reader = GableIO::Reader::createFormatReader(&in, true);
    ASSERT_TRUE(reader);
    EXPECT_TRUE(reader->isBinary());
    // Each entry pairs the element's name, which is the node's class, with its name attribute. The
    // children of the shape are nested inside and must not be counted as roots.
    const auto roots = reader->openAndGetRootElementList();
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_EQ(roots[0].first, "testshape");
    EXPECT_EQ(roots[0].second, "rich");
}
