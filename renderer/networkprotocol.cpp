/*
 * Builds the byte sequences that both ends of the render connection send, and reads command
 * records back out of a received byte stream. The document builders each pass a lambda through
 * buildDocument to finishDocument, which wraps its output in the root element and answers with no
 * bytes on failure. CommandReader keeps a partial header line or payload between calls, so a
 * record may arrive split at any byte. Its feed calls step repeatedly, and each step consumes
 * either payload bytes or header bytes, never both.
 */
#include "renderer/networkprotocol.h"

#include "files/lyric/bufferstream.h"
#include "gableio/gablebinarywriter.h"
#include "gabletypes/gablevalue.h"

#include <algorithm>
#include <cstring>

namespace NetworkProtocol
{

std::vector<char> commandRecord(std::string_view word, std::string_view args, const std::vector<uint8_t>& payload)
{
    // With word "w", args "a b" and three payload bytes the header is "w a b 3\r\n"; without args
    // it is "w 3\r\n". The length stays last, where the reader looks for it.
    std::string head(word);
    if (!args.empty())
    {
        head += ' ';
        head += args;
    }
    head += ' ';
    head += std::to_string(payload.size());
    head += "\r\n";
    std::vector<char> record(head.begin(), head.end());
    record.insert(record.end(), payload.begin(), payload.end());
    return record;
}

std::string documentHeader(uint64_t length)
{
    return std::to_string(length) + "\r\n";
}

std::string dataHeader(uint64_t total, int32_t id)
{
    return "DATA " + std::to_string(total) + ' ' + std::to_string(id) + "\r\n";
}

std::string sliceHeader(uint64_t length, int32_t id)
{
    return "SLCE " + std::to_string(length) + ' ' + std::to_string(id) + "\r\n";
}

bool readDecimal(std::string_view text, uint64_t max, uint64_t* value)
{
    if (text.empty())
        return false;
    uint64_t v = 0;
    for (char c : text)
    {
        if (c < '0' || c > '9')
            return false;
        const uint64_t digit = uint64_t(c - '0');
        // Tests before multiplying, so v can neither pass max nor wrap. With max 255 and v 25,
        // digit 5 gives a bound of 25 and passes, digit 6 gives 24 and is refused. max must be at
        // least 9, or the unsigned subtraction could wrap.
        if (v > (max - digit) / 10)
            return false;
        v = v * 10 + digit;
    }
    *value = v;
    return true;
}

std::vector<std::string_view> splitBlanks(std::string_view text)
{
    // The pieces are views into the caller's text and live only as long as it does. Only the space
    // character separates; a tab stays inside its piece.
    std::vector<std::string_view> pieces;
    size_t i = 0;
    while (i < text.size())
    {
        while (i < text.size() && text[i] == ' ')
            ++i;
        const size_t start = i;
        while (i < text.size() && text[i] != ' ')
            ++i;
        // Trailing blanks leave start at the end of the text, which would otherwise add an empty
        // piece.
        if (i > start)
            pieces.push_back(text.substr(start, i - start));
    }
    return pieces;
}

std::vector<char> finishDocument(bool (*fill)(GableIO::Writer*, const void*), const void* context)
{
    BufferStream stream;
    // The inner scope destroys the writer before the stream it writes to is emptied.
    bool ok;
    {
        GableIO::BinaryWriter writer(&stream, false);
        ok = writer.openScene("lyricroot");
        ok = ok && fill(&writer, context);
        // The call stands before "&& ok" so that the scene is closed even when fill failed; the
        // builders below end their elements the same way.
        ok = writer.closeScene() && ok;
        ok = ok && !writer.outputFailed;
    }
    std::vector<char> bytes = stream.getBufferAndClear();
    if (!ok)
        bytes.clear();
    return bytes;
}

std::vector<char> helloDocument(const std::string& challenge)
{
    return buildDocument([&](GableIO::Writer* w) {
        bool ok = w->startElement("hello");
        if (!challenge.empty())
            ok = w->addAttribute("challenge", GableTypes::Value(challenge)) && ok;
        return w->endElement() && ok;
    });
}

std::vector<char> feedbackDocument(const std::string& value)
{
    return buildDocument([&](GableIO::Writer* w) {
        bool ok = w->startElement("feedback");
        ok = w->addAttribute("value", GableTypes::Value(value)) && ok;
        return w->endElement() && ok;
    });
}

std::vector<char> nodeReadyDocument(double haltTime, double haltSpp, const std::string& address)
{
    return buildDocument([&](GableIO::Writer* w) {
        bool ok = w->startElement("nodeready");
        ok = w->addAttribute("halttime", GableTypes::Value(haltTime)) && ok;
        ok = w->addAttribute("haltspp", GableTypes::Value(haltSpp)) && ok;
        ok = w->addAttribute("address", GableTypes::Value("core/" + address)) && ok;
        return w->endElement() && ok;
    });
}

std::vector<char> messageDocument(const std::vector<Message>& messages)
{
    return buildDocument([&](GableIO::Writer* w) {
        bool ok = true;
        // All messages share one document, in list order; an empty list leaves just the root.
        for (const Message& m : messages)
        {
            ok = w->startElement("message") && ok;
            ok = w->addAttribute("type", GableTypes::Value(int(m.type))) && ok;
            ok = w->addAttribute("node", GableTypes::Value(m.node)) && ok;
            ok = w->addValue(GableTypes::Value(m.text)) && ok;
            ok = w->endElement() && ok;
        }
        return ok;
    });
}

bool CommandReader::fail(std::string text)
{
    // The text must not be empty: feed recognizes a failed reader by its non-empty error.
    m_error = std::move(text);
    return false;
}

void CommandReader::setPayloadLimit(uint64_t limit, std::string when)
{
    // The limit is checked when a header line is complete, so a payload already announced is still
    // read in full.
    m_limit = std::min(limit, maxPayload);
    m_limitWhen = std::move(when);
}

bool CommandReader::step(const char* data, size_t size, size_t* pos, bool* done)
{
    if (m_inPayload)
    {
        // Takes no more than this payload lacks: with 6 bytes missing and 8 received, the last 2
        // are left for the next header line.
        const size_t take = std::min(size - *pos, m_current.payload.size() - m_filled);
        std::memcpy(m_current.payload.data() + m_filled, data + *pos, take);
        m_filled += take;
        *pos += take;
        if (m_filled == m_current.payload.size())
        {
            m_inPayload = false;
            *done = true;
        }
        return true;
    }
    const char* end = static_cast<const char*>(std::memchr(data + *pos, '\n', size - *pos));
    const size_t take = end ? size_t(end - (data + *pos)) + 1 : size - *pos;
    // Checked before appending, so m_line never outgrows the limit; the line break counts too.
    if (m_line.size() + take > maxServerLine)
        return fail("a command line is longer than " + std::to_string(maxServerLine) + " bytes");
    m_line.append(data + *pos, take);
    *pos += take;
    if (!end)
        return true;

    // This view and the pieces cut from it point into m_line, which therefore stays untouched
    // until word and args are copied.
    std::string_view line(m_line);
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!line.empty() && isSpace(line.front()))
        line.remove_prefix(1);
    while (!line.empty() && isSpace(line.back()))
        line.remove_suffix(1);
    const std::vector<std::string_view> pieces = splitBlanks(line);
    // A blank line or a lone word is skipped without an error and is not counted as a header.
    if (pieces.size() >= 2)
    {
        uint64_t length = 0;
        if (!readDecimal(pieces.back(), maxPayload, &length))
            return fail("the payload length \"" + std::string(pieces.back()) + "\" is no decimal number up to "
                        + std::to_string(maxPayload));
        if (length > m_limit)
            return fail("the payload length \"" + std::string(pieces.back()) + "\" is more than the "
                        + std::to_string(m_limit) + " bytes accepted " + m_limitWhen);
        ++m_headers;
        m_current.word = std::string(pieces.front());
        if (pieces.size() > 2)
        {
            // Copies the span from the second piece to the last but one, keeping the blanks
            // between: "w a  b 12" gives args "a  b".
            const char* first = pieces[1].data();
            const char* last = pieces[pieces.size() - 2].data() + pieces[pieces.size() - 2].size();
            m_current.args.assign(first, last);
        }
        m_current.payload.resize(length);
        m_filled = 0;
        // An empty payload completes the command here, as waiting in payload mode would hold it
        // back until more bytes arrived.
        if (length == 0)
            *done = true;
        else
            m_inPayload = true;
    }
    m_line.clear();
    return true;
}

} // namespace NetworkProtocol
