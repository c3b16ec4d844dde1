// The class lyric.gable.nodes.Instance: one placed use of a geometry, with
// its 4x4 placement and an optional material of its own.

#include "py_geometry.hpp"

#include <array>
#include <cstdio>
#include <sstream>

namespace GableNode
{

namespace
{
namespace py = pybind11;

const char* const deletedInstanceText = "This instance was deleted";

std::string instanceRepr(const Instance& instance)
{
    if (!instance.handle)
        return "This Instance has been deleted. You should considerer calling \"del\" on it.";
    std::ostringstream text;
    text << "<gableInstance_ptr: " << reinterpret_cast<uintptr_t>(instance.handle)
         << " geometry: " << instance.geometryName() << ">";
    return text.str();
}

std::string instanceDocument(const Instance& instance, bool binary)
{
    if (!instance.handle)
        return deletedInstanceText;
    int32_t size = 0;
    char* array = gableInstance_serialize(instance.handle, binary ? 1 : 0, &size);
    std::fflush(stdout);
    return shapeDocument(array, size);
}

// The placement as a (4, 4) float64 array over its own copy; zeros for a
// deleted instance.
py::array_t<double> getTransform(const Instance& instance)
{
    auto* values = new std::array<double, 16>{};
    if (instance.handle) {
        if (const double* m = gableInstance_getTransform(instance.handle))
            std::copy(m, m + 16, values->begin());
    }
    py::capsule owner(values, [](void* p) { delete static_cast<std::array<double, 16>*>(p); });
    const auto size = static_cast<py::ssize_t>(sizeof(double));
    return py::array_t<double>({4, 4}, {4 * size, size}, values->data(), owner);
}

// A wrong shape is printed and refused; the elements are taken by index, so
// a transposed view gives the transposed placement. A deleted instance has
// no placement to set and answers false.
bool setTransform(const Instance& instance, const py::array_t<double, py::array::forcecast>& m)
{
    if (m.ndim() != 2) {
        py::print("Number of dimensions must be 2, got:", m.ndim());
        return false;
    }
    if (m.shape(0) != 4) {
        py::print("Expecting a numpy.array of shape (", 4, ",", 4, ")");
        return false;
    }
    if (m.shape(1) != 4) {
        py::print("Expecting a numpy.array of size (", 4, ",", 4, ")");
        return false;
    }
    if (!instance.handle)
        return false;
    const auto view = m.unchecked<2>();
    std::array<double, 16> values{};
    for (py::ssize_t r = 0; r < 4; ++r)
        for (py::ssize_t c = 0; c < 4; ++c)
            values[static_cast<size_t>(4 * r + c)] = view(r, c);
    gableInstance_setTransform(instance.handle, values.data());
    return true;
}

} // namespace

Instance::Instance() : CHandler(gableInstance_create(), false) {}

std::string Instance::geometryName() const
{
    return handle ? borrowedText(gableInstance_geometryName(handle)) : std::string(deletedInstanceText);
}

void Instance::setGeometryName(const std::string& name)
{
    if (handle)
        gableInstance_setGeometryName(handle, name.c_str());
}

gable_onode_t Instance::material() const { return handle ? gableInstance_material(handle) : nullptr; }

void Instance::setMaterial(gable_onode_t* node, bool fallback, bool keep)
{
    if (handle)
        gableInstance_setMaterial(handle, node, fallback ? 1 : 0, keep ? 1 : 0);
}

} // namespace GableNode

namespace Gable
{

void py_instance(py::module_& nodes)
{
    using namespace GableNode;
    using InstancePtr = std::shared_ptr<Instance>;

    bindHandle<gable_instance_t>(nodes, "CInstanceHandler");
    py::class_<Instance, CHandler<gable_instance_t>, InstancePtr>(nodes, "Instance")
        .def(py::init<>())
        .def(
            "copy",
            [](const Instance& self) {
                return std::make_shared<Instance>(self.handle ? gableInstance_copy(self.handle) : nullptr, false);
            },
            " Copy an instance\n\n.. note::\n    The underlying material (if any) is shared with the original")
        .def(
            "getPtr", [](const Instance& self) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(self.handle)); },
            "Get pointer to data as an integer")
        .def("__repr__", &instanceRepr)
        .def(
            "print", [](const Instance& self) { return instanceDocument(self, false); },
            "Return the instance as an lyxml string")
        .def(
            "write",
            [](const Instance& self, const py::object& file) {
                writeShapeDocument(file, [&](bool binary) { return instanceDocument(self, binary); });
            },
            py::arg("file"), "Write data to a python file object")
        .def("getTransform", &getTransform,
             "Retrieve the 4x4 transformation matrix (which defined the translation, orientation and scale of the "
             "geometry)")
        .def("setTransform", &setTransform, "Set the 4x4 transformation matrix")
        .def("setGeometryName", &Instance::setGeometryName, "Set the geometry used by its name")
        .def("geometryName", &Instance::geometryName, "Retrieve the geometry name")
        // The material node lives in the instance: the instance's Python
        // object stays alive while the node's does.
        .def(
            "material", [](const Instance& self) { return nodes::Node(self.material(), true); }, py::keep_alive<0, 1>(),
            "Get the material used by this instance")
        .def(
            "setMaterial",
            [](Instance& self, const py::object& matObject, bool fallback, bool keepOriginal) {
                // None raises RuntimeError, as for any node argument.
                nodes::Node& mat = Gable::requiredArg<nodes::Node>(matObject, "Instance.setMaterial");
                // The node library releases the caller's node through the
                // address of its handle, which it then nulls.
                self.setMaterial(&mat.handle, fallback, keepOriginal);
            },
            py::arg("mat"), py::arg("fallback") = false, py::arg("keepOriginal") = true,
            "Set the material used by this instance.");
}

} // namespace Gable
