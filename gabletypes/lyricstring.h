#pragma once

#include <string>
#include <vector>

#include "gabletypes/lyricpath.h"
#include "gabletypes/stringref.h"

namespace GableTypes {

// Numbers. The flag (when given) tells whether at least one character was
// consumed; out-of-range values saturate at the type's limits.
int toInt(std::string const& text, bool* ok = nullptr, int base = 10);
long long toInt64(std::string const& text, bool* ok = nullptr, int base = 10);
unsigned long long toUInt64(std::string const& text, bool* ok = nullptr, int base = 10);
// strtod; quiet NaN when nothing could be read.
double toDouble(std::string const& text);
// The number at the start of text; *unit (which must be given) receives the
// bytes above 0x20 that follow it after blanks and tabs. NaN when no number.
double toDoubleWithUnit(std::string const& text, std::string* unit);
// A length in metres from a number and one of m, mm, um, µm, nm, km; NaN for
// no unit or another one.
double parseDoubleLength(std::string const& text);

// Text.
void trim(std::string& text);
std::string trimmed(std::string const& text);
// The part of a document's text for one number that the value conversion
// reads, where the text holds more (blanks around the number aside): the
// number ends at the first character that cannot continue it and the rest
// is dropped, so "0,5" (a decimal comma) gives "0". Empty where the whole
// text is the number or where no number starts it. `integer`: a decimal
// integer, else a floating-point number.
std::string numberTextPrefix(std::string const& text, bool integer);
// What the readers warn of such a text (numberTextPrefix not empty): which
// part is read and why; empty where the whole text is the number.
std::string numberTextNote(std::string const& text, bool integer);
std::string toLower(std::string const& text);
// "true", "yes", "on" (any case), or a non-zero integer.
bool toBool(std::string const& text);
std::vector<std::string> split(std::string const& text, char separator);
std::vector<stringref> splitref(std::string const& text, char separator);
stringref section(std::string const& text, char separator, unsigned long long index);
// The strings of [first, last) with the separator between consecutive ones.
template <typename Iterator>
std::string join(Iterator first, Iterator last, char separator)
{
    std::string out;
    for (Iterator it = first; it != last; ++it) {
        if (it != first)
            out.push_back(separator);
        out += *it;
    }
    return out;
}
std::string join(std::vector<std::string> const& parts, char separator);
std::string base64encode(std::string const& bytes);
std::string base64decode(std::string const& text);
// Empty on invalid UTF-8.
std::wstring utf8_to_utf16(std::string const& text);
// The reverse: UTF-16 code units to UTF-8; empty on an unpaired surrogate.
std::string utf16_to_utf8(std::wstring const& text);

// Display.
std::string prettyDouble(float x, unsigned int digits, std::string const& unit);
std::string prettyFraction(double x);
std::string prettyTimeSec(double seconds);

// Environment and product.
// The temporary folder: TEMP, else TMPDIR, else "/tmp".
std::string getTempDir();
// "Lyric 2024 R8", with full the build version in parentheses.
std::string version(bool full = false);
std::string changelog();

} // namespace GableTypes

// The change log as a constant NUL-terminated UTF-8 text.
extern "C" char const* gableChangelog();
