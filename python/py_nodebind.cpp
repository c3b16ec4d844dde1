// Names, documentation, value conversions and accessor bodies of the typed
// node classes.

#include "py_nodebind.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <unordered_map>

// The documentation site of the node reference: pages follow
// <base><edition>-docs/reference/nodes/<page>.html.
#ifndef GABLE_PYTHON_NODE_DOC_BASE
#define GABLE_PYTHON_NODE_DOC_BASE "https://docs.gable.invalid/gable-"
#endif

namespace GableNode
{

// ---------------------------------------------------------------------------
// names and documentation

void toPythonIdentifier(std::string& text)
{
    // Each listed character, the trailing space included, turns into one underscore, so the text
    // keeps its length: "a b-c" becomes "a_b_c". Characters outside the list, such as a dot, stay.
    static const char replaced[] = "\\/:?\"<>|-%^{}[]&* ";
    // strchr also matches the terminating zero of its search string, so a zero character inside
    // the text has to be excluded before the lookup.
    for (char& c : text)
        if (c != '\0' && std::strchr(replaced, c))
            c = '_';
}

// Works on a copy: the replacement of toPythonIdentifier runs first, then the first character is
// uppercased, so "metal paint" gives "Metal_paint". An empty name stays empty.
std::string capitalisedIdentifier(const std::string& rawName)
{
    std::string identifier = rawName;
    toPythonIdentifier(identifier);
    if (!identifier.empty())
        identifier[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(rawName[0])));
    return identifier;
}

// Keeps the case of the child's name. The accessor names below uppercase the first letter
// themselves, since there it follows "get" or "set".
std::string childIdentifier(const nodes::Node& child)
{
    std::string identifier = child.name();
    toPythonIdentifier(identifier);
    return identifier;
}

namespace
{
// Takes the text by value and edits that copy. The cast to unsigned char is needed because toupper
// is undefined for negative char values, which bytes of UTF-8 text can be.
std::string upperFirst(std::string text)
{
    if (!text.empty())
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

// Node classes whose reference page has another key; an empty page means the
// class has none.
const std::unordered_map<std::string, std::string> nodeDocAliases = {
    {"avspectrum/table", "avspectrum"},
    {"avspectrum/linked", ""},
    {"bsdf/lambertian_transmitter", "bsdf/lambertiantransmitter"},
    {"colloid/default", "colloid"},
    {"colloid/linked", ""},
    {"dielectricfunc/na", "dielectricfunc/absorbance"},
    {"dielectricfunc/nk", "dielectricfunc/complex"},
    {"emitter/linked", ""},
    {"environment/black", ""},
    {"filter/linked", ""},
    {"filter/purkinje", ""},
    {"filtershader/linked", ""},
    {"instrument/fouriercam", ""},
    {"intlaw/mm44", ""},
    {"intlaw/linked", ""},
    {"material/axf_svbrdf", "material/axf-svbrdf"},
    {"material/clone", ""},
    {"material/multi", ""},
    {"normalshader/blend", "normalshader/blendnormal"},
    {"normalshader/switch", "normalshader/switchnormal"},
    {"normalshader/uniform", "normalshader/uniformnormal"},
    {"normalshader/linked", ""},
    {"output/linked", ""},
    {"output/special", "output/specialdisplay"},
    {"roughness/linked", ""},
    {"scattering/linked", ""},
    {"scalarshader/linked", ""},
    {"sensor/linked", ""},
    {"setup/default", "setup"},
    {"setup/linked", ""},
    {"spectrum/cie_xyz", "spectrum/cie-xyz"},
    {"spectrum/triangle", ""},
    {"spectrum/linked", ""},
    {"text/default", ""},
};
} // namespace

// A child named "base layer" gives "getBase_layer": spaces are replaced first, then the first
// letter is raised and the prefix put in front.
std::string childGetterName(const nodes::Node& child) { return "get" + upperFirst(childIdentifier(child)); }
std::string childSetterName(const nodes::Node& child) { return "set" + upperFirst(childIdentifier(child)); }

// Builds the reStructuredText docstring of a node class. The key serves as the page path unless
// the alias table replaces it: "material/axf_svbrdf" leads to the page "material/axf-svbrdf", and
// "emitter/linked" to no page at all, which leaves the bare class name.
std::string nodeDocString(const std::string& className, const std::string& key)
{
    std::string page = key;
    // Uses find because a key that is absent from the table means something else than one with an
    // empty page: the absent key is itself the page.
    const auto alias = nodeDocAliases.find(key);
    if (alias != nodeDocAliases.end())
        page = alias->second;
    if (page.empty())
        return className;
    const std::string link = std::string(GABLE_PYTHON_NODE_DOC_BASE) + "2024-docs/reference/nodes/" + page + ".html";
    // The blank lines and the four-space indent are syntax: they make the iframe the body of the
    // raw directive. Without the indent the tag would end up as plain text in the docs.
    return "**" + className + "**\n\n.. raw:: html\n\n    <iframe id=\"" + className + "\" src=\"" + link +
           "\" loading=\"lazy\" alt=\"" + link + "\"></iframe>\n";
}

// ---------------------------------------------------------------------------
// arrays

py::array boolVectorToNumpy(const std::vector<bool>& bits)
{
    // A vector<bool> may pack its elements as bits and has no bool buffer to point at, so each one
    // is widened to a byte, the element size of numpy's bool.
    auto* owned = new std::vector<uint8_t>(bits.begin(), bits.end());
    // The capsule becomes the base object of the array. The vector is deleted when the last array
    // or view that refers to it goes, so the data pointer stays valid for as long as Python can
    // reach it.
    py::capsule owner(owned, [](void* p) { delete static_cast<std::vector<uint8_t>*>(p); });
    // Giving an owner makes pybind11 wrap the buffer instead of copying it. The stride is one
    // byte, matching the widened elements.
    return py::array(py::dtype("bool"), {static_cast<py::ssize_t>(owned->size())}, {py::ssize_t(1)}, owned->data(),
                     owner);
}

py::array_t<float> squareToNumpy(std::vector<float>&& values, py::ssize_t rows)
{
    // Forces exactly rows * rows elements, because the array below reads that many whatever the
    // value held. With rows = 3 a value of 4 floats gets 5 zeros appended, and one of 12 floats
    // loses its last 3.
    values.resize(static_cast<size_t>(rows * rows), 0.f);
    // The vector moves to the heap so that its buffer outlives this call; the capsule then owns it
    // as in boolVectorToNumpy.
    auto* owned = new std::vector<float>(std::move(values));
    py::capsule owner(owned, [](void* p) { delete static_cast<std::vector<float>*>(p); });
    // Strides are in bytes and row-major: with rows = 3 and 4-byte floats, the next row is 12
    // bytes on and the next column 4.
    const py::ssize_t f = sizeof(float);
    return py::array_t<float>({rows, rows}, {rows * f, f}, owned->data(), owner);
}

// ---------------------------------------------------------------------------
// tables

py::dict tableToDict(gable_tablevalue_t table, const std::vector<gable_parameter_t>& columns)
{
    // The result maps column names to numpy arrays (numbers, bools) or lists (str, bytes), the
    // same forms that setTableColumn accepts. A null table gives an empty dict.
    py::dict d;
    if (!table)
        return d;
    const uint32_t rows = gableTableValue_numRows(table);
    const uint64_t count = gableTableValue_numColumns(table);
    // Definitions and table columns are paired by position, and the loop stops at the shorter of
    // the two, so columns[c] stays in range when the table has more columns than there are
    // definitions.
    for (uint64_t c = 0; c < count && c < columns.size(); ++c) {
        const py::str key(borrowedText(gableParameter_name(columns[c])));
        // The key gets an empty list before any cell is read, so a column with no rows, or with a
        // cell kind that the switches do not handle, still appears in the dict.
        d[key] = py::list();
        if (rows == 0)
            continue;
        // The kind of a column is known only once its cells are read, so a buffer of each kind
        // stands ready, prefilled with zeros or empty texts for rows that do not write to it.
        std::vector<int32_t> ints(rows, 0);
        std::vector<uint64_t> longs(rows, 0);
        std::vector<float> floats(rows, 0.f);
        std::vector<double> doubles(rows, 0.0);
        std::vector<bool> bools(rows, false);
        std::vector<std::string> texts(rows);
        std::vector<std::string> blocks(rows);
        // Holds the kind of the cell read last. After the loop it selects which of the buffers
        // becomes the column.
        uint32_t lastKind = 0;
        for (uint32_t r = 0; r < rows; ++r) {
            const Value cell(gableTableValue_get(table, static_cast<uint32_t>(c), r), false);
            lastKind = cell.type();
            switch (lastKind) {
            case 1:
            case 8:
                texts[r] = cell.toString();
                break;
            case 2:
                bools[r] = cell.toBool();
                break;
            case 3: {
                const auto v = cell.toInt32();
                // Conversions return a vector, which may be empty; the check keeps v[0] from
                // reading past its end and puts 0 in that row.
                ints[r] = v.empty() ? 0 : v[0];
                break;
            }
            case 4: {
                const auto v = cell.toUint64();
                longs[r] = v.empty() ? 0 : v[0];
                break;
            }
            case 5: {
                const auto v = cell.toFloat();
                floats[r] = v.empty() ? 0.f : v[0];
                break;
            }
            case 6: {
                const auto v = cell.toDouble();
                doubles[r] = v.empty() ? 0.0 : v[0];
                break;
            }
            case 7: {
                const auto v = cell.toBinary();
                // Copied by iterators and not as a C string, so that zero bytes inside the block
                // are kept.
                blocks[r] = std::string(v.begin(), v.end());
                break;
            }
            default:
                break;
            }
        }
        // Replaces the placeholder list with the filled buffer. Text and bytes turn into Python
        // lists, numbers and bools into arrays.
        switch (lastKind) {
        case 1:
        case 8: {
            py::list list;
            for (const std::string& t : texts)
                list.append(py::str(t));
            d[key] = list;
            break;
        }
        case 2:
            d[key] = boolVectorToNumpy(bools);
            break;
        case 3:
            // The buffer is handed over, not copied. That is fine here because the buffers are
            // declared anew for each column.
            d[key] = vectorToNumpy(std::move(ints));
            break;
        case 4:
            d[key] = vectorToNumpy(std::move(longs));
            break;
        case 5:
            d[key] = vectorToNumpy(std::move(floats));
            break;
        case 6:
            d[key] = vectorToNumpy(std::move(doubles));
            break;
        case 7: {
            py::list list;
            for (const std::string& b : blocks)
                list.append(py::bytes(b));
            d[key] = list;
            break;
        }
        default:
            break;
        }
    }
    return d;
}

namespace
{
// What a column definition lets its cells hold.
enum class ColumnKind { Integer, Real, Other };

// Maps parameter type codes, which are numbered differently from the value types in tableToDict:
// here 2 is a real, there 2 is a bool. A null definition and each other code give Other, for which
// the cell makers below apply looser checks.
ColumnKind columnKind(gable_parameter_t definition)
{
    switch (definition ? gableParameter_type(definition) : 0) {
    case 3: return ColumnKind::Integer;
    case 2: return ColumnKind::Real;
    default: return ColumnKind::Other;
    }
}

// 2^53: every integer up to it in magnitude is a double exactly.
constexpr double exactDoubleLimit = 9007199254740992.0;

// Writes the shape as Python prints a tuple: (5, 3) for two axes, and (5,) with the trailing comma
// for one.
std::string shapeText(const py::array& array)
{
    std::string text = "(";
    for (py::ssize_t i = 0; i < array.ndim(); ++i)
        text += (i ? ", " : "") + std::to_string(array.shape(i));
    return text + (array.ndim() == 1 ? ",)" : ")");
}

// The elements along the first axis of an array whose other extents are 1,
// in index order whatever the memory layout.
template <typename E>
std::vector<E> columnValues(const py::array& array)
{
    // The c_style flag yields a contiguous row-major copy when the source is strided or
    // transposed, so the plain pointer range below walks the elements in index order. For shape
    // (4, 1) size() is 4, one element a row.
    const auto flat = py::array_t<E, py::array::c_style | py::array::forcecast>::ensure(array);
    if (!flat)
        throw py::error_already_set();
    return std::vector<E>(flat.data(), flat.data() + flat.size());
}

// The cell of one integer of a column: exact, in the column's terms.
gable_value_t integerCell(long double v, ColumnKind kind, const std::string& name)
{
    // Only builds the exception; each use throws it, so that the compiler sees the branch end
    // there.
    const auto overflow = [&name](const char* why) {
        return std::overflow_error("column \"" + name + "\": " + why);
    };
    // Tested before any cast, since converting an out-of-range floating value to int32_t is
    // undefined behaviour.
    const bool fitsInt32 = v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
    switch (kind) {
    case ColumnKind::Integer:
        if (!fitsInt32)
            throw overflow("an integer column holds 32-bit integers");
        return gableValue_create_int32(static_cast<int32_t>(v));
    case ColumnKind::Real:
        // Beyond 2^53 neighbouring integers share a double: 9007199254740993 would come back as
        // 9007199254740992. Such input is refused instead of being rounded.
        if (v > exactDoubleLimit || v < -exactDoubleLimit)
            throw overflow("a real column holds integers exactly up to 2**53 only");
        return gableValue_create_double(static_cast<double>(v));
    case ColumnKind::Other:
        break;
    }
    // With no numeric definition to follow, the integer picks its own cell: int32 if it fits,
    // otherwise uint64 if not negative. So 7 gives an int32 cell, 3000000000 a uint64 cell, and
    // -3000000000 fits neither and raises.
    if (fitsInt32)
        return gableValue_create_int32(static_cast<int32_t>(v));
    if (v >= 0 && v <= static_cast<long double>(std::numeric_limits<uint64_t>::max()))
        return gableValue_create_uint64(static_cast<uint64_t>(v));
    throw overflow("no table cell holds this integer exactly");
}

// The cell of one real of a column.
gable_value_t realCell(double v, bool single, ColumnKind kind, const std::string& name)
{
    // Columns of kind Other let nan and infinities through; only integer and real columns refuse
    // them.
    if (kind != ColumnKind::Other && !std::isfinite(v))
        throw py::value_error("column \"" + name + "\": " + (std::isnan(v) ? "nan" : "an infinite value") +
                              " is no value of a numeric parameter");
    // Checks the range alone. The cell is still made as a float or double below, also for an
    // integer column.
    if (kind == ColumnKind::Integer &&
        (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()))
        throw std::overflow_error("column \"" + name + "\": an integer column holds 32-bit integers");
    // The single flag follows the numpy type the value came from, so a float32 column gives float
    // cells although the values travelled here as doubles.
    return single ? gableValue_create_float(static_cast<float>(v)) : gableValue_create_double(v);
}

// Writes one cell per row and takes over the handles: whatever it returns, the caller must not
// release or reuse them. The table must already have at least cells.size() rows. False means that
// a cell was null or that the table refused one; rows written before that stay written.
bool storeCells(gable_tablevalue_t table, uint32_t index, const std::vector<gable_value_t>& cells)
{
    bool stored = true;
    for (size_t i = 0; i < cells.size(); ++i) {
        // Every cell is released, also after a failure.
        Value cell(cells[i], false);
        // Once stored is false the short circuit skips further writes, but the loop runs on so
        // that each remaining handle still gets its owner and its release.
        stored = stored && cell.handle && gableTableValue_set(table, index, static_cast<uint32_t>(i), cell.handle);
    }
    return stored;
}

// The cells of a numpy column, checked against what the column holds.
std::vector<gable_value_t> arrayCells(const py::array& array, ColumnKind kind, uint32_t index,
                                      const std::string& name)
{
    std::vector<gable_value_t> cells;
    // A half-made column frees what it made.
    struct Guard
    {
        // A reference to the vector being filled, so the destructor also sees the cells added
        // after the guard was made. It acts when a cell maker throws halfway, for instance on the
        // fifth of ten integers being too large.
        std::vector<gable_value_t>& cells;
        bool done = false;
        ~Guard()
        {
            if (!done)
                for (gable_value_t& c : cells)
                    gableValue_release(&c);
        }
    } guard{cells};
    const py::dtype dtype = array.dtype();
    // The kind letter groups all widths of a type: int8 to int64 are 'i', the unsigned ones 'u'.
    // Each group is widened to its 64-bit type and then takes a single path.
    const char k = dtype.kind();
    const std::string dtypeName = py::str(dtype.attr("name"));
    if (k == 'b') {
        // Numpy bools would convert to 0 and 1 without complaint, so a numeric column has to
        // refuse them explicitly.
        if (kind != ColumnKind::Other)
            throw py::type_error("column \"" + name + "\": a bool array is no column of numbers");
        for (bool v : columnValues<bool>(array))
            cells.push_back(gableValue_create_bool(v));
    } else if (k == 'i') {
        for (int64_t v : columnValues<int64_t>(array))
            cells.push_back(integerCell(static_cast<long double>(v), kind, name));
    } else if (k == 'u') {
        for (uint64_t v : columnValues<uint64_t>(array))
            cells.push_back(integerCell(static_cast<long double>(v), kind, name));
    } else if (k == 'f' && (dtypeName == "float16" || dtypeName == "float32" || dtypeName == "float64")) {
        // Half and single precision values fit a float exactly and get float cells; float64 gets
        // double cells. Wider floats do not match the names tested above and fall to the error
        // below.
        const bool single = dtypeName != "float64";
        for (double v : columnValues<double>(array))
            cells.push_back(realCell(v, single, kind, name));
    } else {
        // Reached by the remaining dtypes, such as complex numbers, numpy strings and object
        // arrays.
        throw py::type_error("This numpy type " + dtypeName + " is not handle. In column " + std::to_string(index) +
                             " .If you want to pass an array of string or bytes, please use a list instead of a "
                             "numpy array");
    }
    // From here on the caller owns the handles. Without this line the guard would release the
    // cells that are being returned.
    guard.done = true;
    return cells;
}
// Only composes the message; both branches of setTableColumn throw it as a value error.
std::string rowCountsDiffer(const std::string& name, uint64_t rows, uint64_t count)
{
    return "Numbers of rows in columns differs: column \"" + name + "\" holds " + std::to_string(count) +
           " rows, the columns before it " + std::to_string(rows);
}
} // namespace

// Fills one column, already added to the table, from a list of str or bytes or from a numpy array.
// The first column with rows fixes the table's row count, and later ones must match it. Form,
// length and values are checked before the table is resized or written, so a refused column leaves
// the row count as it was. The definition sets the limits for numbers; lists do not consult it.
void setTableColumn(const py::handle& column, uint32_t index, gable_tablevalue_t table, gable_parameter_t definition,
                    const std::string& name)
{
    // Zero means that no column has given the table its rows yet, in which case this one decides.
    const uint32_t rows = gableTableValue_numRows(table);
    if (py::isinstance<py::list>(column)) {
        const py::list list = py::reinterpret_borrow<py::list>(column);
        const size_t n = list.size();
        // Row numbers and counts are passed on as uint32_t; a longer list would be cut off by the
        // casts below.
        if (n > std::numeric_limits<uint32_t>::max())
            throw std::overflow_error("column \"" + name + "\": a table holds at most 2**32 - 1 rows");
        if (rows != 0 && rows != n)
            throw py::value_error(rowCountsDiffer(name, rows, n));
        // An empty list has no first element to tell str from bytes. When the table already has
        // rows, the length test above reports the mismatch first.
        if (n == 0)
            throw py::index_error("list index out of range");
        const py::handle first = list[0];
        // The first element settles the kind of the whole list; the loop below holds the others to
        // it.
        const bool bytes = py::isinstance<py::bytes>(first);
        if (!bytes && !py::isinstance<py::str>(first))
            throw py::type_error("In column " + std::to_string(index) +
                                 " .If you want to pass an array of bool or numbers (float,double, int, ...), please "
                                 "use a numpy array instead");
        // A full pass before anything is made, so a list such as ["a", b"b"] raises while the
        // table is still unsized and no cell exists.
        for (size_t i = 0; i < n; ++i)
            if (bytes ? !py::isinstance<py::bytes>(list[i]) : !py::isinstance<py::str>(list[i]))
                throw py::type_error("A given list mixes types, which is not allowed (column \"" + name + "\")");
        if (rows == 0)
            gableTableValue_resizeRows(table, static_cast<uint32_t>(n));
        std::vector<gable_value_t> cells;
        cells.reserve(n);
        for (size_t i = 0; i < n; ++i) {
            // For a str this gives its UTF-8 text, for bytes the raw content.
            const std::string data = list[i].cast<std::string>();
            // Bytes are passed with their length, so zero bytes within them survive.
            cells.push_back(bytes ? gableValue_create_vec_char(data.data(), static_cast<uint32_t>(data.size()))
                                  : gableValue_create_c_str(data.c_str()));
        }
        // storeCells has released the cells by now, on success and on failure alike, so nothing is
        // left to free before the throw.
        if (!storeCells(table, index, cells))
            throw py::value_error("column \"" + name + "\": the table refused a value");
        return;
    }
    if (!py::isinstance<py::array>(column))
        throw py::type_error("column \"" + name + "\": a " +
                             std::string(py::str(py::type::handle_of(column).attr("__name__"))) +
                             " is no table column; give a numpy array (numbers, bools) or a list (str, bytes)");

    // Borrowed: the caller's reference keeps the array alive during the call.
    const py::array array = py::reinterpret_borrow<py::array>(column);
    // An array without axes, such as numpy.array(5), has no row count, and shape(0) below needs at
    // least one axis.
    if (array.ndim() == 0)
        throw py::index_error("invalid axis: 0 (ndim = 0)");
    const py::ssize_t count = array.shape(0);
    // Trailing axes of extent 1 are accepted: shape (5, 1) is five rows. Shape (5, 3) raises, as
    // the three values of a row have no single cell to go to.
    for (py::ssize_t i = 1; i < array.ndim(); ++i)
        if (array.shape(i) != 1)
            throw py::value_error("column \"" + name + "\": an array of shape " + shapeText(array) +
                                  " holds several values a row; a table cell holds one");
    if (static_cast<uint64_t>(count) > std::numeric_limits<uint32_t>::max())
        throw std::overflow_error("column \"" + name + "\": a table holds at most 2**32 - 1 rows");
    // With rows = 4 an array of 3 elements is refused here. An empty array passes only while the
    // table has no rows.
    if (rows != 0 && static_cast<py::ssize_t>(rows) != count)
        throw py::value_error(rowCountsDiffer(name, rows, static_cast<uint64_t>(count)));
    // The cells are made before the resize, so a value out of range raises with the table's row
    // count still untouched.
    const std::vector<gable_value_t> cells = arrayCells(array, columnKind(definition), index, name);
    if (rows == 0)
        gableTableValue_resizeRows(table, static_cast<uint32_t>(count));
    if (!storeCells(table, index, cells))
        throw py::value_error("column \"" + name + "\": the table refused a value");
}

// Adds the columns in the order in which the dict yields them, which need not be that of the
// definitions. Any exception destroys the table on the way out, so a caller gets a complete table
// or none; the returned optional is engaged whenever the function returns.
std::optional<Table> dictToTable(const py::dict& d, const std::vector<gable_parameter_t>& columns)
{
    // Only the columns the dict names go into the table: a column it leaves
    // out takes its definition's default in every row (the rule of the node
    // library for a column that a given table lacks).
    std::optional<Table> table(std::in_place);
    for (const auto& [key, value] : d) {
        // Keys that are not str are passed over without an error, whereas a str key that matches
        // no definition raises.
        if (!py::isinstance<py::str>(key))
            continue;
        const std::string name = key.cast<std::string>();
        // Names are compared exactly and the first match wins. The iterator is kept because the
        // definition also sets the column's limits.
        const auto definition = std::find_if(columns.begin(), columns.end(), [&name](gable_parameter_t c) {
            return borrowedText(gableParameter_name(c)) == name;
        });
        if (definition == columns.end()) {
            // Collects the valid names for the message, as "a", "b"; a parameter without columns
            // reads "none".
            std::string known;
            for (gable_parameter_t c : columns)
                known += (known.empty() ? "\"" : ", \"") + borrowedText(gableParameter_name(c)) + "\"";
            throw py::value_error("\"" + name + "\" is not a valid column name for this parameter (its columns: " +
                                  (known.empty() ? std::string("none") : known) + ")");
        }
        // This index counts the columns of the new table, not the definitions. If the dict names
        // just the third defined column, the index comes from the new table alone, which is why
        // the definition travels separately.
        const uint32_t index = gableTableValue_addColumn(table->handle, name.c_str());
        setTableColumn(value, index, table->handle, *definition, name);
    }
    return table;
}

// Appends a sample dict to the doc text, with one entry per column. The indentation in the
// literals belongs to the docstring: the sample must sit deeper than its code-block directive.
std::string tableDocString(const std::string& doc, const std::vector<gable_parameter_t>& columns)
{
    std::string text = doc + "\n        Table is passed as a dict with this format:\n\n        .. code-block:: python\n\n"
                             "            table = {";
    for (gable_parameter_t column : columns)
        text += "\"" + borrowedText(gableParameter_name(column)) + "\": np.array(...), ";
    // Drops the ", " after the last entry. Without the check, a parameter that has no columns
    // would lose the opening brace and the space before it.
    if (!columns.empty())
        text.resize(text.size() - 2);
    return text + "}\n";
}

// ---------------------------------------------------------------------------
// colours

py::dict colorToDict(gable_tricolor_t color)
{
    // Gives the form that dictToColor reads: "space" as a name and "coord" as a list of three
    // floats. A null colour gives an empty dict.
    py::dict d;
    if (!color)
        return d;
    const char* space = gableTriColor_spaceToString(gableTriColor_space(color));
    // py::str must not be built from a null pointer, so a space without a name becomes an empty
    // string.
    d["space"] = py::str(space ? space : "");
    const float* c = gableTriColor_coords(color);
    py::list coord;
    for (int i = 0; i < 3; ++i)
        coord.append(py::float_(c ? c[i] : 0.f));
    d["coord"] = coord;
    return d;
}

// Returns a new colour that the caller must release, as setColor does with its guard. Keys other
// than "space" and "coord" are ignored, and each problem with the coordinates or the space name
// raises before a colour is created, so no failure here leaves one behind.
gable_tricolor_t dictToColor(const py::dict& d, const std::string& method)
{
    // The coordinates are any sequence of three numbers (a list, a tuple, a
    // numpy array); coordinates missing or of another form would make a
    // black colour that the setter took without a word.
    std::string space;
    // Empty until a valid "coord" has been read, which tells a missing entry from a genuine (0, 0,
    // 0).
    std::optional<std::array<float, 3>> coord;
    for (const auto& [key, value] : d) {
        if (!py::isinstance<py::str>(key))
            continue;
        const std::string name = key.cast<std::string>();
        if (name == "space" && py::isinstance<py::str>(value))
            space = value.cast<std::string>();
        else if (name == "coord") {
            // Python counts str and bytes as sequences, so without the exclusions "123" would pass
            // as three items.
            const bool sequence = py::isinstance<py::sequence>(value) && !py::isinstance<py::str>(value) &&
                                  !py::isinstance<py::bytes>(value);
            std::array<float, 3> read{};
            // Length and items share one flag, so a wrong count, a text item and a failed
            // conversion all end in the same message, which shows the whole value.
            bool ok = sequence && py::len(value) == 3;
            for (size_t i = 0; i < 3 && ok; ++i) {
                const py::object item = value[py::int_(i)];
                if (py::isinstance<py::str>(item) || py::isinstance<py::bytes>(item)) {
                    ok = false;
                    break;
                }
                // A failed conversion is turned into the flag, so the script gets the message
                // about the colour instead of pybind11's general cast error.
                try {
                    read[i] = item.cast<float>();
                } catch (const py::cast_error&) {
                    ok = false;
                }
            }
            if (!ok)
                throw py::value_error(method + ": a colour's \"coord\" must be three numbers, not " +
                                      std::string(py::repr(value)));
            // Called for its check alone; the returned number is not needed.
            for (float c : read)
                finiteReal(c, method.c_str(), "each coordinate of the colour");
            coord = read;
        }
    }
    // Tested after the loop because the dict may hold its keys in any order.
    if (!coord)
        throw py::value_error(method + ": the colour " + std::string(py::repr(d)) +
                              " has no \"coord\" (three numbers beside its \"space\")");
    // The library reads a name it does not know as linear RGB: "srgb" would
    // set another colour than asked.
    if (char* note = gableTriColor_unknownSpaceName(space.c_str())) {
        // The note is a buffer that this function has to free. It is copied first so that the free
        // happens before the throw and the message outlives it.
        const std::string text = note;
        freeCharArray(note);
        throw py::value_error(method + ": " + text);
    }
    return gableTriColor_create_name(space.c_str(), (*coord)[0], (*coord)[1], (*coord)[2]);
}

// ---------------------------------------------------------------------------
// parameter accessors

void requireLive(const nodes::Node& self, const std::string& method)
{
    // Each accessor runs this before it looks at parameters or data, so a dead node is reported
    // under the name of the Python method that was called.
    liveHandle(self, method.c_str(), "node");
}

namespace
{
// "metric is "basespectrum"": the choice that hides a parameter.
std::string selectedChoice(const nodes::Node& self, const std::string& mode)
{
    // An addition to error messages. When the node has no parameter called mode it is empty, and
    // the sentence it is appended to still reads well.
    const Parameter choice = self.getParameter(mode);
    return choice.isValid() ? " (" + mode + " is \"" + choice.value().toString() + "\")" : std::string();
}

std::string quotedList(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& n : names)
        text += (text.empty() ? "\"" : ", \"") + n + "\"";
    return text.empty() ? std::string("none") : text;
}

// Does not return, so foundParameter needs no result after calling it. Records without a mode get
// the plain "no parameter" text, the others name the mode and the choice selected now.
[[noreturn]] void raiseMissingParameter(const nodes::Node& self, const GetterRecord& record)
{
    if (record.mode.empty())
        throw py::value_error(record.method + ": the node has no parameter \"" + record.name + "\"");
    throw py::value_error(record.method + ": " + record.name + " parameter does not exist for the selected " +
                          record.mode + " mode" + selectedChoice(self, record.mode));
}
} // namespace

// The common start of the typed getters: it checks the node, looks the parameter up with the
// record's mode and raises if there is none. A parameter of type 0 counts as missing too. The
// getters therefore continue only with a parameter that was found.
Parameter foundParameter(const nodes::Node& self, const GetterRecord& record)
{
    requireLive(self, record.method);
    const Parameter p = self.findParameter(record.name, record.mode);
    if (!p.isValid() || p.type() == 0)
        raiseMissingParameter(self, record);
    return p;
}

namespace
{
// The parameter a setter reaches, as the node library looks it up: a
// top-level one, or one under the selected choice of a choice parameter
// (an emitter's "quantity" under its metric "custom"); invalid when the
// node has none there.
Parameter selectedParameter(const nodes::Node& self, const std::string& name)
{
    // A top-level parameter takes precedence over a nested one of the same name; the search
    // through the selected choices starts only when there is none.
    if (const Parameter top = self.getParameter(name); top.isValid())
        return top;
    for (gable_parameter_t top : self.parameters()) {
        const gable_parameter_t found = gableParameter_findRecursive(top, name.c_str());
        // As in foundParameter, type 0 is treated as absent, and the search goes on with the next
        // top-level parameter.
        if (found && gableParameter_type(found) != 0)
            return Parameter(found);
    }
    return Parameter();
}

// Whether a choice other than the selected one of `mode` holds a parameter
// of that name (at any depth).
bool hiddenUnder(const Parameter& mode, const std::string& name)
{
    // A parameter without choices has a count of 0, which ends the recursion.
    const uint32_t count = static_cast<uint32_t>(mode.choicesNames().size());
    // Walks all choices, the selected one included. That suits raiseRefusal, which asks only after
    // selectedParameter found nothing, so a hit then lies under a choice that is not selected.
    for (uint32_t choice = 0; choice < count; ++choice)
        for (gable_parameter_t inner : mode.choiceParameters(choice)) {
            const Parameter p(inner);
            if (p.name() == name || hiddenUnder(p, name))
                return true;
        }
    return false;
}

// A list's text with its tabs as ", ".
std::string spaced(const std::string& text)
{
    // For example "0<tab>0<tab>1", with real tab characters, becomes "0, 0, 1" for use in a
    // message.
    std::string out;
    for (char c : text)
        out += c == '\t' ? std::string(", ") : std::string(1, c);
    return out;
}

// Why a typed setter's value did not go in: a parameter that the selected
// choices hide or that the node lacks, a choice the parameter lacks, or a
// value the parameter refuses.
[[noreturn]] void raiseRefusal(const nodes::Node& self, const SetterRecord& r, const std::string& valueText)
{
    // Looks the parameter up again to find the reason, from the most specific to the most general:
    // absent or hidden, a direction without length, an unknown choice, and last a plain refusal.
    const Parameter p = selectedParameter(self, r.name);
    if (!p.isValid()) {
        // Searches the hidden choices first, so that a script that only has to switch a mode
        // learns which one, instead of reading that the parameter does not exist.
        for (gable_parameter_t top : self.parameters()) {
            const Parameter mode(top);
            if (hiddenUnder(mode, r.name))
                throw py::value_error(r.method + ": " + r.name + " parameter does not exist for the selected " +
                                      mode.name() + " mode" + selectedChoice(self, mode.name()));
        }
        throw py::value_error(r.method + ": the node has no parameter \"" + r.name + "\"");
    }
    if (p.type() == 8 && gableParameter_vectorNormalized(p.handle)) {
        // Read after the refusal, so the message shows what the parameter holds at this moment.
        const std::array<float, 3> held = p.vectorValue();
        throw py::value_error(r.method + ": " + r.name + " is a direction, and (" + spaced(valueText) +
                              ") gives none (it needs a finite length above 0); it keeps (" +
                              spaced(Value(std::vector<float>(held.begin(), held.end())).toString()) + ")");
    }
    // A non-empty list marks a choice parameter, for which the message can offer the valid names.
    const std::vector<std::string> choices = p.choicesNames();
    if (!choices.empty())
        throw py::value_error(r.method + ": \"" + valueText + "\" is none of the choices of " + r.name + ": " +
                              quotedList(choices));
    throw py::value_error(r.method + ": " + r.name + " refused the value " +
                          (valueText.empty() ? std::string("given") : valueText));
}

// A refused value may still have stored a fallback, so a quiet False would
// leave the node changed unasked: the setters raise instead.
bool setOrRaise(const nodes::Node& self, const SetterRecord& r, const Value& value)
{
    // The setters built on this either return true or raise; they do not report failure by
    // returning false.
    if (!self.setParameter(r.name, value, false))
        raiseRefusal(self, r, value.toString());
    return true;
}
} // namespace

// Reads the value as a list of doubles and returns the first. A value that converts to no number
// gives -1.0.
double getReal(const nodes::Node& self, const GetterRecord& r)
{
    const Parameter p = foundParameter(self, r);
    if (!p.isValid())
        return -1.0;
    const auto v = p.value().toDouble();
    return v.empty() ? -1.0 : v[0];
}

// Works like getReal, but with 0 for a value that converts to no integer.
int32_t getInteger(const nodes::Node& self, const GetterRecord& r)
{
    const Parameter p = foundParameter(self, r);
    if (!p.isValid())
        return 0;
    const auto v = p.value().toInt32();
    return v.empty() ? 0 : v[0];
}

bool getBool(const nodes::Node& self, const GetterRecord& r)
{
    const Parameter p = foundParameter(self, r);
    return p.isValid() && p.value().toBool();
}

std::string getText(const nodes::Node& self, const GetterRecord& r)
{
    const Parameter p = foundParameter(self, r);
    return p.isValid() ? p.value().toString() : std::string();
}

// The array is as long as the converted value; unlike getMatrix, nothing pads or cuts it to a
// fixed size.
py::array_t<float> getTriple(const nodes::Node& self, const GetterRecord& r)
{
    const Parameter p = foundParameter(self, r);
    return vectorToNumpy(p.isValid() ? p.value().toFloat() : std::vector<float>());
}

py::array_t<float> getMatrix(const nodes::Node& self, const GetterRecord& r, py::ssize_t rows)
{
    const Parameter p = foundParameter(self, r);
    if (!p.isValid())
        return vectorToNumpy(std::vector<float>());
    // squareToNumpy pads or cuts to rows * rows elements, so the result has the square shape
    // whatever the value holds.
    return squareToNumpy(p.value().toFloat(), rows);
}

py::dict getTable(const nodes::Node& self, const GetterRecord& r)
{
    const Parameter p = foundParameter(self, r);
    if (!p.isValid())
        return py::dict();
    // Values and definitions come from the same parameter, so tableToDict can pair them by
    // position.
    return tableToDict(gableParameter_tableValues(p.handle), p.tableColumnParameters());
}

py::dict getColor(const nodes::Node& self, const GetterRecord& r)
{
    const Parameter p = foundParameter(self, r);
    if (!p.isValid())
        return py::dict();
    // Kept in a local variable so that the value is still alive while colorToDict reads the colour
    // obtained through its handle.
    const Value value = p.value();
    return colorToDict(value.handle ? gableValue_get_color(value.handle) : nullptr);
}

// A parameter that has no choices gives an empty list, while a missing parameter raises in
// foundParameter.
py::list getChoices(const nodes::Node& self, const GetterRecord& r)
{
    py::list list;
    const Parameter p = foundParameter(self, r);
    for (const std::string& name : p.choicesNames())
        list.append(py::str(name));
    return list;
}

bool setReal(const nodes::Node& self, const SetterRecord& r, double v)
{
    requireLive(self, r.method);
    // finiteReal runs while the argument is built, so a nan or an infinity raises before the node
    // is touched.
    return setOrRaise(self, r, Value(finiteReal(v, r.method.c_str(), r.name.c_str())));
}

bool setInteger(const nodes::Node& self, const SetterRecord& r, const PyInteger& v)
{
    requireLive(self, r.method);
    // toInt32 converts first, under the method's name, and the parameter is set only with its
    // result.
    return setOrRaise(self, r, Value(toInt32(v, r.method.c_str())));
}

bool setBool(const nodes::Node& self, const SetterRecord& r, bool v)
{
    requireLive(self, r.method);
    return setOrRaise(self, r, Value(v));
}

bool setText(const nodes::Node& self, const SetterRecord& r, const std::string& v)
{
    requireLive(self, r.method);
    // The library stores its first choice for a name it lacks: check first,
    // so that a refused choice leaves the one selected (a choice under the
    // selected choice of another too).
    const std::vector<std::string> choices = selectedParameter(self, r.name).choicesNames();
    // An empty list means free text, which goes on to the parameter unchecked. Otherwise the name
    // must match a choice exactly, including case.
    if (!choices.empty() && std::find(choices.begin(), choices.end(), v) == choices.end())
        raiseRefusal(self, r, v);
    return setOrRaise(self, r, Value(v.c_str()));
}

namespace
{
// The elements in row-major order; a NaN or an infinity raises ValueError,
// as it does for a real parameter.
std::vector<float> elementsInOrder(const py::array_t<float, py::array::forcecast>& a, const SetterRecord& r)
{
    // Brings a strided or transposed array into contiguous row-major form, so the pointer range
    // below matches the order of the indices.
    const auto c = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(a);
    std::vector<float> elements(c.data(), c.data() + c.size());
    for (float e : elements)
        finiteReal(e, r.method.c_str(), r.name.c_str());
    return elements;
}
} // namespace

bool setTriple(const nodes::Node& self, const SetterRecord& r, const py::array_t<float, py::array::forcecast>& v)
{
    // The dimensions are tested first because shape(0) is out of range for an array without axes.
    if (v.ndim() != 1)
        throw std::runtime_error("Number of dimensions must be 1");
    if (v.shape(0) != 3)
        throw std::runtime_error("Number of element must be 3");
    requireLive(self, r.method);
    const std::vector<float> elements = elementsInOrder(v, r);
    // A direction refuses a vector of no length: raised here, as a choice
    // the parameter lacks is, so that the refusal reaches the script once
    // (the library would also log it). The library judges every other
    // vector.
    const Parameter p = selectedParameter(self, r.name);
    // Just the all-zero vector is caught here; negative zeros compare equal to 0 and count as
    // well. A short vector such as (0, 0, 0.001) goes on to the parameter.
    if (p.isValid() && p.type() == 8 && gableParameter_vectorNormalized(p.handle) &&
        std::all_of(elements.begin(), elements.end(), [](float e) { return e == 0.f; }))
        raiseRefusal(self, r, Value(elements).toString());
    return setOrRaise(self, r, Value(elements));
}

// Expects rows to be 2 or 3: the size check works with any number, but the message knows these two
// shapes.
bool setMatrix(const nodes::Node& self, const SetterRecord& r, const py::array_t<float, py::array::forcecast>& v,
               py::ssize_t rows)
{
    if (v.ndim() != 2)
        throw std::runtime_error("Number of dimensions must be 2");
    if (v.shape(0) != rows || v.shape(1) != rows)
        throw std::runtime_error(rows == 2 ? "Expecting a 2x2 mat" : "Expecting a 3x3 mat");
    requireLive(self, r.method);
    // The elements go in row by row: [[1, 2], [3, 4]] is stored as 1, 2, 3, 4, also when numpy
    // holds the array column by column.
    return setOrRaise(self, r, Value(elementsInOrder(v, r)));
}

bool setTable(const nodes::Node& self, const SetterRecord& r, const py::dict& d)
{
    requireLive(self, r.method);
    // A table inside a choice takes its column definitions from the
    // parameter found under the selected choices.
    const Parameter p = selectedParameter(self, r.name);
    // Without a parameter the list stays empty, and the test below then decides which error the
    // script sees.
    const std::vector<gable_parameter_t> columns =
        p.isValid() ? p.tableColumnParameters() : std::vector<gable_parameter_t>();
    if (columns.empty() && !self.getParameter(r.name).isValid())
        // No parameter of that name under the selected choices: say so
        // rather than that every column is unknown.
        raiseRefusal(self, r, "");
    // The whole table is built and checked before the node is touched, so an unknown column or a
    // bad value leaves the parameter as it was.
    const std::optional<Table> table = dictToTable(d, columns);
    // The dereference needs no test, because dictToTable either returns an engaged optional or
    // throws.
    return setOrRaise(self, r, Value(*table));
}

bool setColor(const nodes::Node& self, const SetterRecord& r, const py::dict& d)
{
    requireLive(self, r.method);
    // Owned from here on. Errors in the dict raise inside the call, before there is a colour to
    // release.
    gable_tricolor_t color = dictToColor(d, r.method);
    struct Release
    {
        gable_tricolor_t& c;
        // Runs on return and also when setOrRaise throws, after the temporary Value that was built
        // from the colour is gone.
        ~Release() { gableTriColor_release(&c); }
    } release{color};
    return setOrRaise(self, r, Value(color));
}

// ---------------------------------------------------------------------------
// raw-data accessors

namespace
{
// The common start of the raw getters: it checks the node and fetches the value by name, and each
// getter then converts it to its own type.
Value rawValue(const nodes::Node& self, const RawRecord& r)
{
    requireLive(self, r.method);
    return self.getRawDataValue(r.name);
}

// Every element of the array, in row-major order.
template <typename E>
std::vector<E> allElements(const py::array_t<E, py::array::forcecast>& a)
{
    // Any shape with at least one axis is accepted and flattened: (2, 3) gives 6 elements. An
    // array without axes is refused, as in setTableColumn.
    if (a.ndim() == 0)
        throw py::index_error("invalid axis: 0 (ndim = 0)");
    const auto c = py::array_t<E, py::array::c_style | py::array::forcecast>::ensure(a);
    return std::vector<E>(c.data(), c.data() + c.size());
}

// A raw-data block holds at most 2**32 - 1 elements.
template <typename E>
const std::vector<E>& countable(const std::vector<E>& v, const RawRecord& r)
{
    // Returns its own argument so that the check fits inside the call. With a temporary as
    // argument the reference is good just until the end of that full expression, so it must not be
    // kept in a variable.
    if (v.size() > std::numeric_limits<uint32_t>::max())
        throw std::overflow_error(r.method + ": a raw-data block holds at most 2**32 - 1 elements");
    return v;
}
} // namespace

py::str getRawText(const nodes::Node& self, const RawRecord& r) { return py::str(rawValue(self, r).toString()); }

py::array_t<int32_t> getRawInt32(const nodes::Node& self, const RawRecord& r)
{
    return vectorToNumpy(rawValue(self, r).toInt32());
}

py::array_t<float> getRawFloat(const nodes::Node& self, const RawRecord& r)
{
    return vectorToNumpy(rawValue(self, r).toFloat());
}

py::array_t<double> getRawDouble(const nodes::Node& self, const RawRecord& r)
{
    return vectorToNumpy(rawValue(self, r).toDouble());
}

py::bytes getRawBinary(const nodes::Node& self, const RawRecord& r)
{
    // The size goes along with the pointer, so zero bytes do not end the result early.
    const std::vector<char> b = rawValue(self, r).toBinary();
    return py::bytes(b.data(), b.size());
}

bool setRawText(const nodes::Node& self, const RawRecord& r, const std::string& v)
{
    requireLive(self, r.method);
    // The raw setters hand back the library's answer as it is. Unlike the typed setters, which go
    // through setOrRaise, a refusal here reaches the script as False.
    return self.setRawDataValue(r.name, Value(v.c_str()));
}

// Takes any object instead of a typed array. An int32 array parameter with forcecast would convert
// before this code runs, and cut fractions or wrap large numbers unnoticed; exactInt32Array sees
// the original values.
bool setRawInt32(const nodes::Node& self, const RawRecord& r, const py::object& v)
{
    requireLive(self, r.method);
    const auto exact = exactInt32Array(v, r.method.c_str(), "the data");
    if (exact.ndim() == 0)
        throw py::index_error("invalid axis: 0 (ndim = 0)");
    // The array is contiguous in row-major order, so one pointer range covers all its elements
    // whatever the number of axes.
    const std::vector<int32_t> values(exact.data(), exact.data() + exact.size());
    return self.setRawDataValue(r.name, Value(countable(values, r)));
}

bool setRawFloat(const nodes::Node& self, const RawRecord& r, const py::array_t<float, py::array::forcecast>& v)
{
    requireLive(self, r.method);
    // Input of another type has been cast to float by the time it arrives. In contrast to
    // setTriple and setMatrix, nan and infinities are not refused here.
    return self.setRawDataValue(r.name, Value(countable(allElements(v), r)));
}

bool setRawDouble(const nodes::Node& self, const RawRecord& r, const py::array_t<double, py::array::forcecast>& v)
{
    requireLive(self, r.method);
    return self.setRawDataValue(r.name, Value(countable(allElements(v), r)));
}

bool setRawBinary(const nodes::Node& self, const RawRecord& r, const py::bytes& v)
{
    requireLive(self, r.method);
    // The conversion keeps the full length, zero bytes included.
    const std::string data = v;
    return self.setRawDataValue(r.name, Value(countable(std::vector<char>(data.begin(), data.end()), r)));
}

// ---------------------------------------------------------------------------
// child accessors

nodes::Node getNamedChild(const nodes::Node& self, const SetterRecord& r)
{
    requireLive(self, r.method);
    return self.getChild(r.name);
}

// Replaces a child by a copy of the given node. The order matters: both nodes are checked, the
// classes are compared, and only then is the copy made and set, so an error up to that point
// leaves the child in place.
nodes::Node setNamedChild(const nodes::Node& self, const SetterRecord& r, const nodes::Node* node)
{
    // A null pointer is what pybind11 passes for None.
    if (!node)
        throw std::runtime_error("");
    requireLive(self, r.method);
    liveHandle(*node, (r.method + " (the child)").c_str(), "node");
    // The present child supplies both the class that the new node must have and the name that the
    // copy takes over.
    const nodes::Node toBeReplaced = self.getChild(r.name);
    const std::string expected = toBeReplaced.className();
    const std::string given = node->className();
    // A node of another class would leave the child as it was: the script
    // hears of it instead of rendering the old child.
    if (expected != given)
        throw py::type_error(r.method + ": the child \"" + r.name + "\" is a " + expected + " node, not a " + given +
                             " node; it is left as it was");
    // The script's node is cloned so that the renaming below touches the copy, and the node that
    // was passed in keeps its own name.
    nodes::Node clone = node->clone();
    clone.setName(toBeReplaced.name());
    return self.setChild(clone);
}

// ---------------------------------------------------------------------------
// exact integer arrays

py::array_t<int32_t, py::array::c_style | py::array::forcecast> exactInt32Array(const py::handle& source, const char* method,
                                                         const char* argument)
{
    py::module_ numpy = py::module_::import("numpy");
    // Accepts whatever numpy can turn into an array: lists, tuples, scalars and arrays. A scalar
    // gives an array without axes, which setRawInt32 refuses afterwards.
    py::array array = numpy.attr("asarray")(source);
    const auto fail = [&](const std::string& why) { return std::string(method) + ": " + argument + " " + why; };
    char kind = array.dtype().kind();
    // Numpy uses the object type for Python ints that fit none of its integer types, and for mixed
    // content. The conversion to int64 makes the range test below possible.
    if (kind == 'O') {
        // Python ints beyond 64 bits make numpy raise OverflowError here.
        array = numpy.attr("asarray")(array, numpy.attr("int64"));
        // Set by hand because kind was read from the array before the conversion.
        kind = 'i';
    }
    if (kind != 'b' && kind != 'i' && kind != 'u' && kind != 'f')
        throw py::type_error(fail("must hold integers, not " + std::string(py::str(array.dtype()))));
    // numpy's min and max raise on an empty array, so an empty one skips the tests. Bools are 0 or
    // 1 and fit as they are.
    if (array.size() > 0 && kind != 'b') {
        if (kind == 'f') {
            // Must come before the whole-number test: an infinity equals its own floor and would
            // pass there, while a nan equals nothing and would be reported as a fraction.
            if (!numpy.attr("isfinite")(array).attr("all")().cast<bool>())
                throw py::value_error(fail("must hold finite numbers"));
            // 2.0 equals its floor and passes, 2.5 has the floor 2.0 and raises.
            if (!numpy.attr("equal")(numpy.attr("floor")(array), array).attr("all")().cast<bool>())
                throw py::value_error(fail("must hold whole numbers"));
        }
        // The two extremes stand for all elements. They stay Python objects, so a large uint64 is
        // compared as it is and not narrowed first.
        const py::object low = array.attr("min")();
        const py::object high = array.attr("max")();
        // For example, a highest value of 3000000000 exceeds 2147483647 and raises, and a lowest
        // value of -1 passes.
        if (low < py::int_(std::numeric_limits<int32_t>::min()) || high > py::int_(std::numeric_limits<int32_t>::max()))
            throw std::overflow_error(fail("holds a value that does not fit in 32 bits"));
    }
    // A forced cast drops fractions and wraps large numbers without an error, which is why the
    // tests above have to come first.
    return py::array_t<int32_t, py::array::c_style | py::array::forcecast>::ensure(array);
}

} // namespace GableNode
