/*
 * Leaves the draw to sampleNormalDirac and lets pdf recognise that same draw afterwards.
 */
#include "nodes/emitters/diracemitter.h"

#include "core/bounce.h"

void DiracEmitter::samplePdf(Bounce* bounce, AbstractSampler*) const { sampleNormalDirac(bounce); }

float DiracEmitter::pdf(const Bounce& bounce) const
{
    return isEmittingSide(bounce) && isDiracDraw(bounce) ? 1.f : 0.f;
}
