#pragma once

#include "intersectors/arbor/objectsource.h"

#include <memory>
#include <vector>

class Instance;
class Mesh;
class ThreadPool;

namespace Arbor {

// The scene's instances, each one primitive.
class InstancesBvhObjectSource : public ObjectSource
{
public:
    explicit InstancesBvhObjectSource(const std::vector<std::unique_ptr<Instance>>& instances) : m_instances(instances) {}

    unsigned numPacks(unsigned n) const override { return n; }
    double costIntersection(unsigned n) const override { return 10000.0 * numPacks(n); }
    uint32_t primCount() const override { return static_cast<uint32_t>(m_instances.size()); }
    AABB<float> boundingBoxF(int i) const override { return toFloatBox(boundingBoxD(i)); }
    AABB<float> boundingBoxF(int i, const AABB<float>&) const override { return boundingBoxF(i); }
    AABB<double> boundingBoxD(int i) const override;
    AABB<double> boundingBoxD(int i, const AABB<double>&) const override { return boundingBoxD(i); }
    Object createLeaf(const std::vector<int>& indices) const override;

private:
    const std::vector<std::unique_ptr<Instance>>& m_instances;
};

// The scene's instances for the top-level tree: the triangles of every
// instance of a mesh marked for deinstancing stand in it directly, in world
// space; every other instance is one primitive. Primitives 0 .. nI - 1 are
// the whole instances, nI .. nI + nT - 1 the triangles. A whole instance's
// box is its close box (Instance::closeBoundingBox: for a small mesh that
// of its placed vertices, which for a mesh turned about an axis can be half
// as wide as that of its placed corners), taken once when the source is
// made, in slices on the pool's workers when there is a pool: the splits
// then see the boxes a ray meets, and a leaf of one instance takes it too.
class DeinstancingBvhObjectSource : public ObjectSource
{
public:
    struct TriangleEntry
    {
        Instance* instance;
        const Mesh* mesh;
        int32_t triangle;
    };

    DeinstancingBvhObjectSource(Precision precision, const std::vector<std::unique_ptr<Instance>>& instances,
                                ThreadPool* pool = nullptr);

    unsigned numPacks(unsigned n) const override { return (n + packSize() - 1) / packSize(); }
    double costIntersection(unsigned n) const override { return static_cast<double>(numPacks(n)); }
    uint32_t primCount() const override
    {
        return static_cast<uint32_t>(m_instanceEntries.size() + m_triangleEntries.size());
    }
    AABB<float> boundingBoxF(int i) const override;
    AABB<float> boundingBoxF(int i, const AABB<float>& clip) const override;
    AABB<double> boundingBoxD(int i) const override;
    AABB<double> boundingBoxD(int i, const AABB<double>& clip) const override;
    Object createLeaf(const std::vector<int>& indices) const override;
    bool triangleCorners(int i, GableMath::Vec3<double>* p) const override
    {
        if (isInstance(i))
            return false;
        corners(triangle(i), p);
        return true;
    }

    unsigned packSize() const { return m_precision == Double ? 4u : 8u; }
    const std::vector<TriangleEntry>& triangleEntries() const { return m_triangleEntries; }
    const std::vector<Instance*>& instanceEntries() const { return m_instanceEntries; }

private:
    bool isInstance(int i) const { return static_cast<size_t>(i) < m_instanceEntries.size(); }
    const TriangleEntry& triangle(int i) const { return m_triangleEntries[static_cast<size_t>(i) - m_instanceEntries.size()]; }
    // The world corners p L + T of a triangle entry.
    void corners(const TriangleEntry& e, GableMath::Vec3<double>* p) const;

    Precision m_precision;
    std::vector<TriangleEntry> m_triangleEntries;
    std::vector<Instance*> m_instanceEntries;
    std::vector<AABB<double>> m_instanceBoxes; // the close box of each whole instance
};

} // namespace Arbor
