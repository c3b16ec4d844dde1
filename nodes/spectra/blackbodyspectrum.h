#pragma once

#include "nodes/spectra/abstractspectrum.h"

// Planck's law: spectral radiance per metre of wavelength of a black body,
// times a gain.
class BlackbodySpectrum : public DeclaredNode<BlackbodySpectrum, TableSpectrumBase>
{
public:
    static constexpr const char* typeNameStatic = "blackbody";
    explicit BlackbodySpectrum(const std::string& name) : DeclaredNode(name) {}

    static void declareParameters(Declaration& d);
    bool assignParameter(const std::string& name, const GableTypes::Value& value);

    float valueUnprepared(float wavelength) const override;
    void multiply(float factor) override { m_radianceGain *= factor; }
    bool prepareType(const PrepareData& data) const override;

    // The table's recipe: single-precision exponential and fifth power,
    // double-precision quotient.
    static float tableValue(float wavelength, float temperature, float gain);

    float m_temperature = 6500.f;
    float m_radianceGain = 1.f;
};
