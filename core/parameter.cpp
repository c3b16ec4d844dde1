/*
 * Implements typed, named parameters and the lists that hold them. A Parameter carries a type tag,
 * and value, setValue and the writing methods switch on that tag to pick the member that holds its
 * data. Incoming values are converted to the parameter's type and fitted to its limits, while
 * notFinite and outOfRange let a caller test a value beforehand without changing anything. Choices
 * and tables contain further ParameterLists, so flattening and the listing export recurse through
 * them. Writing goes to a GableIO::Writer, either as compact scene data or as a full listing of
 * the declaration.
 */
#include "core/parameter.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>

#include "gableio/gablewriter.h"
#include "platform/numeric.h"

using GableTypes::Value;

// ---------------------------------------------------------------------------
// ParameterList

ParameterList::ParameterList(std::initializer_list<Parameter> parameters)
{
    m_items.reserve(parameters.size());
    for (const Parameter& p : parameters)
        m_items.push_back(std::make_shared<Parameter>(p));
}

// Takes ownership of the pointer; null is ignored. The unique_ptr holds the object until the
// shared pointer exists, so it is still deleted if an allocation throws on the way.
void ParameterList::append(Parameter* parameter)
{
    if (!parameter)
        return;
    std::unique_ptr<Parameter> owned(parameter);
    m_items.push_back(Item(std::move(owned)));
}

void ParameterList::append(const Parameter& parameter)
{
    m_items.push_back(std::make_shared<Parameter>(parameter));
}

// Stores the same object, not a copy, so a change made through one holder is seen by the others.
// The overload taking a Parameter reference makes a copy instead.
void ParameterList::append(const Item& parameter)
{
    if (parameter)
        m_items.push_back(parameter);
}

void ParameterList::append(const ParameterList& other)
{
    m_items.insert(m_items.end(), other.m_items.begin(), other.m_items.end());
}

// Returns a copy of the first parameter with that name, so changing the result leaves the list as
// it was. A null or unknown name gives a default-constructed Parameter. Use findShared to get the
// stored object itself.
Parameter ParameterList::find(const char* name) const
{
    if (name) {
        const std::string wanted(name);
        for (const Item& p : m_items)
            if (p && p->name() == wanted)
                return *p;
    }
    return Parameter();
}

ParameterList::Item ParameterList::findShared(const std::string& name) const
{
    for (const Item& p : m_items)
        if (p && p->name() == name)
            return p;
    return nullptr;
}

namespace
{
// Walks depth first and keeps declaration order: a choice is followed directly by the parameters
// of its selected option, then by its next sibling. Options that are not selected add nothing.
void flattenInto(const ParameterList& list, std::vector<ParameterList::Item>& out, int depth)
{
    for (const ParameterList::Item& p : list) {
        if (!p)
            continue;
        out.push_back(p);
        // Conditional lists nest by declaration; the depth cap only guards
        // against a list that was made to contain itself.
        if (p->type() == Parameter::Choice && depth < 64) {
            ParameterList sub = p->conditionalParameters();
            flattenInto(sub, out, depth + 1);
        }
    }
}
} // namespace

void ParameterList::flatten()
{
    // Collected in a separate vector because the walk iterates over this list, and changing
    // m_items meanwhile would invalidate the iterators. The choices stay in the result, so a
    // second call expands them again and repeats their sub-parameters.
    std::vector<Item> out;
    flattenInto(*this, out, 0);
    m_items = std::move(out);
}

// ---------------------------------------------------------------------------
// Parameter: construction

Parameter::Parameter() = default;

Parameter::Parameter(Label_t, std::string name, std::string text)
    : m_type(Label), m_name(std::move(name)), m_string(std::move(text))
{
}

// The value is stored as given; only setValue clamps to the minimum and maximum.
Parameter::Parameter(Real_t, std::string name, double value, double min, double max, uint32_t decimals,
                     std::string unit, double stepIncrement, double stepBase)
    : m_type(Real), m_name(std::move(name)), m_real(value), m_realMin(min), m_realMax(max),
      m_decimals(decimals), m_unit(std::move(unit)), m_stepIncrement(stepIncrement), m_stepBase(stepBase)
{
}

Parameter::Parameter(Integer_t, std::string name, int32_t value, int32_t min, int32_t max)
    : m_type(Integer), m_name(std::move(name)), m_int(value), m_intMin(min), m_intMax(max)
{
}

Parameter::Parameter(String_t, std::string name, std::string value)
    : m_type(String), m_name(std::move(name)), m_string(std::move(value))
{
}

Parameter::Parameter(Link_t, std::string name, std::string target, std::string linkClass)
    : m_type(Link), m_name(std::move(name)), m_string(std::move(target)), m_linkClass(std::move(linkClass))
{
}

Parameter::Parameter(Path_t, std::string name, std::string value, std::vector<std::string> extensions)
    : m_type(Path), m_name(std::move(name)), m_string(std::move(value)), m_extensions(std::move(extensions))
{
}

Parameter::Parameter(Bool_t, std::string name, bool value) : m_type(Bool), m_name(std::move(name)), m_bool(value)
{
}

Parameter::Parameter(Vector_t, std::string name, const Vec3f& value, bool normalized)
    : m_type(Vector), m_name(std::move(name)), m_vec(value), m_normalized(normalized)
{
}

Parameter::Parameter(Rgb_t, std::string name, const Vec3f& value)
    : m_type(Rgb), m_name(std::move(name)), m_vec(value)
{
}

Parameter::Parameter(Choice_t, std::string name, int32_t index, std::vector<std::string> names,
                     std::vector<ParameterList> conditionalLists)
    : m_type(Choice), m_name(std::move(name)), m_choiceNames(std::move(names)),
      m_conditional(std::move(conditionalLists))
{
    // Runs in the body because the clamping needs m_choiceNames to be filled already.
    assignChoiceIndex(index);
}

Parameter::Parameter(TableList_t, std::string name, ParameterList columns, bool extensible)
    : m_type(TableList), m_name(std::move(name))
{
    m_table.columns = std::move(columns);
    m_table.extensible = extensible;
    // The table gets its columns in the order of the column parameters and under their names;
    // setTableValue and writeAsElement rely on these names to match the two.
    for (const ParameterList::Item& c : m_table.columns)
        if (c)
            m_table.table.addColumn(c->name());
}

Parameter::Parameter(Vector_t, std::string name, const GableMath::Vec3<float>& value, bool normalized)
    : Parameter(Vector_t{}, std::move(name), Vec3f{value.x, value.y, value.z}, normalized)
{
}

Parameter::Parameter(Rgb_t, std::string name, const GableMath::Vec3<float>& value)
    : Parameter(Rgb_t{}, std::move(name), Vec3f{value.x, value.y, value.z})
{
}

Parameter::Parameter(Mat2_t, std::string name, const GableMath::Mat2<float>& value)
    : Parameter(Mat2_t{}, std::move(name), Mat2f{value.m[0], value.m[1], value.m[2], value.m[3]})
{
}

Parameter::Parameter(Mat3_t, std::string name, const GableMath::Mat3<float>& value)
    : Parameter(Mat3_t{}, std::move(name), value.toRows())
{
}

Parameter::Parameter(Color_t, std::string name, const GableTypes::AdvColor& value,
                     GableTypes::TriColor::Space nativeSpace)
    : m_type(Color), m_name(std::move(name)), m_color(value), m_nativeSpace(nativeSpace)
{
}

Parameter::Parameter(Mat2_t, std::string name, const Mat2f& value)
    : m_type(Mat2), m_name(std::move(name)), m_mat2(value)
{
}

Parameter::Parameter(Mat3_t, std::string name, const Mat3f& value)
    : m_type(Mat3), m_name(std::move(name)), m_mat3(value)
{
}

// Clamps the index into the list of names. With 3 names, index 7 becomes 2 and index -4 becomes 0.
void Parameter::assignChoiceIndex(int32_t index)
{
    const int32_t last = static_cast<int32_t>(m_choiceNames.size()) - 1;
    if (index > last)
        index = last;
    // Has to come after the upper clamp: without names last is -1, so the index becomes -1 there
    // and is raised to 0 here.
    if (index < 0)
        index = 0;
    m_int = index;
}

// Gives the type words used by exportListing. A choice is called "list" here and a table "table",
// whereas writeAsElement marks a table with type "list".
const char* Parameter::typeWord(Type type)
{
    switch (type) {
    case Undefined: return "undefined";
    case Label: return "label";
    case Real: return "real";
    case Integer: return "integer";
    case String: return "string";
    case Link: return "link";
    case Path: return "path";
    case Bool: return "boolean";
    case Vector: return "vector";
    case Rgb: return "rgb";
    case Choice: return "list";
    case TableList: return "table";
    case Color: return "color";
    case Mat2: return "mat2x2";
    case Mat3: return "mat3x3";
    }
    return "undefined";
}

// ---------------------------------------------------------------------------
// Parameter: value

Value Parameter::value() const
{
    switch (m_type) {
    case Undefined: return Value();
    case Label: return Value(m_string);
    case Real: return Value(m_real);
    case Integer: return Value(static_cast<int>(m_int));
    case String:
    case Link:
    case Path: return Value(m_string);
    case Bool: return Value(m_bool);
    case Vector:
    case Rgb: return Value(m_vec);
    case Choice:
        // A choice declared without names has no selected name.
        if (m_int < 0 || static_cast<size_t>(m_int) >= m_choiceNames.size())
            return Value();
        return Value(m_choiceNames[static_cast<size_t>(m_int)]);
    case TableList: return Value(m_table.table);
    case Color: return Value(m_color.toTriColor());
    case Mat2: return Value(m_mat2);
    case Mat3: return Value(m_mat3);
    }
    return Value();
}

namespace
{
// One number from a value: a string by stream extraction, or a list of
// exactly one int32, uint64, float or double item.
template <typename T>
bool parseNumberText(const std::string& text, T* out)
{
    // Extraction skips leading blanks and stops at the first character that does not fit, so "12
    // px" gives 12, and "3.7" read as an int gives 3. Text without a leading number, or with one
    // too large for the type, fails and leaves the output untouched.
    std::istringstream in(text);
    T v{};
    in >> v;
    if (in.fail())
        return false;
    *out = v;
    return true;
}

bool toRealNumber(const Value& v, double* out)
{
    switch (v.type()) {
    case Value::String: return parseNumberText<double>(v.stringData(), out);
    case Value::Int32List:
        if (v.size() != 1)
            return false;
        *out = v.int32Data()[0];
        return true;
    case Value::Uint64List:
        if (v.size() != 1)
            return false;
        *out = static_cast<double>(v.uint64Data()[0]);
        return true;
    case Value::FloatList:
        if (v.size() != 1)
            return false;
        *out = v.floatData()[0];
        return true;
    case Value::DoubleList:
        if (v.size() != 1)
            return false;
        *out = v.doubleData()[0];
        return true;
    default: return false;
    }
}

// Truncation toward zero that saturates instead of overflowing; NaN does not
// convert.
bool truncateToInt(double d, int64_t* out)
{
    if (std::isnan(d))
        return false;
    if (d >= 9.2e18)
        *out = INT64_MAX;
    else if (d <= -9.2e18)
        *out = INT64_MIN;
    else
        *out = static_cast<int64_t>(d);
    return true;
}

bool toIntegerNumber(const Value& v, int64_t* out)
{
    switch (v.type()) {
    case Value::String: {
        // Text is parsed as a 32-bit int, so "3000000000" fails, while the same number in a double
        // list converts and is left to the caller's clamping.
        int parsed = 0;
        if (!parseNumberText<int>(v.stringData(), &parsed))
            return false;
        *out = parsed;
        return true;
    }
    case Value::Int32List:
        if (v.size() != 1)
            return false;
        *out = v.int32Data()[0];
        return true;
    case Value::Uint64List: {
        if (v.size() != 1)
            return false;
        // Saturates: a large unsigned number is above every int32 range.
        const unsigned long long u = v.uint64Data()[0];
        *out = u > static_cast<unsigned long long>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(u);
        return true;
    }
    case Value::FloatList:
        if (v.size() != 1)
            return false;
        return truncateToInt(v.floatData()[0], out);
    case Value::DoubleList:
        if (v.size() != 1)
            return false;
        return truncateToInt(v.doubleData()[0], out);
    default: return false;
    }
}

template <size_t N>
bool toMatrix(const Value& v, std::array<float, N>* out)
{
    out->fill(0.f);
    if (v.type() == Value::String) {
        const char* p = v.stringData().c_str();
        for (size_t i = 0; i < N; ++i) {
            char* end = nullptr;
            const double d = platform::strtodC(p, &end);
            // An end pointer that has not moved means no number was found. Text after the Nth
            // number is not looked at.
            if (end == p)
                return false;
            (*out)[i] = static_cast<float>(d);
            p = end;
        }
        return true;
    }
    if (v.type() == Value::FloatList && v.size() == N) {
        for (size_t i = 0; i < N; ++i)
            (*out)[i] = v.floatData()[i];
        return true;
    }
    if (v.type() == Value::DoubleList && v.size() == N) {
        for (size_t i = 0; i < N; ++i)
            (*out)[i] = static_cast<float>(v.doubleData()[i]);
        return true;
    }
    return false;
}

// A matrix of that size whose entries are not all finite.
template <size_t N>
bool nonFiniteMatrix(const Value& v)
{
    std::array<float, N> m{};
    return toMatrix<N>(v, &m) && !std::all_of(m.begin(), m.end(), [](float x) { return std::isfinite(x); });
}
} // namespace

// Reports only values that convert to the parameter's type and then contain an infinity or NaN. A
// value that does not convert gives false, as do all types other than vectors, colours held as
// Rgb, matrices and numbers.
bool Parameter::notFinite(const Value& value) const
{
    if (m_type == Vector || m_type == Rgb) {
        bool ok = false;
        const Vec3f v = value.toVec<float, 3>(&ok);
        return ok && !(std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]));
    }
    if (m_type == Mat2)
        return nonFiniteMatrix<4>(value);
    if (m_type == Mat3)
        return nonFiniteMatrix<9>(value);
    double d = 0.0;
    return (m_type == Real || m_type == Integer) && toRealNumber(value, &d) && !std::isfinite(d);
}

bool Parameter::outOfRange(const Value& value) const
{
    if (m_type != Real && m_type != Integer)
        return false;
    double d = 0.0;
    // An unconvertible value is not a range error; setValue reports it through its own result.
    if (!toRealNumber(value, &d))
        return false;
    if (!std::isfinite(d))
        return true;
    // A bound met within float precision is met: a value kept in a float
    // field (1e-5, 0.001) and written back lies a rounding step outside it.
    if (m_type == Real)
        return d < m_realMin - std::abs(m_realMin) * 1e-6 || d > m_realMax + std::abs(m_realMax) * 1e-6;
    // Compared before truncation and without tolerance: 10.5 against a maximum of 10 is out of
    // range, although setValue would store it as 10.
    return d < static_cast<double>(m_intMin) || d > static_cast<double>(m_intMax);
}

// Converts the value to the parameter's type and stores it. A false result does not mean that
// nothing changed: numbers fall back to 0 within their limits, a choice to its first name, and a
// matrix may be partly filled. Callers that need the old value after a failure must keep it
// themselves.
bool Parameter::setValue(const Value& value)
{
    switch (m_type) {
    case Undefined:
    case Label: return false;
    case Real: {
        double d = 0.0;
        const bool ok = toRealNumber(value, &d);
        if (!ok)
            d = 0.0;
        // The clamp also applies to the fallback 0, so a failed conversion with a range of 5 to 10
        // stores 5. It is exact, unlike the check in outOfRange, so a value accepted there within
        // the tolerance is moved onto the bound.
        if (d > m_realMax)
            d = m_realMax;
        else if (d < m_realMin)
            d = m_realMin;
        m_real = d;
        return ok;
    }
    case Integer: {
        // Kept in 64 bits until it is clamped, so that a number beyond the int32 range ends at the
        // nearest limit instead of wrapping in the cast.
        int64_t i = 0;
        const bool ok = toIntegerNumber(value, &i);
        if (!ok)
            i = 0;
        if (i > m_intMax)
            i = m_intMax;
        else if (i < m_intMin)
            i = m_intMin;
        m_int = static_cast<int32_t>(i);
        return ok;
    }
    case String:
    case Link:
    case Path: {
        bool ok = false;
        m_string = value.toString(&ok, 0, "\n");
        return ok;
    }
    case Bool: {
        bool ok = false;
        m_bool = value.toBool(&ok);
        return ok;
    }
    case Vector: {
        bool ok = false;
        Vec3f v = value.toVec<float, 3>(&ok);
        if (m_normalized) {
            const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            // Scales to unit length, so (3, 0, 4) with length 5 becomes (0.6, 0, 0.8). A zero
            // vector has no direction and stays zero, which also avoids a division by zero.
            if (len > 0.f)
                for (float& c : v)
                    c /= len;
        }
        m_vec = v;
        return ok;
    }
    case Rgb: {
        bool ok = false;
        Vec3f v = value.toVec<float, 3>(&ok);
        // Only negative components are raised to 0; there is no upper limit, so components above 1
        // are kept.
        for (float& c : v)
            if (c < 0.f)
                c = 0.f;
        m_vec = v;
        return ok;
    }
    case Choice: {
        const std::string text = value.toString(nullptr, 0, "\n");
        // Set before the search, so text that matches no name selects the first option and returns
        // false. With duplicate names the first match wins.
        m_int = 0;
        for (size_t i = 0; i < m_choiceNames.size(); ++i)
            if (m_choiceNames[i] == text) {
                m_int = static_cast<int32_t>(i);
                return true;
            }
        return false;
    }
    case TableList: return setTableValue(value);
    case Color: {
        bool ok = false;
        const GableTypes::TriColor color = value.toColor(&ok);
        // Only the colour changes; m_nativeSpace keeps the value given at construction.
        m_color = GableTypes::AdvColor(color);
        return ok;
    }
    case Mat2: return toMatrix<4>(value, &m_mat2);
    case Mat3: return toMatrix<9>(value, &m_mat3);
    }
    return false;
}

// Replaces the rows with those of the source while the columns stay as declared. Cells are matched
// by column name, so the column order of the source does not matter and its unknown columns are
// ignored. A value that yields no table returns false before anything is changed.
bool Parameter::setTableValue(const Value& value)
{
    bool ok = true;
    GableTypes::Value::TablePtr source = value.toTableList(&ok);
    if (!source || !ok)
        return false;
    GableTypes::Value::Table& table = m_table.table;
    const uint64_t rows = source->numRows();
    table.resizeRows(rows);
    for (uint64_t r = 0; r < rows; ++r) {
        for (const ParameterList::Item& column : m_table.columns) {
            if (!column)
                continue;
            // Each cell starts as the column parameter's own value, which supplies both the
            // default and the type that setValueKeepType converts to. Once a conversion has
            // failed, ok stays false and the remaining cells take their defaults, so each row is
            // still filled.
            Value cell = column->value();
            // A null cell carries nothing: the column default stands.
            if (ok && source->hasColumn(column->name()) && !source->at(column->name(), r).isNull())
                ok = cell.setValueKeepType(source->at(column->name(), r)) && ok;
            table.set(column->name(), r, cell);
        }
    }
    return ok;
}

ParameterList Parameter::conditionalParameters() const
{
    // The lists count only when there is one for each name, since the selected index addresses
    // both vectors. Otherwise the choice acts as if it had no conditional parameters.
    if (m_type != Choice || m_conditional.size() != m_choiceNames.size() || m_conditional.empty())
        return ParameterList();
    if (m_int < 0 || static_cast<size_t>(m_int) >= m_conditional.size())
        return ParameterList();
    return m_conditional[static_cast<size_t>(m_int)];
}

// ---------------------------------------------------------------------------
// Parameter: scene documents

bool Parameter::writeAsAttribute(GableIO::Writer* writer) const
{
    if (!writer)
        return false;
    // A path is the one type not written as value() gives it: the writer first turns it into a
    // relative file path.
    if (m_type == Path)
        return writer->addAttribute(m_name, Value(writer->relativeFilePath(m_string)));
    return writer->addAttribute(m_name, value());
}

// Most types become a "prm" element with a single attribute, the parameter's name and its value. A
// table becomes a "param" element holding one "row" per table row, with the cells as attributes
// named after their columns. The first call that fails ends the writing with false.
bool Parameter::writeAsElement(GableIO::Writer* writer) const
{
    if (!writer)
        return false;
    if (m_type != TableList) {
        if (!writer->startElement("prm"))
            return false;
        if (!writeAsAttribute(writer))
            return false;
        return writer->endElement();
    }
    if (!writer->startElement("param") || !writer->addAttribute("name", Value(m_name)) ||
        !writer->addAttribute("type", Value("list")))
        return false;
    const GableTypes::Value::Table& table = m_table.table;
    // Columns whose column parameter is a label carry no data.
    std::vector<bool> written(table.numColumns(), true);
    for (uint32_t c = 0; c < table.numColumns(); ++c) {
        ParameterList::Item column = m_table.columns.findShared(table.columnName(c));
        if (column && column->type() == Label)
            written[c] = false;
    }
    for (uint64_t r = 0; r < table.numRows(); ++r) {
        if (!writer->startElement("row"))
            return false;
        for (uint32_t c = 0; c < table.numColumns(); ++c)
            if (written[c] && !writer->addAttribute(table.columnName(c), table.at(c, r)))
                return false;
        if (!writer->endElement())
            return false;
    }
    return writer->endElement();
}

namespace
{
std::string formatG(const float* v, size_t n)
{
    std::string out;
    char buf[64];
    // snprintf takes its decimal separator from the current C locale, so this scope has to stay
    // alive for the whole loop.
    platform::CNumericScope cNumbers;
    for (size_t i = 0; i < n; ++i) {
        // Six significant digits, with a blank before all but the first number: a 2x2 identity
        // matrix gives "1 0 0 1". Finer digits of a float are lost in this form.
        std::snprintf(buf, sizeof buf, i ? " %G" : "%G", static_cast<double>(v[i]));
        out += buf;
    }
    return out;
}

std::string joinBlanks(const std::vector<std::string>& parts)
{
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i)
            out += ' ';
        out += parts[i];
    }
    return out;
}
} // namespace

// Describes the declaration rather than just the value: type, limits, options and columns, with
// the current value as the default. Links and paths list only their class or extensions, not their
// current text. Writer results are not checked, so the caller learns nothing of a failed write
// here.
void Parameter::exportListing(GableIO::Writer* writer) const
{
    if (!writer)
        return;
    writer->startElement("parameter");
    writer->addAttribute("name", Value(m_name));
    writer->addAttribute("type", Value(typeWord(m_type)));
    switch (m_type) {
    case Undefined: break;
    case Label: writer->addAttribute("text", Value(m_string)); break;
    case Real:
        writer->addAttribute("default", Value(m_real));
        writer->addAttribute("min", Value(m_realMin));
        writer->addAttribute("max", Value(m_realMax));
        writer->addAttribute("decimals", Value(static_cast<int>(m_decimals)));
        if (!m_unit.empty())
            writer->addAttribute("unit", Value(m_unit));
        // Without a positive increment the step base has no use, so both attributes are left out.
        if (m_stepIncrement > 0.0) {
            writer->addAttribute("stepincrement", Value(m_stepIncrement));
            writer->addAttribute("stepbase", Value(m_stepBase));
        }
        break;
    case Integer:
        writer->addAttribute("default", Value(static_cast<int>(m_int)));
        writer->addAttribute("min", Value(static_cast<int>(m_intMin)));
        writer->addAttribute("max", Value(static_cast<int>(m_intMax)));
        break;
    case String: writer->addAttribute("default", Value(m_string)); break;
    case Link: writer->addAttribute("class", Value(m_linkClass)); break;
    case Path: writer->addAttribute("extensions", Value(joinBlanks(m_extensions))); break;
    case Bool: writer->addAttribute("default", Value(m_bool)); break;
    case Vector:
        writer->addAttribute("default", Value(m_vec));
        writer->addAttribute("normalized", Value(m_normalized));
        break;
    case Rgb: writer->addAttribute("default", Value(m_vec)); break;
    case Choice: {
        // A choice without names lists an empty default.
        const bool hasSelection = m_int >= 0 && static_cast<size_t>(m_int) < m_choiceNames.size();
        writer->addAttribute("default", Value(hasSelection ? m_choiceNames[static_cast<size_t>(m_int)]
                                                           : std::string()));
        // The same size rule as in conditionalParameters, needed here because m_conditional is
        // indexed by name. Unlike that method, the loop lists the parameters of each option, not
        // just those of the selected one.
        const bool withLists = m_conditional.size() == m_choiceNames.size();
        for (size_t i = 0; i < m_choiceNames.size(); ++i) {
            writer->startElement("choice");
            writer->addAttribute("name", Value(m_choiceNames[i]));
            if (withLists)
                for (const ParameterList::Item& p : m_conditional[i])
                    if (p)
                        p->exportListing(writer);
            writer->endElement();
        }
        break;
    }
    case TableList: {
        writer->addAttribute("extensible", Value(m_table.extensible));
        writer->startElement("columns");
        for (const ParameterList::Item& c : m_table.columns)
            if (c)
                c->exportListing(writer);
        writer->endElement();
        writer->startElement("values");
        const GableTypes::Value::Table& table = m_table.table;
        // Cells are written as one flat sequence, row by row and without row marks: 2 columns and
        // 3 rows give 6 values, the first two being row 0. A reader needs the column count to
        // split them. Label columns are included here, though writeAsElement skips them.
        for (uint64_t r = 0; r < table.numRows(); ++r)
            for (uint32_t c = 0; c < table.numColumns(); ++c)
                writer->addValue(table.at(c, r));
        writer->endElement();
        break;
    }
    case Color:
        writer->addAttribute("default", Value(m_color.toTriColor().toString()));
        writer->addAttribute("native", Value(GableTypes::TriColor::colorSpaceToString(m_nativeSpace)));
        break;
    case Mat2: writer->addAttribute("default", Value(formatG(m_mat2.data(), 4))); break;
    case Mat3: writer->addAttribute("default", Value(formatG(m_mat3.data(), 9))); break;
    }
    writer->endElement();
}
