/*
 * Writes nodes to documents and reads them back, and reads hand-written XML that covers defaults,
 * conversions and errors. writeDocument wraps one node in a root element and returns the bytes;
 * readDocument takes bytes without being told their format and returns the first node under the
 * root; document builds the XML text around a given body. Problems surface in two ways: those that
 * can be passed over are printed and caught between startNodeLog and nodeLog, while a malformed
 * node gives a null pointer and an error text from the reader. Reading creates nodes by class and
 * type, so the test schema must be registered first.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "gableio/gablereader.h"
#include "gableio/gablewriter.h"
#include "nodelib/gablenode.h"
#include "tests/nodelib/nodecompare.h"
#include "tests/nodelib/nodelog.h"
#include "tests/nodelib/testschema.h"

using GableTypes::Value;

namespace {

class NodeDocument : public ::testing::Test
{
protected:
    // If this suite shares a program with another that does the same, registerTestSchema runs once
    // for each, so it has to bear being called again.
    static void SetUpTestSuite() { registerTestSchema(); }
};

std::string writeDocument(const GableNode& node, const char* format)
{
    std::ostringstream out;
    auto writer = GableIO::Writer::createFromFormat(&out, format);
    writer->openScene("lyricroot");
    node.writeToScene(writer.get(), "");
    // The scene must be closed before the stream's text is taken, or the end of the document would
    // be missing. EXPECT is used because the fatal ASSERT macros work only in functions that
    // return void.
    EXPECT_TRUE(writer->closeScene());
    return out.str();
}

// Reads the first top-level node of a document; the reader's error text
// (empty when none) goes to *error.
GableNode::Ptr readDocument(const std::string& bytes, std::string* error = nullptr, bool permissive = true)
{
    std::istringstream in(bytes);
    std::unique_ptr<GableIO::Reader> reader = GableIO::Reader::createFormatReader(&in, true);
    if (!reader)
        return nullptr;
    // Set before the scene is opened, so it holds for the whole reading. The tests here all leave
    // it true.
    reader->permissive = permissive;
    GableNode::Ptr node;
    if (reader->openScene("lyricroot")) {
        // Steps over whatever precedes the first element inside the root, then stops after that
        // one node. Anything later in the document stays unread, so an error there would go
        // unnoticed.
        while (!reader->atEnd()) {
            reader->readNext();
            if (reader->isStartElement()) {
                node = GableNode::readNodeFromScene(reader.get(), nullptr);
                break;
            }
        }
    }
    if (error)
        *error = reader->hasError() ? reader->errorString() : std::string();
    return node;
}

// The version decides whether reading applies conversions for older documents, so the default
// stands for a current one. The body is inserted as it is, without escaping, which lets tests pass
// character references and broken content.
std::string document(const std::string& body, const char* version = "12.2.8")
{
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<lyricroot version=\"") + version + "\">\n" +
           body + "\n</lyricroot>\n";
}

// A node meant to touch many paths at once: an id, a comment of two lines, parameters of different
// kinds, text and binary raw data, and list children. It sets more than four parameters, which
// makes the writer use elements instead of attributes.
GableNode::Ptr richOutput()
{
    GableNode::Ptr out = GableNode::createObject("output", "rgb", "out put", true);
    out->id = 12;
    out->comments = "first line\nsecond line";
    out->setParameter("quality", Value(75));
    out->setParameter("enabled", Value(false));
    out->setParameter("axis", Value("1 1 0"));
    out->setParameter("tint", Value(GableTypes::TriColor(GableTypes::TriColor::Space::xyY, {0.3f, 0.3f, 1.f})));
    out->setParameter("uv", Value("0 1 1 0"));
    // Quotes, angle brackets and an ampersand must be escaped in XML and come back unchanged.
    out->setParameter("title", Value("a \"quoted\" <title> & more"));
    out->setRawValue(Value("raw text"), "notes");
    // Bytes 1, 2 and 3 are control characters that XML 1.0 does not allow as text, so this value
    // cannot be written out as plain characters.
    out->setRawValue(Value(std::vector<char>{1, 2, 3, 127}), "blob");
    GableNode::Ptr f1 = GableNode::createObject("filter", "gain", "filter1", true);
    f1->setParameter("gain", Value(2.5));
    out->setChild(f1);
    // The gap between filter1 and filter4 shows that list names are kept as given and not
    // renumbered.
    out->setChild(GableNode::createObject("filter", "gain", "filter4", true));
    return out;
}

} // namespace

TEST_F(NodeDocument, NodesReadBackEqualInBothEncodings)
{
    GableNode::Ptr material = GableNode::createObject("material", "generic", "glass", true);
    GableNode::Ptr bsdf = GableNode::createObject("bsdf", "lambertian", "bsdf", true);
    // Must come before x is set: with the default mode, x is not among the active parameters and
    // would be refused.
    bsdf->setParameter("mode", Value("a"));
    bsdf->setParameter("x", Value(4.0));
    material->setChild(bsdf);
    material->setChild(GableNode::createObject("medium", "simple", "medium", true));
    GableNode::Ptr spectrum = GableNode::createObject("spectrum", "tabulated", "s", true);
    Value::Table t{"wl", "val"};
    t.insert("wl", 0, Value(4e-7));
    t.insert("val", 0, Value(0.25));
    t.insert("wl", 1, Value(7e-7));
    t.insert("val", 1, Value(0.75));
    spectrum->setParameter("data", Value(t));

    // Three nodes in four formats make twelve round trips. The trace names the format and the
    // class, since the failing check itself is the same line for all of them.
    for (const char* format : {"lyxml", "lybin", "lyxmlz", "lybinz"}) {
        for (const GableNode::Ptr& node : {richOutput(), material, spectrum}) {
            SCOPED_TRACE(std::string(format) + " " + node->className);
            std::string error;
            GableNode::Ptr back = readDocument(writeDocument(*node, format), &error);
            ASSERT_TRUE(back) << error;
            // A node can come back together with an error text, so a non-null result alone would
            // not prove a clean reading.
            EXPECT_EQ(error, "");
            expectSameNode(*node, *back);
        }
    }
}

TEST_F(NodeDocument, ParametersAreAttributesUpToFourAndElementsBeyond)
{
    // One parameter is below the limit of four, so it is written as an attribute and the element
    // closes itself.
    GableNode::Ptr uniform = GableNode::createObject("spectrum", "uniform", "u", true);
    uniform->setParameter("value", Value(0.5));
    const std::string few = writeDocument(*uniform, "lyxml");
    EXPECT_NE(few.find("<spectrum type=\"uniform\" name=\"u\" value=\"0.5\"/>"), std::string::npos) << few;
    EXPECT_EQ(few.find("<prm"), std::string::npos);

    // Above four parameters they move into a prm element, while type, name and id stay attributes
    // of the node.
    const std::string many = writeDocument(*richOutput(), "lyxml");
    EXPECT_NE(many.find("<output type=\"rgb\" name=\"out put\" id=\"12\""), std::string::npos) << many;
    EXPECT_NE(many.find("<prm quality=\"75\""), std::string::npos);

    GableNode::Ptr tabulated = GableNode::createObject("spectrum", "tabulated", "t", true);
    const std::string table = writeDocument(*tabulated, "lyxml");
    EXPECT_EQ(table.find("<param"), std::string::npos) << "its table lives in the raw data";

    // A node without an id holds -1, which must not reach the document.
    GableNode::Ptr noId = GableNode::createObject("filter", "gain", "f", true);
    EXPECT_EQ(writeDocument(*noId, "lyxml").find("id="), std::string::npos);
}

TEST_F(NodeDocument, ChildrenAreNamedDroppedOrReportedWhileReading)
{
    // Each child tests one rule. The name "#" asks for the next free name, filter3 after filter1
    // and filter2; the void filter9 is dropped; the bsdf fits neither the list nor a slot, so it
    // is reported and left out while reading goes on.
    const std::string body = R"(<output type="rgb" name="o">
  <filter type="gain" name="filter1"/>
  <filter type="gain" name="filter2"/>
  <filter type="gain" name="#" gain="3"/>
  <filter type="void" name="filter9"/>
  <bsdf type="lambertian" name="stray"/>
</output>)";
    startNodeLog();
    std::string error;
    GableNode::Ptr out = readDocument(document(body), &error);
    const std::string printed = nodeLog();
    ASSERT_TRUE(out) << error;
    std::vector<std::string> listNames;
    for (const GableNode::ConstPtr& c : out->listChildren())
        listNames.push_back(c->name);
    EXPECT_EQ(listNames, (std::vector<std::string>{"filter1", "filter2", "filter3"}));
    // The gain of 3 identifies filter3 as the child that was written with "#".
    EXPECT_DOUBLE_EQ(out->getListChild("filter3")->parameters().find("gain").value().toNumber<double>(), 3.0);
    EXPECT_NE(printed.find("(wrong name or type)"), std::string::npos) << printed;
    EXPECT_NE(printed.find("stray"), std::string::npos);
    (void)error;
}

TEST_F(NodeDocument, AGenericMaterialHandsAStrayChildToItsBsdf)
{
    // The engine's generic material puts a child that fits none of its own
    // slots into its BSDF; a document read and written again must keep it.
    const std::string body = R"(<material type="generic" name="m">
  <filtershader type="texture" name="diffuse"/>
  <filtershader type="uniform" name="stray"/>
</material>)";
    startNodeLog();
    std::string error;
    GableNode::Ptr m = readDocument(document(body), &error);
    // Taken right after the reading, so that it holds only what this document caused.
    const std::string printed = nodeLog();
    ASSERT_TRUE(m) << error;
    const GableNode::ConstPtr bsdf = m->getChild("bsdf", "bsdf");
    ASSERT_TRUE(bsdf);
    const GableNode::ConstPtr diffuse = bsdf->getChild("filtershader", "diffuse");
    ASSERT_TRUE(diffuse);
    EXPECT_EQ(diffuse->typeName, "texture");
    // What fits the BSDF nowhere either is still reported.
    EXPECT_NE(printed.find("stray"), std::string::npos) << printed;
    // The quoted name is searched for because a child that was handed on successfully must not be
    // reported as well.
    EXPECT_EQ(printed.find("\"diffuse\""), std::string::npos) << printed;
    // In the written document the shader sits inside the BSDF, so this second reading finds it
    // through its ordinary slot and no longer relies on the handing on.
    GableNode::Ptr back = readDocument(writeDocument(*m, "lybin"), &error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->getChild("bsdf", "bsdf")->getChild("filtershader", "diffuse")->typeName, "texture");
}

TEST_F(NodeDocument, NodesReadFromADocumentOwnTheirDefaultChildren)
{
    // Two materials that give their BSDF's diffuse shader straight under
    // themselves, as the sample Cornell box does for its three walls, and a
    // third that keeps the default BSDF.
    const std::string white = R"(<material type="generic" name="white"><filtershader type="texture" name="diffuse"/>
</material>)";
    const std::string red = R"(<material type="generic" name="red"><filtershader type="uniform" name="diffuse"/>
</material>)";
    GableNode::Ptr a = readDocument(document(white));
    GableNode::Ptr b = readDocument(document(red));
    GableNode::Ptr plain = readDocument(document(R"(<material type="generic" name="plain"/>)"));
    ASSERT_TRUE(a && b && plain);
    // Follows the two slots from a material to its diffuse shader. Neither step is checked for
    // null, so it suits only materials that have both children.
    auto diffuseOf = [](const GableNode::ConstPtr& m) {
        return m->getChild("bsdf", "bsdf")->getChild("filtershader", "diffuse");
    };
    // Each keeps its own, and neither reaches the type's default.
    EXPECT_EQ(diffuseOf(a)->typeName, "texture");
    EXPECT_EQ(diffuseOf(b)->typeName, "uniform");
    // Created after all three readings, so it would show any change that they had made to the
    // type's default.
    const GableNode::Ptr fresh = GableNode::createObject("material", "generic", "fresh", false);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(diffuseOf(fresh)->typeName, "uniform");
    EXPECT_EQ(diffuseOf(plain)->typeName, "uniform");
    // A host edits the default child of the read material in place (as the
    // C API's child handles allow): no other node of the type sees it.
    const GableNode::ConstPtr shader = diffuseOf(plain);
    // Children are handed out as const, so the cast is what allows an edit in place. The new value
    // differs from the default of .5 .5 .5 and would stand out in any node that shared this
    // shader.
    ASSERT_TRUE(const_cast<GableNode*>(shader.get())->setParameter("value", Value(std::vector<float>{1, 0, 0})));
    // The two nodes cover both sides: later would show a changed default of the type, and fresh
    // would show a child shared between nodes that already exist.
    const GableNode::Ptr later = GableNode::createObject("material", "generic", "later", false);
    for (const GableNode::Ptr& other : {later, fresh})
        EXPECT_EQ(diffuseOf(other)->parameters().find("value").value().toFloatList(), (std::vector<float>{.5, .5, .5}))
            << other->name;
    // The edited shader must belong to the BSDF of this material, which shows that the edit went
    // to its own child.
    EXPECT_EQ(shader->parent, plain->getChild("bsdf", "bsdf").get());
}

TEST_F(NodeDocument, TabulatedValuesOverEvenlySpacedWavelengthsBecomePairs)
{
    // Values at num wavelengths from start to end in a unit: pairs in metres.
    struct Case
    {
        const char* attributes;
        std::vector<float> pairs;
    };
    // All cases carry the values 0.5 3 2. From 500 to 600 with num 3 the step is (600 - 500) / (3
    // - 1) = 50, giving 500, 550 and 600 nm, stored as 5e-7, 5.5e-7 and 6e-7. Without a unit the
    // limits are already in metres. With num 4 the values are read as plain pairs: 0.5 and 3 form
    // one, and the 2 left over is dropped.
    const Case cases[] = {
        {R"(start="500" end="600" num="3" unit="nm")", {5e-7f, 0.5f, 5.5e-7f, 3.f, 6e-7f, 2.f}},
        {R"(start="0.4" end="0.6" num="3" unit="uM")", {4e-7f, 0.5f, 5e-7f, 3.f, 6e-7f, 2.f}},
        {R"(start="4e-7" end="6e-7" num="3")", {4e-7f, 0.5f, 5e-7f, 3.f, 6e-7f, 2.f}},
        // A count that does not match the values leaves them read as pairs.
        {R"(start="500" end="600" num="4" unit="nm")", {0.5f, 3.f}},
    };
    for (const Case& c : cases) {
        startNodeLog();
        GableNode::Ptr s =
            readDocument(document(std::string("<spectrum type=\"tabulated\" name=\"s\" ") + c.attributes + ">0.5 3 2</spectrum>"));
        const std::string printed = nodeLog();
        ASSERT_TRUE(s) << c.attributes;
        const std::vector<float> pairs = s->getRawValue("").toFloatList();
        ASSERT_EQ(pairs.size(), c.pairs.size()) << c.attributes;
        // The wavelengths are computed, so they are compared with a tolerance of a few float
        // steps. The round trip further down is compared exactly.
        for (std::size_t i = 0; i < pairs.size(); ++i)
            EXPECT_FLOAT_EQ(pairs[i], c.pairs[i]) << c.attributes << " at " << i;
        // The data table has to follow the raw values, one row for each pair: three rows, or one
        // where the count does not match.
        EXPECT_EQ(s->parameters().find("data").tableList().table.numRows(), c.pairs.size() / 2) << c.attributes;
        // The attributes start, end, num and unit are not parameters of the type, yet they must
        // not be printed as unknown.
        EXPECT_EQ(printed.find("Bad parameter"), std::string::npos) << printed;
        // Written and read again, the spectrum keeps its pairs.
        GableNode::Ptr back = readDocument(writeDocument(*s, "lyxml"));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->getRawValue("").toFloatList(), pairs) << c.attributes;
    }
}

TEST_F(NodeDocument, UnknownAttributesArePrintedAndPassedOver)
{
    startNodeLog();
    // Neither the number out of range nor the unknown attribute stops the reading; the node is
    // returned and each problem gives one line, in the order of the attributes.
    GableNode::Ptr node = readDocument(document(R"(<bsdf type="lambertian" name="b" gain="20" colour="red"/>)"));
    const std::string printed = nodeLog();
    ASSERT_TRUE(node);
    EXPECT_DOUBLE_EQ(node->parameters().find("gain").value().toNumber<double>(), 10.0);
    // The gain above its range is taken at its end, and said.
    EXPECT_EQ(printed, "bsdf \"b\": gain=\"20\" lies outside 0 to 10, 10 is taken instead\n"
                       "Bad parameter : colour=\"red\"\n");
}

TEST_F(NodeDocument, TableRowsAndListBlocksRead)
{
    // A row's cells may be attributes of the row or sit in a prm element inside it. The first row
    // mixes both forms and must still end up as a single row.
    const std::string body = R"(<spectrum type="tabulated" name="s">
  <param name="data" type="list">
    <row wl="4e-07"><prm val="0.5"/></row>
    <row wl="5e-07" val="0.75"/>
  </param>
</spectrum>)";
    GableNode::Ptr s = readDocument(document(body));
    ASSERT_TRUE(s);
    const Value::TablePtr t = s->parameters().find("data").value().toTableList();
    ASSERT_EQ(t->numRows(), 2u);
    EXPECT_DOUBLE_EQ(t->value("val", 0).toNumber<double>(), 0.5);
    // Filling the table also fills the raw data, with wl and val alternating row by row.
    EXPECT_EQ(s->getRawValue("").toFloatList(), (std::vector<float>{4e-7f, 0.5f, 5e-7f, 0.75f}));

    // Unlike bare text in a tabulated spectrum, which is read as pairs, a named flist puts every
    // number in a row of its own: 1 2 3 gives three rows.
    GableNode::Ptr f = readDocument(document("<spectrum type=\"tabulated\" name=\"s\"><flist name=\"data\">"
                                             "1 2 3</flist></spectrum>"));
    ASSERT_TRUE(f);
    const Value::TablePtr ft = f->parameters().find("data").value().toTableList();
    ASSERT_EQ(ft->numRows(), 3u) << "one float row per number in the column named by the block";
}

TEST_F(NodeDocument, MalformedNodesFailWithTheReaderError)
{
    struct Case
    {
        const char* body;
        const char* message;
    };
    // Each body breaks one rule, and the message needs only to occur somewhere in the error text.
    // The tab is written as a character reference because an XML parser turns a literal tab in an
    // attribute into a space, which would be a valid name. The last case shows that a child of
    // unknown type fails its parent too, whereas a known child in the wrong place is merely
    // dropped.
    const Case cases[] = {
        {R"(<bsdf type="lambertian"/>)", "<bsdf> element has no 'name' attribute"},
        {R"(<bsdf type="lambertian" name="b" id="abc"/>)", "Wrong id"},
        {R"(<bsdf type="nosuch" name="b"/>)", "Wrong bsdf type : \"nosuch\""},
        {"<bsdf type=\"lambertian\" name=\"a&#9;b\"/>", "Wrong object name"},
        {R"(<output name="o"><blobby>1 2</blobby></output>)", "Wrong values block"},
        {R"(<output name="o"><param name="x"/></output>)", "Unexpected or wrong format <param>"},
        {R"(<output name="o"><param type="list"/></output>)", "<parameter> element has no 'name' attribute"},
        {R"(<output name="o"><filter type="nosuch" name="f"/></output>)", "Wrong filter type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        std::string error;
        startNodeLog();
        GableNode::Ptr node = readDocument(document(c.body), &error);
        // Takes the printed text and discards it, since only the reader's error counts here.
        nodeLog();
        EXPECT_EQ(node, nullptr);
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }

    // Data that ends inside the node.
    std::string error;
    // The document stops after the start tag of the node. The node must not be returned half read,
    // and the error needs only to be non-empty, as its wording is not fixed here.
    const std::string truncated = "<?xml version=\"1.0\"?>\n<lyricroot version=\"12.2.8\">\n<output name=\"o\">";
    startNodeLog();
    EXPECT_EQ(readDocument(truncated, &error), nullptr);
    nodeLog();
    EXPECT_FALSE(error.empty());
}

TEST_F(NodeDocument, OlderDocumentsAreConverted)
{
    // In a document of version 5.0.0 a node that bears the old class name as its own name is
    // renamed along with its class.
    GableNode::Ptr out = readDocument(
        document(R"(<postprocessing name="postprocessing"/>)", "5.0.0"));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->className, "output");
    EXPECT_EQ(out->name, "output");
    // The same element in a current document keeps its name, so the renaming depends on the
    // version and not on the name alone.
    GableNode::Ptr current = readDocument(document(R"(<postprocessing name="postprocessing"/>)"));
    ASSERT_TRUE(current);
    EXPECT_EQ(current->name, "postprocessing");
}

TEST_F(NodeDocument, AngularSpectraWriteOneValueBlockPerRow)
{
    GableNode::Ptr av = GableNode::createObject("avspectrum", "table", "a", true);
    EXPECT_EQ(av->parameters().find("numwl").intMax(), INT32_MAX) << "a wide maximum is held, not wrapped";
    // The first row holds numwl values and each later row one more. With 2, the eight numbers
    // split into 400 500, then 0 1 2, then 45 3 4.
    av->setParameter("numwl", Value(2));
    av->setRawValue(Value(std::vector<double>{400, 500, 0, 1, 2, 45, 3, 4}), "");
    const std::string xml = writeDocument(*av, "lyxml");
    EXPECT_NE(xml.find("400\t500\n"), std::string::npos) << xml;
    EXPECT_NE(xml.find("0\t1\t2\n"), std::string::npos) << xml;
    EXPECT_NE(xml.find("45\t3\t4\n"), std::string::npos) << xml;
    GableNode::Ptr back = readDocument(xml);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->getRawValue("").toDoubleList(), (std::vector<double>{400, 500, 0, 1, 2, 45, 3, 4}));

    // Seven numbers leave five after the first row, which is not a multiple of three. The writer
    // then prints a message and leaves out all the values instead of writing some rows.
    av->setRawValue(Value(std::vector<double>{400, 500, 0, 1, 2, 45, 3}), "");
    startNodeLog();
    const std::string bad = writeDocument(*av, "lyxml");
    EXPECT_EQ(nodeLog(),
              "GableNode avSpectrum : Wrong number of values in angular spectrum\n");
    EXPECT_EQ(bad.find("400"), std::string::npos);
    EXPECT_NE(bad.find("<avspectrum type=\"table\" name=\"a\""), std::string::npos) << bad;
    GableNode::Ptr empty = readDocument(bad);
    ASSERT_TRUE(empty) << "the element is still closed";
    EXPECT_TRUE(empty->getRawValue("").toDoubleList().empty());
}

TEST_F(NodeDocument, SerializeWritesABinaryDocumentHoldingTheNode)
{
    GableNode::Ptr node = richOutput();
    std::ostringstream out;
    // No writer or format is passed: serialize writes a complete document by itself, with the root
    // element that readDocument looks for. A first byte other than '<' shows that it is not XML
    // text.
    node->serialize(&out);
    const std::string bytes = out.str();
    ASSERT_FALSE(bytes.empty());
    EXPECT_NE(bytes[0], '<');
    std::string error;
    GableNode::Ptr back = readDocument(bytes, &error);
    ASSERT_TRUE(back) << error;
    expectSameNode(*node, *back);
}

TEST_F(NodeDocument, PathsResolveAndOldScaleAttributesConvert)
{
    startNodeLog();
    // A file that cannot be found is only reported. The node is still returned and keeps the path
    // as written, so writing it again loses nothing.
    GableNode::Ptr missing = readDocument(document(R"(<image type="file" name="i" path="no/such/file.png"/>)"));
    EXPECT_EQ(nodeLog(), "Cannot locate resource file no/such/file.png\n");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->parameters().find("path").value().toString(), "no/such/file.png");

    // A single scale number becomes a 3 by 3 matrix with that number on its whole diagonal, the
    // last element included: 2 gives 2 0 0, 0 2 0, 0 0 2.
    GableNode::Ptr texture =
        readDocument(document(R"(<filtershader type="texture" name="t" uvscale="2"><image name="image"/></filtershader>)"));
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->parameters().find("uvtran").value().toFloatList(),
              (std::vector<float>{2, 0, 0, 0, 2, 0, 0, 0, 2}));
    // Nine numbers are taken as the matrix itself and keep their order.
    GableNode::Ptr rows = readDocument(
        document(R"(<filtershader type="texture" name="t" uvscale="1 2 3 4 5 6 7 8 9"/>)"));
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->parameters().find("uvtran").value().toFloatList(),
              (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}
