// The instance leaves of the hierarchy hand rays to the instances they hold.
#include "core/instance.h"
#include "intersectors/arbor/arborobject.h"

namespace Arbor {

Object newInstanceLeaf(Instance* const* instances, size_t count)
{
    Object leaf;
    PlacedInstance* records = newPlacedInstances(count + 1, leaf);
    for (size_t k = 0; k < count; ++k) {
        const Instance& instance = *instances[k];
        const GableMath::Mat3<double>& inverse = instance.transformation.matrix(true);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                records[k].inverse[3 * i + j] = inverse(i, j);
        for (size_t a = 0; a < 3; ++a)
            records[k].translation[a] = instance.translation[a];
        records[k].geometry = instance.geometry.get();
        records[k].instance = instances[k];
    }
    return leaf;
}

bool collideInstance(const PlacedInstance& placed, Ray* ray)
{
    if (!placed.geometry)
        return false;
    const GableMath::Mat3<double> inverse(placed.inverse[0], placed.inverse[1], placed.inverse[2], placed.inverse[3],
                                          placed.inverse[4], placed.inverse[5], placed.inverse[6], placed.inverse[7],
                                          placed.inverse[8]);
    const GableMath::Vec3<double> translation(placed.translation[0], placed.translation[1], placed.translation[2]);
    return Instance::collideLocal(*placed.geometry, inverse, translation, ray);
}

} // namespace Arbor
