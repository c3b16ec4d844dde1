/*
 * Makes a spectrum from an XYZ colour by splitting the colour into a brightness and a normalised
 * part that selects the generator's look-up. Both are derived values, so each change of the colour
 * is followed by recalc. Evaluation multiplies the generator's value by the brightness, and
 * preparation tabulates that same function.
 */
#include "nodes/spectra/ciexyzspectrum.h"

#include "gabletypes/xyzspectrumgrid.h"

using GableTypes::TriColor;
using GableTypes::Value;
using Generator = Gable::XyzSpectrumGenerator;

CieXyzSpectrum::CieXyzSpectrum(const std::string& name) : DeclaredNode(name)
{
    recalc();
}

void CieXyzSpectrum::declareParameters(Declaration& d)
{
    d.customValue(Parameter(Parameter::Choice_t{}, "mode", 0, {"intensity", "coefficient"}),
                  [](const CieXyzSpectrum& s, Parameter& p) { p.assignChoiceIndex(static_cast<int32_t>(s.m_mode)); },
                  ownRules<CieXyzSpectrum>("mode"));
    d.customValue(Parameter(Parameter::Color_t{}, "xyz", GableTypes::AdvColor(), TriColor::Space::XYZ),
                  [](const CieXyzSpectrum& s, Parameter& p) { p.assignColor(s.m_color); },
                  ownRules<CieXyzSpectrum>("xyz"));
}

bool CieXyzSpectrum::assignParameter(const std::string& name, const GableTypes::Value& value)
{
    // The mode is read when a value is computed and enters neither scale nor look-up, so no recalc
    // is needed here.
    if (name == "mode") {
        const std::string text = value.toString(nullptr, 0, "\n");
        if (text == "intensity")
            m_mode = Generator::Intensity;
        else if (text == "coefficient")
            m_mode = Generator::Coefficient;
        else
            return false;
        return true;
    }
    if (name == "xyz") {
        bool ok = false;
        const TriColor color = value.toColor(&ok);
        if (!ok)
            return false;
        m_color = GableTypes::AdvColor(color);
        recalc();
        return true;
    }
    return false;
}

void CieXyzSpectrum::recalc()
{
    const GableMath::Vec3<float> xyz = m_color.value(TriColor::Space::XYZ);
    // The default colour sums to 0.33 + 0.4 + 0.27 = 1, so division leaves it as it is. Twice that
    // colour sums to 2 and gives the same look-up with twice the scale. A NaN sum fails the test
    // below and counts as black.
    const float s = xyz[0] + xyz[1] + xyz[2];
    if (s > 0.f) {
        // The base spectra share one sum of the scaled tristimulus values
        // X' + Y + Z' (X' = scaleX X, Z' = scaleZ Z), so that sum, not
        // X + Y + Z, scales them to the colour's brightness, as the texture
        // stores' generator does.
        m_scale = Gable::XyzGrid::scaleX * xyz[0] + xyz[1] + Gable::XyzGrid::scaleZ * xyz[2];
        m_lookup = Generator::getLookupIndices(GableMath::Vec3<float>(xyz[0] / s, xyz[1] / s, xyz[2] / s));
    } else {
        // The look-up keeps its previous content, which is harmless because valueUnprepared
        // returns 0 before using it.
        m_scale = 0.f;
    }
}

float CieXyzSpectrum::valueUnprepared(float wavelength) const
{
    return m_scale > 0.f ? m_scale * Generator::getValue(m_lookup, wavelength, m_mode) : 0.f;
}

// Scaling the colour, not just m_scale, keeps the two in step for the next recalc. A factor of 0
// also loses the hue, so no later factor brings it back.
void CieXyzSpectrum::multiply(float factor)
{
    m_color *= factor;
    recalc();
}

bool CieXyzSpectrum::prepareType(const PrepareData& data) const
{
    fillTable(data, [this](float l) { return valueUnprepared(l); });
    return true;
}
