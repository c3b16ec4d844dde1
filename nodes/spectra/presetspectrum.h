#pragma once

#include "nodes/spectra/abstractspectrum.h"

// One of the eight base spectra, chosen by name, times a gain. The node
// holds a private copy; preparation prepares a fresh copy over the
// preparation's own wavelength range.
class PresetSpectrum : public DeclaredNode<PresetSpectrum, AbstractSpectrum>
{
public:
    static constexpr const char* typeNameStatic = "preset";
    explicit PresetSpectrum(const std::string& name, const std::string& presetName = std::string());

    static void declareParameters(Declaration& d);
    bool assignParameter(const std::string& name, const GableTypes::Value& value);
    // The shared base spectrum of a preset name (byte for byte), or empty.
    static std::shared_ptr<AbstractSpectrum const> spectrumByName(const std::string& name);

    float value(uint32_t code) const override { return m_held->value(code) * gain; }
    float valueUnprepared(float l) const override { return m_held->valueUnprepared(l) * gain; }
    SSVec packedValues(uint32_t code) const override { return m_held->packedValues(code) * gain; }
    float luminousPower() const override { return m_held->luminousPower() * gain; }
    float power() const override { return m_held->power() * gain; }
    float average() const override { return m_held->average() * gain; }
    float max() const override { return m_held->max() * gain; }
    void multiply(float factor) override { gain *= factor; }
    bool prepareType(const PrepareData& data) const override;

    const std::string& presetName() const { return m_presetName; }
    float presetGain() const { return gain; }

private:
    mutable std::shared_ptr<AbstractSpectrum const> m_held;
    std::string m_presetName;
};
