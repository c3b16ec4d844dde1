#include "intersectors/arbor/agglombuilder.h"

#include "core/preparedata.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace Arbor {

namespace {

template <class T>
T halfExtent(const AABB<T>& b, int a)
{
    return b.max[a] - b.center()[a];
}

// Boxes equal as values (a zero of either sign alike).
template <class T>
struct BoxHash
{
    size_t operator()(const AABB<T>& b) const
    {
        size_t h = 0;
        for (int a = 0; a < 3; ++a)
            for (T v : {b.min[a], b.max[a]})
                h = h * 0x100000001b3ull ^ std::hash<T>()(v + T(0));
        return h;
    }
};

} // namespace

template <class T>
T AgglomBuilder<T>::dissimilarity(Node const* a, Node const* b)
{
    AABB<T> u = AABB<T>::unite(a->box, b->box);
    return T(2) * u.surfaceArea() - a->box.surfaceArea() - b->box.surfaceArea();
}

template <class T>
AgglomBuilder<T>::KdHelperNode::KdHelperNode(const AABB<T>& c) : cell(c)
{
    for (int a = 0; a < 3; ++a)
        minHalf[a] = std::numeric_limits<T>::max();
    GableMath::Vec3<T> e = cell.extent();
    T m = e.x;
    if (e.y > m)
        m = e.y;
    if (e.z > m)
        m = e.z;
    for (int a = 0; a < 3; ++a) {
        if (e[a] == m) {
            axis = a;
            break;
        }
    }
    if (axis >= 0)
        split = cell.center()[axis];
}

// Buckets of more members than this keep an index by extent.
constexpr size_t kIndexedBucket = 64;
// Cells of the index hold up to this many clusters before they split.
constexpr size_t kIndexLeaf = 8;

// A cell of a bucket's index: the clusters whose extents on the split axis
// are at most the split position go low, the others high. The bounds of a
// cell are kept for every cluster that entered it and not narrowed when one
// leaves (they only bound the clusters there more loosely) until it is empty.
template <class T>
struct AgglomBuilder<T>::IndexCell
{
    T lowestMax[3];
    T highestMin[3];
    T maxArea;
    size_t count = 0;
    int axis = -1;
    T split = T(0);
    // The count of clusters at which a leaf that could not split tries again.
    size_t retryAt = kIndexLeaf + 1;
    std::unique_ptr<IndexCell> low;
    std::unique_ptr<IndexCell> high;
    std::vector<Node const*> members;

    IndexCell() { clearBounds(); }

    void clearBounds()
    {
        for (int a = 0; a < 3; ++a) {
            lowestMax[a] = std::numeric_limits<T>::max();
            highestMin[a] = std::numeric_limits<T>::lowest();
        }
        maxArea = T(0);
    }

    void note(Node const* c)
    {
        for (int a = 0; a < 3; ++a) {
            lowestMax[a] = std::min(lowestMax[a], c->box.max[a]);
            highestMin[a] = std::max(highestMin[a], c->box.min[a]);
        }
        maxArea = std::max(maxArea, c->box.surfaceArea());
        ++count;
    }

    static T extentOn(Node const* c, int a) { return c->box.max[a] - c->box.min[a]; }

    IndexCell* childFor(Node const* c) const { return extentOn(c, axis) <= split ? low.get() : high.get(); }

    void keep(Node const* c) { members.push_back(c); }

    void insert(Node const* c)
    {
        IndexCell* cell = this;
        cell->note(c);
        while (cell->low) {
            cell = cell->childFor(c);
            cell->note(c);
        }
        cell->keep(c);
        if (cell->members.size() >= cell->retryAt)
            cell->divide();
    }

    // Splits a leaf along the axis its clusters' extents spread most on; a
    // leaf of clusters of one extent on every axis stays whole until it has
    // doubled.
    void divide()
    {
        T lo[3], hi[3];
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::numeric_limits<T>::max();
            hi[a] = std::numeric_limits<T>::lowest();
        }
        for (Node const* m : members)
            for (int a = 0; a < 3; ++a) {
                lo[a] = std::min(lo[a], extentOn(m, a));
                hi[a] = std::max(hi[a], extentOn(m, a));
            }
        int best = -1;
        T spread = T(0);
        for (int a = 0; a < 3; ++a)
            if (hi[a] - lo[a] > spread) {
                spread = hi[a] - lo[a];
                best = a;
            }
        if (best < 0) {
            retryAt = 2 * members.size();
            return;
        }
        axis = best;
        split = lo[best] + T(0.5) * (hi[best] - lo[best]);
        if (!(split < hi[best]))
            split = lo[best];
        low = std::make_unique<IndexCell>();
        high = std::make_unique<IndexCell>();
        for (Node const* m : members) {
            IndexCell* child = childFor(m);
            child->note(m);
            child->keep(m);
        }
        members.clear();
        members.shrink_to_fit();
        for (IndexCell* child : {low.get(), high.get()})
            if (child->members.size() >= child->retryAt)
                child->divide();
    }

    // Takes the cluster out of the cell it was routed to (a cluster's route
    // never changes: its box stays as it is and so do the split positions),
    // among the few there (many only for clusters of one box, which the
    // searches compare one by one all the same).
    void erase(Node const* c)
    {
        IndexCell* cell = this;
        for (;;) {
            if (--cell->count == 0)
                cell->clearBounds();
            if (!cell->low)
                break;
            cell = cell->childFor(c);
        }
        auto it = std::find(cell->members.begin(), cell->members.end(), c);
        *it = cell->members.back();
        cell->members.pop_back();
    }

    // Calls consider for every cluster that may be as like the given one
    // as *best or more.
    template <class Consider>
    void search(Node const* cluster, T area, const T* best, Consider&& consider, size_t* visited) const
    {
        if (count == 0)
            return;
        ++*visited;
        // The union with any cluster here reaches at least from the lowest
        // of their maxima to the highest of their minima; a merge adds at
        // least twice the area of that union, less the two areas (with a
        // margin for the rounding of both sides).
        AABB<T> reach;
        for (int a = 0; a < 3; ++a) {
            reach.min[a] = std::min(cluster->box.min[a], highestMin[a]);
            reach.max[a] = std::max(cluster->box.max[a], lowestMax[a]);
        }
        const T twice = T(2) * reach.surfaceArea();
        const T bound = twice - area - maxArea;
        const T margin = T(16) * std::numeric_limits<T>::epsilon() * (twice + area + maxArea);
        if (bound - margin > *best)
            return;
        if (!low) {
            for (Node const* m : members)
                consider(m);
            return;
        }
        IndexCell* first = childFor(cluster);
        IndexCell* second = first == low.get() ? high.get() : low.get();
        first->search(cluster, area, best, consider, visited);
        second->search(cluster, area, best, consider, visited);
    }
};

template <class T>
AgglomBuilder<T>::KdHelperNode::~KdHelperNode() = default;

template <class T>
void AgglomBuilder<T>::KdHelperNode::appendToBucket(std::unique_ptr<Node const>&& cluster)
{
    Node const* c = cluster.get();
    c->slot = static_cast<uint32_t>(bucket.size());
    bucket.push_back(std::move(cluster));
    if (unindexable)
        return;
    const T area = c->box.surfaceArea();
    if (!std::isfinite(area)) {
        unindexable = true;
        index.reset();
        return;
    }
    if (index) {
        index->insert(c);
    } else if (bucket.size() - emptySlots > kIndexedBucket) {
        index = std::make_unique<IndexCell>();
        for (const auto& m : bucket) {
            if (!m)
                continue;
            if (!std::isfinite(m->box.surfaceArea())) {
                unindexable = true;
                index.reset();
                return;
            }
            index->insert(m.get());
        }
    }
}

template <class T>
bool AgglomBuilder<T>::KdHelperNode::holds(Node const* cluster) const
{
    return cluster->slot < bucket.size() && bucket[cluster->slot].get() == cluster;
}

template <class T>
void AgglomBuilder<T>::KdHelperNode::clearBucket()
{
    bucket.clear();
    first = 0;
    emptySlots = 0;
}

template <class T>
std::unique_ptr<typename AgglomBuilder<T>::Node const>
AgglomBuilder<T>::KdHelperNode::takeFromBucket(Node const* cluster, size_t* slots)
{
    std::unique_ptr<Node const> r = std::move(bucket[cluster->slot]);
    if (index)
        index->erase(cluster);
    ++emptySlots;
    size_t visited = 1;
    if (emptySlots == bucket.size()) {
        clearBucket();
    } else if (2 * emptySlots > bucket.size()) {
        // Close up the empty slots; each cluster moved here left half of
        // the bucket empty behind it, so the moves cost no more than the
        // takes that emptied them.
        size_t kept = 0;
        for (auto& m : bucket) {
            if (!m)
                continue;
            m->slot = static_cast<uint32_t>(kept);
            bucket[kept++] = std::move(m);
        }
        visited += bucket.size();
        bucket.resize(kept);
        first = 0;
        emptySlots = 0;
    } else {
        while (!bucket[first]) {
            ++first;
            ++visited;
        }
    }
    if (slots)
        *slots += visited;
    return r;
}

template <class T>
bool AgglomBuilder<T>::KdHelperNode::routesLow(Node const* cluster) const
{
    // The centre on the split axis alone, as box.center() forms it.
    return split >= (cluster->box.min[axis] + cluster->box.max[axis]) * T(0.5);
}

// A search here first tests the node's bounds, finds nothing in its empty
// bucket and nothing in the empty child, then tests the same bounds in the
// other child: it finds what a search there finds, with the same work. The
// bounds are compared bit for bit; a node's bounds and buckets change only
// in an insert or take through it, which then calls this after its child's.
template <class T>
inline void AgglomBuilder<T>::KdHelperNode::updateVia(KdHelperNode* visited)
{
    via = this;
    if (!low || !bucket.empty())
        return;
    // Without a bucket the count here is the children's sum: the visited
    // child's count tells whether either is empty without a look at the
    // other (of ordinary nodes, a cache line more on every level).
    KdHelperNode* other = nullptr;
    if (visited)
        other = visited->count == count ? visited : visited->count == 0 ? (visited == low.get() ? high : low).get()
                                                                         : nullptr;
    else
        other = low->count == 0 ? high.get() : high->count == 0 ? low.get() : nullptr;
    if (other)
        followIfSame(other);
}

template <class T>
void AgglomBuilder<T>::KdHelperNode::followIfSame(KdHelperNode* other)
{
    auto same = [](const auto& a, const auto& b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    if (same(centreBounds, other->centreBounds) && same(minHalf, other->minHalf) && same(maxArea, other->maxArea))
        via = other->via;
}

template <class T>
bool AgglomBuilder<T>::KdHelperNode::subdivide()
{
    if (low)
        return true;
    if (axis < 0 || !(cell.min[axis] < split && split < cell.max[axis]))
        return false;
    AABB<T> lo = cell, hi = cell;
    lo.max[axis] = split;
    hi.min[axis] = split;
    low = std::make_unique<KdHelperNode>(lo);
    high = std::make_unique<KdHelperNode>(hi);
    return true;
}

template <class T>
typename AgglomBuilder<T>::KdHelperNode::Placed AgglomBuilder<T>::KdHelperNode::place(Node const* cluster)
{
    Placed p;
    p.centre = cluster->box.center();
    for (int a = 0; a < 3; ++a)
        p.half[a] = halfExtent(cluster->box, a);
    p.area = cluster->box.surfaceArea();
    return p;
}

template <class T>
void AgglomBuilder<T>::KdHelperNode::insert(std::unique_ptr<Node const>&& cluster)
{
    const Placed p = place(cluster.get());
    insertPlaced(std::move(cluster), p);
}

template <class T>
void AgglomBuilder<T>::KdHelperNode::insertPlaced(std::unique_ptr<Node const>&& cluster, const Placed& p)
{
    const GableMath::Vec3<T>& c = p.centre;
    centreBounds.extend(c);
    for (int a = 0; a < 3; ++a)
        minHalf[a] = std::min(minHalf[a], p.half[a]);
    maxArea = std::max(maxArea, p.area);

    const bool sameCentre = count != 0 && !bucket.empty() && bucket[first] && bucket[first]->box.center() == c;
    if (!sameCentre && count != 0 && subdivide()) {
        KdHelperNode* target = split >= c[axis] ? low.get() : high.get();
        target->insertPlaced(std::move(cluster), p);
        if (!bucket.empty())
            target = nullptr;
        for (auto& member : bucket) {
            if (!member)
                continue;
            KdHelperNode* t = routesLow(member.get()) ? low.get() : high.get();
            t->insert(std::move(member));
        }
        clearBucket();
        index.reset();
        unindexable = false;
        ++count;
        updateVia(target);
        return;
    }
    appendToBucket(std::move(cluster));
    ++count;
    via = this;
}

template <class T>
std::unique_ptr<typename AgglomBuilder<T>::Node const> AgglomBuilder<T>::KdHelperNode::take(Node const* cluster,
                                                                                          size_t* slots)
{
    return takeAt(cluster, cluster->box.center(), slots);
}

template <class T>
std::unique_ptr<typename AgglomBuilder<T>::Node const>
AgglomBuilder<T>::KdHelperNode::takeAt(Node const* cluster, const GableMath::Vec3<T>& centre, size_t* slots)
{
    if (count == 0)
        return nullptr;
    if (holds(cluster)) {
        --count;
        std::unique_ptr<Node const> r = takeFromBucket(cluster, slots);
        updateVia(nullptr);
        return r;
    }
    if (low) {
        KdHelperNode* child = split >= centre[axis] ? low.get() : high.get();
        std::unique_ptr<Node const> r = child->takeAt(cluster, centre, slots);
        if (r) {
            --count;
            centreBounds = AABB<T>::unite(low->centreBounds, high->centreBounds);
            for (int a = 0; a < 3; ++a)
                minHalf[a] = std::min(low->minHalf[a], high->minHalf[a]);
            maxArea = std::max(low->maxArea, high->maxArea);
            updateVia(child);
        }
        return r;
    }
    return nullptr;
}

template <class T>
std::unique_ptr<typename AgglomBuilder<T>::Node const> AgglomBuilder<T>::KdHelperNode::takeFirst()
{
    if (!bucket.empty()) {
        index.reset();
        unindexable = true;
        return std::move(bucket[first]);
    }
    if (low) {
        std::unique_ptr<Node const> r = low->takeFirst();
        if (r)
            return r;
        return high->takeFirst();
    }
    return nullptr;
}

template <class T>
bool AgglomBuilder<T>::KdHelperNode::contains(Node const* cluster) const
{
    const KdHelperNode* cell = this;
    const GableMath::Vec3<T> c = cluster->box.center();
    while (cell) {
        if (cell->count == 0)
            return false;
        if (cell->holds(cluster))
            return true;
        if (cell->low && cell->split >= c[cell->axis])
            cell = cell->low.get();
        else if (cell->high && c[cell->axis] > cell->split)
            cell = cell->high.get();
        else
            return false;
    }
    return false;
}

// The bucket member of least dissimilarity to the cluster (the first in the
// bucket among equal ones) when that is less than *best, which it then
// becomes; null otherwise.
template <class T>
typename AgglomBuilder<T>::Node const* AgglomBuilder<T>::KdHelperNode::bestInBucket(Node const* cluster, T* best,
                                                                                    Work* work) const
{
    Node const* found = nullptr;
    const T area = cluster->box.surfaceArea();
    if (!index || !std::isfinite(area) || cluster->box.isEmpty()) {
        for (const auto& m : bucket) {
            if (!m || m.get() == cluster)
                continue;
            T d = dissimilarity(cluster, m.get());
            if (work)
                ++work->evaluations;
            if (d < *best) {
                *best = d;
                found = m.get();
                if (!(d > T(0)))
                    return found;
            }
        }
        return found;
    }
    auto consider = [&](Node const* m) {
        if (m == cluster)
            return;
        const T d = dissimilarity(cluster, m);
        if (work)
            ++work->evaluations;
        if (d < *best) {
            *best = d;
            found = m;
        } else if (found && d == *best && m->slot < found->slot) {
            found = m;
        }
    };
    size_t visited = 0;
    index->search(cluster, area, best, consider, &visited);
    if (work)
        work->indexCells += visited;
    return found;
}

template <class T>
typename AgglomBuilder<T>::Node const* AgglomBuilder<T>::KdHelperNode::findBestMatch(Node const* cluster, T* best,
                                                                                      Work* work) const
{
    if (via != this)
        return via->findBestMatch(cluster, best, work);
    // Dissimilarities are never negative: once a partner at 0 is known
    // nothing can be strictly better, and the first one found is kept.
    if (count == 0 || !(*best > T(0)))
        return nullptr;
    if (work)
        ++work->kdNodes;
    T E[3];
    for (int a = 0; a < 3; ++a) {
        T lo = cluster->box.min[a], hi = cluster->box.max[a];
        T e1 = std::max(hi, centreBounds.min[a]) - std::min(lo, centreBounds.min[a]);
        T e2 = std::max(hi, centreBounds.max[a]) - std::min(lo, centreBounds.max[a]);
        E[a] = std::min(e1, e2) + minHalf[a];
    }
    T S = E[0] * E[1] + E[1] * E[2] + E[2] * E[0];
    T L = T(2) * S - maxArea;
    if (!cluster->box.isEmpty())
        L -= cluster->box.surfaceArea();
    if (L >= *best)
        return nullptr;
    Node const* found = bestInBucket(cluster, best, work);
    if (found && !(*best > T(0)))
        return found;
    if (low && high) {
        const bool lowFirst = routesLow(cluster);
        Node const* r1 = (lowFirst ? low : high)->findBestMatch(cluster, best, work);
        Node const* r2 = (lowFirst ? high : low)->findBestMatch(cluster, best, work);
        if (r2)
            return r2;
        if (r1)
            return r1;
    }
    return found;
}

template <class T>
AgglomBuilder<T>::AgglomBuilder(const std::vector<Node const*>& leaves)
{
    AABB<T> box;
    for (Node const* n : leaves)
        box.extend(n->box);
    m_root = std::make_unique<KdHelperNode>(box);
    for (Node const* n : leaves)
        m_root->insert(std::unique_ptr<Node const>(n));
}

// Clusters of one box merge at no cost, less than any other merge, so they
// merge before the others; but while they wait each of them is the best
// match of all the rest, and every merge among them sends the rest to look
// for a partner anew: quadratic in their count (thousands of copies of one
// object placed at one spot). Each set of equal boxes becomes one balanced
// cluster first instead, in the place of its first member; the list is
// unchanged when no two boxes are equal.
template <class T>
void AgglomBuilder<T>::mergeEqualBoxes(std::vector<Node const*>& leaves, Work& work)
{
    const size_t n = leaves.size();
    if (n < 2)
        return;
    // The first leaf of each box, and for every leaf the leaf of its box
    // that came before it (or itself).
    std::unordered_map<AABB<T>, size_t, BoxHash<T>> first;
    first.reserve(n);
    std::vector<size_t> head(n);
    bool equal = false;
    for (size_t i = 0; i < n; ++i) {
        const AABB<T>& b = leaves[i]->box;
        head[i] = i;
        if (!(b == b)) // a box that is not a number equals no other
            continue;
        auto [it, inserted] = first.emplace(b, i);
        if (!inserted) {
            head[i] = it->second;
            equal = true;
        }
    }
    if (!equal)
        return;
    std::unordered_map<size_t, std::vector<Node const*>> members;
    for (size_t i = 0; i < n; ++i)
        if (head[i] != i) {
            auto& list = members[head[i]];
            if (list.empty())
                list.push_back(leaves[head[i]]);
            list.push_back(leaves[i]);
        }
    // A balanced binary tree over members [begin, end), in list order.
    std::function<Node const*(Node const* const*, size_t)> balanced = [&](Node const* const* m, size_t count) {
        if (count == 1)
            return m[0];
        auto* node = new Node();
        node->left.reset(balanced(m, count / 2));
        node->right.reset(balanced(m + count / 2, count - count / 2));
        node->box = AABB<T>::unite(node->left->box, node->right->box);
        ++work.merges;
        return static_cast<Node const*>(node);
    };
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
        if (head[i] != i)
            continue;
        auto it = members.find(i);
        leaves[kept++] = it == members.end() ? leaves[i] : balanced(it->second.data(), it->second.size());
    }
    leaves.resize(kept);
}

template <class T>
std::unique_ptr<typename AgglomBuilder<T>::Node const> AgglomBuilder<T>::cluster(std::vector<Node const*>& leaves,
                                                                                  const PrepareData& context,
                                                                                  bool stopEveryMerge, Work& work)
{
    if (leaves.empty())
        return nullptr;
    mergeEqualBoxes(leaves, work);
    if (leaves.size() == 1)
        return std::unique_ptr<Node const>(leaves.front());
    AgglomBuilder builder(leaves);
    KdHelperNode* root = builder.m_root.get();
    std::multimap<T, std::pair<Node const*, Node const*>> queue;
    auto enqueueBest = [&](Node const* n) {
        T best = std::numeric_limits<T>::max();
        ++work.searches;
        Node const* m = root->findBestMatch(n, &best, &work);
        if (m)
            queue.emplace(dissimilarity(n, m), std::make_pair(n, m));
    };
    // The clusters held by the kd tree, for the staleness test of queue
    // entries (the same answer as the tree's contains, in constant time).
    std::unordered_set<Node const*> live(leaves.begin(), leaves.end());
    bool stopped = context.stopRequested();
    if (!stopped)
        for (Node const* leaf : leaves)
            enqueueBest(leaf);
    bool firstMerge = true;
    while (!stopped && root->count > 1 && !queue.empty()) {
        if (stopEveryMerge || firstMerge) {
            if (context.stopRequested())
                break;
            firstMerge = false;
        }
        auto it = queue.begin();
        ++work.pops;
        Node const* a = it->second.first;
        Node const* b = it->second.second;
        queue.erase(it);
        if (!live.count(a))
            continue;
        if (live.count(b)) {
            auto nb = root->take(b, &work.slots);
            auto na = root->take(a, &work.slots);
            live.erase(a);
            live.erase(b);
            auto merged = std::make_unique<Node>();
            ++work.merges;
            merged->box = AABB<T>::unite(na->box, nb->box);
            merged->left = std::move(na);
            merged->right = std::move(nb);
            Node const* m = merged.get();
            live.insert(m);
            root->insert(std::move(merged));
            if (root->count < 2)
                break;
            enqueueBest(m);
        } else {
            enqueueBest(a);
        }
    }
    return root->takeFirst();
}

template <class T>
std::unique_ptr<typename AgglomBuilder<T>::Node const> AgglomBuilder<T>::build(const AABB<T>& box,
                                                                                const std::vector<int>& indices,
                                                                                const ObjectSource& source,
                                                                                const PrepareData& context, Work* work)
{
    std::vector<Node const*> leaves;
    leaves.reserve(indices.size());
    for (int p : indices) {
        AABB<T> b = source.primBoundingBox<T>(p, box);
        if (b.isEmpty())
            continue;
        auto* n = new Node();
        n->primitive = p;
        n->box = b;
        leaves.push_back(n);
    }
    Work counted;
    return cluster(leaves, context, true, work ? *work : counted);
}

template <class T>
std::unique_ptr<typename AgglomBuilder<T>::Node const> AgglomBuilder<T>::build(const ObjectSource& source,
                                                                                const PrepareData& context, Work* work)
{
    std::vector<Node const*> leaves;
    const uint32_t n = source.primCount();
    leaves.reserve(n);
    for (uint32_t p = 0; p < n; ++p) {
        auto* node = new Node();
        node->primitive = static_cast<int>(p);
        node->box = source.primBoundingBox<T>(static_cast<int>(p));
        leaves.push_back(node);
    }
    Work counted;
    return cluster(leaves, context, false, work ? *work : counted);
}

template <class T>
Object AgglomBuilder<T>::Node::build(const ObjectSource& source) const
{
    if (isLeaf())
        return source.createLeaf({primitive});
    Object result;
    InnerNode<T>* inner = newInnerNode<T>(result);
    Node const* lanes[4] = {nullptr, nullptr, nullptr, nullptr};
    auto fill = [&lanes](Node const* n, int first) {
        if (!n->isLeaf()) {
            lanes[first] = n->left.get();
            lanes[first + 1] = n->right.get();
        } else {
            lanes[first] = n;
        }
    };
    fill(left.get(), 0);
    fill(right.get(), 2);
    for (int i = 0; i < 4; ++i) {
        if (!lanes[i]) {
            inner->boxes.clearLane(i);
            continue;
        }
        inner->boxes.setLane(i, lanes[i]->box);
        inner->children[i] = lanes[i]->build(source);
    }
    return result;
}

template class AgglomBuilder<float>;
template class AgglomBuilder<double>;

} // namespace Arbor
