#pragma once

// C++ wrappers over the node library's C API (gablenode_c.h) that the Python
// classes of lyric.gable.nodes hold through std::shared_ptr: nodes, values,
// parameters and scenes. A wrapper holds one handle and a flag that says
// whether it releases it; everything else lives in the node library and is
// read through the C API on every call.
//
// Ownership (see gablenode_c.h): nodes made by name, clones and copies own
// their node, which goes with their last wrapper unless a scene or an
// instance takes it over; nodes reached through a parent or a scene are
// borrowed and become invalid when that owner lets them go.

#include "gablenode_c.h"
#include "gable_wrappers.hpp"

#include <array>
#include <cstdint>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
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

// How the wrappers of one kind of node-library handle keep their object.
// Nodes, geometries and instances go through shares: an owning wrapper holds
// its object, a borrowing one watches it and learns when the owner (a parent
// node, a scene, a material slot) lets it go. Values, tables and scenes are
// plain handles: released by an owning wrapper, never by a borrowing one.
template <typename T>
struct HandleShare
{
    static constexpr bool shared = false;
    static gable_share_t make(T, bool) { return nullptr; }
};
template <>
struct HandleShare<gable_onode_t>
{
    static constexpr bool shared = true;
    static gable_share_t make(gable_onode_t h, bool hold) { return gableShare_node(h, hold); }
};
template <>
struct HandleShare<gable_geom_t>
{
    static constexpr bool shared = true;
    static gable_share_t make(gable_geom_t h, bool hold) { return gableShare_geometry(h, hold); }
};
template <>
struct HandleShare<gable_instance_t>
{
    static constexpr bool shared = true;
    static gable_share_t make(gable_instance_t h, bool hold) { return gableShare_instance(h, hold); }
};

// The node library's handles are plain pointers (the engine's are structs
// around one). `handle` is the object's address, `dontDelete` false for a
// wrapper that owns its object. Use live() rather than `handle`: it is null
// once the object is gone (released, handed over, or let go by its owner).
// A copy never owns: it watches what the source holds; a move hands the
// ownership over and empties the source.
template <typename P>
class CHandler<P*>
{
public:
    using T = P*;
    using Share = HandleShare<T>;

    CHandler(T h, bool dontDeleteHandle) : handle(h), dontDelete(dontDeleteHandle), m_created(h != nullptr)
    {
        attach();
    }
    CHandler(const CHandler& other) : handle(other.live()), dontDelete(true), m_created(other.m_created)
    {
        if (Share::shared && handle)
            m_share = gableShare_watch(other.m_share);
    }
    CHandler(CHandler&& other) noexcept
        : handle(other.handle), dontDelete(other.dontDelete), m_share(other.m_share), m_created(other.m_created),
          m_handedOver(other.m_handedOver)
    {
        other.handle = nullptr;
        other.dontDelete = true;
        other.m_share = nullptr;
    }
    CHandler& operator=(const CHandler&) = delete;
    CHandler& operator=(CHandler&&) = delete;
    ~CHandler() { releaseOwned(); }

    bool isIdentical(const CHandler& other) const { return live() == other.live(); }
    bool isValid() const { return live() != nullptr; }

    // The handle while the object exists, else null.
    T live() const
    {
        if (!Share::shared)
            return handle;
        return handle && gableShare_alive(m_share) ? handle : nullptr;
    }
    // True when this wrapper owns its object (it may hand it over).
    bool owns() const { return !dontDelete && isValid(); }
    // The object went to a scene or an instance (keepOriginal=False): this
    // wrapper lets it go and is invalid from now on.
    void handOver()
    {
        releaseOwned();
        m_handedOver = true;
    }
    // Why the wrapper is not valid, for error messages; `what` names the
    // object ("node", "geometry", "instance").
    std::string invalidReason(const char* what) const
    {
        if (m_handedOver)
            return std::string("this ") + what + " was handed over (keepOriginal=False) and no longer belongs to it";
        if (!m_created)
            return std::string("this ") + what + " does not exist: the node library made or found none";
        return std::string("this ") + what + " no longer exists: its owner removed, replaced or freed it";
    }

    // Makes the wrapper take `h` (null before): owning or watching by
    // `dontDelete`.
    void reset(T h)
    {
        releaseOwned();
        handle = h;
        m_created = h != nullptr;
        attach();
    }

    T handle;
    bool dontDelete;

protected:
    void releaseOwned()
    {
        if (Share::shared) {
            gableShare_release(&m_share);
        } else if (!dontDelete && handle) {
            HandleRelease<T>::release(&handle);
        }
        handle = nullptr;
    }

private:
    void attach()
    {
        if (!Share::shared || !handle)
            return;
        m_share = Share::make(handle, !dontDelete);
        // A borrowed object that no shared owner holds cannot be watched:
        // such a handle is never used.
        if (!m_share)
            handle = nullptr;
    }

    gable_share_t m_share = nullptr;
    bool m_created;
    bool m_handedOver = false;
};

// Raises RuntimeError naming the Python method when the wrapper's object is
// gone; returns the live handle.
template <typename P>
P* liveHandle(const CHandler<P*>& wrapper, const char* method, const char* what)
{
    P* h = wrapper.live();
    if (!h)
        throw std::runtime_error(std::string(method) + ": " + wrapper.invalidReason(what));
    return h;
}

// A Python method over a wrapper member that first checks that the
// wrapper's object still exists (liveHandle).
template <typename W, typename R, typename... A>
auto guarded(R (W::*member)(A...) const, const char* method, const char* what)
{
    return [member, method, what](const W& self, A... args) -> R {
        liveHandle(self, method, what);
        return (self.*member)(std::forward<A>(args)...);
    };
}
template <typename W, typename R, typename... A>
auto guarded(R (W::*member)(A...), const char* method, const char* what)
{
    return [member, method, what](W& self, A... args) -> R {
        liveHandle(self, method, what);
        return (self.*member)(std::forward<A>(args)...);
    };
}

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
    // A new node that this wrapper owns (released with its last wrapper
    // unless a scene or an instance takes it over); a node the library
    // refuses leaves the wrapper invalid.
    Node(const std::string& className, const std::string& typeName, const std::string& name)
        : CHandler(gableNode_create(className.c_str(), typeName.c_str(), name.c_str()), false)
    {
    }
    Node(const Node&) = default;
    Node(Node&&) noexcept = default;

    std::string name() const { return text(gableNode_name); }
    std::string typeName() const { return text(gableNode_typeName); }
    std::string className() const { return text(gableNode_className); }
    std::string comments() const { return text(gableNode_comments); }
    std::string listClass() const { return text(gableNode_listClass); }

    bool setName(const std::string& name) const
    {
        const gable_onode_t h = live();
        return h && gableNode_setName(h, name.c_str());
    }
    void setComments(const std::string& comments) const
    {
        if (const gable_onode_t h = live())
            gableNode_setComments(h, comments.c_str());
    }
    int32_t getId() const
    {
        const gable_onode_t h = live();
        return h ? gableNode_getId(h) : -1;
    }
    void setId(int32_t id) const
    {
        if (const gable_onode_t h = live())
            gableNode_setId(h, id);
    }
    bool isListType() const
    {
        const gable_onode_t h = live();
        return h && gableNode_isListType(h);
    }

    Node parentNode() const
    {
        const gable_onode_t h = live();
        return Node(h ? gableNode_parentNode(h) : nullptr, true);
    }
    Node getChild(const std::string& name) const
    {
        const gable_onode_t h = live();
        return Node(h ? gableNode_getChild(h, name.c_str()) : nullptr, true);
    }
    Node getListChild(const std::string& name) const
    {
        const gable_onode_t h = live();
        return Node(h ? gableNode_getListChild(h, name.c_str()) : nullptr, true);
    }
    // Stores a deep copy of the child and answers a borrowed node over it.
    Node setChild(const Node& child) const
    {
        const gable_onode_t h = live();
        const gable_onode_t c = child.live();
        if (!h || !c)
            return Node();
        return Node(gableNode_setChild(h, c), true);
    }
    // A new node sharing its children with this one; owned by the result.
    Node clone() const
    {
        const gable_onode_t h = live();
        return Node(h ? gableNode_clone(h) : nullptr, false);
    }
    // A deep copy with all children; owned by the result.
    Node deepCopy() const
    {
        const gable_onode_t h = live();
        return Node(h ? gableNode_copy(h) : nullptr, false);
    }
    std::vector<Node> children() const;
    std::vector<Node> getChildList() const;

    std::vector<gable_parameter_t> parameters() const;
    // The top-level parameter of that name (same bytes), or null.
    Parameter getParameter(const std::string& name) const;
    // With a mode, the parameter of that name under the selected choice of
    // the top-level choice parameter `mode` (type 0 when not selected).
    Parameter findParameter(const std::string& name, const std::string& mode) const;
    // The parameter of that name in force: a top-level one, or one of the
    // selected choices of a choice parameter, nested choices included
    // (the first, depth first, as the node library sets it); null when the
    // selected choices hold none. The typed classes read a choice's
    // parameters through it.
    Parameter getActiveParameter(const std::string& name) const;
    bool setParameter(const std::string& name, const Value& value, bool release) const;

    Value getRawDataValue(const std::string& name) const
    {
        const gable_onode_t h = live();
        return Value(h ? gableNode_getRawDataValue(h, name.c_str()) : nullptr, true);
    }
    bool setRawDataValue(const std::string& name, const Value& value) const
    {
        const gable_onode_t h = live();
        return h && value.handle && gableNode_setRawDataValue(h, name.c_str(), value.handle);
    }

    // The node as a scene document: XML, or binary bytes (zeros included).
    std::string serialize(bool binary) const;

private:
    std::string text(const char* (*get)(gable_onode_t)) const
    {
        const gable_onode_t h = live();
        return h ? borrowedText(get(h)) : std::string(deletedNodeText);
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
// see the same resolution. A C++ host of the node library defines
// GABLE_NODE_WRAPPERS_ONLY, includes the typed classes ("typedNode.hpp")
// itself and compiles py_nodewrappers.cpp: nothing of Python then.
#ifndef GABLE_NODE_WRAPPERS_ONLY
#include "nodes_downcaster.hpp"
#endif
