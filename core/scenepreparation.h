#pragma once

#include "common/threadpool.h"
#include "core/preparedata.h"
#include "distributions/discretedistribution.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>


// The steps of scene preparation that work on the instance list once the
// nodes are set up: parallel preparation of the instances, dropping the ones
// without primitives, building the intersector on the pool while the light
// distribution is filled, and the light-source check and statistics. The
// scene's prepareForRendering runs them in this order; they are templates
// over the instance and intersector types so that the orchestration is the
// same for every intersector.
class AbstractIntersector;
class AbstractSceneNode;
class Scene;

namespace ScenePreparation {

struct Statistics
{
    int64_t faces = 0;
    int64_t instances = 0;
    bool operator==(const Statistics& o) const { return faces == o.faces && instances == o.instances; }
};

// The folders searched for node libraries, from the renderer's
// "library_paths" setting (folders separated by ';', empty entries dropped).
// Every folder a scene may read libraries from comes through here.
std::vector<std::string> libraryFolders(const std::string& setting);

// Resolves the links of the setup, then of every node of the scene in
// iteration order ("Resolving links and loading libraries..."). Targets
// that cannot be found are the lookup's business.
void resolveSceneLinks(Scene& scene, AbstractSceneNode* setup);

// Resolves the links of every geometry and builds their layer materials;
// runs once the scene's layer set is known.
void resolveGeometryLinks(Scene& scene);

// Checks the setup, every node and every library for circular references,
// stopping at the first one; false with the error "Circular reference
// found".
bool checkCircularReferences(const Scene& scene, const AbstractSceneNode* setup);

// Drops the scene's own references to its nodes, geometries and libraries:
// what stays alive is what the setup tree and the instances share.
void releaseUnused(Scene& scene);

// The scene's default material, stored unless the class already has a
// default; the node made here is returned either way.
std::shared_ptr<AbstractSceneNode> defaultMaterial(Scene& scene);

// The two spectra of the preparation context: "luminousmeasure", the CIE
// 1931 y-bar (2 degree) scaled by 683 lm/W (null before the base spectra
// are loaded), and "average", a uniform spectrum of value 1.
void preparationSpectra(PrepareData::SpectrumPtr* luminousMeasure, PrepareData::SpectrumPtr* average);

// One warning for each missing geometry name, however many instances named
// it: `count` instances were left out for it.
void warnMissingGeometry(const std::string& name, std::size_t count);

// Moves the pending instances, grouped by their layer-path lists, into the
// instance list: a group whose layers are hidden is deleted; in a visible
// group each instance receives its geometry by name (and is deleted with a
// warning when there is none), takes a copy of the layers' material
// override in front of the geometry's materials and resolves its links.
// The instances left out for a missing name are told in one warning for
// that name, with their count, after the walk.
// settingsFor(paths) gives the layer settings of a group (material, visible).
template <class InstanceT, class Pending, class Geometries, class SettingsFor, class Resolver>
void linkPendingInstances(Pending& pending, const Geometries& geometries, SettingsFor&& settingsFor,
                          const Resolver& resolver, std::vector<std::unique_ptr<InstanceT>>* instances)
{
    std::map<std::string, std::size_t> missing;
    for (auto& [paths, group] : pending) {
        const auto settings = settingsFor(paths);
        if (!settings.visible)
            continue;
        for (auto& instance : group) {
            if (!instance)
                continue;
            auto found = geometries.find(instance->geometryName);
            if (found == geometries.end()) {
                ++missing[instance->geometryName];
                continue;
            }
            instance->setGeometry(found->second);
            if (settings.material) {
                instance->material.reset(settings.material->clone());
                instance->materialFallback = 0;
            }
            instance->resolveLinks(resolver);
            instances->push_back(std::move(instance));
        }
    }
    pending.clear();
    for (const auto& [name, count] : missing)
        warnMissingGeometry(name, count);
}

// The scene intersector of the setup's "intersector" choice: 2
// ("embreefloat") Embree, every other value (0 "arborfloat", 1
// "arbordouble") the engine's own hierarchy.
std::unique_ptr<AbstractIntersector> makeIntersector(int choice);

// Queues the preparation of every instance on the context's pool and waits
// for the pool; false when a job failed or a stop was requested.
template <class InstanceT>
bool prepareInstances(const std::vector<std::unique_ptr<InstanceT>>& instances, const PrepareData& context,
                      ThreadPool& pool)
{
    for (const auto& instance : instances)
        context.prepareInstanceAsync(instance.get());
    bool ok = pool.sync();
    return ok && !context.stopRequested();
}

// Drops every instance without primitives, keeping the order of the others,
// and counts what stays.
template <class InstanceT>
Statistics dropEmptyInstances(std::vector<std::unique_ptr<InstanceT>>& instances)
{
    Statistics stats;
    size_t kept = 0;
    for (size_t i = 0; i < instances.size(); ++i) {
        const int32_t n = instances[i] ? instances[i]->numPrimitives() : 0;
        if (n <= 0)
            continue;
        stats.faces += n;
        if (kept != i)
            instances[kept] = std::move(instances[i]);
        ++kept;
    }
    instances.resize(kept);
    stats.instances = static_cast<int64_t>(kept);
    return stats;
}

// The light weight of an instance: the total weight of its light
// distribution as a float.
template <class InstanceT>
float lightWeight(const InstanceT& instance)
{
    return static_cast<float>(instance.lightDistribution.totalWeight());
}

// Fills lights with every instance of positive light weight, in order.
template <class InstanceT>
void fillLights(const std::vector<std::unique_ptr<InstanceT>>& instances, DiscreteDistribution<InstanceT*>* lights)
{
    *lights = DiscreteDistribution<InstanceT*>();
    for (const auto& instance : instances) {
        const float w = lightWeight(*instance);
        if (w > 0.0f)
            lights->insertElement(instance.get(), w);
    }
}

void logInitializationAborted();

// Builds the intersector over the instances in one pool job while this
// thread fills the light distribution; false (with the error "Scene
// initialization aborted") when the build or another job failed.
template <class InstanceT, class IntersectorT>
bool buildIntersectorAndLights(IntersectorT* intersector, const std::vector<std::unique_ptr<InstanceT>>& instances,
                               const PrepareData& context, ThreadPool& pool,
                               DiscreteDistribution<InstanceT*>* lights)
{
    const std::vector<std::unique_ptr<InstanceT>>* list = &instances;
    pool.enqueue(&IntersectorT::build, intersector, list, context);
    fillLights(instances, lights);
    if (!pool.sync()) {
        logInitializationAborted();
        return false;
    }
    return true;
}

// Whether the scene has light: the environment emits when its average
// radiant importance is not 0, the instances when the last cumulative light
// weight is not 0 (NaN counts as emitting in both). Sets the environment's
// share of light samples; false with the error "No light source in scene"
// when nothing emits, and with "The environment's radiance is negative" for
// an environment of negative importance.
bool checkLightSources(float environmentImportance, float lightsTotal, double* environmentProbability);

// "Scene statistics", then the faces and instances counts.
void logStatistics(const Statistics& stats);

// The layer settings of several layer paths, from the settings of each:
// the last path that carries a material override gives it, and the result
// is visible only when every path is. No path: no override, visible.
template <class Settings, class Path, class OnePath>
Settings combineLayerSettings(const std::vector<Path>& paths, OnePath&& onePath)
{
    Settings combined;
    combined.material = nullptr;
    combined.visible = true;
    for (const Path& path : paths) {
        Settings s = onePath(path);
        if (s.material)
            combined.material = s.material;
        combined.visible = combined.visible && s.visible;
    }
    return combined;
}

// Adds every instance to an instrument's receptor distribution, in order,
// each once its own preparation has finished. Called from node preparation
// on the pool while the instances are still being prepared.
template <class InstanceT, class Distribution>
void buildReceptorDistribution(const std::vector<std::unique_ptr<InstanceT>>& instances, const PrepareData& context,
                               Distribution* distribution, int receptor)
{
    for (const auto& instance : instances) {
        context.waitInstancePrepare(instance.get());
        distribution->addInstance(*instance, receptor);
    }
}

} // namespace ScenePreparation
