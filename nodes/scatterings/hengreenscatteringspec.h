#pragma once

#include "nodes/scatterings/abstractscattering.h"

// Henyey-Greenstein with the asymmetry given as a spectrum (child "g",
// uniform 0.5; type "henyeygreensteinspectral"), read at the lead
// wavelength. Sampling clamps g to [-0.999, 0.999] and away from 0; the
// density takes g as it is, with its denominator kept at least 1e-6 in
// magnitude. A g that varies over the packet makes the scattering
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
    mutable const AbstractSpectrum* m_gSpectrum = nullptr;
};
