/*
 * Measures with scaled copies of the preparation's three colour matching spectra. Preparation
 * builds and keeps all three, and the y-only switch merely selects which of them are handed out,
 * so the channel list, the descriptions and the count must all follow that switch in the same way.
 */
#include "nodes/sensors/ciexyzsensor.h"

#include "nodes/spectra/basespectra.h"

void CieXYZSensor::declareParameters(Declaration& d)
{
    // Anything that is not true is false; never refused.
    d.customValue(Parameter(Parameter::Bool_t{}, "y_only", false),
                  [](const CieXYZSensor& s, Parameter& p) { p.assignBool(s.m_yOnly); },
                  ownRules<CieXYZSensor>("y_only"));
}

bool CieXYZSensor::assignParameter(const std::string& name, const GableTypes::Value& value)
{
    if (name != "y_only")
        return false;
    m_yOnly = value.toBool();
    return true;
}

// Always returns three entries in X, Y, Z order, with a null one where the preparation has no base
// spectrum, so callers may index 0 to 2. The lookup relies on the three base indices being
// consecutive from XBar. Scaling is done on a renamed copy, leaving the shared spectrum unchanged.
AbstractSensor::SpectrumList CieXYZSensor::xyzChannels(const PrepareData& data)
{
    static const char* names[3] = {"X", "Y", "Z"};
    SpectrumList out;
    for (int i = 0; i < 3; ++i) {
        const auto& base = data.commonSpectrum(BaseSpectra::XBar + i);
        out.push_back(base ? base->renamedMultiplied(names[i], 683.f) : nullptr);
    }
    return out;
}

bool CieXYZSensor::prepareType(const PrepareData& data) const
{
    const SpectrumList xyz = xyzChannels(data);
    m_x = xyz[0];
    m_y = xyz[1];
    m_z = xyz[2];
    return true;
}

AbstractSensor::SpectrumList CieXYZSensor::channels() const
{
    if (m_yOnly)
        return {m_y};
    return {m_x, m_y, m_z};
}

std::vector<Gable::ChannelInfo> CieXYZSensor::channelInfos() const
{
    if (m_yOnly)
        return {Gable::ChannelInfo(0.f, "Y", Gable::ResponseLuminous)};
    return {Gable::ChannelInfo(0.f, "X", Gable::ResponseUnknown), Gable::ChannelInfo(0.f, "Y", Gable::ResponseLuminous),
            Gable::ChannelInfo(0.f, "Z", Gable::ResponseUnknown)};
}
