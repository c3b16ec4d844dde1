// The scene wrapper and the Python class lyric.gable.nodes.Scene, with its
// documents and the start of a rendering from a scene.

#include "py_geometry.hpp"
#include "py_nodebind.hpp"
#include "py_nodeserial.hpp"
#include "py_nodemodule.hpp"
#include "py_values.hpp"

#include <limits>

namespace GableNode
{

// ---------------------------------------------------------------------------
// wrapper

std::string Scene::name() const { return handle ? borrowedText(gableScene_name(handle)) : std::string(); }

void Scene::setName(const std::string& name) const
{
    if (handle)
        gableScene_setName(handle, name.c_str());
}

void Scene::addSearchPath(const std::string& folder) const
{
    if (handle)
        gableScene_addSearchPath(handle, folder.c_str());
}

bool Scene::setActiveSetup(const std::string& name) const
{
    if (!handle)
        return true;
    gableScene_setActiveSetupName(handle, name.c_str());
    // A setup added or imported later is found when the scene renders, so
    // the name is kept; but a scene that holds setups, none of that name,
    // would render nothing: the caller hears of it now.
    std::string names;
    for (const nodes::Node& setup : findNodes("setup", "", "")) {
        if (setup.name() == name)
            return true;
        names += (names.empty() ? "\"" : ", \"") + setup.name() + "\"";
    }
    if (!names.empty()) {
        const std::string text = "Scene.setActiveSetup: the scene holds no setup named \"" + name +
                                 "\" (its setups: " + names + "); a render fails unless one is added";
        if (PyErr_WarnEx(PyExc_UserWarning, text.c_str(), 1) != 0)
            throw py::error_already_set();
    }
    return true;
}

std::string Scene::getActiveSetup() const
{
    return handle ? borrowedText(gableScene_getActiveSetupName(handle)) : std::string();
}

namespace
{
// keepOriginal=False gives the caller's object away: only an object the
// wrapper owns can be given; a borrowed one stays with its owner.
template <typename W>
void requireOwned(const W& object, bool keepOriginal, const char* what)
{
    if (!keepOriginal && !object.owns())
        throw py::value_error(std::string("Scene.add: keepOriginal=False gives the ") + what +
                              " away, but this one is borrowed from a parent node, a scene or an instance; nothing "
                              "was added (keep the original, or give away a copy())");
}
} // namespace

nodes::Node Scene::add(nodes::Node& node, bool keepOriginal) const
{
    gable_onode_t given = liveHandle(node, "Scene.add", "node");
    requireOwned(node, keepOriginal, "node");
    if (const std::string type = node.typeName(); type == "void" || type == "delete")
        throw py::value_error("Scene.add: a node of the type " + type +
                              " only means something in a parent's child slot; nothing was added");
    // The scene stores a copy; giving the original away lets the caller's
    // wrapper drop it.
    nodes::Node stored(gableScene_addNode(handle, &given, 1), true);
    if (!keepOriginal && stored.isValid())
        node.handOver();
    return stored;
}

std::shared_ptr<Geometry> Scene::addGeom(Geometry& geometry, bool keepOriginal) const
{
    gable_geom_t given = liveHandle(geometry, "Scene.add", "geometry");
    requireOwned(geometry, keepOriginal, "geometry");
    std::shared_ptr<Geometry> stored = wrapGeometry(gableScene_addGeom(handle, &given, 1), true);
    if (!keepOriginal && stored)
        geometry.handOver();
    return stored;
}

uint64_t Scene::add(Instance& instance, const std::vector<std::vector<std::string>>& layers, bool keepOriginal) const
{
    gable_instance_t given = liveHandle(instance, "Scene.add", "instance");
    requireOwned(instance, keepOriginal, "instance");
    std::vector<std::vector<const char*>> names(layers.size());
    std::vector<const char**> paths;
    paths.reserve(layers.size() + 1);
    for (size_t i = 0; i < layers.size(); ++i) {
        for (const std::string& layer : layers[i])
            names[i].push_back(layer.c_str());
        names[i].push_back(nullptr);
        paths.push_back(names[i].data());
    }
    paths.push_back(nullptr);
    gable_instance_t stored = gableScene_addInstance(handle, &given, paths.data(), 1);
    if (!keepOriginal && stored)
        instance.handOver();
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(stored));
}

bool Scene::addImport(const std::string& path, bool load, uint64_t elements, const std::string& prefix) const
{
    return handle && gableScene_addImport(handle, path.c_str(), load ? 1 : 0, elements, prefix.c_str());
}

// An object that no longer exists is in no scene.
bool Scene::remove(const nodes::Node& node) const
{
    const gable_onode_t h = node.live();
    return handle && h && gableScene_removeNode(handle, h);
}

bool Scene::remove(const Geometry& geometry) const
{
    const gable_geom_t h = geometry.live();
    return handle && h && gableScene_removeGeom(handle, h);
}

bool Scene::remove(const Instance& instance) const
{
    const gable_instance_t h = instance.live();
    return handle && h && gableScene_removeInstance(handle, h);
}

void Scene::remove(uint64_t identity) const
{
    if (handle)
        gableScene_remove(handle, identity);
}

void Scene::clearGeometry() const
{
    if (handle)
        gableScene_clearGeometry(handle);
}

void Scene::clearNodes() const
{
    if (handle)
        gableScene_clearNodes(handle);
}

void Scene::clearInstances() const
{
    if (handle)
        gableScene_clearInstances(handle);
}

void Scene::clear() const
{
    if (handle)
        gableScene_clear(handle);
}

namespace
{
template <typename Count>
std::vector<nodes::Node> borrowedNodes(gable_onode_t* array, Count count)
{
    std::vector<nodes::Node> result;
    for (Count i = 0; array && i < count; ++i)
        result.emplace_back(array[i], true);
    return result;
}

template <typename Count>
std::vector<std::shared_ptr<Geometry>> borrowedGeometries(gable_geom_t* array, Count count)
{
    std::vector<std::shared_ptr<Geometry>> result;
    for (Count i = 0; array && i < count; ++i) {
        if (!array[i])
            continue;
        std::shared_ptr<Geometry> geometry = wrapGeometry(array[i], true);
        if (geometry)
            result.push_back(std::move(geometry));
    }
    return result;
}

template <typename W>
std::vector<std::shared_ptr<W>> borrowedOf(gable_geom_t* array, int32_t count)
{
    std::vector<std::shared_ptr<W>> result;
    for (int32_t i = 0; array && i < count; ++i)
        result.push_back(std::make_shared<W>(array[i], true));
    return result;
}
} // namespace

std::vector<nodes::Node> Scene::getNodes() const
{
    if (!handle)
        return {};
    int32_t count = 0;
    gable_onode_t* array = gableScene_getNodes(handle, &count);
    return borrowedNodes(array, count);
}

std::vector<nodes::Node> Scene::findNodes(const std::string& className, const std::string& typeName,
                                          const std::string& name) const
{
    if (!handle)
        return {};
    uint32_t count = 0;
    gable_onode_t* array = gableScene_findNodes(handle, className.c_str(), typeName.c_str(), name.c_str(), &count);
    return borrowedNodes(array, count);
}

std::vector<std::shared_ptr<Geometry>> Scene::findGeometries(const std::string& name) const
{
    if (!handle)
        return {};
    uint32_t count = 0;
    gable_geom_t* array = gableScene_findGeometries(handle, name.c_str(), &count);
    return borrowedGeometries(array, count);
}

std::vector<std::shared_ptr<Geometry>> Scene::getGeometries() const
{
    if (!handle)
        return {};
    int32_t count = 0;
    gable_geom_t* array = gableScene_getGeometries(handle, &count);
    return borrowedGeometries(array, count);
}

std::vector<std::shared_ptr<Mesh>> Scene::getMeshes() const
{
    if (!handle)
        return {};
    int32_t count = 0;
    gable_geom_t* array = gableScene_getMeshes(handle, &count);
    return borrowedOf<Mesh>(array, count);
}

std::vector<std::shared_ptr<Sphere>> Scene::getSpheres() const
{
    if (!handle)
        return {};
    int32_t count = 0;
    gable_geom_t* array = gableScene_getSpheres(handle, &count);
    return borrowedOf<Sphere>(array, count);
}

std::vector<std::shared_ptr<Cone>> Scene::getCones() const
{
    if (!handle)
        return {};
    int32_t count = 0;
    gable_geom_t* array = gableScene_getCones(handle, &count);
    return borrowedOf<Cone>(array, count);
}

std::vector<std::shared_ptr<Instance>> Scene::getInstances() const
{
    std::vector<std::shared_ptr<Instance>> result;
    if (!handle)
        return result;
    int32_t count = 0;
    gable_instance_t* array = gableScene_getInstances(handle, &count);
    for (int32_t i = 0; array && i < count; ++i)
        result.push_back(std::make_shared<Instance>(array[i], true));
    return result;
}

// The node library reads and writes number text in the C conventions
// whatever the process's locale, which it never changes.
bool Scene::read(const std::string& path) const
{
    return handle && gableScene_readFromFile(handle, path.c_str());
}

bool Scene::readBytes(const std::string& bytes) const
{
    if (bytes.size() > std::numeric_limits<uint32_t>::max())
        throw py::value_error("Scene.readBytes: a scene document of 4 GiB or more cannot be read");
    return handle && gableScene_readFromChar(handle, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

std::string Scene::writeToString(uint32_t format) const
{
    if (!handle)
        return std::string();
    // The library writes no document that reading would refuse.
    for (const std::shared_ptr<Instance>& instance : getInstances())
        if (instance->geometryName().empty())
            throw py::value_error("Scene: an instance names no geometry (give it one with setGeometryName); a "
                                  "document holding it could not be read, so none is written");
    int32_t length = 0;
    char* array = gableScene_writeToChar(handle, format, &length);
    if (!array)
        throw std::logic_error("basic_string: construction from null is not valid");
    std::string bytes(array, static_cast<size_t>(length < 0 ? 0 : length));
    freeCharArray(array);
    return bytes;
}

// ---------------------------------------------------------------------------
// Python class Scene

namespace
{
const char* const instanceAddDoc = R"(Add an Instance to the scene, **layers** is an array of arrays that represents layers. See the example to understand how to configure nested layers.

.. code-block:: python

    scene = gable.nodes.Scene("my_scene")
    setup = gable.nodes.setup.Default("default")
    main = gable.nodes.layer.Generic("main")
    layer_0 = gable.nodes.layer.Generic("layer_0")
    layer_1 = gable.nodes.layer.Generic("layer_1")
    layer_0.setChild(layer_1)
    main.setChild(layer_0)
    setup.setLayers(main)
    scene.add(setup)

    scene.add(gable.nodes.geometries.Sphere("sphere", 4.0))
    instance = gable.nodes.Instance()
    instance.setGeometryName("sphere")
    other = instance.copy()
    # in layer_0
    scene.add(instance, [[layer_0.name()]])
    # in layer_0/layer_1
    scene.add(other, [[layer_0.name()], [layer_0.name(), layer_1.name()]])

.. note::

    This method copies the instance and puts it in the scene, you can choose to delete the original from memory (keepOriginal=False) or to keep it
)";

const char* const writeDoc = R"(write scene to a file object or a BytesIO

Formats are lyxml, lybin, lyxmlz, lybinz (z means gzipped). A scene can be saved in a file or in an io.BytesIO or io.StringIO; binary streams (files opened with 'b', or BytesIO) must be used for every format but lyxml.

.. code-block:: python

    scene = lyric.gable.nodes.Scene("my_scene")
    # ... fill the scene
    with open("scene.lyxml", "w") as f:
        scene.write(f, lyric.gable.nodes.Scene.Format.LYXML)
    with open("scene.lybin", "wb") as f:
        scene.write(f, lyric.gable.nodes.Scene.Format.LYBIN)
    with open("scene.lyxmlz", "wb") as f:
        scene.write(f, lyric.gable.nodes.Scene.Format.LYXMLZ)
    with open("scene.lybinz", "wb") as f:
        scene.write(f, lyric.gable.nodes.Scene.Format.LYBINZ)

    data = io.BytesIO()
    scene.write(data, lyric.gable.nodes.Scene.Format.LYBIN)  # or LYBINZ, LYXMLZ
    text = io.StringIO()
    scene.write(text, lyric.gable.nodes.Scene.Format.LYXML)
)";

void writeScene(const Scene& scene, const py::object& file, gableScene_format format)
{
    // The library writes lyxml for a code it does not know: a number
    // outside the enum would write another format than the caller asked.
    if (format != LYXML && format != LYBIN && format != LYXMLZ && format != LYBINZ)
        throw py::value_error("Scene.write: " + std::to_string(static_cast<long long>(format)) +
                              " is no scene format (LYXML, LYBIN, LYXMLZ or LYBINZ); nothing was written");
    const bool binary = fileTakesBytes(file, "Scene::write");
    if (!binary && format > LYXML)
        throw py::type_error(
            "Can't write scene, file must be in binary mode (use BytesIO or with open(path, 'wb' )) )");
    if (binary && format == LYXML)
        throw py::type_error("Can't write scene, file must be in string mode (use StringIO or with open(path, 'w' ))");
    const std::string data = scene.writeToString(format);
    // Written where the object stands, as any write: pipes take it, and
    // earlier output stays.
    if (format == LYXML)
        file.attr("write")(py::str(data));
    else
        file.attr("write")(py::bytes(data));
}

const char* addDoc(const char* kind)
{
    static std::vector<std::unique_ptr<std::string>> texts;
    texts.push_back(std::make_unique<std::string>(
        std::string("Add ") + kind +
        " to the scene, this method copies the geom and put it in the scene, you can choose to delete the original "
        "from memory (keepOriginal=False) or to keep it"));
    return texts.back()->c_str();
}
} // namespace

void py_scene(py::module_& m, py::module_& gable)
{
    using nodes::Node;
    Gable::bindHandle<gable_scene_t>(m, "CSceneHandler");
    py::class_<Scene, std::shared_ptr<Scene>, Gable::CHandler<gable_scene_t>> scene(m, "Scene");
    py::enum_<gableScene_format>(scene, "Format", "Enum for scene format options")
        .value("LYXML", LYXML, "Ascii xml format")
        .value("LYBIN", LYBIN, "Binary format")
        .value("LYXMLZ", LYXMLZ, "Ascii gziped xml format")
        .value("LYBINZ", LYBINZ, "Binary gziped binary format")
        .export_values();

    scene
        // The scene goes with its last Python reference (and with it every
        // object it holds, whose wrappers become invalid).
        .def(py::init([](const std::string& name) {
            return std::make_shared<Scene>(gableScene_create(name.c_str()), false);
        }))
        .def(
            "copy",
            [](const Scene& s) { return std::make_shared<Scene>(s.handle ? gableScene_copy(s.handle) : nullptr, false); },
            "Create a copy of this Scene")
        .def("name", &Scene::name, "Get scene name")
        .def("setName", &Scene::setName, "Set scene name")
        .def(
            "addSearchPath", [](const Scene& s, const FilePath& folder) { s.addSearchPath(folder.text); },
            "Add a path to search for assets")
        .def("setActiveSetup", &Scene::setActiveSetup, "Set the name of the active setup")
        .def("getActiveSetup", &Scene::getActiveSetup, "Get the name of the active setup")
        .def("add", py::overload_cast<Node&, bool>(&Scene::add, py::const_), py::arg("node"),
             py::arg("keepOriginal") = true, py::keep_alive<0, 1>(),
             "Add an Node to the scene, this method copies the node and put it in the scene, you can choose to delete "
             "the original from memory (keepOriginal=False) or to keep it")
        .def("remove", py::overload_cast<const Node&>(&Scene::remove, py::const_), "Remove a node from scene")
        .def(
            "add", [](const Scene& s, Mesh& g, bool keep) { return s.addGeom(g, keep); }, py::arg("mesh"),
            py::arg("keepOriginal") = true, py::keep_alive<0, 1>(), addDoc("a Mesh"))
        .def(
            "add", [](const Scene& s, Cone& g, bool keep) { return s.addGeom(g, keep); }, py::arg("cone"),
            py::arg("keepOriginal") = true, py::keep_alive<0, 1>(), addDoc("a Cone"))
        .def(
            "add", [](const Scene& s, Sphere& g, bool keep) { return s.addGeom(g, keep); }, py::arg("sphere"),
            py::arg("keepOriginal") = true, py::keep_alive<0, 1>(), addDoc("a Sphere"))
        .def("remove", py::overload_cast<const Geometry&>(&Scene::remove, py::const_), "Remove a geometry from scene")
        .def("add",
             py::overload_cast<Instance&, const std::vector<std::vector<std::string>>&, bool>(&Scene::add,
                                                                                              py::const_),
             py::arg("instance"), py::arg("layers") = std::vector<std::vector<std::string>>(),
             py::arg("keepOriginal") = true, instanceAddDoc)
        .def(
            "addImport",
            [](const Scene& s, const std::string& path, bool load, const PyInteger& elements,
               const std::string& prefix) {
                return s.addImport(path, load, toUint64(elements, "Scene.addImport"), prefix);
            },
            "Add an import tag or load it")
        .def("remove", py::overload_cast<const Instance&>(&Scene::remove, py::const_), "Remove an instance from scene")
        .def(
            "remove", [](const Scene& s, const PyInteger& identity) { s.remove(toUint64(identity, "Scene.remove")); },
             "Remove an object from scene using its memory adress. Use scene.remove( obj.getPtr() )")
        .def("clearGeometry", &Scene::clearGeometry, "Clear all geometries")
        .def("clearNodes", &Scene::clearNodes, "Clear all nodes")
        .def("clearInstances", &Scene::clearInstances, "Clear all instances")
        .def("clear", &Scene::clear, "Clear all")
        .def(
            "getNodes", [](const Scene& s) { return keepingOwner(s.getNodes(), selfObject(s)); }, "Get all nodes from scene")
        .def(
            "findNodes",
            [](const Scene& s, const std::string& c, const std::string& t, const std::string& n) {
                return keepingOwner(s.findNodes(c, t, n), selfObject(s));
            },
            py::arg("class_name") = "", py::arg("type_name") = "",
             py::arg("name") = "", "Get node(s) in this scene  with this classname, typename and name")
        .def(
            "findGeometries",
            [](const Scene& s, const std::string& n) { return keepingOwner(s.findGeometries(n), selfObject(s)); },
            py::arg("name"),
             "Get geometry(ies) in this scene having this name")
        .def(
            "getInstances", [](const Scene& s) { return keepingOwner(s.getInstances(), selfObject(s)); }, "Get all instances from scene")
        .def(
            "getGeometries", [](const Scene& s) { return keepingOwner(s.getGeometries(), selfObject(s)); }, "Get all geometries from scene")
        .def(
            "getMeshes", [](const Scene& s) { return keepingOwner(s.getMeshes(), selfObject(s)); }, "Get all geometries of type mesh")
        .def(
            "getSpheres", [](const Scene& s) { return keepingOwner(s.getSpheres(), selfObject(s)); }, "Get all geometries of type sphere")
        .def(
            "getCones", [](const Scene& s) { return keepingOwner(s.getCones(), selfObject(s)); }, "Get all geometries of type cone")
        .def(
            "read", [](const Scene& s, const FilePath& path) { return s.read(path.text); },
            "Read an Lyric'scene from a file")
        .def(
            "readBytes", [](const Scene& s, const py::bytes& data) { return s.readBytes(std::string(data)); },
            "Read an Lyric'scene from a Bytes object")
        .def("write", &writeScene, py::arg("file"), py::arg("format") = LYXML, writeDoc)
        .def(
            "print", [](const Scene& s) { return py::str(s.writeToString(LYXML)); },
            "Return the scene as str (lyxml format)");

    // Renderer.start(scene): the scene reaches the engine as a binary document.
    py::object renderer = gable.attr("Renderer");
    addMethod(
        renderer, "start",
        [](Gable::GableRenderer& r, const Scene& s) {
            const std::string bytes = s.writeToString(LYBIN);
            if (bytes.size() > std::numeric_limits<unsigned int>::max())
                throw py::value_error("start: a scene document of 4 GiB or more cannot be handed to the engine");
            Gable::UnlockedUntilHeard unlocked;
            return gableRendererStartData(r.handle, bytes.data(), static_cast<unsigned int>(bytes.size()));
        },
        py::arg("scene"),
        py::doc("Start render from a scene\n\n        Returns false if starting is not possible\n        "));
}

} // namespace GableNode
