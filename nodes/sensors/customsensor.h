#pragma once

#include "nodes/sensors/abstractsensor.h"

// Channels given as spectrum list children ("channel" elements); a channel
// named "Y" is luminous, one named "E" energy. A child that is a link
// measures through its target.
class CustomSensor : public DeclaredNode<CustomSensor, AbstractSensor>
{
public:
    static constexpr const char* typeNameStatic = "custom";
    explicit CustomSensor(const std::string& name) : DeclaredNode(name) { addChildList("spectrum", "channel"); }

    uint32_t numChannels() const override;
    SpectrumList channels() const override;
    std::vector<Gable::ChannelInfo> channelInfos() const override;
    bool prepareType(const PrepareData& data) const override;
};

// One channel "E" weighing every wavelength by 1.
class EnergySensor : public DeclaredNode<EnergySensor, AbstractSensor>
{
public:
    static constexpr const char* typeNameStatic = "energy";
    explicit EnergySensor(const std::string& name);

    uint32_t numChannels() const override { return 1; }
    SpectrumList channels() const override { return {m_energy}; }
    std::vector<Gable::ChannelInfo> channelInfos() const override
    {
        return {Gable::ChannelInfo(0.f, "E", Gable::ResponseEnergy)};
    }
    bool prepareType(const PrepareData& data) const override;

private:
    std::shared_ptr<AbstractSpectrum> m_energy;
};
