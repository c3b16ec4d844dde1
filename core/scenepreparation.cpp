/*
 * Turns a loaded scene into one that can be rendered, with Scene::prepareForRendering driving
 * small steps that work on the scene's shared maps and instance list. Links are resolved first,
 * then pending instances receive their geometry, the maps are emptied, and a thread pool prepares
 * the setup and the instances. The intersector and the light table follow from the instances that
 * remain, and the light check and the instrument's final initialization come last. A failed step
 * or a noticed stop request ends the run with false, and the pool is kept on success alone.
 * Receptor distributions can be requested from pool jobs, so their shared views are guarded by a
 * lock.
 */
#include "core/scenepreparation.h"

#include "common/common.h"
#include "core/renderercontrol.h"
#include "core/scene.h"
#include "core/scenequeries.h"
#include "distributions/areadistribution.h"
#include "gabletypes/gablelog.h"
#include "geometries/abstractgeometry.h"
#include "intersectors/arbor/arborintersector.h"
#include "intersectors/embree/embreeintersector.h"
#include "nodes/emitters/abstractemitter.h"
#include "nodes/environments/abstractenvironment.h"
#include "nodes/instruments/abstractinstrument.h"
#include "nodes/materials/abstractmaterial.h"
#include "nodes/misc/basesetup.h"
#include "nodes/misc/layerset.h"
#include "nodes/spectra/uniformspectrum.h"
#include "renderer/renderconfig.h"

// A macro, so that __LINE__ gives the line of the logging call; the function name in the entry is
// fixed, whichever helper logs.
#define PREP_LOG(level, ...) \
    GableLog::getInstance()->log(level, VerboseNormal, "core/scenepreparation", __LINE__, \
                                 "Scene::prepareForRendering", __VA_ARGS__)

namespace ScenePreparation {

// Each turn cuts the text from start to the next ';' or to the end. For "a;;b" the turns see "a",
// an empty piece at 2 that is skipped, and "b"; start then becomes 5, past the size of 4, and the
// loop ends. An empty setting gives no folders.
std::vector<std::string> libraryFolders(const std::string& setting)
{
    std::vector<std::string> folders;
    size_t start = 0;
    while (start <= setting.size()) {
        size_t end = setting.find(';', start);
        if (end == std::string::npos)
            end = setting.size();
        if (end > start)
            folders.push_back(setting.substr(start, end - start));
        start = end + 1;
    }
    return folders;
}

// The setup may be null, and so may entries of the map, since a lookup can leave an empty one
// behind; both are skipped.
void resolveSceneLinks(Scene& scene, AbstractSceneNode* setup)
{
    const LinkResolver resolver = scene.linkResolver();
    if (setup)
        setup->resolveLinks(resolver, "");
    PREP_LOG(spdlog::level::info, "Resolving links and loading libraries...");
    // Lookups may add (empty) entries while this runs; the map keeps its
    // iterators valid.
    for (auto& entry : scene.objects)
        if (entry.second)
            entry.second->resolveLinks(resolver, "");
}

void resolveGeometryLinks(Scene& scene)
{
    const LinkResolver resolver = scene.linkResolver();
    for (auto& entry : scene.geometries)
        if (entry.second)
            entry.second->resolveLinks(resolver);
}

// A null setup or entry counts as passing. The loops test ok before going on, so once a cycle is
// found nothing further is walked. This must run before releaseUnused, which empties the two maps
// read here.
bool checkCircularReferences(const Scene& scene, const AbstractSceneNode* setup)
{
    PREP_LOG(spdlog::level::info, "Checking for circular references...");
    bool ok = !setup || setup->checkCircRefs();
    for (auto it = scene.objects.begin(); ok && it != scene.objects.end(); ++it)
        ok = !it->second || it->second->checkCircRefs();
    for (auto it = scene.libraries.begin(); ok && it != scene.libraries.end(); ++it)
        ok = !it->second || it->second->checkCircRefs();
    if (!ok)
        PREP_LOG(spdlog::level::err, "Circular reference found");
    return ok;
}

// Call this only after the instances have been linked, because they find their geometry by name in
// the map cleared here.
void releaseUnused(Scene& scene)
{
    PREP_LOG(spdlog::level::info, "Cleaning unused objects...");
    scene.geometries.clear();
    scene.objects.clear();
    scene.libraries.clear();
}

std::shared_ptr<AbstractSceneNode> defaultMaterial(Scene& scene)
{
    std::shared_ptr<AbstractSceneNode> material = AbstractSceneNode::createObject("material", "generic", "default");
    // operator[] creates an empty slot when the class has no default yet, so one null test covers
    // both a missing and an empty entry.
    auto& stored = scene.defaultObjects["material"];
    if (material && !stored)
        stored = material;
    return material;
}

void preparationSpectra(PrepareData::SpectrumPtr* luminousMeasure, PrepareData::SpectrumPtr* average)
{
    // The base spectrum can still be null here; the null is passed on as the luminous measure
    // instead of being dereferenced.
    const auto& ybar = Common::_cie1931_ybar_2deg;
    *luminousMeasure = ybar ? PrepareData::SpectrumPtr(ybar->renamedMultiplied("luminousmeasure", 683.0f)) : nullptr;
    *average = std::make_shared<UniformSpectrum>("average", 1.0f);
}

void warnMissingGeometry(const std::string& name, std::size_t count)
{
    if (count == 1)
        PREP_LOG(spdlog::level::warn, "Geometry {} used in instance does not exist", name);
    else
        PREP_LOG(spdlog::level::warn, "Geometry {} used in instance does not exist ({} instances of it are left out)",
                 name, count);
}

std::unique_ptr<AbstractIntersector> makeIntersector(int choice)
{
    if (choice == 2)
        return std::make_unique<EmbreeIntersector>();
    return std::make_unique<ArborIntersector>();
}

void logInitializationAborted()
{
    PREP_LOG(spdlog::level::err, "Scene initialization aborted");
}

// Importance 0 with a light total of 3 gives an environment probability of 0, importance 2 with
// the same total gives 0.5, and importance 2 with a total of 0 gives 1. On failure the output is
// left untouched.
bool checkLightSources(float environmentImportance, float lightsTotal, double* environmentProbability)
{
    // A negative radiance is no light: the sensors would take it as black
    // without a word.
    if (environmentImportance < 0.0f) {
        PREP_LOG(spdlog::level::err, "The environment's radiance is negative");
        return false;
    }
    // NaN compares unequal to 0 and so counts as emitting.
    const bool environmentEmits = environmentImportance != 0.0f;
    const bool instancesEmit = lightsTotal != 0.0f;
    if (!environmentEmits && !instancesEmit) {
        PREP_LOG(spdlog::level::err, "No light source in scene");
        return false;
    }
    *environmentProbability = SceneQueries::environmentProbability(environmentEmits, instancesEmit);
    return true;
}

void logStatistics(const Statistics& stats)
{
    PREP_LOG(spdlog::level::info, "Scene statistics");
    PREP_LOG(spdlog::level::info, "\t{} faces", stats.faces);
    PREP_LOG(spdlog::level::info, "\t{} instances", stats.instances);
}

} // namespace ScenePreparation

// ---------------------------------------------------------------------------
// The scene's preparation, step by step over the functions above.

namespace {

// The default instrument: when the setup names its instrument by a link
// without a target, the first instrument node of the scene takes its place.
void chooseDefaultInstrument(Scene& scene, const BaseSetup& setup)
{
    // Only a child of type "linked" with an empty target is replaced; a missing child, a direct
    // instrument or a link that names its target stays as it is.
    const std::shared_ptr<AbstractInstrument const> child = setup.instrumentChild();
    if (!child || child->typeName() != "linked" || !child->targetParameter().empty())
        return;
    for (const auto& [key, node] : scene.objects) {
        if (!node || node->className() != "instrument")
            continue;
        PREP_LOG(spdlog::level::info, "Set default instrument : {}", node->name());
        // The replacement is itself a link by name, so this has to happen before the setup's links
        // are resolved.
        setup.setChild(AbstractSceneNode::createLinked("instrument", "instrument", node->name()));
        return;
    }
}

bool stopSet(const RendererControl& control)
{
    return control.stopRequested();
}

// The receptor view of an instance for the instruments' area distributions.
class InstanceReceptors : public ReceptorSurface
{
public:
    explicit InstanceReceptors(const Instance& instance) : m_instance(instance) {}

    bool hasReceptorIndex(int receptorIndex) const override { return m_instance.hasReceptorIndex(receptorIndex); }
    uint32_t numPrimitives() const override
    {
        // A count of -1 cast straight to unsigned would become 4294967295 primitives, hence the
        // clamp to 0.
        const int32_t n = m_instance.numPrimitives();
        return n > 0 ? static_cast<uint32_t>(n) : 0u;
    }
    bool primitiveHasReceptor(uint32_t primitive, int receptorIndex) const override
    {
        // A primitive without a material belongs to no receptor.
        const AbstractMaterial* m = m_instance.primitiveMaterial(static_cast<int>(primitive));
        return m && m->receptorIndex == receptorIndex;
    }
    double primitiveArea(uint32_t primitive) const override
    {
        // The instance's transformation goes along, so the area is that of the placed primitive
        // and not of the shared geometry; without a geometry it is 0.
        return m_instance.geometry
                   ? m_instance.geometry->primitiveArea(static_cast<int>(primitive), m_instance.transformation)
                   : 0.0;
    }
    GableMath::Vec4<float> primitiveUvBBox(uint32_t primitive) const override
    {
        const std::array<float, 4> b = m_instance.primitiveUvBBox(static_cast<int>(primitive));
        return GableMath::Vec4<float>(b[0], b[1], b[2], b[3]);
    }

private:
    const Instance& m_instance;
};

} // namespace

bool Scene::prepareForRendering(int threads, const RenderConfig& config, const RendererControl& control)
{
    using namespace ScenePreparation;

    // Set before any link is resolved, because resolving links is also what loads libraries.
    libraryPaths = libraryFolders(config.getString("library_paths", ""));

    const auto chosen = objects.find(Key("setup", defaultSetupName));
    // A node stored under the setup key that is not a BaseSetup casts to null and ends in the same
    // error as a missing one.
    setup = chosen != objects.end() ? std::dynamic_pointer_cast<BaseSetup>(chosen->second) : nullptr;
    if (!setup) {
        // Name the setup sought and those the scene holds: a misspelt
        // active setup is then seen at once.
        std::string held;
        for (const auto& [key, node] : objects)
            if (key.first == "setup" && node)
                held += (held.empty() ? "\"" : ", \"") + key.second + "\"";
        PREP_LOG(spdlog::level::err,
                 "No setup defined or wrong setup name: the active setup is \"{}\", the scene's setups: {}",
                 defaultSetupName, held.empty() ? std::string("none") : held);
        return false;
    }
    chooseDefaultInstrument(*this, *setup);

    const std::shared_ptr<AbstractSceneNode> sceneDefaultMaterial = ScenePreparation::defaultMaterial(*this);

    resolveSceneLinks(*this, setup.get());

    // Read after the links are resolved and before the geometries resolve theirs. The layer
    // settings of the pending instances depend on it too: without a layer set they would all get
    // default settings.
    layerSet = setup->renderLayerSet();
    if (!layerSet) {
        PREP_LOG(spdlog::level::err, "No valid layer set in setup");
        return false;
    }
    resolveGeometryLinks(*this);
    if (stopSet(control))
        return false;

    // Whether the document gave geometries at all: a scene of an
    // environment alone is a rendering of its own (a sky measured).
    const bool givesGeometries = !geometries.empty();
    PREP_LOG(spdlog::level::info, "Linking geometries and removing hidden instances...");
    linkPendingInstances(
        pendingInstances, geometries, [this](const LayerPaths& paths) { return inheritedLayerSettings(paths); },
        linkResolver(), &instances);

    const std::shared_ptr<AbstractInstrument const> renderInstrument = setup->renderInstrument();
    // A type name that is still "linked" after link resolution means that the link found no
    // instrument.
    if (!renderInstrument || renderInstrument->typeName() == "linked") {
        PREP_LOG(spdlog::level::err, "No valid instrument in setup");
        return false;
    }
    // The imposed environment replaces the setup's child before the circularity check and before
    // the setup is prepared, so both cover it.
    if (const auto imposed = renderInstrument->environmentOverride())
        setup->setChild(imposed);

    if (!checkCircularReferences(*this, setup.get()))
        return false;
    releaseUnused(*this);
    markMeshesForDeinstancing();

    PrepareData::SpectrumPtr luminousMeasure, average;
    preparationSpectra(&luminousMeasure, &average);

    // The context goes before the pool: every exit below comes after a full
    // sync, so no job still refers to it. A scene that is ready keeps the
    // pool (m_preparationPool).
    auto workers = std::make_unique<ThreadPool>(threads > 0 ? static_cast<unsigned int>(threads) : 0u);
    ThreadPool& pool = *workers;
    std::unique_ptr<PrepareData> context = PrepareData::prepareScene(this, luminousMeasure, average, setup->wlMin(),
                                                                     setup->wlMax(), &control, &pool);

    if (sceneDefaultMaterial)
        sceneDefaultMaterial->prepare(*context);

    PREP_LOG(spdlog::level::info, "Loading images and compiling scene...");
    // This only queues the work. The sync inside prepareInstances waits for the setup's jobs as
    // well as the instances', so a failure in either ends the preparation.
    context->prepareNodeAsync(setup);
    if (!prepareInstances(instances, *context, pool) || stopSet(control))
        return false;

    // Runs after the sync because it moves and removes entries of the list that the jobs use. The
    // faces and instances counted are those that remain.
    const Statistics stats = dropEmptyInstances(instances);
    // Geometries of which no instance is left (none written, all hidden or
    // empty) render the environment alone: a picture of the sky, with no
    // word, looks like a renderer that lost the scene.
    if (givesGeometries && stats.instances == 0)
        PREP_LOG(spdlog::level::warn, "The scene holds geometries but no instance of them: the result shows the "
                                      "environment alone");
    faceCount = stats.faces;
    instanceCount = stats.instances;
    warnOfOversizedPlacements();

    intersector = makeIntersector(setup->intersector);
    // The build job receives the address of the instance list, so the list must not change until
    // the sync inside. The light table stores plain pointers to instances that the list owns.
    if (!buildIntersectorAndLights(intersector.get(), instances, *context, pool, &lights))
        return false;
    surveySurfaces();

    // The scene's instrument and environment are plain pointers that own nothing; they are usable
    // only while the shared owners of those nodes live.
    instrument = renderInstrument.get();
    sceneReceptors = instrument && instrument->hasSceneReceptors();
    const std::shared_ptr<AbstractEnvironment const> renderEnvironment = setup->renderEnvironment();
    environment = renderEnvironment.get();
    environmentPointDraw = EnvironmentPointDraw::of(environment);

    const float environmentImportance = environment ? environment->approxAverageRadiantImportance() : 0.0f;
    // The last cumulative value is the sum of the light weights: weights 1 and 3 give the table 0,
    // 1, 4 and a total of 4.
    if (!checkLightSources(environmentImportance, lights.cumulativeTable().back(), &environmentProbability))
        return false;
    // The exact comparison is fine, as the probability is set to precisely 0, 0.5 or 1; here 1
    // means that no instance emits.
    environmentByHitsOnly = environment && environmentProbability == 1.0 && environment->sameRadianceEverywhere();

    // The instrument was found non-null above. It receives the scene only once the intersector,
    // lights and environment are in place.
    const_cast<AbstractInstrument*>(instrument)->postInit(*this);
    logStatistics(stats);
    // Earlier exits leave the pool in the local pointer, which destroys it on return.
    m_preparationPool = std::move(workers);
    return true;
}

// Sets two scene-wide flags, each true as soon as one material in use calls for it. They are reset
// first, so a second preparation does not inherit old answers. It runs after empty instances are
// dropped, so materials used by those alone do not count.
void Scene::surveySurfaces()
{
    surfaceMedia = false;
    passthroughSurfaces = false;
    for (const auto& instance : instances) {
        if (!instance || !instance->geometry)
            continue;
        for (int32_t id : instance->geometry->allMatIds()) {
            const AbstractMaterial* m = instance->materialFromId(id);
            if (!m)
                continue;
            surfaceMedia = surfaceMedia || m->bulkMedium != nullptr;
            passthroughSurfaces = passthroughSurfaces || m->mayHavePassthrough(false) || m->mayHavePassthrough(true);
        }
    }
}

// The set removes duplicates and sorts: two lights sharing a material name yield it once.
// Instances without positive light weight are not in the light list and so contribute nothing.
std::vector<std::string> Scene::diracLightMaterials() const
{
    std::set<std::string> names;
    for (const Instance* instance : lights.elementList()) {
        if (!instance)
            continue;
        for (const auto& [material, area] : instance->emittingArea)
            if (material && material->emitter && material->emitter->hasDiracEmission())
                names.insert(material->name());
    }
    return std::vector<std::string>(names.begin(), names.end());
}

LayerSettings Scene::inheritedLayerSettings(const std::vector<std::string>& layerPath) const
{
    if (!layerSet)
        return LayerSettings();
    return layerSet->inheritedLayerSettings(layerPath.begin(), layerPath.end());
}

// With a first path that is visible and overrides the material, and a second that is hidden and
// has no override, the result keeps the first path's material but is hidden.
LayerSettings Scene::inheritedLayerSettings(const LayerPaths& layerPaths) const
{
    return ScenePreparation::combineLayerSettings<LayerSettings>(
        layerPaths, [this](const LayerPath& path) { return inheritedLayerSettings(path); });
}

void Scene::buildReceptorDistribution(const PrepareData& data, AreaDistribution* distribution, int receptor) const
{
    if (!distribution)
        return;
    // The distribution keeps pointers to the receptor views, so each
    // instance gets one view that lives as long as the scene.
    struct Views
    {
        const Scene* scene;
        AreaDistribution* target;
        void addInstance(const Instance& instance, int receptorIndex)
        {
            const ReceptorSurface* view = nullptr;
            {
                // Pool jobs may ask for views at the same time, so the lookup and the creation
                // share one lock. It is released before the distribution is filled, which keeps
                // that work from blocking other jobs.
                std::lock_guard<std::mutex> lock(scene->m_receptorLock);
                auto& slot = scene->m_receptorViews[&instance];
                if (!slot)
                    slot = std::make_unique<InstanceReceptors>(instance);
                view = slot.get();
            }
            target->addInstance(*view, receptorIndex);
        }
    } views{this, distribution};
    ScenePreparation::buildReceptorDistribution(instances, data, &views, receptor);
}
