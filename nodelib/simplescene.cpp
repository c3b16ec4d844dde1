/*
 * Keeps a scene's nodes, geometries and instances under shared ownership and moves them to and
 * from scene documents. Reading runs through a SimpleSceneReader built over the stream: its hooks
 * call back into the scene's add and setParameter, so a document lands on top of what the scene
 * already holds. Writing goes the other way, emitting import references, nodes, geometries,
 * instances and finally the active setup's name. Instances sit in a tree keyed by layer path, and
 * its pre-order visit fixes their order in copies, lists and documents. The last two functions
 * convert an instance's placement to and from a 4x4 matrix.
 */
#include "nodelib/simplescene.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "gableio/gablereader.h"
#include "gableio/gablewriter.h"
#include "gabletypes/gablelog.h"
#include "nodelib/nodelyricfactory.h"

using GableTypes::Value;

// ---------------------------------------------------------------------------
// construction and copies

SimpleScene::SimpleScene(const std::string& name) : sceneName(name) {}

// The lists behind the counted getters are not copied, since they hold raw pointers into the
// source; each is refilled when its getter is called on the copy.
SimpleScene::SimpleScene(const SimpleScene& source)
    : activeSetup(source.activeSetup), sceneName(source.sceneName), searchPaths(source.searchPaths)
{
    for (const std::shared_ptr<GableNode>& node : source.nodeRefs)
        add(node->deepCopy());
    importTags = source.importTags;
    // A geometry for which copyGeometry gives null is left out, so the copy may hold fewer
    // geometries than its source.
    for (const std::shared_ptr<NodeLib::AbstractGeometry>& geometry : source.geometryRefs)
        if (std::shared_ptr<NodeLib::AbstractGeometry> copy = NodeLib::copyGeometry(*geometry))
            geometryRefs.push_back(std::move(copy));
    // The tree itself cannot be copied, its copy constructor being deleted, so each instance is
    // added again under its group's path. add makes the groups on the way, and because the visit
    // is in pre-order they are created in the same relative order as in the source.
    source.instanceTree.visit([this](const InstanceTree& group) {
        for (const std::shared_ptr<Instance>& instance : group.value) {
            // Only the placement and the references travel; the shared
            // material node is not copied.
            auto copy = std::make_shared<Instance>();
            copy->seed = instance->seed;
            copy->translation = instance->translation;
            copy->transformation = instance->transformation;
            copy->uvMatrix = instance->uvMatrix;
            copy->uvOffset = instance->uvOffset;
            copy->safeScale = instance->safeScale;
            copy->safeOffset = instance->safeOffset;
            copy->geometryName = instance->geometryName;
            copy->geometry = instance->geometry;
            copy->material = instance->material;
            copy->materialFallback = instance->materialFallback;
            std::copy(std::begin(instance->uvRotation), std::end(instance->uvRotation), std::begin(copy->uvRotation));
            add(copy, group.path());
        }
    });
}

// ---------------------------------------------------------------------------
// content

GableNode* SimpleScene::add(std::shared_ptr<GableNode> node)
{
    // Duplicates are judged by object identity: adding the same node twice keeps one entry, while
    // two separate nodes of equal class and name are both kept.
    if (std::find(nodeRefs.begin(), nodeRefs.end(), node) == nodeRefs.end())
        nodeRefs.push_back(node);
    return node.get();
}

NodeLib::AbstractGeometry* SimpleScene::add(std::shared_ptr<NodeLib::AbstractGeometry> geometry)
{
    // This search is linear in the geometries held, so filling a scene costs quadratic time:
    // adding 1000 different ones takes about 500,000 pointer comparisons.
    if (std::find(geometryRefs.begin(), geometryRefs.end(), geometry) == geometryRefs.end())
        geometryRefs.push_back(geometry);
    return geometry.get();
}

Instance* SimpleScene::add(std::shared_ptr<Instance> instance, const LayerPath& layers)
{
    // Walks down from the root one level per entry, making missing groups. The layers {{"a"},
    // {"b", "c"}} lead to a group two levels deep whose own key is the pair "b", "c"; empty layers
    // leave the instance at the root. There is no duplicate check here, so an instance added twice
    // is listed twice.
    InstanceTree* group = &instanceTree;
    for (const std::vector<std::string>& level : layers)
        group = &group->child(level);
    group->value.push_back(instance);
    return instance.get();
}

GableNode** SimpleScene::getNodes(unsigned long long& count)
{
    // The array handed out is this member's storage: the next call rebuilds it, and a later add or
    // remove does not show in it until then. Its pointers own nothing, so a caller must not use
    // them once the nodes are released. For an empty scene only the count is meaningful.
    nodeList.clear();
    for (const std::shared_ptr<GableNode>& n : nodeRefs)
        nodeList.push_back(n.get());
    count = nodeList.size();
    return nodeList.data();
}

NodeLib::AbstractGeometry** SimpleScene::getGeometries(unsigned long long& count)
{
    geometryList.clear();
    for (const std::shared_ptr<NodeLib::AbstractGeometry>& g : geometryRefs)
        geometryList.push_back(g.get());
    count = geometryList.size();
    return geometryList.data();
}

Instance** SimpleScene::getInstances(unsigned long long& count)
{
    instanceList.clear();
    // Flattens the tree in pre-order: the root's own instances come first, then each group's
    // before those of its subgroups.
    instanceTree.visit([this](const InstanceTree& group) {
        for (const std::shared_ptr<Instance>& i : group.value)
            instanceList.push_back(i.get());
    });
    count = instanceList.size();
    return instanceList.data();
}

bool SimpleScene::remove(GableNode* node)
{
    // Only the scene's reference is dropped; the node lives on while another shared owner holds
    // it. A pointer the scene does not hold changes nothing and gives false.
    auto it = std::find_if(nodeRefs.begin(), nodeRefs.end(), [node](const auto& n) { return n.get() == node; });
    if (it == nodeRefs.end())
        return false;
    nodeRefs.erase(it);
    return true;
}

bool SimpleScene::remove(NodeLib::AbstractGeometry* geometry)
{
    auto it = std::find_if(geometryRefs.begin(), geometryRefs.end(),
                           [geometry](const auto& g) { return g.get() == geometry; });
    if (it == geometryRefs.end())
        return false;
    geometryRefs.erase(it);
    return true;
}

bool SimpleScene::removeInstance(unsigned long long address)
{
    // The visit cannot be stopped early, so this flag turns the remaining calls into no-ops and at
    // most one entry is removed. Erasing during the visit is sound because the walk follows the
    // tree's children, not the value lists. The group stays even when it becomes empty.
    bool removed = false;
    instanceTree.visit([&](InstanceTree& group) {
        if (removed)
            return;
        auto it = std::find_if(group.value.begin(), group.value.end(), [address](const auto& i) {
            return reinterpret_cast<unsigned long long>(i.get()) == address;
        });
        if (it != group.value.end()) {
            group.value.erase(it);
            removed = true;
        }
    });
    return removed;
}

bool SimpleScene::remove(Instance* instance)
{
    return removeInstance(reinterpret_cast<unsigned long long>(instance));
}

bool SimpleScene::remove(unsigned long long address)
{
    // Addresses are only compared, never followed.
    for (const auto& n : nodeRefs)
        if (reinterpret_cast<unsigned long long>(n.get()) == address)
            return remove(n.get());
    // Nodes are tried first, then geometries, then instances, and the first match ends the search.
    // Returning straight from the loop matters: the removal changes the vector being iterated, so
    // its iterators must not be used afterwards.
    for (const auto& g : geometryRefs)
        if (reinterpret_cast<unsigned long long>(g.get()) == address)
            return remove(g.get());
    return removeInstance(address);
}

void SimpleScene::clearNodes()
{
    nodeRefs.clear();
}

void SimpleScene::clearGeometry()
{
    geometryRefs.clear();
}

void SimpleScene::clearInstances()
{
    // Only the value lists are emptied, as the tree never shrinks. The groups keep their places,
    // so an instance added later under a known path goes back to the old position, and
    // writeInstances still emits the empty groups.
    instanceTree.visit([](InstanceTree& group) { group.value.clear(); });
}

void SimpleScene::clearImport()
{
    importTags.clear();
}

// The active setup's name, the scene's name and the search paths survive this call.
void SimpleScene::clear()
{
    clearGeometry();
    clearNodes();
    clearInstances();
    clearImport();
}

std::vector<std::shared_ptr<const GableNode>> SimpleScene::findNodes(const std::string& className,
                                                                     const std::string& typeName,
                                                                     const std::string& name) const
{
    std::vector<std::shared_ptr<const GableNode>> found;
    // Three empty criteria give an empty result, not every node of the scene.
    if (className.empty() && typeName.empty() && name.empty())
        return found;
    for (const std::shared_ptr<GableNode>& node : nodeRefs) {
        // Each top-level node is searched by findChild, and its matches are appended in the order
        // the scene holds the nodes. legacySetup relies on that order when it takes the first
        // match.
        std::vector<GableNode::ConstPtr> below = GableNode::findChild(node, className, typeName, name);
        found.insert(found.end(), below.begin(), below.end());
    }
    return found;
}

std::vector<std::shared_ptr<NodeLib::AbstractGeometry>> SimpleScene::findGeometries(const std::string& name) const
{
    std::vector<std::shared_ptr<NodeLib::AbstractGeometry>> found;
    for (const auto& g : geometryRefs)
        if (g->name == name)
            found.push_back(g);
    return found;
}

bool SimpleScene::setParameter(const std::string& name, const GableTypes::Value& value)
{
    if (name != "defaultsetup")
        return false;
    // A list value is stored as text with its items on separate lines.
    activeSetup = value.toString(nullptr, 0, "\n");
    return true;
}

std::shared_ptr<GableNode> SimpleScene::legacySetup()
{
    // The lookup is for the literal name "default", whatever activeSetup says. When nothing is
    // found the new setup is only returned, not added to the scene, so the caller's pointer is
    // what keeps it.
    std::vector<std::shared_ptr<const GableNode>> setups = findNodes("setup", "", "default");
    if (!setups.empty())
        return std::const_pointer_cast<GableNode>(setups.front());
    return GableNode::createObject("setup", "", "default", false);
}

bool SimpleScene::addImport(const std::string& path, bool load, unsigned long long elements, const std::string& prefix)
{
    // With load set, a file that opens is read at once and leaves no import tag, whether reading
    // succeeds or fails; a failure does not take back what was already added. A file that cannot
    // be opened falls through and is recorded as a reference.
    if (load) {
        std::ifstream file(path, std::ios::binary);
        if (file) {
            std::error_code ec;
            // A relative path is resolved against the process's working directory. If that fails,
            // an empty folder is passed and load adds no document folder to the search.
            const std::filesystem::path folder = std::filesystem::absolute(path, ec).parent_path();
            if (this->load(&file, ec ? std::string() : folder.string()))
                return true;
            // The reader's message says what and where; this one which file.
            GABLE_LOG_ERROR("SimpleScene::addImport : the scene document \"{}\" could not be read", path);
            return false;
        }
        // Kept as an import of the document, which a later write names.
        GABLE_LOG_ERROR("SimpleScene::addImport : cannot open \"{}\", it is kept as an import to be read later",
                        path);
    }
    // The tag's load field is false here, which is what write tests before emitting it. The result
    // is true only when a mere reference was asked for, so a failed open still reports false.
    importTags.push_back(ImportTag{path, false, elements, prefix});
    return !load;
}

// ---------------------------------------------------------------------------
// documents

bool SimpleScene::load(std::istream* stream, const std::string& documentFolder)
{
    NodeLyricFactory::installed();
    SimpleSceneReader walker(stream, this);
    if (!walker.reader())
        return false;
    walker.setPermissive(true);
    // The document's own folder before the scene's: the folders of
    // documents read earlier into the scene stay among the scene's search
    // paths, and a relative import must not find its namesake there.
    if (!documentFolder.empty())
        walker.reader()->addSearchPath(documentFolder);
    for (const std::string& folder : searchPaths) {
        // The error_code overloads keep a bad path from throwing. weakly_canonical accepts a path
        // whose last parts do not exist, so a missing folder is no error; when resolving does
        // fail, the folder is passed on as it was given.
        std::error_code ec;
        const std::filesystem::path absolute = std::filesystem::weakly_canonical(std::filesystem::absolute(folder, ec), ec);
        walker.reader()->addSearchPath(ec ? folder : absolute.string());
    }
    // 4294967295 is 0xFFFFFFFF, the same all-bits value that the reader's constructor passes as
    // its element mask.
    return walker.parseScene(4294967295u);
}

bool SimpleScene::writable() const
{
    // Reading refuses an instance without a geometry name, and with it the
    // whole document.
    bool named = true;
    // Once one nameless instance is met the flag stays false, so a single message is logged
    // however many there are.
    instanceTree.visit([&named](const InstanceTree& group) {
        for (const std::shared_ptr<Instance>& instance : group.value)
            named = named && !instance->geometryName.empty();
    });
    if (!named)
        GABLE_LOG_ERROR("SimpleScene::write : scene \"{}\" holds an instance that names no geometry; nothing was "
                        "written",
                        sceneName);
    return named;
}

bool SimpleScene::write(GableIO::Writer* writer)
{
    // This must come before openScene, so that a refused scene leaves the writer untouched.
    if (!writable())
        return false;
    NodeLyricFactory::installed();
    writer->openScene("lyricroot");
    for (const ImportTag& tag : importTags)
        if (!tag.load && !tag.path.empty())
            writer->addImport(tag.path, tag.elements, tag.prefix);
    for (const std::shared_ptr<GableNode>& node : nodeRefs)
        node->writeToScene(writer, std::string());
    for (const auto& geometry : geometryRefs)
        geometry->writeToScene(writer);
    writeInstances(writer);
    // The active setup is named when its node is written, and also when it
    // may be one of the imported files' setups: those stay in their files.
    const bool imported = std::any_of(importTags.begin(), importTags.end(),
                                      [](const ImportTag& tag) { return !tag.load && !tag.path.empty(); });
    // With activeSetup "night" and no such node, the name is written only if an import was written
    // too; "default" without a matching node is left unnamed even then.
    if (!findNodes("setup", "", activeSetup).empty() || (imported && activeSetup != "default")) {
        if (writer->startElement("prm") && writer->addAttribute("defaultsetup", Value(activeSetup)))
            writer->endElement();
    }
    return writer->closeScene();
}

void SimpleScene::writeInstances(GableIO::Writer* writer)
{
    // Counts the group elements currently open in the writer. It carries over from one visited
    // group to the next, so neighbours share the elements of their common ancestors.
    std::size_t open = 0;
    instanceTree.visit([&](const InstanceTree& group) {
        const std::vector<std::vector<std::string>> path = group.path();
        // A group at depth d needs exactly its d - 1 ancestors open. Going from a/b to its sibling
        // a/c, open is 2 and the path size 2, so one element is closed and only c is opened; a
        // following top-level group closes both.
        while (open != 0 && open >= path.size()) {
            writer->endElement();
            --open;
        }
        for (std::size_t level = open; level < path.size(); ++level) {
            writer->startElement("group");
            // Each string of a group's key becomes its own numbered attribute: the key "x", "y"
            // gives l0 = x and l1 = y.
            for (std::size_t k = 0; k < path[level].size(); ++k)
                writer->addAttribute("l" + std::to_string(k), Value(path[level][k]));
            ++open;
        }
        // After an abort the instances are skipped, but the groups are still opened and closed in
        // pairs.
        for (const std::shared_ptr<Instance>& instance : group.value)
            if (!writer->abortRequested())
                instance->writeToScene(writer);
    });
    while (open != 0) {
        writer->endElement();
        --open;
    }
}

// ---------------------------------------------------------------------------
// the walker's hooks

SimpleSceneReader::SimpleSceneReader(std::istream* stream, SimpleScene* scene)
    : LyricReader(stream, Gable::ElementMask(0xFFFFFFFFu), nullptr, false), scene(scene)
{
}

void SimpleSceneReader::beginImport(const std::string&, Gable::ElementMask, const std::string&) {}

bool SimpleSceneReader::addObject(const std::shared_ptr<AbstractSceneNode>& node)
{
    // Nodes that the factory cannot convert, and those of type "void", are refused before they can
    // touch the name set or the scene.
    std::shared_ptr<GableNode> n = NodeLyricFactory::fromOpaque(node);
    if (!n || n->typeName == "void")
        return false;
    // Filled before the new node is added, so the node cannot clash with itself, while nodes left
    // by earlier documents do count.
    if (!namedFilled) {
        for (const std::shared_ptr<GableNode>& held : scene->getNodes())
            named.emplace(held->className, held->name);
        namedFilled = true;
    }
    // Both are kept, and a script that looks the name up finds the first;
    // the engine renders the document's last definition (its scene keeps
    // one node per class and name).
    if (n->typeName == "delete")
        named.erase({n->className, n->name});
    else if (!named.emplace(n->className, n->name).second)
        GABLE_LOG_WARN("{} \"{}\" is defined more than once: the scene keeps both, and a rendering uses the last "
                       "definition",
                       n->className, n->name);
    // A "delete" node is added like any other. It has only taken its class and name out of the
    // set, so a later node of that name is not reported as a repeat.
    scene->add(n);
    return true;
}

void SimpleSceneReader::addInstance(Instance&& instance, const LayerPaths& layers)
{
    // Overwrites any seed the instance came with. The generator starts from a fixed state in each
    // reader, so reading the same instances in the same order gives the same seeds. Draws above
    // 2147483647 become negative: 4294967295 turns into -1.
    instance.seed = static_cast<int32_t>(distribution(generator));
    scene->add(std::make_shared<Instance>(std::move(instance)), layers);
}

bool SimpleSceneReader::addGeometry(::AbstractGeometry* geometry)
{
    if (!geometry)
        return false;
    scene->add(std::shared_ptr<NodeLib::AbstractGeometry>(NodeLyricFactory::fromOpaque(geometry)));
    return true;
}

bool SimpleSceneReader::setParameter(const std::string& name, const GableTypes::Value& value)
{
    return scene->setParameter(name, value);
}

Gable::ElementMask SimpleSceneReader::doImports(Gable::ElementMask requested) const
{
    return requested;
}

std::shared_ptr<AbstractSceneNode> SimpleSceneReader::legacySetup()
{
    std::shared_ptr<GableNode> setup = scene->legacySetup();
    return setup ? NodeLyricFactory::toOpaque(setup) : nullptr;
}

// ---------------------------------------------------------------------------
// instance placement as a 4x4 matrix

std::array<double, 16> getTransform4x4(const Instance& instance)
{
    // Zero-initialised, so elements 12 to 14 of the last row need no assignment. Row 1, column 2
    // of the linear part lands in element 6, and the translation's second component in element 7.
    std::array<double, 16> m{};
    const GableMath::Mat3<double>& linear = instance.transformation.matrix(false);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            m[4 * r + c] = linear(r, c);
        m[4 * r + 3] = instance.translation[r];
    }
    m[15] = 1.0;
    return m;
}

void setTransform4x4(Instance& instance, const double* m)
{
    instance.translation = GableMath::Vec3<double>(m[3], m[7], m[11]);
    // Reset first because leftMultiply combines with what is already there; without it the new
    // matrix would be applied on top of the old placement. The highest element read is 11, so
    // twelve doubles are enough.
    instance.transformation = GableMath::Transformation();
    instance.transformation.leftMultiply(GableMath::Mat3<double>(m[0], m[1], m[2], m[4], m[5], m[6], m[8], m[9], m[10]));
}
