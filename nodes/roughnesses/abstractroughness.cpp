/*
 * Shared helpers for the roughness models: creating and looking up scalar children, rotating half
 * vectors about the normal, and warning about settings. Only uniform children can be checked ahead
 * of rendering, so warnOutside stays silent for other shaders.
 */
#include "nodes/roughnesses/abstractroughness.h"

#include <cmath>

#include "gabletypes/gablelog.h"
#include "nodes/scalarshaders/uniformscalarshader.h"

void AbstractRoughness::addScalarChild(const std::string& name, float value) const
{
    addChild(std::make_shared<UniformScalarShader>(name, value), false);
}

const AbstractScalarShader* AbstractRoughness::scalarChild(const std::string& name) const
{
    return getEffectiveChild<AbstractScalarShader>(name).get();
}

AbstractRoughness::Vec3f AbstractRoughness::turned(const Vec3f& h, float a)
{
    const float c = std::cos(a), s = std::sin(a);
    return Vec3f(h.x * c - h.y * s, h.x * s + h.y * c, h.z);
}

// A null shader also gives false, since dynamic_cast of null is null; *value is then left
// untouched.
bool AbstractRoughness::uniformValue(const AbstractScalarShader* shader, float* value)
{
    const auto* uniform = dynamic_cast<const UniformScalarShader*>(shader);
    if (uniform)
        *value = uniform->storedValue();
    return uniform != nullptr;
}

void AbstractRoughness::warnOutside(const AbstractScalarShader* shader, const char* child, float lo, float hi,
                                    const char* acts) const
{
    float v = 0.f;
    // The negated range test makes a NaN setting count as outside.
    if (uniformValue(shader, &v) && !(v >= lo && v <= hi))
        GABLE_LOG_WARN("Roughness \"{}\" ({}) : {} {:g} lies outside {:g} to {:g}; {}", name(), typeName(), child,
                       v, lo, hi, acts);
}
