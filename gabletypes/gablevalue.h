#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "gabletypes/tricolor.h"

namespace GableTypes {

// The tagged variant that carries every typed datum: node parameters, values
// of scene documents, table cells. Single numbers are one-item lists.
// Conversions never throw for bad content; they report through an optional
// success flag and return a defined fallback.
class Value {
public:
    // Kind codes; they are handed out through the node library's C API.
    // Both Value::String and Value::Type::String name a kind.
    enum Type : uint32_t {
        Null = 0,
        String = 1,
        Bool = 2,
        Int32List = 3,
        Uint64List = 4,
        FloatList = 5,
        DoubleList = 6,
        Binary = 7,
        Color = 8,
        TableList = 9,
    };

    // How float and double items are written as text.
    enum class Precision : int32_t {
        Default = 0,    // the stream's current format
        Scientific = 1, // scientific notation, 15 digits after the point
    };

    class Table;
    using TablePtr = std::shared_ptr<Table const>;

    Value();
    Value(bool v);
    Value(int v);
    Value(unsigned long long v);
    Value(float v);
    Value(double v);
    Value(std::array<float, 2> const& v);
    Value(std::array<float, 3> const& v);
    Value(std::array<float, 4> const& v);
    Value(std::array<float, 9> const& v);
    Value(std::array<double, 3> const& v);
    Value(std::array<int, 3> const& v);
    Value(TriColor const& v);
    Value(char const* v); // must not be null
    Value(std::string const& v);
    Value(std::string&& v);
    Value(std::vector<int> const& v);
    Value(std::vector<int>&& v);
    Value(std::vector<unsigned int> const& v); // bits reinterpreted as signed
    Value(std::vector<unsigned long long> const& v);
    Value(std::vector<unsigned long long>&& v);
    Value(std::vector<float> const& v);
    Value(std::vector<float>&& v);
    Value(std::vector<double> const& v);
    Value(std::vector<double>&& v);
    Value(std::vector<double> const& v, Precision precision);
    Value(std::vector<double>&& v, Precision precision);
    Value(std::vector<char> const& v);
    Value(std::vector<char>&& v);
    Value(TablePtr const& table); // shares the table; must not be null
    Value(Table const& table);    // a deep copy under a new shared pointer

    Value(Value const& other);
    Value(Value&& other) noexcept;
    Value& operator=(Value const& other);
    Value& operator=(Value&& other) noexcept;
    ~Value();

    Type type() const { return m_type; }
    Precision precision() const { return m_precision; }
    void setPrecision(Precision precision) { m_precision = precision; }
    bool isNull() const { return m_type == Null; }

    // Bytes of a string, items of a list, bytes of a binary value, rows of a
    // table, 1 for a bool or colour, 0 for Null.
    uint32_t size() const;

    // The text form. *ok tells whether the kind has one (a table has none).
    // List items are separated by TABs, with lineSeparator before item i when
    // perLine > 0 and i is a multiple of perLine; binary values are written
    // as hex digit pairs broken every 64 bytes. The stream's precision and
    // flags are restored afterwards. With roundTrip, float and double items
    // (a colour's components too) of the default precision are written in
    // the shortest form that reads back to the same number, as a document
    // needs them; otherwise in the stream's format.
    void writeString(std::ostream* stream, bool* ok = nullptr, int perLine = 0,
                     std::string const& lineSeparator = "\n", bool roundTrip = false) const;
    std::string toString(bool* ok = nullptr, int perLine = 0,
                         std::string const& lineSeparator = "\n") const;
    bool operator==(char const* text) const;

    // Conversions into the representation a caller wants.
    bool toBool(bool* ok = nullptr) const;
    std::vector<char> toBinary(bool* ok = nullptr) const;
    TriColor toColor(bool* ok = nullptr) const;
    TablePtr toTableList(bool* ok = nullptr) const;
    std::vector<int> toIntList(bool* ok = nullptr) const;
    std::vector<unsigned int> toUIntList(bool* ok = nullptr) const;
    std::vector<unsigned long long> toUint64List(bool* ok = nullptr) const;
    std::vector<float> toFloatList(bool* ok = nullptr) const;
    std::vector<double> toDoubleList(bool* ok = nullptr) const;
    // As the to... forms, but a list of the matching kind is moved out (the
    // value keeps its kind with an empty list). Call on an rvalue:
    // std::move(v).peekFloatList(&ok).
    std::vector<int> peekIntList(bool* ok = nullptr) &&;
    std::vector<float> peekFloatList(bool* ok = nullptr) &&;
    std::vector<double> peekDoubleList(bool* ok = nullptr) &&;
    // One number; instances for double, float, int and unsigned int.
    template <typename T>
    T toNumber(bool* ok = nullptr, T defaultValue = T()) const;
    // A fixed-size vector; instance for three floats.
    template <typename T, std::size_t N>
    std::array<T, N> toVec(bool* ok = nullptr) const;

    // Joins other onto this value; false when this kind takes no appending.
    bool append(Value&& other);
    // Stores other converted to this value's kind (the kind never changes);
    // returns the conversion's success.
    bool setValueKeepType(Value const& other);

    // Read-only access to the payload without copying. A kind other than the
    // one asked for gives a reference to an empty object.
    std::string const& stringData() const;
    bool boolData() const;
    std::vector<int> const& int32Data() const;
    std::vector<unsigned long long> const& uint64Data() const;
    std::vector<float> const& floatData() const;
    std::vector<double> const& doubleData() const;
    std::vector<char> const& binaryData() const;
    TriColor const& colorData() const;
    TablePtr const& tableData() const; // null for another kind

    // Internal helpers of the constructors and assignments.
    void dealloc();
    void copyAlloc(Value const& other);
    void moveAlloc(Value&& other);

private:
    template <typename T>
    std::vector<T> stringToVector(bool* ok) const;

    union Payload {
        Payload() {}
        ~Payload() {}
        std::string s;
        bool b;
        std::vector<int> i32;
        std::vector<unsigned long long> u64;
        std::vector<float> f;
        std::vector<double> d;
        std::vector<char> bin;
        TriColor color;
        TablePtr table;
    };

    Type m_type;
    Payload m_payload;
    Precision m_precision;
};

// Named columns and rows of Value cells. Inside a TableList value the table
// is shared and read-only.
class Value::Table {
public:
    static constexpr uint32_t npos = 4294967295u;

    Table();
    Table(std::initializer_list<std::string> columnNames); // distinct names
    Table(Table const&) = default;
    Table(Table&&) = default;
    Table& operator=(Table const&) = default;
    Table& operator=(Table&&) = default;
    ~Table();

    uint32_t numColumns() const { return static_cast<uint32_t>(columnNames.size()); }
    uint64_t numRows() const { return rows.size(); }
    // Throws std::out_of_range for a missing column.
    std::string const& columnName(uint32_t column) const;
    bool hasColumn(std::string const& name) const;
    // npos (4294967295) when there is no such column.
    uint32_t columnIndex(std::string const& name) const;
    // Appends a column (every row gets a Null cell); an existing name changes
    // nothing. Returns the column's index.
    uint32_t addColumn(std::string const& name);

    // A copy of the cell; Null when it does not exist.
    Value value(uint32_t column, uint64_t row) const;
    Value value(std::string const& column, uint64_t row) const;
    // The cell itself; throws std::out_of_range when it does not exist.
    Value const& at(uint32_t column, uint64_t row) const;
    Value const& at(std::string const& column, uint64_t row) const;
    // Copy-assigns the cell; false (nothing changed) when it does not exist.
    bool set(uint32_t column, uint64_t row, Value const& value);
    // Copy-assigns the cell when it exists; otherwise does nothing.
    void set(std::string const& column, uint64_t row, Value const& value);
    // Adds the column and rows as needed, then sets the cell.
    void insert(std::string const& column, uint32_t row, Value const& value);

    void resizeRows(uint64_t count);
    // count Null rows before row position (at the end for numRows()); nothing
    // when the position is beyond the end.
    void insertRows(uint64_t position, uint64_t count);
    // Removes the listed rows; indices beyond the end and repeats are
    // ignored; the other rows keep their order.
    void removeRows(std::vector<uint64_t> const& rowIndices);
    void clearRows();
    void clear();

private:
    std::unordered_map<std::string, uint32_t> nameIndex;
    std::vector<std::string> columnNames;
    std::vector<std::vector<Value>> rows;
};

extern template float Value::toNumber<float>(bool*, float) const;
extern template double Value::toNumber<double>(bool*, double) const;
extern template int Value::toNumber<int>(bool*, int) const;
extern template unsigned int Value::toNumber<unsigned int>(bool*, unsigned int) const;
extern template std::array<float, 3> Value::toVec<float, 3>(bool*) const;

// The numbers of a text read one after the other by the classic-locale
// stream (white space between them skipped as std::ws skips it): the
// reading of every list conversion of text. Empty, with *ok false, when the
// stream refuses an item or the text holds none. For int, unsigned int,
// unsigned long long, float and double.
template <typename T>
std::vector<T> streamReadList(const std::string& text, bool* ok);

} // namespace GableTypes
