// The engine-only part of Instance: queries that need the geometry.

#include "core/instance.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/ray.h"
#include "geometries/abstractgeometry.h"
#include "nodes/scenenode/abstractscenenode.h"

AABB<double> Instance::boundingBox() const
{
    if (!geometry)
        return AABB<double>::empty();
    const AABB<double>& local = geometry->boundingBox();
    if (local.isEmpty())
        return AABB<double>::empty();
    const GableMath::Mat3<double>& m = transformation.matrix();
    AABB<double> world;
    for (int corner = 0; corner < 8; ++corner) {
        const GableMath::Vec3<double> p((corner & 1) ? local.max.x : local.min.x,
                                        (corner & 2) ? local.max.y : local.min.y,
                                        (corner & 4) ? local.max.z : local.min.z);
        world.extend(m * p + translation);
    }
    return world;
}

double Instance::safeDist(int primitive) const
{
    const double local = geometry ? geometry->safeDist(primitive) : 1e-6;
    const double d = local * static_cast<double>(safeScale) + static_cast<double>(safeOffset);
    return d > 1e-6 ? d : 1e-6;
}

bool Instance::collide(Ray* ray) const
{
    if (!geometry)
        return false;
    const GableMath::Mat3<double>& inverse = transformation.matrix(true);
    Ray local(inverse * (ray->origin - translation), inverse * ray->direction);
    local.tMinNum = ray->tMinNum;
    local.tMinDen = ray->tMinDen;
    local.tNum = ray->tNum;
    local.hitDen = ray->hitDen;
    local.uNum = ray->uNum;
    local.vNum = ray->vNum;
    local.hitPrimitive = ray->hitPrimitive;
    if (!geometry->collide(&local))
        return false;
    ray->tNum = local.tNum;
    ray->hitDen = local.hitDen;
    ray->uNum = local.uNum;
    ray->vNum = local.vNum;
    ray->hitPrimitive = local.hitPrimitive;
    return true;
}

std::array<float, 4> Instance::primitiveUvBBox(int primitive) const
{
    if (!geometry)
        return {0.f, 0.f, 0.f, 0.f};
    return geometry->primitiveUvBBox(primitive, uvMatrix, uvOffset);
}

void Instance::resolveLinks(const LinkResolver& resolver)
{
    if (material)
        material->resolveLinks(resolver, "");
}
