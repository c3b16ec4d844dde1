/*
 * Turns scene-building calls into XML text that goes straight to the output stream. A start tag
 * stays unfinished (tagOpen) until the next call shows whether attributes, content or the end
 * follows, so an element without content can be closed with "/>". A value leaves its last line
 * unended (linePending), and whatever comes next ends it. The usual order is openScene, then
 * startElementInternal, its attributes, its content and endElement, with closeSceneInternal last.
 * Misuse sets outputFailed, after which further writes are refused and closing reports false.
 */
#include "gableio/gablexmlwriter.h"

#include "gabletypes/gablelog.h"

namespace GableIO {

// The buffer never sets a put area, so each character sent through escapingStream arrives here on
// its own. Characters come as unsigned values, so byte 0xFF is not mistaken for eof.
int XmlWriter::EscapingStreamBuf::overflow(int c)
{
    if (c == traits_type::eof())
        return c;
    switch (c) {
    case '"':
        m_target->write("&quot;", 6);
        break;
    case '&':
        m_target->write("&amp;", 5);
        break;
    case '\'':
        m_target->write("&#39;", 5);
        break;
    case '<':
        m_target->write("&lt;", 4);
        break;
    case '>':
        m_target->write("&gt;", 4);
        break;
    default:
        m_target->put(static_cast<char>(c));
        break;
    }
    return c;
}

// escapingStream is built on escapingBuf, so escapingBuf must stay declared before it in the
// class. Both end in the same stream as m_stream, and since the buffer holds nothing back, escaped
// and plain output keep their order without a flush.
XmlWriter::XmlWriter(std::ostream* stream, bool fragment)
    : m_stream(stream), fragment(fragment), escapingBuf(stream), escapingStream(&escapingBuf)
{
}

// The stream must outlive the writer, because a scene still open is finished here. At this point
// virtual calls still reach the overrides of this class, which they would no longer do from the
// base destructor.
XmlWriter::~XmlWriter()
{
    if (openFlag)
        closeScene();
}

std::size_t XmlWriter::indentation() const
{
    // The root is not on elementStack, hence the extra level outside fragment mode: a child of the
    // root gets one tab there and none in a fragment. The count is right for a tag only while its
    // own name is off the stack, so startElementInternal pushes after indenting and endElement
    // pops before.
    return fragment ? elementStack.size() : elementStack.size() + 1;
}

void XmlWriter::writeIndentation()
{
    for (std::size_t i = indentation(); i > 0; --i)
        put('\t');
}

void XmlWriter::indent()
{
    if (!openFlag)
        return;
    // An open tag and an unended value line exclude each other, since startElementInternal ends
    // the line before it opens a tag. One line break is therefore enough here.
    if (tagOpen) {
        write(">\n");
        tagOpen = false;
    } else if (linePending) {
        put('\n');
    }
    writeIndentation();
}

void XmlWriter::newLine()
{
    if (!openFlag)
        return;
    if (tagOpen) {
        write(">\n");
        tagOpen = false;
    }
    put('\n');
}

bool XmlWriter::openScene(char const* rootName)
{
    if (openFlag) {
        GABLE_LOG_TRACE("GableXmlWriter::openScene error : scene already open");
        return false;
    }
    openFlag = true;
    elementStack.clear();
    tagOpen = false;
    linePending = false;
    // A fragment does not use rootName and leaves tagOpen false, so an attribute before the first
    // element is refused.
    if (fragment)
        return true;
    write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    put('<');
    write(rootName);
    // The root tag is left open for attributes but its name is not pushed, which is why endElement
    // refuses to go below the first level.
    tagOpen = true;
    GableTypes::Value version("12.2.8");
    // addAttributeInternal touches no counter, so the amount for this attribute is added here, if
    // a counter is set at all.
    if (byteCounter)
        byteCounter->fetch_add(uint64_t(version.size()) + 3);
    addAttributeInternal("version", version);
    return true;
}

bool XmlWriter::startElementInternal(std::string const& name)
{
    if (outputFailed)
        return false;
    if (!openFlag) {
        GABLE_LOG_TRACE("GableXmlWriter::startElementInternal error : scene not open or already closed");
        outputFailed = true;
        return false;
    }
    if (tagOpen) {
        write(">\n");
        tagOpen = false;
    }
    if (linePending) {
        put('\n');
        linePending = false;
    }
    writeIndentation();
    put('<');
    write(name);
    elementStack.push_back(name);
    tagOpen = true;
    return true;
}

bool XmlWriter::addAttributeInternal(std::string const& name, GableTypes::Value const& value)
{
    if (outputFailed)
        return false;
    char const* error = nullptr;
    if (!openFlag)
        error = "GableXmlWriter::addAttributeInternal error : scene not open or already closed";
    else if (!tagOpen)
        error = "GableXmlWriter::addAttributeInternal error : not inside an opening tag";
    if (error) {
        GABLE_LOG_TRACE("{}", error);
        outputFailed = true;
        return false;
    }
    put(' ');
    write(name);
    write("=\"");
    // Only the value passes through the escaping stream, so a quote in it becomes &quot; and
    // cannot end the attribute. The name is written as given and must already be a valid XML name.
    value.writeString(&escapingStream, nullptr, 0, "\n", true);
    put('"');
    return true;
}

bool XmlWriter::addValueInternal(GableTypes::Value const& value)
{
    if (outputFailed)
        return false;
    if (!openFlag) {
        GABLE_LOG_TRACE("GableXmlWriter::addValue error : scene not open or already closed");
        outputFailed = true;
        return false;
    }
    indent();
    // Continuation lines of a long value line up with its first line in document mode: with two
    // elements open, both start with three tabs.
    std::string separator = "\n" + std::string(elementStack.size() + 1, '\t');
    bool ok = false;
    value.writeString(&escapingStream, &ok, itemsPerLine, separator, true);
    linePending = true;
    if (!ok) {
        outputFailed = true;
        return false;
    }
    return true;
}

bool XmlWriter::addCommentInternal(std::string const& text)
{
    if (outputFailed)
        return false;
    if (!openFlag) {
        GABLE_LOG_TRACE("GableXmlWriter::addCommentInternal error : scene not open or already closed");
        outputFailed = true;
        return false;
    }
    if (text.empty())
        return true;
    indent();
    write("<!--");

    auto isSpace = [](unsigned char c) { return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' '; };
    std::string run;
    std::string window;
    auto writeRunTrimmed = [&]() {
        std::size_t end = run.size();
        while (end > 0 && isSpace(static_cast<unsigned char>(run[end - 1])))
            --end;
        m_stream->write(run.data(), static_cast<std::streamsize>(end));
        run.clear();
    };
    // The text is copied through run, which holds back blanks until it is known whether something
    // visible follows them on the line. Window holds the last three visible characters, to spot a
    // closing mark. A zero byte ends the text.
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c == 0)
            break;
        if (c == '\n') {
            writeRunTrimmed();
            put('\n');
            // Only the indentation: the line a value left open was ended
            // before the comment began, and ending it again here would add an
            // empty line to the comment's text.
            writeIndentation();
            window.clear();
        } else if (isSpace(c)) {
            // A blank is kept only behind something already in the run, so the leading blanks of a
            // line vanish and the writer's own indentation takes their place.
            if (!run.empty())
                run.push_back(ch);
            window.clear();
        } else if (c >= 0x21 && c <= 0x7E) {
            window.push_back(ch);
            if (window.size() > 3)
                window.erase(0, 1);
            // For example, "a-->b" is written as "a-- >b".
            if (window == "-->") {
                // The run ends with the two dashes; a blank keeps the
                // comment from closing early.
                m_stream->write(run.data(), static_cast<std::streamsize>(run.size()));
                run.clear();
                write(" >");
            } else {
                run.push_back(ch);
            }
        } else {
            // Control characters and bytes above 0x7E are dropped. The window is kept, because the
            // characters on both sides of a dropped byte become neighbours in the output.
            writeRunTrimmed();
        }
    }
    writeRunTrimmed();
    write("-->\n");
    return true;
}

bool XmlWriter::endElement()
{
    if (outputFailed) {
        // Emptying the stack is what lets the loop in closeSceneInternal end after a failure;
        // otherwise it would call this method forever.
        elementStack.clear();
        return false;
    }
    if (!openFlag) {
        GABLE_LOG_TRACE("GableXmlWriter::endElement error : scene not open or already closed");
        outputFailed = true;
        elementStack.clear();
        return false;
    }
    if (elementStack.empty()) {
        GABLE_LOG_TRACE("GableXmlWriter::endElement error : already at scene root level");
        outputFailed = true;
        return false;
    }
    if (linePending) {
        put('\n');
        linePending = false;
    }
    // The tag is still open, so the element had no content and needs no separate end tag.
    if (tagOpen) {
        write("/>\n");
        elementStack.pop_back();
        tagOpen = false;
    } else {
        // The name is taken off before indenting, so the end tag gets the same number of tabs as
        // its start tag.
        std::string name = std::move(elementStack.back());
        elementStack.pop_back();
        writeIndentation();
        write("</");
        write(name);
        write(">\n");
    }
    return true;
}

bool XmlWriter::closeSceneInternal()
{
    if (!openFlag) {
        GABLE_LOG_TRACE("GableXmlWriter::closeSceneInternal error : scene not open or already closed");
        outputFailed = true;
        return false;
    }
    while (!elementStack.empty())
        endElement();
    // Every child closed above has settled its own tag, so a tag open here belongs to a root
    // without content.
    if (tagOpen) {
        write(">\n");
        tagOpen = false;
    }
    if (!fragment)
        write("</lyricroot>\n");
    // Cleared whatever the stream reports, so that the destructor does not close the scene a
    // second time.
    openFlag = false;
    // A document whose writes failed or were refused is not saved.
    bool streamOk = finishStream(m_stream);
    if (!streamOk)
        outputFailed = true;
    return streamOk && !outputFailed;
}

bool XmlWriter::writeRaw(char const* data, std::size_t size)
{
    if (!data || outputFailed)
        return false;
    if (!openFlag) {
        GABLE_LOG_TRACE("GableXmlWriter::writeRaw error : scene not open or already closed");
        outputFailed = true;
        return false;
    }
    // An empty write leaves the start tag open, so the element can still take attributes or end as
    // "/>". Null data is refused without marking the output as failed.
    if (size == 0)
        return true;
    // Raw bytes follow the opening tag; a second '>' would become content.
    if (tagOpen) {
        put('>');
        tagOpen = false;
    }
    m_stream->write(data, static_cast<std::streamsize>(size));
    // The bytes go out unescaped and with no line break behind them, so the next element or end
    // tag has to start a new line first.
    linePending = true;
    return true;
}

bool XmlWriter::writeXmlBlock(std::string const& block)
{
    if (outputFailed)
        return false;
    if (!openFlag) {
        GABLE_LOG_TRACE("GableXmlWriter::writeXmlBlock error : scene not open or already closed");
        outputFailed = true;
        return false;
    }
    if (block.empty())
        return true;
    if (tagOpen) {
        put('>');
        tagOpen = false;
    }
    // Each line of the block is indented anew to the current depth and empty lines are dropped:
    // "a\n\nb" gives two lines. The last line needs no line feed, as start then moves past the
    // size and ends the loop.
    std::size_t start = 0;
    while (start <= block.size()) {
        std::size_t end = block.find('\n', start);
        if (end == std::string::npos)
            end = block.size();
        if (end > start) {
            put('\n');
            writeIndentation();
            m_stream->write(block.data() + start, static_cast<std::streamsize>(end - start));
        }
        start = end + 1;
    }
    put('\n');
    return true;
}

} // namespace GableIO
