#pragma once

#include <string>

#include "gabletypes/gablelog.h"
#include "nodes/roughnesses/abstractroughness.h"
#include "nodes/scalarshaders/abstractscalarshader.h"

// A BSDF draws the new direction by its scalar shaders (a roughness, an
// exponent, a rotation) read at the path's old directions, and reports the
// density of the drawn one by the same shaders read at the new directions.
// For a shader that reads the directions (an angular one) the two differ:
// the draw follows one lobe, the density describes another, and the picture
// is biased. Told once at preparation, through the log a host receives;
// ordinary shaders say nothing.
inline void warnIfDrawReadsDirections(const AbstractScalarShader* shader, const char* bsdfType,
                                      const std::string& bsdfName)
{
    if (!shader || !shader->readsDirections())
        return;
    GABLE_LOG_WARN("Scalar shader \"{}\" of {} BSDF \"{}\" reads the light direction, which the draw does not know "
                   "yet: the directions drawn do not follow the density reported and the result may be biased; "
                   "use a shader that does not read the directions there",
                   shader->name(), bsdfType, bsdfName);
}

// The same for the shaders of a microfacet roughness (and of the roughnesses
// a mix holds): all of them shape the half vectors the draw takes.
inline void warnIfRoughnessReadsDirections(const AbstractRoughness* roughness, const char* bsdfType,
                                           const std::string& bsdfName)
{
    if (!roughness)
        return;
    for (const AbstractSceneNode::ConstPtr& c : roughness->children()) {
        const AbstractSceneNode::ConstPtr node = c ? AbstractSceneNode::effectiveNode(c) : nullptr;
        if (const auto* shader = dynamic_cast<const AbstractScalarShader*>(node.get()))
            warnIfDrawReadsDirections(shader, bsdfType, bsdfName);
        else if (const auto* inner = dynamic_cast<const AbstractRoughness*>(node.get()))
            warnIfRoughnessReadsDirections(inner, bsdfType, bsdfName);
    }
}
