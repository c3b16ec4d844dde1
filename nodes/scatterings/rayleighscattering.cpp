#include "nodes/scatterings/rayleighscattering.h"

#include "core/samplers/abstractsampler.h"
#include "core/stokesvectors.h"

AbstractScattering::Vec3f RayleighScattering::samplePdf(AbstractSampler* sampler, const Vec3f&, uint32_t) const
{
    return sampler->sampleUnitSphereF();
}

void RayleighScattering::multiplyVBsdf(StokesVectors* sv, const Vec3f& a, const Vec3f& b) const
{
    sv->scale *= threeOverEightPi;
    const float mu = a.dot(b);
    // The frame turns into the scattering plane; then the dipole matrix
    // with rows (A, D, 0, 0), (D, A, 0, 0), (0, 0, G, 0), (0, 0, 0, G).
    sv->scatterPolarization(b, a);
    const float mu2 = mu * mu;
    sv->multiplyMuellerADG(SSVec(mu2 * 0.5f + 0.5f), SSVec(-(1.f - mu2) * 0.5f), SSVec(mu));
    multiplyByDensity(sv);
}
