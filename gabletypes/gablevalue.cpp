/*
 * Stores one value of a type chosen at run time, together with a precision for its text form, and
 * converts it to other types on request. m_type says which member of m_payload is alive:
 * constructors build that member in place, dealloc destroys it, and copyAlloc and moveAlloc fill a
 * value that is Null. Conversions report success through an optional flag; text goes through a
 * fast number reader first and a stream reader when that one declines. Merging and keep-type
 * assignment use these conversions to bring another value to the target's type. Tables hold rows
 * of such values, with as many cells in a row as there are columns.
 */
#include "gabletypes/gablevalue.h"
#include "gabletypes/stringref.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <limits>
#include <new>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <type_traits>
#include <utility>

#include "platform/numeric.h"

namespace GableTypes {

// ---------------------------------------------------------------------------
// Construction, copy, move

Value::Value() : m_type(Null), m_precision(Precision::Default) {}

// A bool needs no construction in place and no destruction, so plain assignment to the payload is
// enough.
Value::Value(bool v) : m_type(Bool), m_precision(Precision::Default)
{
    m_payload.b = v;
}

// There is no separate scalar type for numbers: a single number is stored as a list of one item,
// which is what toNumber expects when it reads it back.
Value::Value(int v) : m_type(Int32List), m_precision(Precision::Default)
{
    new (&m_payload.i32) std::vector<int>(1, v);
}

Value::Value(unsigned long long v) : m_type(Uint64List), m_precision(Precision::Default)
{
    new (&m_payload.u64) std::vector<unsigned long long>(1, v);
}

Value::Value(float v) : m_type(FloatList), m_precision(Precision::Default)
{
    new (&m_payload.f) std::vector<float>(1, v);
}

Value::Value(double v) : m_type(DoubleList), m_precision(Precision::Default)
{
    new (&m_payload.d) std::vector<double>(1, v);
}

// Fixed-size arrays become ordinary lists and their length is kept just as the item count; toVec
// checks that count again on the way out.
Value::Value(std::array<float, 2> const& v) : m_type(FloatList), m_precision(Precision::Default)
{
    new (&m_payload.f) std::vector<float>(v.begin(), v.end());
}

Value::Value(std::array<float, 3> const& v) : m_type(FloatList), m_precision(Precision::Default)
{
    new (&m_payload.f) std::vector<float>(v.begin(), v.end());
}

Value::Value(std::array<float, 4> const& v) : m_type(FloatList), m_precision(Precision::Default)
{
    new (&m_payload.f) std::vector<float>(v.begin(), v.end());
}

Value::Value(std::array<float, 9> const& v) : m_type(FloatList), m_precision(Precision::Default)
{
    new (&m_payload.f) std::vector<float>(v.begin(), v.end());
}

Value::Value(std::array<double, 3> const& v) : m_type(DoubleList), m_precision(Precision::Default)
{
    new (&m_payload.d) std::vector<double>(v.begin(), v.end());
}

Value::Value(std::array<int, 3> const& v) : m_type(Int32List), m_precision(Precision::Default)
{
    new (&m_payload.i32) std::vector<int>(v.begin(), v.end());
}

Value::Value(TriColor const& v) : m_type(Color), m_precision(Precision::Default)
{
    new (&m_payload.color) TriColor(v);
}

// A null pointer gives an empty String, not a Null value.
Value::Value(char const* v) : m_type(String), m_precision(Precision::Default)
{
    new (&m_payload.s) std::string(v ? v : "");
}

Value::Value(std::string const& v) : m_type(String), m_precision(Precision::Default)
{
    new (&m_payload.s) std::string(v);
}

Value::Value(std::string&& v) : m_type(String), m_precision(Precision::Default)
{
    new (&m_payload.s) std::string(std::move(v));
}

Value::Value(std::vector<int> const& v) : m_type(Int32List), m_precision(Precision::Default)
{
    new (&m_payload.i32) std::vector<int>(v);
}

Value::Value(std::vector<int>&& v) : m_type(Int32List), m_precision(Precision::Default)
{
    new (&m_payload.i32) std::vector<int>(std::move(v));
}

// Unsigned items are kept in the signed list with their bits unchanged: 4294967295 is stored as
// -1, and toUIntList turns it back into 4294967295.
Value::Value(std::vector<unsigned int> const& v) : m_type(Int32List), m_precision(Precision::Default)
{
    new (&m_payload.i32) std::vector<int>(v.size());
    for (std::size_t i = 0; i < v.size(); ++i)
        m_payload.i32[i] = static_cast<int>(v[i]);
}

Value::Value(std::vector<unsigned long long> const& v)
    : m_type(Uint64List), m_precision(Precision::Default)
{
    new (&m_payload.u64) std::vector<unsigned long long>(v);
}

Value::Value(std::vector<unsigned long long>&& v)
    : m_type(Uint64List), m_precision(Precision::Default)
{
    new (&m_payload.u64) std::vector<unsigned long long>(std::move(v));
}

Value::Value(std::vector<float> const& v) : m_type(FloatList), m_precision(Precision::Default)
{
    new (&m_payload.f) std::vector<float>(v);
}

Value::Value(std::vector<float>&& v) : m_type(FloatList), m_precision(Precision::Default)
{
    new (&m_payload.f) std::vector<float>(std::move(v));
}

Value::Value(std::vector<double> const& v) : m_type(DoubleList), m_precision(Precision::Default)
{
    new (&m_payload.d) std::vector<double>(v);
}

Value::Value(std::vector<double>&& v) : m_type(DoubleList), m_precision(Precision::Default)
{
    new (&m_payload.d) std::vector<double>(std::move(v));
}

// The precision does not alter the stored numbers; it is consulted when writeString turns them
// into text.
Value::Value(std::vector<double> const& v, Precision precision)
    : m_type(DoubleList), m_precision(precision)
{
    new (&m_payload.d) std::vector<double>(v);
}

Value::Value(std::vector<double>&& v, Precision precision)
    : m_type(DoubleList), m_precision(precision)
{
    new (&m_payload.d) std::vector<double>(v); // copied, as the const form
}

Value::Value(std::vector<char> const& v) : m_type(Binary), m_precision(Precision::Default)
{
    new (&m_payload.bin) std::vector<char>(v);
}

Value::Value(std::vector<char>&& v) : m_type(Binary), m_precision(Precision::Default)
{
    new (&m_payload.bin) std::vector<char>(std::move(v));
}

Value::Value(TablePtr const& table) : m_type(TableList), m_precision(Precision::Default)
{
    // A table list never holds a null pointer.
    new (&m_payload.table) TablePtr(table ? table : std::make_shared<Table const>());
}

// Copies the whole table into a new shared object, so later changes to the argument do not show
// here. The constructor taking a TablePtr shares the table instead.
Value::Value(Table const& table) : m_type(TableList), m_precision(Precision::Default)
{
    new (&m_payload.table) TablePtr(std::make_shared<Table const>(table));
}

// Starts as Null because copyAlloc does nothing on a value that already holds a payload.
Value::Value(Value const& other) : m_type(Null), m_precision(other.m_precision)
{
    copyAlloc(other);
}

Value::Value(Value&& other) noexcept : m_type(Null), m_precision(other.m_precision)
{
    moveAlloc(std::move(other));
}

Value::~Value()
{
    dealloc();
}

// Destroys the live payload member and leaves the value Null. A second call therefore does
// nothing, and a new member may be built in the same storage afterwards. A type added with a
// non-trivial payload needs a case here as well as in both alloc methods and both assignments.
void Value::dealloc()
{
    switch (m_type) {
    case String: m_payload.s.~basic_string(); break;
    case Int32List: m_payload.i32.~vector(); break;
    case Uint64List: m_payload.u64.~vector(); break;
    case FloatList: m_payload.f.~vector(); break;
    case DoubleList: m_payload.d.~vector(); break;
    case Binary: m_payload.bin.~vector(); break;
    case Color: m_payload.color.~TriColor(); break;
    case TableList: m_payload.table.~shared_ptr(); break;
    case Null:
    case Bool: break;
    }
    m_type = Null;
}

// Builds a copy of the other payload in raw storage. The target must be Null; otherwise the call
// returns without copying, since building over a live member would leak it.
void Value::copyAlloc(Value const& other)
{
    if (m_type != Null || this == &other)
        return;
    switch (other.m_type) {
    case String: new (&m_payload.s) std::string(other.m_payload.s); break;
    case Bool: m_payload.b = other.m_payload.b; break;
    case Int32List: new (&m_payload.i32) std::vector<int>(other.m_payload.i32); break;
    case Uint64List:
        new (&m_payload.u64) std::vector<unsigned long long>(other.m_payload.u64);
        break;
    case FloatList: new (&m_payload.f) std::vector<float>(other.m_payload.f); break;
    case DoubleList: new (&m_payload.d) std::vector<double>(other.m_payload.d); break;
    case Binary: new (&m_payload.bin) std::vector<char>(other.m_payload.bin); break;
    case Color: new (&m_payload.color) TriColor(other.m_payload.color); break;
    case TableList: new (&m_payload.table) TablePtr(other.m_payload.table); break;
    case Null: break;
    }
    // The type is set after the payload exists: if a copy throws for lack of memory, the value is
    // still Null and its destructor touches no half-built member.
    m_type = other.m_type;
    m_precision = other.m_precision;
}

// Takes over the other payload under the same precondition as copyAlloc. The source keeps its type
// and stays usable: strings and lists are left empty, while a bool, a color or a table pointer is
// copied and remains in the source too.
void Value::moveAlloc(Value&& other)
{
    if (m_type != Null || this == &other)
        return;
    switch (other.m_type) {
    case String:
        new (&m_payload.s) std::string(std::move(other.m_payload.s));
        // A moved-from string is valid but its content is unspecified; clearing makes the source
        // reliably empty. The list cases below do the same.
        other.m_payload.s.clear();
        break;
    case Bool: m_payload.b = other.m_payload.b; break;
    case Int32List:
        new (&m_payload.i32) std::vector<int>(std::move(other.m_payload.i32));
        other.m_payload.i32.clear();
        break;
    case Uint64List:
        new (&m_payload.u64) std::vector<unsigned long long>(std::move(other.m_payload.u64));
        other.m_payload.u64.clear();
        break;
    case FloatList:
        new (&m_payload.f) std::vector<float>(std::move(other.m_payload.f));
        other.m_payload.f.clear();
        break;
    case DoubleList:
        new (&m_payload.d) std::vector<double>(std::move(other.m_payload.d));
        other.m_payload.d.clear();
        break;
    case Binary:
        new (&m_payload.bin) std::vector<char>(std::move(other.m_payload.bin));
        other.m_payload.bin.clear();
        break;
    case Color: new (&m_payload.color) TriColor(other.m_payload.color); break;
    // The pointer is copied, not moved, because a moved-from shared_ptr is null and size()
    // dereferences the table of any TableList value.
    case TableList: new (&m_payload.table) TablePtr(other.m_payload.table); break;
    case Null: break;
    }
    m_type = other.m_type;
    m_precision = other.m_precision;
}

// With equal types the payload is assigned in place, which lets strings and vectors reuse their
// memory. With different types the old payload is destroyed first, so a failed copy leaves this
// value Null.
Value& Value::operator=(Value const& other)
{
    if (this == &other)
        return *this;
    m_precision = other.m_precision;
    if (m_type == other.m_type) {
        switch (m_type) {
        case String: m_payload.s = other.m_payload.s; break;
        case Bool: m_payload.b = other.m_payload.b; break;
        case Int32List: m_payload.i32 = other.m_payload.i32; break;
        case Uint64List: m_payload.u64 = other.m_payload.u64; break;
        case FloatList: m_payload.f = other.m_payload.f; break;
        case DoubleList: m_payload.d = other.m_payload.d; break;
        case Binary: m_payload.bin = other.m_payload.bin; break;
        case Color: m_payload.color = other.m_payload.color; break;
        case TableList: m_payload.table = other.m_payload.table; break;
        case Null: break;
        }
        return *this;
    }
    dealloc();
    copyAlloc(other);
    return *this;
}

// With equal types most payloads are swapped, so the source ends up with the old content of this
// value rather than empty. With different types moveAlloc runs and empties the source's string or
// list. Callers should not count on either state.
Value& Value::operator=(Value&& other) noexcept
{
    m_precision = other.m_precision;
    if (this == &other)
        return *this;
    if (m_type == other.m_type) {
        switch (m_type) {
        case String: m_payload.s.swap(other.m_payload.s); break;
        case Bool: m_payload.b = other.m_payload.b; break;
        case Int32List: m_payload.i32.swap(other.m_payload.i32); break;
        case Uint64List: m_payload.u64.swap(other.m_payload.u64); break;
        case FloatList: m_payload.f.swap(other.m_payload.f); break;
        case DoubleList: m_payload.d.swap(other.m_payload.d); break;
        case Binary: m_payload.bin.swap(other.m_payload.bin); break;
        case Color: std::swap(m_payload.color, other.m_payload.color); break;
        case TableList: m_payload.table = other.m_payload.table; break;
        case Null: break;
        }
        return *this;
    }
    dealloc();
    moveAlloc(std::move(other));
    return *this;
}

// ---------------------------------------------------------------------------
// Size and text form

uint32_t Value::size() const
{
    // The unit depends on the type: bytes for strings and binary data, items for lists, rows for a
    // table. A color counts as 1 although it has several components.
    switch (m_type) {
    case Null: return 0;
    case String: return static_cast<uint32_t>(m_payload.s.size());
    case Bool: return 1;
    case Int32List: return static_cast<uint32_t>(m_payload.i32.size());
    case Uint64List: return static_cast<uint32_t>(m_payload.u64.size());
    case FloatList: return static_cast<uint32_t>(m_payload.f.size());
    case DoubleList: return static_cast<uint32_t>(m_payload.d.size());
    case Binary: return static_cast<uint32_t>(m_payload.bin.size());
    case Color: return 1;
    case TableList: return static_cast<uint32_t>(m_payload.table->numRows());
    }
    return 0;
}

namespace {

// Writes the items with a tab between them, or with the line separator after every perLine items;
// nothing follows the last one. Five items with perLine 3 and "\n" give "1\t2\t3\n4\t5". A perLine
// of zero or less puts everything on one line.
template <typename T, typename Write>
void writeList(std::ostream& out, std::vector<T> const& items, int perLine,
               std::string const& lineSeparator, Write write)
{
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            if (perLine > 0 && i % static_cast<std::size_t>(perLine) == 0)
                out << lineSeparator;
            else
                out << '\t';
        }
        write(out, items[i]);
    }
}

// Restores a stream's precision and format flags on every way out.
struct StreamStateGuard {
    explicit StreamStateGuard(std::ostream& s) : stream(s), flags(s.flags()), precision(s.precision()) {}
    ~StreamStateGuard()
    {
        stream.flags(flags);
        stream.precision(precision);
    }
    std::ostream& stream;
    std::ios_base::fmtflags flags;
    std::streamsize precision;
};

// The shortest text that reads back to the same number (std::to_chars).
template <typename T> void writeShortest(std::ostream& o, T v)
{
    // 64 characters hold the shortest form of any float or double, which needs about 24 at most,
    // so the result's error code is not looked at.
    char text[64];
    const std::to_chars_result r = std::to_chars(text, text + sizeof(text), v);
    o.write(text, r.ptr - text);
}

} // namespace

// Writes the text form of the value and reports through ok whether there is one. Null writes
// nothing and still succeeds; a table has no text form and fails. perLine affects the number lists
// alone, and roundTrip asks for digits that read back to the same number.
void Value::writeString(std::ostream* stream, bool* ok, int perLine,
                        std::string const& lineSeparator, bool roundTrip) const
{
    if (!stream) {
        if (ok)
            *ok = false;
        return;
    }
    std::ostream& out = *stream;
    StreamStateGuard guard(out);
    // Scientific form has 15 digits after the point, so 0.5 becomes 5.000000000000000e-01. The
    // guard above puts the caller's stream settings back on return.
    if (m_precision == Precision::Scientific) {
        out.setf(std::ios_base::scientific, std::ios_base::floatfield);
        out.precision(15);
    }
    bool result = true;
    switch (m_type) {
    case Null: break;
    case String: out.write(m_payload.s.data(), static_cast<std::streamsize>(m_payload.s.size())); break;
    case Bool: out << (m_payload.b ? "true" : "false"); break;
    case Int32List:
        writeList(out, m_payload.i32, perLine, lineSeparator,
                  [](std::ostream& o, int v) { o << v; });
        break;
    case Uint64List:
        writeList(out, m_payload.u64, perLine, lineSeparator,
                  [](std::ostream& o, unsigned long long v) { o << v; });
        break;
    case FloatList:
        // The shortest form is used just for default precision; an explicit scientific precision
        // wins over roundTrip. Otherwise the stream's own precision decides, and with the usual 6
        // digits 0.123456789 would come out as 0.123457.
        if (roundTrip && m_precision == Precision::Default)
            writeList(out, m_payload.f, perLine, lineSeparator, [](std::ostream& o, float v) { writeShortest(o, v); });
        else
            writeList(out, m_payload.f, perLine, lineSeparator,
                      [](std::ostream& o, float v) { o << static_cast<double>(v); });
        break;
    case DoubleList:
        if (roundTrip && m_precision == Precision::Default)
            writeList(out, m_payload.d, perLine, lineSeparator, [](std::ostream& o, double v) { writeShortest(o, v); });
        else
            writeList(out, m_payload.d, perLine, lineSeparator,
                      [](std::ostream& o, double v) { o << v; });
        break;
    case Binary: {
        static char const digits[] = "0123456789abcdef";
        std::vector<char> const& bytes = m_payload.bin;
        std::string text;
        // Two digits per byte plus one separator per 64 bytes: for 130 bytes that is 260 digits
        // and two separators, placed before bytes 64 and 128. The break is fixed at 64 bytes and
        // does not follow perLine.
        text.reserve(bytes.size() * 2 + (bytes.size() / 64) * lineSeparator.size());
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (i > 0 && i % 64 == 0)
                text += lineSeparator;
            unsigned char b = static_cast<unsigned char>(bytes[i]);
            text.push_back(digits[b >> 4]);
            text.push_back(digits[b & 15]);
        }
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        break;
    }
    case Color:
        if (roundTrip) {
            // The layout of TriColor::toString: each component and a blank, then the space.
            for (float v : m_payload.color.components()) {
                writeShortest(out, v);
                out << ' ';
            }
            out << TriColor::colorSpaceToString(m_payload.color.space());
        } else {
            out << m_payload.color.toString();
        }
        break;
    case TableList: result = false; break;
    }
    if (ok)
        *ok = result;
}

// Strings are returned as they are, without passing through a stream. Other types are written in
// the classic locale, so numbers have a decimal point and no digit grouping whatever the global
// locale is. A table gives an empty text with ok false.
std::string Value::toString(bool* ok, int perLine, std::string const& lineSeparator) const
{
    if (m_type == String) {
        if (ok)
            *ok = true;
        return m_payload.s;
    }
    std::ostringstream out;
    out.imbue(std::locale::classic());
    writeString(&out, ok, perLine, lineSeparator);
    return out.str();
}

// Compares with the value's text form, not by type: an Int32List of 1 and 2 equals "1\t2", and a
// Null value equals an empty text. A null pointer counts as an empty text.
bool Value::operator==(char const* text) const
{
    if (!text)
        text = "";
    if (m_type == String) {
        // The lengths are compared too, so a stored string with a zero byte inside is not equal to
        // the part before that byte.
        std::size_t n = std::strlen(text);
        return m_payload.s.size() == n && std::memcmp(m_payload.s.data(), text, n) == 0;
    }
    bool ok = false;
    std::string own = toString(&ok, 0, "\n");
    return ok && own == text;
}

// ---------------------------------------------------------------------------
// Conversions

namespace {

// The items of a text read with std::from_chars, when every item is a plain
// decimal number that it reads whole and in range: such an item the stream
// reads to the same value (both round correctly), and the stream takes any
// other text item by item. False, with `items` left to the caller to clear,
// at the first item that is not of that kind (a sign the stream reads in
// another way, "inf", a number cut by another character, one out of range).
template <typename T>
bool readPlainNumbers(const std::string& text, std::vector<T>& items)
{
    const char* p = text.data();
    const char* const end = p + text.size();
    for (;;) {
        while (p != end && isAsciiSpace(*p))
            ++p;
        // Reached at the end of the text, and also at once for an empty or blank one; success then
        // comes with no items, and the caller turns that into ok false.
        if (p == end)
            return true;
        const char* stop = p;
        while (stop != end && !isAsciiSpace(*stop))
            ++stop;
        // from_chars takes no leading '+'; the stream does, before a digit
        // (or a decimal point, for real numbers).
        if (*p == '+' && stop - p > 1 && (std::isdigit(static_cast<unsigned char>(p[1])) ||
                                          (std::is_floating_point_v<T> && p[1] == '.')))
            ++p;
        // A number starts with a digit, a decimal point or (signed types) a
        // minus sign: so "inf" and "nan", which from_chars takes and the
        // stream does not, go the stream's way.
        const char c = *p;
        if (!std::isdigit(static_cast<unsigned char>(c)) && !(std::is_floating_point_v<T> && c == '.') &&
            !(std::is_signed_v<T> && c == '-'))
            return false;
        // A minus sign must be followed by a digit, or by a decimal point for real numbers. This
        // sends "-inf", which from_chars would take, to the stream.
        if (c == '-' && (stop - p < 2 || !(std::isdigit(static_cast<unsigned char>(p[1])) ||
                                           (std::is_floating_point_v<T> && p[1] == '.'))))
            return false;
        T item{};
        const std::from_chars_result r = std::from_chars(p, stop, item);
        // Both conditions matter: "1e400" is out of range for a double, while in "12;3" the number
        // ends before the item does.
        if (r.ec != std::errc() || r.ptr != stop)
            return false;
        items.push_back(item);
        p = stop;
    }
}

} // namespace

// Reads numbers one after another until the text ends. White space between them is skipped but not
// required: "1-2" read as int gives 1 and -2. One unreadable item discards the items before it, so
// "1 2 x" gives an empty list and ok false, as does a text without numbers.
template <typename T>
std::vector<T> streamReadList(const std::string& text, bool* ok)
{
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    std::vector<T> items;
    while (true) {
        in >> std::ws;
        // Looking ahead after the white space tells a clean end of the text from a failed read;
        // without it, trailing blanks would make the next extraction fail and the whole list be
        // refused.
        if (in.peek() == std::char_traits<char>::eof())
            break; // only white space was left
        T item{};
        in >> item;
        if (in.fail()) {
            // A character that is no number, or a number out of the range of
            // T (also as the last item): the whole text is refused.
            if (ok)
                *ok = false;
            return {};
        }
        items.push_back(item);
    }
    if (ok)
        *ok = !items.empty();
    return items;
}

// The template body lives in this source file, so the item types used elsewhere have to be
// instantiated here. A further type needs its own line.
template std::vector<int> streamReadList<int>(const std::string&, bool*);
template std::vector<unsigned int> streamReadList<unsigned int>(const std::string&, bool*);
template std::vector<unsigned long long> streamReadList<unsigned long long>(const std::string&, bool*);
template std::vector<float> streamReadList<float>(const std::string&, bool*);
template std::vector<double> streamReadList<double>(const std::string&, bool*);

// Reads the payload as a string without checking m_type, so callers test for String first. When
// the fast reader declines, its partial items are abandoned and the stream reader starts again
// from the beginning of the text.
template <typename T>
std::vector<T> Value::stringToVector(bool* ok) const
{
    std::vector<T> items;
    if (readPlainNumbers(m_payload.s, items)) {
        if (ok)
            *ok = !items.empty();
        return items;
    }
    return streamReadList<T>(m_payload.s, ok);
}

namespace {

// An empty list counts as a failed conversion. Converting an empty Int32List to an int list thus
// reports false even though the types match.
template <typename T>
void setOk(bool* ok, std::vector<T> const& list)
{
    if (ok)
        *ok = !list.empty();
}

void setOk(bool* ok, bool value)
{
    if (ok)
        *ok = value;
}

// Truncation toward zero into a signed integer type, saturating at its
// limits; NaN gives 0.
template <typename I, typename F>
I truncateSaturate(F v)
{
    // NaN has to be caught first: both range comparisons below are false for it, and it would
    // reach the cast, which is undefined for NaN.
    if (std::isnan(v))
        return 0;
    if (v <= static_cast<F>(std::numeric_limits<I>::min()))
        return std::numeric_limits<I>::min();
    // max() of a 32- or 64-bit type rounds up to a power of two in F.
    if (v >= static_cast<F>(std::numeric_limits<I>::max()))
        return std::numeric_limits<I>::max();
    // What arrives here lies strictly between the limits, so the cast is defined and drops the
    // fraction: 2.9 gives 2 and -2.9 gives -2, while 3e9 has already been answered with 2147483647
    // for a 32-bit type.
    return static_cast<I>(v);
}

} // namespace

// Integers convert when there is exactly one, and any value but zero is true. Real-number lists
// are refused. A false result is ambiguous without ok, since failure returns false as well.
bool Value::toBool(bool* ok) const
{
    switch (m_type) {
    case Bool: setOk(ok, true); return m_payload.b;
    case Int32List:
        if (m_payload.i32.size() == 1) {
            setOk(ok, true);
            return m_payload.i32[0] != 0;
        }
        break;
    case Uint64List:
        if (m_payload.u64.size() == 1) {
            setOk(ok, true);
            return m_payload.u64[0] != 0;
        }
        break;
    case String: {
        std::string const& s = m_payload.s;
        // The words are compared exactly: "True" or " on" is no match and fails.
        if (s == "1" || s == "on" || s == "yes" || s == "true") {
            setOk(ok, true);
            return true;
        }
        if (s == "0" || s == "no" || s == "off" || s == "false") {
            setOk(ok, true);
            return false;
        }
        break;
    }
    default: break;
    }
    setOk(ok, false);
    return false;
}

// Reads a string as hexadecimal digits, two per byte with the high half first, in either letter
// case. A bad character makes ok false but does not stop the reading, so "4g1" still returns the
// byte 0x41. The other types besides Binary and String fail with no bytes.
std::vector<char> Value::toBinary(bool* ok) const
{
    if (m_type == Binary) {
        setOk(ok, true);
        return m_payload.bin;
    }
    if (m_type != String) {
        setOk(ok, false);
        return {};
    }
    std::vector<char> bytes;
    bytes.reserve(m_payload.s.size() / 2);
    bool good = true;
    // Holds the first digit of a pair, or -1 when a new byte begins. White space does not reset
    // it, so "4 1" is the single byte 0x41.
    int high = -1;
    for (char ch : m_payload.s) {
        int digit;
        if (ch >= '0' && ch <= '9')
            digit = ch - '0';
        else if (ch >= 'a' && ch <= 'f')
            digit = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F')
            digit = ch - 'A' + 10;
        else {
            if (ch != '\t' && ch != '\n' && ch != '\r' && ch != ' ')
                good = false;
            continue;
        }
        if (high < 0) {
            high = digit;
        } else {
            bytes.push_back(static_cast<char>((high << 4) | digit));
            high = -1;
        }
    }
    if (high >= 0)
        good = false; // an odd digit left over is dropped
    setOk(ok, good);
    return bytes;
}

// Three floats are taken as XYZ components. A list of doubles is not accepted, even with three
// items, and a failed conversion returns a default color.
TriColor Value::toColor(bool* ok) const
{
    if (m_type == Color) {
        setOk(ok, true);
        return m_payload.color;
    }
    if (m_type == FloatList && m_payload.f.size() == 3) {
        setOk(ok, true);
        return TriColor(TriColor::Space::XYZ, {m_payload.f[0], m_payload.f[1], m_payload.f[2]});
    }
    if (m_type == String)
        return TriColor::fromString(m_payload.s, ok);
    setOk(ok, false);
    return TriColor();
}

// The returned pointer shares the table with this value. On failure it points to a new empty
// table, so the caller may dereference the result in both cases.
Value::TablePtr Value::toTableList(bool* ok) const
{
    if (m_type == TableList) {
        setOk(ok, true);
        return m_payload.table;
    }
    setOk(ok, false);
    return std::make_shared<Table const>();
}

// Real numbers and 64-bit lists are not narrowed here; they give an empty list and ok false.
// peekIntList is the variant that truncates real numbers.
std::vector<int> Value::toIntList(bool* ok) const
{
    std::vector<int> out;
    if (m_type == String)
        return stringToVector<int>(ok);
    if (m_type == Int32List)
        out = m_payload.i32;
    setOk(ok, out);
    return out;
}

std::vector<unsigned int> Value::toUIntList(bool* ok) const
{
    std::vector<unsigned int> out;
    if (m_type == String)
        return stringToVector<unsigned int>(ok);
    if (m_type == Int32List) {
        out.reserve(m_payload.i32.size());
        // Undoes the constructor from unsigned items, bit for bit. An int that was stored as
        // negative comes out large as well: -1 gives 4294967295.
        for (int v : m_payload.i32)
            out.push_back(static_cast<unsigned int>(v));
    }
    setOk(ok, out);
    return out;
}

// Int32List is not widened: apart from text, just a Uint64List gives items.
std::vector<unsigned long long> Value::toUint64List(bool* ok) const
{
    std::vector<unsigned long long> out;
    if (m_type == String)
        return stringToVector<unsigned long long>(ok);
    if (m_type == Uint64List)
        out = m_payload.u64;
    setOk(ok, out);
    return out;
}

// Accepts text and the int, float and double lists. Large ints and doubles are rounded to what a
// float can hold, for instance 16777217 to 16777216. A Uint64List is refused.
std::vector<float> Value::toFloatList(bool* ok) const
{
    std::vector<float> out;
    switch (m_type) {
    case String: return stringToVector<float>(ok);
    case Int32List:
        out.reserve(m_payload.i32.size());
        for (int v : m_payload.i32)
            out.push_back(static_cast<float>(v));
        break;
    case FloatList: out = m_payload.f; break;
    case DoubleList:
        out.reserve(m_payload.d.size());
        for (double v : m_payload.d)
            out.push_back(static_cast<float>(v));
        break;
    default: break;
    }
    setOk(ok, out);
    return out;
}

// Ints and floats fit into a double exactly, so no digits are lost here. A Uint64List is refused,
// as in toFloatList.
std::vector<double> Value::toDoubleList(bool* ok) const
{
    std::vector<double> out;
    switch (m_type) {
    case String: return stringToVector<double>(ok);
    case Int32List: out.assign(m_payload.i32.begin(), m_payload.i32.end()); break;
    case FloatList: out.assign(m_payload.f.begin(), m_payload.f.end()); break;
    case DoubleList: out = m_payload.d; break;
    default: break;
    }
    setOk(ok, out);
    return out;
}

// Callable on an expiring value alone, because it may empty it: an Int32List payload is swapped
// out without copying and the value stays behind as an empty list. Real numbers are truncated and
// saturated into new items, and their source list is left as it was.
std::vector<int> Value::peekIntList(bool* ok) &&
{
    std::vector<int> out;
    switch (m_type) {
    case String: return stringToVector<int>(ok);
    case Int32List: out.swap(m_payload.i32); break;
    case FloatList:
        out.reserve(m_payload.f.size());
        for (float v : m_payload.f)
            out.push_back(truncateSaturate<int>(v));
        break;
    case DoubleList:
        out.reserve(m_payload.d.size());
        for (double v : m_payload.d)
            out.push_back(truncateSaturate<int>(v));
        break;
    default: break;
    }
    setOk(ok, out);
    return out;
}

// Hands out a float list without copying and leaves this value with an empty one; the remaining
// types are converted by toFloatList and keep their payload.
std::vector<float> Value::peekFloatList(bool* ok) &&
{
    if (m_type == FloatList) {
        std::vector<float> out;
        out.swap(m_payload.f);
        setOk(ok, out);
        return out;
    }
    return toFloatList(ok);
}

std::vector<double> Value::peekDoubleList(bool* ok) &&
{
    if (m_type == DoubleList) {
        std::vector<double> out;
        out.swap(m_payload.d);
        setOk(ok, out);
        return out;
    }
    return toDoubleList(ok);
}

namespace {

// Conversion rules from each stored item type to T, used by toNumber. The general template has no
// body, so an unsupported T fails to compile instead of converting in some unintended way.
template <typename T>
struct NumberFrom;

template <>
struct NumberFrom<double> {
    static double i32(int v) { return v; }
    static double u64(unsigned long long v) { return static_cast<double>(v); }
    static double f(float v) { return v; }
    static double d(double v) { return v; }
};

template <>
struct NumberFrom<float> {
    static float i32(int v) { return static_cast<float>(v); }
    static float u64(unsigned long long v) { return static_cast<float>(v); }
    static float f(float v) { return v; }
    static float d(double v) { return static_cast<float>(v); }
};

template <>
struct NumberFrom<int> {
    static int i32(int v) { return v; }
    // Keeps the low 32 bits, so 4294967297 gives 1. Real numbers below saturate at the int limits
    // instead.
    static int u64(unsigned long long v) { return static_cast<int>(static_cast<uint32_t>(v)); }
    static int f(float v) { return truncateSaturate<int>(v); }
    static int d(double v) { return truncateSaturate<int>(v); }
};

template <>
struct NumberFrom<unsigned int> {
    static unsigned int i32(int v) { return static_cast<unsigned int>(v); }
    static unsigned int u64(unsigned long long v) { return static_cast<unsigned int>(v); }
    static unsigned int f(float v)
    {
        // The detour through int64_t gives negative numbers a defined result, which a direct cast
        // to unsigned would not: -1.0 becomes -1 and then 4294967295. Beyond 32 bits the low half
        // is kept, so 4294967296.0 gives 0.
        return static_cast<unsigned int>(static_cast<uint64_t>(truncateSaturate<int64_t>(v)));
    }
    static unsigned int d(double v)
    {
        return static_cast<unsigned int>(static_cast<uint64_t>(truncateSaturate<int64_t>(v)));
    }
};

} // namespace

// Reads a single number, or returns defaultValue with ok false. Text needs just a number at its
// start, and what follows is ignored: "7;x" gives 7 with ok true, where the list conversions would
// refuse it.
template <typename T>
T Value::toNumber(bool* ok, T defaultValue) const
{
    if (m_type == String) {
        std::istringstream in(m_payload.s);
        in.imbue(std::locale::classic());
        T v{};
        in >> v;
        // A number out of the range of T sets the stream's fail state too, so it yields the
        // default and not the clamped value the stream stores.
        if (in.fail() || in.bad()) {
            setOk(ok, false);
            return defaultValue;
        }
        setOk(ok, true);
        return v;
    }
    // Lists with no item or several have no single number. Strings were handled before this test
    // because their size counts bytes.
    if (size() != 1) {
        setOk(ok, false);
        return defaultValue;
    }
    switch (m_type) {
    case Int32List: setOk(ok, true); return NumberFrom<T>::i32(m_payload.i32[0]);
    case Uint64List: setOk(ok, true); return NumberFrom<T>::u64(m_payload.u64[0]);
    case FloatList: setOk(ok, true); return NumberFrom<T>::f(m_payload.f[0]);
    case DoubleList: setOk(ok, true); return NumberFrom<T>::d(m_payload.d[0]);
    // Bool and Color also have size 1 and arrive here; they are not treated as numbers.
    default: break;
    }
    setOk(ok, false);
    return defaultValue;
}

// toNumber is defined in this source file, so its result types are instantiated here; a new one
// also needs a NumberFrom specialization.
template float Value::toNumber<float>(bool*, float) const;
template double Value::toNumber<double>(bool*, double) const;
template int Value::toNumber<int>(bool*, int) const;
template unsigned int Value::toNumber<unsigned int>(bool*, unsigned int) const;

// Fills exactly N elements. Text may continue after the Nth number, but a list must have N items,
// neither fewer nor more.
template <typename T, std::size_t N>
std::array<T, N> Value::toVec(bool* ok) const
{
    std::array<T, N> out{};
    if (m_type == String) {
        char const* p = m_payload.s.c_str();
        for (std::size_t i = 0; i < N; ++i) {
            char* end = nullptr;
            double v = platform::strtodC(p, &end);
            // An end pointer that has not moved means no number was found. The elements read so
            // far stay in the result and the rest are zero, so callers have to look at ok.
            if (end == p) {
                setOk(ok, false);
                return out;
            }
            out[i] = static_cast<T>(v);
            p = end;
        }
        setOk(ok, true);
        return out;
    }
    if (size() == N) {
        switch (m_type) {
        case Int32List:
            for (std::size_t i = 0; i < N; ++i)
                out[i] = static_cast<T>(m_payload.i32[i]);
            setOk(ok, true);
            return out;
        case FloatList:
            for (std::size_t i = 0; i < N; ++i)
                out[i] = static_cast<T>(m_payload.f[i]);
            setOk(ok, true);
            return out;
        case DoubleList:
            for (std::size_t i = 0; i < N; ++i)
                out[i] = static_cast<T>(m_payload.d[i]);
            setOk(ok, true);
            return out;
        default: break;
        }
    }
    setOk(ok, false);
    return out;
}

template std::array<float, 3> Value::toVec<float, 3>(bool*) const;

// ---------------------------------------------------------------------------
// Merging

namespace {

template <typename T>
void appendItems(std::vector<T>& to, std::vector<T> const& from)
{
    // Appending a list to itself goes through a copy, since vector::insert must not be given
    // iterators into the vector it is changing.
    if (&to == &from) {
        std::vector<T> copy(from);
        to.insert(to.end(), copy.begin(), copy.end());
    } else {
        to.insert(to.end(), from.begin(), from.end());
    }
}

} // namespace

// Adds the other value's content to the end of this one and keeps this value's type and precision.
// Null, Bool, Color and TableList cannot be extended and return false. The other value is read and
// not emptied, although it is taken as an rvalue.
bool Value::append(Value&& other)
{
    if (m_type == other.m_type) {
        switch (m_type) {
        case String: m_payload.s.append(std::string(other.m_payload.s)); return true;
        case Int32List: appendItems(m_payload.i32, other.m_payload.i32); return true;
        case Uint64List: appendItems(m_payload.u64, other.m_payload.u64); return true;
        case FloatList: appendItems(m_payload.f, other.m_payload.f); return true;
        case DoubleList: appendItems(m_payload.d, other.m_payload.d); return true;
        case Binary: appendItems(m_payload.bin, other.m_payload.bin); return true;
        default: return false;
        }
    }
    // With different types the other value is converted first, without looking at the conversion's
    // success. True therefore means that this type can be appended to, not that items were added:
    // appending the text "x" to an Int32List returns true and adds none.
    switch (m_type) {
    case String: m_payload.s += other.toString(nullptr, 0, "\n"); return true;
    case Int32List: appendItems(m_payload.i32, other.toIntList()); return true;
    case Uint64List: appendItems(m_payload.u64, other.toUint64List()); return true;
    case FloatList: appendItems(m_payload.f, other.toFloatList()); return true;
    case DoubleList: appendItems(m_payload.d, other.toDoubleList()); return true;
    case Binary: appendItems(m_payload.bin, other.toBinary()); return true;
    default: return false;
    }
}

// Converts the other value to the type this one already has. The payload is replaced even when the
// conversion fails, by whatever that conversion returned, such as an empty list or false; the
// precision is taken over as well. Callers that need the old content on failure must save it
// beforehand.
bool Value::setValueKeepType(Value const& other)
{
    m_precision = other.m_precision;
    bool ok = false;
    switch (m_type) {
    case String: {
        std::string text = other.toString(&ok, 0, "\n");
        m_payload.s = std::move(text);
        return ok;
    }
    case Bool: {
        bool b = other.toBool(&ok);
        m_payload.b = b;
        return ok;
    }
    case Int32List: {
        auto list = other.toIntList(&ok);
        m_payload.i32 = std::move(list);
        return ok;
    }
    case Uint64List: {
        auto list = other.toUint64List(&ok);
        m_payload.u64 = std::move(list);
        return ok;
    }
    case FloatList: {
        auto list = other.toFloatList(&ok);
        m_payload.f = std::move(list);
        return ok;
    }
    case DoubleList: {
        auto list = other.toDoubleList(&ok);
        m_payload.d = std::move(list);
        return ok;
    }
    case Binary: {
        auto bytes = other.toBinary(&ok);
        m_payload.bin = std::move(bytes);
        return ok;
    }
    case Color: {
        TriColor c = other.toColor(&ok);
        m_payload.color = c;
        return ok;
    }
    case TableList: {
        TablePtr t = other.toTableList(&ok);
        m_payload.table = std::move(t);
        return ok;
    }
    // A Null value has no type to convert to, so it stays Null and reports failure.
    case Null: return false;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Payload access

std::string const& Value::stringData() const
{
    // The payload accessors return references and convert nothing. A value of another type yields
    // a static empty object, so the reference is valid in either case; a wrong type looks the same
    // as an empty payload.
    static std::string const empty;
    return m_type == String ? m_payload.s : empty;
}

bool Value::boolData() const
{
    return m_type == Bool ? m_payload.b : false;
}

std::vector<int> const& Value::int32Data() const
{
    static std::vector<int> const empty;
    return m_type == Int32List ? m_payload.i32 : empty;
}

std::vector<unsigned long long> const& Value::uint64Data() const
{
    static std::vector<unsigned long long> const empty;
    return m_type == Uint64List ? m_payload.u64 : empty;
}

std::vector<float> const& Value::floatData() const
{
    static std::vector<float> const empty;
    return m_type == FloatList ? m_payload.f : empty;
}

std::vector<double> const& Value::doubleData() const
{
    static std::vector<double> const empty;
    return m_type == DoubleList ? m_payload.d : empty;
}

std::vector<char> const& Value::binaryData() const
{
    static std::vector<char> const empty;
    return m_type == Binary ? m_payload.bin : empty;
}

TriColor const& Value::colorData() const
{
    static TriColor const fallback;
    return m_type == Color ? m_payload.color : fallback;
}

Value::TablePtr const& Value::tableData() const
{
    // Unlike toTableList, this returns a null pointer when the value is no table, so it has to be
    // tested before use.
    static TablePtr const none;
    return m_type == TableList ? m_payload.table : none;
}

// ---------------------------------------------------------------------------
// Table

Value::Table::Table() = default;

Value::Table::Table(std::initializer_list<std::string> names)
{
    for (std::string const& name : names)
        addColumn(name); // a repeated name keeps its first column
}

Value::Table::~Table() = default;

// Throws for an unknown column. The reference points into the list of names and can dangle once a
// column is added.
std::string const& Value::Table::columnName(uint32_t column) const
{
    if (column >= columnNames.size())
        throw std::out_of_range("Value::Table::columnName : no such column");
    return columnNames[column];
}

bool Value::Table::hasColumn(std::string const& name) const
{
    return nameIndex.find(name) != nameIndex.end();
}

// Returns npos for an unknown name; test for it before using the result as an index.
uint32_t Value::Table::columnIndex(std::string const& name) const
{
    auto it = nameIndex.find(name);
    return it == nameIndex.end() ? npos : it->second;
}

// Returns the index of the named column and creates it at the end if needed. Existing indices do
// not change, because columns are never inserted in between.
uint32_t Value::Table::addColumn(std::string const& name)
{
    auto it = nameIndex.find(name);
    if (it != nameIndex.end())
        return it->second;
    uint32_t index = static_cast<uint32_t>(columnNames.size());
    columnNames.push_back(name);
    nameIndex.emplace(name, index);
    // Each existing row gets a Null cell for the new column. The cell accessors check the column
    // against columnNames alone and rely on rows being that wide.
    for (auto& row : rows)
        row.emplace_back();
    return index;
}

// Returns a copy of the cell, or Null when there is no such cell; a missing cell and a Null one
// look the same. The at() methods throw instead.
Value Value::Table::value(uint32_t column, uint64_t row) const
{
    if (column >= columnNames.size() || row >= rows.size())
        return Value();
    return rows[row][column];
}

Value Value::Table::value(std::string const& column, uint64_t row) const
{
    uint32_t c = columnIndex(column);
    if (c == npos)
        return Value();
    return value(c, row);
}

// Gives a reference without copying the cell. It is valid until rows or columns are added or
// removed.
Value const& Value::Table::at(uint32_t column, uint64_t row) const
{
    if (row >= rows.size() || column >= columnNames.size())
        throw std::out_of_range("Value::Table::at : no such cell");
    return rows[row][column];
}

Value const& Value::Table::at(std::string const& column, uint64_t row) const
{
    uint32_t c = columnIndex(column);
    if (row >= rows.size() || c == npos)
        throw std::out_of_range("Value::Table::at : no such cell");
    return rows[row][c];
}

// Overwrites an existing cell and never enlarges the table; a position outside it returns false.
bool Value::Table::set(uint32_t column, uint64_t row, Value const& value)
{
    if (column >= columnNames.size() || row >= rows.size())
        return false;
    rows[row][column] = value;
    return true;
}

// An unknown column or row is ignored without any report. Use insert when the cell may have to be
// created.
void Value::Table::set(std::string const& column, uint64_t row, Value const& value)
{
    uint32_t c = columnIndex(column);
    if (c != npos)
        set(c, row, value);
}

// Creates whatever is missing: writing to row 4 of an empty table adds the column and five rows,
// of which rows 0 to 3 hold Null cells.
void Value::Table::insert(std::string const& column, uint32_t row, Value const& value)
{
    uint32_t c = addColumn(column);
    // Widened to 64 bits before adding 1, so the highest 32-bit row number does not wrap round to
    // a count of 0.
    if (row >= rows.size())
        resizeRows(static_cast<uint64_t>(row) + 1);
    rows[row][c] = value;
}

// Drops rows from the end or adds rows at the end, the new ones filled with one Null cell per
// column.
void Value::Table::resizeRows(uint64_t count)
{
    if (count < rows.size()) {
        rows.resize(static_cast<std::size_t>(count));
        return;
    }
    rows.reserve(static_cast<std::size_t>(count));
    while (rows.size() < count)
        rows.emplace_back(columnNames.size());
}

// Puts rows of Null cells before the given position. A position equal to the number of rows
// appends them; a greater one is ignored.
void Value::Table::insertRows(uint64_t position, uint64_t count)
{
    if (position > rows.size() || count == 0)
        return;
    std::vector<std::vector<Value>> fresh(static_cast<std::size_t>(count),
                                          std::vector<Value>(columnNames.size()));
    rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(position),
                std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
}

// Marks the rows first and then closes the gaps in one pass, so the indices may come in any order,
// repeat or lie outside the table. With rows A B C D and indices 2, 0, 2, 9, rows 0 and 2 are
// marked, B moves to 0, D to 1, and two rows remain.
void Value::Table::removeRows(std::vector<uint64_t> const& rowIndices)
{
    std::vector<bool> marked(rows.size(), false);
    for (uint64_t index : rowIndices)
        if (index < rows.size())
            marked[static_cast<std::size_t>(index)] = true;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (marked[i])
            continue;
        // Rows before the first gap are already in place; moving a vector onto itself could lose
        // its content.
        if (kept != i)
            rows[kept] = std::move(rows[i]);
        ++kept;
    }
    rows.resize(kept);
}

// Keeps the columns, so indices obtained earlier still hold for rows added afterwards.
void Value::Table::clearRows()
{
    rows.clear();
}

// Drops the columns too. The names and their index have to be cleared together, or addColumn would
// find a name whose column is gone.
void Value::Table::clear()
{
    rows.clear();
    columnNames.clear();
    nameIndex.clear();
}

} // namespace GableTypes
