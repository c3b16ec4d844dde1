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

// A weighted sum of the three display primaries, the weights being the
// red, green and blue components raised to gamma.
class RgbSpectrum : public DeclaredNode<RgbSpectrum, AbstractSpectrum>
{
public:
    static constexpr const char* typeNameStatic = "rgb";
    explicit RgbSpectrum(const std::string& name) : DeclaredNode(name) {}
    RgbSpectrum(const std::string& name, float red, float green, float blue, float gamma);
    RgbSpectrum(const std::string& name, const GableMath::Vec3<float>& rgb, float gamma);

    static void declareParameters(Declaration& d);
    bool assignParameter(const std::string& name, const GableTypes::Value& value);
    // Also "red", "green" and "blue", one component each, which are never
    // listed.
    bool setParameter(const std::string& name, const GableTypes::Value& value) override
    {
        if (name == "red" || name == "green" || name == "blue")
            return assignParameter(name, value);
        return DeclaredNode::setParameter(name, value);
    }
    void recalc();

    float value(uint32_t code) const override;
    float valueUnprepared(float l) const override;
    SSVec packedValues(uint32_t code) const override;
    float luminousPower() const override { return m_stats.luminousPower; }
    float power() const override { return m_stats.power; }
    float average() const override { return m_stats.average; }
    float max() const override { return m_stats.max; }
    void multiply(float factor) override;
    bool prepareType(const PrepareData& data) const override;

    float red() const { return m_rgb[0]; }
    float green() const { return m_rgb[1]; }
    float blue() const { return m_rgb[2]; }
    float gamma() const { return m_gamma; }
    float weight(int i) const { return m_weights[static_cast<size_t>(i % 3)]; }

private:
    mutable std::shared_ptr<AbstractSpectrum const> m_primaries[3];
    std::array<float, 3> m_weights{0.f, 0.f, 0.f};
    std::array<float, 3> m_rgb{0.f, 0.f, 0.f};
    float m_gamma = 2.2f;
    mutable Statistics m_stats;
};
