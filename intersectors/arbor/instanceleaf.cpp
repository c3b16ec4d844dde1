// The instance leaves of the hierarchy hand rays to the instances they hold.
#include "core/instance.h"
#include "core/ray.h"
#include "geometries/abstractgeometry.h"
#include "geometries/mesh.h"
#include "intersectors/arbor/arborobject.h"
#include "intersectors/arbor/bvhtree.h"

#include <immintrin.h>

namespace Arbor {

namespace {

void fillRecord(PlacedInstance& record, Instance* instance)
{
    const GableMath::Mat3<double>& inverse = instance->transformation.matrix(true);
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            record.inverse[3 * j + i] = inverse(i, j);
    for (size_t a = 0; a < 3; ++a)
        record.translation[a] = instance->translation[a];
    record.geometry = instance->geometry.get();
    record.instance = instance;
    record.mesh = dynamic_cast<const Mesh*>(record.geometry);
    bool identity = true;
    for (int i = 0; i < 9; ++i)
        identity = identity && record.inverse[i] == (i % 4 == 0 ? 1.0 : 0.0);
    for (int a = 0; a < 3; ++a)
        identity = identity && record.translation[a] == 0.0;
    record.identity = identity;
}

template <class T>
Object instanceNode(Instance* const* instances, size_t count)
{
    Object result;
    InnerNode<T>* node = newInnerNode<T>(result);
    // Runs as even as the count allows, the longer ones first.
    const size_t lanes = count < 4 ? count : 4;
    size_t begin = 0;
    for (size_t lane = 0; lane < 4; ++lane) {
        const size_t n = lane < lanes ? count / lanes + (lane < count % lanes ? 1 : 0) : 0;
        if (n == 0) {
            node->boxes.clearLane(static_cast<int>(lane));
            continue;
        }
        AABB<double> box;
        for (size_t k = begin; k < begin + n; ++k)
            box.extend(instances[k]->closeBoundingBox());
        // Rounded outwards in both kinds of node (whose planes are floats).
        node->boxes.setLane(static_cast<int>(lane), box);
        node->children[lane] = newInstanceLeaf(instances + begin, n, sizeof(T) == 8 ? Double : Single);
        begin += n;
    }
    return result;
}

// The geometry's closest-hit or first-hit query; a mesh's straight on its
// own tree, as the mesh's query would do.
template <bool AnyHit>
inline bool geometryQuery(const PlacedInstance& placed, Ray* ray)
{
    if (placed.mesh) {
        const BvhTree* tree = placed.mesh->tree();
        return tree && (AnyHit ? tree->occluded(ray) : tree->collide(ray));
    }
    return AnyHit ? placed.geometry->occluded(ray) : placed.geometry->collide(ray);
}

// The three doubles at p, and zero in the fourth lane (which would hold
// whatever follows in the record: a pointer's bits make a subnormal, which
// some processors compute slowly).
inline __m256d loadThree(const double* p) { return _mm256_blend_pd(_mm256_loadu_pd(p), _mm256_setzero_pd(), 8); }

template <bool AnyHit>
bool placedQuery(const PlacedInstance& placed, Ray* ray)
{
    if (!placed.geometry)
        return false;
    // A geometry's queries write a ray only on a hit, and then only its hit
    // record, as they would write the mapped copy's.
    if (placed.identity)
        return geometryQuery<AnyHit>(placed, ray);
    // The world ray in the geometry's space (the same distances along it:
    // the direction is mapped, not normalised): the inverse times the origin
    // less the translation and times the direction, column by column, with
    // the same products and sums in the same order as Mat3's product.
    const __m256d c0 = loadThree(placed.inverse), c1 = loadThree(placed.inverse + 3),
                  c2 = loadThree(placed.inverse + 6);
    const __m256d o = _mm256_sub_pd(_mm256_loadu_pd(ray->origin.data()), loadThree(placed.translation));
    const __m256d d = _mm256_loadu_pd(ray->direction.data());
    auto times = [&](__m256d v) {
        const __m256d x = _mm256_permute4x64_pd(v, 0x00), y = _mm256_permute4x64_pd(v, 0x55),
                      z = _mm256_permute4x64_pd(v, 0xAA);
        return _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(c0, x), _mm256_mul_pd(c1, y)), _mm256_mul_pd(c2, z));
    };
    alignas(32) double lo[4], ld[4];
    _mm256_store_pd(lo, times(o));
    _mm256_store_pd(ld, times(d));
    return ray->queryMapped(GableMath::Vec3<double>(lo[0], lo[1], lo[2]), GableMath::Vec3<double>(ld[0], ld[1], ld[2]),
                            [&](Ray* local) { return geometryQuery<AnyHit>(placed, local); });
}

} // namespace

Object newInstanceLeaf(Instance* const* instances, size_t count, Precision precision)
{
    if (count == 1) {
        Object leaf;
        fillRecord(*newSingleInstance(leaf), instances[0]);
        return leaf;
    }
    return precision == Double ? instanceNode<double>(instances, count) : instanceNode<float>(instances, count);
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
