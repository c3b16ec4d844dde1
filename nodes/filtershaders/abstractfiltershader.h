#pragma once

#include <string>

#include "core/bounce.h"
#include "gabletypes/ssvec.h"
#include "nodes/scenenode/noderegistration.h"

// The base of the filter shaders (class "filtershader"): a dimensionless
// spectral factor at a path vertex, eight lanes for the eight wavelengths of
// the vertex's packet, with a few scalar summaries. A shader never touches
// light itself; its owners (BSDFs, materials, emitters) multiply by what it
// answers.
//
// How an owner uses one: it declares a default child of a concrete type in
// its constructor, fetches the effective child with getEffectiveChild (links
// followed) in its prepareType into a non-owning pointer, and evaluates it
// with the vertex's shading context. Opacity matters only when hasAlpha():
// the owner's value is then weighted by alpha and the rest passes straight
// through the surface.
//
// Every operation is const and, once the shader and its children are
// prepared, called by all render threads at once without locks; none of them
// allocates or looks a child up by name.
class AbstractFilterShader : public SceneNodeFamily<AbstractFilterShader>
{
public:
    static constexpr const char* classNameLiteral = "filtershader";

    explicit AbstractFilterShader(const std::string& name) : SceneNodeFamily(name) {}

    // Every type of the family, in its documented order, then "linked".
    static void registerTypes(); // filtershaderregistration.cpp

    // The factor at the vertex for each wavelength of its packet. Every type
    // but the link answers; the base answers zeros.
    virtual SSVec getPackedValues(const ShaderContext& ctx) const;
    // One scalar that bounds or summarises the factor at the vertex; owners
    // use it as the share of the path that continues.
    virtual float decay(const ShaderContext& ctx) const;
    // Opacity at the vertex: 1 opaque, 0 fully transparent.
    virtual float alpha(const ShaderContext& ctx) const;
    // An upper bound of the factor over the whole shader; -1 when the shader
    // cannot tell (owners never warn about -1).
    virtual float max() const;
    // An approximate mean of the factor over the whole shader.
    virtual float approxAverage() const;
    // Whether alpha can be below 1 anywhere.
    virtual bool hasAlpha() const;
};
