#pragma once

#include "nodes/sensors/abstractsensor.h"

// numpoints bands of equal width h = (lastwl - firstwl) / (numpoints - 1),
// centred on firstwl + i h, each a box of unit area. Bounds given in
// descending order are swapped.
class SpectralBoxSensor : public DeclaredNode<SpectralBoxSensor, AbstractSensor>
{
public:
    static constexpr const char* typeNameStatic = "spectralbox";
    explicit SpectralBoxSensor(const std::string& name) : DeclaredNode(name) {}

    static void declareParameters(Declaration& d);
    bool assignParameter(const std::string& name, const GableTypes::Value& value);

    uint32_t numChannels() const override { return static_cast<uint32_t>(m_numPoints); }
    SpectrumList channels() const override { return SpectrumList(m_boxes.begin(), m_boxes.end()); }
    std::vector<Gable::ChannelInfo> channelInfos() const override;
    bool prepareType(const PrepareData& data) const override;

    // The bounds in ascending order.
    double lowerWavelength() const { return std::min(m_first, m_last); }
    double upperWavelength() const { return std::max(m_first, m_last); }

    int m_numPoints = 41;
    double m_first = static_cast<double>(3.8e-7f);
    double m_last = static_cast<double>(7.8e-7f);

private:
    mutable std::vector<std::shared_ptr<AbstractSpectrum const>> m_boxes;
};
