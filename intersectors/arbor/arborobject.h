#pragma once

#include "intersectors/arbor/packedaabb.h"
#include "intersectors/arbor/prebakedtrianglepack.h"

class Instance;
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
//   of float and double triangle packs, 5 a leaf of instance pointers ended
//   by a null pointer.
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
        Instances = 5,
    };

    Object() = default;
    Object(void* payload, int kind) : m_payload(payload), m_kind(kind) {}
    Object(Object&& o) noexcept : m_payload(o.m_payload), m_kind(o.m_kind)
    {
        o.m_payload = nullptr;
        o.m_kind = Empty;
    }
    Object& operator=(Object&& o) noexcept
    {
        if (this != &o) {
            reset();
            m_payload = o.m_payload;
            m_kind = o.m_kind;
            o.m_payload = nullptr;
            o.m_kind = Empty;
        }
        return *this;
    }
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    ~Object() { reset(); }

    int kind() const { return m_kind; }
    void* payload() const { return m_payload; }

    bool collide(Ray* ray) const;
    // Stops at the first hit within the ray's range (which it writes into
    // the ray); for shadow and visibility rays.
    bool occluded(Ray* ray) const;
    void reset();

    int maxDepth(int depth) const;
    int sumDepth(int depth) const;
    int memSize() const;
    int leafSize() const;

private:
    void* m_payload = nullptr;
    int m_kind = Empty;
};

// The block of a four-wide inner node: the children's boxes, then their
// handles; aligned to a cache line (so to 32 bytes), which keeps a float
// node's boxes in two lines and the whole block in three.
template <class T>
struct alignas(64) InnerNode
{
    PackedAABB<T, 4> boxes;
    Object children[4];

    static constexpr int kind = sizeof(T) == 4 ? Object::InnerFloat : Object::InnerDouble;
};

// Leaves of triangle packs: a contiguous aligned array whose last pack has
// the last flag.
template <class Pack>
inline Pack* allocatePacks(unsigned count)
{
    return new Pack[count];
}

// Called for each instance of an instance leaf: Instance::collide.
bool collideInstance(const Instance* instance, Ray* ray);

} // namespace Arbor
