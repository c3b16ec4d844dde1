#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/instance.h"
#include "files/lyric/lyricreader.h"
#include "nodelib/gablenode.h"
#include "nodelib/nodegeometry.h"
#include "nodelib/treedict.h"

namespace GableIO {
class Writer;
}

// One import reference of a scene.
struct ImportTag
{
    std::string path;
    bool load = false;
    uint64_t elements = 0;
    std::string prefix;
};

// The node library's scene: generic nodes, geometries and their instances
// grouped by layer path, import references, the active setup. It reaches
// the engine only as the scene document it writes.
class SimpleScene
{
public:
    using InstanceTree = Gable::TreeDict<std::vector<std::string>, std::vector<std::shared_ptr<Instance>>>;
    using LayerPath = std::vector<std::vector<std::string>>;

    explicit SimpleScene(const std::string& name);
    // Nodes are deep copies; meshes, spheres and cones are copied sharing
    // their material nodes; groups without instances are left out.
    SimpleScene(const SimpleScene& source);
    SimpleScene& operator=(const SimpleScene&) = delete;

    GableNode* add(std::shared_ptr<GableNode> node);
    NodeLib::AbstractGeometry* add(std::shared_ptr<NodeLib::AbstractGeometry> geometry);
    Instance* add(std::shared_ptr<Instance> instance, const LayerPath& layers);

    const std::vector<std::shared_ptr<GableNode>>& getNodes() const { return nodeRefs; }
    GableNode** getNodes(unsigned long long& count);
    std::vector<std::shared_ptr<NodeLib::AbstractGeometry>> getGeometries() const { return geometryRefs; }
    NodeLib::AbstractGeometry** getGeometries(unsigned long long& count);
    Instance** getInstances(unsigned long long& count);

    bool remove(GableNode* node);
    bool remove(NodeLib::AbstractGeometry* geometry);
    bool remove(Instance* instance);
    bool remove(unsigned long long address);
    bool removeInstance(unsigned long long address);
    void clearNodes();
    void clearGeometry();
    void clearInstances();
    void clearImport();
    void clear();

    std::vector<std::shared_ptr<const GableNode>> findNodes(const std::string& className, const std::string& typeName,
                                                            const std::string& name) const;
    std::vector<std::shared_ptr<NodeLib::AbstractGeometry>> findGeometries(const std::string& name) const;

    // Only "defaultsetup" (the active setup's name).
    bool setParameter(const std::string& name, const GableTypes::Value& value);
    std::shared_ptr<GableNode> legacySetup();
    bool addImport(const std::string& path, bool load, unsigned long long elements, const std::string& prefix);

    // Reads one scene document into the scene (nothing is cleared first).
    // documentFolder: the folder of the document read, where its own
    // relative imports are looked for first.
    bool load(std::istream* stream, const std::string& documentFolder = std::string());
    // Writes the scene as one document; the result of closeScene.
    // False, with the reason logged, when reading would refuse the scene's
    // document; write then writes nothing.
    bool writable() const;
    bool write(GableIO::Writer* writer);
    void writeInstances(GableIO::Writer* writer);

    const std::vector<ImportTag>& imports() const { return importTags; }
    const InstanceTree& instances() const { return instanceTree; }

    std::string activeSetup = "default";
    std::string sceneName;
    std::vector<std::string> searchPaths;

private:
    std::vector<std::shared_ptr<GableNode>> nodeRefs;
    std::vector<GableNode*> nodeList;
    std::vector<ImportTag> importTags;
    InstanceTree instanceTree;
    std::vector<Instance*> instanceList;
    std::vector<NodeLib::AbstractGeometry*> geometryList;
    std::vector<std::shared_ptr<NodeLib::AbstractGeometry>> geometryRefs;
};

// The walker's hooks over a SimpleScene. Imports are read by the walker
// itself, with their prefix and element mask, into the same scene.
class SimpleSceneReader : public LyricReader
{
public:
    SimpleSceneReader(std::istream* stream, SimpleScene* scene);

    void beginImport(const std::string& path, Gable::ElementMask elements, const std::string& prefix) override;
    bool addObject(const std::shared_ptr<AbstractSceneNode>& node) override;
    void addInstance(Instance&& instance, const LayerPaths& layers) override;
    bool addGeometry(::AbstractGeometry* geometry) override;
    bool setParameter(const std::string& name, const GableTypes::Value& value) override;
    Gable::ElementMask doImports(Gable::ElementMask requested) const override;
    std::shared_ptr<AbstractSceneNode> legacySetup() override;

private:
    SimpleScene* scene;
    // The (class, name) of the scene's top-level nodes, filled at the first
    // node read: a second node of one class and name is told.
    std::set<std::pair<std::string, std::string>> named;
    bool namedFilled = false;
    std::uniform_int_distribution<uint32_t> distribution{0, 4294967295u};
    std::mt19937 generator{5489u};
};

// The placement of an instance as a row-major 4x4 matrix: element 4r + c is
// row r, column c of the linear part, element 4r + 3 the translation, and
// the last row 0, 0, 0, 1. A point p goes to M p + t.
std::array<double, 16> getTransform4x4(const Instance& instance);
// Replaces the placement; the last row is not read.
void setTransform4x4(Instance& instance, const double* m);
