#include "nodelib/gableparameter.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "gableio/gablewriter.h"
#include "nodelib/nodenumbers.h"

namespace {

using GableTypes::Value;

// The shared "nothing found" answers; never changed after they are made.
const GableParameter& undefinedOfFind()
{
    static const GableParameter def;
    return def;
}

const GableParameter& undefinedOfFindRecursive()
{
    static const GableParameter defaultResult;
    return defaultResult;
}

// N numbers read one after the other with strtod; the missing ones stay 0.
bool readNumbers(const std::string& text, std::size_t n, float* out)
{
    return NodeLib::leadingNumbers(text, n, out) == n;
}

// A 2x2 (n = 4) or 3x3 (n = 9) matrix in list order from a text, a float
// list or a double list of exactly n items; zeros and false otherwise.
bool toMatrix(const Value& v, std::size_t n, std::array<float, 9>* out)
{
    out->fill(0.f);
    switch (v.type()) {
    case Value::String:
        return readNumbers(v.stringData(), n, out->data());
    case Value::FloatList:
        if (v.floatData().size() != n)
            return false;
        for (std::size_t i = 0; i < n; ++i)
            (*out)[i] = v.floatData()[i];
        return true;
    case Value::DoubleList:
        if (v.doubleData().size() != n)
            return false;
        for (std::size_t i = 0; i < n; ++i)
            (*out)[i] = static_cast<float>(v.doubleData()[i]);
        return true;
    default:
        return false;
    }
}

std::string textOf(const Value& v, bool* ok)
{
    return v.toString(ok, 0, "\n");
}

} // namespace

// ---------------------------------------------------------------------------
// GableParamList

GableParamList& GableParamList::operator=(const GableParamList& other)
{
    if (this != &other) {
        std::vector<GableParameter> copy(other.m_params);
        m_params.swap(copy);
    }
    return *this;
}

GableParamList& GableParamList::operator=(GableParamList&& other) noexcept
{
    m_params.swap(other.m_params);
    return *this;
}

const GableParameter& GableParamList::find(const char* name) const
{
    for (const GableParameter& p : m_params) {
        if (p.name() == name) {
            if (p.type() != GableParameter::Undefined)
                return p;
            continue;
        }
        if (p.type() == GableParameter::Choice && p.selectedIndex() >= 0 &&
            static_cast<std::size_t>(p.selectedIndex()) < p.items().size()) {
            const GableParameter& sub = p.items()[p.selectedIndex()].parameters.find(name);
            if (sub.type() != GableParameter::Undefined)
                return sub;
        }
    }
    return undefinedOfFind();
}

bool GableParamList::set(const std::string& name, const GableTypes::Value& value, bool createIfMissing)
{
    bool found = false;
    for (GableParameter& p : m_params) {
        if (p.name() == name) {
            found = true;
            if (p.setValue(value))
                return true;
            continue;
        }
        if (p.type() == GableParameter::Choice && p.selectedIndex() >= 0 &&
            static_cast<std::size_t>(p.selectedIndex()) < p.items().size()) {
            if (p.setValueRecursive(name, value))
                return true;
        }
    }
    if (createIfMissing && !found) {
        GableParameter created = GableParameter::createUnknownParameter(name, value);
        if (created.type() != GableParameter::Undefined) {
            m_params.push_back(std::move(created));
            return true;
        }
    }
    return false;
}

void GableParamList::append(const GableParameter& parameter)
{
    m_params.push_back(parameter);
}

void GableParamList::flatten()
{
    std::vector<GableParameter> flat;
    flat.reserve(m_params.size());
    for (const GableParameter& p : m_params) {
        flat.push_back(p);
        if (p.type() == GableParameter::Choice && p.selectedIndex() >= 0 &&
            static_cast<std::size_t>(p.selectedIndex()) < p.items().size()) {
            GableParamList sub = p.items()[p.selectedIndex()].parameters;
            sub.flatten();
            for (GableParameter& s : sub.m_params)
                flat.push_back(std::move(s));
        }
    }
    m_params = std::move(flat);
}

// ---------------------------------------------------------------------------
// GableParameter: construction

GableParameter::GableParameter() = default;

GableParameter::GableParameter(Label_t, const std::string& name, const std::string& text)
    : m_type(Label), m_name(name), m_text(text)
{
}

GableParameter::GableParameter(Real_t, const std::string& name, double value, double minimum, double maximum,
                               unsigned int decimals, const std::string& unit, double stepIncrement, double stepBase)
    : m_type(Real), m_name(name), m_real(value), m_realMin(minimum), m_realMax(maximum), m_decimals(decimals),
      m_unit(unit), m_stepIncrement(stepIncrement), m_stepBase(stepBase)
{
}

GableParameter::GableParameter(Integer_t, const std::string& name, int value, int minimum, int maximum)
    : m_type(Integer), m_name(name), m_int(value), m_intMin(minimum), m_intMax(maximum)
{
}

GableParameter::GableParameter(String_t, const std::string& name, const std::string& value)
    : m_type(String), m_name(name), m_text(value)
{
}

GableParameter::GableParameter(Link_t, const std::string& name, const std::string& target,
                               const std::string& className)
    : m_type(Link), m_name(name), m_text(target), m_linkClass(className)
{
}

GableParameter::GableParameter(Path_t, const std::string& name, const std::string& value,
                               const std::vector<std::string>& extensions)
    : m_type(Path), m_name(name), m_text(value), m_extensions(extensions)
{
}

GableParameter::GableParameter(Bool_t, const std::string& name, bool value)
    : m_type(Bool), m_name(name), m_bool(value)
{
}

GableParameter::GableParameter(Vector_t, const std::string& name, const GableMath::Vec3<float>& value,
                               bool normalized)
    : m_type(Vector), m_name(name), m_vec{value.x, value.y, value.z}, m_normalized(normalized)
{
}

GableParameter::GableParameter(Rgb_t, const std::string& name, const GableMath::Vec3<float>& value)
    : m_type(Rgb), m_name(name), m_vec{value.x, value.y, value.z}
{
}

GableParameter::GableParameter(Choice_t, const std::string& name, int selected, const std::vector<ChoiceItem>& items)
    : m_type(Choice), m_name(name), m_items(items)
{
    if (m_items.empty() || selected < 0)
        m_selected = 0;
    else if (static_cast<std::size_t>(selected) >= m_items.size())
        m_selected = static_cast<int>(m_items.size()) - 1;
    else
        m_selected = selected;
}

GableParameter::GableParameter(TableList_t, const std::string& name, std::vector<GableParameter>&& columns,
                               bool extensible)
    : m_type(TableList), m_name(name)
{
    m_table.columns = std::move(columns);
    m_table.extensible = extensible;
    for (const GableParameter& c : m_table.columns)
        m_table.table.addColumn(c.name());
}

GableParameter::GableParameter(Color_t, const std::string& name, const GableTypes::TriColor& color,
                               GableTypes::TriColor::Space nativeSpace)
    : m_type(Color), m_name(name), m_color(color), m_nativeSpace(nativeSpace)
{
}

GableParameter::GableParameter(Mat2_t, const std::string& name, const GableMath::Mat2<float>& matrix)
    : m_type(Mat2), m_name(name)
{
    for (int i = 0; i < 4; ++i)
        m_mat[i] = matrix.m[i];
}

GableParameter::GableParameter(Mat3_t, const std::string& name, const GableMath::Mat3<float>& matrix)
    : m_type(Mat3), m_name(name)
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m_mat[3 * r + c] = matrix.c[c][r];
}

GableParameter& GableParameter::operator=(const GableParameter& other)
{
    if (this != &other) {
        GableParameter copy(other);
        *this = std::move(copy);
    }
    return *this;
}

GableParameter& GableParameter::operator=(GableParameter&& other)
{
    if (this == &other)
        return *this;
    std::string keep = std::move(m_name);
    // Member-wise move of every field; the name is put back afterwards.
    m_type = other.m_type;
    m_text = std::move(other.m_text);
    m_real = other.m_real;
    m_realMin = other.m_realMin;
    m_realMax = other.m_realMax;
    m_decimals = other.m_decimals;
    m_unit = std::move(other.m_unit);
    m_stepIncrement = other.m_stepIncrement;
    m_stepBase = other.m_stepBase;
    m_int = other.m_int;
    m_intMin = other.m_intMin;
    m_intMax = other.m_intMax;
    m_linkClass = std::move(other.m_linkClass);
    m_extensions = std::move(other.m_extensions);
    m_bool = other.m_bool;
    m_vec = other.m_vec;
    m_normalized = other.m_normalized;
    m_selected = other.m_selected;
    m_items = std::move(other.m_items);
    m_table = std::move(other.m_table);
    m_color = other.m_color;
    m_nativeSpace = other.m_nativeSpace;
    m_mat = other.m_mat;
    m_name = std::move(keep);
    return *this;
}

void GableParameter::undefine()
{
    std::string keep = std::move(m_name);
    GableParameter empty;
    *this = std::move(empty);
    m_name = std::move(keep);
}

// ---------------------------------------------------------------------------
// values

GableTypes::Value GableParameter::value() const
{
    switch (m_type) {
    case Label:
    case String:
    case Link:
    case Path:
        return Value(m_text);
    case Real:
        return Value(m_real);
    case Integer:
        return Value(m_int);
    case Bool:
        return Value(m_bool);
    case Vector:
    case Rgb:
        return Value(m_vec);
    case Choice:
        // A choice made without items has no selected name.
        return selectedInRange() ? Value(m_items[m_selected].name) : Value(std::string());
    case TableList:
        return Value(m_table.table);
    case Color:
        return Value(m_color);
    case Mat2:
        return Value(std::array<float, 4>{m_mat[0], m_mat[1], m_mat[2], m_mat[3]});
    case Mat3:
        return Value(m_mat);
    case Undefined:
        break;
    }
    return Value();
}

bool GableParameter::setValue(const GableTypes::Value& value)
{
    bool ok = false;
    switch (m_type) {
    case Undefined:
    case Label:
        return false;
    case Real: {
        double d = value.toNumber<double>(&ok, 0.0);
        // Not a number, or infinite: no value of the range; the parameter
        // keeps its value.
        if (ok && !std::isfinite(d))
            return false;
        // The value it holds already stays, even outside the range: a type
        // whose default lies outside it (a "not set" mark) keeps that
        // default through a document that gives it back.
        // (Compared bit by bit: a -0 given back is not the 0 it holds.)
        if (ok && std::memcmp(&d, &m_real, sizeof d) == 0)
            return true;
        if (d > m_realMax)
            d = m_realMax;
        else if (d < m_realMin)
            d = m_realMin;
        m_real = d;
        return ok;
    }
    case Integer: {
        bool numeric = false;
        if (!std::isfinite(value.toNumber<double>(&numeric, 0.0)) && numeric)
            return false;
        int i = value.toNumber<int>(&ok, 0);
        if (ok && i == m_int)
            return true;
        if (i > m_intMax)
            i = m_intMax;
        else if (i < m_intMin)
            i = m_intMin;
        m_int = i;
        return ok;
    }
    case String:
    case Link:
    case Path:
        m_text = textOf(value, &ok);
        return ok;
    case Bool:
        m_bool = value.toBool(&ok);
        return ok;
    case Vector: {
        std::array<float, 3> v = value.toVec<float, 3>(&ok);
        // As for numbers: the vector it holds stays as it is given back.
        if (ok && std::memcmp(v.data(), m_vec.data(), sizeof(v)) == 0)
            return true;
        if (m_normalized) {
            // A direction: a vector without a length (zero, or with a
            // component that is no finite number) gives none, so it is
            // refused and the direction held stays. The length is taken in
            // double precision, where the square of a small float (1e-30)
            // does not vanish.
            const double len = std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
            if (!(len > 0.0) || !std::isfinite(len))
                return false;
            // A vector of unit length to the float's rounding (one this
            // parameter made, read back from a document) stays as it is:
            // dividing it by its rounded length again would move its bits.
            if (std::abs(len - 1.0) > 2.0 * std::numeric_limits<float>::epsilon())
                for (float& c : v)
                    c = static_cast<float>(c / len);
        }
        m_vec = v;
        return ok;
    }
    case Rgb: {
        std::array<float, 3> v = value.toVec<float, 3>(&ok);
        for (float& c : v)
            if (c < 0.f)
                c = 0.f;
        m_vec = v;
        return ok;
    }
    case Choice: {
        const std::string name = textOf(value, nullptr);
        m_selected = 0;
        for (std::size_t i = 0; i < m_items.size(); ++i) {
            if (m_items[i].name == name) {
                m_selected = static_cast<int>(i);
                return true;
            }
        }
        return false;
    }
    case TableList:
        return setTable(value);
    case Color:
        m_color = value.toColor(&ok);
        return ok;
    case Mat2:
        return toMatrix(value, 4, &m_mat);
    case Mat3:
        return toMatrix(value, 9, &m_mat);
    }
    return false;
}

bool GableParameter::setTable(const GableTypes::Value& value)
{
    if (value.type() != Value::TableList || !value.tableData())
        return false;
    const Value::Table& given = *value.tableData();
    m_table.table.resizeRows(given.numRows());
    bool success = true;
    for (uint64_t row = 0; row < given.numRows(); ++row) {
        for (std::size_t c = 0; c < m_table.columns.size(); ++c) {
            const GableParameter& column = m_table.columns[c];
            Value cell = column.value();
            if (success && given.hasColumn(column.name())) {
                // A cell that does not convert keeps the column default, as
                // the cells after it do: the emptied value the conversion
                // leaves would be written as an empty cell, which no document
                // reads back (the whole document would fail to load).
                Value converted = cell;
                const Value& item = given.at(given.columnIndex(column.name()), row);
                success = converted.setValueKeepType(item);
                // The engine writes the counts of its tables (cells of
                // integer columns) as unsigned 64-bit numbers, which convert
                // to 32-bit ones only through their text.
                if (!success && item.type() == Value::Uint64List)
                    success = converted.setValueKeepType(Value(item.toString()));
                if (success)
                    cell = std::move(converted);
            }
            m_table.table.set(static_cast<uint32_t>(c), row, cell);
        }
    }
    return success;
}

bool GableParameter::setValueRecursive(const std::string& name, const GableTypes::Value& value)
{
    if (m_name == name)
        return setValue(value);
    if (m_type == Choice && selectedInRange())
        return m_items[m_selected].parameters.set(name, value, false);
    return false;
}

const GableParameter& GableParameter::findRecursive(const char* name) const
{
    if (m_name == name)
        return *this;
    if (m_type == Choice && selectedInRange()) {
        const GableParameter& found = m_items[m_selected].parameters.find(name);
        if (found.type() != Undefined)
            return found;
    }
    return undefinedOfFindRecursive();
}

bool GableParameter::hasConditionalParameters() const
{
    if (m_type != Choice)
        return false;
    for (const ChoiceItem& item : m_items)
        if (!item.parameters.empty())
            return true;
    return false;
}

GableParamList GableParameter::conditionalParameters() const
{
    if (m_type == Choice && selectedInRange())
        return m_items[m_selected].parameters;
    return GableParamList();
}

bool GableParameter::tableListSetItem(uint64_t column, uint64_t row, const GableTypes::Value& value)
{
    if (m_type != TableList || column >= m_table.columns.size())
        return false;
    GableParameter probe(m_table.columns[column]);
    if (!probe.setValue(value))
        return false;
    return m_table.table.set(static_cast<uint32_t>(column), row, value);
}

GableParameter GableParameter::createUnknownParameter(const std::string& name, const GableTypes::Value& value)
{
    switch (value.type()) {
    case Value::String:
    case Value::Binary:
        return GableParameter(String_t{}, name, textOf(value, nullptr));
    case Value::Bool:
        return GableParameter(Bool_t{}, name, value.toBool());
    case Value::Int32List:
    case Value::Uint64List:
        return GableParameter(Integer_t{}, name, value.toNumber<int>(nullptr, 0), INT32_MIN, INT32_MAX);
    case Value::FloatList:
    case Value::DoubleList:
        return GableParameter(Real_t{}, name, value.toNumber<double>(nullptr, 0.0), -1e30, 1e30, 2, "", 0.0, 0.0);
    case Value::Color:
        return GableParameter(Color_t{}, name, value.colorData(), value.colorData().space());
    case Value::Null:
    case Value::TableList:
        break;
    }
    return GableParameter();
}

// ---------------------------------------------------------------------------
// writing

bool GableParameter::writeAsAttribute(GableIO::Writer* writer) const
{
    if (m_type == Path)
        return writer->addAttribute(m_name, Value(writer->relativeFilePath(m_text)));
    return writer->addAttribute(m_name, value());
}

bool GableParameter::writeAsElement(GableIO::Writer* writer) const
{
    if (m_type != TableList) {
        if (!writer->startElement("prm") || !writeAsAttribute(writer))
            return false;
        return writer->endElement();
    }
    if (!writer->startElement("param") || !writer->addAttribute("name", Value(m_name)) ||
        !writer->addAttribute("type", Value("list")))
        return false;
    const Value::Table& table = m_table.table;
    for (uint64_t row = 0; row < table.numRows(); ++row) {
        if (!writer->startElement("row"))
            return false;
        for (std::size_t c = 0; c < m_table.columns.size(); ++c) {
            if (m_table.columns[c].type() == Label)
                continue;
            if (!writer->addAttribute(m_table.columns[c].name(), table.value(static_cast<uint32_t>(c), row)))
                return false;
        }
        if (!writer->endElement())
            return false;
    }
    return writer->endElement();
}
