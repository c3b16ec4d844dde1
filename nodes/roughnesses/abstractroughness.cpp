#include "nodes/roughnesses/abstractroughness.h"

#include <cmath>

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
