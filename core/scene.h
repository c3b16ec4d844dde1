#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/instance.h"
#include "core/library.h"
#include "files/lyric/lyricreader.h"
#include "gabletypes/gablevalue.h"
#include "nodes/scenenode/abstractscenenode.h"

class AbstractSceneNode;
class AbstractGeometry;

// The engine's in-memory scene: the nodes read from scene documents, keyed
// by class and name, the geometries by name, the instances that place them
// grouped by their layer paths, and the node libraries loaded on demand.
class Scene
{
public:
    using NodePtr = std::shared_ptr<AbstractSceneNode>;
    using Key = std::pair<std::string, std::string>; // (class name, node name)

    Scene();
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // Walks one scene document into the scene.
    bool read(std::istream* in);
    // As read, with the caller's abort flag.
    bool read(std::istream* in, const std::atomic<bool>* abortFlag);

    bool setObject(const NodePtr& node);
    NodePtr getObject(const std::string& className, const std::string& name);
    bool loadLibrary(const std::string& path);
    NodePtr legacySetup();
    bool setParameter(const std::string& name, const GableTypes::Value& value);
    void addInstance(Instance&& instance, const LayerPaths& layerPaths);
    void addGeometry(AbstractGeometry* geometry);

    // Marks the meshes that are copied into the top-level hierarchy instead
    // of being instanced, within a budget of copied triangles. Run over
    // instances once the scene dropped its own geometry references.
    void markMeshesForDeinstancing();

    // A resolver whose lookups go through getObject.
    LinkResolver linkResolver();

    // --- contents ----------------------------------------------------------
    std::unordered_map<std::string, std::shared_ptr<AbstractGeometry>> geometries;
    std::vector<std::unique_ptr<Instance>> instances;
    std::map<LayerPaths, std::vector<std::unique_ptr<Instance>>> pendingInstances;
    std::map<Key, NodePtr> objects;
    std::unordered_map<std::string, NodePtr> defaultObjects;
    std::set<Key> reportedMissing;
    std::map<std::string, std::unique_ptr<Library>> libraries;
    std::string defaultSetupName = "default";
    std::vector<std::string> libraryPaths;
    float environmentProbability = 0.f;
};

// The walker that delivers what it reads into one scene.
class LyricSceneReader : public LyricReader
{
public:
    LyricSceneReader(std::istream* in, Scene* scene, const std::atomic<bool>* abortFlag = nullptr);

    bool addObject(const std::shared_ptr<AbstractSceneNode>& node) override;
    void addInstance(Instance&& instance, const LayerPaths& layerPaths) override;
    bool addGeometry(AbstractGeometry* geometry) override;
    bool setParameter(const std::string& name, const GableTypes::Value& value) override;
    Gable::ElementMask doImports(Gable::ElementMask requested) const override { return requested; }
    std::shared_ptr<AbstractSceneNode> legacySetup() override;

private:
    Scene* m_scene;
    std::mt19937 m_seedEngine;
    std::uniform_int_distribution<uint32_t> m_seedDistribution{0u, 0xFFFFFFFFu};
};
