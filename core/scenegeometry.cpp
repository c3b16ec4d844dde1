// The geometry side of the engine's scene-document factory and of the scene.

#include "core/scene.h"
#include "core/scenefactory.h"

#include "geometries/abstractgeometry.h"
#include "geometries/mesh.h"
#include "gableio/gablereader.h"
#include "gabletypes/gablelog.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

AbstractGeometry* EngineLyricFactory::readGeometry(GableIO::Reader* reader) const
{
    // Ownership passes to the caller as a raw pointer, to be ended by destroyGeometry or handed on
    // to Scene::addGeometry.
    return AbstractGeometry::readFromScene(reader).release();
}

std::string EngineLyricFactory::geometryName(const AbstractGeometry& geometry) const
{
    return geometry.name;
}

void EngineLyricFactory::setGeometryName(AbstractGeometry& geometry, const std::string& name) const
{
    geometry.name = name;
}

void EngineLyricFactory::destroyGeometry(AbstractGeometry* geometry) const
{
    delete geometry;
}

// Takes ownership of the geometry, which must not go to destroyGeometry afterwards. The key is the
// name at this moment, so a later setGeometryName does not move the entry.
void Scene::addGeometry(AbstractGeometry* geometry)
{
    if (!geometry) {
        GABLE_LOG_WARN("addGeometry error : adding null geometry");
        return;
    }
    GABLE_LOG_VERBOSE(spdlog::level::info, "Added Geometry \"{}\" : {}", geometry->name, geometry->stats());
    const std::string name = geometry->name;
    // Indexing creates an empty entry for a new name, so a filled one means a duplicate. Instances
    // that share the replaced geometry keep it alive.
    std::shared_ptr<AbstractGeometry>& entry = geometries[name];
    if (entry)
        GABLE_LOG_WARN("Geometry \"{}\" is defined more than once: the last definition is used", name);
    entry = std::shared_ptr<AbstractGeometry>(geometry);
}

// Picks the largest power-of-two threshold whose copied triangles fit the budget, then flags the
// meshes whose cost, owners times triangles, is within it.
void Scene::markMeshesForDeinstancing()
{
    constexpr uint64_t maxTriangles = 1048575;    // 2^20 - 1
    constexpr uint64_t budget = uint64_t(1) << 23; // copied triangles
    uint64_t sums[32] = {};
    for (const auto& instance : instances) {
        auto* mesh = instance ? dynamic_cast<Mesh*>(instance->geometry.get()) : nullptr;
        if (!mesh)
            continue;
        const uint64_t n = static_cast<uint64_t>(std::max(mesh->numPrimitives(), 0));
        if (n > maxTriangles)
            continue;
        // The use count includes owners other than instances, such as the scene's geometry table.
        // With 1000 triangles, three instances and that table, the cost is 4000: it first fits
        // 4096, so each instance adds 1000 to sums[12] and above, 3000 in total.
        const uint64_t e = static_cast<uint64_t>(instance->geometry.use_count()) * n;
        for (int i = 0; i < 32; ++i)
            if (e <= (uint64_t(1) << i))
                sums[i] += n;
    }
    // The sums never shrink as i grows, so the first fit from the top is the largest threshold. If
    // none fits, q stays 0 and only meshes without triangles are flagged.
    uint64_t q = 0;
    for (int i = 31; i >= 0; --i)
        if (sums[i] <= budget) {
            q = uint64_t(1) << i;
            break;
        }
    uint64_t count = 0, polygons = 0;
    for (const auto& instance : instances) {
        auto* mesh = instance ? dynamic_cast<Mesh*>(instance->geometry.get()) : nullptr;
        if (!mesh)
            continue;
        const uint64_t n = static_cast<uint64_t>(std::max(mesh->numPrimitives(), 0));
        const uint64_t c = static_cast<uint64_t>(instance->geometry.use_count());
        // This repeats the first pass's cost, so no shared pointer to a geometry may be taken or
        // dropped in between. Instances of one mesh write the same flag, but count and polygons
        // grow per instance.
        mesh->deinstanced = c * n <= q && n <= maxTriangles;
        if (mesh->deinstanced) {
            ++count;
            polygons += n;
        }
    }
    if (count > 0)
        GABLE_LOG_INFO("Deinstanced {} instances, {} polys", count, polygons);
}

void Scene::warnOfOversizedPlacements() const
{
    struct Oversized
    {
        size_t triangles = 0;
        size_t instances = 0;
        int32_t of = 0;
    };
    std::map<std::string, Oversized> meshes;
    for (const auto& instance : instances) {
        const auto* mesh = instance ? dynamic_cast<const Mesh*>(instance->geometry.get()) : nullptr;
        if (!mesh)
            continue;
        const size_t n = mesh->trianglesTooLargeWhenPlaced(instance->linear());
        if (n == 0)
            continue;
        Oversized& o = meshes[mesh->name];
        // Instances share the same triangles, so the worst placement counts, not the sum:
        // placements with 5, 8 and 0 oversized triangles report 8 triangles in 2 instances. Meshes
        // of the same name share one entry.
        o.triangles = std::max(o.triangles, n);
        o.of = mesh->numPrimitives();
        ++o.instances;
    }
    for (const auto& [name, o] : meshes)
        GABLE_LOG_WARN("Mesh \"{}\" : {} of its {} triangles have an area beyond {:.3g}, the largest whose normal "
                       "single precision holds, where {} of its instances place it: they render black or not at all",
                       name, o.triangles, o.of, std::sqrt(std::numeric_limits<float>::max()), o.instances);
}
