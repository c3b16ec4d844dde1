#include "intersectors/arbor/objectsource.h"

#include <algorithm>
#include <type_traits>

namespace Arbor {

namespace SourceDetail {

AABB<double> triangleBox(const GableMath::Vec3<double>& p0, const GableMath::Vec3<double>& p1,
                         const GableMath::Vec3<double>& p2)
{
    AABB<double> b;
    b.extend(p0);
    b.extend(p1);
    b.extend(p2);
    return b;
}

template <class T>
AABB<T> clippedTriangleBox(const GableMath::Vec3<T>& p0, const GableMath::Vec3<T>& p1, const GableMath::Vec3<T>& p2,
                           const AABB<T>& clip)
{
    AABB<T> result;
    const GableMath::Vec3<T>* corners[3] = {&p0, &p1, &p2};
    for (int k = 0; k < 3; ++k) {
        GableMath::Vec3<T> a = *corners[k];
        GableMath::Vec3<T> b = *corners[(k + 1) % 3];
        bool dropped = false;
        for (int axis = 0; axis < 3 && !dropped; ++axis) {
            const T lo = clip.min[axis], hi = clip.max[axis];
            if (std::max(a[axis], b[axis]) < lo || std::min(a[axis], b[axis]) > hi) {
                dropped = true;
                break;
            }
            // Endpoints below lo move along the edge to lo.
            for (int e = 0; e < 2; ++e) {
                GableMath::Vec3<T>& L = e == 0 ? a : b;
                const GableMath::Vec3<T>& H = e == 0 ? b : a;
                if (L[axis] < lo) {
                    T l = (H[axis] - lo) / (H[axis] - L[axis]);
                    L = H * (T(1) - l) + L * l;
                    L[axis] = lo;
                }
            }
            // Then endpoints above hi move to hi.
            for (int e = 0; e < 2; ++e) {
                GableMath::Vec3<T>& H = e == 0 ? a : b;
                const GableMath::Vec3<T>& L = e == 0 ? b : a;
                if (H[axis] > hi) {
                    T l = (hi - L[axis]) / (H[axis] - L[axis]);
                    H = L * (T(1) - l) + H * l;
                    H[axis] = hi;
                }
            }
        }
        if (dropped)
            continue;
        result.extend(a);
        result.extend(b);
    }
    return result;
}

template AABB<float> clippedTriangleBox<float>(const GableMath::Vec3<float>&, const GableMath::Vec3<float>&,
                                               const GableMath::Vec3<float>&, const AABB<float>&);
template AABB<double> clippedTriangleBox<double>(const GableMath::Vec3<double>&, const GableMath::Vec3<double>&,
                                                 const GableMath::Vec3<double>&, const AABB<double>&);

namespace {

template <class Pack>
Object fillPacks(const std::vector<Corners>& triangles, int kind)
{
    constexpr int packSize = sizeof(Pack::primitive) / sizeof(int32_t);
    using T = std::remove_reference_t<decltype(Pack::p0x[0])>;
    const unsigned n = static_cast<unsigned>(triangles.size());
    const unsigned count = (n + packSize - 1) / packSize;
    // A pack of one instance whose lanes hold triangles of several instances
    // keeps their list after the leaf's packs (unused lanes take the first
    // lane's instance; they never hit).
    auto mixedPack = [&](unsigned k) {
        const unsigned end = std::min(n, (k + 1) * packSize);
        for (unsigned i = k * packSize + 1; i < end; ++i)
            if (triangles[i].instance != triangles[k * packSize].instance)
                return true;
        return false;
    };
    unsigned mixed = 0;
    if constexpr (Pack::kOneInstance)
        for (unsigned k = 0; k < count; ++k)
            mixed += mixedPack(k) ? 1 : 0;
    Object leaf;
    Pack* packs = newPacks<Pack>(count, kind, leaf, sizeof(Instance*) * packSize * mixed);
    for (unsigned k = 0; k < n; ++k) {
        const Corners& c = triangles[k];
        GableMath::Vec3<T> a(c.p0), b(c.p1), d(c.p2);
        packs[k / packSize].setLane(static_cast<int>(k % packSize), a.x, a.y, a.z, b.x, b.y, b.z, d.x, d.y, d.z,
                                    c.instance, c.primitive);
    }
    if constexpr (Pack::kOneInstance) {
        auto* lists = reinterpret_cast<Instance**>(packs + count);
        for (unsigned k = 0; k < count && mixed > 0; ++k) {
            if (!mixedPack(k))
                continue;
            for (unsigned i = 0; i < static_cast<unsigned>(packSize); ++i)
                lists[i] = triangles[std::min(k * packSize + i, n - 1)].instance;
            packs[k].setLaneInstances(lists);
            lists += packSize;
        }
    }
    packs[count - 1].last = 1;
    return leaf;
}

} // namespace

Object makePackLeaf(Precision precision, const std::vector<Corners>& triangles)
{
    if (triangles.empty())
        return Object();
    if (precision == Double)
        return fillPacks<PrebakedTrianglePack<double, 4>>(triangles, Object::PacksDouble);
    return fillPacks<PrebakedTrianglePack<float, 8>>(triangles, Object::PacksFloat);
}

} // namespace SourceDetail

MeshBvhObjectSource::MeshBvhObjectSource(Precision precision, const std::vector<TriIndex>& triangles,
                                         const std::vector<GableMath::Vec3<double>>& vertices)
    : m_precision(precision), m_triangles(triangles), m_vertices(vertices)
{
}

AABB<double> MeshBvhObjectSource::boundingBoxD(int i) const
{
    const TriIndex& t = m_triangles[static_cast<size_t>(i)];
    return SourceDetail::triangleBox(m_vertices[static_cast<size_t>(t.i[0])], m_vertices[static_cast<size_t>(t.i[1])],
                                     m_vertices[static_cast<size_t>(t.i[2])]);
}

bool MeshBvhObjectSource::triangleCorners(int i, GableMath::Vec3<double>* p) const
{
    const TriIndex& t = m_triangles[static_cast<size_t>(i)];
    for (int k = 0; k < 3; ++k)
        p[k] = m_vertices[static_cast<size_t>(t.i[k])];
    return true;
}

void MeshBvhObjectSource::prefetchCorners(int i, bool lists) const
{
    const TriIndex& t = m_triangles[static_cast<size_t>(i)];
    if (lists) {
        __builtin_prefetch(&t);
        return;
    }
    for (int k = 0; k < 3; ++k) {
        const GableMath::Vec3<double>* v = &m_vertices[static_cast<size_t>(t.i[k])];
        __builtin_prefetch(v);
        __builtin_prefetch(reinterpret_cast<const char*>(v + 1) - 1);
    }
}

AABB<float> MeshBvhObjectSource::boundingBoxF(int i) const
{
    return toFloatBox(boundingBoxD(i));
}

AABB<double> MeshBvhObjectSource::boundingBoxD(int i, const AABB<double>& clip) const
{
    const TriIndex& t = m_triangles[static_cast<size_t>(i)];
    return SourceDetail::clippedTriangleBox<double>(m_vertices[static_cast<size_t>(t.i[0])],
                                                    m_vertices[static_cast<size_t>(t.i[1])],
                                                    m_vertices[static_cast<size_t>(t.i[2])], clip);
}

AABB<float> MeshBvhObjectSource::boundingBoxF(int i, const AABB<float>& clip) const
{
    const TriIndex& t = m_triangles[static_cast<size_t>(i)];
    return SourceDetail::clippedTriangleBox<float>(GableMath::Vec3<float>(m_vertices[static_cast<size_t>(t.i[0])]),
                                                   GableMath::Vec3<float>(m_vertices[static_cast<size_t>(t.i[1])]),
                                                   GableMath::Vec3<float>(m_vertices[static_cast<size_t>(t.i[2])]), clip);
}

namespace {

// Packs filled straight from the mesh's lists, in list order.
template <class Pack>
Object meshPacks(const std::vector<int>& indices, const std::vector<TriIndex>& triangles,
                 const std::vector<GableMath::Vec3<double>>& vertices, int kind)
{
    constexpr unsigned packSize = sizeof(Pack::primitive) / sizeof(int32_t);
    using T = std::remove_reference_t<decltype(Pack::p0x[0])>;
    const unsigned n = static_cast<unsigned>(indices.size());
    const unsigned count = (n + packSize - 1) / packSize;
    Object leaf;
    Pack* packs = newPacks<Pack>(count, kind, leaf);
    for (unsigned k = 0; k < n; ++k) {
        const int i = indices[k];
        const TriIndex& t = triangles[static_cast<size_t>(i)];
        const GableMath::Vec3<T> a(vertices[static_cast<size_t>(t.i[0])]);
        const GableMath::Vec3<T> b(vertices[static_cast<size_t>(t.i[1])]);
        const GableMath::Vec3<T> c(vertices[static_cast<size_t>(t.i[2])]);
        packs[k / packSize].setLane(static_cast<int>(k % packSize), a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z,
                                    nullptr, i);
    }
    packs[count - 1].last = 1;
    return leaf;
}

} // namespace

Object MeshBvhObjectSource::createLeaf(const std::vector<int>& indices) const
{
    if (indices.empty())
        return Object();
    if (m_precision == Double)
        return meshPacks<PrebakedTrianglePack<double, 4>>(indices, m_triangles, m_vertices, Object::PacksDouble);
    return meshPacks<PrebakedTrianglePack<float, 8>>(indices, m_triangles, m_vertices, Object::PacksFloat);
}

} // namespace Arbor
