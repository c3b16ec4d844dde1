/*
 * Presents a scene's instances to the tree builder as numbered primitives, answering its box
 * queries and turning its final index lists into leaves. One source keeps every instance whole and
 * asks it for its box on demand. The other sorts the instances once, in its constructor, into
 * whole ones and single world-space triangles; whole ones are numbered first, so one index
 * comparison tells the two apart in every later call. Its instance boxes are also computed there,
 * and both the splits and the leaves read them. World corners of triangles are not stored but
 * recomputed from the mesh at each request.
 */
#include "intersectors/arbor/instancesources.h"

#include "core/instance.h"
#include "geometries/mesh.h"
#include "intersectors/arbor/slicejobs.h"

#include <type_traits>

namespace Arbor {

namespace {

// Boxes, when given, must match the list entry for entry. The list may be a temporary, as the leaf
// keeps the instance pointers and not the list.
Object instanceLeaf(const std::vector<Instance*>& list, Precision precision,
                    const std::vector<AABB<double>>* boxes = nullptr)
{
    return newInstanceLeaf(list.data(), list.size(), precision, boxes ? boxes->data() : nullptr);
}

// The two branches return different types, so the choice has to be made at compile time.
template <class T>
AABB<T> boxIn(const AABB<double>& b)
{
    if constexpr (sizeof(T) == 4)
        return toFloatBox(b);
    else
        return b;
}

} // namespace

// The splits see the instance's plain bounding box here, while the nodes of a leaf with several
// instances use the close box, since createLeaf passes no boxes on.
AABB<double> InstancesBvhObjectSource::boundingBoxD(int i) const
{
    return m_instances[static_cast<size_t>(i)]->boundingBox();
}

Object InstancesBvhObjectSource::createLeaf(const std::vector<int>& indices) const
{
    std::vector<Instance*> list;
    list.reserve(indices.size());
    for (int i : indices)
        list.push_back(m_instances[static_cast<size_t>(i)].get());
    return instanceLeaf(list, Double);
}

namespace {

// The close boxes of instances [begin, end).
struct CloseBoxJob
{
    // Arrays shared by all the jobs. Each job writes only its own range of boxes, so the jobs need
    // no lock.
    Instance* const* instances;
    AABB<double>* boxes;
    size_t begin, end;

    bool run()
    {
        for (size_t i = begin; i < end; ++i)
            boxes[i] = instances[i]->closeBoundingBox();
        return true;
    }
};

} // namespace

DeinstancingBvhObjectSource::DeinstancingBvhObjectSource(Precision precision,
                                                         const std::vector<std::unique_ptr<Instance>>& instances,
                                                         ThreadPool* pool)
    : m_precision(precision)
{
    for (const auto& instance : instances) {
        // A null geometry or one that is no mesh gives a null pointer here, and the instance then
        // stays whole.
        const auto* mesh = dynamic_cast<const Mesh*>(instance->geometry.get());
        if (mesh && mesh->deinstanced) {
            for (int32_t j = 0; j < mesh->numPrimitives(); ++j)
                m_triangleEntries.push_back({instance.get(), mesh, j});
        } else {
            m_instanceEntries.push_back(instance.get());
        }
    }
    const size_t n = m_instanceEntries.size();
    // Sized before the jobs are made, because they hold raw pointers into the vector, which must
    // not grow while they run.
    m_instanceBoxes.resize(n);
    constexpr size_t kSlice = 1024;
    // Rounded up: 2500 instances give 3 slices, the last one covering 2048 to 2499; no instances
    // give no slices.
    const size_t slices = (n + kSlice - 1) / kSlice;
    std::vector<CloseBoxJob> jobs(slices);
    for (size_t s = 0; s < slices; ++s)
        jobs[s] = {m_instanceEntries.data(), m_instanceBoxes.data(), s * kSlice, std::min(n, (s + 1) * kSlice)};
    runJobs(pool, slices, [&](size_t s) { return &jobs[s]; }, &CloseBoxJob::run);
}

// Each coordinate j of a corner is the sum of the vertex's components times column j of L, plus T.
// The vertex (1, 0, 0) thus lands on row 0 of L plus T. Reading L the other way round would apply
// the transposed matrix.
void DeinstancingBvhObjectSource::corners(const TriangleEntry& e, GableMath::Vec3<double>* p) const
{
    const TriIndex& t = e.mesh->vertexIndices[static_cast<size_t>(e.triangle)];
    // L in the row-vector notation of placements (the instance's linear part).
    const GableMath::Mat3<double> L = e.instance->linear();
    const GableMath::Vec3<double>& T = e.instance->translation;
    for (int k = 0; k < 3; ++k) {
        const GableMath::Vec3<double>& v = e.mesh->vertices[static_cast<size_t>(t.i[k])];
        for (int j = 0; j < 3; ++j)
            p[k][static_cast<size_t>(j)] = v.x * L(0, j) + v.y * L(1, j) + v.z * L(2, j) + T[static_cast<size_t>(j)];
    }
}

AABB<double> DeinstancingBvhObjectSource::boundingBoxD(int i) const
{
    if (isInstance(i))
        return m_instanceBoxes[static_cast<size_t>(i)];
    GableMath::Vec3<double> p[3];
    corners(triangle(i), p);
    return SourceDetail::triangleBox(p[0], p[1], p[2]);
}

AABB<float> DeinstancingBvhObjectSource::boundingBoxF(int i) const
{
    return toFloatBox(boundingBoxD(i));
}

// A whole instance cannot be cut, so its full box comes back even where it reaches beyond the clip
// box.
AABB<double> DeinstancingBvhObjectSource::boundingBoxD(int i, const AABB<double>& clip) const
{
    if (isInstance(i))
        return boundingBoxD(i);
    GableMath::Vec3<double> p[3];
    corners(triangle(i), p);
    return SourceDetail::clippedTriangleBox<double>(p[0], p[1], p[2], clip);
}

AABB<float> DeinstancingBvhObjectSource::boundingBoxF(int i, const AABB<float>& clip) const
{
    if (isInstance(i))
        return boundingBoxF(i);
    // The corners are placed in double and rounded to float before the clipping, whereas the
    // unclipped float box is made from the finished double box.
    GableMath::Vec3<double> p[3];
    corners(triangle(i), p);
    return SourceDetail::clippedTriangleBox<float>(GableMath::Vec3<float>(p[0]), GableMath::Vec3<float>(p[1]),
                                                   GableMath::Vec3<float>(p[2]), clip);
}

// Separates the list into instances and triangles, keeping the order within each. A list of one
// sort gives that sort's leaf directly; a mixed one needs a node above the two, as a leaf holds
// either instances or packs.
Object DeinstancingBvhObjectSource::createLeaf(const std::vector<int>& indices) const
{
    std::vector<Instance*> whole;
    std::vector<AABB<double>> wholeBoxes;
    std::vector<SourceDetail::Corners> tris;
    AABB<double> wholeBox, triBox;
    for (int i : indices) {
        if (isInstance(i)) {
            whole.push_back(m_instanceEntries[static_cast<size_t>(i)]);
            wholeBoxes.push_back(m_instanceBoxes[static_cast<size_t>(i)]);
            wholeBox.extend(wholeBoxes.back());
        } else {
            const TriangleEntry& e = triangle(i);
            GableMath::Vec3<double> p[3];
            corners(e, p);
            tris.push_back({p[0], p[1], p[2], e.instance, e.triangle});
            triBox.extend(boundingBoxD(i));
        }
    }
    if (whole.empty() && tris.empty())
        return Object();
    if (tris.empty())
        return instanceLeaf(whole, m_precision, &wholeBoxes);
    // The threshold for pairs is compared with the primitives of the whole source, instances
    // included, not with the length of this list.
    Object packs = SourceDetail::makePackLeaf(m_precision, tris, primCount() >= SourceDetail::kPairedMinTriangles);
    if (whole.empty())
        return packs;
    // Generic over the node type, from which the scalar type of the boxes is worked out. It moves
    // the packs into the node, so it may run only once.
    auto fill = [&](auto* node) {
        using T = std::conditional_t<std::remove_pointer_t<decltype(node)>::kind == Object::InnerDouble, double, float>;
        node->boxes.setLane(0, boxIn<T>(wholeBox));
        node->boxes.setLane(1, boxIn<T>(triBox));
        node->boxes.clearLane(2);
        node->boxes.clearLane(3);
        node->children[0] = instanceLeaf(whole, m_precision, &wholeBoxes);
        node->children[1] = std::move(packs);
    };
    Object result;
    if (m_precision == Double)
        fill(newInnerNode<double>(result));
    else
        fill(newInnerNode<float>(result));
    return result;
}

} // namespace Arbor
