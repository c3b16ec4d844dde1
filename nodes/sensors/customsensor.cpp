/*
 * Takes its channels from the spectrum children of the node, and falls back to the default X, Y
 * and Z set during preparation when there are none. Count and descriptions come from the children
 * as listed, while the measuring spectra come from the nodes they resolve to.
 */
#include "nodes/sensors/customsensor.h"

#include "gabletypes/gablelog.h"
#include "nodes/sensors/ciexyzsensor.h"

uint32_t CustomSensor::numChannels() const
{
    return static_cast<uint32_t>(getChildList<AbstractSpectrum>().size());
}

AbstractSensor::SpectrumList CustomSensor::channels() const
{
    // Links among the channels measure with their targets.
    return getEffectiveChildList<AbstractSpectrum>();
}

std::vector<Gable::ChannelInfo> CustomSensor::channelInfos() const
{
    std::vector<Gable::ChannelInfo> out;
    for (const auto& child : getChildList<AbstractSpectrum>()) {
        // The wavelength is that of the resolved spectrum, but the name, and with it the response,
        // is the child's own: a link named "Y" is luminous whatever its target is called.
        const auto effective = std::dynamic_pointer_cast<AbstractSpectrum const>(effectiveNode(child));
        const float wl = effective ? effective->centralWavelength() : 0.f;
        const std::string& n = child->name();
        const Gable::Response r = n == "Y" ? Gable::ResponseLuminous : n == "E" ? Gable::ResponseEnergy
                                                                                : Gable::ResponseUnknown;
        out.emplace_back(wl > 0.f ? wl : 0.f, n, r);
    }
    return out;
}

bool CustomSensor::prepareType(const PrepareData& data) const
{
    if (numChannels() == 0) {
        GABLE_LOG_WARN("No sensor channels defined, adding default CIE 1931 2\u00b0 XYZ colorspace");
        // Entries can be null when the preparation lacks a base spectrum; those are skipped.
        for (const auto& s : CieXYZSensor::xyzChannels(data))
            if (s)
                setChild(s);
    }
    return true;
}
