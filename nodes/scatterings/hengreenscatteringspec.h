#pragma once

#include "nodes/scatterings/abstractscattering.h"

// Henyey-Greenstein with the asymmetry given as a spectrum (child "g",
// uniform 0.5; type "henyeygreensteinspectral"), read at the lead
// wavelength. Sampling and density both take g clamped to [-0.999, 0.999]
// (and away from 0), the asymmetries a phase function can have: a g of 1 or
// more as it stands gives no distribution, its density being negative or
// infinite. A g that varies over the packet makes the scattering
// dispersive.
class HenGreenScatteringSpec : public DeclaredNode<HenGreenScatteringSpec, DensityScattering>
{
public:
    static constexpr const char* typeNameStatic = "henyeygreensteinspectral";
    explicit HenGreenScatteringSpec(const std::string& name);

    bool prepareType(const PrepareData& data) const override;
    Vec3f samplePdf(AbstractSampler* sampler, const Vec3f& v, uint32_t code) const override;
    float pdf(const Vec3f& a, const Vec3f& b, uint32_t code) const override;
    void multiplyVBsdf(StokesVectors* sv, const Vec3f& a, const Vec3f& b) const override;

protected:
    bool phaseVaries(uint32_t packet) const override;

private:
    // g at the lead wavelength of the code, clamped as above.
    float asymmetry(uint32_t code) const;

    mutable const AbstractSpectrum* m_gSpectrum = nullptr;
};
