// The geometries of lyric.gable.nodes.geometries: the base class Geometry
// and the meshes (built from numpy arrays), spheres and cones.

#include "py_geometry.hpp"

#include <cstdio>
#include <iostream>
#include <sstream>

namespace GableNode
{

namespace
{
namespace py = pybind11;

const char* const deletedGeometryText = "This geometry was deleted";

// --- numpy input and output --------------------------------------------------

// A 2-D array with the given extents (-1: any). A wrong shape is printed
// through Python's print with the expected extents and answers false.
bool checkArrayShape(const py::array& array, int rows, int cols)
{
    if (array.ndim() != 2) {
        py::print("Number of dimensions must be 2, got:", array.ndim());
        return false;
    }
    if (rows != -1 && array.shape(0) != rows) {
        py::print("Expecting a numpy.array of shape (", rows, ",", cols, ")");
        return false;
    }
    if (cols != -1 && array.shape(1) != cols) {
        py::print("Expecting a numpy.array of size (", rows, ",", cols, ")");
        return false;
    }
    return true;
}

// A 1-D array of n elements; a wrong shape is printed and answers false.
bool checkArraySize(const py::array& array, int64_t n)
{
    if (array.ndim() != 1) {
        py::print("Number of dimensions must be 1, got:", array.ndim());
        return false;
    }
    if (array.shape(0) != n) {
        py::print("Expecting a numpy.array of size ", n);
        return false;
    }
    return true;
}

// The first extent's rows of k components each (k of 2 to 4; any other k
// takes one element a row), in the array's logical row order whatever its
// memory layout. Never reads past the array: a shorter array gives fewer.
template <typename T>
std::vector<T> numpyToVector(const py::array_t<T, py::array::forcecast>& array, int k)
{
    if (array.ndim() == 0)
        throw py::index_error("invalid axis: a zero-dimensional array has no rows");
    const auto rows = static_cast<size_t>(array.shape(0));
    const size_t wanted = (k >= 2 && k <= 4) ? rows * static_cast<size_t>(k) : rows;
    // A C-ordered copy when the array is strided, reversed or transposed.
    auto ordered = py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(array);
    if (!ordered)
        throw py::error_already_set();
    const size_t count = std::min(wanted, static_cast<size_t>(ordered.size()));
    const T* data = ordered.data();
    return std::vector<T>(data, data + count);
}

// A C-ordered array of shape (rows, cols) over the vector, which a capsule
// owns: the array never shares memory with the node library.
template <typename T>
py::array_t<T> vectorToNumpy2D(std::vector<T>&& values, py::ssize_t rows, py::ssize_t cols)
{
    auto* owned = new std::vector<T>(std::move(values));
    py::capsule owner(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    const auto size = static_cast<py::ssize_t>(sizeof(T));
    return py::array_t<T>({rows, cols}, {size * cols, size}, owned->data(), owner);
}

// A mesh array of the node library as an array of `cols` columns; empty
// (0 rows) without a mesh or without data.
template <typename T, typename Size>
py::array_t<T> meshArray(gable_geom_t mesh, const T* (*get)(gable_geom_t), Size (*size)(gable_geom_t), int cols)
{
    const T* data = mesh ? get(mesh) : nullptr;
    std::vector<T> values;
    if (data) {
        const uint64_t n = static_cast<uint64_t>(size(mesh));
        values.assign(data, data + n);
    }
    const auto rows = static_cast<py::ssize_t>(values.size() / static_cast<size_t>(cols));
    values.resize(static_cast<size_t>(rows) * static_cast<size_t>(cols));
    return vectorToNumpy2D<T>(std::move(values), rows, cols);
}

using Vertices = py::array_t<double, py::array::forcecast>;
using Floats = py::array_t<float, py::array::forcecast>;
using Indices = py::array_t<int32_t, py::array::forcecast>;

std::shared_ptr<Mesh> createMeshFromArrays(const std::string& name, const Vertices& vertices, const Floats& normals,
                                           const Indices& triangles, const Floats& uvs, const Indices& matIndices)
{
    std::vector<double> points;
    if (checkArrayShape(vertices, -1, 3))
        points = numpyToVector<double>(vertices, 3);
    std::vector<float> vertexNormals;
    if (checkArrayShape(normals, -1, 3))
        vertexNormals = numpyToVector<float>(normals, 3);
    std::vector<int32_t> corners;
    if (checkArrayShape(triangles, -1, 3))
        corners = numpyToVector<int32_t>(triangles, 3);

    if (uvs.ndim() == 0 || matIndices.ndim() == 0)
        throw py::index_error("invalid axis: uvs and mat_indices must have at least one dimension");
    std::vector<float> textureCoordinates;
    if (uvs.shape(0) != 0 && checkArrayShape(uvs, -1, 2))
        textureCoordinates = numpyToVector<float>(uvs, 2);
    const size_t triangleCount = corners.size() / 3;
    std::vector<int32_t> materials;
    if (matIndices.shape(0) != 0 && checkArraySize(matIndices, static_cast<int64_t>(triangleCount)))
        materials = numpyToVector<int32_t>(matIndices, 1);

    auto mesh = std::make_shared<Mesh>(nullptr, false);
    const size_t vertexCount = points.size() / 3;
    const size_t uvRows = textureCoordinates.size() / 2;
    if (uvRows > 1 && uvRows != vertexCount) {
        std::cout << "Please provide uv for each vertex " << uvRows << "!=" << vertexCount << std::endl;
        return mesh;
    }
    if (vertexNormals.size() / 3 < vertexCount) {
        // The node library reads one normal per vertex.
        py::print("Please provide a normal for each vertex", vertexNormals.size() / 3, "!=", vertexCount);
        return mesh;
    }
    if (points.size() > static_cast<size_t>(INT32_MAX) || corners.size() > static_cast<size_t>(INT32_MAX)) {
        py::print("Mesh.__init__: too many vertices or triangles for one mesh");
        return mesh;
    }
    mesh->handle = gableMesh_create(name.c_str(), points.data(), vertexNormals.data(),
                                    uvRows > 1 ? textureCoordinates.data() : nullptr,
                                    static_cast<int>(points.size()), corners.data(),
                                    materials.empty() ? nullptr : materials.data(), static_cast<int>(corners.size()));
    std::fflush(stdout);
    return mesh;
}

std::string geometryRepr(const Geometry& g)
{
    if (!g.handle)
        return "This geometry has been deleted. You should considerer calling \"del\" on it.";
    std::ostringstream text;
    text << "<gablegeometry_ptr: " << reinterpret_cast<uintptr_t>(g.handle) << " name: " << g.name()
         << " type: " << g.typeName() << " primitives: " << g.numPrimitives() << ">";
    return text.str();
}

std::string geometryDocument(const Geometry& g, bool binary)
{
    if (!g.handle)
        return deletedGeometryText;
    int32_t size = 0;
    char* array = gableGeometry_serialize(g.handle, binary ? 1 : 0, &size);
    std::fflush(stdout);
    return shapeDocument(array, size);
}

std::shared_ptr<Geometry> copyGeometry(const Geometry& g)
{
    const std::string type = g.typeName();
    if (type == "mesh")
        return std::make_shared<Mesh>(gableGeometry_copy(g.handle), false);
    if (type == "cone")
        return std::make_shared<Cone>(gableGeometry_copy(g.handle), false);
    if (type == "sphere")
        return std::make_shared<Sphere>(gableGeometry_copy(g.handle), false);
    return nullptr;
}

// Lets Python subclasses override the virtual operations; never made, as
// Geometry has no constructor.
class pyGeometry : public Geometry
{
public:
    using Geometry::Geometry;
    void kind() override { PYBIND11_OVERRIDE_PURE(void, Geometry, kind, ); }
};

} // namespace

// --- wrapper members ---------------------------------------------------------

std::string Geometry::typeName() const
{
    return handle ? takeCharArray(gableGeometry_getType(handle)) : std::string(deletedGeometryText);
}

std::string Geometry::name() const
{
    return handle ? borrowedText(gableGeometry_name(handle)) : std::string(deletedGeometryText);
}

void Geometry::setName(const std::string& name)
{
    if (handle)
        gableGeometry_setName(handle, name.c_str());
}

int Geometry::numPrimitives() const { return handle ? gableGeometry_numPrimitives(handle) : 0; }

std::string Geometry::getMaterialName() const
{
    return handle ? takeCharArray(gableGeometry_getMaterialName(handle)) : std::string(deletedGeometryText);
}

gable_onode_t Geometry::getMaterial() const { return handle ? gableGeometry_getMaterial(handle) : nullptr; }

void Geometry::addLayerRef(int materialId, const std::vector<std::string>& path)
{
    if (!handle)
        return;
    std::vector<const char*> layers;
    layers.reserve(path.size() + 1);
    for (const std::string& layer : path)
        layers.push_back(layer.c_str());
    layers.push_back(nullptr);
    gableGeometry_addLayerRef(handle, materialId, layers.data());
}

bool Sphere::setRadius(float radius) { return handle && gableSphere_setRadius(handle, radius); }
float Sphere::getRadius() const { return handle ? gableSphere_getRadius(handle) : -1.0f; }
bool Sphere::setReverse(bool reverse) { return handle && gableSphere_setReverse(handle, reverse); }
bool Sphere::getReverse() const { return handle && gableSphere_getReverse(handle); }

bool Cone::setRtop(float rtop) { return handle && gableCone_setRtop(handle, rtop); }
float Cone::getRtop() const { return handle ? gableCone_getRtop(handle) : -1.0f; }
bool Cone::setReverse(bool reverse) { return handle && gableCone_setReverse(handle, reverse); }
bool Cone::getReverse() const { return handle && gableCone_getReverse(handle); }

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

// --- documents ---------------------------------------------------------------

std::string shapeDocument(char* array, int32_t size)
{
    if (!array)
        throw std::logic_error("basic_string: construction from null is not valid");
    std::string bytes = size > 0 ? std::string(array, static_cast<size_t>(size)) : std::string(array);
    ::freeCharArray(array);
    return bytes;
}

void writeShapeDocument(const py::object& file, const std::function<std::string(bool binary)>& document)
{
    if (!py::hasattr(file, "write") || !py::hasattr(file, "flush"))
        throw py::type_error("Node::dump(file): incompatible function argument:  `file` must be a file-like object, "
                             "but `" +
                             std::string(py::repr(file)) + "` provided");
    std::string mode;
    const std::string className = py::str(file.attr("__class__").attr("__name__"));
    if (className == "BytesIO")
        mode = "b";
    else if (py::hasattr(file, "mode"))
        mode = py::str(file.attr("mode"));
    const bool binary = mode.find('b') != std::string::npos;
    const std::string data = document(binary);
    if (binary)
        file.attr("write")(py::bytes(data));
    else
        file.attr("write")(py::str(data));
    // Streams in memory are read back from their start; a file on disk stays
    // where the document ended, so that nothing written is overwritten later.
    py::module_ io = py::module_::import("io");
    if (className == "BytesIO" || py::isinstance(file, io.attr("BytesIO")) || py::isinstance(file, io.attr("StringIO")))
        file.attr("seek")(0);
}

} // namespace GableNode

namespace Gable
{

void py_geometries(py::module_& geometries)
{
    using namespace GableNode;
    using GeometryPtr = std::shared_ptr<Geometry>;

    bindHandle<gable_geom_t>(geometries, "CGeomHandler");

    py::class_<Geometry, pyGeometry, CHandler<gable_geom_t>, GeometryPtr> geometry(geometries, "Geometry");
    geometry
        .def(
            "getPtr", [](const GeometryPtr& self) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(self->handle)); },
            "Get pointer to data as an integer")
        .def("__repr__", [](const GeometryPtr& self) { return geometryRepr(*self); })
        .def(
            "print", [](const GeometryPtr& self) { return geometryDocument(*self, false); },
            "Return the node as an lyxml string")
        .def(
            "write",
            [](const GeometryPtr& self, const py::object& file) {
                writeShapeDocument(file, [&](bool binary) { return geometryDocument(*self, binary); });
            },
            py::arg("file"), "Write data to a python file object")
        .def("typeName", &Geometry::typeName, "Get the geometry type 'mesh', 'sphere' or 'cone'")
        .def(
            "setMaterial",
            [](const GeometryPtr& self, const std::string& name) {
                if (self->handle)
                    gableGeometry_setMaterialName(self->handle, name.c_str());
            },
            "Associate a material named 'name' to this mesh")
        .def(
            "setMaterial",
            [](const GeometryPtr& self, const nodes::Node* node) {
                if (self->handle && node && node->handle)
                    gableGeometry_setMaterial(self->handle, node->handle);
            },
            "Associate a material to this mesh")
        .def("getMaterialName", &Geometry::getMaterialName, "Retrieve the associated material name")
        // The material node lives in the geometry: the geometry's Python
        // object stays alive while the node's does.
        .def(
            "getMaterial", [](const GeometryPtr& self) { return nodes::Node(self->getMaterial(), true); },
            py::keep_alive<0, 1>(), "Retrieve the associated material")
        .def("setName", &Geometry::setName, "Set the geometry name")
        .def("name", &Geometry::name, "Retrieve the geometry name")
        .def("numPrimitives", &Geometry::numPrimitives, "Retrieve the number of primitives")
        .def("addLayerRef", &Geometry::addLayerRef, "Add this geometry to a layer")
        .def(
            "copy", [](const GeometryPtr& self) { return copyGeometry(*self); }, "Create a copy of this geom");

    py::class_<Mesh, Geometry, CHandler<gable_geom_t>, std::shared_ptr<Mesh>>(geometries, "Mesh")
        .def(py::init(&createMeshFromArrays), py::arg("name"), py::arg("vertices"), py::arg("normals"),
             py::arg("triangles"), py::arg("uvs") = py::array_t<float>(std::vector<py::ssize_t>{0}),
             py::arg("mat_indices") = py::array_t<int32_t>(std::vector<py::ssize_t>{0}))
        .def(
            "copy",
            [](const Mesh& self) {
                return std::make_shared<Mesh>(self.handle ? gableGeometry_copy(self.handle) : nullptr, false);
            },
            "Create a copy of this mesh")
        .def(
            "getVertices",
            [](const Mesh& self) { return meshArray<double>(self.handle, gableMesh_getVertices, gableMesh_getVerticesSize, 3); },
            "Retrieve the vertices as a numpy array")
        .def(
            "getTriangles",
            [](const Mesh& self) {
                return meshArray<int32_t>(self.handle, gableMesh_getTriangles, gableMesh_getTrianglesSize, 3);
            },
            "Retrieve the triangles indices as a numpy array")
        .def(
            "getVertexNormals",
            [](const Mesh& self) {
                return meshArray<float>(self.handle, gableMesh_getVertexNormals, gableMesh_getVertexNormalsSize, 3);
            },
            "Retrieve the vertex normals as a numpy array")
        .def(
            "getTriangleNormals",
            [](const Mesh& self) {
                return meshArray<float>(self.handle, gableMesh_getTriangleNormals, gableMesh_getTriangleNormalsSize, 3);
            },
            "Retrieve the triangle normals as a numpy array")
        .def(
            "getUvs", [](const Mesh& self) { return meshArray<float>(self.handle, gableMesh_getUvs, gableMesh_getUvsSize, 2); },
            "Retrieve the uvs as a numpy array");

    const char* reverseDoc = "Reverse the normals (True|False)";
    py::class_<Sphere, Geometry, CHandler<gable_geom_t>, std::shared_ptr<Sphere>>(geometries, "Sphere")
        .def(py::init([](const std::string& name, float radius, bool reverse) {
                 return std::make_shared<Sphere>(gableSphere_create(name.c_str(), radius, reverse), false);
             }),
             py::arg("name"), py::arg("radius"), py::arg("reverse") = false,
             "Build a Sphere with its name, its radius [m] and reverse which inverse normals if set to true")
        .def("setRadius", &Sphere::setRadius, "Set the sphere radius [m]")
        .def("getRadius", &Sphere::getRadius, "Retrieve the sphere radius [m]")
        .def("setReverse", &Sphere::setReverse, reverseDoc)
        .def("getReverse", &Sphere::getReverse, "Does the normals are inverted");

    py::class_<Cone, Geometry, CHandler<gable_geom_t>, std::shared_ptr<Cone>>(geometries, "Cone")
        .def(py::init([](const std::string& name, float rtop, bool reverse) {
            return std::make_shared<Cone>(gableCone_create(name.c_str(), rtop, reverse), false);
        }))
        .def(py::init([](const std::string& name, float rtop) {
            return std::make_shared<Cone>(gableCone_create(name.c_str(), rtop, false), false);
        }))
        .def("setRtop", &Cone::setRtop)
        .def("getRtop", &Cone::getRtop)
        .def("setReverse", &Cone::setReverse, reverseDoc)
        .def("getReverse", &Cone::getReverse, "Does the normals are inverted");
}

} // namespace Gable
