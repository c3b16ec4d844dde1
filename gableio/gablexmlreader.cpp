/*
 * Parses XML scene documents into events, one per readNext call. Bytes come singly through getChar
 * and peekChar or in runs through waitingBytes and skipWaitingBytes, and parseCurrentNode turns
 * them into one event, with its name or text in textBuffer and its attributes in m_attributes.
 * openSceneInternal must find the root before readNext can work; readNextEvent then checks nesting
 * against elementStack and sets currentName and currentValue. readNextXML gives the bare events
 * without those checks. saveState and restoreState let a caller return to a marked place.
 */
#include "gableio/gablexmlreader.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <stdexcept>

#ifdef __AVX2__
#include <immintrin.h>
#endif

#include "gabletypes/gablelog.h"
#include "gabletypes/lyricstring.h"

namespace GableIO {

namespace {

constexpr int endOfInput = -1;

// Folds a name into one number, eight bits a character, so that getEscapedChar can switch on
// entity names: "lt" becomes 108 * 256 + 116 = 27764. The word has room for four characters, the
// length of "quot" and "apos".
constexpr uint32_t packName(char const* name)
{
    uint32_t word = 0;
    for (; *name; ++name)
        word = word * 256u + static_cast<unsigned char>(*name);
    return word;
}

// Digit values of character references: '0'-'9' and upper-case 'A'-'F'
// only; every other byte is no digit.
int digitValue(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // 99 lies above both bases, so the comparison with base in getEscapedChar ends the number
    // here. 'A' gives 10 and therefore ends a decimal number too.
    return 99;
}

bool endsReference(int c)
{
    return c == '\n' || c == ';' || c == 0 || c == endOfInput || c > 0x7F;
}

// Classes of bytes, for the runs read in one step.
enum ByteClass : uint8_t {
    nameByte = 1,  // XmlReader::isValidElementNextCharacter
    blankByte = 2, // XmlReader::isWhiteSpace
};

// Filled from the same predicates that the byte-by-byte paths call, so a run taken in one step
// ends where single steps would end. A change to either predicate reaches both paths.
std::array<uint8_t, 256> const byteClasses = [] {
    std::array<uint8_t, 256> classes{};
    for (int c = 0; c < 256; ++c) {
        uint8_t bits = 0;
        if (XmlReader::isValidElementNextCharacter(c))
            bits |= nameByte;
        if (XmlReader::isWhiteSpace(c))
            bits |= blankByte;
        classes[static_cast<std::size_t>(c)] = bits;
    }
    return classes;
}();

// The number of leading bytes of that class.
std::size_t leadingBytes(std::string_view bytes, uint8_t byteClass)
{
    std::size_t n = 0;
    while (n < bytes.size() && (byteClasses[static_cast<unsigned char>(bytes[n])] & byteClass))
        ++n;
    return n;
}

// The number of leading bytes that are none of stop0, stop1, stop2: the
// length of a run of text or of an attribute value, 32 bytes at a time.
std::size_t leadingBytesBefore(std::string_view bytes, char stop0, char stop1, char stop2)
{
    std::size_t n = 0;
#ifdef __AVX2__
    __m256i const s0 = _mm256_set1_epi8(stop0);
    __m256i const s1 = _mm256_set1_epi8(stop1);
    __m256i const s2 = _mm256_set1_epi8(stop2);
    // Only whole blocks of 32 bytes are loaded, so the load never reads past the view; the plain
    // loop below takes the remainder.
    for (; n + 32 <= bytes.size(); n += 32) {
        __m256i block = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(bytes.data() + n));
        __m256i hits = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(block, s0), _mm256_cmpeq_epi8(block, s1)),
                                       _mm256_cmpeq_epi8(block, s2));
        // Bit i of the mask stands for byte i of the block, so the lowest set bit marks the first
        // stop byte. With a '<' at index 5 of the second block, n is 32 and the result is 37.
        if (auto mask = static_cast<uint32_t>(_mm256_movemask_epi8(hits)))
            return n + static_cast<std::size_t>(__builtin_ctz(mask));
    }
#endif
    while (n < bytes.size() && bytes[n] != stop0 && bytes[n] != stop1 && bytes[n] != stop2)
        ++n;
    return n;
}

// The number of line feeds in bytes.
std::size_t lineFeeds(char const* bytes, std::size_t count)
{
    std::size_t lines = 0;
    std::size_t n = 0;
#ifdef __AVX2__
    __m256i const lf = _mm256_set1_epi8('\n');
    for (; n + 32 <= count; n += 32) {
        __m256i block = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(bytes + n));
        // Each line feed sets one bit of the mask, so the number of set bits is the number of line
        // feeds in the block.
        lines += static_cast<std::size_t>(
            __builtin_popcount(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(block, lf)))));
    }
#endif
    for (; n < count; ++n)
        lines += bytes[n] == '\n';
    return lines;
}

// The protected get-area accessors of any stream buffer, reached through
// pointers to members formed in a class derived from it.
struct GetArea : std::streambuf {
    // A pointer formed as &GetArea::gptr still has the type of a std::streambuf member, which is
    // why it can be applied to a buffer that is no GetArea at all.
    static char* next(std::streambuf const* sb) { return (sb->*&GetArea::gptr)(); }
    static char* end(std::streambuf const* sb) { return (sb->*&GetArea::egptr)(); }
    static void advance(std::streambuf* sb, int count) { (sb->*&GetArea::gbump)(count); }
};

} // namespace

XmlReader::XmlReader(std::istream* stream) : Reader(stream), currentValue()
{
    // A UTF-8 byte-order mark is passed over; a partial one is put back.
    std::streambuf* sb = m_stream ? m_stream->rdbuf() : nullptr;
    // Works on the stream buffer directly, so the mark counts towards neither line nor column.
    // Bytes go back one at a time: EF BB followed by something else takes two sungetc calls, EF
    // followed by something else takes one.
    if (sb && sb->sgetc() == 0xEF) {
        sb->sbumpc();
        if (sb->sgetc() == 0xBB) {
            sb->sbumpc();
            if (sb->sgetc() == 0xBF) {
                sb->sbumpc();
            } else {
                sb->sungetc();
                sb->sungetc();
            }
        } else {
            sb->sungetc();
        }
    }
}

XmlReader::~XmlReader() = default;

// ---------------------------------------------------------------------------
// Bytes

int XmlReader::getChar()
{
    // Reading from the buffer bypasses the stream's own bookkeeping, so the end of input has to be
    // recorded in the stream state by hand. The checks of good() elsewhere depend on it.
    std::streambuf* sb = m_stream ? m_stream->rdbuf() : nullptr;
    int c = sb ? sb->sbumpc() : std::char_traits<char>::eof();
    if (c == std::char_traits<char>::eof()) {
        if (m_stream)
            m_stream->setstate(std::ios_base::eofbit | std::ios_base::failbit);
        return endOfInput;
    }
    ++column;
    if (c == '\n') {
        ++line;
        column = 0;
    }
    return c;
}

int XmlReader::peekChar()
{
    std::streambuf* sb = m_stream ? m_stream->rdbuf() : nullptr;
    int c = sb ? sb->sgetc() : std::char_traits<char>::eof();
    if (c == std::char_traits<char>::eof()) {
        // Looking ahead at the end sets eofbit without failbit, but good() is already false from
        // then on, before getChar has failed.
        if (m_stream)
            m_stream->setstate(std::ios_base::eofbit);
        return endOfInput;
    }
    return c;
}

// Gives the bytes the stream buffer already holds, without asking it for more. A refill
// invalidates the view, so callers copy from it before they skip or read on. It can be empty while
// input remains; callers then take a single byte through getChar or getEscapedChar.
std::string_view XmlReader::waitingBytes() const
{
    std::streambuf const* sb = m_stream ? m_stream->rdbuf() : nullptr;
    if (!sb)
        return {};
    char const* next = GetArea::next(sb);
    return {next, static_cast<std::size_t>(GetArea::end(sb) - next)};
}

// Moves past bytes seen through waitingBytes and updates line and column as getChar would. For
// "ab\ncd" the last line feed is at index 2, so one line is added and column becomes 5 - 2 - 1 =
// 2. count must not exceed the waiting bytes. readName passes false, since no name byte is a line
// feed, and saves the search.
void XmlReader::skipWaitingBytes(char const* bytes, std::size_t count, bool lineFeedsPossible)
{
    auto const* lastLine = lineFeedsPossible ? static_cast<char const*>(memrchr(bytes, '\n', count)) : nullptr;
    if (lastLine) {
        line += lineFeeds(bytes, static_cast<std::size_t>(lastLine + 1 - bytes));
        column = static_cast<uint64_t>(bytes + count - lastLine - 1);
    } else {
        column += count;
    }
    std::streambuf* sb = m_stream->rdbuf();
    while (count > 0) {
        // gbump takes an int, so a run longer than INT_MAX is passed over in several steps.
        std::size_t step = std::min<std::size_t>(count, INT_MAX);
        GetArea::advance(sb, static_cast<int>(step));
        count -= step;
    }
}

// The most bytes a run may add to a value of this size: up to the limit and one more, so that
// tooLarge notices the excess. With a limit of 10 and 8 bytes held, 3 are allowed, giving 11. The
// result is at least 1, so the reading loops always advance.
std::size_t XmlReader::growthLimit(std::size_t size) const
{
    return size < m_maxValueSize ? static_cast<std::size_t>(m_maxValueSize - size) + 1 : 1;
}

bool XmlReader::isWhiteSpace(int c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

// Applies between the parts of a tag, where vertical tab and form feed are accepted as well.
// Around the '=' of an attribute only isWhiteSpace counts.
bool XmlReader::isWideWhiteSpace(int c)
{
    return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
}

bool XmlReader::isValidElementFirstCharacter(int c)
{
    // This also turns away endOfInput, so a loop that tests peekChar for name characters stops
    // when the input does.
    if (c < 0 || c > 255)
        return false;
    return c == ':' || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') ||
           (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6);
}

bool XmlReader::isValidElementNextCharacter(int c)
{
    return isValidElementFirstCharacter(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7;
}

// Reads one character with its reference decoded, consuming the closing ';' as well. "&#x41;"
// gives 4, then 4 * 16 + 1 = 65, the letter A; "&lt;" is looked up by its packed name. Named
// references other than the five below come out as '?'.
int XmlReader::getEscapedChar()
{
    int c = getChar();
    if (c != '&')
        return c;
    c = getChar();
    if (c == '#') {
        c = getChar();
        int base = 10;
        if (c == 'x') {
            base = 16;
            c = getChar();
        }
        // A reference with no digits, such as "&#;", yields 0.
        if (endsReference(c))
            return 0;
        uint32_t value = 0;
        while (digitValue(c) < base) {
            value = value * static_cast<uint32_t>(base) + static_cast<uint32_t>(digitValue(c));
            c = getChar();
            if (endsReference(c))
                break;
        }
        // Clearing the top bit keeps the result from being negative, so a large number cannot be
        // taken for endOfInput.
        return static_cast<int>(value & 0x7FFFFFFFu); // callers keep the low byte
    }
    if (c == endOfInput || c == 0)
        return c;
    uint32_t word = 0;
    while (c != ';') {
        if (c == endOfInput || c == 0)
            return c;
        word = word * 256u + static_cast<uint32_t>(c);
        c = getChar();
    }
    switch (word) {
    case packName("amp"):
        return '&';
    case packName("lt"):
        return '<';
    case packName("gt"):
        return '>';
    case packName("quot"):
        return '"';
    case packName("apos"):
        return '\'';
    default:
        return '?';
    }
}

// ---------------------------------------------------------------------------
// Parsing steps

bool XmlReader::tooLarge(std::size_t size)
{
    // A value of exactly the limit passes; one byte more raises the error, and the caller gives up
    // at once.
    if (size <= m_maxValueSize)
        return false;
    raiseError("Value of more than %llu bytes is larger than the reader accepts",
               static_cast<unsigned long long>(m_maxValueSize));
    return true;
}

// Collects text up to the next '<'. False covers three cases: no text, only blanks, or a value
// that is too large, and only the last raises an error.
bool XmlReader::parseText()
{
    textBuffer.clear();
    int next = peekChar();
    if (next == endOfInput || next == 0 || next == '<')
        return false;
    bool onlyWhite = true;
    do {
        std::string_view run = waitingBytes();
        // The run stops at markup, at a reference that needs decoding or at a zero byte.
        // growthLimit caps it, so an oversized run is refused without being copied whole.
        std::size_t n = std::min(leadingBytesBefore(run, '<', '&', '\0'), growthLimit(textBuffer.size()));
        if (n > 0) {
            if (onlyWhite && leadingBytes(run.substr(0, n), blankByte) < n)
                onlyWhite = false;
            textBuffer.append(run.data(), n);
            skipWaitingBytes(run.data(), n);
        } else {
            // next is the byte before decoding, so a blank written as "&#32;" counts as text here
            // and the run is not dropped as white space.
            if (!isWhiteSpace(next))
                onlyWhite = false;
            int c = getEscapedChar();
            textBuffer.push_back(static_cast<char>(c & 0xFF));
        }
        if (tooLarge(textBuffer.size()))
            return false;
        next = peekChar();
    } while (next != endOfInput && next != 0 && next != '<');
    // Blanks between tags make no event, yet they have been consumed, so parseCurrentNode carries
    // on with the markup behind them.
    if (onlyWhite)
        return false;
    eventKind = EventKind::Data;
    return true;
}

int XmlReader::ignoreDefinition()
{
    int c;
    do {
        c = getChar();
    } while (c != '>' && c != endOfInput && c != 0);
    return c;
}

void XmlReader::parseCurrentNode()
{
    eventKind = EventKind::None;
    // The separate error check is needed because parseText also returns false for a value that is
    // too large.
    if (parseText() || hasError())
        return;
    int next = peekChar();
    if (next == 0) {
        raiseError("Unexpected end of file");
        return;
    }
    // Not an error at this level: the event stays None, and readNextEvent decides from
    // documentEnded whether the document was complete.
    if (next == endOfInput)
        return;
    getChar(); // '<'
    next = peekChar();
    if (next == '/') {
        getChar();
        parseClosingXMLElement();
    } else if (next == '?') {
        getChar();
        eventKind = EventKind::ProcessingInstruction;
        ignoreDefinition();
    } else if (next == '!') {
        getChar();
        parseCommentOrCDATA();
    } else {
        parseOpeningXMLElement();
    }
}

// Appends the name bytes that follow to name, which may already hold a first character. Finding
// none still counts as success; false means only that the name grew too large.
bool XmlReader::readName(std::string& name)
{
    while (isValidElementNextCharacter(peekChar())) {
        std::string_view run = waitingBytes();
        std::size_t n = std::min(leadingBytes(run, nameByte), growthLimit(name.size()));
        if (n > 0) {
            name.append(run.data(), n);
            skipWaitingBytes(run.data(), n, false);
        } else {
            name.push_back(static_cast<char>(getChar()));
        }
        if (tooLarge(name.size()))
            return false;
    }
    return true;
}

// first has already been consumed by the caller, so it starts the name. The attribute joins
// m_attributes only after its closing quote, so a failed one leaves nothing behind.
bool XmlReader::readAttribute(int first)
{
    std::string name(1, static_cast<char>(first));
    if (!readName(name))
        return false;
    while (isWhiteSpace(peekChar()))
        getChar();
    if (getChar() != '=') {
        raiseError("Expected '=' character");
        return false;
    }
    while (isWhiteSpace(peekChar()))
        getChar();
    int quote = getChar();
    if (quote != '"' && quote != '\'') {
        raiseError("Expected single or double quote");
        return false;
    }
    std::string text;
    for (;;) {
        int next = peekChar();
        // Only the kind of quote that opened the value ends it: an apostrophe inside double quotes
        // is kept, and "&quot;" is decoded by getEscapedChar without ending the value.
        if (next == quote)
            break;
        if (next == endOfInput || next == 0) {
            raiseError("Premature end of file");
            return false;
        }
        std::string_view run = waitingBytes();
        std::size_t n = std::min(leadingBytesBefore(run, static_cast<char>(quote), '&', '\0'),
                                 growthLimit(text.size()));
        if (n > 0) {
            text.append(run.data(), n);
            skipWaitingBytes(run.data(), n);
        } else {
            text.push_back(static_cast<char>(getEscapedChar() & 0xFF));
        }
        if (tooLarge(text.size()))
            return false;
    }
    getChar(); // the closing quote
    m_attributes.push_back({std::move(name), GableTypes::Value(std::move(text))});
    return true;
}

// Reads the rest of a start tag, leaving the element's name in textBuffer. For <a b="1"/> the name
// is "a", the blank is passed over, 'b' goes to readAttribute, and '/' sets endPending before '>'
// makes the StartElement event. The next read then delivers the end without touching the input.
void XmlReader::parseOpeningXMLElement()
{
    endPending = false;
    m_attributes.clear();
    textBuffer.clear();
    if (!readName(textBuffer))
        return;
    int c = getChar();
    if (!(isWideWhiteSpace(c) || c == '/' || c == '>')) {
        raiseError("Expected a '>' character");
        return;
    }
    for (;;) {
        if (isWideWhiteSpace(c)) {
            c = getChar();
            continue;
        }
        if (isValidElementFirstCharacter(c)) {
            if (!readAttribute(c))
                return;
            c = getChar();
            continue;
        }
        if (c == '/') {
            endPending = true;
            c = getChar();
            if (c != '>') {
                raiseError("Expected a '>' character");
                return;
            }
        }
        if (c == '>') {
            eventKind = EventKind::StartElement;
            return;
        }
        raiseError("Expected a '>' character");
        return;
    }
}

// Leaves the closing name in textBuffer for finishEndElement to compare. Attributes are cleared
// here, whereas the end event of a self-closed element still has those of its start tag.
void XmlReader::parseClosingXMLElement()
{
    endPending = false;
    m_attributes.clear();
    textBuffer.clear();
    if (!readName(textBuffer))
        return;
    while (isWideWhiteSpace(peekChar()))
        getChar();
    if (getChar() != '>') {
        raiseError("Expected a '>' character");
        return;
    }
    if (textBuffer.empty()) {
        raiseError("Empty tag name");
        return;
    }
    eventKind = EventKind::EndElement;
}

void XmlReader::parseCommentOrCDATA()
{
    // Taken before the content is read, because line has moved on by the time the section closes.
    const uint64_t startLine = line;
    int c = getChar();
    char const* terminator = nullptr;
    bool isComment = false;
    if (c == '-') {
        if (getChar() != '-') {
            raiseError("Unexpected character");
            return;
        }
        terminator = "-->";
        isComment = true;
    } else if (c == '[') {
        for (char const* p = "CDATA["; *p; ++p) {
            if (getChar() != static_cast<unsigned char>(*p)) {
                raiseError("Unexpected character");
                return;
            }
        }
        terminator = "]]>";
    } else {
        raiseError("Unexpected character");
        return;
    }
    eventKind = isComment ? EventKind::Comment : EventKind::CData;
    textBuffer.clear();
    int next = peekChar();
    if (next == endOfInput || next == 0) {
        raiseError("Unexpected end of file");
        return;
    }
    // The last three bytes read. It starts empty behind the opening, so the dashes of "<!--"
    // cannot also serve as part of "-->".
    char window[3] = {0, 0, 0};
    int windowSize = 0;
    bool lineStart = true;
    for (;;) {
        c = getChar();
        if (c == endOfInput || c == 0) {
            raiseError("Unexpected end of file");
            return;
        }
        window[0] = window[1];
        window[1] = window[2];
        window[2] = static_cast<char>(c);
        if (windowSize < 3)
            ++windowSize;
        bool keep = true;
        // Comment text loses control characters other than line feeds and the spaces that begin
        // each line: a line feed, two spaces and "a b" are kept as a line feed and "a b". CDATA
        // content is kept as it stands.
        if (isComment) {
            if (c == '\n') {
                lineStart = true;
            } else if (c < 0x20 || c == 0x7F) {
                keep = false;
            } else if (c == ' ' && lineStart) {
                keep = false;
            } else {
                lineStart = false;
            }
        }
        if (keep) {
            textBuffer.push_back(static_cast<char>(c));
            if (tooLarge(textBuffer.size()))
                return;
        }
        if (windowSize == 3 && std::memcmp(window, terminator, 3) == 0) {
            // The terminator was stored like any other content and is cut off again. Its bytes
            // therefore count towards the size limit.
            textBuffer.resize(textBuffer.size() >= 3 ? textBuffer.size() - 3 : 0);
            if (!isComment)
                reportIgnoredCData(startLine);
            return;
        }
    }
}

// No reader of the document sees a CDATA section's content, so a value put
// in one would vanish and the render fail later for a cause that does not
// point here. The first section of a document is reported (lines counted
// from 1, as an editor shows them).
void XmlReader::reportIgnoredCData(uint64_t startLine)
{
    if (cdataReported)
        return;
    cdataReported = true;
    if (documentName.empty())
        GABLE_LOG_WARN("CDATA section ignored in the scene document (line {}): write the content as element text",
                       startLine + 1);
    else
        GABLE_LOG_WARN("CDATA section ignored in \"{}\" (line {}): write the content as element text", documentName,
                       startLine + 1);
}

// ---------------------------------------------------------------------------
// Events

bool XmlReader::isOpen() const
{
    return m_stream && openFlag && !hasError();
}

bool XmlReader::isEndElement() const
{
    // The end of the root is not reported here, since finishEndElement has set documentEnded by
    // then.
    return isOpen() && eventKind == EventKind::EndElement && !documentEnded;
}

bool XmlReader::isData() const
{
    return eventKind == EventKind::Data && currentValue.size() > 0;
}

void XmlReader::raiseError(std::string const& message)
{
    // The first error is kept, so failures that follow from it do not replace the message that
    // names the cause.
    if (hasError())
        return;
    eventKind = EventKind::Error;
    errorMessage = errorText(message);
}

// Hands the value over instead of copying it and leaves an empty string in its place, so a second
// call for the same text no longer gets it.
GableTypes::Value XmlReader::peekValue()
{
    GableTypes::Value v(std::move(currentValue));
    currentValue = GableTypes::Value(std::string());
    return v;
}

// Closes the innermost open element and makes its name current. For a self-closed element
// textBuffer still holds the name from the start tag, so the comparison works without a closing
// tag having been read.
void XmlReader::finishEndElement()
{
    std::string const& closing = textBuffer;
    if (elementStack.empty()) {
        raiseError("Closing tag at root level");
        return;
    }
    currentName = elementStack.back();
    elementStack.pop_back();
    if (closing != currentName) {
        raiseError("Opening/Ending tag mismatch");
        return;
    }
    // The stack runs empty at the root's end: in <a><b/></a> the end of b leaves "a" on it, and
    // </a> removes that. From here on, reaching the end of input is no error.
    if (elementStack.empty())
        documentEnded = true;
}

void XmlReader::readNext()
{
    readNextEvent();
    stopIfRequested();
}

void XmlReader::readNextEvent()
{
    if (hasError())
        return;
    if (!isOpen()) {
        raiseError("XmlSceneReader::readNext : Reader not open");
        return;
    }
    // Comes before the check of the stream state because this end event needs no further bytes.
    if (eventKind == EventKind::StartElement && endPending) {
        endPending = false;
        eventKind = EventKind::EndElement;
        finishEndElement();
    } else {
        if (!m_stream->good()) {
            raiseError("XmlSceneReader::readNext : Wrong XML syntax");
            return;
        }
        parseCurrentNode();
        if (hasError())
            return;
        switch (eventKind) {
        case EventKind::StartElement:
            // Tested before the push, so an element beyond the limit never gets onto the stack.
            if (elementStack.size() >= maxDepth) {
                raiseError("Element nesting deeper than %u levels", static_cast<unsigned>(maxDepth));
                return;
            }
            currentName = textBuffer;
            elementStack.push_back(textBuffer);
            break;
        case EventKind::Data:
            GableTypes::trim(textBuffer);
            currentValue = GableTypes::Value(textBuffer);
            break;
        case EventKind::EndElement:
            finishEndElement();
            break;
        default:
            break;
        }
    }
    if (hasError())
        return;
    // Looking ahead may have met the end of input while the event itself was parsed without error,
    // for instance in text with no tag after it. That is an error as long as the root is still
    // open.
    if (!m_stream->good() && !documentEnded)
        raiseError("Unexpected end of file");
}

bool XmlReader::openSceneInternal(char const* rootName)
{
    if (openFlag || !m_stream || hasError())
        return false;
    if (eventKind == EventKind::StartElement && endPending) {
        endPending = false;
        eventKind = EventKind::EndElement;
    }
    // Processing instructions, comments and text ahead of the root are passed over; the first
    // start tag decides, and any other name than rootName is an error.
    for (;;) {
        if (!m_stream->good()) {
            raiseError("XmlSceneReader::openSceneInternal : Scene root not found");
            return false;
        }
        parseCurrentNode();
        if (hasError())
            return false;
        if (eventKind == EventKind::StartElement) {
            if (textBuffer != rootName) {
                raiseError("XmlSceneReader::openScene : The root node must be <%s>", rootName);
                return false;
            }
            // The root goes onto the stack like any element, so that its closing tag has something
            // to match and can set documentEnded.
            elementStack.push_back(textBuffer);
            openFlag = true;
            return true;
        }
    }
}

// Gives the next event without needing an opened scene. It leaves elementStack, currentName and
// currentValue alone, so closing names are not compared with opening ones and the caller works
// from textBuffer and m_attributes.
bool XmlReader::readNextXML()
{
    if (eventKind == EventKind::StartElement && endPending) {
        endPending = false;
        eventKind = EventKind::EndElement;
        return true;
    }
    if (hasError())
        return false;
    if (!m_stream || !m_stream->good()) {
        eventKind = EventKind::Error;
        return false;
    }
    parseCurrentNode();
    return !hasError();
}

// ---------------------------------------------------------------------------
// Raw content, positions

int64_t XmlReader::tell() const
{
    // -1 stands for an unknown position: no usable stream, a stream already at its end, or a
    // buffer that cannot seek.
    if (!m_stream || !m_stream->good() || !m_stream->rdbuf())
        return -1;
    return static_cast<int64_t>(m_stream->rdbuf()->pubseekoff(0, std::ios_base::cur, std::ios_base::in));
}

// Reads to the end of the element that is already open and returns the bytes from the current
// position to the end of its last child. In <b/>x</a>, read inside a, depth goes 2, 1, 0 and the
// result is <b/>. Without children the length is 0, but an array is still allocated. The caller
// frees it with delete[]; on failure *data is not set.
bool XmlReader::readRaw(char** data, std::size_t* size)
{
    if (!data)
        return false;
    int64_t start = tell();
    int64_t end = start;
    int depth = 1;
    for (;;) {
        if (atEnd())
            break;
        readNext();
        if (isStartElement()) {
            ++depth;
        } else if (isEndElement()) {
            --depth;
            if (depth == 1)
                end = tell();
            if (depth == 0)
                break;
        }
    }
    if (hasError())
        return false;
    // Without positions the raw bytes cannot be fetched again.
    if (start < 0 || end < start)
        return false;
    std::size_t length = static_cast<std::size_t>(end - start);
    int64_t here = tell();
    std::vector<char> bytes(length);
    if (length > 0) {
        // here is -1 once the stream has reached its end, and then there would be no place to
        // return to after the second read.
        if (here < 0)
            return false;
        m_stream->clear();
        m_stream->seekg(start);
        m_stream->read(bytes.data(), static_cast<std::streamsize>(length));
        bool readOk = m_stream->gcount() == static_cast<std::streamsize>(length);
        // A short read leaves eofbit and failbit set, and seekg would fail with them. The outcome
        // is already kept in readOk. Line and column need no repair, since this second read does
        // not go through getChar.
        m_stream->clear();
        m_stream->seekg(here);
        if (!readOk || m_stream->fail()) {
            raiseError("Unexpected end of file");
            return false;
        }
    }
    *data = new char[length];
    if (length > 0)
        std::memcpy(*data, bytes.data(), length);
    if (size)
        *size = length;
    return true;
}

std::string XmlReader::locationMessage() const
{
    return "At line " + std::to_string(line) + ", column " + std::to_string(column) + " - " + errorMessage;
}

// There is one slot, so a second call replaces the first state. The stream must be able to tell
// its position; if not, the error is recorded in the reader and also thrown.
void XmlReader::saveState()
{
    try {
        int64_t position = tell();
        if (!m_stream || !m_stream->good() || position < 0)
            throw std::runtime_error("Failed to save stream position: Stream is not in a good state.");
        saveSlot.position = std::streampos(position);
        saveSlot.eventKind = eventKind;
        saveSlot.textBuffer = textBuffer;
        saveSlot.endPending = endPending;
        saveSlot.elementStack = elementStack;
        saveSlot.currentName = currentName;
        saveSlot.currentValue = currentValue;
        saveSlot.attributes = m_attributes;
        saveSlot.line = line;
        saveSlot.column = column;
    } catch (std::exception const& e) {
        raiseError("Error xml reader: %s", e.what());
        throw;
    }
}

void XmlReader::restoreState()
{
    try {
        if (m_stream) {
            // Has to precede the seek: reading to the end may have left failbit set, and seekg
            // does nothing useful in that state.
            m_stream->clear();
            if (saveSlot.position == std::streampos(-1))
                throw std::runtime_error("Failed to restore stream position.");
            m_stream->seekg(saveSlot.position);
            if (m_stream->fail())
                throw std::runtime_error("Failed to restore stream position.");
        }
        // The parsing state is replaced only after the seek has succeeded, so that the position
        // and the fields describing it change together.
        eventKind = saveSlot.eventKind;
        textBuffer = saveSlot.textBuffer;
        endPending = saveSlot.endPending;
        elementStack = saveSlot.elementStack;
        currentName = saveSlot.currentName;
        currentValue = saveSlot.currentValue;
        m_attributes = saveSlot.attributes;
        line = saveSlot.line;
        column = saveSlot.column;
        // documentEnded has no copy in the slot; it is simply cleared, so the root counts as open
        // again after going back.
        documentEnded = false;
    } catch (std::exception const& e) {
        raiseError("Error in restore xml reader: %s", e.what());
        throw;
    }
}

} // namespace GableIO
