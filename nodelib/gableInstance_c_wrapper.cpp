// The instance family of the node library's C API: placed uses of a
// geometry with a placement and an optional material node.
#include <array>
#include <iostream>
#include <sstream>
#include <unordered_map>

#include "core/instance.h"
#include "gableio/gablewriter.h"
#include "gabletypes/gablelog.h"
#include "nodelib/c_utils.h"
#include "nodelib/gablenode.h"
#include "nodelib/nodelyricfactory.h"
#include "nodelib/simplescene.h"

using namespace GableCApi;

namespace {

// The 16 doubles that gableInstance_getTransform hands out, one block per
// instance that asked; the map's nodes keep their addresses.
std::unordered_map<const Instance*, std::array<double, 16>>& matrices()
{
    static std::unordered_map<const Instance*, std::array<double, 16>> blocks;
    return blocks;
}

} // namespace

namespace GableCApi {

void forgetInstanceMatrix(const Instance* instance)
{
    matrices().erase(instance);
}

} // namespace GableCApi

extern "C" {

GABLE_NODE_C_API gable_instance_t gableInstance_create(void)
{
    return GableCApi::ref(new Instance());
}

GABLE_NODE_C_API gable_instance_t gableInstance_copy(gable_instance_t instance)
{
    return GableCApi::ref(instance ? new Instance(*cptr(instance)) : new Instance());
}

GABLE_NODE_C_API void gableInstance_release(gable_instance_t* instance)
{
    if (!instance || !*instance)
        return;
    Instance* i = ptr(*instance);
    *instance = nullptr;
    // An instance that a scene or a share holds is not the caller's to free.
    if (!callerMayFree(i, "gableInstance_release", "instance of geometry", i->geometryName))
        return;
    forgetInstanceMatrix(i);
    delete i;
}

GABLE_NODE_C_API const char* gableInstance_geometryName(gable_instance_t instance)
{
    return instance ? cptr(instance)->geometryName.c_str() : "";
}

GABLE_NODE_C_API void gableInstance_setGeometryName(gable_instance_t instance, const char* name)
{
    if (instance && name)
        ptr(instance)->geometryName = name;
}

GABLE_NODE_C_API const double* gableInstance_getTransform(gable_instance_t instance)
{
    if (!instance)
        return nullptr;
    std::array<double, 16>& block = matrices()[cptr(instance)];
    block = getTransform4x4(*cptr(instance));
    return block.data();
}

GABLE_NODE_C_API void gableInstance_setTransform(gable_instance_t instance, const double* matrix)
{
    if (instance && matrix)
        setTransform4x4(*ptr(instance), matrix);
}

GABLE_NODE_C_API gable_onode_t gableInstance_material(gable_instance_t instance)
{
    if (!instance || !cptr(instance)->material)
        return nullptr;
    return GableCApi::ref(&NodeLyricFactory::node(*cptr(instance)->material));
}

GABLE_NODE_C_API void gableInstance_setMaterial(gable_instance_t instance, gable_onode_t* node, int fallback, int keep)
{
    if (!instance || !node || !*node)
        return;
    const bool release = (keep & 0xFF) == 0;
    if (release && heldByOwner(cptr(*node))) {
        GABLE_LOG_ERROR("gableInstance_setMaterial : node \"{}\" is held by a parent node, a scene or a share and "
                        "cannot be handed over; the material is unchanged",
                        cptr(*node)->name);
        return;
    }
    // Documents hold an instance's material only as a material node named
    // "material" (any other is refused when they are read back), so the
    // copy takes that name, as a child takes the name of its slot.
    if (cptr(*node)->className != "material") {
        GABLE_LOG_ERROR("gableInstance_setMaterial : node \"{}\" is of the class {}, not a material; the material "
                        "is unchanged",
                        cptr(*node)->name, cptr(*node)->className);
        return;
    }
    GableNode::Ptr copy = cptr(*node)->deepCopy();
    copy->parent = nullptr;
    copy->name = "material";
    ptr(instance)->material = NodeLyricFactory::toOpaque(copy);
    ptr(instance)->materialFallback = fallback & 0xFF;
    if (release)
        gableNode_release(node);
}

GABLE_NODE_C_API char* gableInstance_serialize(gable_instance_t instance, int binary, int32_t* size)
{
    int32_t ignored = 0;
    int32_t* out = size ? size : &ignored;
    const char* format = (binary & 0xFF) != 0 ? ".lybin" : ".lyxml";
    std::cout << format << std::endl;
    if (!instance) {
        *out = 0;
        return newCharArray(std::string());
    }
    // The instance element writes its material through the factory in force.
    NodeLyricFactory::installed();
    std::ostringstream stream;
    {
        std::unique_ptr<GableIO::Writer> writer = GableIO::Writer::createFromFormat(&stream, format);
        writer->openScene("lyricroot");
        cptr(instance)->writeToScene(writer.get());
        writer->closeScene();
    }
    const std::string bytes = stream.str();
    *out = static_cast<int32_t>(bytes.size());
    return newCharArray(bytes);
}

} // extern "C"
