#pragma once

#include "gabletypes/advcolor.h"
#include "gabletypes/colortools.h"
#include "nodes/spectra/abstractspectrum.h"

// The spectrum the XYZ-to-spectrum generator makes for a colour, as an
// emitted intensity or as a coefficient, scaled by X + Y + Z.
class CieXyzSpectrum : public DeclaredNode<CieXyzSpectrum, TableSpectrumBase>
{
public:
    static constexpr const char* typeNameStatic = "cie-xyz";
    explicit CieXyzSpectrum(const std::string& name);

    static void declareParameters(Declaration& d);
    bool assignParameter(const std::string& name, const GableTypes::Value& value);
    // Scale and look-up from the colour.
    void recalc();

    float valueUnprepared(float wavelength) const override;
    void multiply(float factor) override;
    bool prepareType(const PrepareData& data) const override;

    Gable::XyzSpectrumGenerator::Mode mode() const { return m_mode; }
    const GableTypes::AdvColor& color() const { return m_color; }
    float scale() const { return m_scale; }

private:
    Gable::XyzSpectrumGenerator::Mode m_mode = Gable::XyzSpectrumGenerator::Intensity;
    GableTypes::AdvColor m_color{GableTypes::TriColor::Space::XYZ, GableMath::Vec3<float>(0.33f, 0.4f, 0.27f)};
    Gable::XyzSpectrumGenerator::LookupIndices m_lookup;
    float m_scale = 0.f;
};
