#pragma once

// C++ wrappers over the node library's C API (gablenode_c.h) that the Python
// classes of lyric.gable.nodes hold through std::shared_ptr: nodes, values,
// parameters and scenes. A wrapper holds one handle and a flag that says
// whether it releases it; everything else lives in the node library and is
// read through the C API on every call.
//
// Ownership (see gablenode_c.h): clones and copies own their node; nodes made
// by name never release theirs (a scene takes them over when added without
// keeping the original); nodes reached through a parent are borrowed.

#include "gablenode_c.h"
#include "gable_wrappers.hpp"

#include <array>
#include <cstdint>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Gable
{

template <>
struct HandleRelease<gable_onode_t>
{
    static void release(gable_onode_t* h) { gableNode_release(h); }
};
template <>
struct HandleRelease<gable_value_t>
{
    static void release(gable_value_t* h) { gableValue_release(h); }
};
template <>
struct HandleRelease<gable_tablevalue_t>
{
    static void release(gable_tablevalue_t* h) { gableTableValue_release(h); }
};
template <>
struct HandleRelease<gable_scene_t>
{
    static void release(gable_scene_t* h) { gableScene_release(h); }
};
template <>
struct HandleRelease<gable_geom_t>
{
    static void release(gable_geom_t* h) { gableGeometry_release(h); }
};
template <>
struct HandleRelease<gable_instance_t>
{
    static void release(gable_instance_t* h) { gableInstance_release(h); }
};

// The node library's handles are plain pointers (the engine's are structs
// around one): the same ownership rules over a pointer handle.
template <typename P>
class CHandler<P*>
{
public:
    using T = P*;
    CHandler(T h, bool dontDeleteHandle) : handle(h), dontDelete(dontDeleteHandle) {}
    CHandler(const CHandler& other) : handle(other.handle), dontDelete(true) {}
    CHandler(CHandler&& other) noexcept : handle(other.handle), dontDelete(other.dontDelete)
    {
        other.handle = nullptr;
        other.dontDelete = true;
    }
    CHandler& operator=(const CHandler&) = delete;
    CHandler& operator=(CHandler&&) = delete;
    ~CHandler() { releaseOwned(); }

    bool isIdentical(const CHandler& other) const { return handle == other.handle; }
    bool isValid() const { return handle != nullptr; }

    T handle;
    bool dontDelete;

protected:
    void releaseOwned()
    {
        if (!dontDelete && handle)
            HandleRelease<T>::release(&handle);
        handle = nullptr;
    }
};

} // namespace Gable

// The generated typed node classes and class-resolution hook name the node
// handle type without its suffix.
#define gable_onode gable_onode_t
#define GABLE_INVALID (static_cast<gable_onode_t>(nullptr))

namespace GableNode
{

// Copies a character array made for the caller into a string and frees the
// array; a null array throws std::logic_error and frees nothing.
inline std::string takeCharArray(char* array)
{
    if (!array)
        throw std::logic_error("basic_string: construction from null is not valid");
    std::string text(array);
    freeCharArray(array);
    return text;
}

// The text held by a library object, copied; null throws std::logic_error.
inline std::string borrowedText(const char* text)
{
    if (!text)
        throw std::logic_error("basic_string: construction from null is not valid");
    return std::string(text);
}

inline const char* const deletedNodeText = "This node was deleted";

class Table;

// A typed value of the node library.
class Value : public Gable::CHandler<gable_value_t>
{
public:
    Value() : CHandler(nullptr, true) {}
    Value(gable_value_t value, bool dontDeleteValue) : CHandler(value, dontDeleteValue) {}
    explicit Value(bool v) : CHandler(gableValue_create_bool(v), false) {}
    explicit Value(int32_t v) : CHandler(gableValue_create_int32(v), false) {}
    explicit Value(double v) : CHandler(gableValue_create_double(v), false) {}
    explicit Value(const std::string& v) : CHandler(gableValue_create_c_str(v.c_str()), false) {}
    explicit Value(const char* v) : CHandler(gableValue_create_c_str(v ? v : ""), false) {}
    explicit Value(const std::vector<float>& v)
        : CHandler(gableValue_create_vec_float(v.data(), static_cast<uint32_t>(v.size())), false)
    {
    }
    explicit Value(const std::vector<double>& v)
        : CHandler(gableValue_create_vec_double(v.data(), static_cast<uint32_t>(v.size())), false)
    {
    }
    explicit Value(const std::vector<int32_t>& v)
        : CHandler(gableValue_create_vec_int32_t(v.data(), static_cast<uint32_t>(v.size())), false)
    {
    }
    explicit Value(const std::vector<uint64_t>& v)
        : CHandler(gableValue_create_vec_uint64_t(v.data(), static_cast<uint32_t>(v.size())), false)
    {
    }
    explicit Value(const std::vector<char>& v)
        : CHandler(gableValue_create_vec_char(v.data(), static_cast<uint32_t>(v.size())), false)
    {
    }
    explicit Value(gable_tricolor_t color) : CHandler(gableValue_create_tricolor(color), false) {}
    explicit Value(const Table& table);

    uint32_t type() const { return handle ? gableValue_type(handle) : 0; }
    uint64_t size() const { return handle ? gableValue_size(handle) : 0; }

    std::vector<float> toFloat() const { return copyOut(handle ? gableValue_get_float(handle) : nullptr); }
    std::vector<int32_t> toInt32() const { return copyOut(handle ? gableValue_get_int32(handle) : nullptr); }
    std::vector<double> toDouble() const { return copyOut(handle ? gableValue_get_double(handle) : nullptr); }
    std::vector<uint64_t> toUint64() const { return copyOut(handle ? gableValue_get_uint64(handle) : nullptr); }
    std::vector<char> toBinary() const { return copyOut(handle ? gableValue_get_binary(handle) : nullptr); }
    std::string toString() const { return handle ? takeCharArray(gableValue_toString(handle)) : std::string(); }
    bool toBool() const { return handle && gableValue_get_bool(handle); }
    Table toTable() const;

private:
    template <typename E>
    std::vector<E> copyOut(const E* data) const
    {
        if (!data)
            return {};
        return std::vector<E>(data, data + size());
    }
};

// A table value owned by this wrapper (made new, or a copy of a parameter's).
class Table : public Gable::CHandler<gable_tablevalue_t>
{
public:
    Table() : CHandler(gableTableValue_create(), false) {}
    Table(gable_tablevalue_t table, bool dontDeleteTable) : CHandler(table, dontDeleteTable) {}
    Table(const Table& other)
        : CHandler(other.handle ? gableTableValue_copy(other.handle) : nullptr, other.handle == nullptr)
    {
    }
    Table(Table&&) noexcept = default;
};

inline Value::Value(const Table& table) : CHandler(gableValue_create_table(table.handle), false) {}

inline Table Value::toTable() const
{
    gable_tablevalue_t table = handle ? gableValue_get_table(handle) : nullptr;
    if (!table)
        return Table();
    return Table(gableTableValue_copy(table), false);
}

// A parameter of a node; owned by its node inside the library.
class Parameter
{
public:
    Parameter() = default;
    explicit Parameter(gable_parameter_t p) : handle(p) {}

    bool isValid() const { return handle != nullptr; }
    uint32_t type() const { return handle ? gableParameter_type(handle) : 0; }
    std::string name() const { return handle ? borrowedText(gableParameter_name(handle)) : std::string(); }
    // The parameter's value as a new library value (released by the wrapper).
    Value value() const { return handle ? Value(gableParameter_value(handle), false) : Value(); }

    std::vector<std::string> choicesNames() const;
    std::vector<gable_parameter_t> choiceParameters(uint32_t choice) const;
    std::vector<gable_parameter_t> tableColumnParameters() const;
    std::array<float, 3> vectorValue() const { return triple(handle ? gableParameter_vectorValue(handle) : nullptr); }
    std::array<float, 3> rgbValue() const { return triple(handle ? gableParameter_rgbValue(handle) : nullptr); }

    gable_parameter_t handle = nullptr;

private:
    static std::array<float, 3> triple(const float* v)
    {
        if (!v)
            return {0.f, 0.f, 0.f};
        return {v[0], v[1], v[2]};
    }
};

namespace nodes
{

// A scene node. The typed classes of every (class, type) pair derive from it
// without adding data, so a Node can stand for any of them.
class Node : public Gable::CHandler<gable_onode_t>
{
public:
    Node() : CHandler(nullptr, true) {}
    Node(gable_onode_t cnode, bool dontDeleteNode = true) : CHandler(cnode, dontDeleteNode) {}
    Node(const std::string& className, const std::string& typeName, const std::string& name)
        : CHandler(gableNode_create(className.c_str(), typeName.c_str(), name.c_str()), true)
    {
    }
    Node(const Node&) = default;
    Node(Node&&) noexcept = default;

    std::string name() const { return text(gableNode_name); }
    std::string typeName() const { return text(gableNode_typeName); }
    std::string className() const { return text(gableNode_className); }
    std::string comments() const { return text(gableNode_comments); }
    std::string listClass() const { return text(gableNode_listClass); }

    bool setName(const std::string& name) const { return handle && gableNode_setName(handle, name.c_str()); }
    void setComments(const std::string& comments) const
    {
        if (handle)
            gableNode_setComments(handle, comments.c_str());
    }
    int32_t getId() const { return handle ? gableNode_getId(handle) : -1; }
    void setId(int32_t id) const
    {
        if (handle)
            gableNode_setId(handle, id);
    }
    bool isListType() const { return handle && gableNode_isListType(handle); }

    Node parentNode() const { return Node(handle ? gableNode_parentNode(handle) : nullptr, true); }
    Node getChild(const std::string& name) const
    {
        return Node(handle ? gableNode_getChild(handle, name.c_str()) : nullptr, true);
    }
    Node getListChild(const std::string& name) const
    {
        return Node(handle ? gableNode_getListChild(handle, name.c_str()) : nullptr, true);
    }
    // Stores a deep copy of the child and answers a borrowed node over it.
    Node setChild(const Node& child) const
    {
        if (!handle || !child.handle)
            return Node();
        return Node(gableNode_setChild(handle, child.handle), true);
    }
    // A new node sharing its children with this one; owned by the result.
    Node clone() const { return Node(handle ? gableNode_clone(handle) : nullptr, false); }
    // A deep copy with all children; owned by the result.
    Node deepCopy() const { return Node(handle ? gableNode_copy(handle) : nullptr, false); }
    std::vector<Node> children() const;
    std::vector<Node> getChildList() const;

    std::vector<gable_parameter_t> parameters() const;
    // The top-level parameter of that name (same bytes), or null.
    Parameter getParameter(const std::string& name) const;
    // With a mode, the parameter of that name under the selected choice of
    // the top-level choice parameter `mode` (type 0 when not selected).
    Parameter findParameter(const std::string& name, const std::string& mode) const;
    bool setParameter(const std::string& name, const Value& value, bool release) const;

    Value getRawDataValue(const std::string& name) const
    {
        return Value(handle ? gableNode_getRawDataValue(handle, name.c_str()) : nullptr, true);
    }
    bool setRawDataValue(const std::string& name, const Value& value) const
    {
        return handle && value.handle && gableNode_setRawDataValue(handle, name.c_str(), value.handle);
    }

    // The node as a scene document: XML, or binary bytes (zeros included).
    std::string serialize(bool binary) const;

private:
    std::string text(const char* (*get)(gable_onode_t)) const
    {
        return handle ? borrowedText(get(handle)) : std::string(deletedNodeText);
    }
};

} // namespace nodes

class Geometry;
class Mesh;
class Sphere;
class Cone;
class Instance;

// The format codes of scene documents.
enum gableScene_format : uint32_t { LYXML = 0, LYBIN = 1, LYXMLZ = 2, LYBINZ = 3 };

// A scene of the node library. Handed-out nodes, geometries and instances
// are borrowed from the scene.
class Scene : public Gable::CHandler<gable_scene_t>
{
public:
    Scene() : CHandler(nullptr, true) {}
    Scene(gable_scene_t scene, bool dontDeleteScene) : CHandler(scene, dontDeleteScene) {}

    std::string name() const;
    void setName(const std::string& name) const;
    void addSearchPath(const std::string& folder) const;
    bool setActiveSetup(const std::string& name) const;
    std::string getActiveSetup() const;

    // With keepOriginal false the scene takes the node over and the caller's
    // wrapper is left null.
    nodes::Node add(nodes::Node& node, bool keepOriginal) const;
    std::shared_ptr<Geometry> addGeom(Geometry& geometry, bool keepOriginal) const;
    // The identity of the stored copy (0 when nothing was added).
    uint64_t add(Instance& instance, const std::vector<std::vector<std::string>>& layers, bool keepOriginal) const;
    bool addImport(const std::string& path, bool load, uint64_t elements, const std::string& prefix) const;

    bool remove(const nodes::Node& node) const;
    bool remove(const Geometry& geometry) const;
    bool remove(const Instance& instance) const;
    void remove(uint64_t identity) const;
    void clearGeometry() const;
    void clearNodes() const;
    void clearInstances() const;
    void clear() const;

    std::vector<nodes::Node> getNodes() const;
    std::vector<nodes::Node> findNodes(const std::string& className, const std::string& typeName,
                                       const std::string& name) const;
    std::vector<std::shared_ptr<Geometry>> findGeometries(const std::string& name) const;
    std::vector<std::shared_ptr<Geometry>> getGeometries() const;
    std::vector<std::shared_ptr<Mesh>> getMeshes() const;
    std::vector<std::shared_ptr<Sphere>> getSpheres() const;
    std::vector<std::shared_ptr<Cone>> getCones() const;
    std::vector<std::shared_ptr<Instance>> getInstances() const;

    bool read(const std::string& path) const;
    bool readBytes(const std::string& bytes) const;
    // The scene as a document in one of the four formats (binary bytes whole).
    std::string writeToString(uint32_t format) const;
};

} // namespace GableNode

// The typed node classes and the class resolution of nodes handed to Python
// (generated at build time); every source that hands nodes to Python must
// see the same resolution.
#include "nodes_downcaster.hpp"
