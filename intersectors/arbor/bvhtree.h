#pragma once

#include "intersectors/arbor/aabb.h"
#include "intersectors/arbor/arborobject.h"
#include "intersectors/arbor/objectsource.h"

#include <vector>

class PrepareData;
class Ray;
class ThreadPool;
struct RendererControl;

namespace Arbor {

// A bounding-volume hierarchy of four-wide nodes over the primitives of an
// object source. Built once (each build replaces the previous tree), then
// traversed from any number of threads.
class BvhTree
{
public:
    template <class T>
    struct SplitResult
    {
        std::vector<int> low;
        std::vector<int> high;
        AABB<T> lowBox;
        AABB<T> highBox;
    };

    // One inner node under construction: its first split and its four
    // children, filled by doLoSplit (children 0, 1) and doHiSplit (2, 3).
    template <class T>
    struct Splitter
    {
        const ObjectSource& source;
        const PrepareData& context;
        int depth;
        SplitResult<T> first;
        AABB<T> childBoxes[4];
        Object children[4];

        Splitter(const ObjectSource& s, const PrepareData& c, int d, SplitResult<T>&& r)
            : source(s), context(c), depth(d), first(std::move(r))
        {
        }
        bool doLoSplit() { return doHalf(first.lowBox, first.low, 0); }
        bool doHiSplit() { return doHalf(first.highBox, first.high, 2); }

    private:
        bool doHalf(const AABB<T>& box, std::vector<int>& list, int child);
    };

    BvhTree() = default;
    BvhTree(const BvhTree&) = delete;
    BvhTree& operator=(const BvhTree&) = delete;

    void splitBuild(const ObjectSource& source, Precision precision, const PrepareData& context);
    void agglomerativeBuild(const ObjectSource& source, Precision precision, const PrepareData& context);
    bool collide(Ray* ray) const { return root.kind() != Object::Empty && root.collide(ray); }

    template <class T>
    static Object splitBuildNode(const AABB<T>& box, std::vector<int>&& indices, const ObjectSource& source,
                                 const PrepareData& context, int depth);
    template <class T>
    static SplitResult<T> split(const AABB<T>& box, const std::vector<int>& indices, const ObjectSource& source,
                                const RendererControl& control);
    // The same split, with the binning of a large list spread over the pool
    // (null: on this thread). The result does not depend on the pool.
    template <class T>
    static SplitResult<T> split(const AABB<T>& box, const std::vector<int>& indices, const ObjectSource& source,
                                const RendererControl& control, ThreadPool* pool);

    const Object& rootObject() const { return root; }
    const AABB<double>& boundingBox() const { return bounds; }
    int maxDepth(int depth) const { return root.maxDepth(depth); }
    int memSize() const { return root.memSize(); }

private:
    Object root;
    AABB<double> bounds;
};

} // namespace Arbor
