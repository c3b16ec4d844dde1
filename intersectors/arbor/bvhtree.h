#pragma once

#include "intersectors/arbor/aabb.h"
#include "intersectors/arbor/arborobject.h"
#include "intersectors/arbor/objectsource.h"
#include "intersectors/arbor/treearena.h"

#include <memory>
#include <vector>

class PrepareData;
class Ray;

namespace Arbor {

// The rays a thread sent into large trees, and whether the last one that
// BvhTree compared followed the one before it (see BvhTree::followsLastRay).
struct RayHistory
{
    unsigned count;
    bool following;
};
// Plain thread-local storage (no initialisation on first use), which the
// check on every ray reads in line.
extern __thread RayHistory t_rayHistory;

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
    bool collide(Ray* ray) const
    {
        if (root.kind() == Object::Empty)
            return false;
        if (m_resident)
            return root.collideResident(ray);
        return m_coherent && compared() && followsLastRay(*ray) ? root.collideCoherent(ray) : root.collide(ray);
    }
    // True as soon as anything lies within the ray's current range; the ray
    // then holds that hit, which need not be the nearest.
    bool occluded(Ray* ray) const
    {
        if (root.kind() == Object::Empty)
            return false;
        if (m_resident)
            return root.occludedResident(ray);
        return m_coherent && compared() && followsLastRay(*ray) ? root.occludedCoherent(ray) : root.occluded(ray);
    }

    const Object& rootObject() const { return root; }
    const AABB<double>& boundingBox() const { return bounds; }
    int maxDepth(int depth) const { return root.maxDepth(depth); }
    int memSize() const { return root.memSize(); }
    // What the tree's storage took from the system (at least memSize()).
    size_t reservedSize() const { return m_arena ? m_arena->reservedBytes() : 0; }

private:
    void clear();
    // Whether the ray starts near the last ray this thread sent into this
    // tree and runs nearly parallel to it; it then becomes the last ray.
    // Such rays (a camera's neighbouring pixels) take the same lanes one
    // after another, so that branches on the lanes predict; rays of
    // scattered directions would mispredict them.
    bool followsLastRay(const Ray& ray) const;
    // Whether a ray is to be compared with the last one (followsLastRay).
    // While rays do not follow one another (a path tracer's, which
    // alternate between a camera's, bounces and shadow rays, at some
    // hundred nanoseconds each), only the last two of every 16 a thread
    // sends are: the record and the comparison would cost such rays a few
    // percent. Once one follows, every ray is compared.
    static bool compared()
    {
        RayHistory& h = t_rayHistory;
        return h.following || (++h.count & 15u) >= 14u;
    }
    void setCoherentDistance();

    Object root;
    AABB<double> bounds;
    // The storage of the tree's nodes and leaves.
    std::unique_ptr<TreeArena> m_arena;
    // A tree of few primitives, which stays in the first-level cache.
    bool m_resident = false;
    // A tree large enough for its coherent rays to gain by the branching
    // traversal more than the check costs the others (a small one, such as
    // an instanced mesh's, many of which a ray may enter, stays in the
    // caches, where the check weighs most).
    bool m_coherent = false;
    // The square of the distance within which rays count as starting near
    // each other (followsLastRay).
    double m_coherentDistance2 = 0.0;
};

} // namespace Arbor
