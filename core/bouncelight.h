#pragma once

#include "core/bounce.h"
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
