// The class lyric.gable.nodes.Instance: one placed use of a geometry, with
// its 4x4 placement and an optional material of its own.

#include "py_geometry.hpp"
#include "py_nodeserial.hpp"
#include "py_values.hpp"

#include <array>
#include <cstdio>
#include <sstream>

namespace GableNode
{

namespace
{
namespace py = pybind11;

const char* const deletedInstanceText = "This instance was deleted";

gable_instance_t liveInstance(const Instance& instance, const char* method)
{
    return liveHandle(instance, method, "instance");
}

std::string instanceRepr(const Instance& instance)
{
    if (!instance.isValid())
        return "This Instance has been deleted. You should considerer calling \"del\" on it.";
    std::ostringstream text;
    text << "<gableInstance_ptr: " << reinterpret_cast<uintptr_t>(instance.live())
         << " geometry: " << instance.geometryName() << ">";
    return text.str();
}

std::string instanceDocument(const Instance& instance, bool binary, const char* method)
{
    const gable_instance_t h = liveInstance(instance, method);
    int32_t size = 0;
    char* array = gableInstance_serialize(h, binary ? 1 : 0, &size);
    std::fflush(stdout);
    return takeDocument(array, size);
}

// The placement as a (4, 4) float64 array over its own copy.
py::array_t<double> getTransform(const Instance& instance)
{
    const gable_instance_t h = liveInstance(instance, "Instance.getTransform");
    auto* values = new std::array<double, 16>{};
    if (const double* m = gableInstance_getTransform(h))
        std::copy(m, m + 16, values->begin());
    py::capsule owner(values, [](void* p) { delete static_cast<std::array<double, 16>*>(p); });
    const auto size = static_cast<py::ssize_t>(sizeof(double));
    return py::array_t<double>({4, 4}, {4 * size, size}, values->data(), owner);
}

// A wrong shape raises RuntimeError, as it does for the matrix parameters of
// nodes, and leaves the placement; the elements are taken by index, so a
// transposed view gives the transposed placement. A placement holds
// numbers: NaN and infinities raise ValueError (the last row included, which
// is not used).
bool setTransform(const Instance& instance, const py::array_t<double, py::array::forcecast>& m)
{
    const gable_instance_t h = liveInstance(instance, "Instance.setTransform");
    if (m.ndim() != 2)
        throw std::runtime_error("Instance.setTransform: Number of dimensions must be 2, got: " +
                                 std::to_string(m.ndim()));
    if (m.shape(0) != 4 || m.shape(1) != 4)
        throw std::runtime_error("Instance.setTransform: Expecting a 4x4 matrix, got shape (" +
                                 std::to_string(m.shape(0)) + ", " + std::to_string(m.shape(1)) + ")");
    const auto view = m.unchecked<2>();
    std::array<double, 16> values{};
    for (py::ssize_t r = 0; r < 4; ++r)
        for (py::ssize_t c = 0; c < 4; ++c)
            values[static_cast<size_t>(4 * r + c)] = finiteReal(view(r, c), "Instance.setTransform", "the matrix");
    gableInstance_setTransform(h, values.data());
    return true;
}

} // namespace

Instance::Instance() : CHandler(gableInstance_create(), false) {}

std::string Instance::geometryName() const
{
    const gable_instance_t h = live();
    return h ? borrowedText(gableInstance_geometryName(h)) : std::string(deletedInstanceText);
}

void Instance::setGeometryName(const std::string& name)
{
    if (const gable_instance_t h = live())
        gableInstance_setGeometryName(h, name.c_str());
}

gable_onode_t Instance::material() const
{
    const gable_instance_t h = live();
    return h ? gableInstance_material(h) : nullptr;
}

void Instance::setMaterial(gable_onode_t node, bool fallback)
{
    // The node library copies the node; the caller's stays the caller's.
    if (const gable_instance_t h = live())
        gableInstance_setMaterial(h, &node, fallback ? 1 : 0, 1);
}

} // namespace GableNode

namespace Gable
{

void py_instance(py::module_& nodes)
{
    using namespace GableNode;
    using InstancePtr = std::shared_ptr<Instance>;
    // Every method but isValid, isIdentical, getPtr and __repr__ raises
    // RuntimeError on an instance that no longer exists.
    const auto live = [](const Instance& i, const char* method) { return liveInstance(i, method); };

    bindHandle<gable_instance_t>(nodes, "CInstanceHandler");
    py::class_<Instance, CHandler<gable_instance_t>, InstancePtr>(nodes, "Instance")
        .def(py::init<>())
        .def(
            "copy",
            [](const Instance& self) {
                return std::make_shared<Instance>(gableInstance_copy(liveInstance(self, "Instance.copy")), false);
            },
            " Copy an instance\n\n.. note::\n    The underlying material (if any) is shared with the original")
        .def(
            "getPtr",
            [](const Instance& self) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(self.live())); },
            "Get pointer to data as an integer")
        .def("__repr__", &instanceRepr)
        .def(
            "print", [](const Instance& self) { return instanceDocument(self, false, "Instance.print"); },
            "Return the instance as an lyxml string")
        .def(
            "write",
            [live](const Instance& self, const py::object& file) {
                live(self, "Instance.write");
                writeDocument(file, [&](bool binary) { return instanceDocument(self, binary, "Instance.write"); });
            },
            py::arg("file"), "Write data to a python file object")
        .def("getTransform", &getTransform,
             "Retrieve the 4x4 transformation matrix (which defined the translation, orientation and scale of the "
             "geometry)")
        .def("setTransform", &setTransform, "Set the 4x4 transformation matrix")
        .def("setGeometryName", guarded(&Instance::setGeometryName, "Instance.setGeometryName", "instance"),
             "Set the geometry used by its name")
        .def("geometryName", guarded(&Instance::geometryName, "Instance.geometryName", "instance"),
             "Retrieve the geometry name")
        // The material node lives in the instance: the instance's Python
        // object stays alive while the node's does, and the node becomes
        // invalid when the instance's material is replaced.
        .def(
            "material",
            [live](const Instance& self) {
                live(self, "Instance.material");
                return nodes::Node(self.material(), true);
            },
            py::keep_alive<0, 1>(), "Get the material used by this instance")
        .def(
            "setMaterial",
            [live](Instance& self, const py::object& matObject, bool fallback, bool keepOriginal) {
                // None raises RuntimeError, as for any node argument.
                nodes::Node& mat = Gable::requiredArg<nodes::Node>(matObject, "Instance.setMaterial");
                live(self, "Instance.setMaterial");
                const gable_onode_t node = liveHandle(mat, "Instance.setMaterial (the material)", "node");
                if (const std::string cls = mat.className(); cls != "material")
                    throw py::value_error("Instance.setMaterial: an instance's material is a material node, not a " +
                                          cls + " node; the material is unchanged");
                if (!keepOriginal && !mat.owns())
                    throw py::value_error("Instance.setMaterial: keepOriginal=False gives the node away, but this "
                                          "node is borrowed from a parent node, a scene or an instance; nothing was "
                                          "changed (keep the original, or give away a copy())");
                self.setMaterial(node, fallback);
                if (!keepOriginal)
                    mat.handOver();
            },
            py::arg("mat"), py::arg("fallback") = false, py::arg("keepOriginal") = true,
            "Set the material used by this instance: a copy of the material node, named \"material\" as documents "
            "name it.");
}

} // namespace Gable
