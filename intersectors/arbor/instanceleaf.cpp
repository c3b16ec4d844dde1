// The instance leaves of the hierarchy hand rays to the instances they hold.
#include "intersectors/arbor/arborobject.h"

#if __has_include("core/instance.h")
#include "core/instance.h"
#define ARBOR_HAS_INSTANCE 1
#endif

namespace Arbor {

bool collideInstance(const Instance* instance, Ray* ray)
{
#ifdef ARBOR_HAS_INSTANCE
    return instance->collide(ray);
#else
    (void)instance;
    (void)ray;
    return false;
#endif
}

} // namespace Arbor
