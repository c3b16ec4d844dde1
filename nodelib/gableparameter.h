#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "gabletypes/gablevalue.h"
#include "gabletypes/mat.h"
#include "gabletypes/tricolor.h"
#include "gabletypes/vec.h"

namespace GableIO {
class Reader;
class Writer;
} // namespace GableIO

class GableParameter;

// The ordered parameters of one node: description order for a node made
// from its type, append order otherwise. The sub-parameters of a choice are
// held by the items of that choice, not by the list.
class GableParamList
{
public:
    GableParamList() = default;
    GableParamList(const GableParamList&) = default;
    GableParamList(GableParamList&&) = default;
    // A list takes the other's parameters whole, names included (assigning
    // one parameter to another keeps the target's name).
    GableParamList& operator=(const GableParamList& other);
    GableParamList& operator=(GableParamList&& other) noexcept;

    // A parameter of the list or of a selected choice item, depth first in
    // list order; the shared undefined parameter when none is defined under
    // that name.
    const GableParameter& find(const char* name) const;
    // The first parameter of that name that takes the value (selected choice
    // items included). createIfMissing appends a parameter made from the
    // value when no top-level parameter bears the name.
    bool set(const std::string& name, const GableTypes::Value& value, bool createIfMissing);
    void append(const GableParameter& parameter);
    // Replaces the list by its active parameters: each choice followed by
    // the flattened parameters of its selected item.
    void flatten();

    // Defined below GableParameter, which they need whole.
    std::size_t size() const;
    bool empty() const;
    GableParameter& operator[](std::size_t i);
    const GableParameter& operator[](std::size_t i) const;
    std::vector<GableParameter>::iterator begin();
    std::vector<GableParameter>::iterator end();
    std::vector<GableParameter>::const_iterator begin() const;
    std::vector<GableParameter>::const_iterator end() const;

private:
    std::vector<GableParameter> m_params;
};

// One typed node parameter of the node library: a name and a value of one of
// fourteen kinds, with what the node-class description declares of it.
// setValue is the single place where a value of any kind is converted to
// the parameter's kind and brought into its range.
class GableParameter
{
public:
    // Kind codes; the C API hands them out unchanged.
    enum Type : uint32_t {
        Undefined = 0,
        Label = 1,
        Real = 2,
        Integer = 3,
        String = 4,
        Link = 5,
        Path = 6,
        Bool = 7,
        Vector = 8,
        Rgb = 9,
        Choice = 10,
        TableList = 11,
        Color = 12,
        Mat2 = 13,
        Mat3 = 14,
    };

    struct Label_t {};
    struct Real_t {};
    struct Integer_t {};
    struct String_t {};
    struct Link_t {};
    struct Path_t {};
    struct Bool_t {};
    struct Vector_t {};
    struct Rgb_t {};
    struct Choice_t {};
    struct TableList_t {};
    struct Color_t {};
    struct Mat2_t {};
    struct Mat3_t {};

    // One alternative of a choice with the sub-parameters that belong to the
    // node while it is selected.
    struct ChoiceItem
    {
        std::string name;
        GableParamList parameters;
    };

    // The columns (full parameters, one per column), the cells and the
    // description's extensible flag (kept, not acted on).
    struct TableListData
    {
        std::vector<GableParameter> columns;
        GableTypes::Value::Table table;
        bool extensible = false;
    };

    GableParameter();
    GableParameter(Label_t, const std::string& name, const std::string& text);
    GableParameter(Real_t, const std::string& name, double value, double minimum, double maximum,
                   unsigned int decimals, const std::string& unit, double stepIncrement, double stepBase);
    GableParameter(Integer_t, const std::string& name, int value, int minimum, int maximum);
    GableParameter(String_t, const std::string& name, const std::string& value);
    GableParameter(Link_t, const std::string& name, const std::string& target, const std::string& className);
    GableParameter(Path_t, const std::string& name, const std::string& value, const std::vector<std::string>& extensions);
    GableParameter(Bool_t, const std::string& name, bool value);
    GableParameter(Vector_t, const std::string& name, const GableMath::Vec3<float>& value, bool normalized);
    GableParameter(Rgb_t, const std::string& name, const GableMath::Vec3<float>& value);
    // The index is clamped into the items (0 without items).
    GableParameter(Choice_t, const std::string& name, int selected, const std::vector<ChoiceItem>& items);
    // The table gets one column per column parameter, named after it.
    GableParameter(TableList_t, const std::string& name, std::vector<GableParameter>&& columns, bool extensible);
    GableParameter(Color_t, const std::string& name, const GableTypes::TriColor& color,
                   GableTypes::TriColor::Space nativeSpace);
    GableParameter(Mat2_t, const std::string& name, const GableMath::Mat2<float>& matrix);
    // m(r, c) becomes list position 3r + c.
    GableParameter(Mat3_t, const std::string& name, const GableMath::Mat3<float>& matrix);

    GableParameter(const GableParameter&) = default;
    GableParameter(GableParameter&&) = default;
    // Assignment takes the source's kind and fields and keeps this name.
    GableParameter& operator=(const GableParameter& other);
    GableParameter& operator=(GableParameter&& other);
    ~GableParameter() = default;

    Type type() const { return m_type; }
    const std::string& name() const { return m_name; }

    GableTypes::Value value() const;
    bool setValue(const GableTypes::Value& value);
    bool setValueRecursive(const std::string& name, const GableTypes::Value& value);
    const GableParameter& findRecursive(const char* name) const;
    bool hasConditionalParameters() const;
    GableParamList conditionalParameters() const;
    bool tableListSetItem(uint64_t column, uint64_t row, const GableTypes::Value& value);
    void undefine();

    static GableParameter createUnknownParameter(const std::string& name, const GableTypes::Value& value);

    bool writeAsAttribute(GableIO::Writer* writer) const;
    bool writeAsElement(GableIO::Writer* writer) const;

    // Built from the node-class description (gablenodeschema.cpp).
    static GableParameter fromGableNodeInfo(GableIO::Reader* reader);
    static ChoiceItem choiceFromGableNodeInfo(GableIO::Reader* reader);

    // --- fields by kind (valid for the parameter's kind only) -----------------
    const std::string& text() const { return m_text; }        // Label text, String, Link target, Path
    double real() const { return m_real; }
    double realMin() const { return m_realMin; }
    double realMax() const { return m_realMax; }
    unsigned int decimals() const { return m_decimals; }
    const std::string& unit() const { return m_unit; }
    double stepIncrement() const { return m_stepIncrement; }
    double stepBase() const { return m_stepBase; }
    int integer() const { return m_int; }
    int intMin() const { return m_intMin; }
    int intMax() const { return m_intMax; }
    const std::string& linkClass() const { return m_linkClass; }
    const std::vector<std::string>& extensions() const { return m_extensions; }
    bool boolean() const { return m_bool; }
    const std::array<float, 3>& vec() const { return m_vec; }
    bool normalized() const { return m_normalized; }
    int selectedIndex() const { return m_selected; }
    const std::vector<ChoiceItem>& items() const { return m_items; }
    const TableListData& tableList() const { return m_table; }
    const GableTypes::TriColor& color() const { return m_color; }
    GableTypes::TriColor::Space nativeSpace() const { return m_nativeSpace; }
    // Mat2: four entries in list order; Mat3: nine entries, row by row.
    const std::array<float, 9>& matrix() const { return m_mat; }

private:
    bool selectedInRange() const { return m_selected >= 0 && static_cast<std::size_t>(m_selected) < m_items.size(); }
    bool setTable(const GableTypes::Value& value);

    Type m_type = Undefined;
    std::string m_name;
    std::string m_text;
    double m_real = 0.0;
    double m_realMin = 0.0;
    double m_realMax = 0.0;
    unsigned int m_decimals = 0;
    std::string m_unit;
    double m_stepIncrement = 0.0;
    double m_stepBase = 0.0;
    int m_int = 0;
    int m_intMin = 0;
    int m_intMax = 0;
    std::string m_linkClass;
    std::vector<std::string> m_extensions;
    bool m_bool = false;
    std::array<float, 3> m_vec{0.f, 0.f, 0.f};
    bool m_normalized = false;
    int m_selected = 0;
    std::vector<ChoiceItem> m_items;
    TableListData m_table;
    GableTypes::TriColor m_color;
    GableTypes::TriColor::Space m_nativeSpace = GableTypes::TriColor::Space::RGB;
    std::array<float, 9> m_mat{};
};

inline std::size_t GableParamList::size() const { return m_params.size(); }
inline bool GableParamList::empty() const { return m_params.empty(); }
inline GableParameter& GableParamList::operator[](std::size_t i) { return m_params[i]; }
inline const GableParameter& GableParamList::operator[](std::size_t i) const { return m_params[i]; }
inline std::vector<GableParameter>::iterator GableParamList::begin() { return m_params.begin(); }
inline std::vector<GableParameter>::iterator GableParamList::end() { return m_params.end(); }
inline std::vector<GableParameter>::const_iterator GableParamList::begin() const { return m_params.begin(); }
inline std::vector<GableParameter>::const_iterator GableParamList::end() const { return m_params.end(); }
