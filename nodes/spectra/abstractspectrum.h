#pragma once

#include <array>
#include <limits>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/preparedata.h"
#include "gabletypes/ssvec.h"
#include "nodes/scenenode/noderegistration.h"

// The setter of a declared parameter whose value follows the class's own
// conversion and acceptance rules: Node::assignParameter(name, value).
template <class Node>
typename NodeDeclaration<Node>::RawSetter ownRules(const std::string& name)
{
    return [name](Node& node, const GableTypes::Value& value) { return node.assignParameter(name, value); };
}

// A spectral quantity in the order of a spectrum's sample table: entry
// 8 j + k belongs to the packet code (k << 29) | (j << 22) | (1 << 21).
using SpectrumBuffer = std::array<float, 1024>;

// The base of every spectrum node (class "spectrum"): a real function of
// wavelength in metres.
//
// Render threads ask for values by packet code: a 32-bit fixed-point
// fraction p / 2^32 of the prepared wavelength range. Its top three bits are
// a lane (0..7), its low 29 bits an offset shared by the eight lanes of a
// light path. Types whose values are costly keep a table of 1024 samples,
// the centres of 1024 equal cells, eight lanes of one row side by side.
// After preparation every operation but multiply is const, lock-free and
// allocation-free; a spectrum that render threads read is never changed, it
// is scaled through a renamed copy (renamedMultiplied).
class AbstractSpectrum : public SceneNodeFamily<AbstractSpectrum>
{
public:
    static constexpr const char* classNameLiteral = "spectrum";
    static constexpr int sampleCount = 1024;

    explicit AbstractSpectrum(const std::string& name) : SceneNodeFamily(name) {}

    static void registerTypes(); // spectrumregistration.cpp

    virtual float value(uint32_t code) const { (void)code; return 0.f; }
    virtual float valueUnprepared(float wavelength) const { (void)wavelength; return 0.f; }
    virtual SSVec packedValues(uint32_t code) const { (void)code; return SSVec(0.f); }
    virtual float luminousPower() const { return 0.f; }
    virtual float power() const { return 0.f; }
    virtual float average() const { return 0.f; }
    // Midpoint sums over the 1024 cells of this spectrum's own range.
    virtual float integral() const;
    virtual float productIntegral(const AbstractSpectrum& a) const;
    virtual float productIntegral(const AbstractSpectrum& a, const AbstractSpectrum& b) const;
    // The largest value at the cell centres, never below 0.
    virtual float max() const;
    // Metres; 0 when the spectrum has no central wavelength.
    virtual float centralWavelength() const { return 0.f; }
    virtual bool isUniform() const { return false; }
    virtual void multiply(float factor) { (void)factor; }

    // Records the preparation's wavelength range.
    bool prepareClass(const PrepareData& data) const override;

    // An empty pointer counts as a zero spectrum.
    float productIntegral(const std::shared_ptr<AbstractSpectrum const>& a) const;
    float productIntegral(const std::shared_ptr<AbstractSpectrum const>& a,
                          const std::shared_ptr<AbstractSpectrum const>& b) const;
    float productIntegral(const SpectrumBuffer& buffer) const;

    // A copy under a new name, scaled by factor (multiply is not called for
    // exactly 1).
    std::shared_ptr<AbstractSpectrum> renamedMultiplied(const std::string& name, float factor) const;

    float wavelengthMin() const { return m_wavelengthMin; }
    float wavelengthMax() const { return m_wavelengthMax; }

    // The packet code of integration cell i: (k << 29) | (j << 22) | (1 << 21)
    // with k = i & 7, j = i >> 3.
    static constexpr uint32_t cellCode(uint32_t i)
    {
        return ((2u * (i >> 3) + 1u) << 21) + (i << 29);
    }
    // The wavelength of cell i over [lo, hi], in double precision, rounded.
    static float cellWavelength(uint32_t i, double lo, double hi)
    {
        return static_cast<float>(lo + static_cast<double>(cellCode(i)) * (hi - lo) * 0x1p-32);
    }
    // The wavelength in nm of the first integration cell where the spectrum
    // is negative, or NaN where it is nowhere negative.
    float firstNegativeWavelength() const
    {
        for (uint32_t i = 0; i < sampleCount; ++i)
            if (value(cellCode(i)) < 0.f)
                return 1e9f * cellWavelength(i, wavelengthMin(), wavelengthMax());
        return std::numeric_limits<float>::quiet_NaN();
    }
    // The table index that holds the value of a packet code.
    static uint32_t tableIndex(uint32_t code) { return 8u * ((code >> 22) & 127u) + (code >> 29); }

    float gain = 1.f; // applied by the preset spectrum to the spectrum it holds

protected:
    // A real shape parameter: the number is always stored (0 for a value
    // that is not a number); true when it was a finite number.
    static bool assignShapeNumber(float* field, const GableTypes::Value& value)
    {
        bool ok = false;
        *field = value.toNumber<float>(&ok);
        return ok && std::isfinite(*field);
    }
    // Lane k is s.value(code + (k << 29)).
    template <class S>
    static SSVec packedFromValues(const S& s, uint32_t code)
    {
        alignas(32) float lanes[8];
        for (uint32_t k = 0; k < 8; ++k)
            lanes[k] = s.value(code + (k << 29));
        return SSVec(lanes);
    }

    // The four statistics that table types keep.
    struct Statistics
    {
        float luminousPower = 0.f;
        float power = 0.f;
        float average = 0.f;
        float max = 0.f;
    };
    // luminous power against the preparation's luminous measure, power,
    // average against the average spectrum, maximum.
    Statistics computeStatistics(const PrepareData& data) const;
    // A product with the context's luminous measure / average (0 when the
    // context holds none).
    float luminousPowerFrom(const PrepareData& data) const;
    float averageFrom(const PrepareData& data) const;
    // Luminous power, power and average of a spectrum whose value() is linear
    // in the packet code between the given codes: integrated exactly over
    // every cell (the luminous measure taken per cell, as the sensors read
    // it), so that a band or line narrower than a cell, which no cell centre
    // may meet, keeps its power. The maximum is left 0 for the caller.
    Statistics piecewiseLinearStatistics(const PrepareData& data, std::vector<uint32_t> breaks) const;

    mutable float m_wavelengthMin = 3.8e-7f;
    mutable float m_wavelengthMax = 7.8e-7f;
};

// A spectrum whose values come from a prepared sample table.
class TableSpectrumBase : public AbstractSpectrum
{
public:
    using AbstractSpectrum::AbstractSpectrum;

    float value(uint32_t code) const override { return m_samples[tableIndex(code)]; }
    SSVec packedValues(uint32_t code) const final
    {
        return SSVec(m_samples.data() + 8u * ((code >> 22) & 127u));
    }
    float luminousPower() const override { return m_stats.luminousPower; }
    float power() const override { return m_stats.power; }
    float average() const override { return m_stats.average; }
    float max() const override { return m_stats.max; }

protected:
    // Fills entry i with f(wavelength of cell i over the preparation's
    // range), then computes the statistics.
    template <class F>
    void fillTable(const PrepareData& data, F&& f) const
    {
        const double lo = data.minWavelength(), hi = data.maxWavelength();
        for (uint32_t i = 0; i < sampleCount; ++i)
            m_samples[i] = f(cellWavelength(i, lo, hi));
        m_stats = computeStatistics(data);
    }

    alignas(32) mutable std::array<float, sampleCount> m_samples{};
    mutable Statistics m_stats;
};
