#pragma once

#include "intersectors/arbor/packedaabb.h"
#include "intersectors/arbor/prebakedtrianglepack.h"
#include "intersectors/arbor/treearena.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

class AbstractGeometry;
class Instance;
class Mesh;
class Ray;

namespace Arbor {

// Precision of a hierarchy: boxes and triangle packs in float or double.
enum Precision : int
{
    Single = 0,
    Double = 1,
};

// A node handle: a payload and its kind. The handle owns its payload alone;
// moving it moves the ownership.
//   0 empty, 1 and 2 inner nodes (float and double boxes), 3 and 4 leaves
//   of float and double triangle packs, 5 a leaf of a double pack of paired
//   triangles (PairedTrianglePack), 6 a leaf of one placed instance (its
//   record alone). Several instances make a node with a lane for each (see
//   newInstanceLeaf).
class Object
{
public:
    enum Kind : int
    {
        Empty = 0,
        InnerFloat = 1,
        InnerDouble = 2,
        PacksFloat = 3,
        PacksDouble = 4,
        PairsDouble = 5,
        SingleInstance = 6,
    };

    Object() = default;
    // The payload must be aligned to at least 16 bytes (the allocation
    // helpers below see to it); its low bits carry the kind and whether the
    // handle owns the payload or only borrows it from a tree arena.
    Object(void* payload, int kind, bool borrowed = false)
        : m_bits(reinterpret_cast<uintptr_t>(payload) | static_cast<uintptr_t>(kind) | (borrowed ? kBorrowed : 0))
    {
        assert((reinterpret_cast<uintptr_t>(payload) & kLowBits) == 0 && kind >= 0 && kind <= int(kKindMask));
    }
    Object(Object&& o) noexcept : m_bits(o.m_bits) { o.m_bits = 0; }
    Object& operator=(Object&& o) noexcept
    {
        if (this != &o) {
            reset();
            m_bits = o.m_bits;
            o.m_bits = 0;
        }
        return *this;
    }
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    ~Object() { reset(); }

    int kind() const { return kindOf(m_bits); }
    void* payload() const { return payloadOf(m_bits); }
    // The handle's one word, and its parts: a traversal keeps the word of a
    // lane it will visit later, so that the visit need not load it again.
    uintptr_t word() const { return m_bits; }
    static int kindOf(uintptr_t word) { return static_cast<int>(word & kKindMask); }
    static void* payloadOf(uintptr_t word) { return reinterpret_cast<void*>(word & ~kLowBits); }
    bool borrowed() const { return (m_bits & kBorrowed) != 0; }

    bool collide(Ray* ray) const;
    // Stops at the first hit within the ray's range (which it writes into
    // the ray); for shadow and visibility rays.
    bool occluded(Ray* ray) const;
    // The same for a tree small enough to stay in the first-level cache:
    // its traversal issues no prefetches, and picks the lanes to visit by
    // branches, which the few paths through such a tree train.
    bool collideResident(Ray* ray) const;
    bool occludedResident(Ray* ray) const;
    // The same for a ray that follows one of nearly the same origin and
    // direction (a camera's neighbouring rays): its traversal picks the
    // lanes to visit by branches, which the rays before it have trained.
    bool collideCoherent(Ray* ray) const;
    bool occludedCoherent(Ray* ray) const;
    void reset();

    int maxDepth(int depth) const;
    int sumDepth(int depth) const;
    int memSize() const;
    int leafSize() const;

private:
    // One word per handle, so that a float node's four handles share a cache
    // line with nothing else and the whole node fits in two lines.
    static constexpr uintptr_t kKindMask = 7;
    static constexpr uintptr_t kBorrowed = 8;
    static constexpr uintptr_t kLowBits = 15;
    uintptr_t m_bits = 0;
};

// The block of a four-wide inner node: the children's boxes, then their
// handles; aligned to a cache line. The boxes are floats in both kinds of
// node, so that every node is exactly two lines (96 bytes of boxes, 32 of
// handles). A double node's boxes are the double boxes rounded outwards,
// tested in double against the ray's double values (the conversion of a
// float to a double is exact), so that a double tree finds every hit its
// double triangles hold; the outward rounding only makes a box a float step
// larger, which for a box near the origin is far below its size.
template <class T>
struct alignas(64) InnerNode
{
    PackedAABB<float, 4> boxes;
    Object children[4];

    static constexpr int kind = sizeof(T) == 4 ? Object::InnerFloat : Object::InnerDouble;
};
static_assert(sizeof(Object) == sizeof(void*));
static_assert(sizeof(InnerNode<float>) == 128 && sizeof(InnerNode<double>) == 128);

// Storage of nodes and leaves: from the tree arena in scope on this thread
// (see treearena.h), borrowed by the handle, or from the heap, owned by it.
namespace ObjectDetail {
constexpr size_t payloadAlignment(size_t a) { return a < 16 ? 16 : a; }
} // namespace ObjectDetail

template <class T>
inline InnerNode<T>* newInnerNode(Object& handle)
{
    InnerNode<T>* node;
    if (void* p = arenaAllocate(sizeof(InnerNode<T>), alignof(InnerNode<T>))) {
        node = new (p) InnerNode<T>();
        handle = Object(node, InnerNode<T>::kind, true);
    } else {
        node = new InnerNode<T>();
        handle = Object(node, InnerNode<T>::kind);
    }
    return node;
}

// Leaves of triangle packs: a contiguous aligned array whose last pack has
// the last flag, followed by `extra` bytes (aligned like a pointer) that
// belong to the leaf, such as the lists of instances of its mixed packs.
template <class Pack>
inline Pack* newPacks(unsigned count, int kind, Object& handle, size_t extra = 0)
{
    static_assert(alignof(Pack) >= 16 && std::is_trivially_destructible_v<Pack>);
    const size_t bytes = sizeof(Pack) * count + extra;
    void* p = arenaAllocate(bytes, alignof(Pack));
    const bool borrowed = p != nullptr;
    if (!borrowed)
        p = ::operator new(bytes, std::align_val_t(alignof(Pack)));
    Pack* packs = static_cast<Pack*>(p);
    for (unsigned i = 0; i < count; ++i)
        new (packs + i) Pack();
    handle = Object(packs, kind, borrowed);
    return packs;
}
// Frees a leaf of packs that newPacks took from the heap.
template <class Pack>
inline void deletePacks(Pack* packs)
{
    ::operator delete(static_cast<void*>(packs), std::align_val_t(alignof(Pack)));
}

// An instance of an instance leaf with what a ray needs to reach its
// geometry, copied from it when the leaf is made: a ray that reaches the
// instance reads its placement from the leaf rather than from an instance
// object elsewhere in memory.
struct alignas(16) PlacedInstance
{
    double inverse[9]; // the inverse of the linear part, row-major (column-vector form)
    double translation[3];
    const AbstractGeometry* geometry = nullptr;
    Instance* instance = nullptr;
    // The geometry when it is a mesh: a ray goes straight to the mesh's tree,
    // as the mesh's own queries would take it, without the calls between.
    const Mesh* mesh = nullptr;
    // The placement is the identity (inverse the unit matrix, translation
    // zero): a ray enters the geometry as it is, without a copy mapped into
    // its space (the copy's values would be the same).
    bool identity = false;
};

// The default record of a leaf of one instance, on a cache line of its own
// (a traversal's prefetch of a lane's first two lines brings all of it).
PlacedInstance* newSingleInstance(Object& handle);
// The leaf of the listed instances (at least one): a single instance's
// leaf for one of them; for more, a node of the given precision whose lanes
// hold their world boxes, so that a ray is carried into only the instances
// whose box it enters, nearest first, instead of into each in turn. Up to
// four instances take a lane each; more are dealt over the four lanes in
// runs of the listed order.
// The lanes take the instances' close boxes (Instance::closeBoundingBox),
// or boxes[k] for instance k when the caller has them.
Object newInstanceLeaf(Instance* const* instances, size_t count, Precision precision,
                       const AABB<double>* boxes = nullptr);

// A ray against the record of an instance leaf, as Instance::collide.
bool collideInstance(const PlacedInstance& placed, Ray* ray);
// The same for a shadow ray: the first hit in the ray's range.
bool occludedInstance(const PlacedInstance& placed, Ray* ray);

} // namespace Arbor
