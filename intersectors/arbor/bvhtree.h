#pragma once

#include "core/ray.h"
#include "intersectors/arbor/aabb.h"
#include "intersectors/arbor/arborobject.h"
#include "intersectors/arbor/objectsource.h"
#include "intersectors/arbor/treearena.h"

#include <memory>
#include <vector>

class PrepareData;

namespace Arbor {

// A bounding-volume hierarchy of four-wide nodes over the primitives of an
// object source. Built once (each build replaces the previous tree), then
// traversed from any number of threads.
class BvhTree
{
public:
    BvhTree() = default;
    BvhTree(const BvhTree&) = delete;
    BvhTree& operator=(const BvhTree&) = delete;
    ~BvhTree() { clear(); }

    // Top down: each node is two binary surface-area splits (binned over the
    // primitive centres) and has up to four children; a list that no split
    // makes cheaper becomes a leaf, or goes to the agglomerative builder when
    // it holds more than 500 primitives. Large subtrees are built as jobs of
    // the context's pool; the tree does not depend on the pool.
    void splitBuild(const ObjectSource& source, Precision precision, const PrepareData& context);
    void agglomerativeBuild(const ObjectSource& source, Precision precision, const PrepareData& context);
    // A coherent ray (Ray::coherent) of a large tree takes the traversal
    // that picks the lanes to visit by branches, which the rays before it
    // have trained; any other, that by selects, which rays of scattered
    // directions do not mispredict. Both give the same hits bit for bit.
    bool collide(Ray* ray) const
    {
        if (root.kind() == Object::Empty)
            return false;
        if (m_resident)
            return root.collideResident(ray);
        return m_coherent && ray->coherent ? root.collideCoherent(ray) : root.collide(ray);
    }
    // True as soon as anything lies within the ray's current range; the ray
    // then holds that hit, which need not be the nearest.
    bool occluded(Ray* ray) const
    {
        if (root.kind() == Object::Empty)
            return false;
        if (m_resident)
            return root.occludedResident(ray);
        return m_coherent && ray->coherent ? root.occludedCoherent(ray) : root.occluded(ray);
    }

    const Object& rootObject() const { return root; }
    const AABB<double>& boundingBox() const { return bounds; }
    int maxDepth(int depth) const { return root.maxDepth(depth); }
    int memSize() const { return root.memSize(); }
    // What the tree's storage took from the system (at least memSize()).
    size_t reservedSize() const { return m_arena ? m_arena->reservedBytes() : 0; }

private:
    void clear();

    Object root;
    AABB<double> bounds;
    // The storage of the tree's nodes and leaves.
    std::unique_ptr<TreeArena> m_arena;
    // A tree of few primitives, which stays in the first-level cache.
    bool m_resident = false;
    // A tree large enough for its coherent rays (Ray::coherent) to take the
    // traversal that picks lanes by branches: in a small one, which stays
    // in the caches, the box tests decide soon enough for the selects.
    bool m_coherent = false;
};

} // namespace Arbor
