/*
 * Supplies the defaults of an emitter that gives no light, and the two ready-made ways of drawing
 * a direction: spread over the hemisphere or fixed along the normal. Both leave direction, density
 * and kind of draw in the vertex, where isSpreadEmission and isDiracDraw later read the kind.
 */
#include "nodes/emitters/abstractemitter.h"

#include "core/bounce.h"
#include "core/samplers/abstractsampler.h"

void AbstractEmitter::samplePdf(Bounce*, AbstractSampler*) const {}
float AbstractEmitter::pdf(const Bounce&) const { return 0.f; }
void AbstractEmitter::addEmission(StokesVectors*, const Bounce&, float) const {}
bool AbstractEmitter::pointEmission(const Bounce&, PointEmission*) const { return false; }
float AbstractEmitter::angularFactor(const Bounce&) const { return 0.f; }
bool AbstractEmitter::isNonZero(const ShaderContext&) const { return false; }
float AbstractEmitter::approxImportance(float) const { return 0.f; }
float AbstractEmitter::approxPower(float) const { return 0.f; }
float AbstractEmitter::approxLuminousEmittance(float) const { return 0.f; }
bool AbstractEmitter::polarized() const { return false; }
bool AbstractEmitter::hasDiracEmission() const { return false; }

void AbstractEmitter::sampleUniformHemisphere(Bounce* bounce, AbstractSampler* sampler)
{
    bounce->setKE(sampler->sampleUnitHemisphereF(bounce->normal));
    // Must follow setKE, which clears the pdf caches and would wipe the density.
    bounce->lightPdfCache = 0.15915494f;
    bounce->directionState = SpreadSample;
}

void AbstractEmitter::sampleNormalDirac(Bounce* bounce)
{
    bounce->setKE(bounce->normal);
    bounce->flags |= Bounce::PureSpecular;
    bounce->directionState = DiracSample;
    // A Dirac direction has no finite density per solid angle, so 1 serves as a neutral factor.
    bounce->lightPdfCache = 1.f;
}

bool AbstractEmitter::isDiracDraw(const Bounce& bounce)
{
    // An eye path gives false whatever directionState holds.
    return !bounce.hasFlag(Bounce::EyePath) && bounce.directionState == DiracSample;
}
