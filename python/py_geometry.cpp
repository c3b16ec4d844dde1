// The geometries of lyric.gable.nodes.geometries: the base class Geometry
// and the meshes (built from numpy arrays), spheres and cones.

#include "py_geometry.hpp"
#include "py_nodeserial.hpp"
#include "py_values.hpp"

#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>

namespace GableNode
{

namespace
{
namespace py = pybind11;

// The string getters below return this text instead of throwing when live() gives no handle, so
// C++ callers must not take it for a real name or type.
const char* const deletedGeometryText = "This geometry was deleted";

// Fixes the noun for the error message, so callers pass only the method name Python users know.
// Call it before handing a handle to the node library, because the handle may have gone since the
// wrapper was made.
gable_geom_t liveGeometry(const Geometry& g, const char* method) { return liveHandle(g, method, "geometry"); }

// --- numpy input and output --------------------------------------------------

std::string shapeOf(const py::array& array)
{
    // Builds the shape the way Python prints a tuple, for error messages: a 4 by 3 array gives
    // "(4, 3)" and a scalar array "()".
    std::string text = "(";
    for (py::ssize_t i = 0; i < array.ndim(); ++i)
        text += (i ? ", " : "") + std::to_string(array.shape(i));
    // A one-element tuple needs its trailing comma, so 5 elements in one dimension read "(5,)".
    return text + (array.ndim() == 1 ? ",)" : ")");
}

// A 2-D array of `cols` columns and, when `rows` is not -1, that many rows;
// ValueError naming the argument otherwise.
void requireShape(const py::array& array, py::ssize_t rows, py::ssize_t cols, const char* argument)
{
    // The dimension count is tested first because asking shape(1) of an array with fewer
    // dimensions raises pybind11's own index error, which would hide the message naming the
    // argument.
    if (array.ndim() == 2 && array.shape(1) == cols && (rows == -1 || array.shape(0) == rows))
        return;
    // A free row count is shown as "n": rows = -1 with 3 columns gives "(n, 3)", and rows = 4
    // gives "(4, 3)".
    const std::string expected =
        "(" + (rows == -1 ? std::string("n") : std::to_string(rows)) + ", " + std::to_string(cols) + ")";
    throw py::value_error(std::string("Mesh: ") + argument + " must have the shape " + expected + ", not " +
                          shapeOf(array));
}

// The elements in the array's logical row order whatever its memory layout;
// NaN and infinities raise ValueError.
template <typename T>
std::vector<T> finiteElements(const py::array_t<T, py::array::forcecast>& array, const char* argument)
{
    // The c_style flag makes numpy hand back a contiguous row-ordered array, copying when the
    // input is a transposed or strided view. The plain pointer range below depends on that.
    const auto ordered = py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(array);
    if (!ordered)
        throw py::error_already_set();
    std::vector<T> values(ordered.data(), ordered.data() + ordered.size());
    // The check runs on the converted type, so it also catches overflow in the conversion: a
    // Python value of 1e39 does not fit a float, becomes infinity and is refused here.
    for (T v : values)
        if (!std::isfinite(v))
            throw py::value_error(std::string("Mesh: ") + argument + " must hold finite numbers");
    return values;
}

// A C-ordered array of shape (rows, cols) over the vector, which a capsule
// owns: the array never shares memory with the node library.
template <typename T>
py::array_t<T> vectorToNumpy2D(std::vector<T>&& values, py::ssize_t rows, py::ssize_t cols)
{
    // The vector moves to the heap because its storage must outlive this function. The capsule's
    // deleter frees it when the last array or view that refers to it is gone.
    auto* owned = new std::vector<T>(std::move(values));
    py::capsule owner(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    const auto size = static_cast<py::ssize_t>(sizeof(T));
    // Strides are in bytes: for floats in 3 columns they are {12, 4}. Passing the capsule as base
    // makes numpy use the vector's memory in place; without a base pybind11 would copy the data.
    return py::array_t<T>({rows, cols}, {size * cols, size}, owned->data(), owner);
}

// A mesh array of the node library as an array of `cols` columns; empty
// (0 rows) without data.
template <typename T, typename Size>
py::array_t<T> meshArray(const Mesh& self, const char* method, const T* (*get)(gable_geom_t),
                         Size (*size)(gable_geom_t), int cols)
{
    // The getter and its size function come in as pointers, so one body serves each mesh array.
    // They must belong together and match `cols`, since nothing here can detect a mixed pair.
    const gable_geom_t mesh = liveGeometry(self, method);
    const T* data = get(mesh);
    std::vector<T> values;
    if (data) {
        // The size counts single elements, not rows: 4 vertices report 12. It is asked only when
        // there is data, and the elements are copied at once, so the returned array does not
        // change with the mesh.
        const uint64_t n = static_cast<uint64_t>(size(mesh));
        values.assign(data, data + n);
    }
    // Integer division keeps whole rows only, and the resize cuts the vector to match: 7 elements
    // in 3 columns would give 2 rows and 6 elements.
    const auto rows = static_cast<py::ssize_t>(values.size() / static_cast<size_t>(cols));
    values.resize(static_cast<size_t>(rows) * static_cast<size_t>(cols));
    return vectorToNumpy2D<T>(std::move(values), rows, cols);
}

using Vertices = py::array_t<double, py::array::forcecast>;
using Floats = py::array_t<float, py::array::forcecast>;

// Everything is checked before the node library is called: a mesh is made
// from whole, finite arrays of matching shapes whose triangles name
// vertices of the mesh, or not at all (ValueError). Nothing is printed.
std::shared_ptr<Mesh> createMeshFromArrays(const std::string& name, const Vertices& vertices, const Floats& normals,
                                           const py::object& triangles, const Floats& uvs,
                                           const py::object& matIndices)
{
    // The vertices come first because their row count is what the normals, uvs and triangle
    // indices are checked against.
    requireShape(vertices, -1, 3, "vertices");
    const py::ssize_t vertexCount = vertices.shape(0);
    if (vertexCount == 0)
        throw py::value_error("Mesh: a mesh needs at least one vertex");
    requireShape(normals, vertexCount, 3, "normals (one a vertex)");
    // The triangles arrive as a plain Python object, not as a forcecast array like the vertices:
    // such a parameter would already have turned an index of 1.7 into 1 before this function ran.
    const auto corners = exactInt32Array(triangles, "Mesh", "triangles");
    requireShape(corners, -1, 3, "triangles");
    const py::ssize_t triangleCount = corners.shape(0);

    // A scalar has no first dimension, so this must come before the shape(0) below.
    if (uvs.ndim() == 0)
        throw py::index_error("invalid axis: uvs must have at least one dimension");
    // A first dimension of 0 means no texture coordinates, which is how the default argument says
    // "not given". Any other input must then have one pair for each vertex.
    const bool withUvs = uvs.shape(0) != 0;
    if (withUvs)
        requireShape(uvs, vertexCount, 2, "uvs (one pair a vertex)");
    const auto materials = exactInt32Array(matIndices, "Mesh", "mat_indices");
    if (materials.ndim() == 0)
        throw py::index_error("invalid axis: mat_indices must have at least one dimension");
    // As with uvs, an empty array stands for no material indices. Otherwise there must be exactly
    // one for each triangle, in one dimension.
    const bool withMaterials = materials.shape(0) != 0;
    if (withMaterials && (materials.ndim() != 1 || materials.shape(0) != triangleCount))
        throw py::value_error("Mesh: mat_indices must have the shape (" + std::to_string(triangleCount) +
                              ",), one index a triangle, not " + shapeOf(materials));
    // The node library takes element counts as int, and each vertex or triangle has 3 elements, so
    // the limit is 715827882 of either: three times that is 2147483646, just below the int
    // maximum. Testing before the copies below lets an oversized mesh fail early, and makes the
    // casts in the create call lossless.
    if (3 * vertexCount > std::numeric_limits<int>::max() || 3 * triangleCount > std::numeric_limits<int>::max())
        throw py::value_error("Mesh: too many vertices or triangles for one mesh");

    const std::vector<double> points = finiteElements<double>(vertices, "vertices");
    const std::vector<float> vertexNormals = finiteElements<float>(normals, "normals");
    const std::vector<float> textureCoordinates = withUvs ? finiteElements<float>(uvs, "uvs") : std::vector<float>();
    // The corners are read as one flat run in which element i belongs to triangle i / 3; element 7
    // is the second corner of triangle 2. With 4 vertices, index 3 is the last one accepted. A
    // mesh without triangles skips the loop.
    const int32_t* index = corners.data();
    for (py::ssize_t i = 0; i < 3 * triangleCount; ++i)
        if (index[i] < 0 || index[i] >= vertexCount)
            throw py::value_error("Mesh: triangle " + std::to_string(i / 3) + " names the vertex " +
                                  std::to_string(index[i]) + ", outside the " + std::to_string(vertexCount) +
                                  " vertices");

    // Null pointers stand for absent uvs and material indices. Both counts are in elements: 4
    // vertices pass 12, and 2 triangles pass 6. No count goes along for the normals, uvs or
    // materials, so the shape checks above are what guarantees their lengths.
    gable_geom_t made = gableMesh_create(name.c_str(), points.data(), vertexNormals.data(),
                                         withUvs ? textureCoordinates.data() : nullptr, static_cast<int>(points.size()),
                                         corners.data(), withMaterials ? materials.data() : nullptr,
                                         static_cast<int>(3 * triangleCount));
    // False makes the wrapper the owner of the new handle.
    return std::make_shared<Mesh>(made, false);
}

// Tests validity itself rather than calling liveGeometry, so printing a deleted geometry in a
// Python session gives a text and not an exception. The pointer is shown as the same decimal
// number that getPtr returns.
std::string geometryRepr(const Geometry& g)
{
    if (!g.isValid())
        return "This geometry has been deleted. You should considerer calling \"del\" on it.";
    std::ostringstream text;
    text << "<gablegeometry_ptr: " << reinterpret_cast<uintptr_t>(g.live()) << " name: " << g.name()
         << " type: " << g.typeName() << " primitives: " << g.numPrimitives() << ">";
    return text.str();
}

// Shared by print and write; `method` is the caller's name, so an error names the call the user
// made.
std::string geometryDocument(const Geometry& g, bool binary, const char* method)
{
    const gable_geom_t h = liveGeometry(g, method);
    int32_t size = 0;
    char* array = gableGeometry_serialize(h, binary ? 1 : 0, &size);
    // C's stdout buffer is separate from Python's sys.stdout. Flushing here keeps anything printed
    // through it from surfacing later, among unrelated output.
    std::fflush(stdout);
    return takeDocument(array, size);
}

// Picks the wrapper class from the engine's type name. Geometry has virtual members, so pybind11
// hands Python the derived class although the return type is the base. The engine copy is made
// inside the matching branch, so an unknown type makes no copy that nobody would own; Python then
// gets None.
std::shared_ptr<Geometry> copyGeometry(const Geometry& g)
{
    const gable_geom_t h = liveGeometry(g, "Geometry.copy");
    const std::string type = g.typeName();
    if (type == "mesh")
        return std::make_shared<Mesh>(gableGeometry_copy(h), false);
    if (type == "cone")
        return std::make_shared<Cone>(gableGeometry_copy(h), false);
    if (type == "sphere")
        return std::make_shared<Sphere>(gableGeometry_copy(h), false);
    return nullptr;
}

// Lets Python subclasses override the virtual operations; never made, as
// Geometry has no constructor.
class pyGeometry : public Geometry
{
public:
    using Geometry::Geometry;
    // The empty last macro argument stands for "no parameters". The macro calls a Python override
    // if there is one and throws otherwise.
    void kind() override { PYBIND11_OVERRIDE_PURE(void, Geometry, kind, ); }
};

} // namespace

// --- wrapper members ---------------------------------------------------------

std::string Geometry::typeName() const
{
    // The handle is fetched once and that same value is tested and used, a pattern the members
    // below share.
    const gable_geom_t h = live();
    return h ? takeCharArray(gableGeometry_getType(h)) : std::string(deletedGeometryText);
}

std::string Geometry::name() const
{
    const gable_geom_t h = live();
    return h ? borrowedText(gableGeometry_name(h)) : std::string(deletedGeometryText);
}

// Does nothing on a deleted geometry. The Python method is bound through guarded, so a Python
// caller gets an exception there instead of a silent no-op.
void Geometry::setName(const std::string& name)
{
    if (const gable_geom_t h = live())
        gableGeometry_setName(h, name.c_str());
}

// A result of 0 may mean a deleted geometry as well as an empty one; check isValid to tell them
// apart.
int Geometry::numPrimitives() const
{
    const gable_geom_t h = live();
    return h ? gableGeometry_numPrimitives(h) : 0;
}

std::string Geometry::getMaterialName() const
{
    const gable_geom_t h = live();
    return h ? takeCharArray(gableGeometry_getMaterialName(h)) : std::string(deletedGeometryText);
}

// Null when the geometry was deleted, so the Python binding checks for a live handle before it
// wraps the result.
gable_onode_t Geometry::getMaterial() const
{
    const gable_geom_t h = live();
    return h ? gableGeometry_getMaterial(h) : nullptr;
}

// Turns the path into the C form, an array of text pointers ended by null: {"a", "b"} becomes
// three entries, and an empty path just the null. The pointers refer to the strings in `path`,
// which must stay unchanged until the call returns.
void Geometry::addLayerRef(int materialId, const std::vector<std::string>& path)
{
    const gable_geom_t h = live();
    if (!h)
        return;
    std::vector<const char*> layers;
    layers.reserve(path.size() + 1);
    for (const std::string& layer : path)
        layers.push_back(layer.c_str());
    // No length is passed to the engine function, so this entry is the only mark of the end;
    // without it the callee would read past the array.
    layers.push_back(nullptr);
    gableGeometry_addLayerRef(h, materialId, layers.data());
}

// The members here do no range or finiteness check of their own. For radius and rtop that happens
// in the Python bindings, so C++ callers must bring a finite value.
bool Sphere::setRadius(float radius) { return call(gableSphere_setRadius, false, radius); }
float Sphere::getRadius() const { return call(gableSphere_getRadius, -1.0f); }
bool Sphere::setReverse(bool reverse) { return call(gableSphere_setReverse, false, reverse); }
bool Sphere::getReverse() const { return call(gableSphere_getReverse, false); }

bool Cone::setRtop(float rtop) { return call(gableCone_setRtop, false, rtop); }
float Cone::getRtop() const { return call(gableCone_getRtop, -1.0f); }
bool Cone::setReverse(bool reverse) { return call(gableCone_setReverse, false, reverse); }
bool Cone::getReverse() const { return call(gableCone_getReverse, false); }

// The C++ class is chosen from the engine's type name, because later calls depend on it. Pass
// dontDelete = true when something else owns the handle. For a null handle or an unknown type the
// result is null, and in the latter case no wrapper has taken the handle over.
std::shared_ptr<Geometry> wrapGeometry(gable_geom_t handle, bool dontDelete)
{
    if (!handle)
        return nullptr;
    const std::string type = takeCharArray(gableGeometry_getType(handle));
    if (type == "mesh")
        return std::make_shared<Mesh>(handle, dontDelete);
    if (type == "sphere")
        return std::make_shared<Sphere>(handle, dontDelete);
    if (type == "cone")
        return std::make_shared<Cone>(handle, dontDelete);
    return nullptr;
}

} // namespace GableNode

namespace Gable
{

// Registers the classes in order of inheritance: the handle base, then Geometry, then Mesh, Sphere
// and Cone. pybind11 looks up a base when the derived class is registered, so moving one ahead of
// its base makes the module import fail.
void py_geometries(py::module_& geometries)
{
    using namespace GableNode;
    using GeometryPtr = std::shared_ptr<Geometry>;
    // Every method but isValid, isIdentical, getPtr and __repr__ raises
    // RuntimeError on a geometry that no longer exists.
    const auto live = [](const Geometry& g, const char* method) { return liveGeometry(g, method); };

    bindHandle<gable_geom_t>(geometries, "CGeomHandler");

    // The shared_ptr holder must be the same throughout the hierarchy: factories such as
    // copyGeometry return shared pointers, and pybind11 refuses to mix holder kinds between base
    // and derived classes.
    py::class_<Geometry, pyGeometry, CHandler<gable_geom_t>, GeometryPtr> geometry(geometries, "Geometry");
    geometry
        .def(
            "getPtr", [](const GeometryPtr& self) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(self->live())); },
            "Get pointer to data as an integer")
        .def("__repr__", [](const GeometryPtr& self) { return geometryRepr(*self); })
        .def(
            "print", [](const GeometryPtr& self) { return geometryDocument(*self, false, "Geometry.print"); },
            "Return the node as an lyxml string")
        .def(
            "write",
            [live](const GeometryPtr& self, const py::object& file) {
                // Checked before writeDocument is entered, so a deleted geometry raises before the
                // file object is used. The document itself is made in the callback, which is told
                // whether it should be binary.
                live(*self, "Geometry.write");
                writeDocument(file, [&](bool binary) { return geometryDocument(*self, binary, "Geometry.write"); });
            },
            py::arg("file"), "Write data to a python file object")
        .def("typeName", guarded(&Geometry::typeName, "Geometry.typeName", "geometry"),
             "Get the geometry type 'mesh', 'sphere' or 'cone'")
        .def(
            "setMaterial",
            [live](const GeometryPtr& self, const std::string& name) {
                gableGeometry_setMaterialName(live(*self, "Geometry.setMaterial"), name.c_str());
            },
            "Associate a material named 'name' to this mesh")
        .def(
            "setMaterial",
            [live](const GeometryPtr& self, const nodes::Node* node) {
                // None does not convert to a string, so it skips the overload above and arrives
                // here as a null node. The geometry is still checked, but its material stays as it
                // is.
                const gable_geom_t h = live(*self, "Geometry.setMaterial");
                if (node)
                    gableGeometry_setMaterial(h, liveHandle(*node, "Geometry.setMaterial (the material)", "node"));
            },
            "Associate a material to this mesh")
        .def("getMaterialName", guarded(&Geometry::getMaterialName, "Geometry.getMaterialName", "geometry"),
             "Retrieve the associated material name")
        // The material node lives in the geometry: the geometry's Python
        // object stays alive while the node's does, and the node becomes
        // invalid when the geometry's material is replaced.
        .def(
            "getMaterial",
            [live](const GeometryPtr& self) {
                // The member returns null for a deleted geometry, so without this check Python
                // would get a node around a null handle.
                live(*self, "Geometry.getMaterial");
                // True marks the handle as borrowed: destroying the Python node leaves the
                // geometry's material alone.
                return nodes::Node(self->getMaterial(), true);
            },
            py::keep_alive<0, 1>(), "Retrieve the associated material")
        .def("setName", guarded(&Geometry::setName, "Geometry.setName", "geometry"), "Set the geometry name")
        .def("name", guarded(&Geometry::name, "Geometry.name", "geometry"), "Retrieve the geometry name")
        .def("numPrimitives", guarded(&Geometry::numPrimitives, "Geometry.numPrimitives", "geometry"),
             "Retrieve the number of primitives")
        .def(
            "addLayerRef",
            [live](const GeometryPtr& self, const PyInteger& materialId, const std::vector<std::string>& path) {
                // The member returns silently on a deleted geometry, so the error has to be raised
                // here. It also comes before the conversion of the id, so a deleted geometry is
                // reported ahead of a bad number.
                live(*self, "Geometry.addLayerRef");
                self->addLayerRef(toInt32(materialId, "Geometry.addLayerRef"), path);
            },
            "Add this geometry to a layer")
        .def(
            "copy", [](const GeometryPtr& self) { return copyGeometry(*self); }, "Create a copy of this geom");

    // The defaults for uvs and mat_indices have shape (0,), which createMeshFromArrays reads as
    // "not given".
    py::class_<Mesh, Geometry, CHandler<gable_geom_t>, std::shared_ptr<Mesh>>(geometries, "Mesh")
        .def(py::init(&createMeshFromArrays), py::arg("name"), py::arg("vertices"), py::arg("normals"),
             py::arg("triangles"), py::arg("uvs") = py::array_t<float>(std::vector<py::ssize_t>{0}),
             py::arg("mat_indices") = py::array_t<int32_t>(std::vector<py::ssize_t>{0}))
        .def(
            "copy",
            [](const Mesh& self) {
                // The type is already known to be a mesh, so this replaces the inherited copy
                // without its lookup by type name.
                return std::make_shared<Mesh>(gableGeometry_copy(liveGeometry(self, "Mesh.copy")), false);
            },
            "Create a copy of this mesh")
        .def(
            "getVertices",
            [](const Mesh& self) {
                // Three coordinates a row: a mesh of 4 vertices gives shape (4, 3). Writing to the
                // array does not move the mesh's vertices.
                return meshArray<double>(self, "Mesh.getVertices", gableMesh_getVertices, gableMesh_getVerticesSize, 3);
            },
            "Retrieve the vertices as a numpy array")
        .def(
            "getTriangles",
            [](const Mesh& self) {
                // Each row holds the three vertex indices of one triangle, in the layout the
                // constructor takes.
                return meshArray<int32_t>(self, "Mesh.getTriangles", gableMesh_getTriangles,
                                          gableMesh_getTrianglesSize, 3);
            },
            "Retrieve the triangles indices as a numpy array")
        .def(
            "getVertexNormals",
            [](const Mesh& self) {
                return meshArray<float>(self, "Mesh.getVertexNormals", gableMesh_getVertexNormals,
                                        gableMesh_getVertexNormalsSize, 3);
            },
            "Retrieve the vertex normals as a numpy array")
        .def(
            "getTriangleNormals",
            [](const Mesh& self) {
                return meshArray<float>(self, "Mesh.getTriangleNormals", gableMesh_getTriangleNormals,
                                        gableMesh_getTriangleNormalsSize, 3);
            },
            "Retrieve the triangle normals as a numpy array")
        .def(
            "getUvs",
            [](const Mesh& self) {
                // Two columns here, unlike the other arrays; a mesh for which the library returns
                // no uvs gives shape (0, 2), not None.
                return meshArray<float>(self, "Mesh.getUvs", gableMesh_getUvs, gableMesh_getUvsSize, 2);
            },
            "Retrieve the uvs as a numpy array");

    const char* reverseDoc = "Reverse the normals (True|False)";
    py::class_<Sphere, Geometry, CHandler<gable_geom_t>, std::shared_ptr<Sphere>>(geometries, "Sphere")
        .def(py::init([](const std::string& name, double radius, bool reverse) {
                 // Checked while still a double and before the engine call, so a NaN or infinite
                 // radius creates no engine object.
                 const double r = finiteReal(radius, "Sphere", "radius");
                 return std::make_shared<Sphere>(gableSphere_create(name.c_str(), static_cast<float>(r), reverse),
                                                 false);
             }),
             py::arg("name"), py::arg("radius"), py::arg("reverse") = false,
             "Build a Sphere with its name, its radius [m] and reverse which inverse normals if set to true")
        .def(
            "setRadius",
            [live](Sphere& self, double radius) {
                // The geometry is checked before the number, so setting a bad radius on a deleted
                // sphere reports the deletion.
                live(self, "Sphere.setRadius");
                return self.setRadius(static_cast<float>(finiteReal(radius, "Sphere.setRadius", "radius")));
            },
            "Set the sphere radius [m]")
        .def("getRadius", guarded(&Sphere::getRadius, "Sphere.getRadius", "geometry"), "Retrieve the sphere radius [m]")
        .def("setReverse", guarded(&Sphere::setReverse, "Sphere.setReverse", "geometry"), reverseDoc)
        .def("getReverse", guarded(&Sphere::getReverse, "Sphere.getReverse", "geometry"), "Does the normals are inverted");

    // Both Cone constructors go through this factory, so the check and the ownership are the same
    // with or without `reverse`.
    const auto makeCone = [](const std::string& name, double rtop, bool reverse) {
        const double r = finiteReal(rtop, "Cone", "rtop");
        return std::make_shared<Cone>(gableCone_create(name.c_str(), static_cast<float>(r), reverse), false);
    };
    // The two overloads do the work of a default: Cone("c", 0.5) means reverse = false. They name
    // no arguments, so Python must pass them by position, while Sphere also takes keywords.
    py::class_<Cone, Geometry, CHandler<gable_geom_t>, std::shared_ptr<Cone>>(geometries, "Cone")
        .def(py::init(makeCone))
        .def(py::init([makeCone](const std::string& name, double rtop) { return makeCone(name, rtop, false); }))
        .def("setRtop",
             [live](Cone& self, double rtop) {
                 // Same order as in Sphere.setRadius: first the live check, then the finite check
                 // on the double, and only then the narrowing to float.
                 live(self, "Cone.setRtop");
                 return self.setRtop(static_cast<float>(finiteReal(rtop, "Cone.setRtop", "rtop")));
             })
        .def("getRtop", guarded(&Cone::getRtop, "Cone.getRtop", "geometry"))
        .def("setReverse", guarded(&Cone::setReverse, "Cone.setReverse", "geometry"), reverseDoc)
        .def("getReverse", guarded(&Cone::getReverse, "Cone.getReverse", "geometry"), "Does the normals are inverted");
}

} // namespace Gable
