// The instance leaves of the hierarchy hand rays to the instances they hold,
// through the collider the instance module installs.
#include "intersectors/arbor/arborobject.h"

#include <atomic>

namespace Arbor {

namespace {
std::atomic<InstanceCollider> g_collider{nullptr};
}

void setInstanceCollider(InstanceCollider collider)
{
    g_collider.store(collider, std::memory_order_release);
}

bool collideInstance(const Instance* instance, Ray* ray)
{
    InstanceCollider c = g_collider.load(std::memory_order_acquire);
    return c && c(instance, ray);
}

} // namespace Arbor
