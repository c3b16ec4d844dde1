#pragma once

#include "intersectors/arbor/aabb.h"
#include "intersectors/arbor/arborobject.h"
#include "intersectors/arbor/objectsource.h"

#include <cstdint>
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
        // Bucket slots visited or moved to take clusters out of the kd tree.
        size_t slots = 0;
        // Cells of the buckets' indexes by extent visited in the searches.
        size_t indexCells = 0;
        // Searches for a best match, and the kd tree's nodes whose bounds
        // they tested.
        size_t searches = 0;
        size_t kdNodes = 0;
    };

    struct IndexCell;

    struct Node
    {
        std::unique_ptr<Node const> left;
        std::unique_ptr<Node const> right;
        int primitive = -1;
        // The cluster's slot in the bucket of the kd tree that holds it, so
        // that taking it out needs no search (in the record's padding).
        mutable uint32_t slot = 0;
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
        // In the order the clusters came; a cluster taken out leaves its slot
        // empty until the empty slots are half of the bucket, which then
        // closes up (keeping the order). first is the slot of the first
        // cluster there; an empty bucket has no slots.
        std::vector<std::unique_ptr<Node const>> bucket;
        size_t first = 0;
        size_t emptySlots = 0;
        AABB<T> centreBounds;
        T minHalf[3];
        T maxArea = T(0);
        int count = 0;
        // Beside count, which a search reads first: the node a search
        // started here may start at instead. This one, or while this one's
        // bucket is empty, one child holds nothing and the bounds here are
        // those of the other child, that child's. Clusters
        // whose centres differ in their last bits (boxes about one centre)
        // lie at the end of a chain of such nodes as long as the bits of a
        // centre, which every search would otherwise walk.
        KdHelperNode* via = this;
        // The members of a large bucket (clusters with one centre, thousands
        // of them when primitives of different sizes are centred on one
        // spot) in a tree by their extents, for a search that skips the
        // groups of those too unlike the cluster to be its best match; none
        // for a small bucket, or one holding a box whose area is not finite.
        std::unique_ptr<IndexCell> index;
        bool unindexable = false;

        explicit KdHelperNode(const AABB<T>& cell);
        ~KdHelperNode();
        void insert(std::unique_ptr<Node const>&& cluster);
        // With `slots`, adds the bucket slots visited or moved.
        std::unique_ptr<Node const> take(Node const* cluster, size_t* slots = nullptr);
        std::unique_ptr<Node const> takeFirst();
        bool subdivide();
        // With `work`, adds the dissimilarities evaluated and the index
        // cells visited.
        Node const* findBestMatch(Node const* cluster, T* best, Work* work = nullptr) const;
        bool contains(Node const* cluster) const;

    private:
        // What an insert uses of its cluster at every level, formed once.
        struct Placed
        {
            GableMath::Vec3<T> centre;
            T half[3];
            T area;
        };
        static Placed place(Node const* cluster);
        void insertPlaced(std::unique_ptr<Node const>&& cluster, const Placed& placed);
        std::unique_ptr<Node const> takeAt(Node const* cluster, const GableMath::Vec3<T>& centre, size_t* slots);
        bool routesLow(Node const* cluster) const;
        bool holds(Node const* cluster) const;
        // visited: the only child an insert or take went through, or null.
        void updateVia(KdHelperNode* visited);
        void followIfSame(KdHelperNode* other);
        void appendToBucket(std::unique_ptr<Node const>&& cluster);
        std::unique_ptr<Node const> takeFromBucket(Node const* cluster, size_t* slots);
        void clearBucket();
        Node const* bestInBucket(Node const* cluster, T* best, Work* work) const;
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
