// The instance leaves of the hierarchy hand rays to the instances they hold.
#include "core/instance.h"
#include "intersectors/arbor/arborobject.h"

namespace Arbor {

bool collideInstance(const Instance* instance, Ray* ray)
{
    return instance->collide(ray);
}

} // namespace Arbor
