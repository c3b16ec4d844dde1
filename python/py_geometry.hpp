#pragma once

// Wrappers over the node library's geometries (meshes, spheres, cones) and
// instances, as the Python classes of lyric.gable.nodes.geometries and
// lyric.gable.nodes.Instance hold them. Their handle base is the node
// library's pointer form of Gable::CHandler (py_node.hpp): a copy never owns,
// a move hands the ownership over and empties the source, and the destructor
// releases an owned handle.

#include "gable_bindings.hpp"
#include "py_node.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace GableNode
{

// Any geometry. A wrapper made by a Python constructor or by copy() owns its
// geometry (it goes with the last owning wrapper unless a scene takes it
// over); one handed out by a scene borrows it and becomes invalid when the
// scene lets it go.
class Geometry : public Gable::CHandler<gable_geom_t>
{
public:
    Geometry(gable_geom_t h, bool dontDeleteHandle) : CHandler(h, dontDeleteHandle) {}
    Geometry(const Geometry& other) = default;
    Geometry(Geometry&& other) noexcept = default;
    virtual ~Geometry() = default;

    // Gives the wrappers run-time type information, so that a geometry is
    // presented under the Python class of its kind.
    virtual void kind() = 0;

    std::string typeName() const;
    std::string name() const;
    // f(live handle, args...), or the fallback once the geometry is gone.
    template <typename R, typename... A, typename... Given>
    R call(R (*f)(gable_geom_t, A...), R fallback, Given... args) const
    {
        const gable_geom_t h = live();
        return h ? f(h, args...) : fallback;
    }
    void setName(const std::string& name);
    int numPrimitives() const;
    std::string getMaterialName() const;
    // The geometry's material node (borrowed), null when it has none.
    gable_onode_t getMaterial() const;
    void addLayerRef(int materialId, const std::vector<std::string>& path);
};

class Mesh : public Geometry
{
public:
    Mesh(gable_geom_t h, bool dontDeleteHandle) : Geometry(h, dontDeleteHandle) {}
    void kind() override {}
};

class Sphere : public Geometry
{
public:
    Sphere(gable_geom_t h, bool dontDeleteHandle) : Geometry(h, dontDeleteHandle) {}
    void kind() override {}
    bool setRadius(float radius);
    float getRadius() const;
    bool setReverse(bool reverse);
    bool getReverse() const;
};

class Cone : public Geometry
{
public:
    Cone(gable_geom_t h, bool dontDeleteHandle) : Geometry(h, dontDeleteHandle) {}
    void kind() override {}
    bool setRtop(float rtop);
    float getRtop() const;
    bool setReverse(bool reverse);
    bool getReverse() const;
};

// A wrapper of the geometry's own kind over `handle` (Mesh, Sphere or Cone),
// empty for a null handle or an unknown kind. Scenes hand their geometries
// out through it, borrowed (dontDelete true).
std::shared_ptr<Geometry> wrapGeometry(gable_geom_t handle, bool dontDelete);

// One placed use of a geometry. Instance() and copy() own their instance
// (it goes with the last owning wrapper unless a scene takes it over); a
// scene's instances are borrowed and become invalid when the scene lets
// them go.
class Instance : public Gable::CHandler<gable_instance_t>
{
public:
    Instance();
    Instance(gable_instance_t h, bool dontDeleteHandle) : CHandler(h, dontDeleteHandle) {}

    std::string geometryName() const;
    void setGeometryName(const std::string& name);
    // The instance's material node (borrowed), null when it has none.
    gable_onode_t material() const;
    // Makes a deep copy of the node the instance's material.
    void setMaterial(gable_onode_t node, bool fallback);
};

} // namespace GableNode

namespace Gable
{
// Registers CGeomHandler, Geometry, Mesh, Sphere and Cone into the submodule
// nodes.geometries.
void py_geometries(py::module_& geometries);
// Registers CInstanceHandler and Instance into the submodule nodes.
void py_instance(py::module_& nodes);
} // namespace Gable
