/*
 * Computes the boxes that the tree's splits compare and turns lists of triangles into leaves of
 * packs. Triangles with ready-made corners and triangles read from a mesh's index and vertex lists
 * follow the same course. In double precision, two to four of them may first be tried as one pack
 * of triangles that share edges; if that yields an empty Object, ordinary packs are filled, of
 * four lanes in double or eight in float. The search for pairs reads corners through a
 * PairCornersView, so one routine serves both storage layouts.
 */
#include "intersectors/arbor/objectsource.h"

#include <algorithm>
#include <cstring>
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

// Cuts each edge of the triangle to the clip box, one axis after another, and bounds what is left
// of the edges. If all three edges are dropped, the result is the box as AABB's constructor leaves
// it.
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
            // Past this test at least one endpoint is not below lo and at least one is not above
            // hi. The divisions below rely on it: an endpoint that has to move always has the
            // other on the far side of the plane or on it, so the difference is not zero.
            if (std::max(a[axis], b[axis]) < lo || std::min(a[axis], b[axis]) > hi) {
                dropped = true;
                break;
            }
            // Endpoints below lo move along the edge to lo.
            for (int e = 0; e < 2; ++e) {
                GableMath::Vec3<T>& L = e == 0 ? a : b;
                const GableMath::Vec3<T>& H = e == 0 ? b : a;
                if (L[axis] < lo) {
                    // The weight of the endpoint being moved. For an edge from 0 to 8 with lo at 2
                    // it is 6 / 8 = 0.75, and 8 * 0.25 + 0 * 0.75 gives 2.
                    T l = (H[axis] - lo) / (H[axis] - L[axis]);
                    L = H * (T(1) - l) + L * l;
                    // The interpolation may round to a value just beside the plane; the assignment
                    // puts the point exactly on it.
                    L[axis] = lo;
                }
            }
            // Then endpoints above hi move to hi.
            for (int e = 0; e < 2; ++e) {
                GableMath::Vec3<T>& H = e == 0 ? a : b;
                const GableMath::Vec3<T>& L = e == 0 ? b : a;
                if (H[axis] > hi) {
                    // Works on the edge as the lo step left it. Going on with the edge from 2 to 8
                    // and hi at 5, the weight is 3 / 6 = 0.5 and the upper end moves to 5.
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

// The template's body is in this source file, so the two versions that other source files call
// have to be instantiated here.
template AABB<float> clippedTriangleBox<float>(const GableMath::Vec3<float>&, const GableMath::Vec3<float>&,
                                               const GableMath::Vec3<float>&, const AABB<float>&);
template AABB<double> clippedTriangleBox<double>(const GableMath::Vec3<double>&, const GableMath::Vec3<double>&,
                                                 const GableMath::Vec3<double>&, const AABB<double>&);

namespace {

// Needs at least one triangle, since the last pack is marked at the end; makePackLeaf turns an
// empty list away first. Corners are converted to the pack's scalar type, and list order decides
// the lanes.
template <class Pack>
Object fillPacks(const std::vector<Corners>& triangles, int kind)
{
    // The lane count is read off the pack's own array of primitive numbers, so it follows the pack
    // type.
    constexpr int packSize = sizeof(Pack::primitive) / sizeof(int32_t);
    using T = std::remove_reference_t<decltype(Pack::p0x[0])>;
    const unsigned n = static_cast<unsigned>(triangles.size());
    const unsigned count = (n + packSize - 1) / packSize;
    // A pack of one instance whose lanes hold triangles of several instances
    // keeps their list after the leaf's packs (unused lanes take the first
    // lane's instance; they never hit).
    auto mixedPack = [&](unsigned k) {
        // The last pack may be only partly filled, so the comparison stops at the end of the list.
        const unsigned end = std::min(n, (k + 1) * packSize);
        for (unsigned i = k * packSize + 1; i < end; ++i)
            if (triangles[i].instance != triangles[k * packSize].instance)
                return true;
        return false;
    };
    unsigned mixed = 0;
    // The mixed packs are counted before the allocation, because the space for their instance
    // lists is requested together with the packs.
    if constexpr (Pack::kOneInstance)
        for (unsigned k = 0; k < count; ++k)
            mixed += mixedPack(k) ? 1 : 0;
    Object leaf;
    Pack* packs = newPacks<Pack>(count, kind, leaf, sizeof(Instance*) * packSize * mixed);
    for (unsigned k = 0; k < n; ++k) {
        const Corners& c = triangles[k];
        GableMath::Vec3<T> a(c.p0), b(c.p1), d(c.p2);
        // Triangle 9 in packs of four goes to lane 1 of pack 2.
        packs[k / packSize].setLane(static_cast<int>(k % packSize), a.x, a.y, a.z, b.x, b.y, b.z, d.x, d.y, d.z,
                                    c.instance, c.primitive);
    }
    if constexpr (Pack::kOneInstance) {
        auto* lists = reinterpret_cast<Instance**>(packs + count);
        for (unsigned k = 0; k < count && mixed > 0; ++k) {
            if (!mixedPack(k))
                continue;
            // Lanes beyond the end of the list repeat the last triangle's instance. With 11
            // triangles in packs of eight, lanes 3 to 7 of the second pack take the instance of
            // triangle 10.
            for (unsigned i = 0; i < static_cast<unsigned>(packSize); ++i)
                lists[i] = triangles[std::min(k * packSize + i, n - 1)].instance;
            // The pack is given an address inside the leaf's own storage, and the next mixed pack
            // uses the slots that follow.
            packs[k].setLaneInstances(lists);
            lists += packSize;
        }
    }
    // Marks the end of the leaf's run of packs; the other packs are left unmarked.
    packs[count - 1].last = 1;
    return leaf;
}

} // namespace

namespace {

// The same corner: the same bits, so that a corner taken from another
// triangle gives the test the same values (0 and -0, equal as numbers,
// are not the same corner).
bool sameCorner(const GableMath::Vec3<double>& p, const GableMath::Vec3<double>& q)
{
    // The components are compared one by one, so any padding in the vector type has no effect.
    return std::memcmp(&p.x, &q.x, sizeof(double)) == 0 && std::memcmp(&p.y, &q.y, sizeof(double)) == 0 &&
           std::memcmp(&p.z, &q.z, sizeof(double)) == 0;
}

// The slots of triangle b's corners among a's three and a fourth (3): true
// when b has exactly one corner that a has not and two that a has.
bool secondSlots(const PairCornersView& t, size_t a, size_t b, int* slots)
{
    // Counts the corners of b that no corner of a matches. With a = (P, Q, R) and b = (R, Q, S)
    // the slots become 2, 1, 3 and the count is 1.
    int fresh = 0;
    for (int c = 0; c < 3; ++c) {
        slots[c] = 3;
        for (int j = 0; j < 3 && slots[c] == 3; ++j)
            if (sameCorner(t.at(b, c), t.at(a, j)))
                slots[c] = j;
        fresh += slots[c] == 3;
    }
    if (fresh != 1)
        return false;
    // Picks the positions of the two shared corners. They must lie on different corners of a: b =
    // (P, P, S) gives slots 0, 0, 3, which is no shared edge, and is refused.
    const int k0 = slots[0] == 3 ? 1 : 0, k1 = slots[2] == 3 ? 1 : 2;
    return slots[k0] != slots[k1];
}

} // namespace

// Tries to fit two to four triangles into a single pack of two pairs, each pair stored as a first
// triangle plus one more corner. An empty Object means that no arrangement was found and the
// caller has to build ordinary packs. The instance is stored once for the whole pack and may be
// null, as it is for a mesh's own leaves.
Object pairedLeaf(const PairCornersView& tri, size_t n, const int32_t* primitives, Instance* instance)
{
    if (n < 2 || n > 4)
        return Object();
    // The pairs as (first, second) list positions; second -1 for a triangle alone.
    int first[2] = {-1, -1}, second[2] = {-1, -1};
    int slots[3] = {0, 2, 3};
    // Gives 1 when y can be the second triangle of x, 2 when x can be that of y, and 0 when
    // neither works. The slots are overwritten on failure too, so they count only after a non-zero
    // result.
    auto tryPair = [&](size_t x, size_t y, int* out) {
        if (secondSlots(tri, x, y, out))
            return 1;
        return secondSlots(tri, y, x, out) ? 2 : 0;
    };
    bool found = false;
    // With two triangles the loop runs once, with alone at 2, which leaves x = 0 and y = 1. With
    // three it tries the pairs (1, 2), (0, 2) and (0, 1) in turn and keeps the first that works.
    if (n == 2 || n == 3) {
        // Each of three alone in turn, the other two a pair.
        for (size_t alone = n == 3 ? 0 : 2; alone < 3 && !found; ++alone) {
            const size_t x = alone == 0 ? 1 : 0, y = alone == 2 ? 1 : 2;
            const int how = tryPair(x, y, slots);
            if (!how)
                continue;
            first[0] = static_cast<int>(how == 1 ? x : y);
            second[0] = static_cast<int>(how == 1 ? y : x);
            if (n == 3)
                first[1] = static_cast<int>(alone);
            found = true;
        }
    } else {
        // The three ways to divide four triangles into two pairs.
        const size_t pairings[3][4] = {{0, 1, 2, 3}, {0, 2, 1, 3}, {0, 3, 1, 2}};
        for (const auto& p : pairings) {
            // Both ways round for each pair, until the slots agree.
            for (int r0 = 0; r0 < 2 && !found; ++r0)
                for (int r1 = 0; r1 < 2 && !found; ++r1) {
                    const size_t a0 = r0 ? p[1] : p[0], b0 = r0 ? p[0] : p[1];
                    const size_t a1 = r1 ? p[3] : p[2], b1 = r1 ? p[2] : p[3];
                    int s0[3], s1[3];
                    // The pack holds one set of slots for both pairs, so two good pairs are not
                    // enough: their slots must also be equal. Swapping first and second within a
                    // pair changes the slots, hence up to four attempts for each pairing.
                    if (!secondSlots(tri, a0, b0, s0) || !secondSlots(tri, a1, b1, s1) ||
                        !std::equal(s0, s0 + 3, s1))
                        continue;
                    std::copy(s0, s0 + 3, slots);
                    first[0] = static_cast<int>(a0);
                    second[0] = static_cast<int>(b0);
                    first[1] = static_cast<int>(a1);
                    second[1] = static_cast<int>(b1);
                    found = true;
                }
            if (found)
                break;
        }
    }
    if (!found)
        return Object();
    Object leaf;
    PairedTrianglePack* pack = newPacks<PairedTrianglePack>(1, Object::PairsDouble, leaf);
    pack->setSecondSlots(slots[0], slots[1], slots[2]);
    pack->instance = instance;
    for (int k = 0; k < 2; ++k) {
        // With two triangles there is no second pair, and its half of the pack stays as newPacks
        // left it.
        if (first[k] < 0)
            continue;
        const size_t a = static_cast<size_t>(first[k]);
        // The second triangle's new corner; for a triangle alone, a corner
        // that the second triangle also takes from the first, so that the
        // second has a corner twice.
        int c = 0;
        // Both searches end, because accepted slots hold exactly one 3. With slots 2, 1, 3 a real
        // pair takes corner 2 of its second triangle. A triangle alone stops at position 0 and
        // repeats its own corner 2, so its second triangle has corners 2, 1, 2 and no area.
        if (second[k] >= 0) {
            while (slots[c] != 3)
                ++c;
        } else {
            while (slots[c] == 3)
                ++c;
        }
        const GableMath::Vec3<double>& fourth =
            second[k] >= 0 ? tri.at(static_cast<size_t>(second[k]), c) : tri.at(a, slots[c]);
        pack->setPair(k, tri.at(a, 0), tri.at(a, 1), tri.at(a, 2), fourth);
        // Entries 0 and 1 number the first triangles and entries 2 and 3 the second ones. A
        // triangle alone has its own number in both places.
        pack->primitive[k] = primitives[a];
        pack->primitive[2 + k] = second[k] >= 0 ? primitives[second[k]] : primitives[a];
    }
    return leaf;
}

// The result is an empty Object only for an empty list. The caller decides through pairs whether
// the paired form may be tried at all; it also needs double precision and two to four triangles.
Object makePackLeaf(Precision precision, const std::vector<Corners>& triangles, bool pairs)
{
    if (pairs && precision == Double && triangles.size() >= 2 && triangles.size() <= 4) {
        // One instance for the pack's lanes.
        bool one = true;
        int32_t primitives[4];
        for (size_t k = 0; k < triangles.size(); ++k) {
            // A paired pack has room for one instance only, so triangles of different instances go
            // to ordinary packs.
            one = one && triangles[k].instance == triangles[0].instance;
            primitives[k] = triangles[k].primitive;
        }
        // Captures nothing and reaches the corners through the data pointer alone, so the triangle
        // list must stay alive while the view is in use.
        const PairCornersView view{[](const void* data, size_t k, int c) {
                                       const Corners& t = static_cast<const Corners*>(data)[k];
                                       return c == 0 ? &t.p0 : c == 1 ? &t.p1 : &t.p2;
                                   },
                                   triangles.data()};
        if (one)
            if (Object paired = pairedLeaf(view, triangles.size(), primitives, triangles[0].instance);
                paired.kind() != Object::Empty)
                return paired;
    }
    // Has to come before fillPacks, which writes to its last pack without checking that there is
    // one.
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

// Every primitive of this source is a triangle, so the answer does not depend on the index.
bool MeshBvhObjectSource::triangleCorners(int i, GableMath::Vec3<double>* p) const
{
    const TriIndex& t = m_triangles[static_cast<size_t>(i)];
    for (int k = 0; k < 3; ++k)
        p[k] = m_vertices[static_cast<size_t>(t.i[k])];
    return true;
}

// Meant for two calls: with lists set it requests the triangle's vertex indices, without it the
// vertices themselves. The second call reads those indices, so it would wait for memory if the
// first had not gone ahead of it.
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
        // The vertex's last byte, because a vector of three doubles can straddle two cache lines.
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

// The corners are rounded to float before clipping, so that the cut runs in the same precision as
// the clip box.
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
    // Rounded up, so 5 triangles in packs of four take 2 packs. The list must not be empty, as the
    // last pack is written to below.
    const unsigned count = (n + packSize - 1) / packSize;
    Object leaf;
    Pack* packs = newPacks<Pack>(count, kind, leaf);
    for (unsigned k = 0; k < n; ++k) {
        const int i = indices[k];
        const TriIndex& t = triangles[static_cast<size_t>(i)];
        const GableMath::Vec3<T> a(vertices[static_cast<size_t>(t.i[0])]);
        const GableMath::Vec3<T> b(vertices[static_cast<size_t>(t.i[1])]);
        const GableMath::Vec3<T> c(vertices[static_cast<size_t>(t.i[2])]);
        // No instance is recorded, since the leaf belongs to the mesh itself; the primitive number
        // is the triangle's index in the mesh.
        packs[k / packSize].setLane(static_cast<int>(k % packSize), a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z,
                                    nullptr, i);
    }
    packs[count - 1].last = 1;
    return leaf;
}

} // namespace

// An empty list gives an empty Object. Otherwise the paired form is tried first where the
// conditions allow it, and the ordinary packs take whatever it refuses.
Object MeshBvhObjectSource::createLeaf(const std::vector<int>& indices) const
{
    if (indices.empty())
        return Object();
    // The size that counts here is that of the whole mesh, so a small mesh gets ordinary packs
    // even for a leaf of two to four triangles.
    if (m_precision == Double && m_triangles.size() >= SourceDetail::kPairedMinTriangles && indices.size() >= 2 &&
        indices.size() <= 4) {
        // The view's function receives a single data pointer, so the source and the index list are
        // bundled behind one address. The bundle is local and serves only for the call below.
        struct View
        {
            const MeshBvhObjectSource* source;
            const std::vector<int>* indices;
        } v{this, &indices};
        const SourceDetail::PairCornersView view{[](const void* data, size_t k, int c) {
                                                     const View& w = *static_cast<const View*>(data);
                                                     const TriIndex& t = w.source->m_triangles[static_cast<size_t>((*w.indices)[k])];
                                                     return &w.source->m_vertices[static_cast<size_t>(t.i[c])];
                                                 },
                                                 &v};
        // The leaf's indices are already the mesh's triangle numbers, so they serve directly as
        // primitive numbers.
        if (Object paired = SourceDetail::pairedLeaf(view, indices.size(), indices.data(), nullptr);
            paired.kind() != Object::Empty)
            return paired;
    }
    if (m_precision == Double)
        return meshPacks<PrebakedTrianglePack<double, 4>>(indices, m_triangles, m_vertices, Object::PacksDouble);
    return meshPacks<PrebakedTrianglePack<float, 8>>(indices, m_triangles, m_vertices, Object::PacksFloat);
}

} // namespace Arbor
