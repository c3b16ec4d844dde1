#pragma once

#include "nodes/scatterings/abstractscattering.h"

class AngularSpectrum;

// A phase function given as a table (type "tabulated"): the angle-dependent
// spectrum child "phasefunc", indexed by the cosine of the scattering angle
// and read at the lead wavelength, used per steradian as it stands (it is
// not normalised, so it is the density of the sampling only when its
// integral over the sphere is 1). The coefficient is the spectrum child
// "density". A table that varies over the wavelengths makes the scattering
// dispersive.
class TabulatedScattering : public DeclaredNode<TabulatedScattering, DensityScattering>
{
public:
    static constexpr const char* typeNameStatic = "tabulated";
    explicit TabulatedScattering(const std::string& name);

    // False without the two children, or when the table has no positive
    // value ("Error : Negative values for phase function"). A table whose
    // integral over the sphere is not 1 is accepted with a warning.
    bool prepareType(const PrepareData& data) const override;
    Vec3f samplePdf(AbstractSampler* sampler, const Vec3f& v, uint32_t code) const override;
    float pdf(const Vec3f& a, const Vec3f& b, uint32_t code) const override;
    void multiplyVBsdf(StokesVectors* sv, const Vec3f& a, const Vec3f& b) const override;

protected:
    bool phaseVaries(uint32_t packet) const override;

private:
    // Logs a warning when the table's integral over the sphere is not 1.
    void warnUnlessNormalised() const;

    mutable const AngularSpectrum* m_phasefunc = nullptr;
};
