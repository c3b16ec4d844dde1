#pragma once

#include "core/bounce.h"
#include "nodes/bsdfs/abstractbsdf.h"
#include "nodes/materials/abstractmaterial.h"

// b.isLightSource(), without its call at the vertices that answer false at a
// glance: those of a surface whose material has no emitter (most of them).
// Environment vertices and emitting materials are asked as before.
inline bool isLightSourceAt(const Bounce& b)
{
    if (!b.hasFlag(Bounce::Environment) && !(b.material && b.material->emitter))
        return false;
    return b.isLightSource();
}

// b.eyeHaltProba(), without its call where it is 1 at a glance: a surface
// vertex whose material never lets light pass through (asked at every
// connection, of both of its ends).
inline float eyeHaltProbaAt(const Bounce& b)
{
    if (!b.hasFlag(Bounce::InstrumentHit | Bounce::IrradianceReceiver | Bounce::Volume) && b.material &&
        (b.material->fixedAnswers & AbstractBsdf::NeverPassthrough))
        return 1.f;
    return b.eyeHaltProba();
}
