/*
 * Pins down the text helpers: number and unit parsers, splitting and joining, Base64, UTF
 * conversion, display formats, version texts and the choice of the temporary folder. Most tests
 * loop over a table of cases, with SCOPED_TRACE naming the one that failed. The tables also fix
 * how bad input shows, which differs by helper: a cleared flag, NaN or an empty string. The tests
 * share no data, but the last one changes the process environment and has to put it back.
 */
#include "gabletypes/lyricstring.h"
#include "gabletypes/version.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

using namespace GableTypes;

TEST(LyricString, IntegerParsers)
{
    struct Case {
        char const* text;
        int expected;
        bool ok;
    };
    // Parsing stops at the first character that doesn't fit, and a value out of range is held at
    // the limit. The flag tells that digits were found, not that the value fitted: "99999999999"
    // gives 2147483647 with ok true.
    Case const cases[] = {
        {"12abc", 12, true},     {"abc", 0, false},          {"", 0, false},
        {"  -7", -7, true},      {"99999999999", 2147483647, true},
        {"-99999999999", -2147483647 - 1, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts as the opposite of the expected flag, so a parser that never writes it fails.
        bool ok = !c.ok;
        EXPECT_EQ(toInt(c.text, &ok, 10), c.expected);
        EXPECT_EQ(ok, c.ok);
    }
    bool ok = false;
    // One below the smallest value, and the next check is one above the largest unsigned value;
    // both stay at the limit.
    EXPECT_EQ(toInt64("-9223372036854775809", &ok, 10), INT64_MIN);
    EXPECT_TRUE(ok);
    EXPECT_EQ(toUInt64("18446744073709551616", &ok, 10), UINT64_MAX);
    EXPECT_EQ(toUInt64("ff", &ok, 16), 255u);
    EXPECT_EQ(toUInt64("x", &ok, 10), 0u);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(std::isnan(toDouble("")));
    EXPECT_EQ(toDouble("1.5e2x"), 150.0);
}

TEST(LyricString, NumberTextPrefixIsThePartReadWhereTheTextHoldsMore)
{
    struct Case {
        char const* text;
        bool integer;
        char const* prefix;
    };
    // The prefix is given when a number was read and more than blanks follows: "3.5" read as an
    // integer stops at the dot and gives "3". An empty result covers both a text read in full and
    // one without a number.
    Case const cases[] = {
        {"0,5", false, "0"},      {" 1000,5 ", false, "1000"}, {"0.5x", false, "0.5"}, {"3.5", true, "3"},
        {" 0.5 ", false, ""},     {"-2e-3", false, ""},        {"12", true, ""},       {"abc", false, ""},
        {"", false, ""},          {"  ", true, ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(numberTextPrefix(c.text, c.integer), c.prefix);
    }
}

TEST(LyricString, UnitsAndLengths)
{
    std::string unit = "untouched";
    EXPECT_EQ(toDoubleWithUnit("  3.5\tkm ", &unit), 3.5);
    EXPECT_EQ(unit, "km");
    unit = "untouched";
    // Without a number the unit string isn't written, which the marker text shows.
    EXPECT_TRUE(std::isnan(toDoubleWithUnit("km", &unit)));
    EXPECT_EQ(unit, "untouched");
    // The unit ends at the line break, so "rest" isn't part of it.
    EXPECT_EQ(toDoubleWithUnit("2 \xC2\xB5m\nrest", &unit), 2.0);
    EXPECT_EQ(unit, "\xC2\xB5m");

    struct Case {
        char const* text;
        double metres; // NaN: not a length
    };
    double const nan = std::numeric_limits<double>::quiet_NaN();
    // The unit scales the number, as in 5 mm = 5 * 0.001 = 0.005. A missing unit, "cm" and a
    // capital "M" are refused with NaN.
    Case const cases[] = {
        {"3.5km", 3500.0}, {"5 mm", 0.005},        {"5mm", 0.005},   {"2 \xC2\xB5m", 2e-6},
        {"2um", 2e-6},     {"7 nm", 7e-9},         {"1.5 m", 1.5},   {"2", nan},
        {"2 cm", nan},     {"2 M", nan},           {"", nan},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        double v = parseDoubleLength(c.text);
        // NaN differs from itself, so an equality check could not pass for these cases.
        if (std::isnan(c.metres))
            EXPECT_TRUE(std::isnan(v));
        else
            EXPECT_DOUBLE_EQ(v, c.metres);
    }
    EXPECT_EQ(parseDoubleLength("inf m"), std::numeric_limits<double>::infinity());
}

TEST(LyricString, TrimSplitJoinAndTruth)
{
    std::string t = " \t a b \r\n";
    trim(t);
    EXPECT_EQ(t, "a b");
    EXPECT_EQ(trimmed(" \n "), "");
    // Lower-casing touches ASCII letters; the two bytes of the accented capital stay as they are.
    EXPECT_EQ(toLower("AbC\xC3\x89"), "abc\xC3\x89");

    // Empty pieces are dropped, both between two separators and at the end.
    EXPECT_EQ(split("a,,b,", ','), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(split("", ',').empty());
    EXPECT_EQ(join(std::vector<std::string>{"a", "b", "c"}, ';'), "a;b;c");
    std::vector<std::string> none;
    EXPECT_EQ(join(none.begin(), none.end(), ';'), "");
    std::string const words[] = {"x", "y"};
    EXPECT_EQ(join(std::begin(words), std::end(words), ' '), "x y");
    std::string line = "get  value 7";
    auto refs = splitref(line, ' ');
    ASSERT_EQ(refs.size(), 3u);
    EXPECT_EQ(refs[2].toString(), "7");
    // The index starts at 0 and the double space counts as one gap, so 1 is "value" and not an
    // empty piece.
    EXPECT_EQ(section(line, ' ', 1).toString(), "value");

    struct Case {
        char const* text;
        bool expected;
    };
    // True is one of the words on, true and yes in either case, or a number other than zero.
    Case const cases[] = {
        {"On", true}, {"TRUE", true}, {"Yes", true}, {"-1", true}, {"2", true}, {" 7", true},
        {"off", false}, {"0", false}, {"false", false}, {"no", false}, {"", false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(toBool(c.text), c.expected);
    }
}

TEST(LyricString, Base64)
{
    struct Case {
        char const* bytes;
        char const* text;
    };
    // Three bytes fill four characters; a last group of two bytes gets one "=" and a single byte
    // gets two. The 20-byte text leaves two bytes over, hence one "=".
    Case const cases[] = {{"Man", "TWFu"}, {"Ma", "TWE="}, {"M", "TQ=="}, {"", ""},
                          {"any carnal pleasure.", "YW55IGNhcm5hbCBwbGVhc3VyZS4="}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(base64encode(c.bytes), c.text);
        EXPECT_EQ(base64decode(c.text), c.bytes);
    }
    // Every byte value survives the round trip.
    std::string all;
    // The table holds C strings, which can't contain a zero byte; this string does.
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    EXPECT_EQ(base64decode(base64encode(all)), all);
    // The lenient alphabet: '-' decodes as 62 like '+', '_' as 63 like '/'.
    EXPECT_EQ(base64decode("TW-u"), base64decode("TW+u"));
    EXPECT_EQ(base64decode("TW_u"), base64decode("TW/u"));
    // Decoding stops at the first byte outside the table.
    EXPECT_EQ(base64decode("TWFu TWFu"), "Man");
}

TEST(LyricString, Utf8ToUtf16)
{
    struct Case {
        char const* name;
        std::string utf8;
        std::wstring utf16;
    };
    // The wide strings hold UTF-16 units whatever the width of wchar_t. U+1F600 less 0x10000 is
    // 0xF600: its upper bits 0x3D give 0xD83D and its lower ten bits 0x200 give 0xDE00. One
    // malformed sequence empties the whole result, so "a" before a bad lead byte is lost too.
    Case const cases[] = {
        {"ascii", "ab", L"ab"},
        {"two bytes", "\xC3\xA9", std::wstring(1, wchar_t(0xE9))},
        {"three bytes", "\xE2\x82\xAC", std::wstring(1, wchar_t(0x20AC))},
        {"surrogate pair", "\xF0\x9F\x98\x80", std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}},
        {"highest", "\xF4\x8F\xBF\xBF", std::wstring{wchar_t(0xDBFF), wchar_t(0xDFFF)}},
        {"over-long accepted", std::string("\xC0\x80", 2), std::wstring(1, wchar_t(0))},
        {"lone continuation", "\x80", L""},
        {"bad lead", "a\xF8", L""},
        {"missing continuation", "\xE2\x82", L""},
        {"wrong continuation", "\xC3\x41", L""},
        {"encoded surrogate", "\xED\xA0\x80", L""},
        {"above U+10FFFF", "\xF4\x90\x80\x80", L""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8_to_utf16(c.utf8), c.utf16);
    }
    EXPECT_EQ(utf16_to_utf8(utf8_to_utf16("x\xF0\x9F\x98\x80\xC3\xA9")), "x\xF0\x9F\x98\x80\xC3\xA9");
}

TEST(LyricString, PrettyNumbersAndTimes)
{
    struct DoubleCase {
        float x;
        unsigned digits;
        char const* unit;
        char const* text;
    };
    // The digits are significant ones: 1234.5 with three of them becomes 1.23k. Zero, negative
    // values and sizes beyond the prefixes take the exponent form instead.
    DoubleCase const doubles[] = {
        {1234.5f, 3, "", "1.23k"},    {5.0f, 3, "", "5.00"},      {0.5f, 3, "", "0.500"},
        {0.005f, 3, "", "5.00m"},     {0.0f, 3, "s", "0e+00s"},   {-5.0f, 3, "", "-5e+00"},
        {2.5e-6f, 2, "m", "2.5\xCE\xBCm"}, {3e9f, 2, "Hz", "3.0GHz"}, {1e20f, 3, "", "1e+20"},
    };
    for (DoubleCase const& c : doubles) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(prettyDouble(c.x, c.digits, c.unit), c.text);
    }
    EXPECT_EQ(prettyFraction(0.1234), "12.3%");
    // Smaller fractions change unit: 0.001234 * 1e6 = 1234 ppm and 3e-7 * 1e9 = 300 ppb. Zero and
    // NaN give no text.
    EXPECT_EQ(prettyFraction(0.001234), "1234ppm");
    EXPECT_EQ(prettyFraction(3e-7), "300ppb");
    EXPECT_EQ(prettyFraction(0), "");
    EXPECT_EQ(prettyFraction(std::nan("")), "");
    // Part seconds are cut, not rounded, so 86399.999 stays below a full day. 90061 = 86400 + 3600
    // + 60 + 1 shows all four fields.
    EXPECT_EQ(prettyTimeSec(3725.9), "01:02:05");
    EXPECT_EQ(prettyTimeSec(90061), "1 days 01:01:01");
    EXPECT_EQ(prettyTimeSec(86400), "1 days 00:00:00");
    EXPECT_EQ(prettyTimeSec(86399.999), "23:59:59");
    EXPECT_EQ(prettyTimeSec(-5), "00:00:00");
}

TEST(LyricString, VersionAndChangelog)
{
    EXPECT_EQ(version(false), "Lyric 2024 R8");
    std::string full = version(true);
    // The length is the fixed start, twelve hexadecimal digits and the closing bracket. The
    // release text is spelled out in several checks here, which must change together.
    ASSERT_EQ(full.size(), std::string("Lyric 2024 R8 (12.2.8-").size() + 12 + 1);
    EXPECT_EQ(full.rfind("Lyric 2024 R8 (12.2.8-", 0), 0u);
    EXPECT_EQ(full.back(), ')');
    for (char c : full.substr(full.size() - 13, 12))
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << c;
    std::string log = changelog();
    EXPECT_EQ(log, gableChangelog());
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0], '\n');
    EXPECT_NE(log.find(std::string(27, '=') + "\n Lyric 2024 R8 (12.2.8)\n Released: "),
              std::string::npos);
    EXPECT_NE(log.find("[Added]\n\xE2\x80\xA2 "), std::string::npos);
}

TEST(LyricString, TempDirFallsBackFromTempToTmpdirToTmp)
{
    // Keeps an unset variable apart from an empty one, so that the restore can tell setenv from
    // unsetenv.
    struct Saved {
        char const* name;
        bool had;
        std::string value;
    };
    Saved saved[] = {{"TEMP", false, {}}, {"TMPDIR", false, {}}};
    for (auto& s : saved)
        if (char const* v = std::getenv(s.name)) {
            s.had = true;
            // Copied into a string, because the pointer from getenv may not outlive the setenv
            // calls below.
            s.value = v;
        }
    setenv("TEMP", "/t/one", 1);
    setenv("TMPDIR", "/t/two", 1);
    EXPECT_EQ(getTempDir(), "/t/one");
    unsetenv("TEMP");
    EXPECT_EQ(getTempDir(), "/t/two");
    // An empty TEMP is passed over like an unset one.
    setenv("TEMP", "", 1);
    EXPECT_EQ(getTempDir(), "/t/two");
    unsetenv("TEMP");
    unsetenv("TMPDIR");
    EXPECT_EQ(getTempDir(), "/tmp");
    // The checks above are EXPECT and not ASSERT, so a failure still reaches this restore.
    for (auto& s : saved) {
        if (s.had)
            setenv(s.name, s.value.c_str(), 1);
        else
            unsetenv(s.name);
    }
}
