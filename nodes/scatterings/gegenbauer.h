#pragma once

#include "nodes/scatterings/abstractscattering.h"

// The Gegenbauer-kernel phase function (type "gegenbauerspectral"): an
// asymmetry g (child "gGen") and a shape exponent alpha (child "alpha"),
// both spectra read at the lead wavelength (uniform 0.5 by default, which
// is Henyey-Greenstein with g = 0.5):
//   alpha g (1 - g^2)^(2 alpha) /
//   (pi [(1 + g)^(2 alpha) - (1 - g)^(2 alpha)] (1 + g^2 - 2 g cos)^(alpha + 1)).
// g is clamped to [-0.999, 0.999] and alpha to at least -0.499, both kept
// at least 1e-6 away from 0; sampling inverts the cosine's distribution
// exactly. Varying spectra make the scattering dispersive.
class GegenBauer : public DeclaredNode<GegenBauer, DensityScattering>
{
public:
    static constexpr const char* typeNameStatic = "gegenbauerspectral";
    explicit GegenBauer(const std::string& name);

    bool prepareType(const PrepareData& data) const override;
    Vec3f samplePdf(AbstractSampler* sampler, const Vec3f& v, uint32_t code) const override;
    float pdf(const Vec3f& a, const Vec3f& b, uint32_t code) const override;
    void multiplyVBsdf(StokesVectors* sv, const Vec3f& a, const Vec3f& b) const override;

    struct Shape
    {
        float g;
        float alpha;
    };
    // The clamped parameters of one call at the code's lead wavelength.
    Shape shape(uint32_t code) const;

protected:
    bool phaseVaries(uint32_t packet) const override;

private:
    mutable const AbstractSpectrum* m_gGen = nullptr;
    mutable const AbstractSpectrum* m_alpha = nullptr;
};
