/*
 * Checks how a GableParameter takes a value: it converts the given Value to its own kind, brings
 * it into range and returns whether that worked. What it holds after a false return differs by
 * kind and by cause, so the tests look at both the result and the stored value. Later tests build
 * on this: a table converts its cells through its column parameters, a GableParamList reaches
 * parameters inside selected choices, and a table is written as an element of a document.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "gableio/gablereader.h"
#include "gableio/gablewriter.h"
#include "nodelib/gableparameter.h"

using GableTypes::Value;

namespace {

// The numbers after the name are the default and the two ends of the range, which is what these
// tests are about; the remaining arguments are the same for all callers.
GableParameter real(const char* name, double v, double lo, double hi)
{
    return GableParameter(GableParameter::Real_t{}, name, v, lo, hi, 2, "", 0.0, 0.0);
}

GableParameter integer(const char* name, int v, int lo, int hi)
{
    return GableParameter(GableParameter::Integer_t{}, name, v, lo, hi);
}

// The parameters are copied into the item, so a caller can go on using its own.
GableParameter::ChoiceItem item(const char* name, std::initializer_list<GableParameter> params)
{
    GableParameter::ChoiceItem i;
    i.name = name;
    for (const GableParameter& p : params)
        i.parameters.append(p);
    return i;
}

std::vector<float> floats(const Value& v)
{
    return v.toFloatList();
}

} // namespace

TEST(GableParameter, NumbersAreConvertedAndClampedAndFailuresStoreTheFallback)
{
    // One conversion: the parameter with its range, the value given to it, the number it must hold
    // afterwards and what setValue must return. The last two are separate because a clamped value
    // counts as success, while a failed one may still change what is stored.
    struct Case
    {
        const char* what;
        GableParameter parameter;
        Value given;
        double expected;
        bool ok;
    };
    const Case cases[] = {
        {"real above range", real("r", 5, 0, 10), Value("12.5"), 10.0, true},
        {"real without number", real("r", 5, 0, 10), Value("abc"), 0.0, false},
        {"fallback clamped to min", real("r", 5, 1, 5), Value("abc"), 1.0, false},
        {"real below range", real("r", 5, 1, 5), Value(-3.0), 1.0, true},
        {"integer from double truncates", integer("i", 0, -10, 10), Value(7.9), 7.0, true},
        {"integer from text", integer("i", 0, -10, 10), Value("2.5"), 2.0, true},
        {"integer above range", integer("i", 0, -10, 10), Value(99), 10.0, true},
        {"integer from bool fails", integer("i", 4, -10, 10), Value(true), 0.0, false},
        // Not a number, or infinite: no value of the range, and the
        // parameter keeps its value.
        {"real refuses nan", real("r", 5, 0, 10), Value(std::nan("")), 5.0, false},
        {"real refuses infinity", real("r", 5, 0, 10), Value(HUGE_VAL), 5.0, false},
        {"real refuses -infinity (float)", real("r", 5, 0, 10), Value(-HUGE_VALF), 5.0, false},
        {"integer refuses nan", integer("i", 4, -10, 10), Value(std::nan("")), 4.0, false},
        // A default outside the range (a "not set" mark) stays when given
        // back, as a document written from it does; other values clamp.
        {"real keeps its default below range", real("density", 0, 1e-6, 1e6), Value("0"), 0.0, true},
        {"integer keeps its default below range", integer("width", -1, 1, 65536), Value(-1), -1.0, true},
        {"integer default is no bound", integer("width", -1, 1, 65536), Value(-2), 1.0, true},
        {"real default is no bound", real("density", 0, 1e-6, 1e6), Value(-0.5), 1e-6, true},
    };
    // Taken by copy because setValue changes the parameter and the table of cases is const.
    for (Case c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.parameter.setValue(c.given), c.ok);
        EXPECT_DOUBLE_EQ(c.parameter.value().toNumber<double>(), c.expected);
    }
    // -0.0 == 0.0 is true, so a shortcut that skips values equal to the held one or to the default
    // would lose the sign. The test therefore reads the sign bit instead of comparing numbers.
    GableParameter zero = real("r", 0, -1, 1);
    EXPECT_TRUE(zero.setValue(Value(-0.0)));
    EXPECT_TRUE(std::signbit(zero.value().toNumber<double>())) << "a negative zero is not the zero it holds";
}

TEST(GableParameter, VectorsColoursAndMatrices)
{
    GableParameter axis(GableParameter::Vector_t{}, "axis", {0.f, 0.f, 1.f}, true);
    // The true in the constructor makes this a direction, stored at unit length: (3, 0, 4) has
    // length 5 and becomes (0.6, 0, 0.8).
    EXPECT_TRUE(axis.setValue(Value(std::array<float, 3>{3.f, 0.f, 4.f})));
    EXPECT_EQ(floats(axis.value()), (std::vector<float>{0.6f, 0.f, 0.8f}));
    // A direction refuses what gives none (a zero vector, a component that
    // is no finite number) and keeps the one it holds; a tiny vector still
    // has one (its squared length, 1e-60, is no float).
    for (const Value& none : {Value("0 0 0"), Value(std::array<float, 3>{-0.f, 0.f, 0.f}),
                              Value(std::array<float, 3>{1.f, HUGE_VALF, 0.f}),
                              Value(std::array<float, 3>{std::nanf(""), 0.f, 1.f})}) {
        EXPECT_FALSE(axis.setValue(none)) << none.toString();
        EXPECT_EQ(floats(axis.value()), (std::vector<float>{0.6f, 0.f, 0.8f}));
    }
    EXPECT_TRUE(axis.setValue(Value(std::array<float, 3>{0.f, -1e-30f, 0.f})));
    // The squared length has to be computed in double: as a float 1e-60 would become zero, and
    // this vector would be refused like the zero vectors above.
    EXPECT_EQ(floats(axis.value()), (std::vector<float>{0.f, -1.f, 0.f}));
    // A vector that is no direction keeps its zeros.
    GableParameter offset(GableParameter::Vector_t{}, "offset", {1.f, 1.f, 1.f}, false);
    EXPECT_TRUE(offset.setValue(Value("0 0 0")));
    EXPECT_EQ(floats(offset.value()), (std::vector<float>{0.f, 0.f, 0.f}));
    // A vector this parameter made unit, given to a fresh one (as a document
    // read back gives it), keeps its bits.
    EXPECT_TRUE(axis.setValue(Value(std::array<float, 3>{0.1f, 1.f / 3.f, 2.5f})));
    GableParameter again(GableParameter::Vector_t{}, "axis", {0.f, 0.f, 1.f}, true);
    // Dividing by the length once more could shift the last bits, since a rounded unit vector
    // rarely has length exactly 1. The comparison below is exact, so such a shift would fail it.
    EXPECT_TRUE(again.setValue(axis.value()));
    EXPECT_EQ(floats(again.value()), floats(axis.value()));
    // A negative zero is kept, also where the vector held the positive one.
    EXPECT_TRUE(again.setValue(Value(std::array<float, 3>{0.f, -0.f, 1.f})));
    // By == the given vector equals the default (0, 0, 1), so again the sign bit is what tells
    // them apart.
    EXPECT_TRUE(std::signbit(floats(again.value())[1]));

    GableParameter rgb(GableParameter::Rgb_t{}, "c", {1.f, 1.f, 1.f});
    EXPECT_TRUE(rgb.setValue(Value("-1 0.5 2")));
    // Components are raised to 0 but have no upper limit: -1 becomes 0 and 2 stays 2.
    EXPECT_EQ(floats(rgb.value()), (std::vector<float>{0.f, 0.5f, 2.f}));

    GableParameter colour(GableParameter::Color_t{}, "tint", GableTypes::TriColor(),
                          GableTypes::TriColor::Space::sRGB);
    EXPECT_TRUE(colour.setValue(Value("0.1 0.2 0.3 xyY")));
    // The space named in the text replaces the one of the held colour, while nativeSpace stays
    // what the constructor was given.
    EXPECT_EQ(colour.value().toColor().space(), GableTypes::TriColor::Space::xyY);
    EXPECT_FLOAT_EQ(colour.value().toColor()[1], 0.2f);
    EXPECT_EQ(colour.nativeSpace(), GableTypes::TriColor::Space::sRGB);

    // A 3x3 matrix is exchanged row by row; the typed constructor takes the
    // mathematical matrix.
    GableParameter m3(GableParameter::Mat3_t{}, "m", GableMath::Mat3<float>(1, 2, 3, 4, 5, 6, 7, 8, 9));
    EXPECT_EQ(floats(m3.value()), (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_FALSE(m3.setValue(Value("1 2 3")));
    // Unlike a refused direction, a matrix that gets too few numbers does change: the three given
    // ones fill the first row and the rest become zero, although setValue returned false.
    EXPECT_EQ(floats(m3.value()), (std::vector<float>{1, 2, 3, 0, 0, 0, 0, 0, 0}));
    GableParameter m2(GableParameter::Mat2_t{}, "m2", GableMath::Mat2<float>(1, 0, 0, 1));
    EXPECT_TRUE(m2.setValue(Value(std::vector<double>{1, 2, 3, 4})));
    EXPECT_EQ(floats(m2.value()), (std::vector<float>{1, 2, 3, 4}));
}

TEST(GableParameter, ChoicesSelectByNameOnly)
{
    GableParameter choice(GableParameter::Choice_t{}, "mode", 7, {item("a", {}), item("1", {}), item("c", {})});
    EXPECT_EQ(choice.selectedIndex(), 2) << "the constructor clamps the index";
    EXPECT_TRUE(choice.setValue(Value(1)));
    EXPECT_EQ(choice.value().toString(), "1");
    EXPECT_FALSE(choice.setValue(Value("unknown")));
    // A failed selection does not keep the item chosen before, which was 1; it falls back to the
    // first item.
    EXPECT_EQ(choice.value().toString(), "a");
    GableParameter label(GableParameter::Label_t{}, "l", "fixed");
    // A label holds fixed text: setValue fails and leaves it alone.
    EXPECT_FALSE(label.setValue(Value("other")));
    EXPECT_EQ(label.value().toString(), "fixed");
}

TEST(GableParameter, TablesConvertCellsToTheColumnKindsAndStopAtTheFirstFailure)
{
    // The order matters below: cells are converted in the order of these columns, wl before n, not
    // in the order of the table that is given.
    std::vector<GableParameter> columns{real("wl", 5.5e-7, 0, 1), integer("n", 1, 0, 5)};
    GableParameter table(GableParameter::TableList_t{}, "data", std::move(columns), false);
    EXPECT_FALSE(table.setValue(Value("not a table")));

    // The given table has its columns in another order and one too many. They are matched by name,
    // and extra does not reach the result.
    Value::Table given{"n", "wl", "extra"};
    given.insert("wl", 0, Value(4e-7));
    given.insert("n", 0, Value("3"));
    given.insert("wl", 1, Value("x"));
    given.insert("n", 1, Value(2));
    // The text x in row 1 is no number, so the conversion ends there. Row 0 is complete by then,
    // which shows that the work goes row by row: going column by column, the failure in wl would
    // come before any cell of n.
    EXPECT_FALSE(table.setValue(Value(given)));
    const Value::TablePtr t = table.value().toTableList();
    ASSERT_EQ(t->numRows(), 2u);
    ASSERT_EQ(t->numColumns(), 2u);
    EXPECT_DOUBLE_EQ(t->value("wl", 0).toNumber<double>(), 4e-7);
    EXPECT_EQ(t->value("n", 0).toNumber<int>(), 3);
    // The text 3 is stored as an integer, the kind of the column, and not as the text that was
    // given.
    EXPECT_EQ(t->value("n", 0).type(), Value::Int32List);
    // The failed cell and the cells after it keep the column defaults, so
    // that the table still reads back from a document.
    EXPECT_DOUBLE_EQ(t->value("wl", 1).toNumber<double>(), 5.5e-7);
    // The 2 given for this cell was valid, but it comes after the failed cell of its row and is
    // not read, so the default 1 stands.
    EXPECT_EQ(t->value("n", 1).toNumber<int>(), 1);

    // The arguments are column, then row. The cell belongs to n, whose range ends at 5, yet it
    // takes 1e9, unlike a value that goes through setValue.
    EXPECT_TRUE(table.tableListSetItem(1, 0, Value(1e9))) << "stored as given, not clamped";
    EXPECT_DOUBLE_EQ(table.value().toTableList()->value(1u, 0).toNumber<double>(), 1e9);
    // The table has two rows and two columns, so row 5 here and column 2 in the next call lie
    // outside it and are refused.
    EXPECT_FALSE(table.tableListSetItem(1, 5, Value(1)));
    EXPECT_FALSE(table.tableListSetItem(2, 0, Value(1)));

    // Counts as the engine writes them, unsigned 64-bit, within the column's
    // 32 bits or not.
    Value::Table counts{"n"};
    counts.insert("n", 0, Value(std::vector<unsigned long long>{4}));
    // The given table has no wl column, and that is no failure.
    EXPECT_TRUE(table.setValue(Value(counts)));
    EXPECT_EQ(table.value().toTableList()->value("n", 0).toIntList(), std::vector<int>{4});
    // 4294967295 is 2^32 - 1, above the largest int 2147483647. Cut down to 32 bits it would turn
    // into -1, so it has to be refused.
    counts.insert("n", 1, Value(std::vector<unsigned long long>{4294967295ull}));
    EXPECT_FALSE(table.setValue(Value(counts)));

    // A table without rows is a valid value and clears the rows held before.
    EXPECT_TRUE(table.setValue(Value(Value::Table{"wl"})));
    EXPECT_EQ(table.value().toTableList()->numRows(), 0u);
}

TEST(GableParamList, SetFindAndFlattenFollowTheSelectedChoices)
{
    // Two levels of choices: c has second selected, which holds x and the choice d, and d in turn
    // holds z. The parameter hidden sits in the item of c that is not selected.
    GableParameter inner(GableParameter::Choice_t{}, "d", 0, {item("z-item", {real("z", 0, 0, 9)})});
    GableParameter outer(GableParameter::Choice_t{}, "c", 1,
                         {item("first", {real("hidden", 0, 0, 9)}), item("second", {real("x", 0, 0, 9), inner})});
    GableParamList list;
    list.append(real("a", 0, 0, 9));
    list.append(outer);
    list.append(real("b", 0, 0, 9));

    list.flatten();
    std::vector<std::string> names;
    for (const GableParameter& p : list)
        names.push_back(p.name());
    // The parameters of a selected item follow directly after their choice, level by level: c
    // brings x and d, d brings z, and b comes last. hidden does not appear.
    EXPECT_EQ(names, (std::vector<std::string>{"a", "c", "x", "d", "z", "b"}));

    GableParamList fresh;
    fresh.append(real("a", 0, 0, 9));
    fresh.append(outer);
    EXPECT_TRUE(fresh.set("z", Value(4.0), false)) << "set reaches nested selected items";
    EXPECT_DOUBLE_EQ(fresh.find("z").value().toNumber<double>(), 4.0);
    EXPECT_FALSE(fresh.set("hidden", Value(1.0), false)) << "items that are not selected are never set";
    // find answers an unknown name with a parameter of type Undefined, so callers test the type.
    EXPECT_EQ(fresh.find("hidden").type(), GableParameter::Undefined);
    // With true as the last argument a name that is not found is created. The new parameter goes
    // to the end of the outer list, after a and c, and not into the item that already has a
    // hidden.
    EXPECT_TRUE(fresh.set("hidden", Value(1.0), true));
    EXPECT_EQ(fresh.size(), 3u);
    EXPECT_EQ(fresh[2].type(), GableParameter::Real);

    // A name that exists but refuses the value is found: nothing is created.
    EXPECT_FALSE(fresh.set("a", Value("text"), true));
    EXPECT_EQ(fresh.size(), 3u);
    EXPECT_DOUBLE_EQ(fresh.find("a").value().toNumber<double>(), 0.0);
}

TEST(GableParameter, UnknownParametersFollowTheValueKindAndAssignmentKeepsTheName)
{
    struct Case
    {
        Value value;
        GableParameter::Type type;
        const char* name;
    };
    // The last two kinds have no matching parameter, and there the result loses even the name it
    // was asked for.
    const Case cases[] = {
        {Value("t"), GableParameter::String, "n"},
        {Value(true), GableParameter::Bool, "n"},
        {Value(3ull), GableParameter::Integer, "n"},
        {Value(2.5f), GableParameter::Real, "n"},
        {Value(GableTypes::TriColor()), GableParameter::Color, "n"},
        {Value(Value::Table{"x"}), GableParameter::Undefined, ""},
        {Value(), GableParameter::Undefined, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toString());
        GableParameter p = GableParameter::createUnknownParameter("n", c.value);
        EXPECT_EQ(p.type(), c.type);
        EXPECT_EQ(p.name(), c.name);
    }
    GableParameter created = GableParameter::createUnknownParameter("n", Value(3ull));
    // A parameter made from a bare value has no described range, so it gets the full range of an
    // int.
    EXPECT_EQ(created.intMin(), INT32_MIN);
    EXPECT_EQ(created.intMax(), INT32_MAX);

    GableParameter gain = real("gain", 1, 0, 2);
    // Assignment takes over the type and the contents but not the name, so an entry of a list can
    // still be found by its name after it is assigned to.
    gain = integer("count", 5, 0, 9);
    EXPECT_EQ(gain.name(), "gain");
    EXPECT_EQ(gain.type(), GableParameter::Integer);
    gain.undefine();
    EXPECT_EQ(gain.type(), GableParameter::Undefined);
    EXPECT_EQ(gain.name(), "gain");

    GableParamList list;
    list.append(gain);
    EXPECT_EQ(list.find("gain").type(), GableParameter::Undefined);
    // The addresses are compared because the type alone proves nothing: a name that is not found
    // gives an Undefined parameter too.
    EXPECT_EQ(&list[0].findRecursive("gain"), &list[0]);
}

TEST(GableParameter, TablesWriteRowsWithoutLabelColumnsAndReadBack)
{
    // The label column in the middle carries no data, so the given table below leaves it out and
    // is still accepted.
    std::vector<GableParameter> columns{real("wl", 0, 0, 1),
                                        GableParameter(GableParameter::Label_t{}, "note", "x"),
                                        real("val", 0, 0, 100)};
    GableParameter table(GableParameter::TableList_t{}, "data", std::move(columns), false);
    Value::Table given{"wl", "val"};
    given.insert("wl", 0, Value(0.25));
    given.insert("val", 0, Value(3.0));
    ASSERT_TRUE(table.setValue(Value(given)));

    std::ostringstream out;
    {
        // The writer lives in its own block so that it is closed and destroyed before the text is
        // taken from the stream.
        auto writer = GableIO::Writer::createFromFormat(&out, "lyxml");
        writer->openScene("lyricroot");
        writer->startElement("node");
        EXPECT_TRUE(table.writeAsElement(writer.get()));
        writer->endElement();
        EXPECT_TRUE(writer->closeScene());
    }
    const std::string xml = out.str();
    EXPECT_NE(xml.find("<param name=\"data\" type=\"list\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("wl="), std::string::npos);
    EXPECT_EQ(xml.find("note="), std::string::npos) << "a label column is left out of the rows";
}
