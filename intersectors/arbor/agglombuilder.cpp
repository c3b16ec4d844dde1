#include "intersectors/arbor/agglombuilder.h"

#include "core/preparedata.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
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

// Buckets of more members than this keep an index by area.
constexpr size_t kIndexedBucket = 64;

template <class T>
void AgglomBuilder<T>::KdHelperNode::appendToBucket(std::unique_ptr<Node const>&& cluster)
{
    Node const* c = cluster.get();
    bucket.push_back(std::move(cluster));
    if (unindexable)
        return;
    const T area = c->box.surfaceArea();
    if (!std::isfinite(area)) {
        unindexable = true;
        byArea.reset();
        return;
    }
    if (byArea) {
        byArea->emplace(area, c);
    } else if (bucket.size() > kIndexedBucket) {
        byArea = std::make_unique<std::multimap<T, Node const*>>();
        for (const auto& m : bucket) {
            if (!m)
                continue;
            const T a = m->box.surfaceArea();
            if (!std::isfinite(a)) {
                unindexable = true;
                byArea.reset();
                return;
            }
            byArea->emplace(a, m.get());
        }
    }
}

template <class T>
bool AgglomBuilder<T>::KdHelperNode::before(Node const* x, Node const* y) const
{
    for (const auto& m : bucket) {
        if (m.get() == x)
            return true;
        if (m.get() == y)
            return false;
    }
    return false;
}

template <class T>
bool AgglomBuilder<T>::KdHelperNode::routesLow(Node const* cluster) const
{
    return split >= cluster->box.center()[axis];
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
void AgglomBuilder<T>::KdHelperNode::insert(std::unique_ptr<Node const>&& cluster)
{
    GableMath::Vec3<T> c = cluster->box.center();
    centreBounds.extend(c);
    for (int a = 0; a < 3; ++a)
        minHalf[a] = std::min(minHalf[a], halfExtent(cluster->box, a));
    maxArea = std::max(maxArea, cluster->box.surfaceArea());

    if (count != 0 && !bucket.empty() && bucket.front() && bucket.front()->box.center() == c) {
        appendToBucket(std::move(cluster));
    } else if (count != 0 && subdivide()) {
        KdHelperNode* target = routesLow(cluster.get()) ? low.get() : high.get();
        target->insert(std::move(cluster));
        for (auto& member : bucket) {
            if (!member)
                continue;
            KdHelperNode* t = routesLow(member.get()) ? low.get() : high.get();
            t->insert(std::move(member));
        }
        bucket.clear();
        byArea.reset();
        unindexable = false;
    } else {
        appendToBucket(std::move(cluster));
    }
    ++count;
}

template <class T>
std::unique_ptr<typename AgglomBuilder<T>::Node const> AgglomBuilder<T>::KdHelperNode::take(Node const* cluster)
{
    if (count == 0)
        return nullptr;
    for (auto it = bucket.begin(); it != bucket.end(); ++it) {
        if (it->get() == cluster) {
            std::unique_ptr<Node const> r = std::move(*it);
            bucket.erase(it);
            if (byArea) {
                auto [lo, hi] = byArea->equal_range(r->box.surfaceArea());
                for (auto e = lo; e != hi; ++e)
                    if (e->second == cluster) {
                        byArea->erase(e);
                        break;
                    }
            }
            --count;
            return r;
        }
    }
    if (low) {
        KdHelperNode* child = routesLow(cluster) ? low.get() : high.get();
        std::unique_ptr<Node const> r = child->take(cluster);
        if (r) {
            --count;
            centreBounds = AABB<T>::unite(low->centreBounds, high->centreBounds);
            for (int a = 0; a < 3; ++a)
                minHalf[a] = std::min(low->minHalf[a], high->minHalf[a]);
            maxArea = std::max(low->maxArea, high->maxArea);
        }
        return r;
    }
    return nullptr;
}

template <class T>
std::unique_ptr<typename AgglomBuilder<T>::Node const> AgglomBuilder<T>::KdHelperNode::takeFirst()
{
    if (!bucket.empty()) {
        byArea.reset();
        unindexable = true;
        return std::move(bucket.front());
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
        for (const auto& m : cell->bucket)
            if (m.get() == cluster)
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
                                                                                    size_t* evaluations) const
{
    Node const* found = nullptr;
    const T area = cluster->box.surfaceArea();
    if (!byArea || !std::isfinite(area)) {
        for (const auto& m : bucket) {
            if (!m || m.get() == cluster)
                continue;
            T d = dissimilarity(cluster, m.get());
            if (evaluations)
                ++*evaluations;
            if (d < *best) {
                *best = d;
                found = m.get();
                if (!(d > T(0)))
                    return found;
            }
        }
        return found;
    }
    // A merge adds at least the difference of the two areas: a member whose
    // area differs from the cluster's by more than the best dissimilarity
    // (with a margin for the rounding of both) cannot match better, nor can
    // any member further out in area.
    auto within = [&](T memberArea) {
        const T gap = memberArea > area ? memberArea - area : area - memberArea;
        const T margin = T(16) * std::numeric_limits<T>::epsilon() * std::max(memberArea, area);
        return !(gap > *best + margin);
    };
    auto consider = [&](Node const* m) {
        if (m == cluster)
            return;
        const T d = dissimilarity(cluster, m);
        if (evaluations)
            ++*evaluations;
        if (d < *best) {
            *best = d;
            found = m;
        } else if (found && d == *best && before(m, found)) {
            found = m;
        }
    };
    const auto start = byArea->lower_bound(area);
    for (auto it = start; it != byArea->end() && within(it->first); ++it)
        consider(it->second);
    for (auto it = start; it != byArea->begin();) {
        --it;
        if (!within(it->first))
            break;
        consider(it->second);
    }
    return found;
}

template <class T>
typename AgglomBuilder<T>::Node const* AgglomBuilder<T>::KdHelperNode::findBestMatch(Node const* cluster, T* best,
                                                                                      size_t* evaluations) const
{
    // Dissimilarities are never negative: once a partner at 0 is known
    // nothing can be strictly better, and the first one found is kept.
    if (count == 0 || !(*best > T(0)))
        return nullptr;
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
    Node const* found = bestInBucket(cluster, best, evaluations);
    if (found && !(*best > T(0)))
        return found;
    if (low && high) {
        const bool lowFirst = routesLow(cluster);
        Node const* r1 = (lowFirst ? low : high)->findBestMatch(cluster, best, evaluations);
        Node const* r2 = (lowFirst ? high : low)->findBestMatch(cluster, best, evaluations);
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
        Node const* m = root->findBestMatch(n, &best, &work.evaluations);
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
            auto nb = root->take(b);
            auto na = root->take(a);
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
