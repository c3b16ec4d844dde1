#include "nodes/emitters/diracemitter.h"

#include "core/bounce.h"

void DiracEmitter::samplePdf(Bounce* bounce, AbstractSampler*) const
{
    bounce->setKE(bounce->normal);
    bounce->flags |= Bounce::PureSpecular;
    bounce->directionState = DiracSample;
    bounce->lightPdfCache = 1.f;
}

float DiracEmitter::pdf(const Bounce& bounce) const
{
    return isEmittingSide(bounce) && !bounce.hasFlag(Bounce::EyePath) && bounce.directionState == DiracSample
               ? 1.f
               : 0.f;
}
