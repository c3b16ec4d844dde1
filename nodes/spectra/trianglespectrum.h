#pragma once

#include "nodes/spectra/squarespectrum.h"

// A triangular peak from min over center to max; a min (max) of exactly 0
// means no lower (upper) slope.
class TriangleSpectrum : public DeclaredNode<TriangleSpectrum, AbstractSpectrum>
{
public:
    static constexpr const char* typeNameStatic = "triangle";
    explicit TriangleSpectrum(const std::string& name, float min = 3.8e-7f, float center = 5.8e-7f,
                              float max = 7.8e-7f, float top = 1.f)
        : DeclaredNode(name), m_min(min), m_center(center), m_max(max), m_top(top)
    {
    }

    static void declareParameters(Declaration& d);
    bool assignParameter(const std::string& name, const GableTypes::Value& value);

    float value(uint32_t code) const override;
    float valueUnprepared(float l) const override;
    SSVec packedValues(uint32_t code) const override;
    float luminousPower() const override { return m_stats.luminousPower; }
    float power() const override { return m_stats.power; }
    float average() const override { return m_stats.average; }
    float max() const override { return m_top; }
    float centralWavelength() const override { return m_center; }
    void multiply(float factor) override { m_top *= factor; }
    bool prepareType(const PrepareData& data) const override;

    mutable uint32_t m_minCode = 0;
    mutable uint32_t m_centerCode = 0;
    mutable uint32_t m_maxCode = 0;
    // The same three as positions on the code axis, unclamped: an end
    // outside the band keeps the slope it has in wavelength.
    mutable double m_minAt = 0.0;
    mutable double m_centerAt = 0.0;
    mutable double m_maxAt = 0.0;
    float m_min;
    float m_center;
    float m_max;
    mutable float m_top;
    mutable Statistics m_stats;
};
