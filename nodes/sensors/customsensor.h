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
