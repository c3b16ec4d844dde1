#pragma once

#include "nodes/sensors/abstractsensor.h"

// X, Y and Z: 683 times the CIE 1931 2 degree functions, or Y alone.
class CieXYZSensor : public DeclaredNode<CieXYZSensor, AbstractSensor>
{
public:
    static constexpr const char* typeNameStatic = "ciexyz";
    explicit CieXYZSensor(const std::string& name) : DeclaredNode(name) {}

    static void declareParameters(Declaration& d);
    bool assignParameter(const std::string& name, const GableTypes::Value& value);

    uint32_t numChannels() const override { return m_yOnly ? 1u : 3u; }
    SpectrumList channels() const override;
    std::vector<Gable::ChannelInfo> channelInfos() const override;
    bool prepareType(const PrepareData& data) const override;

    // "X", "Y" and "Z" from a preparation's CIE functions, times 683.
    static SpectrumList xyzChannels(const PrepareData& data);

    bool m_yOnly = false;

private:
    mutable std::shared_ptr<AbstractSpectrum const> m_x, m_y, m_z;
};
