/*
 * Checks the C interface of the three plain data types: values, tables and colours. Objects are
 * created through the library, read back by typed getters or as text, and released through the
 * address of their handle, which also sets it to null. Getters lend pointers into the object,
 * while strings, copies and table cells belong to the caller and go to a helper or an owning
 * wrapper. The tests also pin what odd input gives, such as null cells, ignored row changes and
 * fallback colour spaces with a log line.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nodelib/gablenode_c.h"
#include "tests/nodelib/capi_helpers.h"
#include "tests/nodelib/nodelog.h"

namespace {

std::string text(gable_value_t v)
{
    // The string comes from the library, so it goes through takeChars, which turns it into a
    // std::string.
    return takeChars(gableValue_toString(v));
}

TEST(ValueCApiTest, CreatorsGiveTheirKindSizeAndTextForm)
{
    const int32_t ints[3] = {1, 2, -3};
    // 32-bit unsigned lists are stored as the signed kind (code 3), so 4294967295 comes back as
    // -1. The 64-bit list keeps its full range.
    const uint32_t uints[2] = {1u, 4294967295u};
    const uint64_t longs[2] = {5u, 18446744073709551615ull};
    const double doubles[2] = {0.5, 2.0};
    // 65 bytes are one more than a text line holds. 0x0F shows that the leading zero of a byte is
    // written, and 0xAB sets the top bit, which would be a negative number in a signed char.
    std::vector<char> bytes(65);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i == 64 ? 0xAB : 0x0F);

    // Size counts characters for a string and bytes for binary data, elements for a list, and 1
    // for a single number. An empty list keeps its kind with size 0, while a null value has kind
    // 0.
    struct Case
    {
        const char* what;
        gable_value_t value;
        uint32_t type;
        uint64_t size;
        std::string text;
    };
    const Case cases[] = {
        {"null", gableValue_create(), 0, 0, ""},
        {"int32", gableValue_create_int32(7), 3, 1, "7"},
        {"uint64", gableValue_create_uint64(9), 4, 1, "9"},
        {"float", gableValue_create_float(1.5f), 5, 1, "1.5"},
        {"double", gableValue_create_double(-2.25), 6, 1, "-2.25"},
        {"bool", gableValue_create_bool(true), 2, 1, "true"},
        {"string", gableValue_create_c_str("abc"), 1, 3, "abc"},
        {"int32 list", gableValue_create_vec_int32_t(ints, 3), 3, 3, "1\t2\t-3"},
        {"uint32 list", gableValue_create_vec_uint32_t(uints, 2), 3, 2, "1\t-1"},
        {"uint64 list", gableValue_create_vec_uint64_t(longs, 2), 4, 2, "5\t18446744073709551615"},
        {"double list", gableValue_create_vec_double(doubles, 2), 6, 2, "0.5\t2"},
        {"empty float list", gableValue_create_vec_float(nullptr, 0), 5, 0, ""},
        {"binary", gableValue_create_vec_char(bytes.data(), 65), 7, 65, "checked below"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The case is const, but release needs a handle it can set to null, so a local copy is
        // used. The objects are created together with the table and released one by one here.
        gable_value_t v = c.value;
        EXPECT_EQ(gableValue_type(v), c.type);
        EXPECT_EQ(gableValue_size(v), c.size);
        if (c.type != 7) {
            EXPECT_EQ(text(v), c.text);
        }
        gableValue_release(&v);
        EXPECT_EQ(v, nullptr);
    }

    // Binary: two lower-case hex digits a byte, a line break after 64 bytes.
    OwnedValue binary(gableValue_create_vec_char(bytes.data(), 65));
    std::string expected;
    for (int i = 0; i < 64; ++i)
        expected += "0f";
    expected += "\nab";
    EXPECT_EQ(text(binary.v), expected);
}

TEST(ValueCApiTest, TypedGettersPointAtTheStoredDataAndCopiesAreDeep)
{
    OwnedValue seven(gableValue_create_int32(7));
    ASSERT_NE(gableValue_get_int32(seven.v), nullptr);
    EXPECT_EQ(*gableValue_get_int32(seven.v), 7);
    // Another kind, or an empty list, gives no pointer.
    EXPECT_EQ(gableValue_get_double(seven.v), nullptr);
    OwnedValue empty(gableValue_create_vec_float(nullptr, 0));
    EXPECT_EQ(gableValue_get_float(empty.v), nullptr);

    // The zero in the middle would end a C string, so both sides are built with an explicit length
    // of 3.
    const char withZero[] = {'a', '\0', 'b'};
    OwnedValue bin(gableValue_create_vec_char(withZero, 3));
    EXPECT_EQ(std::string(gableValue_get_binary(bin.v), 3), std::string(withZero, 3));

    OwnedValue s(gableValue_create_c_str("abc"));
    OwnedValue copy(gableValue_copy(s.v));
    // Different addresses with equal text show that the copy has storage of its own.
    EXPECT_NE(gableValue_get_c_str(copy.v), gableValue_get_c_str(s.v));
    EXPECT_STREQ(gableValue_get_c_str(copy.v), "abc");
    // A null handle is a valid argument here and reads like a null value.
    EXPECT_EQ(gableValue_type(nullptr), 0u);
    EXPECT_EQ(gableValue_size(nullptr), 0u);
}

TEST(ValueCApiTest, BoolReadingTakesOnlyTheLowerCaseWordsAndNumbers)
{
    struct Case
    {
        gable_value_t v;
        bool expected;
    };
    // Any number tried other than 0 reads as true, 3 included. Among strings case matters: true is
    // accepted and True is not.
    for (const Case& c : {Case{gableValue_create_c_str("true"), true}, Case{gableValue_create_c_str("yes"), true},
                          Case{gableValue_create_c_str("on"), true}, Case{gableValue_create_c_str("1"), true},
                          Case{gableValue_create_c_str("True"), false}, Case{gableValue_create_c_str("off"), false},
                          Case{gableValue_create_int32(3), true}, Case{gableValue_create_int32(0), false},
                          Case{gableValue_create_uint64(1), true}, Case{gableValue_create_bool(true), true},
                          Case{gableValue_create(), false}}) {
        gable_value_t v = c.v;
        EXPECT_EQ(gableValue_get_bool(v), c.expected) << takeChars(gableValue_toString(v));
        gableValue_release(&v);
    }
}

TEST(ValueCApiTest, ColourAndTableValuesHoldCopiesAndLendThem)
{
    gable_tricolor_t colour = gableTriColor_create_enum(2, 10.f, 20.f, 30.f);
    OwnedValue cv(gableValue_create_tricolor(colour));
    // Changed after the value was made: the value must still hold 10, 20, 30, which proves that it
    // took a copy.
    gableTriColor_setCoord(colour, 0.f, 0.f, 0.f);
    EXPECT_EQ(gableValue_type(cv.v), 8u);
    // Lent by the value, so it is not released here; colour is the test's own and is.
    gable_tricolor_t held = gableValue_get_color(cv.v);
    ASSERT_NE(held, nullptr);
    EXPECT_FLOAT_EQ(gableTriColor_coords(held)[1], 20.f);
    EXPECT_EQ(text(cv.v), "10 20 30 sRGB");
    gableTriColor_release(&colour);

    gable_tablevalue_t table = gableTableValue_create();
    OwnedValue one(gableValue_create_int32(1));
    // Inserting at row 1 of an empty table creates rows 0 and 1. The size of a table value is its
    // row count, hence 2 below. Clearing the source afterwards must not reach the table inside the
    // value.
    gableTableValue_insert(table, "c", 1, one.v);
    OwnedValue tv(gableValue_create_table(table));
    gableTableValue_clear(table);
    EXPECT_EQ(gableValue_type(tv.v), 9u);
    EXPECT_EQ(gableValue_size(tv.v), 2u);
    EXPECT_EQ(text(tv.v), "");
    ASSERT_NE(gableValue_get_table(tv.v), nullptr);
    EXPECT_EQ(gableTableValue_numRows(gableValue_get_table(tv.v)), 2u);
    // A copy of a table value shares its table.
    OwnedValue tcopy(gableValue_copy(tv.v));
    EXPECT_EQ(gableValue_get_table(tcopy.v), gableValue_get_table(tv.v));
    EXPECT_EQ(gableValue_get_table(one.v), nullptr);
    EXPECT_EQ(gableValue_get_color(one.v), nullptr);
    gableTableValue_release(&table);
    EXPECT_EQ(table, nullptr);
}

TEST(TableValueCApiTest, ColumnsAndRowsGrowShrinkAndAnswerOutOfRangeWithNull)
{
    gable_tablevalue_t t = gableTableValue_create();
    OwnedValue v(gableValue_create_double(4.5));

    // insert on an empty table: one column, rows up to the given one.
    gableTableValue_insert(t, "x", 2, v.v);
    EXPECT_EQ(gableTableValue_numColumns(t), 1u);
    EXPECT_EQ(gableTableValue_numRows(t), 3u);
    for (uint32_t row : {0u, 1u}) {
        OwnedValue cell(gableTableValue_get(t, 0, row));
        EXPECT_EQ(gableValue_type(cell.v), 0u);
    }
    OwnedValue third(gableTableValue_get_byColName(t, "x", 2));
    EXPECT_DOUBLE_EQ(gableValue_get_double(third.v)[0], 4.5);

    // Columns: existing names keep their index; a new one has null cells.
    EXPECT_EQ(gableTableValue_addColumn(t, "x"), 0u);
    EXPECT_EQ(gableTableValue_addColumn(t, "y"), 1u);
    EXPECT_EQ(gableTableValue_numColumns(t), 2u);
    EXPECT_TRUE(gableTableValue_hasColumn(t, "y"));
    // A missing name gives the largest 32-bit number, since 0 is a valid index.
    EXPECT_EQ(gableTableValue_columnIndex(t, "nope"), 0xFFFFFFFFu);
    EXPECT_EQ(takeChars(gableTableValue_columnName(t, 1)), "y");
    OwnedValue newCell(gableTableValue_get(t, 1, 2));
    EXPECT_EQ(gableValue_type(newCell.v), 0u);

    // Out of range: null cells, refused sets.
    OwnedValue past(gableTableValue_get(t, 0, 3));
    EXPECT_EQ(gableValue_type(past.v), 0u);
    OwnedValue pastColumn(gableTableValue_get_byColName(t, "nope", 0));
    EXPECT_EQ(gableValue_type(pastColumn.v), 0u);
    EXPECT_FALSE(gableTableValue_set(t, 5, 0, v.v));
    EXPECT_FALSE(gableTableValue_set(t, 0, 3, v.v));
    // This cell in column y serves as a marker: the row changes below are followed by looking for
    // its double (code 6).
    EXPECT_TRUE(gableTableValue_set(t, 1, 0, v.v));
    // Unlike insert, setting by an unknown column name does not add the column, so the count stays
    // at 2.
    gableTableValue_set_bycolName(t, "nope", 0, v.v);
    EXPECT_EQ(gableTableValue_numColumns(t), 2u);

    // Rows: insert before, append at the end, nothing past the end.
    gableTableValue_insertRows(t, 0, 2);
    EXPECT_EQ(gableTableValue_numRows(t), 5u);
    OwnedValue moved(gableTableValue_get(t, 1, 2));
    EXPECT_EQ(gableValue_type(moved.v), 6u);
    // Position 5 equals the row count, which appends. With six rows, position 7 is past the end
    // and is ignored, as is a request for 0 rows.
    gableTableValue_insertRows(t, 5, 1);
    EXPECT_EQ(gableTableValue_numRows(t), 6u);
    gableTableValue_insertRows(t, 7, 1);
    gableTableValue_insertRows(t, 0, 0);
    EXPECT_EQ(gableTableValue_numRows(t), 6u);
    // Removing row 0 moves the marker up from row 2 to row 1, while row 99 does not exist and
    // changes nothing: six rows become five.
    gableTableValue_removeRow(t, 0);
    gableTableValue_removeRow(t, 99);
    EXPECT_EQ(gableTableValue_numRows(t), 5u);
    OwnedValue up(gableTableValue_get(t, 1, 1));
    EXPECT_EQ(gableValue_type(up.v), 6u);
    gableTableValue_resizeRows(t, 1);
    EXPECT_EQ(gableTableValue_numRows(t), 1u);

    // Taken before the table is emptied, so the counts checked at the end show that the copy is
    // independent. clearRows keeps the columns, and clear drops them too.
    gable_tablevalue_t copy = gableTableValue_copy(t);
    gableTableValue_clearRows(t);
    EXPECT_EQ(gableTableValue_numRows(t), 0u);
    EXPECT_EQ(gableTableValue_numColumns(t), 2u);
    gableTableValue_clear(t);
    EXPECT_EQ(gableTableValue_numColumns(t), 0u);
    EXPECT_EQ(gableTableValue_numRows(copy), 1u);
    EXPECT_EQ(gableTableValue_numColumns(copy), 2u);
    gableTableValue_release(&copy);
    gableTableValue_release(&t);
}

TEST(TriColorCApiTest, SpacesAreReadFromNamesAndWrittenAsText)
{
    struct Case
    {
        const char* name;
        int32_t code;
    };
    // Several spellings share a code: RGB with or without its leading space, and the short and
    // starred forms of Lab and Luv. The unknown name gets 3, linear RGB.
    for (const Case& c : {Case{"XYZ", 0}, Case{"xyY", 1}, Case{"sRGB", 2}, Case{" RGB", 3}, Case{"RGB", 3},
                          Case{"L*a*b*", 4}, Case{"Lab", 4}, Case{"Luv", 5}, Case{"L*u*v*", 5}, Case{"bogus", 3}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gableTriColor_spaceFromString(c.name), c.code);
        // Restarted for each case, so a warning from an earlier name cannot be counted for this
        // one.
        startNodeLog();
        gable_tricolor_t col = gableTriColor_create_name(c.name, 1.f, 2.f, 3.f);
        EXPECT_EQ(gableTriColor_space(col), c.code);
        gableTriColor_release(&col);
        // A name no space has is linear RGB, and the log says so.
        EXPECT_EQ(nodeLog().find("is no colour space name") != std::string::npos, std::string(c.name) == "bogus");
        // The host asks the same table whether a name is known.
        char* note = gableTriColor_unknownSpaceName(c.name);
        EXPECT_EQ(note != nullptr, std::string(c.name) == "bogus");
        freeCharArray(note);
    }
    EXPECT_EQ(gableTriColor_unknownSpaceName(""), nullptr);
    EXPECT_EQ(gableTriColor_unknownSpaceName(nullptr), nullptr);
    startNodeLog();
    gable_tricolor_t lower = gableTriColor_create_fromString("1 2 3 srgb");
    EXPECT_EQ(gableTriColor_space(lower), 3);
    gableTriColor_release(&lower);
    EXPECT_NE(nodeLog().find("\"srgb\" is no colour space name"), std::string::npos) << nodeLog();
    // The name of code 3 begins with a space, which is why the text form further down has two
    // spaces before RGB.
    EXPECT_STREQ(gableTriColor_spaceToString(3), " RGB");
    EXPECT_STREQ(gableTriColor_spaceToString(4), "L*a*b*");
    EXPECT_STREQ(gableTriColor_spaceToString(7), "");
    EXPECT_STREQ(gableTriColor_spaceToString(-1), "");

    gable_tricolor_t c = gableTriColor_create();
    // A new colour starts in XYZ (code 0) with 0.3333 as its first and 1.0 as its third
    // coordinate. The text tests recognise the default by the same values.
    EXPECT_EQ(gableTriColor_space(c), 0);
    EXPECT_FLOAT_EQ(gableTriColor_coords(c)[0], 0.3333f);
    EXPECT_FLOAT_EQ(gableTriColor_coords(c)[2], 1.0f);
    EXPECT_EQ(gableTriColor_setSpace_byName(c, "Luv"), 5);
    EXPECT_EQ(gableTriColor_space(c), 5);
    gableTriColor_setSpace_byEnum(c, 3);
    gableTriColor_setCoord(c, 0.5f, 1.f, 2.f);
    EXPECT_EQ(takeChars(gableTriColor_toString(c)), "0.5 1 2  RGB");
    // Copied while the space is still 3. The codes set on c below must not reach it, which the
    // last check confirms.
    gable_tricolor_t copy = gableTriColor_copy(c);
    // A code no space has is stored as given, and said: written without a
    // space name, the colour reads back as linear RGB.
    for (int32_t code : {9, -1}) {
        startNodeLog();
        gableTriColor_setSpace_byEnum(c, code);
        EXPECT_EQ(gableTriColor_space(c), code);
        const std::string log = nodeLog();
        EXPECT_NE(log.find("gableTriColor_setSpace_byEnum : " + std::to_string(code) +
                           " is no colour space code (0 XYZ, 1 xyY, 2 sRGB, 3 RGB, 4 L*a*b*, 5 L*u*v*)"),
                  std::string::npos)
            << log;
    }
    startNodeLog();
    // An unknown code does not stop creation: a colour is still returned and has to be released.
    // The log line names the creating function, not the setter.
    gable_tricolor_t odd = gableTriColor_create_enum(6, 1.f, 2.f, 3.f);
    EXPECT_NE(nodeLog().find("gableTriColor_create_enum : 6 is no colour space code"), std::string::npos);
    gableTriColor_release(&odd);
    gableTriColor_release(&c);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(gableTriColor_space(copy), 3);
    gableTriColor_release(&copy);
}

TEST(TriColorCApiTest, TextFormsReadBackOrFallBackToTheDefault)
{
    struct Case
    {
        const char* text;
        float first;
        int32_t space;
    };
    // Three numbers without a space name are read as linear RGB (3). Two numbers are too few, so
    // the whole text is dropped for the default colour: 1 2 gives 0.3333 in XYZ, not 1. Extra
    // blanks before the name are skipped.
    for (const Case& c : {Case{"1 2 3 sRGB", 1.f, 2}, Case{"4 5 6", 4.f, 3}, Case{"1 2", 0.3333f, 0},
                          Case{"", 0.3333f, 0}, Case{"7 8 9   Lab", 7.f, 4}}) {
        SCOPED_TRACE(c.text);
        gable_tricolor_t col = gableTriColor_create_fromString(c.text);
        EXPECT_FLOAT_EQ(gableTriColor_coords(col)[0], c.first);
        EXPECT_EQ(gableTriColor_space(col), c.space);
        gableTriColor_release(&col);
    }
}

} // namespace
