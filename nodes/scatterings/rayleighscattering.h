#pragma once

#include "nodes/scatterings/abstractscattering.h"

// Rayleigh scattering by particles much smaller than the wavelength (type
// "rayleigh"): the Mueller matrix of dipole scattering, 3/(16 pi)(1 + mu^2)
// from intensity to intensity, fully polarising at right angles; the only
// phase function of the family that keeps polarisation. Directions are
// sampled uniformly over the sphere (density 1/(4 pi)), not by the phase
// function.
class RayleighScattering : public DeclaredNode<RayleighScattering, DensityScattering>
{
public:
    static constexpr const char* typeNameStatic = "rayleigh";
    using DeclaredNode::DeclaredNode;

    Vec3f samplePdf(AbstractSampler* sampler, const Vec3f& v, uint32_t code) const override;
    float pdf(const Vec3f&, const Vec3f&, uint32_t) const override { return invFourPi; }
    void multiplyVBsdf(StokesVectors* sv, const Vec3f& a, const Vec3f& b) const override;
};
