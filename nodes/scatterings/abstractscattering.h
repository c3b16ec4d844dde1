#pragma once

#include <cstdint>
#include <string>

#include "gabletypes/ssvec.h"
#include "gabletypes/vec.h"
#include "nodes/scenenode/noderegistration.h"

class AbstractSampler;
class AbstractSpectrum;
class StokesVectors;

// The family base of the scattering of participating media (class
// "scattering"): a scattering coefficient (1/m, per wavelength) and a phase
// function. A simple medium holds one as its child "scattering" and forwards
// its scattering operations to it.
//
// Wavelength codes: the full 32-bit code of a path (its top 3 bits the lead
// lane, for which directions are sampled) or its packet code (the low 29
// bits, eight wavelengths). Spectra of the types are read at the lead
// wavelength for the phase function and per packet for the coefficient.
//
// Directions: at a scattering vertex both directions point away from it;
// for a and b the cosine of the scattering angle is -(a.b), so forward
// scattering is b = -a.
//
// Dispersion: a scattering whose coefficient, or one of the spectra its
// phase function reads, differs between the lanes of a packet scatters each
// wavelength differently; a path can then carry only its lead wavelength
// past the vertex, and the operations below drop the other lanes.
//
// After preparation every operation is const and called from all render
// threads at once; the caller owns the Stokes vectors and the sampler.
class AbstractScattering : public SceneNodeFamily<AbstractScattering>
{
public:
    using Vec3f = GableMath::Vec3<float>;
    static constexpr const char* classNameLiteral = "scattering";
    static constexpr uint32_t packetMask = 0x1FFFFFFFu;
    static constexpr float invFourPi = 0.07957747f;   // 1 / (4 pi)
    static constexpr float threeOverEightPi = 0.1193662f; // 3 / (8 pi)

    explicit AbstractScattering(const std::string& name) : SceneNodeFamily(name) {}

    // "isotropic", "additive", "henyeygreenstein", "henyeygreensteinspectral",
    // "gegenbauerspectral", "rayleigh", "tabulated", "linked".
    static void registerTypes(); // scatteringregistration.cpp

    // The coefficient at the lead wavelength of a full code.
    virtual float density(uint32_t code) const
    {
        (void)code;
        return 0.f;
    }
    // The coefficient per lane of a packet code.
    virtual SSVec packedDensity(uint32_t packet) const
    {
        (void)packet;
        return SSVec(0.f);
    }
    // The density of the distance to the next scattering: the lead lane of
    // the coefficient when dispersive, the mean of its extremes otherwise.
    virtual float probaDensity(uint32_t code) const;
    // Dispersive: keeps only the lead lane of the vectors (the code is
    // theirs) and of their per-lane pdf ratios.
    virtual void attenuate(StokesVectors* sv) const;
    // Dispersive: keeps only the lead lane of the pdf ratios.
    virtual void multDispersionPdfRatios(StokesVectors* sv, uint32_t code) const;
    // Dispersive: keeps only the lead lane of the pdf ratios and the vectors.
    virtual void multPassthroughSlaveWlFactors(StokesVectors* sv, float length, uint32_t code) const;
    // A direction for the known direction v, drawn with density pdf(v, w).
    virtual Vec3f samplePdf(AbstractSampler* sampler, const Vec3f& v, uint32_t code) const
    {
        (void)sampler, (void)v, (void)code;
        return Vec3f(0.f, 0.f, 0.f);
    }
    // Phase-function density per steradian at cos(theta) = -(a.b), for the
    // lead wavelength.
    virtual float pdf(const Vec3f& a, const Vec3f& b, uint32_t code) const
    {
        (void)a, (void)b, (void)code;
        return 0.f;
    }
    // Multiplies the vectors by the coefficient per lane times the phase
    // function between the light-side direction a and the eye-side b.
    virtual void multiplyVBsdf(StokesVectors* sv, const Vec3f& a, const Vec3f& b) const
    {
        (void)sv, (void)a, (void)b;
    }

    // True when the coefficient or a spectrum of the phase function varies
    // over the lanes of the code's packet.
    bool isDispersive(uint32_t code) const;

    // The direction w with w.(-v) = c whose azimuth about v is that of the
    // sphere sample s (e = s.v); w = -c v when s is parallel to v. In double
    // up to the rounding of w: within a milliradian of -v (or v), where a
    // strongly forward (or backward) phase function draws most directions,
    // 1 - |c| is some 1e-6 and a float c would round it by several percent.
    static Vec3f composeScatteredDirection(const Vec3f& s, const Vec3f& v, double e, double c);
    // 1 + cos(a, b) when `forward` (the distance of b from -a, where a
    // forward peak lies), else 1 - cos(a, b), from the length of a + b (or
    // a - b) in double: exact to the float components' last bits near the
    // peak, where a float dot product and the vectors' lengths, each some
    // 1e-7 off, would miss it by tens of percent when it is some 1e-6.
    static double peakDistance(const Vec3f& a, const Vec3f& b, bool forward);

protected:
    // Whether a spectrum the phase function reads (besides the coefficient)
    // varies over the lanes of a packet; the types with such spectra say.
    virtual bool phaseVaries(uint32_t packet) const
    {
        (void)packet;
        return false;
    }
    static bool varies(const SSVec& v) { return v.hmax() > v.hmin(); }
    // A default child: a uniform spectrum of that name and value.
    void addUniformSpectrum(const std::string& name, float value) const;
    const AbstractSpectrum* spectrumChild(const std::string& name) const;
};

// The types whose coefficient is the spectrum child "density" (uniform 1 by
// default).
class DensityScattering : public AbstractScattering
{
public:
    explicit DensityScattering(const std::string& name);

    // False without a "density" spectrum.
    bool prepareType(const PrepareData& data) const override;
    float density(uint32_t code) const override;
    SSVec packedDensity(uint32_t packet) const override;

protected:
    // For a type whose own child comes before "density" in its documents.
    DensityScattering(const std::string& name, const ConstPtr& firstChild);
    // Depolarises with the phase value p, then applies the coefficient.
    void multiplyDepolarizedPhase(StokesVectors* sv, float p) const;
    // The coefficient per lane of the vectors' packet.
    void multiplyByDensity(StokesVectors* sv) const;

    mutable const AbstractSpectrum* m_density = nullptr;
};
