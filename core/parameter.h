#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "gabletypes/advcolor.h"
#include "gabletypes/gablevalue.h"
#include "gabletypes/mat.h"
#include "gabletypes/tricolor.h"
#include "gabletypes/vec.h"

namespace GableIO {
class Writer;
}

class Parameter;

// The ordered parameters a node reports. Copying a list shares the
// Parameter objects; copying a Parameter copies its payload.
class ParameterList
{
public:
    using Item = std::shared_ptr<Parameter>;

    ParameterList() = default;
    ParameterList(std::initializer_list<Parameter> parameters);

    // Takes ownership of a heap parameter (deleted when appending fails).
    void append(Parameter* parameter);
    void append(const Parameter& parameter);
    void append(const Item& parameter);
    void append(const ParameterList& other);

    // A copy of the first parameter named exactly name; an Undefined
    // parameter with an empty name when there is none.
    Parameter find(const char* name) const;
    // The first parameter named exactly name, or null.
    Item findShared(const std::string& name) const;

    // Replaces the list by the parameters the current choices make active:
    // each Choice is followed by its selected conditional list, flattened.
    void flatten();

    size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }
    const Item& operator[](size_t i) const { return m_items[i]; }
    std::vector<Item>::const_iterator begin() const { return m_items.begin(); }
    std::vector<Item>::const_iterator end() const { return m_items.end(); }

private:
    std::vector<Item> m_items;
};

// One typed node parameter: its declaration (kind, name, range, digits, unit,
// steps, link class, extensions, choices, table columns) together with its
// current value. It holds no reference into a node: a node builds fresh
// parameters on every parameters() call and takes values through its own
// setParameter.
class Parameter
{
public:
    enum Type : int32_t {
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

    // Constructor tags: each selects one constructor.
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

    using Vec3f = std::array<float, 3>;
    using Mat2f = std::array<float, 4>; // storage order, as value() lists it
    using Mat3f = std::array<float, 9>; // row by row

    // The columns of a table parameter (one parameter per column: name,
    // kind, range, default), the table itself and whether rows may be added.
    struct TableListData
    {
        ParameterList columns;
        GableTypes::Value::Table table;
        bool extensible = false;
    };

    Parameter();
    Parameter(Label_t, std::string name, std::string text);
    Parameter(Real_t, std::string name, double value, double min, double max, uint32_t decimals,
              std::string unit = std::string(), double stepIncrement = 0.0, double stepBase = 0.0);
    Parameter(Integer_t, std::string name, int32_t value, int32_t min, int32_t max);
    Parameter(String_t, std::string name, std::string value);
    Parameter(Link_t, std::string name, std::string target, std::string linkClass);
    Parameter(Path_t, std::string name, std::string value, std::vector<std::string> extensions);
    Parameter(Bool_t, std::string name, bool value);
    Parameter(Vector_t, std::string name, const Vec3f& value, bool normalized);
    Parameter(Rgb_t, std::string name, const Vec3f& value);
    Parameter(Choice_t, std::string name, int32_t index, std::vector<std::string> names,
              std::vector<ParameterList> conditionalLists = {});
    Parameter(TableList_t, std::string name, ParameterList columns, bool extensible);
    Parameter(Vector_t, std::string name, const GableMath::Vec3<float>& value, bool normalized);
    Parameter(Rgb_t, std::string name, const GableMath::Vec3<float>& value);
    Parameter(Color_t, std::string name, const GableTypes::AdvColor& value,
              GableTypes::TriColor::Space nativeSpace);
    Parameter(Mat2_t, std::string name, const Mat2f& value);
    Parameter(Mat3_t, std::string name, const Mat3f& value);
    Parameter(Mat2_t, std::string name, const GableMath::Mat2<float>& value);
    Parameter(Mat3_t, std::string name, const GableMath::Mat3<float>& value);

    Parameter(const Parameter&) = default;
    Parameter(Parameter&&) = default;
    Parameter& operator=(const Parameter&) = default;
    Parameter& operator=(Parameter&&) = default;

    Type type() const { return m_type; }
    const std::string& name() const { return m_name; }
    void setName(const std::string& name) { m_name = name; }

    // The current value as a typed value (a Choice gives its selected name;
    // a Choice without names gives a null value).
    GableTypes::Value value() const;
    // Converts and stores the value by the rules of the kind (clamping into
    // the range for numbers). Never throws; false when it did not convert,
    // with the kind's fallback stored.
    bool setValue(const GableTypes::Value& value);
    // For a Real or Integer parameter: true when the value is a number that
    // is not finite (no range holds it; setValue would store a NaN), and,
    // for outOfRange, also when it lies outside [min, max]. A value that is
    // no number, and the other kinds, give false (their conversion decides),
    // except that notFinite is also true for a Vector or Rgb value with a
    // component that is not finite (a position or direction of NaN places
    // nothing anywhere).
    bool notFinite(const GableTypes::Value& value) const;
    bool outOfRange(const GableTypes::Value& value) const;

    // For a Choice with one conditional list per name: the list of the
    // selected entry (sharing its parameters); otherwise empty.
    ParameterList conditionalParameters() const;

    // The value as one attribute of the open element.
    bool writeAsAttribute(GableIO::Writer* writer) const;
    // The value as a "prm" element, or a table as a "param" element with
    // one "row" per table row.
    bool writeAsElement(GableIO::Writer* writer) const;
    // The "parameter" element of the node-class description.
    void exportListing(GableIO::Writer* writer) const;

    // Typed access to the payload; each reads the field of its kind.
    const std::string& text() const { return m_string; } // Label text, String/Path value, Link target
    double realValue() const { return m_real; }
    double realMin() const { return m_realMin; }
    double realMax() const { return m_realMax; }
    uint32_t decimals() const { return m_decimals; }
    const std::string& unit() const { return m_unit; }
    double stepIncrement() const { return m_stepIncrement; }
    double stepBase() const { return m_stepBase; }
    int32_t intValue() const { return m_int; }
    int32_t intMin() const { return m_intMin; }
    int32_t intMax() const { return m_intMax; }
    const std::string& linkClass() const { return m_linkClass; }
    const std::vector<std::string>& extensions() const { return m_extensions; }
    bool boolValue() const { return m_bool; }
    const Vec3f& vecValue() const { return m_vec; }
    bool normalized() const { return m_normalized; }
    int32_t choiceIndex() const { return m_int; }
    const std::vector<std::string>& choiceNames() const { return m_choiceNames; }
    const std::vector<ParameterList>& conditionalLists() const { return m_conditional; }
    const TableListData& tableData() const { return m_table; }
    const GableTypes::Value::Table& table() const { return m_table.table; }
    const GableTypes::AdvColor& colorValue() const { return m_color; }
    GableMath::Vec3<float> vec3() const { return GableMath::Vec3<float>(m_vec[0], m_vec[1], m_vec[2]); }
    GableMath::Mat2<float> mat2() const { return GableMath::Mat2<float>(m_mat2[0], m_mat2[1], m_mat2[2], m_mat2[3]); }
    GableMath::Mat3<float> mat3() const { return GableMath::Mat3<float>::fromRows(m_mat3.data()); }
    GableTypes::TriColor::Space nativeSpace() const { return m_nativeSpace; }
    const Mat2f& mat2Value() const { return m_mat2; }
    const Mat3f& mat3Value() const { return m_mat3; }

    // Stores a current value as it is, without conversion or clamping (used
    // when a node fills the snapshot from its own fields).
    void assignReal(double v) { m_real = v; }
    void assignInt(int32_t v) { m_int = v; }
    void assignString(const std::string& v) { m_string = v; }
    void assignBool(bool v) { m_bool = v; }
    void assignVec(const Vec3f& v) { m_vec = v; }
    void assignChoiceIndex(int32_t index);
    void assignTable(const GableTypes::Value::Table& table) { m_table.table = table; }
    void assignColor(const GableTypes::AdvColor& v) { m_color = v; }
    void assignMat2(const Mat2f& v) { m_mat2 = v; }
    void assignMat3(const Mat3f& v) { m_mat3 = v; }

    // The word of a kind in the node-class description ("real", "list", ...).
    static const char* typeWord(Type type);

private:
    bool setTableValue(const GableTypes::Value& value);

    Type m_type = Undefined;
    std::string m_name;
    // Label text, String value, Path value, Link target.
    std::string m_string;
    // Real.
    double m_real = 0.0, m_realMin = 0.0, m_realMax = 0.0;
    uint32_t m_decimals = 0;
    std::string m_unit;
    double m_stepIncrement = 0.0, m_stepBase = 0.0;
    // Integer value and range; Choice index.
    int32_t m_int = 0, m_intMin = 0, m_intMax = 0;
    // Link.
    std::string m_linkClass;
    // Path.
    std::vector<std::string> m_extensions;
    // Bool.
    bool m_bool = false;
    // Vector and Rgb.
    Vec3f m_vec{0.f, 0.f, 0.f};
    bool m_normalized = false;
    // Choice.
    std::vector<std::string> m_choiceNames;
    std::vector<ParameterList> m_conditional;
    // TableList.
    TableListData m_table;
    // Color: remembers the space it was given in.
    GableTypes::AdvColor m_color;
    GableTypes::TriColor::Space m_nativeSpace = GableTypes::TriColor::Space::XYZ;
    // Mat2 and Mat3.
    Mat2f m_mat2{0.f, 0.f, 0.f, 0.f};
    Mat3f m_mat3{0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f};
};
