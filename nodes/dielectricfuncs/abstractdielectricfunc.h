#pragma once

#include <cstdint>
#include <string>

#include "gabletypes/ssvec.h"
#include "nodes/scenenode/noderegistration.h"

class AbstractSpectrum;
class PrepareData;

// The family base of the dielectric functions (class "dielectricfunc"): the
// optical constants of a material as functions of wavelength, the refractive
// index n, the absorption coefficient a (1/m) and the extinction coefficient
// k = a * lambda / (4 pi). Always children of other nodes (media, interface
// laws, BSDFs).
//
// Scalar operations take a wavelength position w, a 32-bit fraction of the
// wavelength range the node stored at preparation; packed operations take a
// packet code and answer for the packet's eight wavelengths
// (SSVec::packetWavelengths). Value operations are defined only after a
// successful preparation; then they are const and lock-free.
class AbstractDielectricFunc : public SceneNodeFamily<AbstractDielectricFunc>
{
public:
    static constexpr const char* classNameLiteral = "dielectricfunc";
    static constexpr float invFourPi = 0.07957747f;        // 1 / (4 pi)
    static constexpr float fourPi = 12.566371f;            // 4 pi
    static constexpr float fourPiOverReference = 22642110.f; // 4 pi / 555 nm

    explicit AbstractDielectricFunc(const std::string& name) : SceneNodeFamily(name) {}

    // "na", "nk", "linked".
    static void registerTypes(); // dielectricfuncregistration.cpp

    virtual float n(unsigned int w) const { (void)w; return 1.f; }
    virtual float a(unsigned int w) const { (void)w; return 0.f; }
    virtual float k(unsigned int w) const { (void)w; return 0.f; }
    virtual SSVec packedN(unsigned int code) const { (void)code; return SSVec(1.f); }
    virtual SSVec packedA(unsigned int code) const { (void)code; return SSVec(0.f); }
    virtual SSVec packedK(unsigned int code) const { (void)code; return SSVec(0.f); }
    virtual float averageN() const { return 1.f; }
    virtual float averageAbsorbance() const { return 0.f; }
    virtual bool isDispersive() const { return false; }
    virtual bool isColoring() const { return false; }
    virtual bool isAbsorbing() const { return false; }

    // exp(-a(w) d), exactly 1 (a not evaluated) when nothing is absorbed;
    // d in metres, expected >= 0 (a negative d would give a gain; the media
    // reject such segments before they get here).
    float attenuation(unsigned int w, float d) const;
    // exp(-packedA(code) d) lane by lane, one distance per lane; all lanes 1
    // when nothing is absorbed.
    SSVec packedAttenuation(unsigned int code, const SSVec& d) const;
};

// What the two spectrum-based types share: the n spectrum, a second
// spectrum (a or k), the flags and the prepared wavelength range.
class SpectralDielectricFunc : public AbstractDielectricFunc
{
public:
    using AbstractDielectricFunc::AbstractDielectricFunc;

    bool isDispersive() const override { return m_dispersive; }
    bool isColoring() const override { return m_coloring; }
    bool isAbsorbing() const override { return m_absorbing; }

    float wavelengthMin() const { return m_lo; }
    float wavelengthMax() const { return m_hi; }
    // lo + (hi - lo) * w * 2^-32 in double precision (w rounded to float
    // first), rounded to float: position 0 is lo, 2^32 - 1 is hi.
    float wavelength(unsigned int w) const;

protected:
    // Binds the spectra "n" and second, stores the range; false when a child
    // is missing or not a spectrum (the flags then keep their values).
    bool bindSpectra(const PrepareData& data, const std::string& second) const;
    // Checks the bound spectra over the prepared range: n a positive finite
    // number and the second constant (named `what`) finite and not negative
    // at every sample. A negative a or k would make layers and media amplify
    // light, a NaN or non-positive n has no refraction; either logs an error
    // naming the node and the wavelength, and the preparation fails.
    bool checkConstants(const char* what) const;
    // Warns when n falls below 1 somewhere in the prepared range (after
    // checkConstants): no dielectric has such an index in the visible, so it
    // is most likely an index relative to another medium or a slip of the
    // keyboard. Rendered as given: light from vacuum meets total reflection
    // beyond asin(n).
    void warnIndexBelowOne() const;
    // Uniform with an average of exactly 0 (NaN counts as non-zero).
    static bool isUniformZero(const AbstractSpectrum& s);

    mutable const AbstractSpectrum* m_n = nullptr;
    mutable const AbstractSpectrum* m_second = nullptr;
    mutable bool m_dispersive = false;
    mutable bool m_coloring = false;
    mutable bool m_absorbing = false;
    mutable float m_lo = 0.f;
    mutable float m_hi = 0.f;
};
