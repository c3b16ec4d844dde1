/*
 * Fills the scene's containers from a document and answers lookups of nodes by class and name.
 * Scene::read runs a LyricSceneReader over the stream, and the reader's overrides hand what they
 * receive back to the same Scene. Nodes go into one map and instances into another, grouped by
 * layer paths. Lookups try the scene's own nodes first, then a library named in the object name,
 * then the default of the class.
 */
#include "core/scene.h"

#include "common/elementmask.h"
#include "common/threadpool.h"
#include "core/scenefactory.h"
#include "distributions/areadistribution.h"
#include "gabletypes/gablelog.h"
#include "geometries/abstractgeometry.h"
#include "intersectors/arbor/abstractintersector.h"
#include "nodes/misc/basesetup.h"
#include "nodes/scenenode/abstractscenenode.h"

namespace {

constexpr uint32_t kindGeometry = 0x2;
constexpr uint32_t kindInstance = 0x4;

} // namespace

Scene::Scene() = default;

Scene::~Scene() = default;

bool Scene::read(std::istream* in)
{
    return read(in, nullptr);
}

bool Scene::read(std::istream* in, const std::atomic<bool>* abortFlag)
{
    EngineLyricFactory::ensureInstalled();
    LyricSceneReader walker(in, this, abortFlag);
    return walker.parseScene(4294967295u);
}

bool Scene::setObject(const NodePtr& node)
{
    if (!node)
        return false;
    if (node->name().empty()) {
        GABLE_LOG_WARN("Object must have a name");
        return false;
    }
    const Key key(node->className(), node->name());
    // A node of type "delete" is not stored: it removes the entry of the same class and name, and
    // succeeds even if there was none.
    if (node->typeName() == "delete") {
        objects.erase(key);
        return true;
    }
    const uint32_t kind = Gable::ElementMask::byName(key.first.c_str());
    // Refuses a mask with no bit outside the two kinds, 0 included: 0x2 leaves 0 and is refused,
    // 0xA leaves 0x8 and passes.
    if ((kind & ~(kindGeometry | kindInstance)) == 0) {
        GABLE_LOG_WARN("Wrong scene object type");
        return false;
    }
    NodePtr& entry = objects[key];
    // The later node takes the name; a document that names two nodes of a
    // class alike (a copy left unrenamed) renders only the later one.
    if (entry && entry != node)
        GABLE_LOG_WARN("{} \"{}\" is defined more than once: the last definition is used", key.first, key.second);
    entry = node;
    return true;
}

Scene::NodePtr Scene::getObject(const std::string& className, const std::string& name)
{
    const Key key(className, name);
    auto it = objects.find(key);
    if (it != objects.end()) {
        // An entry that exists but is empty skips the libraries and goes on to the default.
        if (it->second)
            return it->second;
    } else {
        auto [library, objectName] = Library::splitLibraryQualifiedName(name);
        if (!library.empty() && loadLibrary(library)) {
            if (NodePtr node = libraries[library]->object(className, objectName))
                return node;
        }
    }
    auto def = defaultObjects.find(className);
    if (def != defaultObjects.end() && def->second) {
        // The set is shared with the warning below, so a missing key is logged once however often
        // it is looked up.
        if (reportedMissing.insert(key).second)
            GABLE_LOG_WARN("{} \"{}\" not found, replacing by default", className, name);
        return def->second;
    }
    if (reportedMissing.insert(key).second)
        GABLE_LOG_WARN("{} \"{}\" not found", className, name);
    return nullptr;
}

bool Scene::loadLibrary(const std::string& path)
{
    if (libraries.count(path))
        return true;
    auto library = std::make_unique<Library>();
    // A library is stored only after it has loaded, so getObject can dereference the entry; a
    // failed path is tried again at the next call.
    if (!library->load(path, libraryPaths))
        return false;
    libraries[path] = std::move(library);
    return true;
}

std::shared_ptr<BaseSetup> Scene::legacySetup()
{
    // Always the setup named "default", whatever defaultSetupName says.
    NodePtr& entry = objects[Key("setup", "default")];
    // If creation fails, the empty entry stays in the map and the next call tries again.
    if (!entry) {
        entry = AbstractSceneNode::createObject("setup", "", "default");
        if (!entry)
            return nullptr;
    }
    return std::dynamic_pointer_cast<BaseSetup>(entry);
}

bool Scene::setParameter(const std::string& name, const GableTypes::Value& value)
{
    if (name != "defaultsetup")
        return false;
    defaultSetupName = value.toString(nullptr, 0, "\n");
    return true;
}

void Scene::addInstance(Instance&& instance, const LayerPaths& layerPaths)
{
    // The heap allocation keeps an instance's address fixed while its group's vector grows.
    pendingInstances[layerPaths].push_back(std::make_unique<Instance>(std::move(instance)));
}

LinkResolver Scene::linkResolver()
{
    LinkResolver resolver;
    resolver.scene = this;
    // The lookup captures this, so the resolver must not outlive the scene; a lookup may also load
    // a library and so change the scene.
    resolver.lookup = [this](const std::string& className, const std::string& name) {
        return AbstractSceneNode::ConstPtr(getObject(className, name));
    };
    return resolver;
}

// ---------------------------------------------------------------------------

LyricSceneReader::LyricSceneReader(std::istream* in, Scene* scene, const std::atomic<bool>* abortFlag)
    : LyricReader(in, Gable::ElementMask(0xFFFFFFFFu), abortFlag, false), m_scene(scene)
{
}

bool LyricSceneReader::addObject(const std::shared_ptr<AbstractSceneNode>& node)
{
    return m_scene->setObject(node);
}

void LyricSceneReader::addInstance(Instance&& instance, const LayerPaths& layerPaths)
{
    // The engine is default-constructed with each reader, so seeds depend only on the order of
    // instances within one read, and repeat from run to run. The cast keeps all 32 bits:
    // 0xFFFFFFFF becomes -1.
    instance.seed = static_cast<int32_t>(m_seedDistribution(m_seedEngine));
    m_scene->addInstance(std::move(instance), layerPaths);
}

bool LyricSceneReader::addGeometry(AbstractGeometry* geometry)
{
    m_scene->addGeometry(geometry);
    return true;
}

bool LyricSceneReader::setParameter(const std::string& name, const GableTypes::Value& value)
{
    return m_scene->setParameter(name, value);
}

std::shared_ptr<AbstractSceneNode> LyricSceneReader::legacySetup()
{
    return m_scene->legacySetup();
}
