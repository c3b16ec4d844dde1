/*
 * Checks a variant value type: the kind and size each constructor gives, its text form, and what
 * copying, moving and assigning do to payload and precision. Text is produced either by toString
 * or by writeString into a caller's stream, whose formatting must come back unchanged. Lists are
 * copied deeply, whereas a table held by pointer is shared between copies. The text forms, in both
 * directions, must not depend on the global locale.
 */
#include "gabletypes/gablevalue.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <limits>
#include <sstream>

using GableTypes::TriColor;
using GableTypes::Value;

namespace {

// Builds the expected hex independently of Value. The cast to unsigned char matters where char is
// signed: the byte 255 would otherwise be -1 and index before the digits, while as 255 it gives 15
// and 15, so "ff".
std::string hexOf(std::vector<char> const& bytes)
{
    static char const digits[] = "0123456789abcdef";
    std::string out;
    for (char c : bytes) {
        unsigned char b = static_cast<unsigned char>(c);
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

} // namespace

TEST(GableValue, KindsSizesAndTextForms)
{
    Value::Table table{"a", "b"};
    table.resizeRows(3);
    struct Case {
        char const* name;
        Value value;
        Value::Type type;
        uint32_t size;
        char const* text;
        bool ok;
    };
    // Sizes count elements, characters, bytes or table rows according to the kind; a colour counts
    // as one. Unsigned ints are stored as the same 32 bits, so 4294967295 reads as -1. Doubles
    // print with six significant digits, which leaves 100000 plain and turns 1234567 into
    // 1.23457e+06.
    Case const cases[] = {
        {"null", Value(), Value::Null, 0, "", true},
        {"int", Value(7), Value::Int32List, 1, "7", true},
        {"uint bits", Value(std::vector<unsigned int>{4294967295u}), Value::Int32List, 1, "-1", true},
        {"uint64", Value(18446744073709551615ull), Value::Uint64List, 1, "18446744073709551615", true},
        {"bool", Value(true), Value::Bool, 1, "true", true},
        {"bool false", Value(false), Value::Bool, 1, "false", true},
        {"string", Value("a b\tc"), Value::String, 5, "a b\tc", true},
        {"float 0.1", Value(0.1f), Value::FloatList, 1, "0.1", true},
        {"double general", Value(std::vector<double>{0.5, 100000, 1234567, 1e-07}),
         Value::DoubleList, 4, "0.5\t100000\t1.23457e+06\t1e-07", true},
        {"float array", Value(std::array<float, 3>{1, 2, 3}), Value::FloatList, 3, "1\t2\t3", true},
        {"int array", Value(std::array<int, 3>{1, -2, 3}), Value::Int32List, 3, "1\t-2\t3", true},
        {"color", Value(TriColor()), Value::Color, 1, "0.3333 0.3333 1 XYZ", true},
        {"binary", Value(std::vector<char>{10, char(255), 0}), Value::Binary, 3, "0aff00", true},
        {"table", Value(table), Value::TableList, 3, "", false},
        {"empty list", Value(std::vector<int>{}), Value::Int32List, 0, "", true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.type(), c.type);
        EXPECT_EQ(c.value.size(), c.size);
        EXPECT_EQ(c.value.precision(), Value::Precision::Default);
        // ok starts as the opposite of the expected result, so a call that never writes it fails
        // the check.
        bool ok = !c.ok;
        EXPECT_EQ(c.value.toString(&ok), c.text);
        EXPECT_EQ(ok, c.ok);
        std::ostringstream out;
        ok = !c.ok;
        c.value.writeString(&out, &ok, 0, "\n");
        EXPECT_EQ(ok, c.ok);
        if (c.type != Value::String) {
            EXPECT_EQ(out.str(), c.text);
        }
        // Equality with text holds exactly when the kind has a text form.
        EXPECT_EQ(c.value == c.text, c.ok);
    }
    EXPECT_TRUE(Value() == "");
    // The whole text has to match: neither a trailing blank nor a longer string is accepted.
    EXPECT_FALSE(Value(1) == "1 ");
    EXPECT_FALSE(Value("ab") == "abc");
}

// The break string takes the place of the tab after every n-th element and is not added at the
// end. Zero or a negative count means no breaks at all.
TEST(GableValue, ListLineBreaks)
{
    Value v(std::vector<int>{1, 2, 3, 4, 5});
    EXPECT_EQ(v.toString(nullptr, 2, "|"), "1\t2|3\t4|5");
    EXPECT_EQ(v.toString(nullptr, 0, "|"), "1\t2\t3\t4\t5");
    EXPECT_EQ(v.toString(nullptr, -3, "|"), "1\t2\t3\t4\t5");
    EXPECT_EQ(v.toString(nullptr, 1, "\n\t"), "1\n\t2\n\t3\n\t4\n\t5");
}

TEST(GableValue, BinaryBreaksEvery64BytesWhateverPerLine)
{
    std::vector<char> bytes(130);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + 3);
    // The first and last bytes are set to values that are easy to get wrong: 10 needs its leading
    // zero and 255 has the sign bit set.
    bytes[0] = 10;
    bytes[129] = static_cast<char>(255);
    Value v(bytes);
    std::string hex = hexOf(bytes);
    // 130 bytes split into 64, 64 and 2, so the hex digits come as 128, 128 and 4, with a break
    // only between the parts.
    std::string expected = hex.substr(0, 128) + "\n" + hex.substr(128, 128) + "\n" + hex.substr(256);
    EXPECT_EQ(v.toString(nullptr, 0, "\n"), expected);
    EXPECT_EQ(v.toString(nullptr, 3, "\n"), expected);
    EXPECT_EQ(expected.substr(0, 2), "0a");
    EXPECT_EQ(expected.substr(expected.size() - 2), "ff");
    EXPECT_EQ(expected.size(), 128u + 1 + 128 + 1 + 4);
}

TEST(GableValue, ScientificPrecisionRestoresCallerStream)
{
    Value sci(std::vector<double>{0.1}, Value::Precision::Scientific);
    EXPECT_EQ(sci.precision(), Value::Precision::Scientific);
    EXPECT_EQ(sci.toString(), "1.000000000000000e-01");
    EXPECT_EQ(Value(std::vector<double>{0.1}).toString(), "0.1");
    Value sciFloat(0.1f);
    sciFloat.setPrecision(Value::Precision::Scientific);
    // The float is widened to double before printing, so the 15 decimals show the float nearest to
    // 0.1 and not 0.1 itself.
    EXPECT_EQ(sciFloat.toString(), "1.000000014901161e-01");

    std::ostringstream out;
    // The stream gets settings that differ from its defaults, so formatting that writeString
    // leaves behind would show in the flags, in the precision or in the 0.250 printed afterwards.
    out << std::fixed << std::setprecision(3) << std::hex;
    auto const flags = out.flags();
    sci.writeString(&out, nullptr, 0, "\n");
    EXPECT_EQ(out.flags(), flags);
    EXPECT_EQ(out.precision(), 3);
    out.str("");
    out << 0.25;
    EXPECT_EQ(out.str(), "0.250");

    // The colour formats on its own whatever the value's precision.
    Value color(TriColor(TriColor::Space::RGB, {1, 2, 3}));
    color.setPrecision(Value::Precision::Scientific);
    EXPECT_EQ(color.toString(), "1 2 3  RGB");
}

TEST(GableValue, CopyMoveAndAssignment)
{
    // Copies are deep for lists.
    Value a(std::vector<float>{1, 2});
    Value b(a);
    EXPECT_EQ(b.floatData(), a.floatData());
    // Equal contents in different buffers: changing one list can't reach the other.
    EXPECT_NE(b.floatData().data(), a.floatData().data());

    // Moving leaves an empty list of the same kind.
    Value c(std::move(a));
    EXPECT_EQ(a.type(), Value::FloatList);
    EXPECT_EQ(a.size(), 0u);
    EXPECT_EQ(c.size(), 2u);

    // Move assignment between equal kinds exchanges the payloads.
    Value s1("one"), s2("two");
    // After the exchange s2 holds the former payload of s1, so a moved-from value isn't
    // necessarily empty.
    s1 = std::move(s2);
    EXPECT_EQ(s1.stringData(), "two");
    EXPECT_EQ(s2.stringData(), "one");

    // Assigning another kind changes kind and precision.
    struct Case {
        char const* name;
        bool byMove;
    };
    for (Case const& k : {Case{"copy", false}, Case{"move", true}}) {
        SCOPED_TRACE(k.name);
        // The target starts as Scientific, so the test can see that the precision is taken over
        // from the source along with the kind.
        Value target(std::vector<double>{1.0}, Value::Precision::Scientific);
        Value source("text");
        if (k.byMove)
            target = std::move(source);
        else
            target = source;
        EXPECT_EQ(target.type(), Value::String);
        EXPECT_EQ(target.stringData(), "text");
        EXPECT_EQ(target.precision(), Value::Precision::Default);

        // Here both sides are already double lists, so the payload can be replaced without a
        // change of kind; the precision still has to follow.
        Value d(std::vector<double>{2.0});
        Value sci(std::vector<double>{3.0}, Value::Precision::Scientific);
        if (k.byMove)
            d = std::move(sci);
        else
            d = sci;
        EXPECT_EQ(d.precision(), Value::Precision::Scientific);
        EXPECT_EQ(d.doubleData(), std::vector<double>{3.0});
    }

    // Self-assignment changes nothing.
    Value self(std::vector<int>{4, 5});
    Value& ref = self;
    // An assignment that released the old payload before copying would lose the list here.
    self = ref;
    EXPECT_EQ(self.int32Data(), (std::vector<int>{4, 5}));

    // copyAlloc acts only on a Null value.
    Value filled(1);
    // Without a preceding dealloc the call leaves the value as it was; dealloc brings it to Null,
    // after which copyAlloc takes the string.
    filled.copyAlloc(Value("x"));
    EXPECT_EQ(filled.type(), Value::Int32List);
    filled.dealloc();
    EXPECT_EQ(filled.type(), Value::Null);
    filled.copyAlloc(Value("x"));
    EXPECT_EQ(filled.stringData(), "x");
}

// A Value made from a TablePtr shares the table, and so do its copies. One made from a Table
// object gets a table of its own, so rows and columns added to the source later don't show in it.
TEST(GableValue, TableListSharesButTableCopyIsIndependent)
{
    auto shared = std::make_shared<Value::Table>(std::initializer_list<std::string>{"x"});
    shared->resizeRows(2);
    Value a{Value::TablePtr(shared)};
    Value b(a);
    EXPECT_EQ(a.tableData().get(), b.tableData().get());
    EXPECT_EQ(b.size(), 2u);
    shared->resizeRows(4);
    EXPECT_EQ(b.size(), 4u); // the same table

    Value::Table source{"x"};
    source.resizeRows(1);
    Value copy(source);
    source.resizeRows(5);
    source.insert("y", 0, Value(3));
    EXPECT_EQ(copy.size(), 1u);
    EXPECT_FALSE(copy.tableData()->hasColumn("y"));

    // Moving a table list keeps the source's reference.
    Value moved(std::move(a));
    EXPECT_EQ(moved.tableData().get(), b.tableData().get());
    EXPECT_EQ(a.tableData().get(), b.tableData().get());
    // Had the move taken the pointer out of a, the count would be 3. The table inside copy is a
    // separate one and isn't counted.
    EXPECT_EQ(shared.use_count(), 4); // shared, a, b, moved
}

namespace {

// A locale that writes and reads a decimal comma and groups thousands.
struct CommaPunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // Groups of three digits: a stream using this locale would write 1234567 as 1.234.567 and 0.5
    // as 0,5.
    std::string do_grouping() const override { return "\3"; }
};

} // namespace

TEST(GableValue, TextFormsIgnoreTheProcessLocale)
{
    // Streams take the global locale when they are created, so it is replaced before the first
    // conversion. The locale object owns the facet and deletes it.
    std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
    Value v(std::vector<double>{0.5, 1234567});
    std::string text = v.toString();
    Value ints(std::vector<int>{1234567});
    std::string intText = ints.toString();
    bool ok = false;
    // Reading is tested as well: under the comma locale a parser that followed it would not take
    // the point as the decimal sign.
    std::vector<float> back = Value("0.25 1e3").toFloatList(&ok);
    bool okNumber = false;
    double number = Value("2.5").toNumber<double>(&okNumber);
    // The old locale is restored before the first expectation, so a failure is reported, and later
    // tests run, under the usual one.
    std::locale::global(previous);

    EXPECT_EQ(text, "0.5\t1.23457e+06");
    EXPECT_EQ(intText, "1234567");
    EXPECT_TRUE(ok);
    EXPECT_EQ(back, (std::vector<float>{0.25f, 1000.0f}));
    EXPECT_TRUE(okNumber);
    EXPECT_EQ(number, 2.5);
}
