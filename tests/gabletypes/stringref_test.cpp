/*
 * Exercises a non-owning string view: cutting text into parts, trimming, searching, replacing and
 * parsing numbers. The tests are mainly tables of cases, and SCOPED_TRACE puts the case's text
 * into the failure message. A view refers to characters stored elsewhere, so results that are
 * views are compared while the text they came from is still alive. Before a table-driven integer
 * parse the ok flag is set to the opposite of the expected answer, so a call that leaves it
 * untouched fails.
 */
#include "gabletypes/stringref.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>

using GableTypes::stringref;

namespace {

// Copies the parts into owning strings, so that a split result can be compared with a plain list
// and printed by gtest when it differs.
std::vector<std::string> texts(std::vector<stringref> const& parts)
{
    std::vector<std::string> out;
    for (auto const& p : parts)
        out.push_back(p.toString());
    return out;
}

using Strings = std::vector<std::string>;

} // namespace

TEST(StringRef, Split)
{
    struct Case {
        char const* text;
        char sep;
        Strings dropEmpty;
        Strings keepEmpty;
    };
    // With empty parts kept, an empty piece after the last separator is still not reported: "a,"
    // gives one part, and "," gives the single empty part before the comma. Empty text also gives
    // one empty part, not none.
    Case const cases[] = {
        {"a,,b", ',', {"a", "b"}, {"a", "", "b"}},
        {",a", ',', {"a"}, {"", "a"}},
        {"a,", ',', {"a"}, {"a"}},
        {",", ',', {}, {""}},
        {"", ',', {}, {""}},
        {"host:5000", ':', {"host", "5000"}, {"host", "5000"}},
        {"host:", ':', {"host"}, {"host"}},
        {"start  job   now", ' ', {"start", "job", "now"}, {"start", "", "job", "", "", "now"}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        std::string text = c.text;
        EXPECT_EQ(texts(stringref(text).split(c.sep, false)), c.dropEmpty);
        EXPECT_EQ(texts(stringref(text).split(c.sep, true)), c.keepEmpty);
    }
    // The separator may also be a predicate. The two newlines in a row leave no empty part here
    // because empties are dropped.
    std::string mixed = "a b\tc\n\nd";
    EXPECT_EQ(texts(stringref(mixed).split(&isspace, false)), (Strings{"a", "b", "c", "d"}));
    // Views point into the original characters.
    std::string line = "x:y";
    EXPECT_EQ(stringref(line).split(':')[1].data(), line.data() + 2);
}

TEST(StringRef, SectionTrimAndTests)
{
    std::string text = "a  b c";
    struct Case {
        std::size_t index;
        char const* expected;
    };
    // A run of blanks counts as one separator, so index 1 of "a  b c" is "b" and not the empty
    // piece between the blanks. An index past the last section gives an empty view.
    for (Case const& c : {Case{0, "a"}, Case{1, "b"}, Case{2, "c"}, Case{3, ""}}) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(stringref(text).section(' ', c.index).toString(), c.expected);
    }
    // The empty view for a section that does not exist points at the end of the text rather than
    // at null, so offsets computed from it stay meaningful.
    EXPECT_EQ(stringref(text).section(' ', 3).data(), text.data() + text.size());
    std::string lead = "   first second";
    EXPECT_EQ(stringref(lead).section(' ', 0).toString(), "first");

    std::string padded = "\tx\n";
    EXPECT_EQ(stringref(padded).trimmed().toString(), "x");
    std::string blank = " \r\n\v\f\t";
    EXPECT_TRUE(stringref(blank).trimmed().empty());

    stringref cmd("render now");
    EXPECT_TRUE(cmd.startsWith("render"));
    EXPECT_TRUE(cmd.startsWith(""));
    // The prefix is longer than the view, so this must fail by length before any character past
    // the end is compared.
    EXPECT_FALSE(stringref("ren").startsWith("render"));
    EXPECT_EQ(cmd.count('n'), 2u);
    EXPECT_TRUE(cmd.contains(' '));
    EXPECT_FALSE(cmd.contains('x'));
    EXPECT_TRUE(cmd == "render now");
    EXPECT_FALSE(cmd == "render");
    EXPECT_TRUE(stringref() == "");
}

TEST(StringRef, FloatingPoint)
{
    EXPECT_EQ(stringref("2.5e3").toDouble(), 2500.0);
    EXPECT_EQ(stringref("12abc").toDouble(), 12.0);
    EXPECT_EQ(stringref(" -0x10").toDouble(), -16.0);
    // Text without a number gives NaN. These calls take no ok flag, so NaN is how a caller tells a
    // failure from a real 0.
    EXPECT_TRUE(std::isnan(stringref("abc").toDouble()));
    EXPECT_TRUE(std::isnan(stringref("").toDouble()));
    EXPECT_EQ(stringref("0.1").toFloat(), 0.1f);
    EXPECT_TRUE(std::isnan(stringref("-").toFloat()));
    // The view ends the number even when more digits follow in memory.
    std::string text = "123456";
    EXPECT_EQ(stringref(text.data(), 3).toDouble(), 123.0);
}

TEST(StringRef, Replace)
{
    struct Case {
        char const* text;
        char const* find;
        char const* with;
        char const* expected;
    };
    // Matching runs left to right and goes on after the replaced piece: in "aaa" the first "aa"
    // becomes "b" and the single "a" left over stays, giving "ba". An empty search text matches
    // nowhere and leaves the input as it is.
    Case const cases[] = {
        {"aaa", "aa", "b", "ba"},
        {"axbx", "x", "yz", "ayzbyz"},
        {"none", "q", "r", "none"},
        {"abc", "abc", "", ""},
        {"abc", "", "z", "abc"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(stringref(c.text).replace(c.find, c.with), c.expected);
        EXPECT_EQ(stringref(c.text).replace(stringref(c.find), stringref(c.with)), c.expected);
    }
}

TEST(StringRef, ToIntegerInt)
{
    struct Case {
        char const* text;
        int base;
        int expected;
        bool ok;
    };
    // Empty text, blanks and a lone "-" count as a valid 0, so a caller that needs digits must
    // test for them itself. A leading "+" is refused. The two bytes above 0x7F are negative where
    // char is signed, and must be refused without indexing the digit table out of bounds.
    Case const cases[] = {
        {"42", 10, 42, true},
        {"-42", 10, -42, true},
        {"  \t7", 10, 7, true},
        {"2147483647", 10, 2147483647, true},
        {"2147483648", 10, 0, false},
        {"-2147483648", 10, -2147483647 - 1, true},
        {"-2147483649", 10, 0, false},
        {"", 10, 0, true},
        {"   ", 10, 0, true},
        {"-", 10, 0, true},
        {"\xC3\xA9", 10, 0, false},
        {"ff", 16, 255, true},
        {"FF", 16, 255, true},
        {"12x", 10, 0, false},
        {"1a", 10, 0, false},
        {"+5", 10, 0, false},
        {"18446744073709551617", 10, 0, false},
        {"99999999999999999999999999", 10, 0, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        bool ok = !c.ok;
        EXPECT_EQ(stringref(c.text).toInteger<int>(c.base, &ok), c.expected);
        EXPECT_EQ(ok, c.ok);
    }
}

TEST(StringRef, ToIntegerChecksEveryTargetRange)
{
    struct Case {
        char const* text;
        bool ok;
        unsigned long long expected;
    };
    // unsigned long long: overflow while accumulating must be caught.
    Case const u64[] = {
        {"18446744073709551615", true, 18446744073709551615ull},
        {"18446744073709551616", false, 0},
        {"18446744073709551617", false, 0},
        {"-1", false, 0},
        {"-0", true, 0},
    };
    // For an unsigned target the minus sign is judged by the value: "-0" passes, "-1" fails.
    // 18446744073709551617 is 2^64 + 1 and would come out as 1 if the sum were allowed to wrap.
    for (Case const& c : u64) {
        SCOPED_TRACE(c.text);
        bool ok = !c.ok;
        EXPECT_EQ(stringref(c.text).toInteger<unsigned long long>(10, &ok), c.expected);
        EXPECT_EQ(ok, c.ok);
    }
    // unsigned short, as a network port is read.
    Case const u16[] = {
        {"5000", true, 5000},
        {"65535", true, 65535},
        {"65536", false, 0},
        {"70000", false, 0},
        {"-1", false, 0},
    };
    // The range test must use the target's own limits: cut to 16 bits unchecked, 65536 would turn
    // into 0 and 70000 into 4464.
    for (Case const& c : u16) {
        SCOPED_TRACE(c.text);
        bool ok = !c.ok;
        EXPECT_EQ(stringref(c.text).toInteger<unsigned short>(10, &ok), c.expected);
        EXPECT_EQ(ok, c.ok);
    }
    bool ok = true;
    // 2^63 is one more than long long can hold, yet with a minus sign it is exactly the minimum,
    // so the limit depends on the sign.
    EXPECT_EQ(stringref("9223372036854775808").toInteger<long long>(10, &ok), 0);
    EXPECT_FALSE(ok);
    EXPECT_EQ(stringref("-9223372036854775808").toInteger<long long>(10, &ok), INT64_MIN);
    EXPECT_TRUE(ok);
    // Base 1 is refused as a failed parse, although "12" is well-formed text.
    EXPECT_EQ(stringref("12").toInteger<int>(1, &ok), 0);
    EXPECT_FALSE(ok);
    // 'z' is the highest digit, 35, as base 36 needs it. '/' comes right before '0' in ASCII and
    // checks the lower edge of the digits; -1 marks a character that is no digit.
    EXPECT_EQ(GableTypes::ascii_digits<int>::table[static_cast<int>('z')], 35);
    EXPECT_EQ(GableTypes::ascii_digits<int>::table[static_cast<int>('/')], -1);
}
