#include "core/scenepreparation.h"

#include "core/scenequeries.h"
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

void warnMissingGeometry(const std::string& name)
{
    PREP_LOG(spdlog::level::warn, "Geometry {} used in instance does not exist", name);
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
