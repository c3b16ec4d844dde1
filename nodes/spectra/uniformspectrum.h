/*
 * Answers spectrum lookups from one stored value, whatever the argument; only the luminous power
 * needs work beforehand, which prepareType does and luminousPower then returns.
 */
#pragma once

#include "nodes/spectra/abstractspectrum.h"

// A constant spectrum.
class UniformSpectrum : public DeclaredNode<UniformSpectrum, AbstractSpectrum>
{
public:
    static constexpr const char* typeNameStatic = "uniform";
    explicit UniformSpectrum(const std::string& name, float value = 0.f) : DeclaredNode(name), m_value(value) {}

    static void declareParameters(Declaration& d);
    bool assignParameter(const std::string& name, const GableTypes::Value& value);

    float value(uint32_t) const override { return m_value; }
    float valueUnprepared(float) const override { return m_value; }
    SSVec packedValues(uint32_t) const override { return SSVec(m_value); }
    float luminousPower() const override { return m_luminousPower; }
    // The integral of a constant is width times height: limits of 400 and 700 with a value of 2
    // give 600.
    float power() const override { return (m_wavelengthMax - m_wavelengthMin) * m_value; }
    float average() const override { return m_value; }
    float max() const override { return m_value; }
    bool isUniform() const override { return true; }
    void multiply(float factor) override { m_value *= factor; }
    bool prepareType(const PrepareData& data) const override;

    float m_value = 0.f;
    // Mutable because prepareType is const and writes it; 0 until then.
    mutable float m_luminousPower = 0.f;
};
