#pragma once

#include "nodes/scatterings/abstractscattering.h"

// Scattering into every direction alike (type "isotropic", the class's
// default type): phase function 1/(4 pi), depolarising.
class IsotropicScattering : public DeclaredNode<IsotropicScattering, DensityScattering>
{
public:
    static constexpr const char* typeNameStatic = "isotropic";
    using DeclaredNode::DeclaredNode;

    // The sphere sample itself; v and the code play no part.
    Vec3f samplePdf(AbstractSampler* sampler, const Vec3f& v, uint32_t code) const override;
    float pdf(const Vec3f&, const Vec3f&, uint32_t) const override { return invFourPi; }
    void multiplyVBsdf(StokesVectors* sv, const Vec3f& a, const Vec3f& b) const override;
};
