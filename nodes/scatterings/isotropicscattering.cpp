/*
 * Draws directions uniformly over the sphere and applies the matching constant phase value 1/(4
 * pi), whatever the two directions are.
 */
#include "nodes/scatterings/isotropicscattering.h"

#include "core/samplers/abstractsampler.h"

AbstractScattering::Vec3f IsotropicScattering::samplePdf(AbstractSampler* sampler, const Vec3f&, uint32_t) const
{
    return sampler->sampleUnitSphereF();
}

void IsotropicScattering::multiplyVBsdf(StokesVectors* sv, const Vec3f&, const Vec3f&) const
{
    multiplyDepolarizedPhase(sv, invFourPi);
}
