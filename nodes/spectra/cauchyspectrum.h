#pragma once

#include "nodes/spectra/abstractspectrum.h"

// The Cauchy dispersion formula n = b + c / lambda^2, c in square
// micrometres.
class CauchySpectrum : public DeclaredNode<CauchySpectrum, AbstractSpectrum>
{
public:
    static constexpr const char* typeNameStatic = "cauchy";
    explicit CauchySpectrum(const std::string& name, float b = 1.f, float c = 0.f)
        : DeclaredNode(name), m_b(b), m_c(c)
    {
    }

    static void declareParameters(Declaration& d);
    bool assignParameter(const std::string& name, const GableTypes::Value& value);

    float index(float wavelength) const { return m_b + m_c * 1e-12f / (wavelength * wavelength); }

    float value(uint32_t code) const override;
    float valueUnprepared(float wavelength) const override { return index(wavelength); }
    SSVec packedValues(uint32_t code) const override;
    float luminousPower() const override { return m_stats.luminousPower; }
    float power() const override { return m_stats.power; }
    float average() const override { return m_stats.average; }
    float max() const override { return m_stats.max; }
    bool isUniform() const override { return m_c == 0.f; }
    void multiply(float factor) override
    {
        m_b *= factor;
        m_c *= factor;
    }
    bool prepareType(const PrepareData& data) const override;

    float m_b = 1.f;
    float m_c = 0.f;
    mutable Statistics m_stats;
};

// The Cauchy formula from the index at the d line and the Abbe number.
class AbbeNumberSpectrum : public DeclaredNode<AbbeNumberSpectrum, CauchySpectrum>
{
public:
    static constexpr const char* typeNameStatic = "abbenumber";
    explicit AbbeNumberSpectrum(const std::string& name, float nd = 1.f, float vd = 25.f)
        : DeclaredNode(name, 1.f, 0.f), m_nd(nd), m_vd(vd)
    {
        updateCauchyCoefficients();
    }

    // Only nd and Vd are listed and set; b and c follow from them.
    ParameterList parameters() const override { return declaration().build(*this); }
    bool setParameter(const std::string& name, const GableTypes::Value& value) override
    {
        bool handled = false;
        const bool ok = declaration().set(*this, name, value, &handled);
        return handled && ok;
    }
    // "nd" or "Vd": a finite number with which the coefficients come out
    // finite (an Abbe number of 0 is refused); anything else changes nothing.
    bool assignParameter(const std::string& name, const GableTypes::Value& value);
    static void declareParameters(Declaration& d);

    // The Cauchy preparation; when the index is not a positive number at an
    // end of the band (an Abbe number too small beside nd - 1, say one a
    // node editor raised from 0 to the least it takes), a warning names nd
    // and Vd: whatever takes the index refuses it later without naming them.
    bool prepareType(const PrepareData& data) const override;

    // b and c of the Cauchy formula from nd and Vd; false when either is not
    // a finite number.
    static bool cauchyCoefficients(float nd, float vd, float* b, float* c);
    void updateCauchyCoefficients();

    float m_nd = 1.f;
    float m_vd = 25.f;
};
