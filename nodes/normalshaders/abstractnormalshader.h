#pragma once

#include <string>

#include "core/bounce.h"
#include "gabletypes/vec.h"
#include "nodes/scenenode/noderegistration.h"

// The family base of the normal shaders (class "normalshader"): bump and
// normal mapping and their combinations. A material holds one as its
// "bump" child (empty by default: no normal shading); when a vertex is set
// up on an instance the material asks
//  1. valueTS: a normal in the vertex's tangent space (x along the
//     tangent, y the bitangent, z the geometry's shading normal); the
//     caller maps it to world space and normalises it (the result need not
//     have unit length, only its direction counts);
//  2. shadeWS(n): a corrected world-space normal for that normal n; the
//     caller normalises it when it is not zero and rebuilds the frame.
// Normal shaders work on geometry only, never per wavelength. After
// preparation both operations are const, lock-free and allocation-free.
class AbstractNormalShader : public SceneNodeFamily<AbstractNormalShader>
{
public:
    using Vec3f = GableMath::Vec3<float>;
    static constexpr const char* classNameLiteral = "normalshader";

    explicit AbstractNormalShader(const std::string& name) : SceneNodeFamily(name) {}

    // "test" (not listed), "blend", "switch", "uniform", "linked".
    static void registerTypes(); // normalshaderregistration.cpp

    virtual Vec3f valueTS(const ShaderContext& ctx) const
    {
        (void)ctx;
        return Vec3f(0.f, 0.f, 0.f);
    }
    virtual Vec3f shadeWS(const ShaderContext& ctx, const Vec3f& n) const
    {
        (void)ctx;
        return n;
    }
};
