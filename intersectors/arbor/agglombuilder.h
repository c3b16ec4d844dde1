#pragma once

#include "intersectors/arbor/aabb.h"
#include "intersectors/arbor/arborobject.h"
#include "intersectors/arbor/objectsource.h"

#include <map>
#include <memory>
#include <vector>

class PrepareData;

namespace Arbor {

// Bottom-up hierarchy builder: every primitive starts as a cluster; the pair
// whose merge adds the least surface area is merged until one cluster is
// left. Best partners are found with a kd tree over the cluster centres.
template <class T>
class AgglomBuilder
{
public:
    // What one build did, counted for tests of how the work grows: queue
    // entries taken, dissimilarities evaluated and clusters made.
    struct Work
    {
        size_t pops = 0;
        size_t evaluations = 0;
        size_t merges = 0;
    };

    struct Node
    {
        std::unique_ptr<Node const> left;
        std::unique_ptr<Node const> right;
        int primitive = -1;
        AABB<T> box;

        bool isLeaf() const { return !left; }
        // The four-wide hierarchy of this cluster tree, two levels at a time.
        Object build(const ObjectSource& source) const;
    };

    struct KdHelperNode
    {
        AABB<T> cell;
        int axis = -1;
        T split = T(0);
        std::unique_ptr<KdHelperNode> low;
        std::unique_ptr<KdHelperNode> high;
        std::vector<std::unique_ptr<Node const>> bucket;
        AABB<T> centreBounds;
        T minHalf[3];
        T maxArea = T(0);
        int count = 0;
        // The members of a large bucket by surface area (clusters with one
        // centre, thousands of them when primitives of different sizes are
        // centred on one spot), for a search that skips those too small or
        // too large to be the best match; none for a small bucket, or one
        // holding a box whose area is not finite.
        std::unique_ptr<std::multimap<T, Node const*>> byArea;
        bool unindexable = false;

        explicit KdHelperNode(const AABB<T>& cell);
        void insert(std::unique_ptr<Node const>&& cluster);
        std::unique_ptr<Node const> take(Node const* cluster);
        std::unique_ptr<Node const> takeFirst();
        bool subdivide();
        // With `evaluations`, adds the number of dissimilarities evaluated.
        Node const* findBestMatch(Node const* cluster, T* best, size_t* evaluations = nullptr) const;
        bool contains(Node const* cluster) const;

    private:
        bool routesLow(Node const* cluster) const;
        void appendToBucket(std::unique_ptr<Node const>&& cluster);
        // Whether x comes before y in the bucket.
        bool before(Node const* x, Node const* y) const;
        Node const* bestInBucket(Node const* cluster, T* best, size_t* evaluations) const;
    };

    // The cluster tree over the listed primitives, boxes clipped to box; null
    // when no primitive remains.
    // With `work`, adds what the build did.
    static std::unique_ptr<Node const> build(const AABB<T>& box, const std::vector<int>& indices,
                                             const ObjectSource& source, const PrepareData& context,
                                             Work* work = nullptr);
    // The cluster tree over all primitives of the source, boxes unclipped.
    static std::unique_ptr<Node const> build(const ObjectSource& source, const PrepareData& context,
                                             Work* work = nullptr);

    explicit AgglomBuilder(const std::vector<Node const*>& leaves);

    static T dissimilarity(Node const* a, Node const* b);

    KdHelperNode* root() const { return m_root.get(); }

private:
    static std::unique_ptr<Node const> cluster(std::vector<Node const*>& leaves, const PrepareData& context,
                                               bool stopEveryMerge, Work& work);
    static void mergeEqualBoxes(std::vector<Node const*>& leaves, Work& work);

    std::unique_ptr<KdHelperNode> m_root;
};

extern template class AgglomBuilder<float>;
extern template class AgglomBuilder<double>;

} // namespace Arbor
