#pragma once

#include "intersectors/arbor/aabb.h"

#include <memory>
#include <vector>

class Instance;
class PrepareData;
class Ray;

// The scene's ray intersector: the engine's own hierarchy or Embree. A build
// sets the bounds of everything the intersector holds; collide is then
// called from any number of threads.
class AbstractIntersector
{
public:
    virtual ~AbstractIntersector() = default;
    virtual bool build(std::vector<std::unique_ptr<Instance>> const* instances, PrepareData const& context) = 0;
    virtual bool collide(Ray* ray) const = 0;
    // True when anything lies within the ray's current range, exactly when
    // collide would find a hit. An intersector may stop at the first such
    // hit, so a hit left in the ray need not be the nearest (and one may
    // leave none); by default this is the closest-hit query.
    virtual bool occluded(Ray* ray) const { return collide(ray); }

    const AABB<double>& boundingBox() const { return bounds; }

protected:
    AABB<double> bounds;
};
