/*
 * Turns a binary document into a sequence of events, always deciding by one event byte read ahead
 * into m_event. readNext() dispatches on that byte; the record's code reads its payload and then,
 * unless the document has ended, the next event byte. Names are stored once and later referred to
 * by index, and m_names and m_skipTargets grow and shrink together, one entry per open element.
 * Skip offsets and the root index allow jumps by seeking, after which the event byte must be read
 * afresh. The first error puts the reader into State::Error, where reading stops.
 */
#include "gableio/gablebinaryreader.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "gableio/filestreams.h"
#include "gabletypes/gablelog.h"

namespace GableIO {

namespace {

// Up to this size a value is read without asking how much data is left; beyond it, memory grows by
// this step unless the bytes are known to be there.
constexpr std::size_t chunkBytes = std::size_t(1) << 16;

template <typename T>
void swapBytes(T* value)
{
    char* p = reinterpret_cast<char*>(value);
    std::reverse(p, p + sizeof(T));
}

} // namespace

BinaryReader::BinaryReader(std::istream* stream) : Reader(stream) {}

BinaryReader::~BinaryReader() = default;

bool BinaryReader::isOpen() const
{
    return m_state != State::Closed && m_state != State::Error && m_state != State::EndOfDocument;
}

void BinaryReader::raiseError(std::string const& message)
{
    // The first error is kept, as later ones tend to follow from it.
    if (m_state == State::Error)
        return;
    m_state = State::Error;
    // Once a read has run past the end of the data, what the reader makes of
    // the bytes it did not get (a zero event type, a short name) is the cut
    // document's doing: the cause is named as such.
    const bool cut = m_stream && m_stream->eof() && message.rfind("Unexpected end of", 0) != 0;
    m_error = errorText(cut ? std::string("Unexpected end of Data") : message);
}

GableTypes::Value BinaryReader::peekValue()
{
    // Takes the value out of the reader rather than copying it, so callers should ask once per
    // Data event.
    return GableTypes::Value(std::move(m_value));
}

// ---------------------------------------------------------------------------
// Low-level reading

int64_t BinaryReader::tell() const
{
    // Asks the buffer directly, which leaves the stream's state alone; -1 means that the stream is
    // not good or has no position.
    if (!m_stream || !m_stream->good() || !m_stream->rdbuf())
        return -1;
    return static_cast<int64_t>(m_stream->rdbuf()->pubseekoff(0, std::ios_base::cur, std::ios_base::in));
}

bool BinaryReader::seekTo(int64_t position)
{
    if (!m_stream || position < 0)
        return false;
    // An eof or fail left by an earlier read would make seekg fail. m_event still holds the old
    // byte afterwards, so callers go on with readNextEventType().
    m_stream->clear();
    m_stream->seekg(position);
    return !m_stream->fail();
}

int64_t BinaryReader::remainingBytes() const
{
    if (!m_stream || !m_stream->good())
        return -1;
    // Only files and string buffers can tell how much is left. For other streams the answer is -1,
    // and long values are then read in steps.
    if (auto* file = dynamic_cast<FileIStream*>(m_stream)) {
        int64_t size = file->fileSize();
        int64_t here = tell();
        if (size >= 0 && here >= 0)
            return std::max<int64_t>(size - here, 0);
        return -1;
    }
    if (auto* buffer = dynamic_cast<std::stringbuf*>(m_stream->rdbuf()))
        return std::max<std::streamsize>(buffer->in_avail(), 0);
    return -1;
}

// Bytes and numbers come straight from the stream's buffer: through the
// stream's own get() and read(), each would build and check a sentry, which
// cost more than the reading on documents of many small elements. The
// stream's state ends as those calls leave it: a read from a stream that is
// not good, or one that runs out, sets eof and fail; one that throws sets
// bad (and rethrows if the stream asks for exceptions).
std::streamsize BinaryReader::readRaw(char* bytes, std::streamsize count)
{
    if (!m_stream->good()) {
        m_stream->setstate(std::ios_base::failbit);
        return 0;
    }
    std::streamsize got = 0;
    try {
        got = m_stream->rdbuf()->sgetn(bytes, count);
    } catch (...) {
        m_stream->setstate(std::ios_base::badbit);
        return 0;
    }
    if (got < count)
        m_stream->setstate(std::ios_base::eofbit | std::ios_base::failbit);
    return got;
}

// Returns 0 both for a zero byte and for a failed read; only the stream's state tells them apart,
// so callers to whom it matters must ask good().
int BinaryReader::readByte()
{
    if (!m_stream->good()) {
        m_stream->setstate(std::ios_base::failbit);
        return 0;
    }
    int c;
    try {
        c = m_stream->rdbuf()->sbumpc();
    } catch (...) {
        m_stream->setstate(std::ios_base::badbit);
        return 0;
    }
    if (c == std::char_traits<char>::eof()) {
        m_stream->setstate(std::ios_base::eofbit | std::ios_base::failbit);
        return 0;
    }
    return c;
}

template <typename T>
T BinaryReader::readNumber()
{
    T value{};
    // Zero-filled, so a short read gives a defined number. For example, 00 00 01 00 in a
    // big-endian document loads as 65536 on a little-endian host and becomes 256 once swapped.
    char bytes[sizeof(T)] = {};
    readRaw(bytes, sizeof(T));
    std::memcpy(&value, bytes, sizeof(T));
    bool hostBig = std::endian::native == std::endian::big;
    if (hostBig != m_bigEndian)
        swapBytes(&value);
    return value;
}

float BinaryReader::readFloat()
{
    return readNumber<float>();
}

uint32_t BinaryReader::readUint32()
{
    return readNumber<uint32_t>();
}

uint64_t BinaryReader::readUint64()
{
    return readNumber<uint64_t>();
}

uint64_t BinaryReader::readLength()
{
    // Lengths 1 to 255 take one byte; a zero byte announces a 32-bit length. So 05 means 5, and 00
    // 00 00 01 2C means 300 in big-endian order.
    int n = readByte();
    if (n != 0)
        return static_cast<uint64_t>(n);
    return readUint32();
}

bool BinaryReader::checkSize(uint64_t bytes, bool* known)
{
    if (known)
        *known = false;
    if (bytes > m_maxValueSize) {
        raiseError("Value of %llu bytes is larger than the reader accepts", static_cast<unsigned long long>(bytes));
        return false;
    }
    // Finding the size of a file costs a system call, and a value this small fits one chunk
    // anyway, so it goes unchecked and *known stays false.
    if (bytes > chunkBytes) {
        int64_t remaining = remainingBytes();
        if (remaining >= 0 && bytes > static_cast<uint64_t>(remaining)) {
            raiseError("Unexpected end of Data");
            return false;
        }
        // The bytes are there: they can be read in one go.
        if (known && remaining >= 0)
            *known = true;
    }
    return true;
}

bool BinaryReader::readPayload(uint64_t n, std::string* out)
{
    out->clear();
    bool known = false;
    if (!checkSize(n, &known))
        return false;
    // Grow only as the bytes arrive: a declared length is no promise.
    std::size_t step = known ? static_cast<std::size_t>(n) : chunkBytes;
    while (n > 0) {
        // With 200000 bytes declared and the size unknown, this reads three chunks of 65536 bytes
        // and a last one of 3392.
        std::size_t chunk = static_cast<std::size_t>(std::min<uint64_t>(n, step));
        std::size_t old = out->size();
        out->resize(old + chunk);
        std::size_t got = static_cast<std::size_t>(readRaw(out->data() + old, static_cast<std::streamsize>(chunk)));
        // A payload cut by the end of the data keeps what arrived and still returns true; the
        // stream's failed state is what tells of the loss.
        if (got < chunk) {
            out->resize(old + got);
            break;
        }
        n -= chunk;
    }
    return true;
}

template <typename T>
std::vector<T> BinaryReader::readArray(uint64_t count)
{
    std::vector<T> out;
    bool known = false;
    // Counts come from readLength() and are below 2^32, so the product cannot wrap in 64 bits.
    if (!checkSize(count * sizeof(T), &known))
        return out;
    uint64_t left = count;
    std::size_t perChunk = known ? static_cast<std::size_t>(count) : chunkBytes / sizeof(T);
    while (left > 0) {
        std::size_t chunk = static_cast<std::size_t>(std::min<uint64_t>(left, perChunk));
        std::size_t old = out.size();
        out.resize(old + chunk);
        // The division drops an element that arrived only in part: 10 bytes of float data give two
        // elements.
        std::size_t got = static_cast<std::size_t>(readRaw(reinterpret_cast<char*>(out.data() + old),
                                                           static_cast<std::streamsize>(chunk * sizeof(T)))) /
                          sizeof(T);
        if (got < chunk) {
            out.resize(old + got);
            break;
        }
        left -= chunk;
    }
    bool hostBig = std::endian::native == std::endian::big;
    if (hostBig != m_bigEndian) {
        for (T& v : out)
            swapBytes(&v);
    }
    return out;
}

std::string BinaryReader::readName()
{
    std::string name;
    // The length is a single byte, so a name has at most 255 bytes.
    readPayload(static_cast<uint64_t>(readByte()), &name);
    return name;
}

bool BinaryReader::nameFromIndex(std::string* out)
{
    uint32_t index = readUint32();
    // Checked against this reader's own count, as the shared list may hold more names. Name i lies
    // between ends[i - 1] and ends[i]: after "node", "name" and "id" the ends are 4, 8 and 10, and
    // index 1 gives bytes 4 to 7.
    if (index >= m_nameList.count) {
        raiseError("Name index larger than name list");
        return false;
    }
    NameList const& list = *m_nameList.list;
    std::size_t begin = index == 0 ? 0 : list.ends[index - 1];
    out->assign(list.bytes, begin, list.ends[index] - begin);
    return true;
}

void BinaryReader::appendToNameList(std::string const& name)
{
    NameList& list = *m_nameList.list;
    // Cut back to the reader's names first: names read after a saved state
    // that was restored since, or the bytes of a name whose end could not
    // be stored, are not the reader's.
    list.ends.resize(m_nameList.count);
    list.bytes.resize(m_nameList.count == 0 ? 0 : list.ends.back());
    list.bytes += name;
    list.ends.push_back(list.bytes.size());
    // Raised last, so that an exception above leaves the reader's view of the list unchanged.
    ++m_nameList.count;
}

void BinaryReader::readNextEventType()
{
    if (m_state == State::Error) {
        m_event = 0;
        return;
    }
    if (!isOpen()) {
        raiseError("BinaryReader::readNextEventType : Reader not open");
        return;
    }
    // At the end of the data this gives 0 and raises nothing; the error comes when that byte is
    // dispatched.
    m_event = readByte();
}

// ---------------------------------------------------------------------------
// Events

void BinaryReader::startElementRecord(std::string const& name, int64_t position)
{
    if (m_names.size() >= maxDepth) {
        raiseError("Element nesting deeper than %u levels", static_cast<unsigned>(maxDepth));
        return;
    }
    // Only the root is open at this point, so the new element is its direct child; the index needs
    // the place where such elements start.
    if (m_names.size() == 1)
        m_rootChildPosition = position;
    m_name = name;
    m_names.push_back(name);
    m_skipTargets.push_back(-1);
    // The element is already on both stacks, because a skip offset among the attributes is written
    // to the top of m_skipTargets. The state changes last so that an error in an attribute is not
    // overwritten.
    readNextEventType();
    readAttributesAndSkipOffset();
    if (m_state != State::Error)
        m_state = State::StartElement;
}

void BinaryReader::readNext()
{
    readNextEvent();
    stopIfRequested();
}

void BinaryReader::readNextEvent()
{
    if (m_state == State::Error)
        return;
    if (!isOpen()) {
        raiseError("BinaryReader::readNext : Reader not open");
        return;
    }
    switch (m_event) {
    case 0x00:
        // A failed read also leaves a zero event, so the stream is asked before the byte is taken
        // as a record.
        if (!m_stream->good()) {
            raiseError("Unexpected end of Data");
        } else if (versionIsOlder(3, 2, 7)) {
            // Where the version test holds, a zero byte is an empty value with no payload.
            m_value = GableTypes::Value();
            m_state = State::Data;
            readNextEventType();
        } else {
            raiseError("Unexpected event type : %d", 0);
        }
        break;
    case 0x01: {
        int64_t here = tell();
        // The event byte has been consumed already, so the record starts one byte back: at offset
        // 101 the element began at 100. jumpToRootElement() seeks to that byte and reads it again.
        int64_t position = here > 0 ? here - 1 : -1;
        std::string name = readName();
        // Stored before the attributes are read, since indexes count names in document order.
        appendToNameList(name);
        startElementRecord(name, position);
        break;
    }
    case 0x02: {
        int64_t here = tell();
        int64_t position = here > 0 ? here - 1 : -1;
        std::string name;
        if (nameFromIndex(&name))
            startElementRecord(name, position);
        break;
    }
    case 0x03:
        if (m_names.empty()) {
            raiseError("EndElement at root level");
            break;
        }
        m_name = m_names.back();
        m_names.pop_back();
        m_skipTargets.pop_back();
        // The root's end finishes the document. No event byte is fetched, so data behind it stays
        // unread.
        if (m_names.empty()) {
            m_state = State::EndOfDocument;
        } else {
            m_state = State::EndElement;
            readNextEventType();
        }
        break;
    case 0xFB:
        m_comment = readComment();
        if (m_state != State::Error)
            m_state = State::Comment;
        break;
    case 0xFC:
    case 0xFD:
    case 0xFE:
        // These records are accepted only before the root element. A byte order mark (0xFD
        // big-endian, 0xFE little-endian) governs the numbers read after it.
        if (!m_names.empty()) {
            raiseError("Unexpected event type : %d", m_event);
            break;
        }
        if (m_event == 0xFC)
            readRootIndex();
        else
            m_bigEndian = (m_event == 0xFD);
        if (m_state != State::Error) {
            m_state = State::Header;
            readNextEventType();
        }
        break;
    default:
        // Codes 15 to 18 pass this test but have no case in readValue(), which raises the error
        // for them.
        if (m_event >= 0x06 && m_event <= 0x18) {
            GableTypes::Value v = readValue();
            if (m_state != State::Error) {
                m_value = std::move(v);
                m_state = State::Data;
            }
        } else {
            raiseError("Unknown event type : %d", m_event);
        }
        break;
    }
}

void BinaryReader::readRootIndex()
{
    // An absolute position. Values of 2^63 and above turn negative here and count as no index.
    int64_t indexPosition = static_cast<int64_t>(readUint64());
    int64_t here = tell();
    // An index at position 0 (or none that can be reached) is no index.
    if (indexPosition < 1 || here < 0)
        return;
    if (!seekTo(indexPosition)) {
        if (!seekTo(here))
            raiseError("Wrong offset in file");
        return;
    }
    m_index.clear();
    while (m_state != State::Error) {
        // Each entry is a 64-bit position, an element name with a one-byte length and an object
        // name with a 32-bit length. A position of zero or the end of the data closes the list.
        int64_t position = static_cast<int64_t>(readUint64());
        if (!m_stream->good() || position < 1)
            break;
        std::string elementName = readName();
        std::string objectName;
        readPayload(readUint32(), &objectName);
        // An entry that the end of the data cut short is dropped; those before it stay.
        if (!m_stream->good())
            break;
        // emplace keeps the first entry when the same pair of names comes again.
        m_index.emplace(std::make_pair(std::move(elementName), std::move(objectName)), position);
    }
    if (m_state == State::Error)
        return;
    if (!seekTo(here))
        raiseError("Wrong offset in file");
}

void BinaryReader::readAttributesAndSkipOffset()
{
    if (m_state == State::Error)
        return;
    if (!isOpen()) {
        raiseError("BinaryReader::readNextEventType : Reader not open");
        return;
    }
    m_attributes.clear();
    while (m_state != State::Error) {
        if (m_event == 0x04 || m_event == 0x05) {
            std::string name;
            if (m_event == 0x04) {
                name = readName();
                appendToNameList(name);
            } else if (!nameFromIndex(&name)) {
                break;
            }
            // The type byte of the value follows the name, so it must be fetched before
            // readValue() can choose a case.
            readNextEventType();
            GableTypes::Value v = readValue();
            if (m_state == State::Error)
                break;
            m_attributes.push_back({std::move(name), std::move(v)});
        } else if (m_event == 0xFF) {
            // The offset counts from the 0xFF byte itself, one before p: with that byte at 100, p
            // is 101 and an offset of 250 gives 350, where the element's end record is expected.
            // The limit of 2^62 keeps the sum from overflowing.
            int64_t p = tell();
            uint64_t offset = readUint64();
            // An offset left unpatched (all ones) or zero leads nowhere.
            if (p >= 0 && offset != 0 && offset < (uint64_t(1) << 62))
                m_skipTargets.back() = p - 1 + static_cast<int64_t>(offset);
            readNextEventType();
        } else {
            break;
        }
    }
}

GableTypes::Value BinaryReader::readValue()
{
    using V = GableTypes::Value;
    if (m_state == State::Error)
        return V();
    if (!isOpen()) {
        raiseError("BinaryReader::readNextEventType : Reader not open");
        return V();
    }
    V v;
    switch (m_event) {
    case 6:
        v = V(readNumber<float>());
        break;
    case 7:
        v = V(readNumber<double>());
        break;
    case 8:
        v = V(static_cast<int>(readNumber<int32_t>()));
        break;
    case 9:
        // Both truth values lie in the type code alone and have no payload.
        v = V(true);
        break;
    case 10:
        v = V(false);
        break;
    case 11:
        v = V(readArray<float>(readLength()));
        break;
    case 12:
        v = V(readArray<double>(readLength()));
        break;
    case 13: {
        std::vector<int32_t> list = readArray<int32_t>(readLength());
        v = V(std::vector<int>(std::move(list)));
        break;
    }
    case 14: {
        std::string text;
        readPayload(readLength(), &text);
        v = V(std::move(text));
        break;
    }
    case 19: {
        std::string bytes;
        readPayload(readLength(), &bytes);
        v = V(std::vector<char>(bytes.begin(), bytes.end()));
        break;
    }
    case 20:
        v = V(static_cast<unsigned long long>(readNumber<uint64_t>()));
        break;
    case 21: {
        std::vector<unsigned long long> list = readArray<unsigned long long>(readLength());
        v = V(std::move(list));
        break;
    }
    case 22: {
        int space = readByte();
        float c0 = readNumber<float>();
        float c1 = readNumber<float>();
        float c2 = readNumber<float>();
        v = V(GableTypes::TriColor(static_cast<GableTypes::TriColor::Space>(space), {c0, c1, c2}));
        break;
    }
    case 23:
        break;
    case 24:
        v = V(readFlopFloatList());
        break;
    case 0:
        // Reached through attributes, since readNextEvent() handles a zero event itself.
        if (!versionIsOlder(3, 2, 7))
            raiseError("Unknown event type : %d", 0);
        break;
    default:
        raiseError("Unknown event type : %d", m_event);
        return V();
    }
    // Fetched here for data and attributes alike; the attribute loop decides by it whether another
    // attribute follows.
    readNextEventType();
    return v;
}

std::string BinaryReader::readComment()
{
    std::string text;
    readPayload(readLength(), &text);
    readNextEventType();
    return text;
}

void BinaryReader::startReadBits()
{
    // Forgets bits left from an earlier list, so that reading begins at a whole byte.
    m_bitBuffer = 0;
    m_bitCount = 0;
}

void BinaryReader::endReadBits()
{
    m_bitCount = -1;
}

uint64_t BinaryReader::readBits(int n)
{
    uint64_t result = 0;
    if (m_bitCount < 0)
        m_bitCount = 0;
    while (n > 0) {
        if (m_bitCount == 0) {
            m_bitBuffer = static_cast<uint64_t>(readByte());
            m_bitCount = 8;
        }
        int take = std::min(n, m_bitCount);
        // Takes the highest unread bits first. From the byte 0xB4 (10110100), readBits(2) gives 2
        // and readBits(5) then gives 26, leaving one bit for the next call.
        uint64_t bits = (m_bitBuffer >> (m_bitCount - take)) & ((uint64_t(1) << take) - 1);
        result = (result << take) | bits;
        m_bitCount -= take;
        n -= take;
    }
    return result;
}

std::vector<float> BinaryReader::readFlopFloatList()
{
    std::vector<float> out;
    uint64_t count = readLength();
    if (count == 0)
        return out;
    // Every entry takes at least 7 bits of the stream; the list itself
    // takes 4 bytes per entry in memory.
    if (!checkSize(count * sizeof(float)) || !checkSize(count * 7 / 8))
        return out;
    // Reserves 16384 entries at most; a longer list grows as entries are decoded.
    out.reserve(static_cast<std::size_t>(std::min<uint64_t>(count, chunkBytes / sizeof(float))));
    startReadBits();
    // p is the exponent and c holds the sign in bit 23 above 23 mantissa bits. Both carry over
    // from entry to entry, as later entries may store only the change.
    int64_t p = 0;
    uint32_t c = 0;
    // The value that p = 0 and c = 0 stand for, so a list may begin with a repeat.
    float previous = std::ldexp(1.0f, -128);
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t form = readBits(2);
        bool same = false;
        if (form == 0) {
            uint32_t f = static_cast<uint32_t>(readBits(5));
            if (f <= 23) {
                // f is the number of leading bits shared with the previous c, and g is the first
                // bit that differs. With c = 0x400000 and f = 20, g is 3: the mask 0xFFFFF0 keeps
                // the upper bits, bit 3 flips, and three more bits, say 5, give 0x40000D. An f of
                // 23 flips the last bit and reads nothing more; 24 and above repeat the value.
                int g = 23 - static_cast<int>(f);
                uint32_t keepMask = ~((uint32_t(1) << (g + 1)) - 1) & 0xFFFFFFu;
                uint32_t flipped = (~c) & (uint32_t(1) << g);
                c = (c & keepMask) | flipped;
                if (g > 0)
                    c |= static_cast<uint32_t>(readBits(g));
            } else {
                same = true;
            }
        } else if (form == 1) {
            c = static_cast<uint32_t>(readBits(24));
        } else if (form == 2) {
            // The exponent moves by one step, down for a set bit and up for a clear one, and c
            // comes in full.
            p += readBits(1) ? -1 : 1;
            c = static_cast<uint32_t>(readBits(24));
        } else {
            p = static_cast<int64_t>(readBits(8));
            c = static_cast<uint32_t>(readBits(24));
        }
        // An entry made from missing bits is dropped; the values decoded before it are returned.
        if (!m_stream->good())
            break;
        float value = previous;
        if (!same) {
            // p can drift by one with every entry. Limits this wide lie outside the range of
            // float, so they change no result and keep the exponent within int.
            int exponent = static_cast<int>(std::clamp<int64_t>(p - 127 - 24, -1000, 1000));
            // Adds the leading one that is not stored. With p = 128 the exponent is -23, so c = 0
            // gives 1.0, c = 0x400000 gives 1.5 and c = 0xC00000 gives -1.5.
            value = std::ldexp(static_cast<float>((c & 0x7FFFFFu) + 0x800000u), exponent);
            if (c & 0x800000u)
                value = -value;
        }
        out.push_back(value);
        previous = value;
    }
    endReadBits();
    return out;
}

// ---------------------------------------------------------------------------
// Opening, skipping, indexing

bool BinaryReader::openSceneInternal(char const* rootName)
{
    if (m_state != State::Closed) {
        GABLE_LOG_ERROR("BinaryReader::openSceneInternal : file is already open");
        return false;
    }
    if (!m_stream) {
        raiseError("BinaryReader::openSceneInternal : Unexpected end of Lyric Format data");
        return false;
    }
    m_state = State::Opened;
    readNextEventType();
    for (;;) {
        // Events ahead of the first element are passed over, so the loop needs this test to stop
        // at the end of the data.
        if (!m_stream->good()) {
            raiseError("BinaryReader::openSceneInternal : Unexpected end of Lyric Format data");
            return false;
        }
        readNext();
        if (m_state == State::Error)
            return false;
        if (m_state == State::StartElement)
            break;
    }
    if (m_name != rootName) {
        raiseError("BinaryReader::openSceneInternal : The root node must be <%s>", rootName);
        return false;
    }
    // The root's start is used up here: the caller's next readNext() gives what follows it, while
    // m_names keeps the root.
    m_state = State::Opened;
    return true;
}

void BinaryReader::exitXmlElement()
{
    if (m_names.empty())
        return;
    int64_t target = m_skipTargets.back();
    int64_t here = tell();
    // Without a skip offset or a known position, the base class has to find the end.
    if (target < 0 || here < 1) {
        Reader::exitXmlElement();
        return;
    }
    // The element's end lies after everything read of it so far; a skip
    // offset that points back is corrupt (and could make reading loop).
    if (target < here - 1 || !seekTo(target)) {
        raiseError("Wrong offset in file");
        return;
    }
    // Reads the end record at the target, which also takes the element off both stacks.
    readNextEventType();
    readNext();
    if (!isEndElement())
        raiseError("Wrong offset in file");
}

bool BinaryReader::openAndIndexRootElements()
{
    if (!openScene("lyricroot"))
        return !m_index.empty();
    // Opening has already read an index stored in the document, so no scan is needed.
    if (!m_index.empty())
        return true;
    while (m_state != State::Error && !m_names.empty()) {
        readNext();
        // A partial index would pass for a complete one, so it is emptied.
        if (m_state == State::Error || abortRequested()) {
            m_index.clear();
            break;
        }
        if (m_state == State::StartElement) {
            std::string objectName;
            for (Attribute const& a : m_attributes) {
                if (a.name == "name") {
                    objectName = a.value.toString(nullptr, 0, "\n");
                    break;
                }
            }
            // Done before leaving the element, because its end record sets m_name again.
            if (m_rootChildPosition >= 0)
                m_index.emplace(std::make_pair(m_name, std::move(objectName)), m_rootChildPosition);
            // Skips the content, so that the next start record met is again a direct child of the
            // root.
            exitXmlElement();
            if (m_state == State::Error) {
                m_index.clear();
                break;
            }
        }
    }
    // Back to the start: the name list starts again with the document.
    m_state = State::Closed;
    // Numbers are taken as big-endian again until a header record says otherwise.
    m_bigEndian = true;
    m_names.clear();
    m_skipTargets.clear();
    m_attributes.clear();
    // A new list: a saved state may still hold the old one.
    m_nameList = NameRef();
    m_error.clear();
    m_event = 0;
    m_rootChildPosition = -1;
    if (!seekTo(0)) {
        raiseError("Wrong offset in file");
        return false;
    }
    // Reads the header and the root once more, so the caller finds the reader just inside the root
    // with m_index filled.
    openSceneInternal("lyricroot");
    return !m_index.empty();
}

std::vector<std::pair<std::string, std::string>> BinaryReader::openAndGetRootElementList()
{
    std::vector<std::pair<std::string, std::string>> list;
    // The result can be ignored: with nothing indexed, the list is simply empty.
    openAndIndexRootElements();
    list.reserve(m_index.size());
    for (auto const& entry : m_index)
        list.push_back(entry.first);
    return list;
}

bool BinaryReader::jumpToRootElement(std::string const& elementName, std::string const& objectName)
{
    if (m_state == State::Error || m_state == State::Closed)
        return false;
    auto it = m_index.find(std::make_pair(elementName, objectName));
    if (it == m_index.end() || it->second < 0)
        return false;
    // After the end of the document nothing is open; the root is put back so that the element
    // found has its parent.
    if (m_names.empty()) {
        m_names.push_back("lyricroot");
        m_skipTargets.push_back(-1);
    }
    // Leaves whatever elements were open, down to the root; both stacks must keep the same length.
    m_names.resize(1);
    m_skipTargets.resize(1);
    m_state = State::Opened;
    if (!seekTo(it->second)) {
        raiseError("Wrong offset in file");
        return false;
    }
    // The indexed position is that of the start record's event byte. False is returned when
    // something other than an element start is found there.
    readNextEventType();
    readNext();
    return isStartElement();
}

// ---------------------------------------------------------------------------
// State

void BinaryReader::saveState()
{
    try {
        int64_t position = tell();
        // Thrown and caught within this method: the reader goes into State::Error and the caller
        // gets the exception too.
        if (!m_stream || !m_stream->good() || position < 0)
            throw std::runtime_error("Failed to save stream position: Stream is not in a good state.");
        m_saved.position = position;
        m_saved.bigEndian = m_bigEndian;
        m_saved.state = m_state;
        m_saved.names = m_names;
        m_saved.skipTargets = m_skipTargets;
        m_saved.rootChildPosition = m_rootChildPosition;
        m_saved.name = m_name;
        m_saved.value = m_value;
        m_saved.comment = m_comment;
        m_saved.attributes = m_attributes;
        m_saved.error = m_error;
        m_saved.nameList = m_nameList;
        // The saved position lies behind this byte, so the two are only valid together.
        m_saved.event = m_event;
        m_saved.bitBuffer = m_bitBuffer;
        m_saved.bitCount = m_bitCount;
        m_saved.index = m_index;
    } catch (std::exception const& e) {
        raiseError("Error binary reader: %s", e.what());
        throw;
    }
}

void BinaryReader::restoreState()
{
    try {
        // The stream is moved first, so a failure here leaves the saved values uncopied.
        if (m_stream) {
            m_stream->clear();
            if (m_saved.position < 0)
                throw std::runtime_error("Failed to restore stream position.");
            m_stream->seekg(m_saved.position);
            if (m_stream->fail())
                throw std::runtime_error("Failed to restore stream position.");
        }
        m_bigEndian = m_saved.bigEndian;
        m_state = m_saved.state;
        m_names = m_saved.names;
        m_skipTargets = m_saved.skipTargets;
        m_rootChildPosition = m_saved.rootChildPosition;
        m_name = m_saved.name;
        m_value = m_saved.value;
        m_comment = m_saved.comment;
        m_attributes = m_saved.attributes;
        m_error = m_saved.error;
        // Brings back the old count; names added since then are cut off by the next
        // appendToNameList().
        m_nameList = m_saved.nameList;
        m_event = m_saved.event;
        m_bitBuffer = m_saved.bitBuffer;
        m_bitCount = m_saved.bitCount;
        m_index = m_saved.index;
    } catch (std::exception const& e) {
        raiseError("Error in restore binary reader: %s", e.what());
        throw;
    }
}

// Reads the next event and hands its bytes over in a new array that the caller frees with
// delete[]. The event is used up even when false is returned, and *data is then left untouched.
bool BinaryReader::readRaw(char** data, std::size_t* size)
{
    if (!data)
        return false;
    readNext();
    if (m_state != State::Data)
        return false;
    bool ok = false;
    std::vector<char> bytes = m_value.toBinary(&ok);
    if (!ok)
        return false;
    if (size)
        *size = bytes.size();
    *data = new char[bytes.size()];
    std::memcpy(*data, bytes.data(), bytes.size());
    return true;
}

std::string BinaryReader::locationMessage() const
{
    // The offset lies behind the event byte read ahead, and is -1 once the stream has failed.
    return "Binary Lyric Format - At offset " + std::to_string(tell()) + " - " + m_error;
}

} // namespace GableIO
