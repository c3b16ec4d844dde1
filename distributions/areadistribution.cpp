/*
 * Gathers the primitives that carry one receptor index into an area-weighted distribution, one
 * instance at a time, and grows a uv box around them.
 */
#include "distributions/areadistribution.h"

#include <algorithm>
#include <cmath>

// The minimum starts above the maximum, which is how boxIsEmpty recognises that no box has been
// taken in.
AreaDistribution::AreaDistribution() : uvMin(1.0f, 1.0f), uvMax(0.0f, 0.0f)
{
}

void AreaDistribution::addInstance(const ReceptorSurface& instance, int receptorIndex)
{
    if (!instance.hasReceptorIndex(receptorIndex))
        return;
    const uint32_t n = instance.numPrimitives();
    for (uint32_t i = 0; i < n; ++i) {
        if (!instance.primitiveHasReceptor(i, receptorIndex))
            continue;
        const double area = instance.primitiveArea(i);
        // Negative areas count as 0 and are not kept; not-a-number is logged
        // and dropped by the distribution.
        const float weight = std::isnan(area) ? float(area) : float(std::max(area, 0.0));
        // The entry keeps the instance's address, so the instance must outlive the distribution. A
        // primitive of zero area is not stored but still widens the box.
        distribution.insertElement(ReceptorPrimitive{&instance, i}, weight);
        const GableMath::Vec4<float> box = instance.primitiveUvBBox(i);
        if (boxIsEmpty()) {
            uvMin = GableMath::Vec2<float>(box.x, box.y);
            uvMax = GableMath::Vec2<float>(box.z, box.w);
        } else {
            uvMin = GableMath::Vec2<float>(std::min(uvMin.x, box.x), std::min(uvMin.y, box.y));
            uvMax = GableMath::Vec2<float>(std::max(uvMax.x, box.z), std::max(uvMax.y, box.w));
        }
    }
}
