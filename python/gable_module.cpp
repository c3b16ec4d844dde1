// Entry point of the Python module lyric.gable: the interpreter-version
// check, the start-up order and the module-level functions.

#include "gable_bindings.hpp"
#include "gable_pycallable.hpp"
#include "py_geometry.hpp"
#include "py_nodemodule.hpp"

#include <cctype>
#include <cstdint>
#include <cstring>

namespace Gable
{

// Binds the functions that belong to no class. Several docstrings are temporaries joined with the
// package name, which works because pybind11 keeps its own copy of a docstring when it registers a
// function.
void py_global(py::module_& m, const std::string& package)
{
    // py::arithmetic lets a level be compared and combined with integers, which the onMessage
    // example relies on (type > gable.messageType.Info). export_values also puts the levels
    // directly on the module; the one called None is reachable only through getattr, since None is
    // a Python keyword.
    py::enum_<LogLevel_t>(m, "messageType", py::arithmetic(), "Enumerator for message log level")
        .value("None", LogNone, "no type")
        .value("Debug", LogDebug, "Debug only ")
        .value("Info", LogInfo, "Info only")
        .value("Warning", LogWarning, "Warning only")
        .value("Error", LogError, "Error only")
        .value("Critcal", LogCritical, "Critcal only")
        .value("All", LogAll, "All types")
        .value("Default", LogDefault, "Info Warning and Error")
        .export_values();

    m.def("version", &Gable::version,
          ("Gets the full version of gable\n\n.. code-block:: python\n\n    from " + package +
           " import gable\n    gable.version()\n    # edition, release (version-revision), e.g. 'Lyric 2024 R8 (12.2.8-ea74d53d3414)'\n")
              .c_str());
    // The import has already initialised the engine without OpenCL, so a script needs this call
    // only to choose OpenCL or a device.
    m.def("init", &Gable::init, py::arg("ocl_support") = false, py::arg("ocl_device") = "",
          ("Initialize gable\n\nCall this to initialize gable, You can enable OpenCL here and choose the OpenCL "
           "device by its name\n\nTo retrieve your opencl device(s) name(s) and use the first in the list proceed as "
           "follow:\n\n.. code-block:: python\n\n    from " +
           package +
           " import gable\n    devices = gable.listOpenCLDevices()\n    if devices:\n        "
           "gable.init(True, devices[0].split(';')[0])\n    else:\n        gable.init()\n\n.. note::\n\n    Opencl is "
           "only used when post processing outputs. (image denoiser, human vision filters, ...)\n\nReturns False, "
           "after an error message naming the devices there are, when OpenCL is enabled with a device name that "
           "no device has.\n")
              .c_str());
    m.def("getWorkDir", &Gable::getWorkDir, "Get the current working directory");
    m.def(
        "setWorkDir", [](const GableNode::FilePath& workDir) { Gable::setWorkDir(workDir.text); }, py::arg("work_dir"),
          "Sets the current working directory\n\n.. code-block:: python\n\n    gable.setWorkDir(\"/path/to/folder\")\n\n"
          ".. warning::\n\n    For network rendering scene files must be on the same path relative to working "
          "directory on every node.\n");
    m.def(
        "onMessage",
        [](py::object callBack) {
            // None becomes an empty function, which clears the slot: warnings and errors then go
            // to standard error again. A non-callable raises TypeError here, before the callback
            // in place is touched.
            Gable::onMessage(wrapCallable<std::function<void(const char*, LogLevel_t)>>(callBack));
        },
        py::arg("call_back"),
        ("Sets the global message callback\n\nAll messages sent by gable are handle via this user defined call_back "
         "function.\n\n * First callback string parameter is the message\n * Second callback parameter is the log "
         "level type (see :class:`" +
         package +
         ".gable.messageType`)\n\n.. code-block:: python\n\n    def onMessage(text, type):\n        if type > "
         "gable.messageType.Info:\n            print(text)\n\n    gable.onMessage(onMessage)\n\n.. note::\n\n    "
         "Calling onMessage again replaces the previous callback by the new one.\n")
            .c_str());
    m.def("listOpenCLDevices", &Gable::listOpenCLDevices,
          "Get available OpenCL Devices in a list\n\n.. code-block:: python\n\n    devices = "
          "gable.listOpenCLDevices()\n");
}

// Registers CServerHandler and Server (py_server.cpp).
void py_server(py::module_& m, const std::string& package);

namespace
{

// copy.copy and copy.deepcopy of a class that has copy(): the deep copy is
// copy(), the shallow one `shallow()` (a node's clone shares its children).
void addCopyProtocol(const py::object& cls, const std::string& shallow)
{
    // The method is looked up by name on the object at each call, so an override in a Python
    // subclass is used. The name is captured by value because the function outlives this call.
    py::setattr(cls, "__copy__",
                py::cpp_function([shallow](const py::object& self) { return self.attr(shallow.c_str())(); },
                                 py::is_method(cls), py::name("__copy__")));
    py::setattr(cls, "__deepcopy__",
                py::cpp_function(
                    [](const py::object& self, const py::dict& memo) {
                        // The memo is not passed on: copy() takes no argument, so what it
                        // duplicates is not matched against objects already copied in the same
                        // deepcopy.
                        py::object copied = self.attr("copy")();
                        // deepcopy looks objects up by id(), which in CPython is the address. A
                        // second reference to self within one deepcopy therefore yields this same
                        // copy.
                        memo[py::int_(reinterpret_cast<uintptr_t>(self.ptr()))] = copied;
                        return copied;
                    },
                    py::is_method(cls), py::name("__deepcopy__"), py::arg("memo")));
}

// Runs with the interpreter lock held. Anything thrown here passes to PyInit_gable, which turns it
// into an ImportError.
void initGableModule(py::module_& m)
{
    py_global(m, packageName);
    py_raw(m, packageName);
    py_server(m, packageName);
    py_renderer(m, packageName);

    py::module_ nodes = m.def_submodule("nodes");
    // NODE BINDINGS (1 of 3): the class Node is registered into `nodes` here.
    GableNode::py_node(nodes, packageName);

    {
        // The block ends right after the engine call because the registrations below create Python
        // objects and need the lock back.
        py::gil_scoped_release release;
        gableGlobalInitialize(false, "");
    }

    // NODE BINDINGS (2 of 3): the node library's registration
    // (gableNode_register) comes here, after the engine and before the
    // category submodules, whose classes are built from prototype nodes.
    gableNode_register();
    // NODE BINDINGS (3 of 3): the 24 category submodules of `nodes` with
    // their docstrings, then the submodule `geometries` of `nodes`, the
    // classes Instance and Scene, and Renderer.start(scene).
    GableNode::py_nodeclasses(nodes);
    {
        py::module_ geometries = nodes.def_submodule("geometries");
        py_geometries(geometries);
        py_instance(nodes);
    }
    GableNode::py_scene(nodes, m);

    // These lookups need the classes to be registered already; a missing one raises and fails the
    // import. Only Node has a shallow copy that differs from its deep one.
    addCopyProtocol(m.attr("Raw"), "copy");
    addCopyProtocol(nodes.attr("Node"), "clone");
    addCopyProtocol(nodes.attr("Scene"), "copy");
    addCopyProtocol(nodes.attr("Instance"), "copy");
    addCopyProtocol(nodes.attr("geometries").attr("Geometry"), "copy");

    // atexit runs its hooks in reverse order while the interpreter still works, so hooks a script
    // registers after the import run before the message callback is cleared and the renderers are
    // released.
    py::module_::import("atexit").attr("register")(py::cpp_function([]() { clearMessageCallbackAtExit(); }));
}

// The interpreter must be of the version the module was built against: the
// text starts with "major.minor" and no digit follows.
bool interpreterMatches(const char* running, const char* built)
{
    const size_t n = std::strlen(built);
    // Built "3.1" is a prefix of running "3.11.4", but the digit at index 3 refuses it; built
    // "3.11" finds a dot at index 4 and matches. Equal prefixes guarantee that running[n] is at
    // worst the terminating zero.
    return std::strncmp(running, built, n) == 0 && !std::isdigit(static_cast<unsigned char>(running[n]));
}

} // namespace
} // namespace Gable

// Two steps are needed: # alone would give the text "PY_MAJOR_VERSION", while the outer macro
// expands its argument to the number first.
#define GABLE_STR2(x) #x
#define GABLE_STR(x) GABLE_STR2(x)

// Python finds this function by its name, which must end in the module's name. It returns a new
// reference, or null with a Python exception set. The version is checked before any pybind11 or
// engine call.
extern "C" PYBIND11_EXPORT PyObject* PyInit_gable()
{
    static const char built[] = GABLE_STR(PY_MAJOR_VERSION) "." GABLE_STR(PY_MINOR_VERSION);
    const char* running = Py_GetVersion();
    if (!Gable::interpreterMatches(running, built)) {
        PyErr_Format(PyExc_ImportError,
                     "Python version mismatch: module was compiled for Python %s, but the interpreter version is "
                     "incompatible: %s.",
                     built, running);
        return nullptr;
    }
    pybind11::detail::get_internals();
    // Static because Python keeps pointing to the definition for as long as the module lives.
    static PyModuleDef definition;
    auto m = pybind11::module_::create_extension_module("gable", nullptr, &definition);
    try {
        Gable::initGableModule(m);
        // release() hands the reference to the importer; otherwise the destructor of m would drop
        // it.
        return m.release().ptr();
    } catch (pybind11::error_already_set& e) {
        // Caught before std::exception, its base class, so that the original Python error stays
        // attached as the cause of the ImportError; other exceptions pass on only their text.
        pybind11::raise_from(e, PyExc_ImportError, "initialization failed");
        return nullptr;
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_ImportError, e.what());
        return nullptr;
    }
}
