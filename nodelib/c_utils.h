#pragma once

// Helpers shared by the C API sources of the node library: character
// arrays, the handle conversions and the flat-array readers of the mesh
// creator. Internal: nothing here is exported.
#include <cstdint>
#include <string>
#include <vector>

#include "gabletypes/gablelog.h"
#include "gabletypes/gablevalue.h"
#include "gabletypes/tricolor.h"
#include "gabletypes/vec.h"
#include "geometries/triindex.h"
#include "nodelib/gablenode_c.h"

class GableNode;
class GableParameter;
class SimpleScene;
class Instance;
namespace NodeLib {
class AbstractGeometry;
}

namespace GableCApi {

// A malloc block holding the bytes of text and one zero byte; the host
// frees it with freeCharArray (free). Throws std::bad_alloc when malloc
// fails.
char* newCharArray(const std::string& text);

std::vector<TriIndex> toVectorOfTriIndex(const int32_t* values, std::size_t count);
std::vector<GableMath::Vec2<float>> toVectorOfVec2(const float* values, std::size_t count);
std::vector<GableMath::Vec3<float>> toVectorOfVec3(const float* values, std::size_t count);
std::vector<GableMath::Vec3<double>> toVectorOfVec3(const double* values, std::size_t count);

// A handle's bits are the object's address: these are the only casts.
inline GableNode* ptr(gable_onode_t h) { return reinterpret_cast<GableNode*>(h); }
inline const GableNode* cptr(gable_onode_t h) { return reinterpret_cast<const GableNode*>(h); }
inline gable_onode_t ref(const GableNode* n) { return reinterpret_cast<gable_onode_t>(const_cast<GableNode*>(n)); }

inline GableParameter* ptr(gable_parameter_t h) { return reinterpret_cast<GableParameter*>(h); }
inline const GableParameter* cptr(gable_parameter_t h) { return reinterpret_cast<const GableParameter*>(h); }
inline gable_parameter_t ref(const GableParameter* p)
{
    return reinterpret_cast<gable_parameter_t>(const_cast<GableParameter*>(p));
}

inline GableTypes::Value* ptr(gable_value_t h) { return reinterpret_cast<GableTypes::Value*>(h); }
inline const GableTypes::Value* cptr(gable_value_t h) { return reinterpret_cast<const GableTypes::Value*>(h); }
inline gable_value_t ref(const GableTypes::Value* v)
{
    return reinterpret_cast<gable_value_t>(const_cast<GableTypes::Value*>(v));
}

inline GableTypes::Value::Table* ptr(gable_tablevalue_t h) { return reinterpret_cast<GableTypes::Value::Table*>(h); }
inline const GableTypes::Value::Table* cptr(gable_tablevalue_t h)
{
    return reinterpret_cast<const GableTypes::Value::Table*>(h);
}
inline gable_tablevalue_t ref(const GableTypes::Value::Table* t)
{
    return reinterpret_cast<gable_tablevalue_t>(const_cast<GableTypes::Value::Table*>(t));
}

inline GableTypes::TriColor* ptr(gable_tricolor_t h) { return reinterpret_cast<GableTypes::TriColor*>(h); }
inline const GableTypes::TriColor* cptr(gable_tricolor_t h) { return reinterpret_cast<const GableTypes::TriColor*>(h); }
inline gable_tricolor_t ref(const GableTypes::TriColor* c)
{
    return reinterpret_cast<gable_tricolor_t>(const_cast<GableTypes::TriColor*>(c));
}

inline SimpleScene* ptr(gable_scene_t h) { return reinterpret_cast<SimpleScene*>(h); }
inline const SimpleScene* cptr(gable_scene_t h) { return reinterpret_cast<const SimpleScene*>(h); }
inline gable_scene_t ref(const SimpleScene* s) { return reinterpret_cast<gable_scene_t>(const_cast<SimpleScene*>(s)); }

inline NodeLib::AbstractGeometry* ptr(gable_geom_t h) { return reinterpret_cast<NodeLib::AbstractGeometry*>(h); }
inline const NodeLib::AbstractGeometry* cptr(gable_geom_t h)
{
    return reinterpret_cast<const NodeLib::AbstractGeometry*>(h);
}
inline gable_geom_t ref(const NodeLib::AbstractGeometry* g)
{
    return reinterpret_cast<gable_geom_t>(const_cast<NodeLib::AbstractGeometry*>(g));
}

inline Instance* ptr(gable_instance_t h) { return reinterpret_cast<Instance*>(h); }
inline const Instance* cptr(gable_instance_t h) { return reinterpret_cast<const Instance*>(h); }
inline gable_instance_t ref(const Instance* i) { return reinterpret_cast<gable_instance_t>(const_cast<Instance*>(i)); }

// The 4x4 matrix that gableInstance_getTransform hands out lives beside the
// instance; an instance that goes away forgets it.
void forgetInstanceMatrix(const Instance* instance);

// The arrays that the node family keeps for a node; a node that goes away
// forgets them.
void forgetNodeArrays(const GableNode* node);

// True when a shared owner (a parent node, a scene, a geometry's or an
// instance's material slot, a host's share) holds the object: then it is not
// the caller's to free, whatever handle the caller has.
template <typename T>
bool heldByOwner(const T* object)
{
    return object && !object->weak_from_this().expired();
}

// For a release function: true when the caller may free the object; else
// the refusal is logged (function, what the object is, its name).
template <typename T>
bool callerMayFree(const T* object, const char* function, const char* what, const std::string& name)
{
    if (!heldByOwner(object))
        return true;
    GABLE_LOG_ERROR("{} : {} \"{}\" is held by a parent node, a scene or a share; it is not released", function,
                    what, name);
    return false;
}

} // namespace GableCApi
