// The geometry side of the engine's scene-document factory and of the scene.

#include "core/scene.h"
#include "core/scenefactory.h"

#include "geometries/abstractgeometry.h"
#include "gableio/gablereader.h"
#include "gabletypes/gablelog.h"

AbstractGeometry* EngineLyricFactory::readGeometry(GableIO::Reader* reader) const
{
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

void Scene::addGeometry(AbstractGeometry* geometry)
{
    if (!geometry) {
        GABLE_LOG_WARN("addGeometry error : adding null geometry");
        return;
    }
    GABLE_LOG_VERBOSE(spdlog::level::info, "Added Geometry \"{}\" : {}", geometry->name, geometry->stats());
    const std::string name = geometry->name;
    geometries[name] = std::shared_ptr<AbstractGeometry>(geometry);
}
