// The scene family of the node library's C API: scenes of nodes,
// geometries and instances, their listings and searches, and their scene
// documents in memory and in files.
#include <filesystem>
#include <fstream>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/instance.h"
#include "gableio/atomicfile.h"
#include "gableio/gablewriter.h"
#include "gabletypes/gablelog.h"
#include "nodelib/c_utils.h"
#include "nodelib/gablenode.h"
#include "nodelib/nodegeometry.h"
#include "nodelib/simplescene.h"

using namespace GableCApi;
using GableTypes::Value;
using GeometryPtr = std::shared_ptr<NodeLib::AbstractGeometry>;

namespace {

// One array per scene, keyed by the scene's address. Each listing function has its own cache, so a
// call to one does not invalidate the array another one returned.
template <typename H>
using Cache = std::unordered_map<uint64_t, std::vector<H>>;
// Adds a second key, the text searched for. The search functions clear a scene's inner map before
// they store, so it holds at most one result at a time.
template <typename H>
using QueryCache = std::unordered_map<uint64_t, std::unordered_map<std::string, std::vector<H>>>;

// The arrays handed out by the listing and search functions, per scene.
Cache<gable_onode_t> retrieved_nodes;
Cache<gable_geom_t> retrieved_geometries;
Cache<gable_geom_t> retrieved_meshes;
Cache<gable_geom_t> retrieved_spheres;
Cache<gable_geom_t> retrieved_cones;
Cache<gable_instance_t> retrieved_instances;
QueryCache<gable_onode_t> found_nodes;
QueryCache<gable_geom_t> found_geoms;

uint64_t key(gable_scene_t scene)
{
    // The address serves only as a number and is not followed. Because a later scene may be
    // allocated at the same address, gableScene_release has to erase the entries.
    return reinterpret_cast<uint64_t>(scene);
}

// Moves the handles into the cache and returns a pointer to them, so the array belongs to the
// library and the caller must not free it. It lasts until the same listing is asked for again or
// the scene is released. Entries of other scenes stay where they are, since an unordered_map does
// not move its elements when it grows.
template <typename H>
H* store(Cache<H>& cache, gable_scene_t scene, std::vector<H>&& handles)
{
    std::vector<H>& entry = cache[key(scene)];
    entry = std::move(handles);
    // An empty vector's data() may be null or not, so empty is turned into null explicitly and
    // callers can rely on it.
    return entry.empty() ? nullptr : entry.data();
}

const char* formatName(uint32_t format)
{
    switch (format) {
    case 0: return "lyxml";
    case 1: return "lybin";
    case 2: return "lyxmlz";
    case 3: return "lybinz";
    default:
        // Another code writes lyxml, as it always did; the host hears that
        // it did not get the format it asked for.
        GABLE_LOG_WARN("gableScene_write : {} is no scene format code (0 lyxml, 1 lybin, 2 lyxmlz, 3 lybinz); "
                       "writing lyxml",
                       format);
        return "lyxml";
    }
}

void forgetInstances(SimpleScene* scene)
{
    // Must run while the scene still lists its instances, so before a clear or a delete.
    // Afterwards there would be no way to reach the pointers whose matrices are to be forgotten.
    unsigned long long count = 0;
    Instance** all = scene->getInstances(count);
    for (unsigned long long i = 0; i < count; ++i)
        forgetInstanceMatrix(all[i]);
}

// The pre-order walk of the search: a node, its fixed children, then its
// list children, each with its subtree. The placeholder that children()
// adds for appending to a list is not part of the tree; the empty slots of
// the tree (nodes of type "void", such as the material slot of every layer)
// are found only when the search asks for that type.
void collect(const GableNode& node, const std::string& className, const std::string& typeName,
             const std::string& name, std::vector<gable_onode_t>& found)
{
    // An empty criterion matches everything, and the given ones must all match exactly. Searching
    // by name "a" alone skips a "void" node called "a", while adding the type "void" finds it. A
    // node that does not match is still walked into, so its subtree is searched either way.
    if ((name.empty() || node.name == name) && (typeName.empty() || node.typeName == typeName) &&
        (className.empty() || node.className == className) && (node.typeName != "void" || typeName == "void"))
        found.push_back(GableCApi::ref(&node));
    for (const GableNode::ConstPtr& c : node.fixedChildren())
        if (c)
            collect(*c, className, typeName, name, found);
    for (const GableNode::ConstPtr& c : node.listChildren())
        if (c)
            collect(*c, className, typeName, name, found);
}

// Shared by the four geometry listings. A null type keeps every geometry; otherwise typeName()
// must equal the given text. The caller passes the cache to use, which keeps the arrays of the
// four functions apart.
gable_geom_t* listGeometries(Cache<gable_geom_t>& cache, gable_scene_t scene, const char* type, int32_t* count)
{
    // Gives out a valid target when the caller passes no count, so the code below can write it
    // without testing each time.
    int32_t ignored = 0;
    int32_t* out = count ? count : &ignored;
    if (!scene) {
        *out = 0;
        return nullptr;
    }
    // Erased before anything else, so the array from the previous call is gone even when this call
    // returns null.
    cache.erase(key(scene));
    const auto all = cptr(scene)->getGeometries();
    *out = static_cast<int32_t>(all.size());
    if (all.empty())
        return nullptr;
    // The count is set again after filtering. With three geometries of which two are spheres, the
    // sphere listing reports 2; the cone listing of the same scene reports 0 and returns null.
    std::vector<gable_geom_t> kept;
    for (const auto& g : all)
        if (!type || g->typeName() == type)
            kept.push_back(GableCApi::ref(g.get()));
    *out = static_cast<int32_t>(kept.size());
    return store(cache, scene, std::move(kept));
}

// An object that a shared owner holds is never the caller's to give away.
void refuseHandOver(const char* function, const char* what, const std::string& name)
{
    // Only logs; the caller has to return null itself. It is used before any copy is made, so a
    // refusal leaves both the scene and the object as they were.
    GABLE_LOG_ERROR("{} : {} \"{}\" is held by a parent node, a scene or a share and cannot be handed over "
                    "(keep is not 1); nothing is added",
                    function, what, name);
}

} // namespace

extern "C" {

GABLE_NODE_C_API gable_scene_t gableScene_create(const char* name)
{
    // The caller owns the scene and gives it back with gableScene_release. A null name is taken as
    // an empty one.
    return GableCApi::ref(new SimpleScene(name ? name : ""));
}

GABLE_NODE_C_API gable_scene_t gableScene_copy(gable_scene_t scene)
{
    return scene ? GableCApi::ref(new SimpleScene(*cptr(scene))) : nullptr;
}

GABLE_NODE_C_API void gableScene_release(gable_scene_t* scene)
{
    // Accepts a null pointer as well as a handle that is already null. Since the handle is nulled
    // at the end, a second release through the same variable does nothing.
    if (!scene || !*scene)
        return;
    const uint64_t k = key(*scene);
    retrieved_nodes.erase(k);
    retrieved_geometries.erase(k);
    retrieved_meshes.erase(k);
    retrieved_spheres.erase(k);
    retrieved_cones.erase(k);
    retrieved_instances.erase(k);
    found_nodes.erase(k);
    found_geoms.erase(k);
    // Comes before the delete because it asks the scene for its instances.
    forgetInstances(ptr(*scene));
    delete ptr(*scene);
    *scene = nullptr;
}

GABLE_NODE_C_API const char* gableScene_name(gable_scene_t scene)
{
    return scene ? cptr(scene)->sceneName.c_str() : "";
}

GABLE_NODE_C_API void gableScene_setName(gable_scene_t scene, const char* name)
{
    if (scene && name)
        ptr(scene)->sceneName = name;
}

GABLE_NODE_C_API const char* gableScene_getActiveSetupName(gable_scene_t scene)
{
    return scene ? cptr(scene)->activeSetup.c_str() : "";
}

GABLE_NODE_C_API bool gableScene_setActiveSetupName(gable_scene_t scene, const char* name)
{
    if (!scene || !name)
        return false;
    // Set through the scene's parameter and not by assigning activeSetup directly. The true that
    // follows says only that both arguments were given; it does not confirm that a setup of that
    // name exists.
    ptr(scene)->setParameter("defaultsetup", Value(std::string(name)));
    return true;
}

GABLE_NODE_C_API void gableScene_addSearchPath(gable_scene_t scene, const char* folder)
{
    if (scene && folder)
        ptr(scene)->searchPaths.emplace_back(folder);
}

GABLE_NODE_C_API bool gableScene_addImport(gable_scene_t scene, const char* path, int load, uint64_t elements,
                                           const char* prefix)
{
    // Any nonzero load counts as true. The prefix may be empty but not null, since null makes the
    // call return false before the scene is asked.
    return scene && path && prefix && ptr(scene)->addImport(path, load != 0, elements, prefix);
}

GABLE_NODE_C_API gable_onode_t gableScene_addNode(gable_scene_t scene, gable_onode_t* node, int keep)
{
    // With keep equal to 1 the caller keeps the node; with any other value it hands the node over.
    // The scene stores a copy in both cases, so later edits must go through the returned handle
    // and not through the one passed in.
    if (!scene || !node || !*node)
        return nullptr;
    // A node with a shared owner cannot be released by the caller, because the owner would be left
    // with a deleted object. With keep equal to 1 nothing is released, so such a node is accepted
    // and copied.
    if (keep != 1 && heldByOwner(cptr(*node))) {
        refuseHandOver("gableScene_addNode", "node", cptr(*node)->name);
        return nullptr;
    }
    // A placeholder ("void") or a removal mark ("delete") only means
    // something in a parent's slot; documents refuse one at the top.
    if (cptr(*node)->typeName == "void" || cptr(*node)->typeName == "delete") {
        GABLE_LOG_ERROR("gableScene_addNode : node \"{}\" is of the type {}, which only a parent's child slot "
                        "takes; nothing was added",
                        cptr(*node)->name, cptr(*node)->typeName);
        return nullptr;
    }
    GableNode::Ptr copy = cptr(*node)->deepCopy();
    // The scene holds its copy at the top: no parent (the caller's node may
    // have one that goes away).
    copy->parent = nullptr;
    GableNode* added = ptr(scene)->add(copy);
    // Released only once the scene has accepted the copy. After a null result the caller still
    // owns the node and can try again or release it.
    if (added && keep != 1)
        gableNode_release(node);
    return GableCApi::ref(added);
}

GABLE_NODE_C_API gable_geom_t gableScene_addGeom(gable_scene_t scene, gable_geom_t* geometry, int keep)
{
    if (!scene || !geometry || !*geometry)
        return nullptr;
    // Same rule as for nodes: handing over means releasing the original, which must not happen to
    // an object that something else shares.
    if (keep != 1 && heldByOwner(cptr(*geometry))) {
        refuseHandOver("gableScene_addGeom", "geometry", cptr(*geometry)->name);
        return nullptr;
    }
    // The copy can come back null; the function then returns before the scene is touched, and the
    // caller's geometry is not released.
    GeometryPtr copy = NodeLib::copyGeometry(*cptr(*geometry));
    if (!copy)
        return nullptr;
    NodeLib::AbstractGeometry* added = ptr(scene)->add(copy);
    if (added && keep != 1)
        gableGeometry_release(geometry);
    return GableCApi::ref(added);
}

GABLE_NODE_C_API gable_instance_t gableScene_addInstance(gable_scene_t scene, gable_instance_t* instance,
                                                         const char*** layers, int keep)
{
    if (!scene || !instance || !*instance)
        return nullptr;
    if (keep != 1 && heldByOwner(cptr(*instance))) {
        refuseHandOver("gableScene_addInstance", "instance of geometry", cptr(*instance)->geometryName);
        return nullptr;
    }
    SimpleScene::LayerPath path;
    // Reads a null-terminated list of levels, each a null-terminated list of names. {{"a", "b",
    // NULL}, {"c", NULL}, NULL} becomes two levels with 2 and 1 names. A level without names must
    // be an array whose first entry is NULL, because a NULL in its place ends the whole list. Null
    // layers give an empty path.
    for (const char*** level = layers; level && *level; ++level) {
        std::vector<std::string> names;
        for (const char** at = *level; *at; ++at)
            names.emplace_back(*at);
        path.push_back(std::move(names));
    }
    // The scene receives its own copy of the instance, so releasing the caller's one below does
    // not affect it.
    Instance* added = ptr(scene)->add(std::make_shared<Instance>(*cptr(*instance)), path);
    if (added && keep != 1)
        gableInstance_release(instance);
    return GableCApi::ref(added);
}

GABLE_NODE_C_API bool gableScene_removeNode(gable_scene_t scene, gable_onode_t node)
{
    return scene && node && ptr(scene)->remove(ptr(node));
}

GABLE_NODE_C_API bool gableScene_removeGeom(gable_scene_t scene, gable_geom_t geometry)
{
    return scene && geometry && ptr(scene)->remove(ptr(geometry));
}

GABLE_NODE_C_API bool gableScene_removeInstance(gable_scene_t scene, gable_instance_t instance)
{
    if (!scene || !instance)
        return false;
    const bool removed = ptr(scene)->remove(ptr(instance));
    // The matrix is forgotten only if the scene really removed the instance; one that belongs
    // elsewhere keeps its entry.
    if (removed)
        forgetInstanceMatrix(cptr(instance));
    return removed;
}

GABLE_NODE_C_API bool gableScene_remove(gable_scene_t scene, uint64_t address)
{
    if (!scene)
        return false;
    // The address may be that of any object the scene can remove by address, not just an instance.
    // The cast below therefore only supplies a pointer value to look up and is no proof of the
    // object's type.
    const bool removed = ptr(scene)->remove(static_cast<unsigned long long>(address));
    if (removed)
        forgetInstanceMatrix(reinterpret_cast<const Instance*>(address));
    return removed;
}

GABLE_NODE_C_API void gableScene_clear(gable_scene_t scene)
{
    if (!scene)
        return;
    // Has to precede clear(), after which the scene no longer lists the instances.
    forgetInstances(ptr(scene));
    ptr(scene)->clear();
}

GABLE_NODE_C_API void gableScene_clearNodes(gable_scene_t scene)
{
    if (scene)
        ptr(scene)->clearNodes();
}

GABLE_NODE_C_API void gableScene_clearGeometry(gable_scene_t scene)
{
    if (scene)
        ptr(scene)->clearGeometry();
}

GABLE_NODE_C_API void gableScene_clearInstances(gable_scene_t scene)
{
    if (!scene)
        return;
    // Same order as in gableScene_clear: forget the matrices first, then drop the instances they
    // belong to.
    forgetInstances(ptr(scene));
    ptr(scene)->clearInstances();
}

GABLE_NODE_C_API gable_onode_t* gableScene_getNodes(gable_scene_t scene, int32_t* count)
{
    int32_t ignored = 0;
    int32_t* out = count ? count : &ignored;
    if (!scene) {
        *out = 0;
        return nullptr;
    }
    // The array of the previous call ends here, so copy its handles before listing the nodes
    // again.
    retrieved_nodes.erase(key(scene));
    const auto& nodes = cptr(scene)->getNodes();
    *out = static_cast<int32_t>(nodes.size());
    if (nodes.empty())
        return nullptr;
    // Only the nodes at the top of the scene are listed. Their children are reached through the
    // nodes or with gableScene_findNodes.
    std::vector<gable_onode_t> handles;
    handles.reserve(nodes.size());
    for (const auto& n : nodes)
        handles.push_back(GableCApi::ref(n.get()));
    return store(retrieved_nodes, scene, std::move(handles));
}

GABLE_NODE_C_API gable_geom_t* gableScene_getGeometries(gable_scene_t scene, int32_t* count)
{
    return listGeometries(retrieved_geometries, scene, nullptr, count);
}

GABLE_NODE_C_API gable_geom_t* gableScene_getMeshes(gable_scene_t scene, int32_t* count)
{
    // The filter is the type name exactly as typeName() spells it; a changed spelling there would
    // make this listing come back empty.
    return listGeometries(retrieved_meshes, scene, "mesh", count);
}

GABLE_NODE_C_API gable_geom_t* gableScene_getSpheres(gable_scene_t scene, int32_t* count)
{
    return listGeometries(retrieved_spheres, scene, "sphere", count);
}

GABLE_NODE_C_API gable_geom_t* gableScene_getCones(gable_scene_t scene, int32_t* count)
{
    return listGeometries(retrieved_cones, scene, "cone", count);
}

GABLE_NODE_C_API gable_instance_t* gableScene_getInstances(gable_scene_t scene, int32_t* count)
{
    int32_t ignored = 0;
    int32_t* out = count ? count : &ignored;
    if (!scene) {
        *out = 0;
        return nullptr;
    }
    // Only this function's array is dropped. The instances themselves are untouched, and handles
    // copied out of the old array stay usable as long as their instances exist.
    retrieved_instances.erase(key(scene));
    unsigned long long n = 0;
    Instance** all = ptr(scene)->getInstances(n);
    *out = static_cast<int32_t>(n);
    if (n == 0)
        return nullptr;
    // The scene's own array is copied into handles, so what the caller receives is the cached copy
    // and not the array from getInstances.
    std::vector<gable_instance_t> handles;
    handles.reserve(n);
    for (unsigned long long i = 0; i < n; ++i)
        handles.push_back(GableCApi::ref(all[i]));
    return store(retrieved_instances, scene, std::move(handles));
}

GABLE_NODE_C_API gable_onode_t* gableScene_findNodes(gable_scene_t scene, const char* className, const char* typeName,
                                                     const char* name, uint32_t* count)
{
    uint32_t ignored = 0;
    uint32_t* out = count ? count : &ignored;
    *out = 0;
    // Null is refused, whereas an empty string means "any". Count is already 0 at this point, so
    // each early return leaves it valid.
    if (!scene || !className || !typeName || !name)
        return nullptr;
    const std::string cls(className), type(typeName), wanted(name);
    // At least one criterion is required; three empty ones give null and not the whole tree.
    if (cls.empty() && type.empty() && wanted.empty())
        return nullptr;
    std::vector<gable_onode_t> found;
    for (const auto& n : cptr(scene)->getNodes())
        if (n)
            collect(*n, cls, type, wanted, found);
    *out = static_cast<uint32_t>(found.size());
    if (found.empty())
        return nullptr;
    // Replaces the scene's earlier search result. A search that finds nothing has returned above
    // and leaves that result in place.
    auto& entry = found_nodes[key(scene)];
    entry.clear();
    // The joined key is not unique: "ab" with "c" and "a" with "bc" both give "abc". That does no
    // harm, because the entry was just cleared and holds nothing else.
    std::vector<gable_onode_t>& stored = entry[cls + type + wanted];
    stored = std::move(found);
    return stored.data();
}

GABLE_NODE_C_API gable_geom_t* gableScene_findGeometries(gable_scene_t scene, const char* name, uint32_t* count)
{
    uint32_t ignored = 0;
    uint32_t* out = count ? count : &ignored;
    *out = 0;
    if (!scene || !name)
        return nullptr;
    std::vector<gable_geom_t> found;
    // The name must match exactly, and an empty name is a real criterion that finds geometries
    // without a name, unlike in gableScene_findNodes.
    for (const auto& g : cptr(scene)->getGeometries())
        if (g->name == name)
            found.push_back(GableCApi::ref(g.get()));
    *out = static_cast<uint32_t>(found.size());
    // The earlier result is dropped even when nothing was found, so its array must not be used
    // after any further valid call for this scene.
    auto& entry = found_geoms[key(scene)];
    entry.clear();
    std::vector<gable_geom_t>& stored = entry[name];
    stored = std::move(found);
    return stored.empty() ? nullptr : stored.data();
}

GABLE_NODE_C_API char* gableScene_writeToChar(gable_scene_t scene, uint32_t format, int32_t* length)
{
    int32_t ignored = 0;
    int32_t* out = length ? length : &ignored;
    if (!scene) {
        *out = 0;
        // Without a scene the caller still gets an array, an empty one with length 0, so the
        // result is released in the same way on every path.
        return newCharArray(std::string());
    }
    std::ostringstream stream;
    {
        // The inner block destroys the writer before the stream is read, so anything it writes
        // while being destroyed is included in the bytes.
        std::unique_ptr<GableIO::Writer> writer = GableIO::Writer::createFromFormat(&stream, formatName(format));
        ptr(scene)->write(writer.get());
    }
    // The stream's buffer itself, not a copy of it (a large mesh's document
    // is tens of megabytes, and copied once more below).
    const std::string bytes = std::move(stream).str();
    *out = static_cast<int32_t>(bytes.size());
    // The caller owns this array. Binary and compressed documents can contain zero bytes, so use
    // the returned length and not strlen to find the end.
    return newCharArray(bytes);
}

GABLE_NODE_C_API bool gableScene_writeToFile(gable_scene_t scene, const char* path, uint32_t format)
{
    // Checked before the file is opened, so a scene that is not writable creates nothing on disk.
    if (!scene || !path || !cptr(scene)->writable())
        return false;
    // Written beside the target and renamed over it once complete: a write
    // that fails part-way (a full disk) leaves the document that was there,
    // not a cut one under its name.
    GableIO::AtomicFileWriter file(path);
    if (!file.isOpen()) {
        GABLE_LOG_ERROR("gableScene_writeToFile : cannot open \"{}\": {}", path, file.error());
        return false;
    }
    bool written = false;
    {
        // The writer is destroyed at the end of this block, before commit(), so it cannot write to
        // the stream after the file has been completed.
        std::unique_ptr<GableIO::Writer> writer = GableIO::Writer::createFromFormat(&file.stream(), formatName(format));
        written = ptr(scene)->write(writer.get());
    }
    // A scene can fail to write while the stream itself is still in order. The failure is then
    // recorded by hand, so that commit() does not take an incomplete document for a finished one.
    // If the stream has already failed, its own error is kept.
    if (!written && file.stream().good())
        file.fail("the scene could not be written");
    if (!file.commit()) {
        GABLE_LOG_ERROR("gableScene_writeToFile : could not write \"{}\": {}", path, file.error());
        return false;
    }
    return true;
}

GABLE_NODE_C_API bool gableScene_readFromChar(gable_scene_t scene, const char* bytes, uint32_t length)
{
    // A null pointer is accepted only together with length 0, which reads an empty document.
    if (!scene || (!bytes && length != 0))
        return false;
    // Built from pointer and length, so zero bytes inside a binary document do not cut it short.
    // The text is copied, and the caller's buffer need not end in a zero.
    std::istringstream stream(std::string(bytes ? bytes : "", length));
    return ptr(scene)->load(&stream);
}

GABLE_NODE_C_API bool gableScene_readFromFile(gable_scene_t scene, const char* path)
{
    if (!scene || !path)
        return false;
    // Opened in binary mode, because newline translation on some platforms would damage the binary
    // and compressed formats.
    std::ifstream file(path, std::ios::in | std::ios::binary);
    std::error_code error;
    // Requires the path to exist and resolves symbolic links. If a link in folder A points to a
    // document in folder B, the folder used below is B. The error_code overload reports a failure
    // without throwing, and the scene is then left untouched.
    const std::filesystem::path canonical = std::filesystem::canonical(std::filesystem::path(path), error);
    if (error) {
        GABLE_LOG_ERROR("gableScene_readFromFile : Error: {} (\"{}\")", error.message(), path);
        return false;
    }
    const std::string folder = canonical.parent_path().string();
    // Added before loading, so the folder is already on the search list while the document is
    // read. It stays there afterwards, also when the load fails.
    if (!folder.empty())
        ptr(scene)->searchPaths.push_back(folder);
    if (ptr(scene)->load(&file, folder))
        return true;
    // The reader's message says what and where; this one says which file.
    GABLE_LOG_ERROR("gableScene_readFromFile : the scene document \"{}\" could not be read", path);
    return false;
}

} // extern "C"
