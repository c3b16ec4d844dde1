/*
 * Converts between text and numbers, booleans, Base64, UTF-8 and UTF-16, and formats values for
 * display. The number readers take the longest valid start of the text and ignore the rest;
 * numberTextPrefix and numberTextNote let a caller find out and report that something was ignored.
 * Lengths are built on the reader that splits a number from its unit. Malformed input is answered
 * by a result such as 0, NaN or an empty string, never by an exception thrown here. The display
 * functions use the classic locale, so their output doesn't change with the user's settings.
 */
#include "gabletypes/lyricstring.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iomanip>
#include <limits>
#include <sstream>

#include "platform/numeric.h"
#include "platform/paths.h"

namespace GableTypes {

// ---------------------------------------------------------------------------
// Numbers

int toInt(std::string const& text, bool* ok, int base)
{
    char const* start = text.c_str();
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(start, &end, base);
    // The flag tells that a number was found, not that the whole text was one: "12abc" gives 12
    // and true, "abc" gives 0 and false.
    if (ok)
        *ok = end != start;
    // long is 64 bits wide on many platforms, so strtol alone wouldn't stop at the limits of int;
    // a plain cast of 3000000000 would give a wrong value.
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

long long toInt64(std::string const& text, bool* ok, int base)
{
    char const* start = text.c_str();
    char* end = nullptr;
    // strtoll itself saturates at the limits of long long, so no clamp follows as in toInt.
    long long v = std::strtoll(start, &end, base);
    if (ok)
        *ok = end != start;
    return v;
}

unsigned long long toUInt64(std::string const& text, bool* ok, int base)
{
    char const* start = text.c_str();
    char* end = nullptr;
    unsigned long long v = std::strtoull(start, &end, base);
    if (ok)
        *ok = end != start;
    return v;
}

double toDouble(std::string const& text)
{
    char const* start = text.c_str();
    char* end = nullptr;
    double v = platform::strtodC(start, &end);
    // strtod reports "nothing read" as 0. The unmoved end pointer tells that apart from a real
    // zero.
    if (end == start)
        return std::numeric_limits<double>::quiet_NaN();
    return v;
}

double toDoubleWithUnit(std::string const& text, std::string* unit)
{
    char const* start = text.c_str();
    char* end = nullptr;
    double v = platform::strtodC(start, &end);
    // This returns before unit is cleared, so without a number the caller's string keeps its old
    // content.
    if (end == start)
        return std::numeric_limits<double>::quiet_NaN();
    char const* p = end;
    char const* last = text.c_str() + text.size();
    while (p != last && (*p == ' ' || *p == '\t'))
        ++p;
    if (unit) {
        unit->clear();
        // The cast matters where char is signed: the bytes of a UTF-8 "µ" would be negative there
        // and end the unit. A blank or control character ends it, so "12 mm x" gives the unit
        // "mm".
        while (p != last && static_cast<unsigned char>(*p) > 0x20)
            unit->push_back(*p++);
    }
    return v;
}

double parseDoubleLength(std::string const& text)
{
    std::string unit;
    double v = toDoubleWithUnit(text, &unit);
    // NaN and infinity are handed back before the unit is looked at. For finite numbers the unit
    // is compared exactly, with case: "2.5 mm" gives 0.0025, "2.5 MM" and "2.5" give NaN.
    if (!std::isfinite(v))
        return v;
    if (unit == "m")
        return v;
    if (unit == "mm")
        return v * 0.001;
    // The two bytes are the micro sign U+00B5 in UTF-8. The escape ends before "m" because that is
    // no hexadecimal digit.
    if (unit == "um" || unit == "\xC2\xB5m")
        return v * 1e-6;
    if (unit == "nm")
        return v * 1e-9;
    if (unit == "km")
        return v * 1000.0;
    return std::numeric_limits<double>::quiet_NaN();
}

// ---------------------------------------------------------------------------
// Text

namespace {

bool isSpace(char c)
{
    // std::isspace is undefined for negative values other than EOF, which bytes above 0x7F would
    // be where char is signed.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

} // namespace

void trim(std::string& text)
{
    // The end is cut first, so the later erase at the front moves fewer characters. A text of
    // blanks only is already empty after the first cut.
    std::size_t end = text.size();
    while (end > 0 && isSpace(text[end - 1]))
        --end;
    text.erase(end);
    std::size_t begin = 0;
    while (begin < text.size() && isSpace(text[begin]))
        ++begin;
    text.erase(0, begin);
}

std::string trimmed(std::string const& text)
{
    std::string copy(text);
    trim(copy);
    return copy;
}

std::string numberTextPrefix(std::string const& text, bool integer)
{
    const std::string t = trimmed(text);
    if (t.empty())
        return {};
    // Only the end position is used and the value is dropped. An integer too large for long long
    // therefore still counts as read to its last digit.
    char* end = nullptr;
    if (integer)
        std::strtoll(t.c_str(), &end, 10);
    else
        platform::strtodC(t.c_str(), &end);
    const size_t read = static_cast<size_t>(end - t.c_str());
    // For "12 mm" read is 2 of 5 characters, giving "12". Nothing read and everything read both
    // give an empty result, so the caller can't tell these two apart.
    return read > 0 && read < t.size() ? t.substr(0, read) : std::string();
}

std::string numberTextNote(std::string const& text, bool integer)
{
    const std::string read = numberTextPrefix(text, integer);
    if (read.empty())
        return {};
    // What follows the number says what was meant: a fraction after a
    // decimal comma, or a unit, which no number of a document carries.
    const std::string rest = trimmed(trimmed(text).substr(read.size()));
    const char* why = !rest.empty() && rest[0] == ','
                          ? "(a decimal point, not a comma, starts the fraction)"
                          : "(a number is written without a unit, in the unit of its parameter)";
    return "only \"" + read + "\" of it is a number and the rest is dropped " + why;
}

std::string toLower(std::string const& text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool toBool(std::string const& text)
{
    // The words must match the whole text, blanks included, whereas the number below may have
    // blanks before it and other text after it: "yes " is false, " 2x" is true.
    std::string lower = toLower(text);
    if (lower == "true" || lower == "yes" || lower == "on")
        return true;
    char const* start = text.c_str();
    char* end = nullptr;
    long v = std::strtol(start, &end, 10);
    return end != start && v != 0;
}

std::vector<std::string> split(std::string const& text, char separator)
{
    std::vector<std::string> fields;
    std::size_t i = 0;
    while (i < text.size()) {
        // Runs of separators are skipped as one, so no empty field is produced: ",a,,b," gives "a"
        // and "b", and field positions do not survive gaps.
        while (i < text.size() && text[i] == separator)
            ++i;
        std::size_t begin = i;
        while (i < text.size() && text[i] != separator)
            ++i;
        if (i > begin)
            fields.emplace_back(text, begin, i - begin);
    }
    return fields;
}

std::vector<stringref> splitref(std::string const& text, char separator)
{
    return stringref(text).split(separator, false);
}

stringref section(std::string const& text, char separator, unsigned long long index)
{
    return stringref(text).section(separator, static_cast<std::size_t>(index));
}

std::string join(std::vector<std::string> const& parts, char separator)
{
    // Three arguments select the iterator template of the header, so this isn't a call to itself.
    return join(parts.begin(), parts.end(), separator);
}

std::string base64encode(std::string const& bytes)
{
    static char const sEncodingTable[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Each started group of three bytes takes four characters: 4 bytes give 4 * (6 / 3) = 8.
    out.reserve(4 * ((bytes.size() + 2) / 3));
    std::size_t i = 0;
    std::size_t const n = bytes.size();
    auto byte = [&bytes](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    // Written as i + 2 < n because n - 2 would wrap around for inputs shorter than two bytes.
    for (; i + 2 < n; i += 3) {
        uint32_t v = (uint32_t(byte(i)) << 16) | (uint32_t(byte(i + 1)) << 8) | byte(i + 2);
        out.push_back(sEncodingTable[(v >> 18) & 63]);
        out.push_back(sEncodingTable[(v >> 12) & 63]);
        out.push_back(sEncodingTable[(v >> 6) & 63]);
        out.push_back(sEncodingTable[v & 63]);
    }
    // One byte fills two characters, the second padded with four zero bits: "M" (0x4D) gives the
    // values 19 and 16, hence "TQ==". Two bytes fill three characters: "Ma" gives "TWE=".
    if (n - i == 1) {
        uint32_t v = uint32_t(byte(i)) << 16;
        out.push_back(sEncodingTable[(v >> 18) & 63]);
        out.push_back(sEncodingTable[(v >> 12) & 63]);
        out += "==";
    } else if (n - i == 2) {
        uint32_t v = (uint32_t(byte(i)) << 16) | (uint32_t(byte(i + 1)) << 8);
        out.push_back(sEncodingTable[(v >> 18) & 63]);
        out.push_back(sEncodingTable[(v >> 12) & 63]);
        out.push_back(sEncodingTable[(v >> 6) & 63]);
        out.push_back('=');
    }
    return out;
}

namespace {

// Maps each byte value to its six bits, or to -1 for a byte that ends decoding, "=" among them.
// The element type is signed char because plain char may be unsigned and would lose the -1.
struct Base64DecodeTable {
    signed char v[256];
    Base64DecodeTable()
    {
        for (auto& e : v)
            e = -1;
        for (int i = 0; i < 26; ++i) {
            v['A' + i] = static_cast<signed char>(i);
            v['a' + i] = static_cast<signed char>(26 + i);
        }
        for (int i = 0; i < 10; ++i)
            v['0' + i] = static_cast<signed char>(52 + i);
        // Several spellings of the last two digits are accepted, so text in the URL variant with
        // "-" and "_" decodes as well.
        for (char c : {'+', '-', '.', '!', '~'})
            v[static_cast<unsigned char>(c)] = 62;
        for (char c : {'/', ',', '_'})
            v[static_cast<unsigned char>(c)] = 63;
        v[static_cast<unsigned char>('<')] = 0;
    }
};

} // namespace

std::string base64decode(std::string const& text)
{
    // Built once, at the first call, and only read afterwards.
    static Base64DecodeTable const base64_decode_lut;
    std::string out;
    out.reserve(text.size() * 3 / 4);
    uint32_t accumulator = 0;
    int pending = 0;
    for (char c : text) {
        int value = base64_decode_lut.v[static_cast<unsigned char>(c)];
        // Decoding ends without an error at the first unknown character, even a line break; what
        // was decoded so far is returned.
        if (value < 0)
            break;
        accumulator = (accumulator << 6) | static_cast<uint32_t>(value);
        pending += 6;
        // pending counts the bits not yet written and is at most 12 here. For "TQ" the accumulator
        // is 19 * 64 + 16 = 1232, and 1232 >> 4 is 77, "M"; the four bits left over are dropped.
        // Older bits shifted out at the top were written before.
        if (pending >= 8) {
            pending -= 8;
            out.push_back(static_cast<char>((accumulator >> pending) & 0xFF));
        }
    }
    return out;
}

// Each wchar_t holds one UTF-16 unit, even where wchar_t has 32 bits. An empty result means either
// empty or invalid input.
std::wstring utf8_to_utf16(std::string const& text)
{
    std::wstring out;
    out.reserve(text.size());
    std::size_t i = 0;
    std::size_t const n = text.size();
    auto at = [&text](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    while (i < n) {
        unsigned char b = at(i);
        uint32_t cp;
        std::size_t extra;
        if (b < 0x80) {
            cp = b;
            extra = 0;
        } else if (b >= 0xC0 && b <= 0xDF) {
            cp = b & 0x1F;
            extra = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            cp = b & 0x0F;
            extra = 2;
        } else if (b >= 0xF0 && b <= 0xF7) {
            cp = b & 0x07;
            extra = 3;
        } else {
            return std::wstring();
        }
        // i < n holds here, so the subtraction can't wrap. The test keeps a sequence cut off at
        // the end from being read beyond the text.
        if (extra > n - i - 1)
            return std::wstring();
        for (std::size_t k = 1; k <= extra; ++k) {
            unsigned char c = at(i + k);
            if (c < 0x80 || c > 0xBF)
                return std::wstring();
            cp = (cp << 6) | (c & 0x3F);
        }
        // Surrogate values are reserved for UTF-16 pairs; written out singly, they would be
        // rejected or wrongly paired by utf16_to_utf8.
        if (extra >= 2 && cp >= 0xD800 && cp <= 0xDFFF)
            return std::wstring();
        if (extra == 3 && cp > 0x10FFFF)
            return std::wstring();
        if (cp <= 0xFFFF) {
            out.push_back(static_cast<wchar_t>(cp));
        } else {
            // The 20 bits left after the subtraction are split in halves. U+1D11E gives 0xD11E,
            // hence 0xD834 and 0xDD1E.
            uint32_t c = cp - 0x10000;
            out.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
        }
        i += extra + 1;
    }
    return out;
}

std::string utf16_to_utf8(std::wstring const& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        uint32_t u = static_cast<uint32_t>(text[i]) & 0xFFFFFFFFu;
        // Possible only where wchar_t is wider than 16 bits; such an element is no UTF-16 unit,
        // and the whole text is refused.
        if (u > 0xFFFF)
            return std::string();
        uint32_t cp = u;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 >= text.size())
                return std::string();
            uint32_t low = static_cast<uint32_t>(text[i + 1]);
            if (low < 0xDC00 || low > 0xDFFF)
                return std::string();
            cp = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
            // The low surrogate has been used up with the high one; without this step the next
            // round would reject it as unpaired.
            ++i;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return std::string();
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            // The lead byte carries the upper bits and each further byte six more: U+00E9 becomes
            // 0xC3 0xA9.
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// Display

std::string prettyDouble(float x, unsigned int digits, std::string const& unit)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    // Keeps the decimals within 0 to 300, so that a large digits value still fits the int of
    // setprecision and a negative count becomes none.
    auto precision = [](long long p) {
        if (p < 0)
            return 0LL;
        return p > 300 ? 300LL : p;
    };
    if (!(x > 0.0f) || !std::isfinite(x)) {
        // Zero, negative, NaN and infinite values: scientific, no decimals.
        out << std::scientific << std::setprecision(0) << static_cast<double>(x) << unit;
        return out.str();
    }
    // f is the decimal exponent of x, and digits is the number of significant digits wanted. q +
    // shift in a row is then the number of decimals after scaling.
    long long const f = static_cast<long long>(std::floor(std::log10(x)));
    long long const q = static_cast<long long>(digits) - f;
    struct Row {
        long long lo, hi;
        float scale;
        long long shift;
        char const* prefix;
    };
    // The exponent ranges join without gaps from -15 to 14; anything outside goes to the
    // scientific form below. In each row shift is the exponent of the prefix less one.
    static Row const rows[] = {
        {12, 14, 1e-12f, 11, "T"},  {9, 11, 1e-9f, 8, "G"},     {6, 8, 1e-6f, 5, "M"},
        {3, 5, 0.001f, 2, "k"},     {-1, 2, 1.0f, -1, ""},      {-3, -2, 1000.0f, -4, "m"},
        {-6, -4, 1e6f, -7, "\xCE\xBC"}, {-9, -7, 1e9f, -10, "n"}, {-12, -10, 1e12f, -13, "p"},
        {-15, -13, 1e15f, -16, "f"},
    };
    for (Row const& r : rows) {
        if (f >= r.lo && f <= r.hi) {
            float v = x * r.scale;
            // 1234 with 3 digits has f = 3 and q = 0; the "k" row scales it to 1.234 with 0 + 2
            // decimals, "1.23k". With 2 digits 250000 would get -1 decimals, raised to 0: "250k".
            out << std::fixed << std::setprecision(static_cast<int>(precision(q + r.shift)))
                << static_cast<double>(v) << r.prefix << unit;
            return out.str();
        }
    }
    out << std::scientific << std::setprecision(static_cast<int>(precision(q)))
        << static_cast<double>(x) << unit;
    return out.str();
}

std::string prettyFraction(double x)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << std::fixed;
    // The limits are exclusive: 0.25 gives "25.0%", 0.0005 gives "500ppm" and 2e-6 gives
    // "2000ppb". Zero, negative values and NaN match no branch and give an empty text.
    if (x > 0.01)
        out << std::setprecision(1) << x * 100.0 << "%";
    else if (x > 1e-5)
        out << std::setprecision(0) << x * 1e6 << "ppm";
    else if (x > 0.0)
        out << std::setprecision(0) << x * 1e9 << "ppb";
    return out.str();
}

std::string prettyTimeSec(double seconds)
{
    // Negative and NaN durations read as 0; huge ones saturate.
    double msd = seconds * 1000.0;
    uint64_t ms = 0;
    // As a double this constant is 2^64. Converting that or more to uint64_t would be undefined,
    // hence the test before the cast; NaN fails both comparisons and leaves 0.
    if (msd >= 18446744073709551615.0)
        ms = UINT64_MAX;
    else if (msd > 0.0)
        ms = static_cast<uint64_t>(msd);
    std::ostringstream out;
    out.imbue(std::locale::classic());
    // One millisecond less than a day is the last value without a day count. 90061.5 seconds are
    // 90061500 ms and read "1 days 01:01:01".
    if (ms > 86399999ull)
        out << ms / 86400000ull << " days ";
    // setw holds for one output only and is repeated, while setfill stays. Fractions of a second
    // are cut off, not rounded.
    out << std::setfill('0') << std::setw(2) << (ms / 3600000ull) % 24 << ":" << std::setw(2)
        << (ms / 60000ull) % 60 << ":" << std::setw(2) << (ms / 1000ull) % 60;
    return out.str();
}

// ---------------------------------------------------------------------------
// Environment

std::string getTempDir()
{
    return platform::tempDir();
}

} // namespace GableTypes
