// The scene side of the Embree intersector: what an instance and its
// geometry hand to Embree.
#include "intersectors/embree/embreeintersector.h"

#include "core/instance.h"
#include "geometries/abstractgeometry.h"
#include "geometries/cone.h"
#include "geometries/mesh.h"
#include "geometries/sphere.h"

namespace
{

using Vec3d = GableMath::Vec3<double>;

// Row vector times matrix: component j of the result is the sum of p_i * m(i, j). Translation is
// left to the caller.
Vec3d rowTimes(const Vec3d& p, const GableMath::Mat3<double>& m)
{
    return Vec3d(p.x * m(0, 0) + p.y * m(1, 0) + p.z * m(2, 0), p.x * m(0, 1) + p.y * m(1, 1) + p.z * m(2, 1),
                 p.x * m(0, 2) + p.y * m(1, 2) + p.z * m(2, 2));
}

// The world box of the eight corners of a local box placed by L and T.
AABB<double> placedBox(const AABB<double>& local, const GableMath::Mat3<double>& L, const Vec3d& T)
{
    // Without this test the corners of an empty box would be added below as if they were real
    // points.
    if (local.isEmpty())
        return AABB<double>();
    AABB<double> box;
    for (int k = 0; k < 8; ++k) {
        // Bits 0, 1 and 2 of k choose max over min in x, y and z: k = 5 gives (max.x, min.y,
        // max.z). A rotation can make any corner the outermost, so all eight are placed.
        Vec3d c((k & 1) ? local.max.x : local.min.x, (k & 2) ? local.max.y : local.min.y,
                (k & 4) ? local.max.z : local.min.z);
        box.extend(rowTimes(c, L) + T);
    }
    return box;
}

} // namespace

EmbreeShape EmbreeIntersector::describe(const AbstractGeometry* geometry, const Instance* instance)
{
    EmbreeShape shape;
    shape.instance = const_cast<Instance*>(instance);
    if (!geometry)
        return shape;
    shape.typeName = geometry->typeName();
    shape.geometryKey = geometry;
    if (instance) {
        shape.matrix = instance->linear();
        shape.translation = instance->translation;
    }
    // When false, createEmbreeGeometry puts a mesh's triangles straight into the scene with their
    // vertices untransformed.
    shape.placed = instance != nullptr;
    shape.matrixFloat = GableMath::Mat3<float>(shape.matrix);
    // Inverted in double and only then rounded to float.
    shape.inverseFloat = GableMath::Mat3<float>(shape.matrix.inverted());
    shape.bounds = placedBox(geometry->boundingBox(), shape.matrix, shape.translation);
    if (shape.typeName == "mesh") {
        if (const auto* mesh = dynamic_cast<const Mesh*>(geometry)) {
            shape.kind = EmbreeShape::Mesh;
            // Borrowed, not copied: Embree shares the index array and crossesPast reads both
            // arrays during queries, so the mesh must stay alive and unchanged while the scene is
            // in use.
            shape.triangles = &mesh->vertexIndices;
            shape.vertices = &mesh->vertices;
            shape.deinstanced = mesh->deinstanced;
        }
    } else if (shape.typeName == "sphere" && instance) {
        if (const auto* sphere = dynamic_cast<const Sphere*>(geometry)) {
            shape.kind = EmbreeShape::Sphere;
            shape.radius = sphere->radius();
        }
    } else if (shape.typeName == "cone" && instance) {
        if (const auto* cone = dynamic_cast<const Cone*>(geometry)) {
            shape.kind = EmbreeShape::Cone;
            shape.rtop = cone->rtop();
        }
    }
    return shape;
}

bool EmbreeIntersector::build(const std::vector<std::unique_ptr<Instance>>* instances, const PrepareData&)
{
    if (built || !instances)
        return false;
    std::vector<EmbreeShape> list;
    list.reserve(instances->size());
    // A null instance still gets an entry, because the position in the list becomes the Embree
    // geometry ID that collide uses to find the shape: with entry 1 null, entry 2 keeps ID 2.
    for (const auto& instance : *instances)
        list.push_back(describe(instance ? instance->geometry.get() : nullptr, instance.get()));
    return buildShapes(std::move(list));
}
