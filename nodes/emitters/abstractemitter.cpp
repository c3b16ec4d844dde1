#include "nodes/emitters/abstractemitter.h"

#include "core/bounce.h"

void AbstractEmitter::samplePdf(Bounce*, AbstractSampler*) const {}
float AbstractEmitter::pdf(const Bounce&) const { return 0.f; }
void AbstractEmitter::addEmission(StokesVectors*, const Bounce&, float) const {}
bool AbstractEmitter::isNonZero(const ShaderContext&) const { return false; }
float AbstractEmitter::approxImportance(float) const { return 0.f; }
float AbstractEmitter::approxPower(float) const { return 0.f; }
float AbstractEmitter::approxLuminousEmittance(float) const { return 0.f; }
bool AbstractEmitter::polarized() const { return false; }

bool AbstractEmitter::isEmittingSide(const Bounce& bounce)
{
    return (bounce.kEt.z > 0.f) != bounce.hasFlag(Bounce::BackFace);
}
