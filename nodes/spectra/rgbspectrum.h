#pragma once

#include <vector>

#include "nodes/spectra/abstractspectrum.h"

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
    // The packed values of every table cell, the weighted sum made once at
    // preparation (and again when the weights change) when all primaries
    // are tables; empty otherwise, and packedValues sums per call.
    void fillPackedTable() const;

    mutable std::shared_ptr<AbstractSpectrum const> m_primaries[3];
    mutable std::vector<float> m_packed;
    std::array<float, 3> m_weights{0.f, 0.f, 0.f};
    std::array<float, 3> m_rgb{0.f, 0.f, 0.f};
    float m_gamma = 2.2f;
    mutable Statistics m_stats;
};
