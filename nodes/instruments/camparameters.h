#pragma once

#include <cmath>
#include <string>

#include "gabletypes/gablelog.h"
#include "nodes/instruments/abstractcaminstrument.h"

// Parameter declarations that several cameras list in the same form. The
// sensor geometry parameters are converted by the camera base, so a camera
// lists them but does not clamp them itself.
namespace CamParameters {

template <class Node>
void sensorShape(NodeDeclaration<Node>& d)
{
    using Value = GableTypes::Value;
    auto forward = [](const char* name) {
        return [name](Node& n, const Value& v) {
            bool handled = false;
            return n.setSensorParameter(name, v, &handled);
        };
    };
    d.customValue(Parameter(Parameter::Real_t{}, "sensor_ar", 1.3333, 0.001, 1000, 2, "", 0.0, 0.01),
                  [](const Node& n, Parameter& p) { p.assignReal(n.m_aspectRatio); }, forward("sensor_ar")).rangeChecked();
    d.customValue(Parameter(Parameter::Real_t{}, "sensor_width", 0.036, 1e-5, 1e6, 2, "m"),
                  [](const Node& n, Parameter& p) { p.assignReal(n.m_sensorWidth); }, forward("sensor_width")).rangeChecked();
}

template <class Node>
void sensorShift(NodeDeclaration<Node>& d)
{
    using Value = GableTypes::Value;
    auto forward = [](const char* name) {
        return [name](Node& n, const Value& v) {
            bool handled = false;
            return n.setSensorParameter(name, v, &handled);
        };
    };
    d.customValue(Parameter(Parameter::Real_t{}, "sensor_shift_x", 0.0, -10, 10, 3, "", 0.0, 0.01),
                  [](const Node& n, Parameter& p) { p.assignReal(n.m_sensorShiftX); }, forward("sensor_shift_x")).rangeChecked();
    d.customValue(Parameter(Parameter::Real_t{}, "sensor_shift_y", 0.0, -10, 10, 3, "", 0.0, 0.01),
                  [](const Node& n, Parameter& p) { p.assignReal(n.m_sensorShiftY); }, forward("sensor_shift_y")).rangeChecked();
}

// "pos" (as given), "forwards" and "up" (normalised).
template <class Node, class V>
void orientation(NodeDeclaration<Node>& d, V Node::*pos, V Node::*forwards)
{
    d.vector("pos", pos, false);
    d.vector("forwards", forwards, true);
    d.vector("up", static_cast<V Node::*>(&AbstractCamInstrument::m_up), true);
}

// "focusdistance" through setFocus, unclamped (0 focuses at infinity; the
// camera warns of a distance behind its lens); a value that is no number is
// refused.
template <class Node>
void focusDistance(NodeDeclaration<Node>& d, double shown)
{
    d.customValue(Parameter(Parameter::Real_t{}, "focusdistance", shown, 1e-6, 1e6, 2, "m"),
                  [](const Node& n, Parameter& p) { p.assignReal(n.m_focusDistance); },
                  [](Node& n, const GableTypes::Value& v) {
                      bool ok = false;
                      const double f = v.toNumber<double>(&ok);
                      if (!ok || std::isnan(f))
                          return false;
                      n.setFocus(f);
                      return true;
                  });
}

// The f-numbers of the thin-lens cameras (2^-20 to 2^20): beyond them the
// lens's area or its density leaves the range of a float.
inline constexpr double minFNumber = 9.5367431640625e-07;
inline constexpr double maxFNumber = 1048576.0;

// A float read from a value; false when it does not convert.
inline bool toFloat(const GableTypes::Value& v, float* out)
{
    bool ok = false;
    *out = v.toNumber<float>(&ok);
    return ok;
}

// A length or ratio that must be a finite positive number; false (and
// nothing to store) for anything else.
inline bool toPositiveFloat(const GableTypes::Value& v, float* out)
{
    return toFloat(v, out) && std::isfinite(*out) && *out > 0.f;
}

// The frame of a camera with its own view direction and right axis, built
// from the camera base's up vector. A view direction of zero length, or an
// up vector along it, leaves the frame to a fallback that the user did not
// choose (the picture may come out turned): the user is told.
inline void prepareFrame(const AbstractCamInstrument& cam, GableMath::Vec3<float>* forwards,
                         GableMath::Vec3<float>* right)
{
    const GableMath::Vec3<float> f = *forwards, u = cam.m_up;
    const float fl = f.length(), ul = u.length();
    if (!(fl > 0.f))
        GABLE_LOG_WARN("Instrument \"{}\" : its forwards direction has no length, so it looks along +x", cam.name());
    else if (!(f.cross(u).length() > 1e-6f * fl * ul))
        GABLE_LOG_WARN("Instrument \"{}\" : its up direction ({:g} {:g} {:g}) does not stand apart from its "
                       "forwards direction ({:g} {:g} {:g}), so the picture's up is chosen for it; give an up "
                       "direction across the view",
                       cam.name(), u.x, u.y, u.z, f.x, f.y, f.z);
    AbstractCamInstrument::buildFrame(forwards, right, &cam.m_up);
}

} // namespace CamParameters
