#pragma once

#include "geometries/triindex.h"
#include "intersectors/arbor/aabb.h"
#include "intersectors/arbor/arborobject.h"

#include <cstdint>
#include <vector>

namespace Arbor {

// What the hierarchy builders see of the things they organise: the
// primitive count, each primitive's box (whole or clipped to a box), the
// cost of a leaf and the making of a leaf from a list of primitives.
class ObjectSource
{
public:
    virtual ~ObjectSource() = default;
    virtual unsigned numPacks(unsigned n) const = 0;
    virtual double costIntersection(unsigned n) const = 0;
    virtual uint32_t primCount() const = 0;
    virtual AABB<float> boundingBoxF(int i) const = 0;
    virtual AABB<float> boundingBoxF(int i, const AABB<float>& clip) const = 0;
    virtual AABB<double> boundingBoxD(int i) const = 0;
    virtual AABB<double> boundingBoxD(int i, const AABB<double>& clip) const = 0;
    virtual Object createLeaf(const std::vector<int>& indices) const = 0;
    // The corners of primitive i when it is a triangle (the split builder
    // then may cut its box at a plane); false for other primitives.
    virtual bool triangleCorners(int, GableMath::Vec3<double>*) const { return false; }
    // Asks the cache for what triangleCorners(i) reads: with `lists` the
    // corner indices, without them the corners (the indices then should
    // have arrived).
    virtual void prefetchCorners(int, bool) const {}

    template <class T>
    AABB<T> primBoundingBox(int i) const
    {
        if constexpr (sizeof(T) == 4)
            return boundingBoxF(i);
        else
            return boundingBoxD(i);
    }
    template <class T>
    AABB<T> primBoundingBox(int i, const AABB<T>& clip) const
    {
        if constexpr (sizeof(T) == 4)
            return boundingBoxF(i, clip);
        else
            return boundingBoxD(i, clip);
    }
};

// The triangles of one mesh in the mesh's own space. Refers to the mesh's
// lists, which outlive the source.
class MeshBvhObjectSource : public ObjectSource
{
public:
    MeshBvhObjectSource(Precision precision, const std::vector<TriIndex>& triangles,
                        const std::vector<GableMath::Vec3<double>>& vertices);

    unsigned numPacks(unsigned n) const override { return (n + packSize() - 1) / packSize(); }
    double costIntersection(unsigned n) const override { return static_cast<double>(numPacks(n)); }
    uint32_t primCount() const override { return static_cast<uint32_t>(m_triangles.size()); }
    AABB<float> boundingBoxF(int i) const override;
    AABB<float> boundingBoxF(int i, const AABB<float>& clip) const override;
    AABB<double> boundingBoxD(int i) const override;
    AABB<double> boundingBoxD(int i, const AABB<double>& clip) const override;
    Object createLeaf(const std::vector<int>& indices) const override;
    bool triangleCorners(int i, GableMath::Vec3<double>* p) const override;
    void prefetchCorners(int i, bool lists) const override;

    unsigned packSize() const { return m_precision == Double ? 4u : 8u; }

private:
    Precision m_precision;
    const std::vector<TriIndex>& m_triangles;
    const std::vector<GableMath::Vec3<double>>& m_vertices;
};

// Helpers shared by the triangle sources.
namespace SourceDetail {

// The box of the parts of the triangle's edges inside the clip box, in T.
template <class T>
AABB<T> clippedTriangleBox(const GableMath::Vec3<T>& p0, const GableMath::Vec3<T>& p1, const GableMath::Vec3<T>& p2,
                           const AABB<T>& clip);

AABB<double> triangleBox(const GableMath::Vec3<double>& p0, const GableMath::Vec3<double>& p1,
                         const GableMath::Vec3<double>& p2);

// Packs filled from corner triples in list order; kind 3 or 4.
struct Corners
{
    GableMath::Vec3<double> p0, p1, p2;
    Instance* instance;
    int32_t primitive;
};
// With `pairs`, a double leaf of two to four triangles that pair up along
// shared edges becomes one pack of two pairs (see pairedLeaf); for trees
// of more than kPairedMinTriangles - 1 triangles: smaller trees stay in the
// first-level cache, and their leaves keep packs of four.
Object makePackLeaf(Precision precision, const std::vector<Corners>& triangles, bool pairs = false);
constexpr uint32_t kPairedMinTriangles = 65;

// Corner c (0 to 2) of the triangle at list position k of a leaf.
struct PairCornersView
{
    const GableMath::Vec3<double>* (*corner)(const void* data, size_t k, int c);
    const void* data;
    const GableMath::Vec3<double>& at(size_t k, int c) const { return *corner(data, k, c); }
};
// The n (2 to 4) triangles of a double leaf as one pack of two pairs
// (PairedTrianglePack), where they pair up: two pairs that share an edge
// and whose second triangles take their corners from the same slots, or,
// for two or three, one such pair and a triangle alone. Corners are the
// same when their bits are. An empty handle where they do not pair up.
Object pairedLeaf(const PairCornersView& view, size_t n, const int32_t* primitives, Instance* instance);

} // namespace SourceDetail

} // namespace Arbor
