/*
 * Drives an XmlWriter over an in-memory stream and compares the finished text byte for byte. A
 * document runs from openScene through nested startElement and endElement calls to closeScene, and
 * attributes have to come before a value, because the value closes the opening tag. With true as
 * the second constructor argument the writer produces a fragment: the declaration and the root's
 * tags are left out and the content moves one tab to the left. Wrong calls are checked by their
 * return value and by the messages collected in the shared LogCapture instance.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "gableio/gablexmlwriter.h"
#include "testsupport.h"

using GableIO::XmlWriter;
using GableTypes::Value;
using namespace GableIOTest;

namespace {

// Expected at the head of documents from a writer constructed with false; fragments start directly
// with their content.
constexpr char const* declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Texts the misuse test looks up in the captured log, so rewording a message in the writer makes
// that test fail.
struct Messages {
    static constexpr char const* notInTag = "GableXmlWriter::addAttributeInternal error : not inside an opening tag";
    static constexpr char const* atRoot = "GableXmlWriter::endElement error : already at scene root level";
    static constexpr char const* alreadyOpen = "GableXmlWriter::openScene error : scene already open";
    static constexpr char const* closeClosed = "GableXmlWriter::closeSceneInternal error : scene not open or already closed";
};

} // namespace

TEST(XmlWriter, EmptyDocumentAndNineLineExample)
{
    {
        std::ostringstream out;
        XmlWriter w(&out, false);
        ASSERT_TRUE(w.openScene("lyricroot"));
        ASSERT_TRUE(w.closeScene());
        // The version attribute comes from openScene itself, as no call here adds it. An empty
        // root keeps separate start and end tags, unlike an empty element below it.
        EXPECT_EQ(out.str(), std::string(declaration) + "<lyricroot version=\"12.2.8\">\n</lyricroot>\n");
    }
    std::ostringstream out;
    XmlWriter w(&out, false);
    w.openScene("lyricroot");
    w.startElement("bsdf");
    w.addAttribute("type", Value("lambertian"));
    w.addAttribute("name", Value("diffuse"));
    w.startElement("param");
    w.addAttribute("name", Value("color"));
    // A list goes on a line of its own, one tab deeper than its element, with tabs between the
    // numbers: param sits at two tabs, its values at three.
    w.addValue(Value(std::vector<float>{0.5f, 0.25f}));
    w.endElement();
    // Ended without content, so the still open tag is finished as a self-closing one.
    w.startElement("roughness");
    w.endElement();
    w.endElement();
    ASSERT_TRUE(w.closeScene());
    std::string expect = std::string(declaration) +
                         "<lyricroot version=\"12.2.8\">\n"
                         "\t<bsdf type=\"lambertian\" name=\"diffuse\">\n"
                         "\t\t<param name=\"color\">\n"
                         "\t\t\t0.5\t0.25\n"
                         "\t\t</param>\n"
                         "\t\t<roughness/>\n"
                         "\t</bsdf>\n"
                         "</lyricroot>\n";
    EXPECT_EQ(out.str(), expect);
}

TEST(XmlWriter, LongListsAndFragmentMode)
{
    // With 20 numbers to a line, 45 items give two full lines and a last one of five.
    std::vector<int> items(45);
    for (int i = 0; i < 45; ++i)
        items[i] = i + 1;
    // Builds one expected line from the numbers themselves, which works because items[i] is i + 1.
    // The last number gets no tab after it: line(41, 45, tabs) ends in 45.
    auto line = [&](int from, int to, std::string const& tabs) {
        std::string s = tabs;
        for (int i = from; i <= to; ++i)
            s += std::to_string(i) + (i < to ? "\t" : "");
        return s;
    };
    {
        std::ostringstream out;
        XmlWriter w(&out, false);
        w.openScene("lyricroot");
        w.startElement("a");
        w.startElement("b"); // depth 2
        // Inside a full document the lines of a list share one indentation, here three tabs.
        w.addValue(Value(items));
        w.endElement();
        w.endElement();
        w.closeScene();
        std::string expect = std::string(declaration) + "<lyricroot version=\"12.2.8\">\n\t<a>\n\t\t<b>\n" +
                             line(1, 20, "\t\t\t") + "\n" + line(21, 40, "\t\t\t") + "\n" + line(41, 45, "\t\t\t") +
                             "\n\t\t</b>\n\t</a>\n</lyricroot>\n";
        EXPECT_EQ(out.str(), expect);
    }
    {
        std::ostringstream out;
        XmlWriter w(&out, true);
        w.openScene("lyricroot");
        w.startElement("a");
        w.endElement();
        ASSERT_TRUE(w.closeScene());
        // The root still has to be opened and closed by calls, although it leaves no text in a
        // fragment.
        EXPECT_EQ(out.str(), "<a/>\n");
    }
    {
        // Continuation lines keep one TAB more than the first line.
        std::ostringstream out;
        XmlWriter w(&out, true);
        w.openScene("lyricroot");
        w.startElement("a");
        w.addValue(Value(std::vector<int>(items.begin(), items.begin() + 25)));
        w.endElement();
        w.closeScene();
        EXPECT_EQ(out.str(), "<a>\n" + line(1, 20, "\t") + "\n" + line(21, 25, "\t\t") + "\n</a>\n");
    }
}

TEST(XmlWriter, EscapingAndComments)
{
    struct Case {
        char const* what;
        std::string comment;
        std::string written; // the line between the indentation and the line feed
    };
    // A space goes between the dashes and the bracket of a closing marker, so the text cannot end
    // the comment early. Blanks are trimmed at both ends but kept inside, and a text of blanks
    // alone still gives an empty comment. Both bytes of the two-byte UTF-8 character are dropped,
    // leaving "caf!".
    std::vector<Case> cases = {
        {"closing marker", "a-->b", "<!--a-- >b-->"},
        {"only white space", " \t  ", "<!---->"},
        {"tab inside", "a\tb", "<!--a\tb-->"},
        {"high byte dropped", "caf\xC3\xA9!", "<!--caf!-->"},
        {"leading and trailing blanks", "  x y  ", "<!--x y-->"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::ostringstream out;
        XmlWriter w(&out, true);
        w.openScene("lyricroot");
        ASSERT_TRUE(w.addComment(c.comment));
        w.closeScene();
        EXPECT_EQ(out.str(), c.written + "\n");
    }
    std::ostringstream out;
    XmlWriter w(&out, true);
    w.openScene("lyricroot");
    w.startElement("a");
    // Holds the five characters XML reserves, and each must come out as an entity, the apostrophe
    // in its numeric form. Element text is escaped too, as the value below shows.
    w.addAttribute("t", Value("a<b & \"c\" 'd'"));
    w.addValue(Value("x>y"));
    w.endElement();
    w.closeScene();
    EXPECT_EQ(out.str(), "<a t=\"a&lt;b &amp; &quot;c&quot; &#39;d&#39;\">\n\tx&gt;y\n</a>\n");
}

TEST(XmlWriter, NumbersAreWrittenToReadBackExactly)
{
    struct Case {
        char const* what;
        Value value;
        char const* written;
    };
    // Each number is written with just enough digits to give the same bits again: a third takes 16
    // digits as a double but 8 as a float, and the smallest double needs only "5e-324". Lists are
    // joined by tabs, while a colour uses spaces and ends with the name of its space.
    const std::vector<Case> cases = {
        {"a tenth", Value(0.1), "0.1"},
        {"a third", Value(1.0 / 3.0), "0.3333333333333333"},
        {"a float third", Value(1.f / 3.f), "0.33333334"},
        {"tiny and huge", Value(std::vector<double>{1e-30, 1e30}), "1e-30\t1e+30"},
        {"denormals", Value(std::vector<double>{4.9406564584124654e-324}), "5e-324"},
        {"float denormal", Value(1.4e-45f), "1e-45"},
        {"negative zero", Value(-0.0), "-0"},
        {"colour", Value(GableTypes::TriColor(GableTypes::TriColor::Space::xyY, {0.1f, 1.f / 3.f, 2.f})),
         "0.1 0.33333334 2 xyY"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::ostringstream out;
        XmlWriter w(&out, true);
        w.openScene("lyricroot");
        w.startElement("a");
        w.addAttribute("v", c.value);
        w.endElement();
        w.closeScene();
        EXPECT_EQ(out.str(), std::string("<a v=\"") + c.written + "\"/>\n");
        // Parses the written text again, so the case covers both directions.
        const Value back(c.written);
        // The text is read back as the type the original had. Comparing memory rather than numbers
        // matters for negative zero, which compares equal to plain zero although its sign bit
        // differs. The factors 4 and 8 are the byte sizes of float and double.
        if (c.value.type() == Value::Color)
            EXPECT_EQ(back.toColor().components(), c.value.toColor().components());
        else if (c.value.type() == Value::FloatList)
            EXPECT_EQ(std::memcmp(back.toFloatList().data(), c.value.toFloatList().data(), 4 * c.value.size()), 0);
        else
            EXPECT_EQ(std::memcmp(back.toDoubleList().data(), c.value.toDoubleList().data(), 8 * c.value.size()), 0);
    }
}

TEST(XmlWriter, ACommentAfterAValueKeepsItsLines)
{
    // Read again, its two lines must stay two: no empty line between them
    // (the one before the end tag is the value's line left open).
    std::ostringstream out;
    XmlWriter w(&out, true);
    w.openScene("lyricroot");
    w.startElement("a");
    w.addValue(Value(1));
    // The writer indents the second line itself; the tab in front of "second" is not in the text
    // passed in.
    w.addComment("first\nsecond");
    w.endElement();
    w.closeScene();
    EXPECT_EQ(out.str(), "<a>\n\t1\n\t<!--first\n\tsecond-->\n\n</a>\n");
}

TEST(XmlWriter, MisuseAndClose)
{
    // The log is shared by the whole test program, so a message left by an earlier test could
    // satisfy the checks below.
    LogCapture::instance().clear();
    {
        std::ostringstream out;
        XmlWriter w(&out, false);
        w.openScene("lyricroot");
        // Refusing the second open leaves the first scene open, and the calls below go on writing
        // to it.
        EXPECT_FALSE(w.openScene("lyricroot"));
        EXPECT_TRUE(LogCapture::instance().contains(Messages::alreadyOpen, Trace));
        w.startElement("a");
        // This value closes the opening tag of "a", which is why the attribute after it comes too
        // late.
        w.addValue(Value(1));
        EXPECT_FALSE(w.addAttribute("late", Value(2)));
        EXPECT_TRUE(LogCapture::instance().contains(Messages::notInTag, Trace));
        // Once the attribute has been refused, starting an element fails as well.
        EXPECT_FALSE(w.startElement("b"));
        // The root end tag is still written, but the document is not saved.
        EXPECT_FALSE(w.closeScene());
        // The root's end tag has 12 characters and the line feed makes 13, so this compares
        // exactly the end of the document.
        std::string doc = out.str();
        EXPECT_EQ(doc.substr(doc.size() - 13), "</lyricroot>\n");
        // Closing twice is refused with a message of its own.
        EXPECT_FALSE(w.closeScene());
        EXPECT_TRUE(LogCapture::instance().contains(Messages::closeClosed, Trace));
    }
    {
        std::ostringstream out;
        XmlWriter w(&out, false);
        w.openScene("lyricroot");
        // Only closeScene ends the root; endElement works on elements below it.
        EXPECT_FALSE(w.endElement());
        EXPECT_TRUE(LogCapture::instance().contains(Messages::atRoot, Trace));
    }
    {
        // Destroying a writer completes its document.
        std::ostringstream out;
        {
            // The writer lives in an inner scope so that its destructor runs before the text is
            // compared. The stream is declared outside because the destructor still writes to it:
            // the open elements "b" and "a" are ended first, then the root.
            XmlWriter w(&out, false);
            w.openScene("lyricroot");
            w.startElement("a");
            w.startElement("b");
            w.addValue(Value(1));
        }
        EXPECT_EQ(out.str(), std::string(declaration) +
                                 "<lyricroot version=\"12.2.8\">\n\t<a>\n\t\t<b>\n\t\t\t1\n\t\t</b>\n\t</a>\n</lyricroot>\n");
    }
    {
        // A value right after the root's tag closes it first; the root's end
        // tag then follows on the same line.
        std::ostringstream out;
        XmlWriter w(&out, false);
        w.openScene("lyricroot");
        w.addValue(Value(true));
        w.closeScene();
        EXPECT_EQ(out.str(), std::string(declaration) + "<lyricroot version=\"12.2.8\">\n\ttrue</lyricroot>\n");
    }
}

TEST(XmlWriter, RawBytesAndBlocks)
{
    std::ostringstream closed;
    XmlWriter c(&closed, true);
    // Raw bytes need an open scene; without one the call fails and nothing reaches the stream.
    EXPECT_FALSE(c.writeRaw("x", 1));
    EXPECT_TRUE(closed.str().empty());

    std::ostringstream out;
    XmlWriter w(&out, true);
    w.openScene("lyricroot");
    // Zero bytes and an empty block succeed without writing, so the expected text starts at the
    // first element.
    EXPECT_TRUE(w.writeRaw("x", 0));
    EXPECT_TRUE(w.writeXmlBlock(""));
    w.startElement("raw");
    // The first raw write finishes the opening tag and then copies its bytes with no line feed or
    // indentation. The second follows directly, as the tag is already closed.
    ASSERT_TRUE(w.writeRaw("<i/>", 4));
    ASSERT_TRUE(w.writeRaw("<j/>", 4)); // no second '>'
    w.endElement();
    w.startElement("block");
    // A block, unlike raw bytes, is laid out line by line: the empty lines disappear and each
    // remaining line is indented to the depth of the content.
    ASSERT_TRUE(w.writeXmlBlock("\n<p/>\n\n<q/>\n"));
    w.endElement();
    w.closeScene();
    EXPECT_EQ(out.str(), "<raw><i/><j/>\n</raw>\n<block>\n\t<p/>\n\t<q/>\n</block>\n");
}

TEST(XmlWriter, TableListHasNoTextForm)
{
    std::ostringstream out;
    XmlWriter w(&out, false);
    w.openScene("lyricroot");
    EXPECT_FALSE(w.addValue(Value(Value::Table({"c"}))));
    // The failed value is remembered in the writer, and closeScene reports the document as failed
    // too.
    EXPECT_TRUE(w.outputFailed);
    EXPECT_FALSE(w.closeScene());
}
