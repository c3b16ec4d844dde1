#pragma once

#include <memory>
#include <vector>

#include "core/imagebuffer.h"
#include "nodes/scenenode/noderegistration.h"
#include "nodes/spectra/abstractspectrum.h"

// The base of sensor nodes (class "sensor"): the channels an instrument
// measures, one weighting spectrum and one channel description each, in the
// same order. Asked for after preparation.
class AbstractSensor : public SceneNodeFamily<AbstractSensor>
{
public:
    static constexpr const char* classNameLiteral = "sensor";
    using SpectrumList = std::vector<std::shared_ptr<AbstractSpectrum const>>;

    explicit AbstractSensor(const std::string& name) : SceneNodeFamily(name) {}

    static void registerTypes(); // sensorregistration.cpp

    virtual uint32_t numChannels() const { return 0; }
    virtual SpectrumList channels() const { return {}; }
    virtual std::vector<Gable::ChannelInfo> channelInfos() const { return {}; }
};
