/*
 * A sensor with a fixed count and description and one constant spectrum, which the constructor
 * creates, prepareType prepares and channels() hands out.
 */
#pragma once

#include "nodes/sensors/abstractsensor.h"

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
    // Set by the constructor, so channels() has an entry even before preparation.
    std::shared_ptr<AbstractSpectrum> m_energy;
};
