/*
 * Keeps one direction, normalised when it is set, and checks at preparation whether it can serve
 * as a normal. Assignment refuses bad input but accepts a direction pointing inwards; prepareType
 * only warns about that and clears m_outward, which valueTS reads.
 */
#include "nodes/normalshaders/uniformnormalshader.h"

#include <cmath>

#include "gabletypes/gablelog.h"

using GableTypes::Value;

void UniformNormalShader::declareParameters(Declaration& d)
{
    d.customValue(Parameter(Parameter::Vector_t{}, "direction", Parameter::Vec3f{0.f, 0.f, 1.f}, true),
                  [](const UniformNormalShader& s, Parameter& p) {
                      p.assignVec({s.m_direction.x, s.m_direction.y, s.m_direction.z});
                  },
                  [](UniformNormalShader& s, const Value& v) { return s.assignDirection(v); });
}

bool UniformNormalShader::assignDirection(const Value& value)
{
    bool ok = false;
    const std::array<float, 3> v = value.toVec<float, 3>(&ok);
    if (!ok || !std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2]))
        return false;
    const Vec3f d(v[0], v[1], v[2]);
    const float len = d.length();
    // Three finite components can still have a length that overflows.
    if (!std::isfinite(len))
        return false;
    // (0, 3, 4) becomes (0, 0.6, 0.8). A zero vector is stored as it is, and prepareType then
    // finds its z unusable.
    m_direction = len > 0.f ? d / len : d;
    return true;
}

bool UniformNormalShader::prepareType(const PrepareData&) const
{
    m_outward = m_direction.z > 0.f;
    if (!m_outward)
        GABLE_LOG_WARN("normalshader \"{}\": direction=\"{} {} {}\" does not point out of the surface, the "
                       "surface's own normal is used instead",
                       name(), m_direction.x, m_direction.y, m_direction.z);
    return true;
}
