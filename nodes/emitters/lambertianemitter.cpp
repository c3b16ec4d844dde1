/*
 * Draws emission directions uniformly over the hemisphere around the shading normal and reports
 * the matching constant density; pdf and distribFunction share one test, so both are 0 for the
 * same bounces.
 */
#include "nodes/emitters/lambertianemitter.h"

#include "core/bounce.h"
#include "core/samplers/abstractsampler.h"

namespace {
constexpr float invTwoPi = 0.15915494f;
// Weighted by the cosine, this integrates to 1 over the hemisphere.
constexpr float invPi = 0.31830987f;

bool counts(const Bounce& b)
{
    return AbstractEmitter::isEmittingSide(b) &&
           (b.hasFlag(Bounce::EyePath) || b.directionState == AbstractEmitter::SpreadSample);
}
} // namespace

void LambertianEmitter::samplePdf(Bounce* bounce, AbstractSampler* sampler) const
{
    bounce->setKE(sampler->sampleUnitHemisphereF(bounce->normal));
    bounce->lightPdfCache = invTwoPi;
    bounce->directionState = SpreadSample;
}

float LambertianEmitter::pdf(const Bounce& bounce) const { return counts(bounce) ? invTwoPi : 0.f; }

float LambertianEmitter::distribFunction(const Bounce& bounce) const { return counts(bounce) ? invPi : 0.f; }
