#pragma once

#include <vector>

#include "distributions/discretedistribution.h"
#include "nodes/scatterings/abstractscattering.h"

// The sum of any number of scatterings (type "additive"; list children
// "scattering*", links followed, other classes skipped): the coefficients
// and the contributions add up, a direction is drawn from one child chosen
// uniformly, and the density is the mean of the children's. Without
// children it scatters nothing (coefficient 0; density 1/(4 pi), uniform
// sampling). Its multiplyVBsdf copies the Stokes vectors once per child,
// the one allocation of the family during rendering.
class AdditiveScattering : public DeclaredNode<AdditiveScattering, AbstractScattering>
{
public:
    static constexpr const char* typeNameStatic = "additive";
    explicit AdditiveScattering(const std::string& name);

    // Never fails, also without children.
    bool prepareType(const PrepareData& data) const override;
    float density(uint32_t code) const override;
    SSVec packedDensity(uint32_t packet) const override;
    Vec3f samplePdf(AbstractSampler* sampler, const Vec3f& v, uint32_t code) const override;
    float pdf(const Vec3f& a, const Vec3f& b, uint32_t code) const override;
    void multiplyVBsdf(StokesVectors* sv, const Vec3f& a, const Vec3f& b) const override;

    const std::vector<const AbstractScattering*>& scatterings() const { return m_scatterings; }

private:
    mutable std::vector<const AbstractScattering*> m_scatterings;
    mutable DiscreteDistribution<void> m_weights;
};
