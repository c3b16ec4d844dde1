#include "core/scenepreparation.h"

#include "common/common.h"
#include "core/scene.h"
#include "nodes/spectra/uniformspectrum.h"
#include "core/scenequeries.h"
#include "geometries/abstractgeometry.h"
#include "intersectors/arbor/arborintersector.h"
#include "intersectors/embree/embreeintersector.h"
#include "gabletypes/gablelog.h"

#define PREP_LOG(level, ...) \
    GableLog::getInstance()->log(level, VerboseNormal, "core/scenepreparation", __LINE__, \
                                 "Scene::prepareForRendering", __VA_ARGS__)

namespace ScenePreparation {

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
    for (auto& entry : scene.geometries)
        if (entry.second)
            entry.second->resolveLinks(resolver);
}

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
    auto& stored = scene.defaultObjects["material"];
    if (material && !stored)
        stored = material;
    return material;
}

void preparationSpectra(PrepareData::SpectrumPtr* luminousMeasure, PrepareData::SpectrumPtr* average)
{
    const auto& ybar = Common::_cie1931_ybar_2deg;
    *luminousMeasure = ybar ? PrepareData::SpectrumPtr(ybar->renamedMultiplied("luminousmeasure", 683.0f)) : nullptr;
    *average = std::make_shared<UniformSpectrum>("average", 1.0f);
}

void warnMissingGeometry(const std::string& name)
{
    PREP_LOG(spdlog::level::warn, "Geometry {} used in instance does not exist", name);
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

bool checkLightSources(float environmentImportance, float lightsTotal, double* environmentProbability)
{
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
