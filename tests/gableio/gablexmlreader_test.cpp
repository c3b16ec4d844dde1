/*
 * Checks the XML reader event by event. Documents are read to their end and turned into a compact
 * trace, which is compared with an expected string or with the trace of the same document read
 * through another stream buffer. Most documents are built as head, content and tail, with the
 * content starting on the third line. The remaining tests step through a document by hand to check
 * locations, raw content, saved states and the hand-over of values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <streambuf>

#include "gableio/gablexmlreader.h"
#include "testsupport.h"

using GableIO::XmlReader;
using GableTypes::Value;
using namespace GableIOTest;

namespace {

std::string const head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<lyricroot version=\"12.2.8\">\n";
std::string const tail = "</lyricroot>\n";

// The current event in a compact form: "<a x=1>", "</a>", "d:text;",
// "c:comment;", nothing for the others.
std::string describe(XmlReader const& r)
{
    // At most one branch applies. An event that none of the predicates reports, such as a CDATA
    // section, adds nothing to the trace.
    std::string out;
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
    return out;
}

// Reads all events of a document into a trace of them, with "E:message" at
// an error.
std::string trace(std::string const& doc, std::string* error = nullptr)
{
    std::istringstream in(doc);
    XmlReader r(&in);
    std::string out;
    if (!r.openScene("lyricroot")) {
        // A scene that does not open ends here, so one table can hold both opening errors and
        // reading errors.
        if (error)
            *error = r.errorString();
        return "E:" + r.errorString();
    }
    // Bounds the loop, so a reader that never reaches its end fails the comparison instead of
    // hanging the test.
    int guard = 0;
    while (!r.atEnd() && guard++ < 10000) {
        r.readNext();
        out += describe(r);
    }
    if (r.hasError())
        out += "E:" + r.errorString();
    if (error)
        *error = r.errorString();
    return out;
}

// Shows a document `piece` bytes at a time through its get area or, with
// piece 0, keeps no get area at all (each byte through uflow). The reader
// takes runs of bytes straight out of the get area, so with small pieces
// every run, name and reference meets the end of the area somewhere.
class PieceBuf : public std::streambuf {
public:
    // The text is held by value because the get area points straight into it. The first piece is
    // shown at once.
    PieceBuf(std::string text, std::size_t piece) : m_text(std::move(text)), m_piece(piece) { show(0); }

protected:
    // Called when the get area is used up. It shows the next piece from the current position and
    // returns its first byte without consuming it; with piece 0 nothing is shown and the call is a
    // plain peek. The conversion by to_int_type keeps the byte 0xFF apart from the end of the
    // stream.
    int_type underflow() override
    {
        std::size_t at = position();
        if (at >= m_text.size())
            return traits_type::eof();
        show(at);
        return traits_type::to_int_type(m_text[at]);
    }
    // The inherited version calls underflow and then advances the get pointer, which needs a get
    // area. Without one the position has to be moved here, or the same byte would be read for
    // ever.
    int_type uflow() override
    {
        if (m_piece > 0)
            return std::streambuf::uflow();
        if (m_at >= m_text.size())
            return traits_type::eof();
        return traits_type::to_int_type(m_text[m_at++]);
    }
    // Reached when a byte is put back at the very start of the area. The area then starts one byte
    // earlier: with piece 3 and bytes 6 to 8 shown, putting back at 6 shows bytes 5 to 7. The
    // argument is ignored, since the text itself still holds the byte.
    int_type pbackfail(int_type) override
    {
        std::size_t at = position();
        if (at == 0)
            return traits_type::eof();
        show(at - 1);
        return traits_type::to_int_type(m_text[at - 1]);
    }
    // Also serves the mere question for the position, an offset of 0 from the current one, which
    // makes the area start anew at that point. Seeking to the very end is allowed and leaves an
    // empty area, so the next read reports the end; anything outside the text gives -1 and moves
    // nothing.
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override
    {
        off_type base = dir == std::ios_base::beg ? 0 : dir == std::ios_base::cur ? off_type(position()) : off_type(m_text.size());
        if (base + off < 0 || base + off > off_type(m_text.size()))
            return pos_type(off_type(-1));
        show(std::size_t(base + off));
        return pos_type(base + off);
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override
    {
        return seekoff(off_type(pos), std::ios_base::beg, which);
    }

private:
    // While there is a get area, the stream advances its pointer without telling this class, so
    // m_at is only where the piece began and the pointer has to be asked.
    std::size_t position() const { return m_piece > 0 ? std::size_t(gptr() - m_text.data()) : m_at; }
    // Moves to a position in either mode. The last piece is cut at the end of the text: with 10
    // bytes, piece 7 and position 7, the area holds 3 bytes.
    void show(std::size_t at)
    {
        m_at = at;
        if (m_piece > 0) {
            char* base = m_text.data();
            setg(base + at, base + at, base + std::min(m_text.size(), at + m_piece));
        }
    }

    std::string m_text;
    std::size_t m_piece;
    std::size_t m_at = 0;
};

// Every event of a document with the location after each;
// a start element named "s" is read again after two events of look-ahead,
// one named "r" gives its raw content.
std::string locatedTrace(std::istream& in, uint64_t maxValueSize)
{
    // The location is part of each entry, so two traces are equal only if the reader counted lines
    // and columns alike at every step, not just at the end.
    XmlReader r(&in);
    r.setMaxValueSize(maxValueSize);
    std::string out;
    bool open = r.openScene("lyricroot");
    auto event = [&] { out += describe(r) + "@" + r.locationMessage() + "\n"; };
    for (int guard = 0; open && !r.atEnd() && guard < 10000; ++guard) {
        r.readNext();
        event();
        if (r.isStartElement("s")) {
            // The two events read ahead are traced, then the restored one, whose location must be
            // back as well. The loop then reads the same two events a second time.
            r.saveState();
            r.readNext();
            event();
            r.readNext();
            event();
            r.restoreState();
            event();
        } else if (r.isStartElement("r")) {
            // On success the buffer belongs to the caller, who releases it with delete[]. The
            // event traced afterwards is the one on which readRaw stopped.
            char* data = nullptr;
            std::size_t size = 0;
            if (r.readRaw(&data, &size)) {
                out += "raw:" + std::string(data, size) + "\n";
                delete[] data;
            }
            event();
        }
    }
    // Once more after the loop, so the trace also covers a scene that did not open, along with any
    // error text in the location message.
    event();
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
        // The end tag of the root is not reported as an end element: the reader is simply at its
        // end, without an error, and the empty root tag behaves the same.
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
    // The byte that ends the digits of a numeric reference is consumed, whatever it is. In
    // "&#x4a;" the lower-case a stops after the 4, giving the byte 4, and the semicolon stays as
    // text; in "&#65 B" the blank is swallowed, giving "AB". Without digits the result is a zero
    // byte, hence the explicit length of 13 in that case. An empty tag gives a start and an end
    // event. Comments lose leading blanks and the indentation of later lines, but keep trailing
    // blanks.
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
    // An ampersand in text starts a reference that runs to the next semicolon. In "x &
    // y</a><b>1;</b>" it takes in the end of a and the start of b, so the next tag seen is </b>
    // while a is still open, and a mismatch is reported far from the cause. A zero byte between
    // elements is taken for the end of the file.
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
        // Only the error is wanted here, so the returned trace is dropped.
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

    // The 300 elements are never closed either, but the depth limit is met first, so its message
    // is the one reported.
    std::string doc = head;
    for (int i = 0; i < 300; ++i)
        doc += "<e>";
    std::string error;
    trace(doc, &error);
    EXPECT_EQ(error, "Element nesting deeper than 256 levels");

    std::istringstream in(head + "<a></b>" + tail);
    XmlReader r(&in);
    ASSERT_TRUE(r.openScene("lyricroot"));
    // An error also makes atEnd true, so loops of this form stop at a fault and need hasError to
    // tell it from a normal end.
    while (!r.atEnd())
        r.readNext();
    r.raiseError("second");
    EXPECT_EQ(r.errorString(), "Opening/Ending tag mismatch");
}

// CDATA content reaches no reader; the first section of a document is
// reported once, with the file when the reader has one and the line an
// editor shows. Comments are not reported.
TEST(XmlReader, IgnoredCDataIsReportedOncePerDocument)
{
    std::string const body = "<a>\n<![CDATA[1 2 3]]><![CDATA[4]]></a><!-- note -->";
    LogCapture::instance().clear();
    EXPECT_EQ(trace(head + body + tail), "<a></a>c:note ;");
    std::string const fromStream =
        "CDATA section ignored in the scene document (line 4): write the content as element text";
    EXPECT_EQ(LogCapture::instance().count(fromStream), 1u);
    // Counts the warnings as a whole, so a second message in other words would be noticed too.
    EXPECT_EQ(LogCapture::instance().countFrom(Warning), 1u);

    // Starts from an empty log, or the warning of the first document would be counted again.
    LogCapture::instance().clear();
    EXPECT_EQ(trace(head + "<a><!-- x --></a>" + tail), "<a>c:x ;</a>");
    EXPECT_EQ(LogCapture::instance().countFrom(Warning), 0u);

    std::filesystem::path const file = tempDir() / "cdata.lyxml";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the reader opens it. Binary mode keeps the line ends as written.
    std::ofstream(file, std::ios::binary) << head << body << tail;
    LogCapture::instance().clear();
    auto r = GableIO::Reader::createFormatReader(file.string(), false);
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->openScene("lyricroot"));
    while (!r->atEnd())
        r->readNext();
    EXPECT_FALSE(r->hasError());
    EXPECT_TRUE(LogCapture::instance().contains(
        "CDATA section ignored in \"" + file.string() + "\" (line 4): write the content as element text", Warning));
    EXPECT_EQ(LogCapture::instance().countFrom(Warning), 1u);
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

TEST(XmlReader, ReadsAlikeThroughEveryBuffering)
{
    // Several thousand bytes with CR LF, LF and tab, or a blank between the numbers, so that a
    // long run of text has line ends spread all through it.
    std::string numbers;
    for (int i = 0; i < 400; ++i)
        numbers += std::to_string(i * 0.25) + (i % 9 == 0 ? "\r\n" : i % 5 == 0 ? "\n\t" : " ");
    std::string const root = "<lyricroot version=\"12.2.8\">\n";
    struct Case {
        char const* what;
        std::string doc;
        uint64_t maxValueSize;
    };
    // A bound of 0 stands for the reader's default. The cases with 40 use names of 60 bytes or the
    // long number text, so the bound is crossed within a single name or value.
    std::vector<Case> cases = {
        {"long text, then a bad tag", root + "<a>" + numbers + "</a>\n<b x?/>" + tail, 0},
        {"references among text", root + "<a>ab&amp;cd&#65;&#x42;e\nf&lt;g&quot;" + numbers + "&gt;</a>" + tail, 0},
        {"reference cut off by the end", root + "<a>" + numbers + "&#x4", 0},
        {"text cut off by the end", root + "<a>" + numbers, 0},
        {"white space only", root + "<a>\r\n \t \r\n  " + std::string(300, ' ') + "<b/></a>" + tail, 0},
        {"NUL inside text", root + "<a>12 34" + std::string(1, '\0') + "56</a>" + tail, 0},
        {"long names and values",
         root + "<" + std::string(90, 'n') + " " + std::string(70, 'm') + "=\"" + numbers + "\" k='a\"b&amp;c\r\nd'></" +
             std::string(90, 'n') + " >" + tail,
         0},
        {"UTF-8 names and values",
         root + "<\xC3\xB7na\xC3\xB7me \xC3\x80t=\"\xC3\xA9\xE2\x82\xAC\"/><caf\xC3\xA9/>" + tail, 0},
        {"value cut off inside a long value", root + "<a x='" + numbers, 0},
        {"comments and instructions", root + "<a>x<!-- one\r\n  two -->y<?pi z?>w</a><![CDATA[q]]>" + tail, 0},
        {"look-ahead and raw content inside long text",
         root + "<s>" + numbers + "<t>1</t>" + numbers + "</s><r>" + numbers + "<t v='1'/></r>" + tail, 0},
        {"text over the bound", root + "<a>\n" + numbers + "</a>" + tail, 40},
        {"value over the bound", root + "<a x=\"" + numbers + "\"/>" + tail, 40},
        {"name over the bound", root + "<" + std::string(60, 'n') + "/>" + tail, 40},
        {"attribute name over the bound", root + "<a " + std::string(60, 'n') + "='1'/>" + tail, 40},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        uint64_t bound = c.maxValueSize ? c.maxValueSize : XmlReader::defaultMaxValueSize;
        // The trace from a plain string stream is the yardstick. The comparison shows that
        // buffering makes no difference, not that the trace itself is right; fixed locations are
        // checked in the next test.
        std::istringstream whole(c.doc);
        std::string expected = locatedTrace(whole, bound);
        // With 0 there is no get area, with 1 each byte is a piece of its own, and 2, 3 and 7 cut
        // names and references at varying places. With 64, short runs mostly fit while the long
        // text still spans many pieces.
        for (std::size_t piece : {0, 1, 2, 3, 7, 64}) {
            SCOPED_TRACE(piece);
            // Declared before the stream that points to it, so it is destroyed after the stream.
            PieceBuf buf(c.doc, piece);
            std::istream in(&buf);
            EXPECT_EQ(locatedTrace(in, bound), expected);
        }
    }
}

TEST(XmlReader, LocationsAfterRuns)
{
    // Lines count line feeds; a carriage return takes a column. The bound
    // stops a text at its eleventh byte.
    struct Case {
        char const* what;
        std::string doc;
        uint64_t maxValueSize;
        char const* location;
    };
    std::string const root = "<lyricroot version=\"12.2.8\">";
    // In the bounded case the line feed after <a> counts as the first byte of the text, although
    // leading blanks never reach the data. The eleventh byte is therefore the digit 9, the tenth
    // byte of its line, which gives column 10. In the cut-off value the last line feed lies inside
    // the quotes, and the three bytes after it give column 3.
    Case cases[] = {
        {"CR LF lines", root + "\r\n<a>1 2\r\n3</a>\r\n<b x?/>\r\n</lyricroot>\r\n", 0,
         "At line 3, column 5 - Expected '=' character"},
        {"value cut off after CR LF", root + "\n<a x=\"12\r\n345", 0, "At line 2, column 3 - Premature end of file"},
        {"text over the bound", root + "\n<a>\n0123456789abc</a>", 10,
         "At line 2, column 10 - Value of more than 10 bytes is larger than the reader accepts"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::istringstream in(c.doc);
        XmlReader r(&in);
        if (c.maxValueSize)
            r.setMaxValueSize(c.maxValueSize);
        ASSERT_TRUE(r.openScene("lyricroot"));
        while (!r.atEnd())
            r.readNext();
        EXPECT_EQ(r.locationMessage(), c.location);
    }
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
    // The blank between the child elements is kept, but the text after the last child is not part
    // of the result.
    EXPECT_EQ(std::string(data, size), "<a/> <b>1</b>");
    delete[] data;
    // The whole content has been consumed: the current event is the end tag of p, and reading goes
    // on with its sibling.
    EXPECT_TRUE(r.isEndElement());
    EXPECT_EQ(r.name(), "p");
    r.readNext();
    EXPECT_TRUE(r.isStartElement("q"));

    std::istringstream text(head + "<p>only text</p>" + tail);
    XmlReader t(&text);
    ASSERT_TRUE(t.openScene("lyricroot"));
    t.readNext();
    // Without child elements the call still succeeds and gives zero bytes; the text is passed
    // over. The buffer is released in the same way.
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
    // Saved on the start of a, before the three events of look-ahead: the start of b, its data and
    // its end.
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
    // Reading on from the restored state must give the same three events again, so look-ahead
    // loses nothing.
    for (int i = 0; i < 3; ++i) {
        r.readNext();
        EXPECT_EQ(first[i], r.isStartElement() ? r.name() : r.isEndElement() ? "/" + r.name() : "d");
    }
    // A stream in a failed state cannot give a position to return to. saveState then throws and
    // also leaves the error set on the reader, so a caller that catches the exception can still
    // see it.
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
    // The first readNext gives the start of a, the second one its text.
    r.readNext();
    ASSERT_TRUE(r.isData());
    // Takes the value away from the reader: the current event no longer counts as data afterwards.
    // Callers must therefore keep the result and test isData before the call, not after it.
    Value v = r.peekValue();
    EXPECT_EQ(v.toString(), "1 2 3");
    EXPECT_FALSE(r.isData());
}
