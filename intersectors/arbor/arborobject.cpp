#include "intersectors/arbor/arborobject.h"

#include <algorithm>

namespace Arbor {

namespace {

using PackF = PrebakedTrianglePack<float, 8>;
using PackD = PrebakedTrianglePack<double, 4>;

// Depth-first traversal of an inner node with an explicit stack. The lanes
// after the first are pushed with their entry and exit distances and tested
// against the ray's range only when they come up, after everything visited
// before them, as a recursive visit would.
template <class T, bool AnyHit>
bool collideInner(const InnerNode<T>* top, Ray* ray);

} // namespace

namespace {

template <class T, bool AnyHit>
bool collideInner(const InnerNode<T>* top, Ray* ray)
{
    struct Pending
    {
        const Object* object;
        double entry;
        double exit;
    };
    Pending stack[256];
    int size = 0;
    bool result = false;
    const Object* current = nullptr;
    const InnerNode<T>* node = top;
    for (;;) {
        if (node) {
            typename PackedAABB<T, 4>::BoxInt bi;
            if (node->boxes.rayIntersection(bi, *ray)) {
                for (int k = 3; k >= 1; --k) {
                    if (bi.order[k] < 0)
                        continue;
                    if (size == 256) {
                        // Deeper than any tree we build: finish that lane recursively.
                        if constexpr (AnyHit) {
                            if (node->children[bi.order[k]].occluded(ray))
                                return true;
                        } else {
                            result |= node->children[bi.order[k]].collide(ray);
                        }
                        continue;
                    }
                    stack[size++] = {&node->children[bi.order[k]], static_cast<double>(bi.entry[k]),
                                     static_cast<double>(bi.exit[k])};
                }
                current = &node->children[bi.order[0]];
            } else {
                current = nullptr;
            }
            node = nullptr;
        }
        if (current) {
            const int kind = current->kind();
            if (kind == InnerNode<T>::kind) {
                node = static_cast<const InnerNode<T>*>(current->payload());
                current = nullptr;
                continue;
            }
            if constexpr (AnyHit) {
                if (current->occluded(ray))
                    return true;
            } else {
                result |= current->collide(ray);
            }
            current = nullptr;
        }
        // Next pending lane still in range.
        while (size > 0) {
            const Pending& p = stack[--size];
            if (ray->tMinNum < p.exit * ray->tMinDen && p.entry * ray->hitDen < ray->tNum) {
                current = p.object;
                break;
            }
        }
        if (!current)
            return result;
    }
}

template <class Pack, bool AnyHit = false>
bool collidePacks(const Pack* packs, Ray* ray)
{
    bool result = false;
    for (const Pack* p = packs;; ++p) {
        result |= p->intersect(ray);
        if ((AnyHit && result) || p->last)
            break;
    }
    return result;
}

template <class Pack>
int packCount(const Pack* packs)
{
    int n = 1;
    while (!packs[n - 1].last)
        ++n;
    return n;
}

int instanceCount(Instance* const* list)
{
    int n = 0;
    while (list[n])
        ++n;
    return n;
}

} // namespace

bool Object::collide(Ray* ray) const
{
    switch (m_kind) {
    case InnerFloat:
        return collideInner<float, false>(static_cast<const InnerNode<float>*>(m_payload), ray);
    case InnerDouble:
        return collideInner<double, false>(static_cast<const InnerNode<double>*>(m_payload), ray);
    case PacksFloat:
        return collidePacks(static_cast<const PackF*>(m_payload), ray);
    case PacksDouble:
        return collidePacks(static_cast<const PackD*>(m_payload), ray);
    case Instances: {
        bool result = false;
        for (Instance* const* it = static_cast<Instance* const*>(m_payload); *it; ++it) {
            if (collideInstance(*it, ray)) {
                ray->hitInstance = *it;
                result = true;
            }
        }
        return result;
    }
    default:
        return false;
    }
}

bool Object::occluded(Ray* ray) const
{
    switch (m_kind) {
    case InnerFloat:
        return collideInner<float, true>(static_cast<const InnerNode<float>*>(m_payload), ray);
    case InnerDouble:
        return collideInner<double, true>(static_cast<const InnerNode<double>*>(m_payload), ray);
    case PacksFloat:
        return collidePacks<PackF, true>(static_cast<const PackF*>(m_payload), ray);
    case PacksDouble:
        return collidePacks<PackD, true>(static_cast<const PackD*>(m_payload), ray);
    case Instances:
        for (Instance* const* it = static_cast<Instance* const*>(m_payload); *it; ++it) {
            if (collideInstance(*it, ray)) {
                ray->hitInstance = *it;
                return true;
            }
        }
        return false;
    default:
        return false;
    }
}

void Object::reset()
{
    switch (m_kind) {
    case InnerFloat:
        delete static_cast<InnerNode<float>*>(m_payload);
        break;
    case InnerDouble:
        delete static_cast<InnerNode<double>*>(m_payload);
        break;
    case PacksFloat:
        delete[] static_cast<PackF*>(m_payload);
        break;
    case PacksDouble:
        delete[] static_cast<PackD*>(m_payload);
        break;
    case Instances:
        delete[] static_cast<Instance**>(m_payload);
        break;
    default:
        break;
    }
    m_payload = nullptr;
    m_kind = Empty;
}

int Object::maxDepth(int depth) const
{
    const Object* children = nullptr;
    if (m_kind == InnerFloat)
        children = static_cast<const InnerNode<float>*>(m_payload)->children;
    else if (m_kind == InnerDouble)
        children = static_cast<const InnerNode<double>*>(m_payload)->children;
    else
        return m_kind == Empty ? 0 : 1;
    int d = depth;
    for (int i = 0; i < 4; ++i)
        d = std::max(d, children[i].maxDepth(depth + 1));
    return d;
}

int Object::sumDepth(int depth) const
{
    const Object* children = nullptr;
    if (m_kind == InnerFloat)
        children = static_cast<const InnerNode<float>*>(m_payload)->children;
    else if (m_kind == InnerDouble)
        children = static_cast<const InnerNode<double>*>(m_payload)->children;
    else
        return m_kind == Empty ? 0 : 1;
    int s = depth;
    for (int i = 0; i < 4; ++i)
        s += children[i].sumDepth(depth + 1);
    return s;
}

int Object::memSize() const
{
    switch (m_kind) {
    case InnerFloat: {
        auto* n = static_cast<const InnerNode<float>*>(m_payload);
        int s = static_cast<int>(sizeof(InnerNode<float>));
        for (const auto& c : n->children)
            s += c.memSize();
        return s;
    }
    case InnerDouble: {
        auto* n = static_cast<const InnerNode<double>*>(m_payload);
        int s = static_cast<int>(sizeof(InnerNode<double>));
        for (const auto& c : n->children)
            s += c.memSize();
        return s;
    }
    case PacksFloat:
        return packCount(static_cast<const PackF*>(m_payload)) * static_cast<int>(sizeof(PackF));
    case PacksDouble:
        return packCount(static_cast<const PackD*>(m_payload)) * static_cast<int>(sizeof(PackD));
    case Instances:
        return instanceCount(static_cast<Instance* const*>(m_payload)) * static_cast<int>(sizeof(Instance*));
    default:
        return 0;
    }
}

int Object::leafSize() const
{
    switch (m_kind) {
    case PacksFloat:
        return packCount(static_cast<const PackF*>(m_payload));
    case PacksDouble:
        return packCount(static_cast<const PackD*>(m_payload));
    case Instances:
        return instanceCount(static_cast<Instance* const*>(m_payload));
    default:
        return 0;
    }
}

} // namespace Arbor
