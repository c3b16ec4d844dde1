#pragma once

#include "nodes/normalshaders/abstractnormalshader.h"

// One tangent-space normal everywhere (type "uniform"), (0, 0, 1) by
// default: the geometry's own shading normal. A direction that does not
// point out of the surface (no length, or a normal part of 0 or less) would
// leave every point facing away from all light above it, a black surface:
// preparation says so and the shader then keeps the geometry's own normal.
class UniformNormalShader : public DeclaredNode<UniformNormalShader, AbstractNormalShader>
{
public:
    static constexpr const char* typeNameStatic = "uniform";
    explicit UniformNormalShader(const std::string& name, const Vec3f& direction = Vec3f(0.f, 0.f, 1.f))
        : DeclaredNode(name), m_direction(direction)
    {
    }

    // "direction": a normalised vector parameter. Exactly three numbers
    // (a text of three numbers, or a list of three integers, floats or
    // doubles), stored divided by their length when it is not 0; anything
    // else is refused and keeps the direction.
    static void declareParameters(Declaration& d);
    bool assignDirection(const GableTypes::Value& value);

    bool prepareType(const PrepareData& data) const override;
    Vec3f valueTS(const ShaderContext&) const override
    {
        return m_outward ? m_direction : Vec3f(0.f, 0.f, 1.f);
    }
    const Vec3f& direction() const { return m_direction; }

private:
    Vec3f m_direction;
    // False once preparation found the direction unusable.
    mutable bool m_outward = true;
};
