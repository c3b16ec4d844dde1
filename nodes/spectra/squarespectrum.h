#pragma once

#include "nodes/spectra/abstractspectrum.h"

// The packet code of a wavelength against [lo, hi], with 4294967295 for the
// upper end: 0 below the range, 4294967295 above it.
uint32_t spectrumPacketBound(float wavelength, double lo, double hi);

// A rectangular band: top on [min, max] (both ends included), base elsewhere.
class SquareSpectrum : public DeclaredNode<SquareSpectrum, AbstractSpectrum>
{
public:
    static constexpr const char* typeNameStatic = "square";
    explicit SquareSpectrum(const std::string& name) : DeclaredNode(name) {}

    static void declareParameters(Declaration& d);
    bool assignParameter(const std::string& name, const GableTypes::Value& value);

    float value(uint32_t code) const override { return code < m_minCode || code > m_maxCode ? m_base : m_top; }
    float valueUnprepared(float l) const override { return l < m_min || l > m_max ? m_base : m_top; }
    SSVec packedValues(uint32_t code) const override;
    float luminousPower() const override { return m_stats.luminousPower; }
    float power() const override { return m_stats.power; }
    float average() const override { return m_stats.average; }
    float max() const override { return std::max(m_base, m_top); }
    float centralWavelength() const override { return (m_min + m_max) * 0.5f; }
    void multiply(float factor) override
    {
        m_base *= factor;
        m_top *= factor;
    }
    bool prepareType(const PrepareData& data) const override;

    mutable uint32_t m_minCode = 0;
    mutable uint32_t m_maxCode = 0;
    float m_min = 3.8e-7f;
    float m_max = 7.8e-7f;
    float m_base = 0.f;
    float m_top = 1.f;
    mutable Statistics m_stats;
};
