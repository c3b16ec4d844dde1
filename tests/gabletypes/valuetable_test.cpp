/*
 * Checks the table type nested in Value: how columns are named and found, how rows come and go,
 * and what happens outside its bounds. The row tests start from numbered(), which leaves "other"
 * unwritten, and ids() reads the rows back so that a wrong shift shows as a wrong number. Each
 * test builds its own tables, so none depends on another.
 */
#include "gabletypes/gablevalue.h"

#include <gtest/gtest.h>

#include <stdexcept>

using GableTypes::Value;

namespace {

// A table whose column "id" holds the row's original number.
Value::Table numbered(uint64_t rows)
{
    Value::Table t{"id", "other"};
    for (uint64_t r = 0; r < rows; ++r)
        t.insert("id", static_cast<uint32_t>(r), Value(static_cast<int>(r)));
    return t;
}

// A cell without a number reads as -1, the fallback given to toNumber, which is how rows made by
// insertRows() show.
std::vector<int> ids(Value::Table const& t)
{
    std::vector<int> out;
    for (uint64_t r = 0; r < t.numRows(); ++r)
        out.push_back(t.value("id", r).toNumber<int>(nullptr, -1));
    return out;
}

} // namespace

TEST(ValueTable, ColumnsAndLookup)
{
    Value::Table t{"a", "b", "c"};
    EXPECT_EQ(t.numColumns(), 3u);
    EXPECT_EQ(t.numRows(), 0u);
    EXPECT_EQ(t.columnIndex("b"), 1u);
    EXPECT_EQ(t.columnIndex("zz"), 4294967295u);
    EXPECT_EQ(t.columnName(2), "c");
    EXPECT_THROW(t.columnName(3), std::out_of_range);

    t.resizeRows(2);
    t.set(0, 1, Value("keep"));
    // A name already present returns its index, 1, and leaves the cells alone; the new "d" gets
    // index 3 and a Null cell in both rows.
    EXPECT_EQ(t.addColumn("b"), 1u);
    EXPECT_EQ(t.numColumns(), 3u);
    EXPECT_EQ(t.addColumn("d"), 3u);
    for (uint64_t r = 0; r < 2; ++r)
        EXPECT_EQ(t.at("d", r).type(), Value::Null);
    EXPECT_EQ(t.value(0, 1).stringData(), "keep");
}

TEST(ValueTable, MissingCells)
{
    Value::Table t{"a", "b", "c"};
    t.resizeRows(1);
    // Arguments are column, then row: with one row, (5, 0) misses the column and (0, 1) the row.
    // value() answers Null for both, where at() throws.
    EXPECT_EQ(t.value(5, 0).type(), Value::Null);
    EXPECT_EQ(t.value(0, 1).type(), Value::Null);
    EXPECT_EQ(t.value("none", 0).type(), Value::Null);
    EXPECT_THROW(t.at(5, 0), std::out_of_range);
    EXPECT_THROW(t.at(0, 1), std::out_of_range);
    EXPECT_THROW(t.at("none", 0), std::out_of_range);
    EXPECT_FALSE(t.set(5, 0, Value(1)));
    EXPECT_FALSE(t.set(0, 1, Value(1)));
    t.set("none", 0, Value(1)); // ignored
    EXPECT_EQ(t.numColumns(), 3u);
    EXPECT_TRUE(t.set(2, 0, Value(std::vector<double>{1}, Value::Precision::Scientific)));
    EXPECT_EQ(t.at(2, 0).precision(), Value::Precision::Scientific);
}

TEST(ValueTable, InsertGrowsColumnsAndRows)
{
    Value::Table t;
    // Row 3 of an empty table makes rows 0 to 3, the first three Null.
    t.insert("x", 3, Value(9));
    EXPECT_EQ(t.numColumns(), 1u);
    EXPECT_EQ(t.numRows(), 4u);
    EXPECT_EQ(t.at("x", 3).toNumber<int>(), 9);
    for (uint64_t r = 0; r < 3; ++r)
        EXPECT_TRUE(t.at(0, r).isNull());
    t.insert("y", 1, Value("v"));
    EXPECT_EQ(t.numRows(), 4u);
    EXPECT_EQ(t.at("y", 1).stringData(), "v");
}

TEST(ValueTable, RowInsertionAndRemoval)
{
    struct Case {
        char const* name;
        std::vector<uint64_t> remove;
        std::vector<int> expected;
    };
    // Indices count rows as they were before the call, and repeats or ones past the end are
    // ignored: {3, 1, 1, 99} takes rows 1 and 3 of five.
    Case const cases[] = {
        {"unordered with repeats and beyond", {3, 1, 1, 99}, {0, 2, 4}},
        {"none", {}, {0, 1, 2, 3, 4}},
        {"all", {4, 3, 2, 1, 0}, {}},
        {"last", {4}, {0, 1, 2, 3}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Value::Table t = numbered(5);
        t.removeRows(c.remove);
        EXPECT_EQ(ids(t), c.expected);
        EXPECT_EQ(t.numColumns(), 2u);
    }

    Value::Table t = numbered(3);
    t.insertRows(3, 2); // at the end
    EXPECT_EQ(ids(t), (std::vector<int>{0, 1, 2, -1, -1}));
    t.insertRows(6, 2); // beyond the end: nothing
    EXPECT_EQ(t.numRows(), 5u);
    t.insertRows(1, 1);
    EXPECT_EQ(ids(t), (std::vector<int>{0, -1, 1, 2, -1, -1}));
    t.insertRows(0, 0);
    EXPECT_EQ(t.numRows(), 6u);
    for (uint64_t r = 0; r < t.numRows(); ++r)
        EXPECT_EQ(t.value(1, r).type(), Value::Null);
}

TEST(ValueTable, ResizeAndClear)
{
    Value::Table t = numbered(3);
    t.resizeRows(0);
    EXPECT_EQ(t.numRows(), 0u);
    EXPECT_TRUE(t.hasColumn("id"));
    t.resizeRows(2);
    t.clearRows();
    EXPECT_EQ(t.numRows(), 0u);
    EXPECT_EQ(t.numColumns(), 2u);
    t.resizeRows(2);
    // Unlike clearRows(), this drops the columns too, so the next one added gets index 0 again.
    t.clear();
    EXPECT_EQ(t.numRows(), 0u);
    EXPECT_EQ(t.numColumns(), 0u);
    EXPECT_FALSE(t.hasColumn("id"));
    EXPECT_EQ(t.addColumn("new"), 0u);
}

TEST(ValueTable, NestedTableCellsAreShared)
{
    Value inner(Value::Table{"q"});
    Value::Table outer{"t"};
    outer.insert("t", 0, inner);
    Value::Table copy(outer);
    // Equal addresses show that copying the outer table does not copy the inner one.
    EXPECT_EQ(copy.at(0, 0).tableData().get(), inner.tableData().get());
}
