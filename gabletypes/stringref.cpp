/*
 * Searches, cuts, converts and rewrites text held as a pair of pointers. Results of type stringref
 * point into the same characters, so text is copied only where a std::string is built. Both split
 * overloads share splitBy, and the replace overloads work out lengths for the one that takes them
 * explicitly.
 */
#include "gabletypes/stringref.h"

#include <cmath>
#include <cstdlib>

#include "platform/numeric.h"

namespace GableTypes {

namespace {

// With keepEmpty, "a,,b," gives "a", "" and "b"; without it, "a" and "b". Empty text gives one
// empty part or none.
template <typename IsSep>
std::vector<stringref> splitBy(char const* first, char const* last, IsSep isSep, bool keepEmpty)
{
    std::vector<stringref> parts;
    if (first == last) {
        if (keepEmpty)
            parts.emplace_back(first, first);
        return parts;
    }
    char const* begin = first;
    for (char const* p = first; p != last; ++p) {
        if (!isSep(*p))
            continue;
        if (p != begin || keepEmpty)
            parts.emplace_back(begin, p);
        begin = p + 1;
        if (begin == last)
            return parts; // a trailing separator ends the splitting
    }
    if (begin != last || keepEmpty)
        parts.emplace_back(begin, last);
    return parts;
}

} // namespace

// A run of separators counts as one and leading ones are skipped, so index 1 of ",,a,,b" is "b".
stringref stringref::section(char separator, std::size_t index) const
{
    std::size_t field = 0;
    char const* p = first;
    while (p != last) {
        while (p != last && *p == separator)
            ++p;
        if (p == last)
            break;
        char const* begin = p;
        while (p != last && *p != separator)
            ++p;
        if (field == index)
            return stringref(begin, p);
        ++field;
    }
    return stringref(last, last);
}

std::vector<stringref> stringref::split(char separator, bool keepEmpty) const
{
    return splitBy(first, last, [separator](char c) { return c == separator; }, keepEmpty);
}

std::vector<stringref> stringref::split(int (*isSeparator)(int), bool keepEmpty) const
{
    // Bytes are handed to the predicate as unsigned char values, as the C
    // classification functions expect.
    return splitBy(
        first, last,
        [isSeparator](char c) { return isSeparator(static_cast<unsigned char>(c)) != 0; },
        keepEmpty);
}

bool stringref::operator==(genstringref other) const
{
    std::size_t n = size();
    if (static_cast<std::size_t>(other.last - other.first) != n)
        return false;
    // Equal sizes keep memcmp inside both ranges, and the n == 0 test keeps null pointers of empty
    // views away from it.
    return n == 0 || std::memcmp(first, other.first, n) == 0;
}

stringref stringref::trimmed() const
{
    char const* b = first;
    char const* e = last;
    while (b != e && isAsciiSpace(*b))
        ++b;
    // For all-blank text b has already reached last, so this loop stops at once and the result is
    // an empty view at the end.
    while (e != b && isAsciiSpace(*(e - 1)))
        --e;
    return stringref(b, e);
}

bool stringref::startsWith(char const* prefix) const
{
    if (!prefix)
        return true;
    std::size_t n = std::strlen(prefix);
    // The length test comes first so that memcmp cannot read past the end of the view.
    return n <= size() && std::memcmp(first, prefix, n) == 0;
}

std::size_t stringref::count(char c) const
{
    std::size_t n = 0;
    for (char const* p = first; p != last; ++p)
        n += (*p == c);
    return n;
}

bool stringref::contains(char c) const
{
    return first != last && std::memchr(first, c, size()) != nullptr;
}

double stringref::toDouble() const
{
    // The conversion needs a terminating zero, which a view into longer text does not have, hence
    // the copy.
    std::string text = toString();
    char* end = nullptr;
    double v = platform::strtodC(text.c_str(), &end);
    // Only a conversion that consumed nothing gives NaN. Characters after the number are not
    // checked, so "1.5mm" yields 1.5.
    if (end == text.c_str())
        return std::nan("");
    return v;
}

float stringref::toFloat() const
{
    std::string text = toString();
    char* end = nullptr;
    float v = platform::strtofC(text.c_str(), &end);
    if (end == text.c_str())
        return std::nanf("");
    return v;
}

std::string stringref::replace(char const* find, std::size_t findLength, char const* with,
                               std::size_t withLength) const
{
    if (findLength == 0 || !find)
        return toString();
    std::string out;
    // Only a starting capacity; the string still grows when the replacement is longer than the
    // match.
    out.reserve(size());
    char const* p = first;
    while (p != last) {
        if (static_cast<std::size_t>(last - p) >= findLength &&
            std::memcmp(p, find, findLength) == 0) {
            if (withLength)
                out.append(with, withLength);
            // Stepping over the whole match keeps matches from overlapping: replacing "aa" by "b"
            // in "aaa" gives "ba".
            p += findLength;
        } else {
            out.push_back(*p++);
        }
    }
    return out;
}

std::string stringref::replace(stringref find, stringref with) const
{
    return replace(find.first, find.size(), with.first, with.size());
}

std::string stringref::replace(char const* find, stringref with) const
{
    // A null find becomes length 0, which returns the text unchanged.
    return replace(find, find ? std::strlen(find) : 0, with.first, with.size());
}

std::string stringref::replace(stringref find, char const* with) const
{
    // A null replacement becomes length 0, so each match is deleted.
    return replace(find.first, find.size(), with, with ? std::strlen(with) : 0);
}

std::string stringref::replace(char const* find, char const* with) const
{
    return replace(find, find ? std::strlen(find) : 0, with, with ? std::strlen(with) : 0);
}

} // namespace GableTypes
