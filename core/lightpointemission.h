#pragma once

#include "nodes/emitters/abstractemitter.h"

class Bounce;
class StokesVectors;

// The emission of one light-source point toward directions that change, as
// next-event estimation asks it: what the point alone fixes (the spectrum at
// its wavelengths and position, the factor of its emitting area) is asked
// from the emitter once, and each direction then costs its angular factor
// only. A point whose material or emitter offers no such split is asked as
// the vertex asks it. Either way set gives what Bounce::setEmission gives,
// to the last bit.
class LightPointEmission
{
public:
    // For the vertex as it is now; call it again once its material,
    // position or wavelengths change (its directions may change freely).
    void prepare(const Bounce& point);
    // point.setEmission(S, w, projected), point being the prepared vertex.
    void set(StokesVectors& S, const Bounce& point, float w, bool projected) const;

private:
    // Null: no split, the vertex is asked.
    const AbstractEmitter* m_emitter = nullptr;
    AbstractEmitter::PointEmission m_point;
};
