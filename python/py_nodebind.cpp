// Names, documentation, value conversions and accessor bodies of the typed
// node classes.

#include "py_nodebind.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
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
    static const char replaced[] = "\\/:?\"<>|-%^{}[]&* ";
    for (char& c : text)
        if (c != '\0' && std::strchr(replaced, c))
            c = '_';
}

std::string capitalisedIdentifier(const std::string& rawName)
{
    std::string identifier = rawName;
    toPythonIdentifier(identifier);
    if (!identifier.empty())
        identifier[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(rawName[0])));
    return identifier;
}

std::string childIdentifier(const nodes::Node& child)
{
    std::string identifier = child.name();
    toPythonIdentifier(identifier);
    return identifier;
}

namespace
{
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

std::string childGetterName(const nodes::Node& child) { return "get" + upperFirst(childIdentifier(child)); }
std::string childSetterName(const nodes::Node& child) { return "set" + upperFirst(childIdentifier(child)); }

std::string nodeDocString(const std::string& className, const std::string& key)
{
    std::string page = key;
    const auto alias = nodeDocAliases.find(key);
    if (alias != nodeDocAliases.end())
        page = alias->second;
    if (page.empty())
        return className;
    const std::string link = std::string(GABLE_PYTHON_NODE_DOC_BASE) + "2024-docs/reference/nodes/" + page + ".html";
    return "**" + className + "**\n\n.. raw:: html\n\n    <iframe id=\"" + className + "\" src=\"" + link +
           "\" loading=\"lazy\" alt=\"" + link + "\"></iframe>\n";
}

// ---------------------------------------------------------------------------
// arrays

py::array boolVectorToNumpy(const std::vector<bool>& bits)
{
    auto* owned = new std::vector<uint8_t>(bits.begin(), bits.end());
    py::capsule owner(owned, [](void* p) { delete static_cast<std::vector<uint8_t>*>(p); });
    return py::array(py::dtype("bool"), {static_cast<py::ssize_t>(owned->size())}, {py::ssize_t(1)}, owned->data(),
                     owner);
}

py::array_t<float> squareToNumpy(std::vector<float>&& values, py::ssize_t rows)
{
    values.resize(static_cast<size_t>(rows * rows), 0.f);
    auto* owned = new std::vector<float>(std::move(values));
    py::capsule owner(owned, [](void* p) { delete static_cast<std::vector<float>*>(p); });
    const py::ssize_t f = sizeof(float);
    return py::array_t<float>({rows, rows}, {rows * f, f}, owned->data(), owner);
}

// ---------------------------------------------------------------------------
// tables

py::dict tableToDict(gable_tablevalue_t table, const std::vector<gable_parameter_t>& columns)
{
    py::dict d;
    if (!table)
        return d;
    const uint32_t rows = gableTableValue_numRows(table);
    const uint64_t count = gableTableValue_numColumns(table);
    for (uint64_t c = 0; c < count && c < columns.size(); ++c) {
        const py::str key(borrowedText(gableParameter_name(columns[c])));
        d[key] = py::list();
        if (rows == 0)
            continue;
        std::vector<int32_t> ints(rows, 0);
        std::vector<uint64_t> longs(rows, 0);
        std::vector<float> floats(rows, 0.f);
        std::vector<double> doubles(rows, 0.0);
        std::vector<bool> bools(rows, false);
        std::vector<std::string> texts(rows);
        std::vector<std::string> blocks(rows);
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
                blocks[r] = std::string(v.begin(), v.end());
                break;
            }
            default:
                break;
            }
        }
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
// Stores a new cell value, released once the table holds its copy.
bool storeCell(gable_tablevalue_t table, uint32_t column, uint32_t row, gable_value_t value)
{
    Value cell(value, false);
    return cell.handle && gableTableValue_set(table, column, row, cell.handle);
}
} // namespace

bool setTableColumn(const py::handle& column, uint32_t index, gable_tablevalue_t table)
{
    const uint32_t rows = gableTableValue_numRows(table);
    if (py::isinstance<py::list>(column)) {
        const py::list list = py::reinterpret_borrow<py::list>(column);
        const size_t n = list.size();
        if (rows == 0)
            gableTableValue_resizeRows(table, static_cast<uint32_t>(n));
        else if (rows != n) {
            py::print("[list] Numbers of rows in columns differs", rows, n);
            return false;
        }
        if (n == 0)
            throw py::index_error("list index out of range");
        const py::handle first = list[0];
        const bool bytes = py::isinstance<py::bytes>(first);
        if (!bytes && !py::isinstance<py::str>(first)) {
            py::print("In column", index,
                      ".If you want to pass an array of bool or numbers (float,double, int, ...), please use a numpy "
                      "array instead");
            return false;
        }
        for (size_t i = 0; i < n; ++i) {
            const py::handle item = list[i];
            if (bytes ? !py::isinstance<py::bytes>(item) : !py::isinstance<py::str>(item)) {
                py::print("A given list mixes types, which is not allowed");
                return false;
            }
            gable_value_t value = nullptr;
            const std::string data = item.cast<std::string>();
            if (bytes)
                value = gableValue_create_vec_char(data.data(), static_cast<uint32_t>(data.size()));
            else
                value = gableValue_create_c_str(data.c_str());
            if (!storeCell(table, index, static_cast<uint32_t>(i), value)) {
                py::print("Can't set a value in the table");
                return false;
            }
        }
        return true;
    }
    if (!py::isinstance<py::array>(column))
        return true;

    const py::array array = py::reinterpret_borrow<py::array>(column);
    if (array.ndim() == 0)
        throw py::index_error("invalid axis: 0 (ndim = 0)");
    const py::ssize_t count = array.shape(0);
    if (rows == 0)
        gableTableValue_resizeRows(table, static_cast<uint32_t>(count));
    else if (static_cast<py::ssize_t>(rows) != count) {
        py::print("Numbers of rows in columns differs", rows, "!=", count);
        return false;
    }
    const std::string dtype = py::str(array.dtype().attr("name"));
    // Elements in index order along the first axis (a contiguous copy of the
    // array read row by row; a row's first element stands for the row).
    auto rowsOf = [&](auto tag) {
        using E = decltype(tag);
        const auto flat = py::array_t<E, py::array::c_style | py::array::forcecast>::ensure(array);
        std::vector<E> v(static_cast<size_t>(count));
        const py::ssize_t step = count ? flat.size() / count : 0;
        for (py::ssize_t i = 0; i < count; ++i)
            v[static_cast<size_t>(i)] = flat.data()[i * step];
        return v;
    };
    bool stored = true;
    auto fill = [&](auto values, auto make) {
        for (size_t i = 0; i < values.size() && stored; ++i)
            stored = storeCell(table, index, static_cast<uint32_t>(i), make(values[i]));
    };
    if (dtype == "int64")
        fill(rowsOf(int64_t{}), [](int64_t v) { return gableValue_create_int32(static_cast<int32_t>(v)); });
    else if (dtype == "int32")
        fill(rowsOf(int32_t{}), [](int32_t v) { return gableValue_create_int32(v); });
    else if (dtype == "uint64")
        fill(rowsOf(uint64_t{}), [](uint64_t v) { return gableValue_create_uint64(v); });
    else if (dtype == "uint32")
        fill(rowsOf(uint32_t{}), [](uint32_t v) { return gableValue_create_int32(static_cast<int32_t>(v)); });
    else if (dtype == "float32")
        fill(rowsOf(float{}), [](float v) { return gableValue_create_float(v); });
    else if (dtype == "float64")
        fill(rowsOf(double{}), [](double v) { return gableValue_create_double(v); });
    else if (dtype == "bool")
        fill(rowsOf(bool{}), [](bool v) { return gableValue_create_bool(v); });
    else {
        py::print("This numpy type", dtype, "is not handle");
        py::print("In column", index,
                  ".If you want to pass an array of string or bytes, please use a list instead of a numpy array");
        return false;
    }
    if (!stored) {
        py::print("Error when setting column values");
        return false;
    }
    return true;
}

std::optional<Table> dictToTable(const py::dict& d, const std::vector<gable_parameter_t>& columns)
{
    std::optional<Table> table(std::in_place);
    for (gable_parameter_t column : columns)
        gableTableValue_addColumn(table->handle, borrowedText(gableParameter_name(column)).c_str());
    for (const auto& [key, value] : d) {
        if (!py::isinstance<py::str>(key))
            continue;
        const std::string name = key.cast<std::string>();
        if (!gableTableValue_hasColumn(table->handle, name.c_str())) {
            py::print(key, "is not a valid column name for this parameter");
            return std::nullopt;
        }
        if (!setTableColumn(value, gableTableValue_columnIndex(table->handle, name.c_str()), table->handle))
            return std::nullopt;
    }
    return table;
}

std::string tableDocString(const std::string& doc, const std::vector<gable_parameter_t>& columns)
{
    std::string text = doc + "\n        Table is passed as a dict with this format:\n\n        .. code-block:: python\n\n"
                             "            table = {";
    for (gable_parameter_t column : columns)
        text += "\"" + borrowedText(gableParameter_name(column)) + "\": np.array(...), ";
    if (!columns.empty())
        text.resize(text.size() - 2);
    return text + "}\n";
}

// ---------------------------------------------------------------------------
// colours

py::dict colorToDict(gable_tricolor_t color)
{
    py::dict d;
    if (!color)
        return d;
    const char* space = gableTriColor_spaceToString(gableTriColor_space(color));
    d["space"] = py::str(space ? space : "");
    const float* c = gableTriColor_coords(color);
    py::list coord;
    for (int i = 0; i < 3; ++i)
        coord.append(py::float_(c ? c[i] : 0.f));
    d["coord"] = coord;
    return d;
}

gable_tricolor_t dictToColor(const py::dict& d)
{
    // Coordinates that are missing or unusable stay 0.
    std::string space;
    float coord[3] = {0.f, 0.f, 0.f};
    for (const auto& [key, value] : d) {
        if (!py::isinstance<py::str>(key))
            continue;
        const std::string name = key.cast<std::string>();
        if (name == "space" && py::isinstance<py::str>(value))
            space = value.cast<std::string>();
        else if (name == "coord" && py::isinstance<py::list>(value)) {
            const py::list list = py::reinterpret_borrow<py::list>(value);
            if (list.size() != 3)
                continue;
            float read[3];
            bool ok = true;
            for (size_t i = 0; i < 3 && ok; ++i) {
                try {
                    read[i] = list[i].cast<float>();
                } catch (const py::cast_error&) {
                    ok = false;
                }
            }
            if (ok)
                std::copy(read, read + 3, coord);
        }
    }
    return gableTriColor_create_name(space.c_str(), coord[0], coord[1], coord[2]);
}

// ---------------------------------------------------------------------------
// parameter accessors

void printMissingParameter(const GetterRecord& record)
{
    py::print(record.name, "parameter does not exists for the selected", record.mode, "mode");
}

Parameter foundParameter(const nodes::Node& self, const GetterRecord& record)
{
    const Parameter p = self.findParameter(record.name, record.mode);
    if (!p.isValid() || p.type() == 0) {
        printMissingParameter(record);
        return Parameter();
    }
    return p;
}

double getReal(const nodes::Node& self, const GetterRecord& r)
{
    const Parameter p = foundParameter(self, r);
    if (!p.isValid())
        return -1.0;
    const auto v = p.value().toDouble();
    return v.empty() ? -1.0 : v[0];
}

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
    return squareToNumpy(p.value().toFloat(), rows);
}

py::dict getTable(const nodes::Node& self, const GetterRecord& r)
{
    const Parameter p = foundParameter(self, r);
    if (!p.isValid())
        return py::dict();
    return tableToDict(gableParameter_tableValues(p.handle), p.tableColumnParameters());
}

py::dict getColor(const nodes::Node& self, const GetterRecord& r)
{
    const Parameter p = foundParameter(self, r);
    if (!p.isValid())
        return py::dict();
    const Value value = p.value();
    return colorToDict(value.handle ? gableValue_get_color(value.handle) : nullptr);
}

py::list getChoices(const nodes::Node& self, const GetterRecord& r)
{
    py::list list;
    const Parameter p = foundParameter(self, r);
    for (const std::string& name : p.choicesNames())
        list.append(py::str(name));
    return list;
}

bool setReal(const nodes::Node& self, const std::string& name, double v)
{
    return self.setParameter(name, Value(v), false);
}

bool setInteger(const nodes::Node& self, const std::string& name, int32_t v)
{
    return self.setParameter(name, Value(v), false);
}

bool setBool(const nodes::Node& self, const std::string& name, bool v)
{
    return self.setParameter(name, Value(v), false);
}

bool setText(const nodes::Node& self, const std::string& name, const std::string& v)
{
    return self.setParameter(name, Value(v.c_str()), false);
}

namespace
{
std::vector<float> elementsInOrder(const py::array_t<float, py::array::forcecast>& a)
{
    const auto c = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(a);
    return std::vector<float>(c.data(), c.data() + c.size());
}
} // namespace

bool setTriple(const nodes::Node& self, const std::string& name, const py::array_t<float, py::array::forcecast>& v)
{
    if (v.ndim() != 1)
        throw std::runtime_error("Number of dimensions must be 1");
    if (v.shape(0) != 3)
        throw std::runtime_error("Number of element must be 3");
    if (!self.handle)
        return false;
    return self.setParameter(name, Value(elementsInOrder(v)), false);
}

bool setMatrix(const nodes::Node& self, const std::string& name, const py::array_t<float, py::array::forcecast>& v,
               py::ssize_t rows)
{
    if (v.ndim() != 2)
        throw std::runtime_error("Number of dimensions must be 2");
    if (v.shape(0) != rows || v.shape(1) != rows)
        throw std::runtime_error(rows == 2 ? "Expecting a 2x2 mat" : "Expecting a 3x3 mat");
    if (!self.handle)
        return false;
    return self.setParameter(name, Value(elementsInOrder(v)), false);
}

bool setTable(const nodes::Node& self, const std::string& name, const py::dict& d)
{
    if (!self.handle)
        return false;
    const Parameter p = self.getParameter(name);
    std::vector<gable_parameter_t> columns;
    if (p.isValid())
        columns = p.tableColumnParameters();
    else
        // A table inside a choice: its column definitions come from the
        // parameter found under the selected choices.
        for (gable_parameter_t top : self.parameters()) {
            const gable_parameter_t found = gableParameter_findRecursive(top, name.c_str());
            if (found && gableParameter_type(found) == 11) {
                columns = Parameter(found).tableColumnParameters();
                break;
            }
        }
    const std::optional<Table> table = dictToTable(d, columns);
    if (!table)
        return false;
    return self.setParameter(name, Value(*table), false);
}

bool setColor(const nodes::Node& self, const std::string& name, const py::dict& d)
{
    if (!self.handle)
        return false;
    gable_tricolor_t color = dictToColor(d);
    const bool set = self.setParameter(name, Value(color), false);
    gableTriColor_release(&color);
    return set;
}

// ---------------------------------------------------------------------------
// raw-data accessors

namespace
{
Value rawValue(const nodes::Node& self, const std::string& name)
{
    if (!self.handle)
        return Value(gableValue_create(), false);
    return self.getRawDataValue(name);
}

template <typename E>
std::vector<E> firstExtent(const py::array_t<E, py::array::forcecast>& a)
{
    if (a.ndim() == 0)
        throw py::index_error("invalid axis: 0 (ndim = 0)");
    const auto c = py::array_t<E, py::array::c_style | py::array::forcecast>::ensure(a);
    const auto n = static_cast<size_t>(std::min<py::ssize_t>(a.shape(0), c.size()));
    return std::vector<E>(c.data(), c.data() + n);
}
} // namespace

py::str getRawText(const nodes::Node& self, const std::string& name)
{
    if (!self.handle)
        return py::str("");
    return py::str(rawValue(self, name).toString());
}

py::array_t<int32_t> getRawInt32(const nodes::Node& self, const std::string& name)
{
    return vectorToNumpy(rawValue(self, name).toInt32());
}

py::array_t<float> getRawFloat(const nodes::Node& self, const std::string& name)
{
    return vectorToNumpy(rawValue(self, name).toFloat());
}

py::array_t<double> getRawDouble(const nodes::Node& self, const std::string& name)
{
    return vectorToNumpy(rawValue(self, name).toDouble());
}

py::bytes getRawBinary(const nodes::Node& self, const std::string& name)
{
    const std::vector<char> b = rawValue(self, name).toBinary();
    return py::bytes(b.data(), b.size());
}

bool setRawText(const nodes::Node& self, const std::string& name, const std::string& v)
{
    return self.setRawDataValue(name, Value(v.c_str()));
}

bool setRawInt32(const nodes::Node& self, const std::string& name, const py::array_t<int32_t, py::array::forcecast>& v)
{
    return self.setRawDataValue(name, Value(firstExtent(v)));
}

bool setRawFloat(const nodes::Node& self, const std::string& name, const py::array_t<float, py::array::forcecast>& v)
{
    return self.setRawDataValue(name, Value(firstExtent(v)));
}

bool setRawDouble(const nodes::Node& self, const std::string& name, const py::array_t<double, py::array::forcecast>& v)
{
    return self.setRawDataValue(name, Value(firstExtent(v)));
}

bool setRawBinary(const nodes::Node& self, const std::string& name, const py::bytes& v)
{
    const std::string data = v;
    return self.setRawDataValue(name, Value(std::vector<char>(data.begin(), data.end())));
}

// ---------------------------------------------------------------------------
// child accessors

nodes::Node setNamedChild(const nodes::Node& self, const std::string& childName, const nodes::Node* node)
{
    if (!node)
        throw std::runtime_error("");
    const nodes::Node toBeReplaced = self.getChild(childName);
    const std::string expected = toBeReplaced.className();
    const std::string given = node->className();
    if (expected != given) {
        py::print("Wrong Node type. Expecting:", expected, "get: ", given);
        return nodes::Node();
    }
    nodes::Node clone = node->clone();
    clone.setName(toBeReplaced.name());
    return self.setChild(clone);
}

} // namespace GableNode
