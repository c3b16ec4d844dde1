#include <gtest/gtest.h>

#include <sstream>

#include "gableio/gablexmlreader.h"
#include "testsupport.h"

using GableIO::XmlReader;
using GableTypes::Value;
using namespace GableIOTest;

namespace {

std::string const head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<lyricroot version=\"12.2.8\">\n";
std::string const tail = "</lyricroot>\n";

// Reads all events of a document into a compact trace: "<a x=1>", "</a>",
// "d:text", "c:comment", and "E:message" at an error.
std::string trace(std::string const& doc, std::string* error = nullptr)
{
    std::istringstream in(doc);
    XmlReader r(&in);
    std::string out;
    if (!r.openScene("lyricroot")) {
        if (error)
            *error = r.errorString();
        return "E:" + r.errorString();
    }
    int guard = 0;
    while (!r.atEnd() && guard++ < 10000) {
        r.readNext();
        if (r.isStartElement()) {
            out += "<" + r.name();
            for (auto const& a : r.attributes())
                out += " " + a.name + "=" + a.value.toString();
            out += ">";
        } else if (r.isEndElement()) {
            out += "</" + r.name() + ">";
        } else if (r.isData()) {
            out += "d:" + r.value().toString() + ";";
        } else if (r.isComment()) {
            out += "c:" + r.comment() + ";";
        }
    }
    if (r.hasError())
        out += "E:" + r.errorString();
    if (error)
        *error = r.errorString();
    return out;
}

} // namespace

TEST(XmlReader, OpensSmallDocuments)
{
    struct Case {
        char const* what;
        std::string doc;
    };
    Case cases[] = {
        {"three lines", head + tail},
        {"empty root tag", "<?xml version=\"1.0\"?>\n<lyricroot version=\"12.2.8\"/>\n"},
        {"byte-order mark", "\xEF\xBB\xBF" + head + tail},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::istringstream in(c.doc);
        XmlReader r(&in);
        ASSERT_TRUE(r.openScene("lyricroot")) << r.errorString();
        EXPECT_EQ(r.formatVersion, (std::vector<int32_t>{12, 2, 8}));
        r.readNext();
        EXPECT_TRUE(r.atEnd());
        EXPECT_FALSE(r.isEndElement());
        EXPECT_FALSE(r.hasError());
    }
    // A lone EF is put back and passed over as text before the root.
    std::istringstream in("\xEF<lyricroot version=\"12.2.8\"></lyricroot>");
    XmlReader r(&in);
    EXPECT_TRUE(r.openScene("lyricroot")) << r.errorString();
}

TEST(XmlReader, EventsAndEntities)
{
    struct Case {
        char const* what;
        std::string content;
        std::string events;
    };
    std::vector<Case> cases = {
        {"empty tag with quotes", "<a x='1' y='2'/>", "<a x=1 y=2></a>"},
        {"no blank between attributes", "<a x='1'y=\"2\"/>", "<a x=1 y=2></a>"},
        {"blanks around =", "<a x = '1'/>", "<a x=1></a>"},
        {"white space only is no data", "<a>\n\t\t<b/></a>", "<a><b></b></a>"},
        {"data trimmed", "<a>  12.5 7  </a>", "<a>d:12.5 7;</a>"},
        {"five entities", "<a>&amp;&lt;&gt;&quot;&apos;</a>", "<a>d:&<>\"';</a>"},
        {"decimal and hex references", "<a>&#65;&#x41;&#x4A;</a>", "<a>d:AAJ;</a>"},
        {"lower-case hex is no digit", "<a>&#x4a;</a>", std::string("<a>d:\x04;;</a>")},
        {"unknown entity", "<a>&nbsp;</a>", "<a>d:?;</a>"},
        {"long name ending in quot", "<a>&abcquot;</a>", "<a>d:\";</a>"},
        {"reference without digits", "<a>x&#;y</a>", std::string("<a>d:x\0y;</a>", 13)},
        {"reference closed by a blank", "<a>&#65 B</a>", "<a>d:AB;</a>"},
        {"high byte from reference", "<a>&#233;</a>", "<a>d:\xE9;</a>"},
        {"quote entity inside value", "<a x=\"&quot;q\"/>", "<a x=\"q></a>"},
        {"other quote, tab and lf in value", "<a x=\"'\t\n<\"/>", "<a x='\t\n<></a>"},
        {"comment blanks", "<!-- hello -->", "c:hello ;"},
        {"comment continuation", "<!--a\n\t\tb-->", "c:a\nb;"},
        {"empty comment", "<!---->", "c:;"},
        {"cdata reported by no predicate", "<a><![CDATA[x<y]]></a>", "<a></a>"},
        {"end tag with blank", "<a></a >", "<a></a>"},
        {"empty name tag", "<></>", "<>E:Empty tag name"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(trace(head + c.content + tail), c.events);
    }
}

TEST(XmlReader, Errors)
{
    struct Case {
        char const* what;
        std::string doc;
        char const* error;
    };
    std::vector<Case> cases = {
        {"blank between / and >", head + "<a / >" + tail, "Expected a '>' character"},
        {"attribute starting with digit", head + "<a 1x='1'/>" + tail, "Expected a '>' character"},
        {"bad byte after name", head + "<a\"/>" + tail, "Expected a '>' character"},
        {"end tag with attribute", head + "<a></a x='1'>" + tail, "Expected a '>' character"},
        {"missing =", head + "<a x '1'/>" + tail, "Expected '=' character"},
        {"missing quote", head + "<a x=1/>" + tail, "Expected single or double quote"},
        {"value cut off", head + "<a x='1", "Premature end of file"},
        {"tag mismatch", head + "<a></b>" + tail, "Opening/Ending tag mismatch"},
        {"cut inside root", head + "<a></a>", "Unexpected end of file"},
        {"NUL between elements", head + "<a/>" + std::string(1, '\0') + "<b/>" + tail, "Unexpected end of file"},
        {"unclosed comment", head + "<!-- x", "Unexpected end of file"},
        {"doctype", head + "<!DOCTYPE x>" + tail, "Unexpected character"},
        {"wrong root", "<?xml version=\"1.0\"?>\n<scene version=\"12.2.8\"/>",
         "XmlSceneReader::openScene : The root node must be <lyricroot>"},
        {"declaration only", "<?xml version=\"1.0\"?>\n", "XmlSceneReader::openSceneInternal : Scene root not found"},
        {"swallowing ampersand", head + "<a>x & y</a><b>1;</b>" + tail, "Opening/Ending tag mismatch"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        trace(c.doc, &error);
        EXPECT_EQ(error, c.error);
    }
}

TEST(XmlReader, NestingLimitAndFirstErrorStays)
{
    // Reading on after the root closed meets a closing tag at root level.
    std::istringstream closed("<lyricroot version=\"12.2.8\"/></x>");
    XmlReader c(&closed);
    ASSERT_TRUE(c.openScene("lyricroot"));
    c.readNext();
    EXPECT_TRUE(c.atEnd());
    c.readNext();
    EXPECT_EQ(c.errorString(), "Closing tag at root level");

    std::string doc = head;
    for (int i = 0; i < 300; ++i)
        doc += "<e>";
    std::string error;
    trace(doc, &error);
    EXPECT_EQ(error, "Element nesting deeper than 256 levels");

    std::istringstream in(head + "<a></b>" + tail);
    XmlReader r(&in);
    ASSERT_TRUE(r.openScene("lyricroot"));
    while (!r.atEnd())
        r.readNext();
    r.raiseError("second");
    EXPECT_EQ(r.errorString(), "Opening/Ending tag mismatch");
}

TEST(XmlReader, LocationMessage)
{
    // The offending '=' is missing at the fifth byte of the third line.
    std::istringstream in("<lyricroot version=\"12.2.8\">\n<a/>\n<b x?/>\n</lyricroot>\n");
    XmlReader r(&in);
    ASSERT_TRUE(r.openScene("lyricroot"));
    while (!r.atEnd())
        r.readNext();
    EXPECT_EQ(r.locationMessage(), "At line 2, column 5 - Expected '=' character");
}

TEST(XmlReader, ReadRaw)
{
    std::istringstream in(head + "<p><a/> <b>1</b>tail</p><q/>" + tail);
    XmlReader r(&in);
    ASSERT_TRUE(r.openScene("lyricroot"));
    r.readNext();
    ASSERT_TRUE(r.isStartElement("p"));
    char* data = nullptr;
    std::size_t size = 0;
    ASSERT_TRUE(r.readRaw(&data, &size));
    EXPECT_EQ(std::string(data, size), "<a/> <b>1</b>");
    delete[] data;
    EXPECT_TRUE(r.isEndElement());
    EXPECT_EQ(r.name(), "p");
    r.readNext();
    EXPECT_TRUE(r.isStartElement("q"));

    std::istringstream text(head + "<p>only text</p>" + tail);
    XmlReader t(&text);
    ASSERT_TRUE(t.openScene("lyricroot"));
    t.readNext();
    ASSERT_TRUE(t.readRaw(&data, &size));
    EXPECT_EQ(size, 0u);
    delete[] data;
}

TEST(XmlReader, SaveAndRestore)
{
    std::istringstream in(head + "<a x=\"1\"><b y=\"2\">1</b><c/></a>" + tail);
    XmlReader r(&in);
    ASSERT_TRUE(r.openScene("lyricroot"));
    r.readNext();
    ASSERT_TRUE(r.isStartElement("a"));
    r.saveState();
    std::vector<std::string> first;
    for (int i = 0; i < 3; ++i) {
        r.readNext();
        first.push_back(r.isStartElement() ? r.name() : r.isEndElement() ? "/" + r.name() : "d");
    }
    r.restoreState();
    // Back on the saved event: its element's name and attributes, not those
    // of the last element read ahead (a node reading its element again
    // takes its parameters from them).
    EXPECT_TRUE(r.isStartElement("a"));
    ASSERT_EQ(r.attributes().size(), 1u);
    EXPECT_EQ(r.attributes().value("x").toString(), "1");
    for (int i = 0; i < 3; ++i) {
        r.readNext();
        EXPECT_EQ(first[i], r.isStartElement() ? r.name() : r.isEndElement() ? "/" + r.name() : "d");
    }
    std::istringstream bad;
    bad.setstate(std::ios_base::badbit);
    XmlReader b(&bad);
    EXPECT_THROW(b.saveState(), std::runtime_error);
    EXPECT_TRUE(b.hasError());
}

TEST(XmlReader, PeekValueEmptiesData)
{
    std::istringstream in(head + "<a>1 2 3</a>" + tail);
    XmlReader r(&in);
    ASSERT_TRUE(r.openScene("lyricroot"));
    r.readNext();
    r.readNext();
    ASSERT_TRUE(r.isData());
    Value v = r.peekValue();
    EXPECT_EQ(v.toString(), "1 2 3");
    EXPECT_FALSE(r.isData());
}
