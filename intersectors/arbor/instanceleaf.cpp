// The instance leaves of the hierarchy hand rays to the instances they hold.
#include "core/instance.h"
#include "core/ray.h"
#include "geometries/abstractgeometry.h"
#include "geometries/mesh.h"
#include "intersectors/arbor/arborobject.h"
#include "intersectors/arbor/bvhtree.h"

#include <typeinfo>

namespace Arbor {

namespace {

// Copies what a ray query needs out of the instance, so that placedQuery reads one compact record.
// The matrix and translation are values from the moment the leaf is made: a later change of the
// placement does not reach them. The geometry and instance are plain pointers that the record does
// not own.
void fillRecord(PlacedInstance& record, Instance* instance)
{
    const GableMath::Mat3<double>& inverse = instance->transformation.matrix(true);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            record.inverse[3 * i + j] = inverse(i, j);
    for (size_t a = 0; a < 3; ++a)
        record.translation[a] = instance->translation[a];
    record.geometry = instance->geometry.get();
    record.instance = instance;
    // The exact type is compared, so a class derived from Mesh takes the general path and keeps
    // its own virtual queries. The null test comes first because typeid of a dereferenced null
    // pointer throws.
    const bool mesh = record.geometry && typeid(*record.geometry) == typeid(Mesh);
    record.mesh = mesh ? static_cast<const Mesh*>(record.geometry) : nullptr;
    // Exact comparison on purpose: only a placement that changes no coordinate may skip the
    // mapping. Entries 0, 4 and 8 of the nine are the diagonal.
    bool identity = true;
    for (int i = 0; i < 9; ++i)
        identity = identity && record.inverse[i] == (i % 4 == 0 ? 1.0 : 0.0);
    for (int a = 0; a < 3; ++a)
        identity = identity && record.translation[a] == 0.0;
    record.identity = identity;
}

// Spreads the instances over the four lanes of one node and calls newInstanceLeaf for each lane,
// which comes back here for a run of two or more. It ends because every run is shorter than a
// count of at least two.
template <class T>
Object instanceNode(Instance* const* instances, size_t count, const AABB<double>* boxes)
{
    Object result;
    InnerNode<T>* node = newInnerNode<T>(result);
    // Runs as even as the count allows, the longer ones first.
    const size_t lanes = count < 4 ? count : 4;
    size_t begin = 0;
    for (size_t lane = 0; lane < 4; ++lane) {
        // Six instances give runs of 2, 2, 1 and 1; three give 1, 1, 1 and an empty lane.
        const size_t n = lane < lanes ? count / lanes + (lane < count % lanes ? 1 : 0) : 0;
        if (n == 0) {
            node->boxes.clearLane(static_cast<int>(lane));
            continue;
        }
        AABB<double> box;
        for (size_t k = begin; k < begin + n; ++k)
            box.extend(boxes ? boxes[k] : instances[k]->closeBoundingBox());
        // Rounded outwards in both kinds of node (whose planes are floats).
        node->boxes.setLane(static_cast<int>(lane), box);
        // The boxes are advanced together with the instances, so entry k of both still means the
        // same instance one level down.
        node->children[lane] = newInstanceLeaf(instances + begin, n, sizeof(T) == 8 ? Double : Single,
                                                 boxes ? boxes + begin : nullptr);
        begin += n;
    }
    return result;
}

template <bool AnyHit>
bool placedQuery(const PlacedInstance& placed, Ray* ray)
{
    // An instance without geometry is never hit.
    if (!placed.geometry)
        return false;
    const GableMath::Mat3<double> inverse(placed.inverse[0], placed.inverse[1], placed.inverse[2], placed.inverse[3],
                                          placed.inverse[4], placed.inverse[5], placed.inverse[6], placed.inverse[7],
                                          placed.inverse[8]);
    const GableMath::Vec3<double> translation(placed.translation[0], placed.translation[1], placed.translation[2]);
    if (placed.mesh) {
        // Mesh::collide and Mesh::occluded, on the mesh's current tree. The
        // mapped ray is Instance::collideLocal's, value for value.
        const BvhTree* tree = placed.mesh->tree();
        if (!tree)
            return false;
        auto query = [tree](Ray* r) { return AnyHit ? tree->occluded(r) : tree->collide(r); };
        if (placed.identity)
            return query(ray);
        // The translation is undone first and applies to the origin only. With a translation of
        // (5, 0, 0) and an inverse that halves, the origin (7, 0, 0) maps to (1, 0, 0). The
        // direction is passed without normalising, so a distance along the mapped ray means the
        // same as along the world ray.
        return ray->queryMapped(inverse * (ray->origin - translation), inverse * ray->direction, query);
    }
    // A geometry's queries write a ray only on a hit, and then only its hit
    // record, as they would write the mapped copy's.
    if (placed.identity)
        return AnyHit ? placed.geometry->occluded(ray) : placed.geometry->collide(ray);
    return AnyHit ? Instance::occludedLocal(*placed.geometry, inverse, translation, ray)
                  : Instance::collideLocal(*placed.geometry, inverse, translation, ray);
}

} // namespace

// One instance becomes a record, for which precision and boxes are not used; more become a node of
// the given precision. Boxes, when given, must run parallel to the instances; when null, each
// level of nodes asks the instances for their close boxes again.
Object newInstanceLeaf(Instance* const* instances, size_t count, Precision precision, const AABB<double>* boxes)
{
    if (count == 1) {
        Object leaf;
        fillRecord(*newSingleInstance(leaf), instances[0]);
        return leaf;
    }
    return precision == Double ? instanceNode<double>(instances, count, boxes)
                               : instanceNode<float>(instances, count, boxes);
}

bool collideInstance(const PlacedInstance& placed, Ray* ray)
{
    return placedQuery<false>(placed, ray);
}

bool occludedInstance(const PlacedInstance& placed, Ray* ray)
{
    return placedQuery<true>(placed, ray);
}

} // namespace Arbor
