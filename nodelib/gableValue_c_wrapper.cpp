// The value and table-value families of the node library's C API: typed
// data handed to and read from parameters, raw data blocks and table cells.
#include <vector>

#include "nodelib/c_utils.h"

using namespace GableCApi;
using GableTypes::Value;
using Table = GableTypes::Value::Table;

namespace {

// Copies count elements, not bytes, out of the caller's array, so the caller may free or reuse its
// memory right after the call. A null pointer or a count of 0 gives an empty list and data is not
// read.
template <typename T>
std::vector<T> copyArray(const T* data, uint32_t count)
{
    return data && count ? std::vector<T>(data, data + count) : std::vector<T>();
}

// Gives C callers nullptr for an empty list, because data() of an empty vector may be a non-null
// pointer that must not be read.
template <typename T>
const T* elements(const std::vector<T>& list)
{
    return list.empty() ? nullptr : list.data();
}

// Moves the value to the heap and turns it into a handle. The caller owns the result and ends it
// with gableValue_release().
gable_value_t make(Value&& value)
{
    return ref(new Value(std::move(value)));
}

} // namespace

extern "C" {

// --- values ----------------------------------------------------------------

GABLE_NODE_C_API gable_value_t gableValue_create(void) { return make(Value()); }
GABLE_NODE_C_API gable_value_t gableValue_create_int32(int32_t v) { return make(Value(static_cast<int>(v))); }
GABLE_NODE_C_API gable_value_t gableValue_create_uint64(uint64_t v)
{
    // The cast names the constructor's type exactly: on platforms where uint64_t is unsigned long,
    // the plain argument would be a different type from unsigned long long.
    return make(Value(static_cast<unsigned long long>(v)));
}
GABLE_NODE_C_API gable_value_t gableValue_create_float(float v) { return make(Value(v)); }
GABLE_NODE_C_API gable_value_t gableValue_create_double(double v) { return make(Value(v)); }
GABLE_NODE_C_API gable_value_t gableValue_create_bool(bool v) { return make(Value(v)); }

GABLE_NODE_C_API gable_value_t gableValue_create_c_str(const char* text)
{
    // std::string must not be built from a null pointer, so null becomes an empty text.
    return make(Value(std::string(text ? text : "")));
}

GABLE_NODE_C_API gable_value_t gableValue_create_tricolor(gable_tricolor_t color)
{
    // A null handle still gives a value built from a colour, a default one, rather than an empty
    // value. A given colour is copied from a const object, so its handle stays the caller's to
    // release.
    return make(color ? Value(*cptr(color)) : Value(GableTypes::TriColor()));
}

GABLE_NODE_C_API gable_value_t gableValue_create_table(gable_tablevalue_t table)
{
    // As with colours, null stands for an empty table, and the handle passed in stays with the
    // caller.
    return make(table ? Value(*cptr(table)) : Value(Table()));
}

GABLE_NODE_C_API gable_value_t gableValue_create_vec_int32_t(const int32_t* data, uint32_t count)
{
    // The cast only renames the element type. It relies on int being 32 bits wide, so that count
    // means the same number of elements on both sides.
    std::vector<int> list = copyArray(reinterpret_cast<const int*>(data), count);
    return make(Value(std::move(list)));
}

GABLE_NODE_C_API gable_value_t gableValue_create_vec_uint32_t(const uint32_t* data, uint32_t count)
{
    return make(Value(copyArray(reinterpret_cast<const unsigned int*>(data), count)));
}

GABLE_NODE_C_API gable_value_t gableValue_create_vec_uint64_t(const uint64_t* data, uint32_t count)
{
    std::vector<unsigned long long> list = copyArray(reinterpret_cast<const unsigned long long*>(data), count);
    return make(Value(std::move(list)));
}

GABLE_NODE_C_API gable_value_t gableValue_create_vec_float(const float* data, uint32_t count)
{
    return make(Value(copyArray(data, count)));
}

GABLE_NODE_C_API gable_value_t gableValue_create_vec_double(const double* data, uint32_t count)
{
    return make(Value(copyArray(data, count)));
}

GABLE_NODE_C_API gable_value_t gableValue_create_vec_char(const char* data, uint32_t count)
{
    // The length comes from count, so zero bytes inside the block are kept: 'a', 0, 'b' with count
    // 3 stores three chars, where gableValue_create_c_str() would stop after the first.
    return make(Value(copyArray(data, count)));
}

GABLE_NODE_C_API gable_value_t gableValue_copy(gable_value_t value)
{
    // Copying null makes a new empty value, so the result needs releasing in this case too.
    return make(value ? Value(*cptr(value)) : Value());
}

// Takes the address of the handle so that it can be cleared after the delete. A second release
// through the same variable then does nothing, but other copies of the handle are left dangling.
GABLE_NODE_C_API void gableValue_release(gable_value_t* value)
{
    if (!value || !*value)
        return;
    delete ptr(*value);
    *value = nullptr;
}

GABLE_NODE_C_API uint32_t gableValue_type(gable_value_t value)
{
    return value ? static_cast<uint32_t>(cptr(value)->type()) : 0u;
}

GABLE_NODE_C_API uint64_t gableValue_size(gable_value_t value)
{
    return value ? cptr(value)->size() : 0u;
}

GABLE_NODE_C_API const int32_t* gableValue_get_int32(gable_value_t value)
{
    // Hands out a pointer to the list's elements without copying them, so the caller must not free
    // it. Null means a null handle or no int32 elements. The getters below for uint64, float,
    // double and binary follow the same pattern.
    return value ? reinterpret_cast<const int32_t*>(elements(cptr(value)->int32Data())) : nullptr;
}

GABLE_NODE_C_API const uint64_t* gableValue_get_uint64(gable_value_t value)
{
    return value ? reinterpret_cast<const uint64_t*>(elements(cptr(value)->uint64Data())) : nullptr;
}

GABLE_NODE_C_API const float* gableValue_get_float(gable_value_t value)
{
    return value ? elements(cptr(value)->floatData()) : nullptr;
}

GABLE_NODE_C_API const double* gableValue_get_double(gable_value_t value)
{
    return value ? elements(cptr(value)->doubleData()) : nullptr;
}

GABLE_NODE_C_API const char* gableValue_get_binary(gable_value_t value)
{
    return value ? elements(cptr(value)->binaryData()) : nullptr;
}

GABLE_NODE_C_API const char* gableValue_get_c_str(gable_value_t value)
{
    // A null handle gives an empty text here, not nullptr, unlike the array getters above.
    return value ? cptr(value)->stringData().c_str() : "";
}

GABLE_NODE_C_API bool gableValue_get_bool(gable_value_t value)
{
    return value && cptr(value)->toBool();
}

GABLE_NODE_C_API gable_tricolor_t gableValue_get_color(gable_value_t value)
{
    // The kind is checked before colorData() is touched, so a value of another kind gives null
    // instead of a colour.
    if (!value || cptr(value)->type() != Value::Color)
        return nullptr;
    // This is the address of the colour held inside the value, not a new object. It ends with the
    // value and must not be released on its own.
    return ref(&cptr(value)->colorData());
}

GABLE_NODE_C_API gable_tablevalue_t gableValue_get_table(gable_value_t value)
{
    if (!value || cptr(value)->type() != Value::TableList)
        return nullptr;
    // get() passes on the bare pointer without a share in the table. The value's smart pointer
    // still owns it, so this handle must not go to gableTableValue_release(). Use
    // gableTableValue_copy() for a table that has to outlive the value.
    return ref(cptr(value)->tableData().get());
}

GABLE_NODE_C_API char* gableValue_toString(gable_value_t value)
{
    // Even null gives a newly allocated empty string, so callers can treat the result the same way
    // in each case.
    if (!value)
        return newCharArray(std::string());
    bool ok = true;
    std::string text = cptr(value)->toString(&ok, 0, "\n");
    // A failed conversion gives an empty string, dropping any partial text. Callers cannot tell
    // this from a value whose text is empty.
    return newCharArray(ok ? text : std::string());
}

// --- table values -------------------------------------------------------------

GABLE_NODE_C_API gable_tablevalue_t gableTableValue_create(void) { return ref(new Table()); }

GABLE_NODE_C_API gable_tablevalue_t gableTableValue_copy(gable_tablevalue_t table)
{
    // Copies the table, or makes an empty one for null. The caller owns the result in both cases.
    return ref(table ? new Table(*cptr(table)) : new Table());
}

// For tables made by gableTableValue_create() or gableTableValue_copy(). The handle is cleared as
// in gableValue_release().
GABLE_NODE_C_API void gableTableValue_release(gable_tablevalue_t* table)
{
    if (!table || !*table)
        return;
    delete ptr(*table);
    *table = nullptr;
}

GABLE_NODE_C_API uint64_t gableTableValue_numColumns(gable_tablevalue_t table)
{
    return table ? cptr(table)->numColumns() : 0u;
}

GABLE_NODE_C_API uint32_t gableTableValue_numRows(gable_tablevalue_t table)
{
    return table ? static_cast<uint32_t>(cptr(table)->numRows()) : 0u;
}

GABLE_NODE_C_API char* gableTableValue_columnName(gable_tablevalue_t table, uint32_t column)
{
    if (!table)
        return newCharArray(std::string());
    return newCharArray(cptr(table)->columnName(column));
}

GABLE_NODE_C_API bool gableTableValue_hasColumn(gable_tablevalue_t table, const char* name)
{
    return table && name && cptr(table)->hasColumn(name);
}

GABLE_NODE_C_API uint32_t gableTableValue_columnIndex(gable_tablevalue_t table, const char* name)
{
    // A missing table or name is answered with npos. Compare with npos before using the result as
    // a column, since 0 is an ordinary index.
    return table && name ? cptr(table)->columnIndex(name) : Table::npos;
}

GABLE_NODE_C_API uint32_t gableTableValue_addColumn(gable_tablevalue_t table, const char* name)
{
    return table && name ? ptr(table)->addColumn(name) : Table::npos;
}

GABLE_NODE_C_API gable_value_t gableTableValue_get(gable_tablevalue_t table, uint32_t column, uint32_t row)
{
    // The cell comes back as a separate value that the caller must release. Writing to the table
    // takes gableTableValue_set(). A null table gives an empty value, not a null handle.
    return make(table ? cptr(table)->value(column, row) : Value());
}

GABLE_NODE_C_API bool gableTableValue_set(gable_tablevalue_t table, uint32_t column, uint32_t row, gable_value_t value)
{
    // False covers null handles as well as a refusal by the table itself. The value is passed as a
    // const object and stays the caller's.
    return table && value && ptr(table)->set(column, static_cast<uint64_t>(row), *cptr(value));
}

GABLE_NODE_C_API gable_value_t gableTableValue_get_byColName(gable_tablevalue_t table, const char* column, uint32_t row)
{
    return make(table && column ? cptr(table)->value(std::string(column), row) : Value());
}

GABLE_NODE_C_API void gableTableValue_set_bycolName(gable_tablevalue_t table, const char* column, uint32_t row,
                                                    gable_value_t value)
{
    // Any null argument makes this a silent no-op, and the table's own answer is not passed on.
    // gableTableValue_set() does return it, for callers that need to know.
    if (table && column && value)
        ptr(table)->set(std::string(column), static_cast<uint64_t>(row), *cptr(value));
}

GABLE_NODE_C_API void gableTableValue_insert(gable_tablevalue_t table, const char* column, uint32_t row,
                                             gable_value_t value)
{
    if (table && column && value)
        ptr(table)->insert(column, row, *cptr(value));
}

GABLE_NODE_C_API void gableTableValue_resizeRows(gable_tablevalue_t table, uint32_t count)
{
    if (table)
        ptr(table)->resizeRows(count);
}

GABLE_NODE_C_API void gableTableValue_insertRows(gable_tablevalue_t table, uint32_t position, uint32_t count)
{
    // A count of 0 ends here, before the table is touched.
    if (table && count)
        ptr(table)->insertRows(position, count);
}

GABLE_NODE_C_API void gableTableValue_removeRow(gable_tablevalue_t table, uint32_t row)
{
    // The braces make a list of one, since removeRows() takes a set of rows.
    if (table)
        ptr(table)->removeRows({row});
}

GABLE_NODE_C_API void gableTableValue_clear(gable_tablevalue_t table)
{
    if (table)
        ptr(table)->clear();
}

GABLE_NODE_C_API void gableTableValue_clearRows(gable_tablevalue_t table)
{
    if (table)
        ptr(table)->clearRows();
}

} // extern "C"
