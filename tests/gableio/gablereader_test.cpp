/*
 * Checks the behaviour that the readers share: version checks on opening, name splitting,
 * warnings, search paths, imports and the content parsers. The plain tests build a small XML
 * document or an empty stream, set the reader's public fields where needed and call one method.
 * The ParserTest cases write the same calls once as XML and once as binary, read them back and
 * expect equal results and equal messages from both. Log messages go through the shared LogCapture
 * instance, which a test must clear before it counts or searches them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "gableio/gablebinaryreader.h"
#include "gableio/gablebinarywriter.h"
#include "gableio/gablexmlreader.h"
#include "gableio/gablexmlwriter.h"
#include "testsupport.h"

using GableIO::Reader;
using GableIO::XmlReader;
using GableTypes::Value;
using namespace GableIOTest;

namespace {

// The version goes in unescaped, so a case may hold blanks, letters or nothing at all. The root
// has no content, which leaves the version as the one thing that decides whether the scene opens.
std::string xmlWithVersion(std::string const& version)
{
    return "<lyricroot version=\"" + version + "\"></lyricroot>";
}

} // namespace

TEST(Reader, VersionRules)
{
    // For a refused version the components and the log are not compared; for an accepted one the
    // error field is not compared. An empty message means that nothing at all may be logged, and
    // type then has no use.
    struct Case {
        char const* version;
        bool opens;
        std::vector<int32_t> components;
        char const* error;   // when refused
        char const* message; // logged
        int type;
    };
    std::string newer = "Software version is 12.2.8, there may be issues reading newer file format ";
    std::vector<Case> cases = {
        {"12.2", true, {12, 2, 0}, "", "", 0},
        {"12.2.8", true, {12, 2, 8}, "", "", 0},
        {"12.1.99", true, {12, 1, 99}, "", "", 0},
        {"12.2.9", true, {12, 2, 9}, "", "Software version is 12.2.8, there may be issues reading newer file format 12.2.9", Warning},
        {"12.3.0", true, {12, 3, 0}, "", "Software version is 12.2.8, there may be issues reading newer file format 12.3.0", Warning},
        {"11.4", true, {11, 4, 0}, "", "Reading older file version 11.4 in compatibility mode", Info},
        {"10.0.0", true, {10, 0, 0}, "", "Software version is 12.2, there may be issues reading older file format 10.x", Warning},
        {"0.1", true, {0, 1, 0}, "", "Software version is 12.2, there may be issues reading older file format 0.x", Warning},
        {" 12. 2", true, {12, 2, 0}, "", "", 0},
        {"12.2abc", true, {12, 2, 0}, "", "", 0},
        {"12.2.8.4", true, {12, 2, 8, 4}, "", "", 0},
        {"13.0", false, {}, "Software version is 12.2, cannot open files written for version 13.x", "", 0},
        {"12", false, {}, "No major/minor format version found", "", 0},
        {"", false, {}, "Wrong format version", "", 0},
        {"12..8", false, {}, "Wrong format version", "", 0},
        {"12.2.", false, {}, "Wrong format version", "", 0},
        {"a12.2", false, {}, "Wrong format version", "", 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.version);
        // The capture is shared by all cases, so a message left from an earlier one would spoil
        // the count of zero below.
        LogCapture::instance().clear();
        std::istringstream in(xmlWithVersion(c.version));
        XmlReader r(&in);
        EXPECT_EQ(r.openScene("lyricroot"), c.opens);
        if (c.opens) {
            EXPECT_EQ(r.formatVersion, c.components);
            if (*c.message)
                EXPECT_TRUE(LogCapture::instance().contains(c.message, c.type));
            else
                EXPECT_EQ(LogCapture::instance().count(), 0u);
        } else {
            EXPECT_EQ(r.errorString(), c.error);
        }
    }
    // The root name matches the requested one here, so the refusal comes from the absent version
    // attribute alone.
    std::istringstream none("<scene></scene>");
    XmlReader r(&none);
    EXPECT_FALSE(r.openScene("scene"));
    EXPECT_EQ(r.errorString(), "Format version not found in <lyricroot>");

    // This document lacks both the right root and a version. The root message shows that the name
    // is checked before the version.
    std::istringstream wrong("<scene></scene>");
    XmlReader w(&wrong);
    EXPECT_FALSE(w.openScene("lyricroot"));
    EXPECT_EQ(w.errorString(), "XmlSceneReader::openScene : The root node must be <lyricroot>");
}

TEST(Reader, VersionPredicates)
{
    // No scene has been opened, so formatVersion is still empty. An empty version counts as older
    // than any version asked for here and is not even equal to 0.0.
    std::istringstream in("");
    XmlReader r(&in);
    EXPECT_TRUE(r.versionIsOlder(3, 2, 7));
    EXPECT_TRUE(r.versionIsOlder(3, 2));
    EXPECT_FALSE(r.versionIsNewerOrEqual(0, 0));
    struct Case {
        std::vector<int32_t> v;
        bool older327;
    };
    // The comparison is strict and goes from the major number down: 3.2.7 is not older than
    // itself, 4.0.0 is newer despite its smaller later parts, and 3.1 is decided at the minor
    // number, so its missing third part does not matter.
    Case cases[] = {{{3, 2, 6}, true}, {{3, 2, 7}, false}, {{4, 0, 0}, false}, {{3, 1}, true}};
    for (Case const& c : cases) {
        r.formatVersion = c.v;
        EXPECT_EQ(r.versionIsOlder(3, 2, 7), c.older327);
    }
    // Asked with two numbers, 12.2.8 satisfies 12.2, because the patch level only adds to it.
    r.formatVersion = {12, 2, 8};
    EXPECT_TRUE(r.versionIsNewerOrEqual(12, 2));
    EXPECT_FALSE(r.versionIsNewerOrEqual(12, 3));
    EXPECT_TRUE(r.versionIsOlder(12, 3));
}

TEST(Reader, LibraryQualifiedNames)
{
    using P = std::pair<std::string, std::string>;
    struct Case {
        char const* name;
        P split;
    };
    // The split is at the first "::", so "a::b::c" keeps "b::c" as the node name. The library part
    // may hold letters, digits, blanks, "-" and "_"; a "." or a single ":" in it makes the whole
    // match fail, and both halves come back empty instead of the name being returned unsplit.
    Case cases[] = {
        {"lib::node", {"lib", "node"}},    {"node", {"", "node"}},   {"a::b::c", {"a", "b::c"}},
        {"::c", {"", "c"}},               {"a.b::c", {"", ""}},     {"a:b::c", {"", ""}},
        {"My lib-2_x::n", {"My lib-2_x", "n"}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Reader::splitLibraryQualifiedName(c.name), c.split);
    }
    std::istringstream in("");
    XmlReader r(&in);
    // Only names without a library part get the import prefix. "a.b::c" does not split, so it is
    // treated as a plain name and is prefixed in spite of its "::".
    r.importPrefix = "imp_";
    EXPECT_EQ(r.prefixedTarget("node"), "imp_node");
    EXPECT_EQ(r.prefixedTarget("lib::node"), "lib::node");
    EXPECT_EQ(r.prefixedTarget("a.b::c"), "imp_a.b::c");
}

TEST(Reader, Warnings)
{
    std::istringstream in("");
    // A reader is not permissive unless told so, and its first warning already becomes an error.
    XmlReader r(&in);
    r.setWarning();
    EXPECT_EQ(r.errorString(), "Aborted due to unallowed warnings");
    EXPECT_EQ(r.warningCount, 1);
    // The error is set by now, so neither this message nor the next warning replaces it, while
    // warningCount still goes up.
    r.raiseError("another");
    r.setWarning();
    EXPECT_EQ(r.warningCount, 2);
    EXPECT_EQ(r.errorString(), "Aborted due to unallowed warnings");

    std::istringstream in2("");
    XmlReader p(&in2);
    // With permissive set, warnings are counted but reading may go on.
    p.permissive = true;
    p.setWarning();
    EXPECT_FALSE(p.hasError());
    EXPECT_EQ(p.warningCount, 1);
}

TEST(Reader, SearchPathsAndImports)
{
    std::filesystem::path dir = tempDir() / "scenes";
    std::filesystem::create_directories(dir / "tex");
    std::string base = dir.string();

    LogCapture::instance().clear();
    std::istringstream in("");
    XmlReader r(&in);
    // A directory that does not exist is logged and left out of the list. The writer's method of
    // the same name further down reports this through its return value.
    r.addSearchPath(base + "/missing");
    EXPECT_TRUE(LogCapture::instance().contains("Error adding search directory \"" + base + "/missing\", does not exist", Warning));
    EXPECT_TRUE(r.searchPaths.empty());
    r.addSearchPath(base);
    ASSERT_EQ(r.searchPaths.size(), 1u);
    // A slash is appended to the stored path, so that file names can be joined to it directly.
    EXPECT_EQ(r.searchPaths[0], base + "/");
    EXPECT_EQ(r.absoluteFilePath("tex", false), base + "/tex");
    // With false as the second argument a file that is not found gives an empty string, so callers
    // have to test for that.
    EXPECT_EQ(r.absoluteFilePath("nothing", false), "");

    std::ostringstream out;
    GableIO::XmlWriter w(&out, true);
    EXPECT_FALSE(w.addSearchPath(base + "/missing"));
    ASSERT_TRUE(w.addSearchPath(base));
    // A path below a search path is shortened to the part after it; a path outside stays as it is.
    EXPECT_EQ(w.relativeFilePath(base + "/tex/a.png"), "tex/a.png");
    EXPECT_EQ(w.relativeFilePath("/other/x"), "/other/x");
    w.openScene("lyricroot");
    // A mask of 0 and an empty prefix are the defaults and are not written, hence the bare first
    // line in the expected text. With true passed to the writer above, that text has no root
    // element either.
    ASSERT_TRUE(w.addImport(base + "/part.lybin", 0, ""));
    ASSERT_TRUE(w.addImport(base + "/part.lybin", 5, "p_"));
    w.closeScene();
    EXPECT_EQ(out.str(), "<import path=\"part.lybin\"/>\n<import path=\"part.lybin\" elements=\"5\" prefix=\"p_\"/>\n");

    // In binary the mask is a one-element uint64 list.
    std::ostringstream bout;
    GableIO::BinaryWriter b(&bout, false);
    b.openScene("lyricroot");
    b.addImport("part.lybin", 5, "");
    b.closeScene();
    std::istringstream bin(bout.str());
    GableIO::BinaryReader br(&bin);
    ASSERT_TRUE(br.openScene("lyricroot"));
    br.readNext();
    ASSERT_TRUE(br.isStartElement("import"));
    Value mask = br.attributes().value("elements");
    EXPECT_EQ(mask.type(), Value::Uint64List);
    EXPECT_EQ(mask.uint64Data(), std::vector<unsigned long long>{5});
}

TEST(Reader, RootElementListDefault)
{
    std::string doc = "<lyricroot version=\"12.2.8\"><bsdf name=\"x\"><p/></bsdf><geometry/></lyricroot>";
    std::istringstream in(doc);
    XmlReader r(&in);
    using P = std::pair<std::string, std::string>;
    // Each direct child of the root gives its tag and its name attribute, in document order. The
    // nested p is passed over, and geometry, which has no name, gives an empty string.
    EXPECT_EQ(r.openAndGetRootElementList(), (std::vector<P>{{"bsdf", "x"}, {"geometry", ""}}));

    // The flag is set before the call, so the scan stops without collecting anything.
    std::atomic<bool> abort{true};
    std::istringstream in2(doc);
    XmlReader a(&in2);
    a.abortFlag = &abort;
    EXPECT_TRUE(a.openAndGetRootElementList().empty());
}

// The content parsers run over both encodings of the same calls.
class ParserTest : public ::testing::TestWithParam<bool> {
protected:
    // Writes a root with the element e, filled by the caller, and an empty element next, then
    // opens the result through createFormatReader, which is not told the encoding. The reader
    // comes back with the start of e as its current event, the place from which the parse methods
    // are called. The element next lets a test see how far a parser has read.
    template <typename Fill>
    std::unique_ptr<Reader> make(Fill fill)
    {
        std::ostringstream out;
        std::unique_ptr<GableIO::Writer> w;
        if (GetParam())
            w = std::make_unique<GableIO::BinaryWriter>(&out, false);
        else
            w = std::make_unique<GableIO::XmlWriter>(&out, false);
        w->openScene("lyricroot");
        w->startElement("e");
        fill(*w);
        w->endElement();
        w->startElement("next");
        w->endElement();
        w->closeScene();
        // The writer refers to out, so it is destroyed before the finished text is taken.
        w.reset();
        m_in = std::make_unique<std::istringstream>(out.str());
        std::unique_ptr<Reader> r = Reader::createFormatReader(m_in.get(), false);
        EXPECT_TRUE(r && r->openScene("lyricroot"));
        r->readNext();
        EXPECT_TRUE(r->isStartElement("e"));
        return r;
    }

    // The reader gets only a raw pointer to this stream, so the fixture owns it. Each call of make
    // replaces it, and a reader from an earlier call must not read on after that.
    std::unique_ptr<std::istringstream> m_in;
};

TEST_P(ParserTest, EmptyElementGivesEmptyResults)
{
    auto nothing = [](GableIO::Writer&) {};
    EXPECT_TRUE(make(nothing)->parse_intlist().empty());
    EXPECT_TRUE(make(nothing)->parse_floatlist().empty());
    EXPECT_TRUE(make(nothing)->parse_binarydata().empty());
    EXPECT_EQ(make(nothing)->parse_text(","), "");
    EXPECT_EQ(make(nothing)->parse_double(), 0.0);
    auto r = make(nothing);
    // An empty element is no error, and parse_doublelist has read its end tag too: the next event
    // is already the following element.
    EXPECT_TRUE(r->parse_doublelist().empty());
    EXPECT_FALSE(r->hasError());
    r->readNext();
    EXPECT_TRUE(r->isStartElement("next"));
}

TEST_P(ParserTest, ListsAcrossChunks)
{
    auto r = make([](GableIO::Writer& w) {
        w.addValue(Value(std::vector<int>{1, 2}));
        w.addComment("between");
        w.addValue(Value(3));
        w.addValue(Value(std::vector<int>())); // an empty list travels as a null value
    });
    // The parser appends to the vector it is given and does not clear it, so the 9 stays in front.
    // The comment written between the values does not end the list.
    std::vector<int> out{9};
    r->parse_intlist(&out);
    EXPECT_FALSE(r->hasError()) << r->errorString();
    EXPECT_EQ(out, (std::vector<int>{9, 1, 2, 3}));

    auto f = make([](GableIO::Writer& w) {
        w.addValue(Value(std::vector<float>{0.5f, 0.25f}));
        w.addValue(Value(std::vector<float>{2.0f}));
    });
    std::vector<float> floats;
    f->parse_floatlist(std::back_inserter(floats));
    EXPECT_EQ(floats, (std::vector<float>{0.5f, 0.25f, 2.0f}));

    auto d = make([](GableIO::Writer& w) { w.addValue(Value(std::vector<double>{1.5, -2.0})); });
    EXPECT_EQ(d->parse_doublelist(), (std::vector<double>{1.5, -2.0}));
    auto u = make([](GableIO::Writer& w) { w.addValue(Value(std::vector<unsigned long long>{7, 8})); });
    EXPECT_EQ(u->parse_uint64list(), (std::vector<unsigned long long>{7, 8}));
    // Signed integers are accepted for an unsigned list.
    auto ui = make([](GableIO::Writer& w) { w.addValue(Value(std::vector<int>{4, 5})); });
    EXPECT_EQ(ui->parse_uintlist(), (std::vector<unsigned int>{4, 5}));
    ui->readNext();
    EXPECT_TRUE(ui->isEndElement()); // left unread by parse_uintlist
}

TEST_P(ParserTest, TextWordsDoublesBinary)
{
    // The separator goes between the pieces of text, not after the last one, and the comment
    // leaves no trace.
    auto t = make([](GableIO::Writer& w) {
        w.addValue(Value("one"));
        w.addComment("c");
        w.addValue(Value("two"));
    });
    EXPECT_EQ(t->parse_text(", "), "one, two");
    auto s = make([](GableIO::Writer& w) { w.addValue(Value("a  b\tc\n")); });
    EXPECT_EQ(s->parse_stringlist(), (std::vector<std::string>{"a", "b", "c"}));

    // A numeric value attribute wins over the content. The content is then skipped up to the end
    // tag without being parsed, so the word in it raises no error.
    auto attr = make([](GableIO::Writer& w) {
        w.addAttribute("value", Value(2.5));
        w.addValue(Value("ignored"));
    });
    EXPECT_EQ(attr->parse_double(), 2.5);
    attr->readNext();
    EXPECT_TRUE(attr->isStartElement("next"));
    // An attribute that is not a number is no error; the content is used instead.
    auto content = make([](GableIO::Writer& w) {
        w.addAttribute("value", Value("x"));
        w.addValue(Value(3.0));
    });
    EXPECT_EQ(content->parse_double(), 3.0);
    // A second value makes the result 0.0, not the first value read, so only the error tells this
    // from a real zero.
    auto two = make([](GableIO::Writer& w) {
        w.addValue(Value(1.0));
        w.addComment("c");
        w.addValue(Value(2.0));
    });
    EXPECT_EQ(two->parse_double(), 0.0);
    EXPECT_EQ(two->errorString(), "Only one value expected");

    // A zero byte and a byte above 0x7F show that the data is handled by length and survives the
    // text encoding as well.
    std::vector<char> blob{'\x00', '\x7F', '\xFF'};
    auto b = make([&](GableIO::Writer& w) { w.addValue(Value(blob)); });
    EXPECT_EQ(b->parse_binarydata(), blob);
}

namespace ParserMessages {
// Both encodings are held to these same texts, so a change of wording in one reader alone fails
// the suite.
constexpr char const* numbers = "numerical values expected";
constexpr char const* unexpectedTag = "Unexpected <x> tag";
constexpr char const* number = "numerical value expected";
} // namespace ParserMessages

TEST_P(ParserTest, Errors)
{
    // One bad word drops the whole list, including the 1 that was read before it.
    auto word = make([](GableIO::Writer& w) { w.addValue(Value("1 two 3")); });
    EXPECT_TRUE(word->parse_intlist().empty());
    EXPECT_EQ(word->errorString(), ParserMessages::numbers);

    // A child element is refused inside a list, and the value that came before it is not returned.
    auto nested = make([](GableIO::Writer& w) {
        w.addValue(Value(std::vector<float>{1.0f}));
        w.startElement("x");
        w.endElement();
    });
    EXPECT_TRUE(nested->parse_floatlist().empty());
    EXPECT_EQ(nested->errorString(), ParserMessages::unexpectedTag);

    auto nan = make([](GableIO::Writer& w) { w.addValue(Value("abc")); });
    EXPECT_EQ(nan->parse_double(), 0.0);
    EXPECT_EQ(nan->errorString(), ParserMessages::number);

    // Declared ahead of the reader, which keeps a pointer to it, so the flag outlives the reader.
    std::atomic<bool> abort{true};
    auto stop = make([](GableIO::Writer& w) {
        w.addValue(Value(std::vector<float>{1.0f}));
        w.addValue(Value(std::vector<float>{2.0f}));
    });
    stop->abortFlag = &abort;
    std::vector<float> got;
    stop->parse_floatlist(std::back_inserter(got));
    EXPECT_TRUE(got.empty());
    // Stopped: the reading ends there, told apart from a fault.
    EXPECT_TRUE(stop->hasError());
    EXPECT_TRUE(stop->stopped());
}

// The parameter is the choice of writer in make: false gives the suite named Xml, true the one
// named Binary.
INSTANTIATE_TEST_SUITE_P(Encodings, ParserTest, ::testing::Values(false, true),
                         [](auto const& info) { return info.param ? "Binary" : "Xml"; });

TEST(Reader, ParsersAtEndOfData)
{
    // The data ends inside the element.
    std::istringstream in("<lyricroot version=\"12.2.8\"><e>1 2 3");
    XmlReader r(&in);
    ASSERT_TRUE(r.openScene("lyricroot"));
    r.readNext();
    // Only the error is checked for the cut-off list, not what was collected.
    std::vector<float> got = r.parse_floatlist();
    EXPECT_TRUE(r.hasError());
    std::istringstream in2("<lyricroot version=\"12.2.8\"><e>text");
    XmlReader t(&in2);
    ASSERT_TRUE(t.openScene("lyricroot"));
    t.readNext();
    // Text whose end tag never comes is dropped, although "text" itself was complete in the
    // stream.
    EXPECT_EQ(t.parse_text(","), "");
    EXPECT_TRUE(t.hasError());
}
