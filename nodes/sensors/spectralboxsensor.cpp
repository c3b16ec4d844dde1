/*
 * Splits a wavelength range into evenly spaced box-shaped channels. Parameters are limited as they
 * are assigned, and preparation then builds one square spectrum per point from them. The
 * descriptions are computed from the same bounds and count, so index i means the same band in both
 * lists. Changing a parameter affects the boxes only after the next preparation.
 */
#include "nodes/sensors/spectralboxsensor.h"

#include <cmath>

#include "gabletypes/gablelog.h"
#include "nodes/spectra/squarespectrum.h"

using GableTypes::Value;

void SpectralBoxSensor::declareParameters(Declaration& d)
{
    // A value that does not convert sets 16 points, or the default bound.
    d.customValue(Parameter(Parameter::Integer_t{}, "numpoints", 41, 2, 1024),
                  [](const SpectralBoxSensor& s, Parameter& p) { p.assignInt(s.m_numPoints); },
                  ownRules<SpectralBoxSensor>("numpoints"));
    d.customValue(Parameter(Parameter::Real_t{}, "firstwl", 3.8e-7, 1e-9, 0.001, 2),
                  [](const SpectralBoxSensor& s, Parameter& p) { p.assignReal(s.m_first); },
                  ownRules<SpectralBoxSensor>("firstwl"));
    d.customValue(Parameter(Parameter::Real_t{}, "lastwl", 7.8e-7, 1e-9, 0.001, 2),
                  [](const SpectralBoxSensor& s, Parameter& p) { p.assignReal(s.m_last); },
                  ownRules<SpectralBoxSensor>("lastwl"));
}

bool SpectralBoxSensor::assignParameter(const std::string& name, const GableTypes::Value& value)
{
    bool ok = false;
    if (name == "numpoints") {
        const int n = value.toNumber<int>(&ok, 0);
        // The lower limit of 2 matters beyond this method: the spacing is divided by m_numPoints -
        // 1, which would be 0 for a single point.
        m_numPoints = ok ? static_cast<int>(limitedNumber(name, static_cast<float>(n), 2.f, 1024.f)) : 16;
        return ok;
    }
    if (name == "firstwl" || name == "lastwl") {
        double& field = name == "firstwl" ? m_first : m_last;
        float v = value.toNumber<float>(&ok, 0.f);
        // NaN is caught here because it would pass through comparisons with the limits unnoticed.
        // The default is rounded through float, so it equals the member's initial value exactly.
        if (!ok || std::isnan(v)) {
            field = static_cast<double>(name == "firstwl" ? 3.8e-7f : 7.8e-7f);
            return false;
        }
        // Wavelengths are in metres: a number in nanometres is told.
        field = static_cast<double>(limitedNumber(name, v, 1e-9f, 0.001f));
        return true;
    }
    return false;
}

std::vector<Gable::ChannelInfo> SpectralBoxSensor::channelInfos() const
{
    const double lo = lowerWavelength(), hi = upperWavelength();
    std::vector<Gable::ChannelInfo> out;
    out.reserve(static_cast<size_t>(m_numPoints));
    // The first and last centres fall on the bounds themselves: 41 points from 380 to 780 nm are
    // 10 nm apart, with wl0 at 380 and wl40 at 780.
    for (int i = 0; i < m_numPoints; ++i)
        out.emplace_back(static_cast<float>(lo + i * (hi - lo) / (m_numPoints - 1)), "wl" + std::to_string(i),
                         Gable::ResponseSpectral);
    return out;
}

bool SpectralBoxSensor::prepareType(const PrepareData& data) const
{
    // Boxes of an earlier preparation are dropped, or repeated preparation would append a second
    // set.
    m_boxes.clear();
    const double lo = lowerWavelength(), hi = upperWavelength();
    const double h = (hi - lo) / (m_numPoints - 1);
    // Equal bounds give h = 0, for which the height 1 / h below would be infinite. The limit 1e-11
    // is in metres, that is 0.01 nm.
    if (std::fabs(h) < 1e-11) {
        GABLE_LOG_ERROR("Spectral Box interval must be greater than 0.01nm");
        return false;
    }
    for (int i = 0; i < m_numPoints; ++i) {
        const double c = std::fma(h, static_cast<double>(i), lo);
        auto box = std::make_shared<SquareSpectrum>("wl" + std::to_string(i));
        // Each box reaches half a step to either side of its centre, so neighbours meet and the
        // outer two extend past the bounds: with h = 10 nm, the box at 380 nm spans 375 to 385.
        // The height 1 / h is then 1e8 per metre, which makes the area 1.
        box->setParameter("min", Value(c - h / 2));
        box->setParameter("max", Value(c + h / 2));
        box->setParameter("base", Value(0.0));
        box->setParameter("top", Value(1.0 / h));
        // The boxes are the sensor's own: prepared here, directly.
        if (!box->prepareNode(data))
            return false;
        m_boxes.push_back(box);
    }
    return true;
}
