/*
 * Checks how a value holding one of several kinds is read as another kind, grown, and overwritten
 * in place. Text is the common source: whole-list readers are strict and agree bit for bit with a
 * stream-based reference, while single-number and vector readers take a leading part and ignore
 * the rest. Conversions report through an ok flag, and a failed one still returns something
 * usable, such as an empty list, a given default or an empty table. The flag is set to the
 * opposite of the expected answer before many calls, so that a stale value cannot pass.
 */
#include "gabletypes/gablevalue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <type_traits>

using GableTypes::TriColor;
using GableTypes::Value;

TEST(ValueConversions, IntListsFromText)
{
    struct Case {
        char const* text;
        std::vector<int> expected;
        bool ok;
    };
    // Items are separated by whitespace alone, and one bad item discards the whole list, so "1 a"
    // does not give {1}. Text without any item is a failure too, not an empty list that succeeded.
    Case const cases[] = {
        {"1 2 3", {1, 2, 3}, true},
        {" \t1\n2\r\n\t3  \n", {1, 2, 3}, true},
        {"-4", {-4}, true},
        {"1,2", {}, false},
        {"", {}, false},
        {"   ", {}, false},
        {"1 a", {}, false},
        {"1 2x", {}, false},
        // A number out of range fails the whole list, also as the last item.
        {"1 2147483648", {}, false},
        {"2147483647 -2147483648", {2147483647, -2147483647 - 1}, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        bool ok = !c.ok;
        EXPECT_EQ(Value(c.text).toIntList(&ok), c.expected);
        EXPECT_EQ(ok, c.ok);
        ok = !c.ok;
        EXPECT_EQ(Value(c.text).peekIntList(&ok), c.expected);
        EXPECT_EQ(ok, c.ok);
    }
}

namespace {

// Reads the text once with the stream-based reference and once with the given member function,
// then demands the same flag, length and items. What the reference does with odd input is thereby
// the rule, and no expected values need listing.
template <typename T>
void expectStreamReading(const std::string& text, std::vector<T> (Value::*convert)(bool*) const)
{
    bool expectedOk = false;
    const std::vector<T> expected = GableTypes::streamReadList<T>(text, &expectedOk);
    bool ok = !expectedOk;
    const std::vector<T> got = (Value(text).*convert)(&ok);
    EXPECT_EQ(ok, expectedOk);
    // This must stop the test on a mismatch, since the loop below indexes both lists with one
    // counter.
    ASSERT_EQ(got.size(), expected.size());
    // Floating-point items are compared by their bytes: == would take -0.0 for 0.0 and would never
    // find a NaN equal to itself.
    for (size_t i = 0; i < got.size(); ++i)
        if constexpr (std::is_floating_point_v<T>)
            EXPECT_TRUE(std::memcmp(&got[i], &expected[i], sizeof(T)) == 0) << got[i] << " for " << expected[i];
        else
            EXPECT_EQ(got[i], expected[i]);
}

} // namespace

// Signs, points, exponents, words and numbers at and past the limits of each
// kind, each read bit for bit as the stream reads it.
TEST(ValueConversions, TextListsReadAsTheStreamReadsThem)
{
    // The same text can pass for one type and fail for another: 1e39 is too large for float but
    // fits double, and 4294967296 is one past unsigned int but fits unsigned long long. In the
    // entry with the no-break space the digit 1 is written \x31, because a plain 1 would be
    // absorbed into the hex escape before it.
    const char* texts[] = {
        "1 2 3", "+5", "+.5", "-.5", ".5", "5.", ".", "+", "-", "+-1", "-+1", "--1", "++1", "1-2", "1+2", "1.5.2",
        "1e5", "1E5", "1e+5", "1e-5", "1e", "1e+", "1.5e", "0x10", "0x1p3", "inf", "-inf", "nan", "infinity",
        "007", "-0", "-0.0", "+0", "1,2", "1;2", "1e39", "-1e39", "1e309", "1e-40", "1e-46", "1e-320", "1e-400",
        "3.4028235e38", "3.4028236e38", "2147483647", "2147483648", "-2147483648", "-2147483649", "4294967295",
        "4294967296", "-1", "18446744073709551615", "18446744073709551616", "0.1 0.2 0.30000000000000004",
        "123456789012345678901234567890", "1\v2\f3\r4", " \t\n", "", "\xc2\xa0\x31",
        "0.333333333333333314829616256247390992939472198486328125",
        "2.2250738585072011e-308", "4.9406564584124654e-324", "1.17549421e-38",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        expectStreamReading<int>(text, &Value::toIntList);
        expectStreamReading<unsigned int>(text, &Value::toUIntList);
        expectStreamReading<unsigned long long>(text, &Value::toUint64List);
        expectStreamReading<float>(text, &Value::toFloatList);
        expectStreamReading<double>(text, &Value::toDoubleList);
    }
    // Numbers as writers print them: shortest, six and seventeen digits.
    std::mt19937_64 random(7);
    std::string list;
    // Powers of two from -140 to 140 go beyond float's largest value, near 2^128, and down into
    // its subnormals, while double holds all of them. The numbers cycle through three print
    // formats.
    for (int i = 0; i < 3000; ++i) {
        const double x = std::ldexp(std::uniform_real_distribution<double>(-1.0, 1.0)(random),
                                    std::uniform_int_distribution<int>(-140, 140)(random));
        // The longest output, with sign, 17 digits, point, exponent and blank, stays under 30
        // characters, so nothing is cut off.
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, i % 3 == 0 ? "%.6g " : i % 3 == 1 ? "%.17g " : "%g ", x);
        list += buffer;
    }
    expectStreamReading<float>(list, &Value::toFloatList);
    expectStreamReading<double>(list, &Value::toDoubleList);
}

TEST(ValueConversions, BadTextFailsEveryListKind)
{
    // The first item is valid, so an empty result shows that the 5 read before the bad item is
    // thrown away. The flag is set to true again before each call, or a false left from the
    // previous one would satisfy the check.
    Value v("5 z");
    bool ok = true;
    EXPECT_TRUE(v.toIntList(&ok).empty());
    EXPECT_FALSE(ok);
    ok = true;
    EXPECT_TRUE(v.toUIntList(&ok).empty());
    EXPECT_FALSE(ok);
    ok = true;
    EXPECT_TRUE(v.toUint64List(&ok).empty());
    EXPECT_FALSE(ok);
    ok = true;
    EXPECT_TRUE(v.toFloatList(&ok).empty());
    EXPECT_FALSE(ok);
    ok = true;
    EXPECT_TRUE(v.toDoubleList(&ok).empty());
    EXPECT_FALSE(ok);
}

TEST(ValueConversions, ListMatrix)
{
    Value ints(std::vector<int>{-1, 2});
    Value u64(5ull);
    Value floats(std::vector<float>{1.5f, -2.5f});
    Value doubles(std::vector<double>{2.9, -2.9});
    Value boolean(true);
    bool ok = false;

    // Int to unsigned int wraps without failing: -1 becomes 2^32 - 1 = 4294967295.
    EXPECT_EQ(ints.toUIntList(&ok), (std::vector<unsigned int>{4294967295u, 2u}));
    EXPECT_TRUE(ok);
    EXPECT_EQ(ints.toDoubleList(&ok), (std::vector<double>{-1.0, 2.0}));
    EXPECT_TRUE(ok);
    EXPECT_EQ(floats.toDoubleList(&ok), (std::vector<double>{1.5, -2.5}));
    EXPECT_TRUE(ok);
    // Narrowing to float rounds, and the loss of digits does not count as a failure.
    EXPECT_EQ(doubles.toFloatList(&ok), (std::vector<float>{2.9f, -2.9f}));
    EXPECT_TRUE(ok);

    // Kinds that do not convert.
    EXPECT_TRUE(u64.toFloatList(&ok).empty());
    EXPECT_FALSE(ok);
    ok = true;
    EXPECT_TRUE(u64.toDoubleList(&ok).empty());
    EXPECT_FALSE(ok);
    ok = true;
    // Doubles are refused here even though the peek further down accepts them: the strict reader
    // does not cut fractions.
    EXPECT_TRUE(doubles.toIntList(&ok).empty());
    EXPECT_FALSE(ok);
    ok = true;
    // Signed ints are not taken as 64-bit unsigned, unlike the unsigned int case above, which
    // wraps.
    EXPECT_TRUE(ints.toUint64List(&ok).empty());
    EXPECT_FALSE(ok);
    ok = true;
    EXPECT_TRUE(boolean.toIntList(&ok).empty());
    EXPECT_FALSE(ok);
    ok = true;
    // An empty list fails even when the kind already matches, in line with empty text.
    EXPECT_TRUE(Value(std::vector<float>{}).toFloatList(&ok).empty());
    EXPECT_FALSE(ok);

    // Peeks truncate toward zero and take a matching list over.
    EXPECT_EQ(Value(doubles).peekIntList(&ok), (std::vector<int>{2, -2}));
    EXPECT_TRUE(ok);
    EXPECT_EQ(Value(floats).peekIntList(&ok), (std::vector<int>{1, -2}));
    // Peeking at an rvalue hands over the buffer itself: the unchanged data pointer shows that no
    // items were copied. The source keeps its kind and is left with no items.
    Value owned(std::vector<float>{1, 2, 3});
    float const* storage = owned.floatData().data();
    std::vector<float> taken = std::move(owned).peekFloatList(&ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(taken.data(), storage);
    EXPECT_EQ(owned.type(), Value::FloatList);
    EXPECT_EQ(owned.size(), 0u);
    Value ownedD(std::vector<double>{1, 2});
    EXPECT_EQ(std::move(ownedD).peekDoubleList(&ok).size(), 2u);
    EXPECT_EQ(ownedD.size(), 0u);
    // Out of range floats saturate instead of being undefined.
    EXPECT_EQ(Value(std::vector<double>{1e30, -1e30, std::nan("")}).peekIntList(),
              (std::vector<int>{2147483647, -2147483647 - 1, 0}));

    // Unsigned readers take a minus sign and wrap.
    EXPECT_EQ(Value("-1").toUIntList(&ok), std::vector<unsigned int>{4294967295u});
    EXPECT_TRUE(ok);
    EXPECT_EQ(Value("18446744073709551615").toUint64List(&ok),
              std::vector<unsigned long long>{18446744073709551615ull});
    EXPECT_TRUE(ok);
}

TEST(ValueConversions, WrittenTextReadsBack)
{
    // The line separator consists of whitespace alone, so the list reader skips it like any other
    // blank. The values cover a fraction with no exact binary form, a very small number and one
    // with many digits.
    Value d(std::vector<double>{0.1, -2.5e-300, 123456789.125}, Value::Precision::Scientific);
    bool ok = false;
    std::vector<double> back = Value(d.toString(nullptr, 2, "\n\t\t")).toDoubleList(&ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(back.size(), 3u);
    // EXPECT_DOUBLE_EQ allows a difference of a few units in the last place, so the written digits
    // need not restore the double bit for bit.
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_DOUBLE_EQ(back[i], d.doubleData()[i]);
    Value ints(std::vector<int>{1, -2, 3, 4, 5, 6, 7});
    EXPECT_EQ(Value(ints.toString(nullptr, 3, "\n")).toIntList(), ints.int32Data());
    // A byte is read back from two hex digits, 71 for 'q', and the reader skips any whitespace
    // between them.
    Value bytes(std::vector<char>(200, 'q'));
    EXPECT_EQ(Value(bytes.toString(nullptr, 0, "\n\t")).toBinary(&ok), bytes.binaryData());
    EXPECT_TRUE(ok);
}

TEST(ValueConversions, ToBool)
{
    struct Case {
        char const* name;
        Value value;
        bool expected;
        bool ok;
    };
    // Words are matched exactly, so "TRUE" and " true" fail. A single integer is true when it is
    // not 0, but a float, a list of two and a null value have no truth value. Their result is also
    // false, so only ok separates them from a real "no".
    Case const cases[] = {
        {"true", Value("true"), true, true},   {"1", Value("1"), true, true},
        {"on", Value("on"), true, true},       {"yes", Value("yes"), true, true},
        {"false", Value("false"), false, true}, {"0", Value("0"), false, true},
        {"no", Value("no"), false, true},      {"off", Value("off"), false, true},
        {"TRUE", Value("TRUE"), false, false}, {" true", Value(" true"), false, false},
        {"bool", Value(true), true, true},     {"int 3", Value(3), true, true},
        {"int 0", Value(0), false, true},      {"uint64", Value(5ull), true, true},
        {"two ints", Value(std::vector<int>{1, 1}), false, false},
        {"float 1", Value(1.0f), false, false}, {"null", Value(), false, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        bool ok = !c.ok;
        EXPECT_EQ(c.value.toBool(&ok), c.expected);
        EXPECT_EQ(ok, c.ok);
    }
}

TEST(ValueConversions, ToBinary)
{
    struct Case {
        char const* text;
        std::vector<unsigned char> expected;
        bool ok;
    };
    // Hex digits are taken in pairs and whitespace is skipped: 0a, FF, 10 give 10, 255, 16. Bad
    // text can still return bytes: "abc" gives ab = 171 and fails on the lone c, so check ok
    // before using the result. Empty text succeeds, unlike in the list readers.
    Case const cases[] = {
        {"0aFF 10", {10, 255, 16}, true},
        {"abc", {171}, false},
        {"zz00", {0}, false},
        {"", {}, true},
        {"\t0a\r\n0b", {10, 11}, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        bool ok = !c.ok;
        std::vector<char> bytes = Value(c.text).toBinary(&ok);
        // Converted to unsigned char for the comparison, since 0xFF would be -1 where char is
        // signed.
        EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.end()), c.expected);
        EXPECT_EQ(ok, c.ok);
    }
    bool ok = true;
    EXPECT_TRUE(Value(3).toBinary(&ok).empty());
    EXPECT_FALSE(ok);
}

TEST(ValueConversions, ToNumber)
{
    bool ok = false;
    // Parsing stops at the first character that cannot belong to the number, so "42abc" gives 42,
    // where the list readers would refuse the text. The 7 is a default that comes back on failure.
    EXPECT_EQ(Value("42abc").toNumber<int>(&ok, 7), 42);
    EXPECT_TRUE(ok);
    EXPECT_EQ(Value("  -3.5").toNumber<double>(&ok), -3.5);
    EXPECT_TRUE(ok);
    EXPECT_EQ(Value("x").toNumber<int>(&ok, 7), 7);
    EXPECT_FALSE(ok);
    // A boolean is not treated as a number, and neither is a list of two below; both give the
    // default.
    EXPECT_EQ(Value(true).toNumber<int>(&ok, 7), 7);
    EXPECT_FALSE(ok);
    EXPECT_EQ(Value(std::vector<int>{1, 2}).toNumber<int>(&ok, 7), 7);
    EXPECT_FALSE(ok);
    // The value is 2^32, whose low 32 bits are 0. That counts as a success, so the 0 is a result
    // and not the default 7.
    EXPECT_EQ(Value(4294967296ull).toNumber<int>(&ok, 7), 0);
    EXPECT_TRUE(ok);
    EXPECT_EQ(Value(4294967297ull).toNumber<unsigned int>(&ok), 1u);
    EXPECT_EQ(Value(5ull).toNumber<double>(&ok), 5.0);
    EXPECT_TRUE(ok);
    EXPECT_EQ(Value(-1.7f).toNumber<int>(&ok), -1);
    EXPECT_EQ(Value(-1).toNumber<unsigned int>(&ok), 4294967295u);
    // The fraction is cut first, giving -1, which then wraps as the int above does. Casting a
    // negative double straight to unsigned would be undefined.
    EXPECT_EQ(Value(-1.7).toNumber<unsigned int>(&ok), 4294967295u);
    // 16777217 is 2^24 + 1, one more bit than float's significand holds, so it rounds to the even
    // neighbour 16777216.
    EXPECT_EQ(Value(16777217).toNumber<float>(&ok), 16777216.0f);
    EXPECT_EQ(Value(0.1).toNumber<float>(&ok), 0.1f);
}

TEST(ValueConversions, ToVecAndColor)
{
    bool ok = true;
    // The numbers that were found stay in place and the rest is 0, so a failed read can look half
    // filled.
    EXPECT_EQ((Value("1 2").toVec<float, 3>(&ok)), (std::array<float, 3>{1, 2, 0}));
    EXPECT_FALSE(ok);
    // Three numbers are enough; the text after them is ignored.
    EXPECT_EQ((Value(" 1 2e1 -3 rest").toVec<float, 3>(&ok)), (std::array<float, 3>{1, 20, -3}));
    EXPECT_TRUE(ok);
    EXPECT_EQ((Value(std::array<double, 3>{1, 2, 3}).toVec<float, 3>(&ok)),
              (std::array<float, 3>{1, 2, 3}));
    EXPECT_TRUE(ok);
    // A 64-bit unsigned list does not convert to floats even with the right length, and leaves
    // zeros.
    EXPECT_EQ((Value(std::vector<unsigned long long>{1, 2, 3}).toVec<float, 3>(&ok)),
              (std::array<float, 3>{0, 0, 0}));
    EXPECT_FALSE(ok);

    // Three floats without a space name are taken as XYZ, whereas text without a name is read as
    // linear RGB.
    TriColor c = Value(std::array<float, 3>{0.2f, 0.3f, 0.4f}).toColor(&ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(c, TriColor(TriColor::Space::XYZ, {0.2f, 0.3f, 0.4f}));
    // Three doubles are not accepted as a colour, though toVec narrows them; the default colour
    // comes back.
    EXPECT_EQ(Value(std::array<double, 3>{1, 2, 3}).toColor(&ok), TriColor());
    EXPECT_FALSE(ok);
    EXPECT_EQ(Value("1 2 3 sRGB").toColor(&ok), TriColor(TriColor::Space::sRGB, {1, 2, 3}));
    EXPECT_TRUE(ok);
    EXPECT_EQ(Value("1 2").toColor(&ok), TriColor());
    EXPECT_FALSE(ok);
}

TEST(ValueConversions, ToTableList)
{
    Value::Table t{"a"};
    Value v(t);
    bool ok = false;
    // Equal pointers show that the table is shared and not copied.
    EXPECT_EQ(v.toTableList(&ok).get(), v.tableData().get());
    EXPECT_TRUE(ok);
    // A failed read still returns a valid pointer to a table without rows or columns, so callers
    // can use it without a null test.
    Value::TablePtr empty = Value(3).toTableList(&ok);
    EXPECT_FALSE(ok);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->numColumns(), 0u);
    EXPECT_EQ(empty->numRows(), 0u);
}

TEST(ValueConversions, Append)
{
    Value f(1.0f);
    EXPECT_TRUE(f.append(Value("2 3")));
    EXPECT_EQ(f.floatData(), (std::vector<float>{1, 2, 3}));
    // The 64-bit number does not convert to float, so nothing is added, and yet the answer is
    // true. The return value therefore does not tell whether items arrived.
    EXPECT_TRUE(f.append(Value(5ull)));
    EXPECT_EQ(f.size(), 3u);
    EXPECT_TRUE(f.append(Value(std::vector<float>{4})));
    EXPECT_EQ(f.size(), 4u);

    Value s("n=");
    // On a string the other value is appended in its text form, with a tab between the items.
    EXPECT_TRUE(s.append(Value(std::vector<int>{1, 2})));
    EXPECT_EQ(s.stringData(), "n=1\t2");
    Value same("ab");
    // Target and argument are the same object, so its content must not be emptied by the move
    // before it has been read; the list below checks the same.
    EXPECT_TRUE(same.append(std::move(same)));
    EXPECT_EQ(same.stringData(), "abab");
    Value list(std::vector<int>{1, 2});
    EXPECT_TRUE(list.append(std::move(list)));
    EXPECT_EQ(list.int32Data(), (std::vector<int>{1, 2, 1, 2}));

    Value b(true);
    // Booleans, null values and colours cannot grow, so appending is refused even when both sides
    // are of the same kind.
    EXPECT_FALSE(b.append(Value(true)));
    EXPECT_FALSE(Value().append(Value()));
    EXPECT_FALSE(Value(TriColor()).append(Value(TriColor())));
}

TEST(ValueConversions, SetValueKeepType)
{
    // A failed assignment does not keep the old content: the kind stays DoubleList, but the items
    // 1 and 2 are gone.
    Value d(std::vector<double>{1, 2});
    EXPECT_FALSE(d.setValueKeepType(Value("x")));
    EXPECT_EQ(d.type(), Value::DoubleList);
    EXPECT_EQ(d.size(), 0u);

    Value sci(std::vector<double>{1}, Value::Precision::Scientific);
    Value null;
    // A null value has no kind to convert to, so this fails, but the source's precision is taken
    // over all the same.
    EXPECT_FALSE(null.setValueKeepType(sci));
    EXPECT_EQ(null.type(), Value::Null);
    EXPECT_EQ(null.precision(), Value::Precision::Scientific);

    Value s("old");
    EXPECT_TRUE(s.setValueKeepType(Value(std::vector<int>{3, 4})));
    EXPECT_EQ(s.stringData(), "3\t4");
    Value b(false);
    // Text is turned into a boolean by the word list of toBool, so "yes" sets true.
    EXPECT_TRUE(b.setValueKeepType(Value("yes")));
    EXPECT_TRUE(b.boolData());
    Value c(TriColor(TriColor::Space::sRGB, {1, 1, 1}));
    // On failure the colour falls back to the default one, in XYZ, and does not stay sRGB.
    EXPECT_FALSE(c.setValueKeepType(Value(1)));
    EXPECT_EQ(c.colorData(), TriColor());
    Value t(Value::Table{"a"});
    // The table is replaced by an empty one, and the pointer stays valid for the column count
    // below.
    EXPECT_FALSE(t.setValueKeepType(Value(1)));
    EXPECT_EQ(t.type(), Value::TableList);
    EXPECT_EQ(t.tableData()->numColumns(), 0u);
    Value other(Value::Table{"z"});
    // With matching kinds the table is shared with the source, not copied.
    EXPECT_TRUE(t.setValueKeepType(other));
    EXPECT_EQ(t.tableData().get(), other.tableData().get());
}
