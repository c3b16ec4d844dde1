// The share family of the node library's C API: a host holds or watches a
// node, a geometry or an instance through the same shared ownership that
// parents, scenes and material slots use.
#include <memory>

#include "core/instance.h"
#include "nodelib/c_utils.h"
#include "nodelib/gablenode.h"
#include "nodelib/nodegeometry.h"

using namespace GableCApi;

struct gable_share
{
    std::shared_ptr<const void> held;
    std::weak_ptr<const void> watched;
};

namespace {

// The object's own shared ownership when a shared owner holds it; else,
// when asked to hold, the object (an owned handle) is taken over with the
// deleter that its release function would use.
template <typename T, typename Free>
gable_share_t share(T* object, bool hold, Free free)
{
    if (!object)
        return nullptr;
    std::shared_ptr<T> owner = object->weak_from_this().lock();
    if (!owner) {
        if (!hold)
            return nullptr;
        owner = std::shared_ptr<T>(object, free);
    }
    auto* result = new gable_share();
    if (hold)
        result->held = owner;
    result->watched = owner;
    return result;
}

} // namespace

extern "C" {

GABLE_NODE_C_API gable_share_t gableShare_node(gable_onode_t node, bool hold)
{
    return share(ptr(node), hold, [](GableNode* n) {
        forgetNodeArrays(n);
        delete n;
    });
}

GABLE_NODE_C_API gable_share_t gableShare_geometry(gable_geom_t geometry, bool hold)
{
    return share(ptr(geometry), hold, [](NodeLib::AbstractGeometry* g) { delete g; });
}

GABLE_NODE_C_API gable_share_t gableShare_instance(gable_instance_t instance, bool hold)
{
    return share(ptr(instance), hold, [](Instance* i) {
        forgetInstanceMatrix(i);
        delete i;
    });
}

GABLE_NODE_C_API gable_share_t gableShare_watch(gable_share_t share)
{
    if (!share)
        return nullptr;
    auto* result = new gable_share();
    result->watched = share->watched;
    return result;
}

GABLE_NODE_C_API bool gableShare_alive(gable_share_t share)
{
    if (!share)
        return false;
    return share->held || !share->watched.expired();
}

GABLE_NODE_C_API bool gableShare_holds(gable_share_t share)
{
    return share && share->held;
}

GABLE_NODE_C_API void gableShare_release(gable_share_t* share)
{
    if (!share || !*share)
        return;
    delete *share;
    *share = nullptr;
}

} // extern "C"
