/*
 * Checks how a Parameter turns a loosely typed Value into its own kind, and how ParameterList
 * looks up and flattens parameters. setValue converts first, then fits the result to the declared
 * range, and returns whether the conversion worked; being clamped is not a failure. A failed
 * conversion of a number or a choice does not keep the old value but falls back to zero or the
 * first name, whereas a table parameter given something that is no table stays as it was.
 * outOfRange and notFinite judge a Value without storing it, for callers that would rather refuse
 * than clamp.
 */
#include "core/parameter.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

using GableTypes::Value;

namespace
{
// The default 0.5 differs from the 0 that a failed conversion stores, so the tests can tell a
// reset from an untouched value.
Parameter real01()
{
    return Parameter(Parameter::Real_t{}, "r", 0.5, 0.0, 1.0, 3);
}
// Default 5 within -10 to 100. Zero lies inside the range, so a failed conversion shows up as 0
// rather than as one of the limits.
Parameter intRange()
{
    return Parameter(Parameter::Integer_t{}, "i", 5, -10, 100);
}
} // namespace

TEST(Parameter, RealConvertsAndClamps)
{
    struct Case
    {
        const char* what;
        Value value;
        double stored;
        bool ok;
    };
    // Text needs a number at its start; what follows it, such as a unit, is ignored. A bool is
    // refused instead of being read as 0 or 1. The int -3 converts and is then raised to the
    // minimum 0, so setValue still returns true.
    const Case cases[] = {
        {"text above max", Value("2.5"), 1.0, true},
        {"text with unit", Value("0.25 m"), 0.25, true},
        {"leading blanks", Value("  0.75"), 0.75, true},
        {"letters", Value("abc"), 0.0, false},
        {"two floats", Value(std::vector<float>{0.1f, 0.2f}), 0.0, false},
        {"bool", Value(true), 0.0, false},
        {"int", Value(-3), 0.0, true},
        {"double", Value(0.125), 0.125, true},
        {"float", Value(0.5f), 0.5, true},
        {"null", Value(), 0.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new parameter for each case, so that no case sees the value stored by the one before.
        Parameter p = real01();
        EXPECT_EQ(p.setValue(c.value), c.ok);
        EXPECT_DOUBLE_EQ(p.realValue(), c.stored);
    }
    // A failed conversion stores 0 clamped into the range.
    Parameter p(Parameter::Real_t{}, "r", 0.7, 0.5, 1.0, 3);
    // The 0 is raised to the minimum 0.5, and the default 0.7 is lost.
    EXPECT_FALSE(p.setValue(Value("x")));
    EXPECT_DOUBLE_EQ(p.realValue(), 0.5);
    // A large unsigned number keeps its sign.
    Parameter wide(Parameter::Real_t{}, "r", 0.0, -1e300, 1e300, 3);
    // Read as a signed 64-bit number this would be -1. The range is wide enough that clamping
    // could not hide such a mistake.
    EXPECT_TRUE(wide.setValue(Value(18446744073709551615ull)));
    EXPECT_DOUBLE_EQ(wide.realValue(), 18446744073709551615.0);
    // NaN stays NaN.
    EXPECT_TRUE(wide.setValue(Value(std::numeric_limits<double>::quiet_NaN())));
    // Clamping does not remove NaN and setValue reports success, so a caller that cannot handle
    // NaN has to ask notFinite first.
    EXPECT_TRUE(std::isnan(wide.realValue()));
}

// What the families that refuse numbers outside a range ask: the declared
// range holds, with a float's rounding step of slack at its ends.
TEST(Parameter, RangeAndFinitenessChecks)
{
    const Parameter tiny(Parameter::Real_t{}, "w", 0.01, 1e-5, 0.001, 3);
    const Parameter count = intRange();
    struct Case
    {
        const Parameter* p;
        Value value;
        bool outOfRange;
        bool notFinite;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The slack covers only float rounding: 1e-5f passes, while 9.9e-6, one percent below the
    // minimum, does not. NaN and infinity count as out of range as well as not finite. Text
    // without a number is neither, which leaves the refusal to setValue.
    const Case cases[] = {
        {&tiny, Value(5e-4), false, false},
        {&tiny, Value(1e-5f), false, false},  // the float below 1e-5
        {&tiny, Value(0.001f), false, false}, // the float above 0.001
        {&tiny, Value(9.9e-6), true, false},
        {&tiny, Value(0.0), true, false},
        {&tiny, Value(-5e-7), true, false},
        {&tiny, Value(0.0011), true, false},
        {&tiny, Value(nan), true, true},
        {&tiny, Value(HUGE_VAL), true, true},
        {&tiny, Value("abc"), false, false}, // no number: the conversion decides
        {&count, Value(-10), false, false},
        {&count, Value(-11), true, false},
        {&count, Value(101.0), true, false},
        {&count, Value(nan), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toString(nullptr, 0, " "));
        EXPECT_EQ(c.p->outOfRange(c.value), c.outOfRange);
        EXPECT_EQ(c.p->notFinite(c.value), c.notFinite);
    }
    // A text parameter has no range, so even NaN is not outside it.
    EXPECT_FALSE(Parameter(Parameter::String_t{}, "t", "").outOfRange(Value(nan)));

    // Vectors and colours: any component that is not finite, also one that
    // overflows the float the vector is kept in.
    const Parameter dir(Parameter::Vector_t{}, "forwards", Parameter::Vec3f{1.f, 0.f, 0.f}, true);
    const Parameter tint(Parameter::Rgb_t{}, "tint", Parameter::Vec3f{1.f, 1.f, 1.f});
    // 1e30 is large but still fits a float, whose limit is about 3.4e38; the 1e300 further down
    // does not and becomes infinite.
    EXPECT_FALSE(dir.notFinite(Value("0 1e30 -1")));
    EXPECT_TRUE(dir.notFinite(Value("nan 0 -1")));
    EXPECT_TRUE(dir.notFinite(Value("0 inf -1")));
    EXPECT_TRUE(dir.notFinite(Value(std::vector<double>{0.0, 1e300, 0.0})));
    EXPECT_FALSE(dir.notFinite(Value("0 0"))); // no vector: the conversion decides
    // The range check does not look at vectors; a NaN component is reported by notFinite alone.
    EXPECT_FALSE(dir.outOfRange(Value("nan 0 0")));
    EXPECT_TRUE(tint.notFinite(Value("1 nan 1")));
    EXPECT_FALSE(tint.notFinite(Value("1 0.5 1")));
}

TEST(Parameter, IntegerConvertsTruncatesAndSaturates)
{
    struct Case
    {
        const char* what;
        Value value;
        int32_t stored;
        bool ok;
    };
    // Fractions are cut towards zero: 2.5 gives 2 and -2.7 gives -2. Large numbers must saturate
    // before they are narrowed to 32 bits: 4294967297 is 2^32 + 1 and would wrap to 1, a value
    // inside the range that clamping would let through; 2^31 would wrap to a negative number and
    // end at -10 instead of 100. NaN has no integer equivalent and fails, unlike for a real
    // parameter.
    const Case cases[] = {
        {"text 2.5", Value("2.5"), 2, true},
        {"text above max", Value("1000"), 100, true},
        {"double -2.7", Value(-2.7), -2, true},
        {"float 2.9", Value(2.9f), 2, true},
        {"bool", Value(true), 0, false},
        {"letters", Value("x1"), 0, false},
        {"uint64 beyond 32 bits saturates", Value(4294967297ull), 100, true},
        {"uint64 2^31 saturates", Value(2147483648ull), 100, true},
        {"uint64 small", Value(7ull), 7, true},
        {"huge double saturates", Value(1e30), 100, true},
        {"huge negative double", Value(-1e30), -10, true},
        {"NaN does not convert", Value(std::numeric_limits<double>::quiet_NaN()), 0, false},
        {"list of two", Value(std::vector<int>{1, 2}), 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Parameter p = intRange();
        EXPECT_EQ(p.setValue(c.value), c.ok);
        EXPECT_EQ(p.intValue(), c.stored);
    }
    Parameter positive(Parameter::Integer_t{}, "i", 5, 3, 9);
    EXPECT_FALSE(positive.setValue(Value(false)));
    EXPECT_EQ(positive.intValue(), 3); // clamp(0)
}

TEST(Parameter, VectorRgbChoiceAndMatrices)
{
    // The last argument asks for unit length: (0, 3, 4) has length 5 and becomes (0, 0.6, 0.8).
    Parameter v(Parameter::Vector_t{}, "v", GableMath::Vec3<float>(0.f, 0.f, 1.f), true);
    EXPECT_TRUE(v.setValue(Value(std::array<float, 3>{0.f, 3.f, 4.f})));
    EXPECT_FLOAT_EQ(v.vecValue()[1], 0.6f);
    EXPECT_FLOAT_EQ(v.vecValue()[2], 0.8f);
    // A zero vector has no direction to normalise. It is accepted and stays zero instead of
    // turning into NaN through a division by its length.
    EXPECT_TRUE(v.setValue(Value("0 0 0")));
    EXPECT_EQ(v.vecValue(), (Parameter::Vec3f{0.f, 0.f, 0.f}));

    Parameter rgb(Parameter::Rgb_t{}, "c", Parameter::Vec3f{1.f, 1.f, 1.f});
    // Negative components are raised to 0 one by one; the colour is not rejected.
    EXPECT_TRUE(rgb.setValue(Value(std::array<float, 3>{-1.f, 0.5f, -2.f})));
    EXPECT_EQ(rgb.vecValue(), (Parameter::Vec3f{0.f, 0.5f, 0.f}));

    Parameter choice(Parameter::Choice_t{}, "c", 2, {"xy", "cy", "xc"});
    EXPECT_EQ(choice.choiceIndex(), 2);
    EXPECT_TRUE(choice.setValue(Value("cy")));
    EXPECT_EQ(choice.choiceIndex(), 1);
    EXPECT_EQ(choice.value().toString(), "cy");
    // Names match case-sensitively. A failed match selects index 0 rather than keeping "cy", so
    // check the result of setValue before relying on the choice.
    EXPECT_FALSE(choice.setValue(Value("CY")));
    EXPECT_EQ(choice.choiceIndex(), 0);
    // A default index outside the names is clamped: 9 becomes the last index 1, and -4 becomes 0.
    EXPECT_EQ(Parameter(Parameter::Choice_t{}, "c", 9, {"a", "b"}).choiceIndex(), 1);
    EXPECT_EQ(Parameter(Parameter::Choice_t{}, "c", -4, {"a", "b"}).choiceIndex(), 0);

    // A choice declared with no names has no value instead of failing.
    Parameter empty(Parameter::Choice_t{}, "c", 3, {});
    EXPECT_EQ(empty.choiceIndex(), 0);
    EXPECT_TRUE(empty.value().isNull());
    EXPECT_FALSE(empty.setValue(Value("a")));

    Parameter m3(Parameter::Mat3_t{}, "m", Parameter::Mat3f{});
    // Short text fills the matrix from the front and leaves zeros in the rest. The list of eight
    // numbers below is not used in part: it gives an empty matrix and also wipes the 1 2 3 stored
    // here.
    m3.setValue(Value("1 2 3"));
    EXPECT_EQ(m3.mat3Value(), (Parameter::Mat3f{1, 2, 3, 0, 0, 0, 0, 0, 0}));
    m3.setValue(Value(std::vector<double>(8, 1.0)));
    EXPECT_EQ(m3.mat3Value(), (Parameter::Mat3f{}));
    // Nine different entries, so a transposed or shifted element would show in the round trip
    // through value() and setValue.
    const Parameter::Mat3f frame{1, 2, 3, 4, 5, 6, 7, 8, 9};
    Parameter m3b(Parameter::Mat3_t{}, "m", frame);
    Parameter back(Parameter::Mat3_t{}, "m", Parameter::Mat3f{});
    EXPECT_TRUE(back.setValue(m3b.value()));
    EXPECT_EQ(back.mat3Value(), frame);
    Parameter m2(Parameter::Mat2_t{}, "m", Parameter::Mat2f{});
    EXPECT_TRUE(m2.setValue(Value(std::vector<double>{1, 2, 3, 4})));
    EXPECT_EQ(m2.mat2Value(), (Parameter::Mat2f{1, 2, 3, 4}));
    EXPECT_EQ(m2.mat2().toString(), "1 2 3 4");
    // A default GableMath::Mat3 is the identity, whereas an empty Mat3f holds zeros; the
    // constructor must carry the entries over.
    EXPECT_EQ(Parameter(Parameter::Mat3_t{}, "m", GableMath::Mat3<float>()).mat3Value(),
              (Parameter::Mat3f{1, 0, 0, 0, 1, 0, 0, 0, 1}));

    // A colour keeps the space it was given in.
    Parameter color(Parameter::Color_t{}, "c", GableTypes::AdvColor(), GableTypes::TriColor::Space::sRGB);
    EXPECT_TRUE(color.setValue(Value(GableTypes::TriColor(GableTypes::TriColor::Space::sRGB, {255.f, 0.f, 0.f}))));
    EXPECT_EQ(color.value().colorData().space(), GableTypes::TriColor::Space::sRGB);
    // Components are on a scale of 255 here, so the tolerance is half a step of an 8-bit colour.
    EXPECT_NEAR(color.value().colorData()[0], 255.f, 0.5f);
    EXPECT_NEAR(color.value().colorData()[1], 0.f, 0.5f);
}

TEST(Parameter, TextKindsAndCopies)
{
    Parameter s(Parameter::String_t{}, "s", "a");
    // A list given to a text parameter is joined with tabs.
    EXPECT_TRUE(s.setValue(Value(std::vector<int>{1, 2})));
    EXPECT_EQ(s.text(), "1\t2");
    Parameter label(Parameter::Label_t{}, "l", "caption");
    // A label is fixed text: it refuses a new value, and copies carry its caption along.
    EXPECT_FALSE(label.setValue(Value("other")));
    Parameter copy(label);
    EXPECT_EQ(copy.text(), "caption");
    EXPECT_EQ(copy.value().toString(), "caption");
    Parameter b(Parameter::Bool_t{}, "b", false);
    EXPECT_TRUE(b.setValue(Value("yes")));
    EXPECT_TRUE(b.boolValue());
    // "yes" is understood but upper-case "TRUE" is not, so text for a bool has to be spelled in a
    // form the conversion knows.
    EXPECT_FALSE(b.setValue(Value("TRUE")));
    // A default-constructed parameter has no kind, hence no value, and accepts none.
    EXPECT_TRUE(Parameter().value().isNull());
    EXPECT_FALSE(Parameter().setValue(Value(1)));
}

TEST(Parameter, TableListFillsCellsByColumnName)
{
    // The list of parameters acts as the column template: each one gives a column its name, its
    // type and the default for cells that the source lacks.
    Parameter t(Parameter::TableList_t{}, "t",
                ParameterList{Parameter(Parameter::Real_t{}, "x", 0.0, 0.0, 10.0, 2),
                              Parameter(Parameter::Integer_t{}, "n", 7, 0, 9),
                              Parameter(Parameter::String_t{}, "tag", "none")},
                true);
    GableTypes::Value::Table source{"tag", "x"}; // other order, no "n"
    source.insert("x", 0, Value(1.5));
    source.insert("tag", 0, Value("a"));
    source.insert("x", 1, Value(2.5));
    source.insert("extra", 1, Value(9));
    // Cells are matched by column name, not position. The result keeps the declared order, takes
    // its two rows from the source and drops "extra".
    EXPECT_TRUE(t.setValue(Value(source)));
    const auto& table = t.table();
    ASSERT_EQ(table.numRows(), 2u);
    EXPECT_EQ(table.columnName(0), "x");
    EXPECT_DOUBLE_EQ(table.at("x", 1).toNumber<double>(), 2.5);
    EXPECT_EQ(table.at("n", 0).toNumber<int>(), 7); // absent column: default
    EXPECT_EQ(table.at("tag", 0).toString(), "a");
    EXPECT_FALSE(table.hasColumn("extra"));

    // A cell that does not convert fails; later cells keep the defaults.
    GableTypes::Value::Table bad{"x"};
    // Row 0 fails, so the valid 3.0 in row 1 is not taken over and that cell holds the default 0.
    // Text that merely starts like "nan" is not read as a number.
    bad.insert("x", 0, Value("nan-ish"));
    bad.insert("x", 1, Value(3.0));
    EXPECT_FALSE(t.setValue(Value(bad)));
    EXPECT_DOUBLE_EQ(t.table().at("x", 1).toNumber<double>(), 0.0);
    // Not a table: unchanged.
    EXPECT_FALSE(t.setValue(Value("text")));
    // The two rows are those left by the failed table above: that call did replace the contents,
    // this one does not.
    EXPECT_EQ(t.table().numRows(), 2u);
}

TEST(ParameterList, FindAndFlatten)
{
    const Parameter a(Parameter::Bool_t{}, "A", true);
    const Parameter b(Parameter::Bool_t{}, "B", true);
    const Parameter c(Parameter::Bool_t{}, "C", true);
    const Parameter d(Parameter::Bool_t{}, "D", true);
    // A choice can carry one conditional list per name; the list at the selected index is the
    // active one. Here index 0 activates D.
    const Parameter choice2(Parameter::Choice_t{}, "Choice2", 0, {"r"}, {ParameterList{d}});
    const Parameter choice(Parameter::Choice_t{}, "Choice", 1, {"p", "q"},
                           {ParameterList{b}, ParameterList{c, choice2}});
    ParameterList list{a, choice};
    ParameterList shared = list; // shares the parameters
    // Compares the stored pointers: copying a list does not copy the parameters in it.
    EXPECT_EQ(shared[0], list[0]);
    // Inserts the active conditional parameters right after their choice, nested ones included.
    // Choice has index 1, so C and Choice2 follow it and B is left out; Choice2 in turn brings in
    // D.
    list.flatten();
    std::vector<std::string> names;
    for (const auto& p : list)
        names.push_back(p->name());
    EXPECT_EQ(names, (std::vector<std::string>{"A", "Choice", "C", "Choice2", "D"}));
    EXPECT_EQ(list.find("Choice2").type(), Parameter::Choice);
    // The name has to match in full; a prefix finds nothing. A miss gives an Undefined parameter
    // with no name instead of raising, so callers must check the type.
    const Parameter missing = list.find("Choic");
    EXPECT_EQ(missing.type(), Parameter::Undefined);
    EXPECT_EQ(missing.name(), "");
    // Without one conditional list per name there are none.
    EXPECT_EQ(Parameter(Parameter::Choice_t{}, "c", 0, {"p", "q"}, {ParameterList{b}}).conditionalParameters().size(),
              0u);
}
