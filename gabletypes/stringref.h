#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace GableTypes {

class stringref;

// The characters std::isspace and std::ws take for blanks in the classic
// locale: space, tab, line feed, vertical tab, form feed, carriage return.
inline bool isAsciiSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A plain (first, last) view, the argument of stringref's comparison.
class genstringref {
public:
    genstringref() = default;
    genstringref(char const* first, char const* last) : first(first), last(last) {}
    genstringref(char const* text) : first(text), last(text ? text + std::strlen(text) : text) {}
    genstringref(std::string const& text) : first(text.data()), last(text.data() + text.size()) {}
    genstringref(stringref const& ref);

    char const* first = nullptr;
    char const* last = nullptr;
};

// Digit value of each 7-bit code: '0'-'9' 0-9, letters 10-35, others -1.
template <typename T>
struct ascii_digits {
    static signed char const table[128];
};

// A non-owning view of characters. The characters must outlive the view and
// every view derived from it.
class stringref {
public:
    stringref() = default;
    stringref(char const* first, char const* last) : first(first), last(last) {}
    stringref(char const* first, std::size_t length) : first(first), last(first + length) {}
    stringref(char const* text) : first(text), last(text ? text + std::strlen(text) : text) {}
    stringref(std::string const& text) : first(text.data()), last(text.data() + text.size()) {}
    stringref(std::string&&) = delete; // would dangle

    char const* begin() const { return first; }
    char const* end() const { return last; }
    char const* data() const { return first; }
    std::size_t size() const { return static_cast<std::size_t>(last - first); }
    std::size_t length() const { return size(); }
    bool empty() const { return first == last; }
    char operator[](std::size_t i) const { return first[i]; }
    std::string toString() const { return std::string(first, last); }
    std::string_view view() const { return std::string_view(first, size()); }

    // Field number index among the non-empty fields; an empty view at the end
    // of the text when there are fewer fields.
    stringref section(char separator, std::size_t index) const;
    // The parts between separators. A separator that is the last character
    // ends the splitting without an empty part.
    std::vector<stringref> split(char separator, bool keepEmpty = false) const;
    std::vector<stringref> split(int (*isSeparator)(int), bool keepEmpty = false) const;

    bool operator==(genstringref other) const;
    bool operator!=(genstringref other) const { return !(*this == other); }

    stringref trimmed() const;
    bool startsWith(char const* prefix) const;
    std::size_t count(char c) const;
    bool contains(char c) const;

    // strtod / strtof of the view; quiet NaN when nothing converts.
    double toDouble() const;
    float toFloat() const;

    // Every non-overlapping occurrence of find replaced by with, left to
    // right. An empty find gives the text unchanged.
    std::string replace(char const* find, std::size_t findLength, char const* with,
                        std::size_t withLength) const;
    std::string replace(stringref find, stringref with) const;
    std::string replace(char const* find, stringref with) const;
    std::string replace(stringref find, char const* with) const;
    std::string replace(char const* find, char const* with) const;

    // The view as an integer of type T in the given base: leading white space
    // skipped, an optional '-', then digits up to the end. *ok is false for a
    // character that is no digit of the base, for a byte of 0x80 or above
    // and when the number does not fit T; the result is then 0. An empty
    // view (or white space only) gives 0 with *ok true.
    template <typename T>
    T toInteger(int base = 10, bool* ok = nullptr) const;

    char const* first = nullptr;
    char const* last = nullptr;
};

inline genstringref::genstringref(stringref const& ref) : first(ref.first), last(ref.last) {}

template <typename T>
signed char const ascii_digits<T>::table[128] = {
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  -1, -1, -1, -1, -1, -1,
    -1, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24,
    25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, -1, -1, -1, -1, -1,
    -1, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24,
    25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, -1, -1, -1, -1, -1,
};

template <typename T>
T stringref::toInteger(int base, bool* ok) const
{
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>, "integer type expected");
    using U = std::make_unsigned_t<T>;
    if (ok)
        *ok = true;
    auto fail = [ok]() -> T {
        if (ok)
            *ok = false;
        return T(0);
    };
    if (base < 2 || base > 36)
        return fail();
    char const* p = first;
    while (p != last && isAsciiSpace(*p))
        ++p;
    if (p == last)
        return T(0);
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
        if (p == last)
            return T(0);
    }
    // Magnitude limit: the largest value for a positive number, the size of
    // the most negative value for a negative one.
    unsigned long long limit = static_cast<unsigned long long>(std::numeric_limits<T>::max());
    if (negative) {
        if constexpr (std::is_signed_v<T>)
            limit = static_cast<unsigned long long>(std::numeric_limits<T>::max()) + 1u;
        else
            limit = 0; // only -0 fits an unsigned type
    }
    unsigned long long value = 0;
    for (; p != last; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x80)
            return fail();
        int digit = ascii_digits<T>::table[c];
        if (digit < 0 || digit >= base)
            return fail();
        unsigned long long const b = static_cast<unsigned long long>(base);
        unsigned long long const d = static_cast<unsigned long long>(digit);
        if (d > limit || value > (limit - d) / b)
            return fail();
        value = value * b + d;
    }
    if (!negative)
        return static_cast<T>(value);
    if constexpr (std::is_signed_v<T>)
        return static_cast<T>(static_cast<U>(0u - value));
    else
        return T(0);
}

} // namespace GableTypes
