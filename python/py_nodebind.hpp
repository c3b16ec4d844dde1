#pragma once

// Registration of the typed node classes of lyric.gable.nodes: each class
// gets a constructor from a name and, read at import from a prototype node
// of its type, one accessor pair per parameter, raw-data entry and child.
// The bodies of the accessors work on any node; the templates only fix the
// class that `self` must be an instance of.

#include "py_node.hpp"
#include "py_values.hpp"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace GableNode
{
namespace py = pybind11;

// --- names and documentation -------------------------------------------------

// Replaces each of \ / : ? " < > | - % ^ { } [ ] & * and blank by "_".
void toPythonIdentifier(std::string& text);
// The identifier with its first byte upper-cased.
std::string capitalisedIdentifier(const std::string& rawName);
std::string childIdentifier(const nodes::Node& child);
std::string childGetterName(const nodes::Node& child);
std::string childSetterName(const nodes::Node& child);
// The class docstring with the link to the node's reference page.
std::string nodeDocString(const std::string& className, const std::string& key);

// --- values in Python form -----------------------------------------------------

// A 1-D array over a private heap copy owned by a capsule.
template <typename E>
py::array_t<E> vectorToNumpy(std::vector<E>&& values)
{
    auto* owned = new std::vector<E>(std::move(values));
    py::capsule owner(owned, [](void* p) { delete static_cast<std::vector<E>*>(p); });
    return py::array_t<E>({static_cast<py::ssize_t>(owned->size())}, {static_cast<py::ssize_t>(sizeof(E))},
                          owned->data(), owner);
}
py::array boolVectorToNumpy(const std::vector<bool>& bits);
// A square rows x rows array of the values, row by row.
py::array_t<float> squareToNumpy(std::vector<float>&& values, py::ssize_t rows);

py::dict tableToDict(gable_tablevalue_t table, const std::vector<gable_parameter_t>& columns);
// One column of a dict into the table being filled: the cells its
// definition can hold, or an exception (TypeError: no column form;
// OverflowError, ValueError: a value its cells cannot hold, a row count
// other than that of the columns before it).
void setTableColumn(const py::handle& column, uint32_t index, gable_tablevalue_t table, gable_parameter_t definition,
                    const std::string& name);
// A key that names no column raises ValueError naming the columns.
std::optional<Table> dictToTable(const py::dict& d, const std::vector<gable_parameter_t>& columns);
py::dict colorToDict(gable_tricolor_t color);
// A new colour owned by the caller. Coordinates that are missing or are not
// three numbers raise ValueError naming `method`.
gable_tricolor_t dictToColor(const py::dict& d, const std::string& method);
std::string tableDocString(const std::string& doc, const std::vector<gable_parameter_t>& columns);

// --- accessor bodies ------------------------------------------------------------

struct GetterRecord
{
    std::string name;
    std::string mode;
    // The Python method, for the error of a node that no longer exists.
    std::string method;
};

// Raises RuntimeError naming the method when the node no longer exists.
void requireLive(const nodes::Node& self, const std::string& method);

// The parameter; raises ValueError when the node lacks it or its selected
// choices hide it (type 0 included).
Parameter foundParameter(const nodes::Node& self, const GetterRecord& record);

double getReal(const nodes::Node& self, const GetterRecord& r);
int32_t getInteger(const nodes::Node& self, const GetterRecord& r);
bool getBool(const nodes::Node& self, const GetterRecord& r);
std::string getText(const nodes::Node& self, const GetterRecord& r);
py::array_t<float> getTriple(const nodes::Node& self, const GetterRecord& r);
py::array_t<float> getMatrix(const nodes::Node& self, const GetterRecord& r, py::ssize_t rows);
py::dict getTable(const nodes::Node& self, const GetterRecord& r);
py::dict getColor(const nodes::Node& self, const GetterRecord& r);
py::list getChoices(const nodes::Node& self, const GetterRecord& r);

// The setters' record: the parameter's name and the Python method.
struct SetterRecord
{
    std::string name;
    std::string method;
};

// The setters answer True or raise ValueError saying why the value was
// refused (a choice the parameter lacks, a parameter the selected choices
// hide).
bool setReal(const nodes::Node& self, const SetterRecord& r, double v);
bool setInteger(const nodes::Node& self, const SetterRecord& r, const PyInteger& v);
bool setBool(const nodes::Node& self, const SetterRecord& r, bool v);
bool setText(const nodes::Node& self, const SetterRecord& r, const std::string& v);
bool setTriple(const nodes::Node& self, const SetterRecord& r, const py::array_t<float, py::array::forcecast>& v);
bool setMatrix(const nodes::Node& self, const SetterRecord& r, const py::array_t<float, py::array::forcecast>& v,
               py::ssize_t rows);
bool setTable(const nodes::Node& self, const SetterRecord& r, const py::dict& d);
bool setColor(const nodes::Node& self, const SetterRecord& r, const py::dict& d);

// Raw-data entries: the entry's name and the Python method.
using RawRecord = SetterRecord;
py::str getRawText(const nodes::Node& self, const RawRecord& r);
py::array_t<int32_t> getRawInt32(const nodes::Node& self, const RawRecord& r);
py::array_t<float> getRawFloat(const nodes::Node& self, const RawRecord& r);
py::array_t<double> getRawDouble(const nodes::Node& self, const RawRecord& r);
py::bytes getRawBinary(const nodes::Node& self, const RawRecord& r);
bool setRawText(const nodes::Node& self, const RawRecord& r, const std::string& v);
// Number arrays are taken whole, in row-major order, whatever their shape.
bool setRawInt32(const nodes::Node& self, const RawRecord& r, const py::object& v);
bool setRawFloat(const nodes::Node& self, const RawRecord& r, const py::array_t<float, py::array::forcecast>& v);
bool setRawDouble(const nodes::Node& self, const RawRecord& r, const py::array_t<double, py::array::forcecast>& v);
bool setRawBinary(const nodes::Node& self, const RawRecord& r, const py::bytes& v);

nodes::Node getNamedChild(const nodes::Node& self, const SetterRecord& r);
nodes::Node setNamedChild(const nodes::Node& self, const SetterRecord& r, const nodes::Node* node);

// The Python objects of objects handed out by an owner (the children of a
// node, the content of a scene), each keeping the owner's Python object
// alive, as their handles point into the owner's library object.
template <typename V>
py::list keepingOwner(V&& items, const py::handle& owner)
{
    py::list result;
    for (auto& item : items) {
        py::object object = py::cast(std::move(item));
        py::detail::keep_alive_impl(object, owner);
        result.append(object);
    }
    return result;
}

// The Python object that wraps `self`.
template <typename T>
py::object selfObject(const T& self)
{
    return py::cast(&self, py::return_value_policy::reference);
}

// Adds a method to a class as a further overload of the class's own method of
// that name; an inherited method of that name is hidden.
template <typename F, typename... Extra>
void addMethod(py::object& cls, const std::string& name, F&& f, const Extra&... extra)
{
    py::cpp_function function(std::forward<F>(f), py::name(name.c_str()), py::is_method(cls),
                              py::sibling(py::getattr(cls, name.c_str(), py::none())), extra...);
    cls.attr(name.c_str()) = function;
}

// --- binders ----------------------------------------------------------------------

template <typename T>
void bindParameter(py::object& cls, gable_parameter_t p, std::string mode)
{
    const std::string raw = borrowedText(gableParameter_name(p));
    std::string identifier = raw;
    toPythonIdentifier(identifier);
    const std::string suffix = capitalisedIdentifier(raw);
    const std::string getter = "get" + suffix;
    const std::string setter = "set" + suffix;
    const std::string getDoc = "Get the " + raw + " parameter";
    const std::string setDoc = "Set the " + raw + " parameter";
    const std::string owner = py::str(cls.attr("__name__"));
    const GetterRecord record{raw, mode, owner + "." + getter};
    const SetterRecord set{raw, owner + "." + setter};
    // The binding layer copies argument names and docstrings.
    const py::arg keptValue(identifier.c_str());
    const uint32_t type = gableParameter_type(p);

    switch (type) {
    case 1:
        addMethod(cls, getter, [record](const T& self) { return getText(self, record); }, py::doc(getDoc.c_str()));
        break;
    case 2:
        addMethod(cls, getter, [record](const T& self) { return getReal(self, record); }, py::doc(getDoc.c_str()));
        addMethod(
            cls, setter, [set](const T& self, double v) { return setReal(self, set, v); }, keptValue,
            py::doc(setDoc.c_str()));
        break;
    case 3:
        addMethod(cls, getter, [record](const T& self) { return getInteger(self, record); }, py::doc(getDoc.c_str()));
        addMethod(
            cls, setter, [set](const T& self, const PyInteger& v) { return setInteger(self, set, v); }, keptValue,
            py::doc(setDoc.c_str()));
        break;
    case 4:
    case 5:
    case 6:
    case 10:
        if (type == 10) {
            const GetterRecord choices{raw, mode, owner + "." + getter + "Choices"};
            addMethod(
                cls, getter + "Choices", [choices](const T& self) { return getChoices(self, choices); },
                py::doc("Retrieve the possible choices"));
        }
        addMethod(cls, getter, [record](const T& self) { return getText(self, record); }, py::doc(getDoc.c_str()));
        addMethod(
            cls, setter, [set](const T& self, const std::string& v) { return setText(self, set, v); }, keptValue,
            py::doc(setDoc.c_str()));
        break;
    case 7:
        addMethod(cls, getter, [record](const T& self) { return getBool(self, record); }, py::doc(getDoc.c_str()));
        addMethod(
            cls, setter, [set](const T& self, bool v) { return setBool(self, set, v); }, keptValue,
            py::doc(setDoc.c_str()));
        break;
    case 8:
    case 9:
        addMethod(cls, getter, [record](const T& self) { return getTriple(self, record); }, py::doc(getDoc.c_str()));
        addMethod(
            cls, setter,
            [set](const T& self, const py::array_t<float, py::array::forcecast>& v) { return setTriple(self, set, v); },
            keptValue, py::doc(setDoc.c_str()));
        break;
    case 11: {
        const std::string tableDoc = tableDocString(setDoc, Parameter(p).tableColumnParameters());
        addMethod(cls, getter, [record](const T& self) { return getTable(self, record); }, py::doc(getDoc.c_str()));
        addMethod(
            cls, setter, [set](const T& self, const py::dict& d) { return setTable(self, set, d); }, keptValue,
            py::doc(tableDoc.c_str()));
        break;
    }
    case 12:
        addMethod(cls, getter, [record](const T& self) { return getColor(self, record); }, py::doc(getDoc.c_str()));
        addMethod(
            cls, setter, [set](const T& self, const py::dict& d) { return setColor(self, set, d); }, keptValue,
            py::doc(setDoc.c_str()));
        break;
    case 13:
    case 14: {
        const py::ssize_t rows = type == 13 ? 2 : 3;
        addMethod(
            cls, getter, [record, rows](const T& self) { return getMatrix(self, record, rows); },
            py::doc(getDoc.c_str()));
        addMethod(
            cls, setter,
            [set, rows](const T& self, const py::array_t<float, py::array::forcecast>& v) {
                return setMatrix(self, set, v, rows);
            },
            keptValue, py::doc(setDoc.c_str()));
        break;
    }
    default:
        return;
    }

    if (type == 10) {
        const Parameter choice(p);
        const uint32_t n = gableParameter_choicesSize(p);
        for (uint32_t i = 0; i < n; ++i)
            for (gable_parameter_t sub : choice.choiceParameters(i)) {
                if (mode.empty())
                    mode = raw;
                bindParameter<T>(cls, sub, mode);
            }
    }
}

template <typename T>
void bindChildAccessors(py::object& cls, const nodes::Node& child)
{
    const std::string childName = child.name();
    const std::string getter = childGetterName(child);
    if (!py::hasattr(cls, getter.c_str())) {
        const std::string doc = "\n            Retrieve the " + childName + " node \n        ";
        const SetterRecord record{childName, std::string(py::str(cls.attr("__name__"))) + "." + getter};
        addMethod(
            cls, getter, [record](const T& self) { return getNamedChild(self, record); }, py::keep_alive<0, 1>(),
            py::doc(doc.c_str()));
    }
    const std::string setter = childSetterName(child);
    if (!py::hasattr(cls, setter.c_str())) {
        const std::string doc = "\n            Set the " + childName + " node \n        ";
        const SetterRecord record{childName, std::string(py::str(cls.attr("__name__"))) + "." + setter};
        addMethod(
            cls, setter,
            [record](const T& self, const nodes::Node* node) { return setNamedChild(self, record, node); },
            py::keep_alive<0, 1>(), py::doc(doc.c_str()));
    }
}

template <typename T>
void bindMembers(py::object& cls, const nodes::Node& prototype)
{
    for (gable_parameter_t p : prototype.parameters())
        bindParameter<T>(cls, p, std::string());
    for (const nodes::Node& child : prototype.children())
        if (child.isValid())
            bindChildAccessors<T>(cls, child);
}

template <typename T>
void bindRawData(py::object& cls, const nodes::Node& prototype)
{
    const gable_onode_t proto = prototype.live();
    if (!proto)
        return;
    const uint32_t n = gableNode_getRawDataSize(proto);
    for (uint32_t i = 0; i < n; ++i) {
        const std::string entry = takeCharArray(gableNode_getRawDataName(proto, i));
        const std::string stem = entry.empty() ? std::string() : capitalisedIdentifier(entry);
        const std::string owner = py::str(cls.attr("__name__"));
        const std::string getter = "getRaw" + stem;
        const std::string setter = "setRaw" + stem;
        const RawRecord get{entry, owner + "." + getter};
        const RawRecord set{entry, owner + "." + setter};
        switch (gableNode_getRawDataType(proto, entry.c_str())) {
        case 1:
            addMethod(cls, setter, [set](const T& self, const std::string& v) { return setRawText(self, set, v); });
            addMethod(cls, getter, [get](const T& self) { return getRawText(self, get); });
            break;
        case 3:
            addMethod(cls, setter, [set](const T& self, const py::object& v) { return setRawInt32(self, set, v); });
            addMethod(cls, getter, [get](const T& self) { return getRawInt32(self, get); });
            break;
        case 5:
            addMethod(cls, setter, [set](const T& self, const py::array_t<float, py::array::forcecast>& v) {
                return setRawFloat(self, set, v);
            });
            addMethod(cls, getter, [get](const T& self) { return getRawFloat(self, get); });
            break;
        case 6:
            addMethod(cls, setter, [set](const T& self, const py::array_t<double, py::array::forcecast>& v) {
                return setRawDouble(self, set, v);
            });
            addMethod(cls, getter, [get](const T& self) { return getRawDouble(self, get); });
            break;
        case 7:
            addMethod(cls, setter, [set](const T& self, const py::bytes& v) { return setRawBinary(self, set, v); });
            addMethod(cls, getter, [get](const T& self) { return getRawBinary(self, get); });
            break;
        default:
            // Kind 4 (uint64 lists) has no accessor form: the description
            // declares none.
            break;
        }
    }
}

// Registers the Python class of one typed node class in its category
// submodule. The prototype node that the accessors are read from goes with
// its wrapper once they are bound.
template <typename T, typename PyClass>
void bindNode(py::module_& submodule, const char* className, const char* key)
{
    const std::string doc = nodeDocString(className, key);
    PyClass cls(submodule, className, doc.c_str());
    cls.def(py::init<const std::string&>(), py::arg("name"));
    py::object object = cls;
    nodes::Node prototype = T("dummy");
    bindMembers<T>(object, prototype);
    bindRawData<T>(object, prototype);
}

} // namespace GableNode

using GableNode::bindNode;
