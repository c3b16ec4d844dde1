#pragma once

#include <string>

#include "core/bounce.h"
#include "nodes/scenenode/noderegistration.h"

// The family base of the scalar shaders (class "scalarshader"): one number
// per shading point (a roughness, an exponent, a blend weight, an angle),
// the same for every wavelength lane of the path.
//
// Holders make their default child in their constructor (usually a
// UniformScalarShader with a fixed value), look the effective child up in
// their own prepareType with getEffectiveChild<AbstractScalarShader> and keep
// a plain pointer to it. After preparation value() is const, lock-free and
// allocation-free, and is called from every render thread at once.
class AbstractScalarShader : public SceneNodeFamily<AbstractScalarShader>
{
public:
    static constexpr const char* classNameLiteral = "scalarshader";

    explicit AbstractScalarShader(const std::string& name) : SceneNodeFamily(name) {}

    // "uniform", "random", then "linked".
    static void registerTypes(); // scalarshaderregistration.cpp

    // The scalar at the shading point of ctx; 0 for types that give none
    // (the linked type: holders evaluate the target, never the link).
    virtual float value(const ShaderContext& ctx) const
    {
        (void)ctx;
        return 0.f;
    }

    // Whether value() reads the path's directions at the shading point (an
    // angular shader does): such a value is known only once both directions
    // are, so a holder that draws a direction by it must not ask it before.
    virtual bool readsDirections() const { return false; }
};
