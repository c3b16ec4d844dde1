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

#include <mutex>

#include "core/instance.h"
#include "core/library.h"
#include "distributions/discretedistribution.h"
#include "files/lyric/lyricreader.h"
#include "gabletypes/gablevalue.h"
#include "nodes/misc/layerset.h"
#include "nodes/scenenode/abstractscenenode.h"

class AbstractSceneNode;
class AbstractGeometry;
// Light-transport queries
class AbstractSampler;
class Bounce;
class MediumTracker;
class StokesVectors;
class ThreadPool;
class AbstractEnvironment;
class AbstractInstrument;
class AbstractIntersector;
class AreaDistribution;
class BaseSetup;
class PrepareData;
class ReceptorSurface;
class RenderConfig;
struct RendererControl;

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
    // The setup that settings of older documents are read into: the one
    // named "default", made when there is none; empty when that node is not
    // a setup.
    std::shared_ptr<BaseSetup> legacySetup();
    bool setParameter(const std::string& name, const GableTypes::Value& value);
    void addInstance(Instance&& instance, const LayerPaths& layerPaths);
    void addGeometry(AbstractGeometry* geometry);

    // Marks the meshes that are copied into the top-level hierarchy instead
    // of being instanced, within a budget of copied triangles. Run over
    // instances once the scene dropped its own geometry references.
    void markMeshesForDeinstancing();
    // Warns, once per mesh, of triangles that their instances' placements
    // make too large for single-precision normals. Run over the prepared
    // instances.
    void warnOfOversizedPlacements() const;

    // A resolver whose lookups go through getObject.
    LinkResolver linkResolver();

    // --- preparation -------------------------------------------------------
    // Turns the filled scene into one render threads can query: setup,
    // links, layers, circular references, parallel preparation of nodes and
    // instances on a pool of `threads` workers, the intersector, the light
    // sources and the statistics. False (with the reason logged, except on a
    // stop) when the scene cannot be rendered. Runs once per scene: it
    // releases the scene's own node references.
    bool prepareForRendering(int threads, const RenderConfig& config, const RendererControl& control);

    // The layer settings along one layer path (outermost layer first), and
    // combined over several paths: the last path with a material override
    // gives it, and the result is visible only when every path is. Without
    // a layer set: no override, visible.
    LayerSettings inheritedLayerSettings(const std::vector<std::string>& layerPath) const;
    LayerSettings inheritedLayerSettings(const LayerPaths& layerPaths) const;

    // Adds every instance, once prepared, to an instrument's distribution
    // of receptor primitives. Called from node preparation on the pool.
    void buildReceptorDistribution(const PrepareData& data, AreaDistribution* distribution, int receptor) const;

    // Light-transport queries, const, safe on every render thread ---------
    // (core/scenelighttransport.cpp). Every per-sample state lives in the
    // caller's vertices, rays, Stokes vectors, trackers and sampler.
    // The nearest surface along the ray fills b; a ray that hits nothing
    // makes b an environment vertex. A caller that will not read an
    // environment vertex's lightSourcePdf passes environmentDensity false:
    // the vertex then gets 0 there instead of the environment's density.
    void collide(Bounce* b, Ray* ray, bool environmentDensity = true) const;
    // As collide with the ray bounded at the scattering distance x past its
    // lower bound; without a nearer surface b becomes a volume event there.
    void collideWithScatter(Bounce* b, Ray* ray, float x) const;
    // 0 blocked, 1 clear, 2 occlusion must decide.
    int occlusionHint(const Bounce& a, const Bounce& b, const MediumTracker& tracker) const;
    // The transmission between a and b through pass-through surfaces and
    // media (0 when blocked); S is attenuated, the tracker's working unit
    // follows the crossings.
    float occlusion(const Bounce& a, const Bounce& b, StokesVectors* S, MediumTracker* tracker) const;
    // The media that contain the ray's origin.
    MediumTracker traceMediumTracker(Ray ray) const;
    // What sampleLightSource may leave out of an environment light point
    // until it is first used: its density (lightSourcePdf left at 0) where
    // the environment's density follows from its direction, and the
    // direction itself (position, normals, texture coordinates, kE and kL
    // left as reset, the two numbers kept here) where the environment makes
    // it of two numbers alone.
    struct PendingLightPoint
    {
        bool density = false;
        bool direction = false;
        // The direction is the sampler's uniform sphere direction of the
        // numbers, not the environment's directionFromNumbers.
        bool sphere = false;
        double numbers[2] = {0.0, 0.0};
        bool any() const { return density || direction; }
    };
    // A light vertex on the environment or on an emitting instance, with
    // the media around it (also into the tracker when one is given).
    // With `pending` given, what the environment lets wait is left out of
    // the point and marked there; settleLightSource completes it. The
    // numbers drawn, the wavelengths the point gives and the completed point
    // are the same either way.
    void sampleLightSource(Bounce* b, AbstractSampler* sampler, MediumTracker* tracker = nullptr,
                           PendingLightPoint* pending = nullptr) const;
    // Completes a point sampleLightSource left pending: b as it would have
    // been made without `pending`, which is then cleared.
    void settleLightSource(Bounce* b, PendingLightPoint* pending) const;
    // The lightSourcePdf sampleLightSource leaves out of a point whose
    // direction is known.
    float lightSourceDensity(const Bounce& b) const;
    // Environment light entering the scene's box against b's kE: the point,
    // and its density per unit area.
    float sampleEnvironmentIncidentPoint(Bounce* b, AbstractSampler* sampler) const;
    float environmentIncidentProbability(const Bounce& b) const;
    GableMath::Vec3<double> environmentRayOrigin(const GableMath::Vec3<double>& p,
                                                 const GableMath::Vec3<float>& d) const;
    // ---------------------------------------------------------------------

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

    // --- set by prepareForRendering ------------------------------------------
    std::shared_ptr<BaseSetup> setup;
    const AbstractLayerSet* layerSet = nullptr;
    // Owned by the setup.
    const AbstractInstrument* instrument = nullptr;
    const AbstractEnvironment* environment = nullptr;
    std::unique_ptr<AbstractIntersector> intersector;
    // The emitting instances weighted by their light importance.
    DiscreteDistribution<Instance*> lights;
    double environmentProbability = 0.0;
    // Whether the environment is the scene's one light and sends the same
    // radiance from every direction (AbstractEnvironment::
    // sameRadianceEverywhere): the path tracer then finds its light by the
    // eye path's own draws alone and connects to its light point only at a
    // path's last vertex, where no draw follows. Set by preparation.
    bool environmentByHitsOnly = false;
    // What sampleLightSource asks of the environment for its light point
    // (AbstractEnvironment::densityFromDirection, directionFromTwoNumbers
    // and directionFromSamplerSphere), asked once by preparation of the
    // environment named here. A scene whose environment is another (one set
    // by hand) has it asked at each draw.
    struct EnvironmentPointDraw
    {
        const AbstractEnvironment* environment = nullptr;
        bool density = false;
        bool twoNumbers = false;
        bool sphere = false;
        static EnvironmentPointDraw of(const AbstractEnvironment* e);
    };
    EnvironmentPointDraw environmentPointDraw;
    // Whether any surface of the prepared scene bounds a medium, and whether
    // any may let light pass straight through (with or without a change of
    // index); the queries skip the work that only such surfaces need. True
    // until surveySurfaces looked at the materials of the instances, which
    // preparation does once the instances are final.
    bool surfaceMedia = true;
    bool passthroughSurfaces = true;
    void surveySurfaces();
    // Whether the instrument may receive light at points of the scene
    // (AbstractInstrument::hasSceneReceptors): without, a hit is neither an
    // instrument vertex nor has a receptor density, and is not asked. True
    // until preparation asked the instrument.
    bool sceneReceptors = true;
    // The names of the emitting materials of the light instances whose
    // emitter sends some of its light along Dirac directions only
    // (AbstractEmitter::hasDiracEmission), each once, in name order: only
    // light paths carry that light.
    std::vector<std::string> diracLightMaterials() const;
    // The faces and instances counts of the prepared scene.
    int64_t faceCount = 0;
    int64_t instanceCount = 0;

private:
    // Flags b as a hit on the instrument when it lies on one of its
    // receptors (light maps and other scene receptors).
    void markInstrumentHit(Bounce* b) const;

    // The workers that prepared the scene, idle from then on. They live as
    // long as the scene so that the heap arenas its data was allocated in
    // stay bound to them: the render threads started later then get arenas
    // of their own, and what they write at every sample does not lie among
    // the scene's data that all of them read (a thread that ends leaves its
    // arena to the next thread that starts).
    std::unique_ptr<ThreadPool> m_preparationPool;

    // The receptor views of the instances handed to area distributions;
    // they live as long as the scene, as the distributions refer to them.
    mutable std::mutex m_receptorLock;
    mutable std::unordered_map<const Instance*, std::unique_ptr<ReceptorSurface>> m_receptorViews;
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
