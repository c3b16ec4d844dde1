#include "intersectors/arbor/arborobject.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>
#include <type_traits>

namespace Arbor {

namespace {

using PackF = PrebakedTrianglePack<float, 8>;
using PackD = PrebakedTrianglePack<double, 4>;

// The box test of a four-wide node with the ray's values kept in vector
// registers for the whole traversal; the same operations as
// PackedAABB::rayIntersection. The far bound is reloaded after every hit.
template <class T>
struct NodeTester;

// The ends of the ray's range as plain numbers, rounded outwards: the box
// test only has to be conservative, and a division per hit is cheaper than
// two products per node. A range end that is not a number leaves that end
// open (NaN lanes of max and min give the other operand).
inline double lowerRangeEnd(double num, double den) { return num / den; }
inline double upperRangeEnd(double num, double den) { return den == 0.0 ? HUGE_VAL : num / den; }
inline float roundDown(double v)
{
    float f = static_cast<float>(v);
    return static_cast<double>(f) > v ? std::nextafter(f, -HUGE_VALF) : f;
}
inline float roundUp(double v)
{
    float f = static_cast<float>(v);
    return static_cast<double>(f) < v ? std::nextafter(f, HUGE_VALF) : f;
}

template <>
struct NodeTester<float>
{
    __m128 ox, oy, oz, rx, ry, rz, sx, sy, sz;
    __m128 tmin, tmax;
    float tmaxScalar = 0.f;
    const Ray* ray;

    explicit NodeTester(const Ray& r) : ray(&r)
    {
        const __m128 sign = ArborDetail::signMaskF();
        ox = _mm_set1_ps(r.originF.x);
        oy = _mm_set1_ps(r.originF.y);
        oz = _mm_set1_ps(r.originF.z);
        rx = _mm_set1_ps(r.inverseDirectionF.x);
        ry = _mm_set1_ps(r.inverseDirectionF.y);
        rz = _mm_set1_ps(r.inverseDirectionF.z);
        sx = _mm_and_ps(rx, sign);
        sy = _mm_and_ps(ry, sign);
        sz = _mm_and_ps(rz, sign);
        tmin = _mm_set1_ps(roundDown(lowerRangeEnd(r.tMinNum, r.tMinDen)));
        reload();
    }
    void reload()
    {
        tmaxScalar = roundUp(upperRangeEnd(ray->tNum, ray->hitDen));
        tmax = _mm_set1_ps(tmaxScalar);
    }
    // Hit mask; entry distances into entry[4]. A lane is hit when its slab
    // interval meets the ray's range; NaN distances never hit.
    int test(const PackedAABB<float, 4>& b, float* entryOut) const
    {
        const __m128 hxs = _mm_xor_ps(_mm_load_ps(b.hx), sx);
        const __m128 hys = _mm_xor_ps(_mm_load_ps(b.hy), sy);
        const __m128 hzs = _mm_xor_ps(_mm_load_ps(b.hz), sz);
        const __m128 dx = _mm_sub_ps(_mm_load_ps(b.cx), ox);
        const __m128 dy = _mm_sub_ps(_mm_load_ps(b.cy), oy);
        const __m128 dz = _mm_sub_ps(_mm_load_ps(b.cz), oz);
        const __m128 nx = _mm_mul_ps(_mm_sub_ps(dx, hxs), rx), fx = _mm_mul_ps(_mm_add_ps(dx, hxs), rx);
        const __m128 ny = _mm_mul_ps(_mm_sub_ps(dy, hys), ry), fy = _mm_mul_ps(_mm_add_ps(dy, hys), ry);
        const __m128 nz = _mm_mul_ps(_mm_sub_ps(dz, hzs), rz), fz = _mm_mul_ps(_mm_add_ps(dz, hzs), rz);
        const __m128 entry =
            _mm_mul_ps(_mm_max_ps(nz, _mm_max_ps(ny, nx)), _mm_set1_ps(ArborDetail::lowerScale<float>()));
        const __m128 exit =
            _mm_mul_ps(_mm_min_ps(fz, _mm_min_ps(fy, fx)), _mm_set1_ps(ArborDetail::upperScale<float>()));
        const __m128 hit = _mm_cmple_ps(_mm_max_ps(tmin, entry), _mm_min_ps(tmax, exit));
        _mm_store_ps(entryOut, entry);
        return _mm_movemask_ps(hit);
    }
    // Whether a lane pushed earlier with this entry distance still meets
    // the range, which a hit since may have shortened.
    bool inRange(float entry) const { return entry <= tmaxScalar; }
};

template <>
struct NodeTester<double>
{
    __m256d ox, oy, oz, rx, ry, rz, sx, sy, sz;
    __m256d tmin, tmax;
    double tmaxScalar = 0.0;
    const Ray* ray;

    explicit NodeTester(const Ray& r) : ray(&r)
    {
        const __m256d sign = ArborDetail::signMaskD();
        ox = _mm256_set1_pd(r.origin.x);
        oy = _mm256_set1_pd(r.origin.y);
        oz = _mm256_set1_pd(r.origin.z);
        rx = _mm256_set1_pd(r.inverseDirection.x);
        ry = _mm256_set1_pd(r.inverseDirection.y);
        rz = _mm256_set1_pd(r.inverseDirection.z);
        sx = _mm256_and_pd(rx, sign);
        sy = _mm256_and_pd(ry, sign);
        sz = _mm256_and_pd(rz, sign);
        // One rounding step outwards for the quotient's own rounding.
        tmin = _mm256_set1_pd(std::nextafter(lowerRangeEnd(r.tMinNum, r.tMinDen), -HUGE_VAL));
        reload();
    }
    void reload()
    {
        tmaxScalar = std::nextafter(upperRangeEnd(ray->tNum, ray->hitDen), HUGE_VAL);
        tmax = _mm256_set1_pd(tmaxScalar);
    }
    int test(const PackedAABB<double, 4>& b, double* entryOut) const
    {
        const __m256d hxs = _mm256_xor_pd(_mm256_load_pd(b.hx), sx);
        const __m256d hys = _mm256_xor_pd(_mm256_load_pd(b.hy), sy);
        const __m256d hzs = _mm256_xor_pd(_mm256_load_pd(b.hz), sz);
        const __m256d dx = _mm256_sub_pd(_mm256_load_pd(b.cx), ox);
        const __m256d dy = _mm256_sub_pd(_mm256_load_pd(b.cy), oy);
        const __m256d dz = _mm256_sub_pd(_mm256_load_pd(b.cz), oz);
        const __m256d nx = _mm256_mul_pd(_mm256_sub_pd(dx, hxs), rx), fx = _mm256_mul_pd(_mm256_add_pd(dx, hxs), rx);
        const __m256d ny = _mm256_mul_pd(_mm256_sub_pd(dy, hys), ry), fy = _mm256_mul_pd(_mm256_add_pd(dy, hys), ry);
        const __m256d nz = _mm256_mul_pd(_mm256_sub_pd(dz, hzs), rz), fz = _mm256_mul_pd(_mm256_add_pd(dz, hzs), rz);
        const __m256d entry = _mm256_mul_pd(_mm256_max_pd(nz, _mm256_max_pd(ny, nx)),
                                            _mm256_set1_pd(ArborDetail::lowerScale<double>()));
        const __m256d exit = _mm256_mul_pd(_mm256_min_pd(fz, _mm256_min_pd(fy, fx)),
                                           _mm256_set1_pd(ArborDetail::upperScale<double>()));
        const __m256d hit =
            _mm256_cmp_pd(_mm256_max_pd(tmin, entry), _mm256_min_pd(tmax, exit), _CMP_LE_OQ);
        _mm256_store_pd(entryOut, entry);
        return _mm256_movemask_pd(hit);
    }
    bool inRange(double entry) const { return entry <= tmaxScalar; }
};

template <class Pack, bool AnyHit = false>
bool collidePacks(const Pack* packs, Ray* ray);

// The first two cache lines of a node block or pack array: a node's boxes,
// or the start of a pack's corners.
inline void prefetchBlock(const void* p)
{
    _mm_prefetch(static_cast<const char*>(p), _MM_HINT_T0);
    _mm_prefetch(static_cast<const char*>(p) + 64, _MM_HINT_T0);
}
// A child's first block: a node's two lines, or the corners of a leaf's
// first pack, which a test reads whole.
template <int PackKind, int PackLines>
inline void prefetchChild(const Object& child)
{
    const char* p = static_cast<const char*>(child.payload());
    prefetchBlock(p);
    if (child.kind() == PackKind)
        for (int l = 2; l < PackLines; ++l)
            _mm_prefetch(p + 64 * l, _MM_HINT_T0);
}
template <class Pack, bool AnyHit, class Sheared>
bool collidePacks(const Pack* packs, Ray* ray, const Sheared& sheared);

// Depth-first traversal with an explicit stack. Of the lanes a node's box
// test hits, the one with the nearest entry is visited first and the others
// are pushed, farthest first; a pushed lane is visited only when its entry
// still lies in front of the current hit when it comes up. Each hit lowers
// the far bound, so lanes wholly behind it are skipped. Only the order of
// the visits depends on the entry distances, never which hit is reported
// (up to exact ties).
template <class T, bool AnyHit>
bool collideInner(const InnerNode<T>* top, Ray* ray)
{
    using Pack = std::conditional_t<sizeof(T) == 4, PrebakedTrianglePack<float, 8>, PrebakedTrianglePack<double, 4>>;
    constexpr int packKind = sizeof(T) == 4 ? Object::PacksFloat : Object::PacksDouble;
    constexpr int packLines = static_cast<int>((offsetof(Pack, last) + 64) / 64);
    struct Pending
    {
        const Object* object;
        T entry;
    };
    constexpr int kStack = 192;
    Pending stack[kStack];
    int size = 0;
    bool result = false;
    NodeTester<T> tester(*ray);
    const ArborDetail::ShearedRay<T> sheared(*ray);
    alignas(32) T entry[4];
    const InnerNode<T>* node = top;
    for (;;) {
        const Object* current = nullptr;
        {
            int mask = tester.test(node->boxes, entry);
            if (mask) {
                const int first = __builtin_ctz(static_cast<unsigned>(mask));
                mask &= mask - 1;
                if (!mask) {
                    current = &node->children[first];
                } else {
                    const int second = __builtin_ctz(static_cast<unsigned>(mask));
                    mask &= mask - 1;
                    if (!mask && size < kStack) {
                        // Two lanes, the common case: the farther one waits,
                        // its block loading meanwhile.
                        const bool swap = entry[second] < entry[first];
                        const int nearLane = swap ? second : first, farLane = swap ? first : second;
                        prefetchChild<packKind, packLines>(node->children[farLane]);
                        stack[size++] = {&node->children[farLane], entry[farLane]};
                        current = &node->children[nearLane];
                    } else {
                        // Two to four lanes, sorted by entry with the nearest last.
                        int lanes[4] = {first, 0, 0, 0};
                        int count = 1;
                        mask |= 1 << second;
                        while (mask) {
                            const int l = __builtin_ctz(static_cast<unsigned>(mask));
                            mask &= mask - 1;
                            int k = count++;
                            while (k > 0 && entry[lanes[k - 1]] < entry[l]) {
                                lanes[k] = lanes[k - 1];
                                --k;
                            }
                            lanes[k] = l;
                        }
                        if (size + count > kStack) {
                            // Deeper than any tree we build: finish this node recursively.
                            for (int k = count - 1; k >= 0; --k) {
                                if constexpr (AnyHit) {
                                    if (node->children[lanes[k]].occluded(ray))
                                        return true;
                                } else if (node->children[lanes[k]].collide(ray)) {
                                    result = true;
                                }
                            }
                            tester.reload();
                        } else {
                            // The waiting lanes' blocks load while the nearest one is visited.
                            for (int k = 0; k < count - 1; ++k) {
                                prefetchChild<packKind, packLines>(node->children[lanes[k]]);
                                stack[size++] = {&node->children[lanes[k]], entry[lanes[k]]};
                            }
                            current = &node->children[lanes[count - 1]];
                        }
                    }
                }
            }
            node = nullptr;
        }
        // Leaves and pending lanes until the next inner node.
        for (;;) {
            if (!current) {
                while (size > 0) {
                    const Pending& p = stack[--size];
                    if (tester.inRange(p.entry)) {
                        current = p.object;
                        break;
                    }
                }
                if (!current)
                    return result;
            }
            const int kind = current->kind();
            if (kind == InnerNode<T>::kind) {
                node = static_cast<const InnerNode<T>*>(current->payload());
                break;
            }
            bool hit;
            if (kind == packKind)
                hit = collidePacks<Pack, AnyHit>(static_cast<const Pack*>(current->payload()), ray, sheared);
            else
                hit = AnyHit ? current->occluded(ray) : current->collide(ray);
            if (hit) {
                if constexpr (AnyHit)
                    return true;
                result = true;
                tester.reload();
            }
            current = nullptr;
        }
    }
}

template <class Pack, bool AnyHit, class Sheared>
bool collidePacks(const Pack* packs, Ray* ray, const Sheared& sheared)
{
    bool result = false;
    for (const Pack* p = packs;; ++p) {
        result |= p->intersect(ray, sheared);
        if ((AnyHit && result) || p->last)
            break;
    }
    return result;
}

template <class Pack, bool AnyHit>
bool collidePacks(const Pack* packs, Ray* ray)
{
    using T = std::remove_cv_t<std::remove_reference_t<decltype(packs->p0x[0])>>;
    return collidePacks<Pack, AnyHit>(packs, ray, ArborDetail::ShearedRay<T>(*ray));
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
    switch (kind()) {
    case InnerFloat:
        return collideInner<float, false>(static_cast<const InnerNode<float>*>(payload()), ray);
    case InnerDouble:
        return collideInner<double, false>(static_cast<const InnerNode<double>*>(payload()), ray);
    case PacksFloat:
        return collidePacks(static_cast<const PackF*>(payload()), ray);
    case PacksDouble:
        return collidePacks(static_cast<const PackD*>(payload()), ray);
    case Instances: {
        bool result = false;
        for (Instance* const* it = static_cast<Instance* const*>(payload()); *it; ++it) {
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
    switch (kind()) {
    case InnerFloat:
        return collideInner<float, true>(static_cast<const InnerNode<float>*>(payload()), ray);
    case InnerDouble:
        return collideInner<double, true>(static_cast<const InnerNode<double>*>(payload()), ray);
    case PacksFloat:
        return collidePacks<PackF, true>(static_cast<const PackF*>(payload()), ray);
    case PacksDouble:
        return collidePacks<PackD, true>(static_cast<const PackD*>(payload()), ray);
    case Instances:
        for (Instance* const* it = static_cast<Instance* const*>(payload()); *it; ++it) {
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
    // A borrowed payload lives in an arena that frees it; only what its
    // children own is freed here.
    const bool own = !borrowed();
    switch (kind()) {
    case InnerFloat: {
        auto* n = static_cast<InnerNode<float>*>(payload());
        if (own)
            delete n;
        else
            for (Object& c : n->children)
                c.reset();
        break;
    }
    case InnerDouble: {
        auto* n = static_cast<InnerNode<double>*>(payload());
        if (own)
            delete n;
        else
            for (Object& c : n->children)
                c.reset();
        break;
    }
    case PacksFloat:
        if (own)
            delete[] static_cast<PackF*>(payload());
        break;
    case PacksDouble:
        if (own)
            delete[] static_cast<PackD*>(payload());
        break;
    case Instances:
        if (own)
            ::operator delete[](payload(), std::align_val_t(16));
        break;
    default:
        break;
    }
    m_bits = 0;
}

Instance** newInstanceList(size_t count, Object& handle)
{
    const size_t bytes = count * sizeof(Instance*);
    if (void* p = arenaAllocate(bytes, 16)) {
        handle = Object(p, Object::Instances, true);
        return static_cast<Instance**>(p);
    }
    void* p = ::operator new[](bytes, std::align_val_t(16));
    handle = Object(p, Object::Instances);
    return static_cast<Instance**>(p);
}

int Object::maxDepth(int depth) const
{
    const Object* children = nullptr;
    if (kind() == InnerFloat)
        children = static_cast<const InnerNode<float>*>(payload())->children;
    else if (kind() == InnerDouble)
        children = static_cast<const InnerNode<double>*>(payload())->children;
    else
        return kind() == Empty ? 0 : 1;
    int d = depth;
    for (int i = 0; i < 4; ++i)
        d = std::max(d, children[i].maxDepth(depth + 1));
    return d;
}

int Object::sumDepth(int depth) const
{
    const Object* children = nullptr;
    if (kind() == InnerFloat)
        children = static_cast<const InnerNode<float>*>(payload())->children;
    else if (kind() == InnerDouble)
        children = static_cast<const InnerNode<double>*>(payload())->children;
    else
        return kind() == Empty ? 0 : 1;
    int s = depth;
    for (int i = 0; i < 4; ++i)
        s += children[i].sumDepth(depth + 1);
    return s;
}

int Object::memSize() const
{
    switch (kind()) {
    case InnerFloat: {
        auto* n = static_cast<const InnerNode<float>*>(payload());
        int s = static_cast<int>(sizeof(InnerNode<float>));
        for (const auto& c : n->children)
            s += c.memSize();
        return s;
    }
    case InnerDouble: {
        auto* n = static_cast<const InnerNode<double>*>(payload());
        int s = static_cast<int>(sizeof(InnerNode<double>));
        for (const auto& c : n->children)
            s += c.memSize();
        return s;
    }
    case PacksFloat:
        return packCount(static_cast<const PackF*>(payload())) * static_cast<int>(sizeof(PackF));
    case PacksDouble:
        return packCount(static_cast<const PackD*>(payload())) * static_cast<int>(sizeof(PackD));
    case Instances:
        return instanceCount(static_cast<Instance* const*>(payload())) * static_cast<int>(sizeof(Instance*));
    default:
        return 0;
    }
}

int Object::leafSize() const
{
    switch (kind()) {
    case PacksFloat:
        return packCount(static_cast<const PackF*>(payload()));
    case PacksDouble:
        return packCount(static_cast<const PackD*>(payload()));
    case Instances:
        return instanceCount(static_cast<Instance* const*>(payload()));
    default:
        return 0;
    }
}

} // namespace Arbor
